#pragma once
// The CD audio line of a mixer that has no CD element of its own: the digital
// CD player applies this gain and mute to the samples it writes.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "platform/mixer/mixer_api.h"

namespace platform::mixer_devices {

class SoftwareCdLine {
 public:
  static SoftwareCdLine& Instance() {
    static SoftwareCdLine line;
    return line;
  }

  /// Levels 0..kMixerLevelMax per channel; the top passes the samples unchanged.
  void setVolume(std::uint32_t left, std::uint32_t right) {
    left_.store(std::min(left, kMixerLevelMax));
    right_.store(std::min(right, kMixerLevelMax));
  }
  void setMuted(bool muted) { muted_.store(muted); }

  std::uint32_t left() const { return left_.load(); }
  std::uint32_t right() const { return right_.load(); }
  bool muted() const { return muted_.load(); }

 private:
  std::atomic<std::uint32_t> left_{kMixerLevelMax};
  std::atomic<std::uint32_t> right_{kMixerLevelMax};
  std::atomic<bool> muted_{false};
};

}  // namespace platform::mixer_devices
