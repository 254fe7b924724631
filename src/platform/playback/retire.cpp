// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/playback/retire.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::playback {
namespace {

constexpr auto kExitWait = std::chrono::seconds(5);

struct Pending {
  std::mutex mutex;
  std::condition_variable done;
  int count = 0;
};

Pending& Retirements() {
  // Never destroyed: a retirement may still be ending while the statics go.
  static Pending* pending = [] {
    auto* p = new Pending;
    std::atexit([] { WaitForRetirements(kExitWait); });
    return p;
  }();
  return *pending;
}

}  // namespace

bool WaitForRetirements(std::chrono::milliseconds timeout) {
  Pending& r = Retirements();
  std::unique_lock lock(r.mutex);
  return r.done.wait_for(lock, timeout, [&] { return r.count == 0; });
}

void RetireInBackground(std::unique_ptr<Retiring> doomed) {
  Pending& r = Retirements();
  {
    std::lock_guard lock(r.mutex);
    ++r.count;
  }
  // Moved into the thread before it starts: from here on only it holds the object.
  std::thread([&r, doomed = std::move(doomed)]() mutable {
    doomed.reset();
    std::lock_guard lock(r.mutex);
    --r.count;
    r.done.notify_all();
  }).detach();
}

}  // namespace platform::playback
