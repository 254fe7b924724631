// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An ALSA PCM as the player's output: the path for hw: devices and for any
// device ORVEX_PCM names. Its buffer stays short (200 ms), because the CD
// line's gain and mute go into the samples before they are written.
#include <chrono>
#include <string>
#include <vector>

#include <poll.h>

#include "platform/disc/c_handles.h"
#include "platform/sound_output/sound_output.h"

namespace platform::sound_output {

class AlsaOutput final : public SoundOutput {
 public:
  static constexpr unsigned kBufferMicroseconds = 200000;  // asked for, at least two periods
  static constexpr unsigned kPeriodMicroseconds = 100000;  // the writer wakes once a period

  explicit AlsaOutput(std::string pcmName);
  ~AlsaOutput() override;
  AlsaOutput(const AlsaOutput&) = delete;
  AlsaOutput& operator=(const AlsaOutput&) = delete;

  bool open(std::string& error) override;
  std::string name() const override { return "ALSA device " + pcmName_; }
  std::size_t chunkFrames() const override { return periodFrames_; }
  long writableFrames() override;
  long write(const std::int16_t* samples, std::size_t frames) override;
  bool waitWritable(std::size_t frames, std::chrono::milliseconds timeout) override;
  void wake() override;
  bool setPaused(bool paused) override;
  void flush() override;
  void playOut() override;
  std::optional<std::int64_t> delayFrames() override;
  bool setLineVolume(std::uint32_t, std::uint32_t, bool) override { return false; }

 private:
  bool recover(int err);

  const std::string pcmName_;
  disc::PcmPtr pcm_;
  disc::UniqueFd wake_;  // eventfd: ends a wait early
  bool canPause_ = false;
  bool paused_ = false;
  bool failed_ = false;
  std::size_t periodFrames_ = 1;
  std::vector<pollfd> pollFds_;  // the PCM's descriptors, then wake_
};

}  // namespace platform::sound_output
