// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mci/clock.h"

#include <mutex>

namespace platform::mci {
namespace {

// Keeps the process-wide choice of clock under one mutex, while virtual time sits in an atomic
// that can be moved and read from different threads without a lock.
std::mutex choiceMutex;
std::shared_ptr<Clock> chosenClock;

}  // namespace

std::chrono::milliseconds SteadyClock::now() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

std::chrono::milliseconds VirtualClock::now() const { return std::chrono::milliseconds(now_.load()); }

void VirtualClock::advance(std::chrono::milliseconds by) { now_.fetch_add(by.count()); }

void VirtualClock::set(std::chrono::milliseconds to) { now_.store(to.count()); }

void SetDeviceClock(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(choiceMutex);
  chosenClock = std::move(clock);
}

std::shared_ptr<Clock> DeviceClock() {
  std::lock_guard lock(choiceMutex);
  // With nothing chosen, each call makes its own clock; they agree with one another because all of
  // them read the same steady_clock epoch.
  if (!chosenClock) return std::make_shared<SteadyClock>();
  return chosenClock;
}

}  // namespace platform::mci
