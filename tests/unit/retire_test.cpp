// Retire hands an object to a thread of its own, because its destruction
// may wait on a stuck drive or sound server. The caller can be held up at
// any instant (a loaded machine preempts it); the object must still never
// end on the caller's thread.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/cd_drive/retire.h"

namespace {

using namespace std::chrono_literals;
using platform::cd_drive::Retire;

struct Tally {
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> ended{0};
  std::atomic<int> endedOnCaller{0};
};

class Marked {
 public:
  explicit Marked(Tally& tally) : tally_(tally) {}
  ~Marked() {
    if (std::this_thread::get_id() == tally_.caller) ++tally_.endedOnCaller;
    ++tally_.ended;
  }

 private:
  Tally& tally_;
};

// The interrupted thread stands still for a while, as a preempted one does.
void StandStill(int) {
  timespec start{};
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  do {
    ::clock_gettime(CLOCK_MONOTONIC, &now);
  } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 100000);
}

TEST(Retire, NeverEndsOnTheCallerHoweverTheCallerIsHeldUp) {
  struct sigaction hold {};
  hold.sa_handler = StandStill;
  hold.sa_flags = SA_RESTART;
  sigemptyset(&hold.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR2, &hold, &previous), 0);

  Tally tally;
  const pthread_t caller = ::pthread_self();
  std::jthread interrupter([caller](std::stop_token stop) {
    while (!stop.stop_requested()) {
      ::pthread_kill(caller, SIGUSR2);
      std::this_thread::sleep_for(200us);
    }
  });
  constexpr int kObjects = 3000;
  for (int i = 0; i < kObjects; ++i) Retire(std::make_unique<Marked>(tally));
  interrupter = {};
  ::sigaction(SIGUSR2, &previous, nullptr);

  const auto end = std::chrono::steady_clock::now() + 10s;
  while (tally.ended.load() < kObjects && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(tally.ended.load(), kObjects);
  EXPECT_EQ(tally.endedOnCaller.load(), 0);
}

TEST(Retire, ReturnsWhileTheObjectIsStillEnding) {
  std::atomic<bool> release{false};
  std::atomic<bool> ended{false};
  struct Stuck {
    std::atomic<bool>& release;
    std::atomic<bool>& ended;
    ~Stuck() {
      const auto end = std::chrono::steady_clock::now() + 5s;
      while (!release.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
      ended = true;
    }
  };
  const auto t0 = std::chrono::steady_clock::now();
  Retire(std::make_unique<Stuck>(release, ended));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_FALSE(ended.load());
  release = true;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!ended.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(ended.load());
}

}  // namespace
