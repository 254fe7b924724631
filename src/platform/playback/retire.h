// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Ending what may be waiting on the drive without waiting for it: a drive
// read (a spin-up, a paranoia retry on a scratch) or a tray move can take
// seconds, and the kernel lets nothing else at the drive meanwhile. The
// command that drops an engine or a tray returns at once; the object is
// destroyed on a thread of its own. At exit the process waits, bounded, for
// those still ending.
#include <chrono>
#include <memory>

namespace platform::playback {

/// What RetireInBackground destroys.
class Retiring {
 public:
  virtual ~Retiring() = default;
};

/// Destroys `doomed` on a thread of its own. The caller keeps no share of
/// it: a shared one could be the last to go, however the threads are
/// scheduled, and the destruction would then run on the caller after all.
void RetireInBackground(std::unique_ptr<Retiring> doomed);

/// Waits up to `timeout` until everything retired so far has been
/// destroyed; false when something is still ending.
bool WaitForRetirements(std::chrono::milliseconds timeout);

/// Destroys `object` on a thread of its own.
template <typename T>
void Retire(std::unique_ptr<T> object) {
  if (!object) return;
  struct Held final : Retiring {
    explicit Held(std::unique_ptr<T> o) : object(std::move(o)) {}
    std::unique_ptr<T> object;
  };
  RetireInBackground(std::make_unique<Held>(std::move(object)));
}

}  // namespace platform::playback
