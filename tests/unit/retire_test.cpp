// SPDX-License-Identifier: GPL-3.0-or-later
// Retire hands an object to a thread of its own, because its destruction
// may wait on a stuck drive or sound server. The caller can be held up at
// any instant (a loaded machine preempts it); the object must still never
// end on the caller's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/playback/retire.h"
#include "support/held_up.h"

namespace {

using namespace std::chrono_literals;
using platform::playback::Retire;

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

TEST(Retire, NeverEndsOnTheCallerHoweverTheCallerIsHeldUp) {
  Tally tally;
  auto heldUp = std::make_unique<testkit::HeldUp>();
  ASSERT_TRUE(heldUp->ok());
  constexpr int kObjects = 3000;
  for (int i = 0; i < kObjects; ++i) Retire(std::make_unique<Marked>(tally));
  heldUp.reset();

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
  EXPECT_FALSE(platform::playback::WaitForRetirements(20ms)) << "the wait did not see it ending";
  release = true;
  EXPECT_TRUE(platform::playback::WaitForRetirements(5s));
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!ended.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(ended.load());
}

}  // namespace
