// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The output of a drive with nothing plugged in: it takes samples at the
// pace of playback and drops them, so the disc plays on, position and all,
// while the real output cannot be had.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/sound_output/sound_output.h"

namespace platform::sound_output {

class UnpluggedOutput final : public SoundOutput {
 public:
  bool open(std::string& error) override;
  std::string name() const override { return "no sound output"; }
  std::size_t chunkFrames() const override { return kCapacity / 2; }
  long writableFrames() override;
  long write(const std::int16_t* samples, std::size_t frames) override;
  bool waitWritable(std::size_t frames, std::chrono::milliseconds timeout) override;
  void wake() override;
  bool setPaused(bool paused) override;
  void flush() override;
  void playOut() override {}
  std::optional<std::int64_t> delayFrames() override;
  std::optional<std::int64_t> delayFramesNow() override { return delayFrames(); }
  bool setLineVolume(std::uint32_t, std::uint32_t, bool) override { return true; }

 private:
  static constexpr std::size_t kCapacity = kRate / 5;  // 200 ms, like a small PCM buffer
  using Clock = std::chrono::steady_clock;
  void drainLocked(Clock::time_point now);

  std::mutex mutex_;
  std::condition_variable woken_;
  bool wakeAsked_ = false;
  bool paused_ = false;
  double queued_ = 0;  // frames
  Clock::time_point last_ = Clock::now();
};

}  // namespace platform::sound_output
