// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The CD audio line of a mixer that has no CD element of its own: the digital
// CD player applies this gain and mute to the samples it writes.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "platform/sound_output/sound_output.h"

namespace platform::playback {

class SoftwareCdLine {
 public:
  static SoftwareCdLine& Instance() {
    static SoftwareCdLine line;
    return line;
  }

  /// Levels 0..kLineLevelMax per channel; the top passes the samples unchanged.
  void setVolume(std::uint32_t left, std::uint32_t right) {
    left_.store(std::min(left, sound_output::kLineLevelMax));
    right_.store(std::min(right, sound_output::kLineLevelMax));
    changed();
  }
  void setMuted(bool muted) {
    muted_.store(muted);
    changed();
  }

  /// Counts the changes, so a reader can tell it has not seen the last one.
  std::uint64_t version() const { return version_.load(); }
  /// Calls `wake` after every change, on the changer's thread, until
  /// unwatch(id); an output with a volume of its own follows at once.
  int watch(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    watchers_[++lastId_] = std::move(wake);
    return lastId_;
  }
  /// Once it returns, the watcher is not running and never runs again.
  void unwatch(int id) {
    std::lock_guard lock(mutex_);
    watchers_.erase(id);
  }

  std::uint32_t left() const { return left_.load(); }
  std::uint32_t right() const { return right_.load(); }
  bool muted() const { return muted_.load(); }

 private:
  std::atomic<std::uint32_t> left_{sound_output::kLineLevelMax};
  std::atomic<std::uint32_t> right_{sound_output::kLineLevelMax};
  std::atomic<bool> muted_{false};
  std::atomic<std::uint64_t> version_{0};
  std::mutex mutex_;
  std::map<int, std::function<void()>> watchers_;
  int lastId_ = 0;

  void changed() {
    version_.fetch_add(1);
    std::lock_guard lock(mutex_);
    for (auto& [id, wake] : watchers_) wake();
  }
};

}  // namespace platform::playback
