#pragma once
// Ending what may be waiting on the drive without waiting for it: a drive
// read (a spin-up, a paranoia retry on a scratch) or a tray move can take
// seconds, and the kernel lets nothing else at the drive meanwhile. The
// command that drops an engine or a tray returns at once; the object is
// destroyed on a thread of its own. At exit the process waits, bounded, for
// those still ending.
#include <functional>
#include <memory>

namespace platform::cd_drive {

/// Runs `end` on a thread of its own.
void RetireInBackground(std::function<void()> end);

/// Destroys `object` on a thread of its own.
template <typename T>
void Retire(std::unique_ptr<T> object) {
  if (!object) return;
  std::shared_ptr<T> held(std::move(object));
  RetireInBackground([held]() mutable { held.reset(); });
}

}  // namespace platform::cd_drive
