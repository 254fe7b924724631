#pragma once
// The CD audio line of a mixer that has no CD element of its own: the digital
// CD player applies this gain and mute to the samples it writes.
#include <atomic>
#include <cstdint>

namespace platform::mixer_devices {

class SoftwareCdLine {
 public:
  static SoftwareCdLine& Instance() {
    static SoftwareCdLine line;
    return line;
  }

  /// Levels 0..65535 per channel; 65535 passes the samples unchanged.
  void setVolume(std::uint32_t left, std::uint32_t right) {
    left_.store(left > 65535 ? 65535 : left);
    right_.store(right > 65535 ? 65535 : right);
  }
  void setMuted(bool muted) { muted_.store(muted); }

  std::uint32_t left() const { return left_.load(); }
  std::uint32_t right() const { return right_.load(); }
  bool muted() const { return muted_.load(); }

 private:
  std::atomic<std::uint32_t> left_{65535};
  std::atomic<std::uint32_t> right_{65535};
  std::atomic<bool> muted_{false};
};

}  // namespace platform::mixer_devices
