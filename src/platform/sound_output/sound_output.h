// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the digital CD player's samples go: 44100 Hz, 16-bit, stereo,
// interleaved. One writer thread drives an output; only wake() and the
// destructor may come from another thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/mci/cd_audio_device.h"

namespace platform::sound_output {

/// The top of the CD line's level, 0..65535 per channel as the mixer counts it.
inline constexpr std::uint32_t kLineLevelMax = 65535;

class SoundOutput {
 public:
  static constexpr unsigned kRate = mci::kSampleRate;  // Hz

  virtual ~SoundOutput() = default;

  /// Connects to the device; false with the device's own reason in `error`.
  /// Bounded: a device that does not answer fails the call.
  virtual bool open(std::string& error) = 0;
  /// Names the device for the user ("ALSA device pulse", "sound server ...").
  virtual std::string name() const = 0;

  /// Frames worth waking up for: the writer waits until this much room is free.
  virtual std::size_t chunkFrames() const = 0;
  /// Frames that can be written now without waiting; -1 once the output failed.
  virtual long writableFrames() = 0;
  /// Writes up to `frames`; returns the frames taken (0 when full), -1 once failed.
  virtual long write(const std::int16_t* samples, std::size_t frames) = 0;
  /// Sleeps until at least `frames` are writable, wake() is called or the
  /// timeout passes; false once the output failed.
  virtual bool waitWritable(std::size_t frames, std::chrono::milliseconds timeout) = 0;
  /// Ends a waitWritable() early; from any thread.
  virtual void wake() = 0;

  /// Holds playback where it is (true) or lets it go on (false); the queue is
  /// kept. False when the device cannot hold (the caller flushes instead).
  virtual bool setPaused(bool paused) = 0;
  /// Drops what is queued and not yet heard.
  virtual void flush() = 0;
  /// Starts playing a queue shorter than the start threshold (the end of a plan).
  virtual void playOut() = 0;
  /// Frames written and not yet heard; nullopt while the device cannot say.
  virtual std::optional<std::int64_t> delayFrames() = 0;
  /// The same from any thread and without waiting on the device, for the
  /// position between the writer's wake-ups; nullopt where the device cannot
  /// (the caller then goes by the clock).
  virtual std::optional<std::int64_t> delayFramesNow() { return std::nullopt; }

  /// The CD line's level (0..65535 per channel, linear) and mute at the
  /// device; false when the device has no volume of its own, and the caller
  /// scales the samples instead.
  virtual bool setLineVolume(std::uint32_t left, std::uint32_t right, bool muted) = 0;
};

}  // namespace platform::sound_output
