// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One running copy per user: an flock() on a per-user file. The kernel drops
// the lock when the holder ends in any way, so a crash never blocks later starts.
#include <string>

namespace platform::ui {

class SingleInstanceLock {
 public:
  enum class State {
    Acquired,       // this process is the one copy
    HeldElsewhere,  // another copy holds the lock
    Unavailable,    // no safe lock file could be had; run without the guard
  };

  /// Tries to take the lock named `name` in $XDG_RUNTIME_DIR, or else in a private
  /// 0700 folder /tmp/NAME-UID; says on stderr when no safe lock file can be had.
  explicit SingleInstanceLock(const std::string& name);
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  State state() const { return state_; }
  /// The lock file tried.
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  State state_ = State::Unavailable;
  std::string path_;
};

}  // namespace platform::ui
