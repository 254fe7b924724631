// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Holds the calling thread up at random instants, as a loaded machine
// preempts it: a signal every `every`, whose handler spins for `spin`. Brings
// out races where the slower of two threads decides which one does the work.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace testkit {

class HeldUp {
 public:
  explicit HeldUp(std::chrono::microseconds every = std::chrono::microseconds(200),
                  std::chrono::microseconds spin = std::chrono::microseconds(100)) {
    spinNs_.store(std::chrono::nanoseconds(spin).count());
    struct sigaction hold {};
    hold.sa_handler = Spin;
    hold.sa_flags = SA_RESTART;
    sigemptyset(&hold.sa_mask);
    ok_ = ::sigaction(kSignal, &hold, &previous_) == 0;
    if (!ok_) return;
    const pthread_t target = ::pthread_self();
    interrupter_ = std::jthread([target, every](std::stop_token stop) {
      while (!stop.stop_requested()) {
        ::pthread_kill(target, kSignal);
        std::this_thread::sleep_for(every);
      }
    });
  }
  ~HeldUp() {
    interrupter_ = {};
    if (ok_) ::sigaction(kSignal, &previous_, nullptr);
  }
  HeldUp(const HeldUp&) = delete;
  HeldUp& operator=(const HeldUp&) = delete;

  bool ok() const { return ok_; }

 private:
  static constexpr int kSignal = SIGUSR2;

  static void Spin(int) {
    timespec start{};
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    do {
      ::clock_gettime(CLOCK_MONOTONIC, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < spinNs_.load());
  }

  static inline std::atomic<long> spinNs_{0};
  struct sigaction previous_ {};
  bool ok_ = false;
  std::jthread interrupter_;
};

}  // namespace testkit
