// SPDX-License-Identifier: GPL-3.0-or-later
// The pure parts of digital playback: read-ahead ring, what is heard given the
// PCM delay, which disc frame that is, and the CD line's gain.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/playback/playback_position.h"
#include "platform/playback/playback_ring.h"

namespace {

using namespace std::chrono_literals;
using platform::playback::HeardCounter;
using platform::playback::SectorRing;
using platform::playback::SectorSlot;
using platform::playback::SectorTimeline;

// Tests the parts of playback that need no sound device or drive. SectorRing passes sectors from a
// reading thread to a playing one with bounded waits; HeardCounter turns samples written and the
// device's delay into samples heard; SectorTimeline turns that count into a disc frame;
// ApplyLineGain scales the samples in place. The ring tests rely on real threads and clocks, so
// their time limits are set far apart to tell a wake-up from a timeout. The other tests are tables
// of plain numbers.
SectorSlot Slot(std::int32_t frame) {
  SectorSlot s;
  s.frame = frame;
  // The frame number is repeated in the sound data, so a test can tell that samples and number
  // travel together.
  s.samples[0] = static_cast<std::int16_t>(frame);
  return s;
}

TEST(SectorRingTest, KeepsOrderAndBoundsItsWaits) {
  SectorRing ring(3);
  for (std::int32_t f : {7, 8, 9}) ASSERT_TRUE(ring.push(Slot(f), 10ms));
  EXPECT_FALSE(ring.push(Slot(10), 20ms)) << "full ring must time out";
  SectorSlot out;
  for (std::int32_t f : {7, 8, 9}) {
    ASSERT_TRUE(ring.pop(out, 10ms));
    EXPECT_EQ(out.frame, f);
    EXPECT_EQ(out.samples[0], f);
  }
  EXPECT_FALSE(ring.pop(out, 20ms)) << "empty ring must time out";
  // Drained means finished and empty; an empty ring whose producer may still push is merely
  // waiting.
  EXPECT_FALSE(ring.drained()) << "not finished yet";
}

// finish() closes the entrance only: the slot already inside can still be popped, and drained()
// turns true after that pop.
TEST(SectorRingTest, FinishDrainsThenStops) {
  SectorRing ring(4);
  ASSERT_TRUE(ring.push(Slot(1), 10ms));
  ring.finish();
  EXPECT_FALSE(ring.drained());
  EXPECT_FALSE(ring.push(Slot(2), 10ms)) << "nothing is taken after finish";
  SectorSlot out;
  ASSERT_TRUE(ring.pop(out, 10ms));
  EXPECT_EQ(out.frame, 1);
  EXPECT_TRUE(ring.drained());
  // A finished, empty ring answers at once instead of waiting out the timeout.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(ring.pop(out, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(SectorRingTest, PopUpToTakesWhatIsThereInOrder) {
  // The second argument is the refill: a waiting producer is woken once that many slots are free.
  // The batch of 3 below frees more than the 2 asked for.
  SectorRing ring(4, 2);
  for (std::int32_t f : {1, 2, 3, 4}) ASSERT_TRUE(ring.push(Slot(f), 10ms));
  // A producer on the full ring is woken once the batch has freed its refill.
  auto producer = std::async(std::launch::async, [&] { return ring.push(Slot(5), 5s); });
  // Gives the producer time to block on the full ring. The results are the same if it starts late,
  // since a push after the batch finds room.
  std::this_thread::sleep_for(20ms);
  std::vector<SectorSlot> out;
  // Slots are appended to the vector, not written over it: 3 now and 2 later make the 5 checked
  // below.
  EXPECT_EQ(ring.popUpTo(out, 3, 10ms), 3u);
  // Slot 5 must be in the ring before the next batch is counted: one slot left over plus this one
  // gives 2.
  ASSERT_EQ(producer.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(producer.get());
  EXPECT_EQ(ring.popUpTo(out, 3, 10ms), 2u) << "takes only what is there";
  ASSERT_EQ(out.size(), 5u);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].frame, static_cast<std::int32_t>(i + 1));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ring.popUpTo(out, 3, 20ms), 0u) << "empty ring must time out";
  // The lower limit shows that the call really waited; 15 ms leaves some slack under the 20 ms
  // timeout.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 15ms);
  ring.finish();
  EXPECT_EQ(ring.popUpTo(out, 3, 5s), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << "a finished ring answers at once";
  EXPECT_TRUE(ring.drained());
}

TEST(SectorRingTest, CloseWakesBothSides) {
  SectorRing ring(1);
  ASSERT_TRUE(ring.push(Slot(1), 10ms));
  auto producer = std::async(std::launch::async, [&] { return ring.push(Slot(2), 10s); });
  // A second ring is needed because one ring cannot be full for the producer and empty for the
  // consumer at once.
  SectorRing empty(1);
  auto consumer = std::async(std::launch::async, [&] {
    SectorSlot out;
    return empty.pop(out, 10s);
  });
  std::this_thread::sleep_for(20ms);
  ring.close();
  empty.close();
  // Two seconds is far below the 10-second timeouts, so an answer by then comes from close() and
  // not from a wait running out.
  ASSERT_EQ(producer.wait_for(2s), std::future_status::ready);
  ASSERT_EQ(consumer.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(producer.get());
  EXPECT_FALSE(consumer.get());
}

// Heard is written minus delay and does not go backwards. With 7000 written and a failed reading,
// the last good delay of 3000 gives 4000. With 8000 written and a delay of 6000 the result would
// be 2000, so the earlier 4500 is held.
TEST(HeardCounterTest, WrittenMinusDelayWithFallbacks) {
  const struct {
    std::int64_t written;
    bool ok;
    std::int64_t delay;
    std::int64_t heard;
  } steps[] = {
      {0, false, 0, 0},                                 // no timing yet
      {4000, true, 4000, 0},                            // all still queued
      {6000, true, 3000, 3000},                         //
      {7000, false, 123, 4000},                         // error: last good delay 3000
      {7500, true, -50, 4500},                          // negative delay is no reading
      {8000, true, 6000, 4500},                         // would go backwards: held
      {9000, true, 1000, 8000}, {9000, true, 0, 9000},  // played out
  };
  HeardCounter counter;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.written);
    EXPECT_EQ(counter.update(s.written, s.ok, s.delay), s.heard);
  }
  // Without the reset the count would be held at the 9000 reached above, and a new playback
  // starting at 100 could not show its position.
  counter.reset();
  EXPECT_EQ(counter.update(100, false, 0), 100) << "reset forgets the delay";
}

// A sector is 588 stereo samples, 44100 / 75. Heard 1175 is the last sample of the second sector,
// frame 11, and 1176 begins the third, frame 500. At 1764 the last entry is one full sector back,
// so the answer runs on to 501.
TEST(SectorTimelineTest, MapsHeardFramesToDiscFrames) {
  SectorTimeline timeline(40);
  EXPECT_EQ(timeline.frameAt(0), 40) << "before any sector: the start";
  // Sectors 10, 11, then a jump over a data track to 500.
  timeline.add(0, 10);
  timeline.add(588, 11);
  timeline.add(1176, 500);
  const struct {
    std::int64_t heard;
    std::int32_t frame;
  } cases[] = {{0, 10}, {587, 10}, {588, 11}, {1175, 11}, {1176, 500}, {1763, 500}, {1764, 501}};
  for (const auto& c : cases) EXPECT_EQ(timeline.frameAt(c.heard), c.frame) << c.heard;
}

TEST(SectorTimelineTest, OlderThanKeptGivesOldestKnown) {
  SectorTimeline timeline(0);
  constexpr auto kept = static_cast<std::int32_t>(SectorTimeline::kEntries);
  // 44 more than the timeline keeps, so entries 0 to 43 are overwritten and the oldest left is
  // frame 1044. Asking for sample 0 then gives 1044.
  const std::int32_t added = kept + 44;
  for (std::int32_t i = 0; i < added; ++i) timeline.add(static_cast<std::int64_t>(i) * 588, 1000 + i);
  EXPECT_EQ(timeline.frameAt(static_cast<std::int64_t>(added - 1) * 588), 1000 + added - 1);
  EXPECT_EQ(timeline.frameAt(0), 1000 + added - kept);
  // After a reset the old entries no longer count, and each position gives the new start until a
  // sector is added.
  timeline.reset(77);
  EXPECT_EQ(timeline.frameAt(5000), 77);
}

// The gain is a share of 65535: 32768 takes 10000 to 5000, and 16384 takes 8000 to 2000. Mute
// gives 0 even at full volume, and the two channels are scaled apart.
TEST(LineGainTest, ScalesEachChannelOrMutes) {
  const struct {
    std::uint32_t left, right;
    bool muted;
    std::int16_t inLeft, inRight, outLeft, outRight;
  } cases[] = {
      {65535, 65535, false, 12000, -12000, 12000, -12000},
      {32768, 32768, false, 10000, -32768, 5000, -16384},
      {0, 65535, false, 20000, 20000, 0, 20000},
      {65535, 16384, false, -8000, 8000, -8000, 2000},
      {65535, 65535, true, 1234, -1234, 0, 0},
      {70000, 70000, false, 32767, -32768, 32767, -32768},  // above range is unity
  };
  for (const auto& c : cases) {
    // Two equal stereo frames, so the loop below also catches a gain that stops after the first
    // frame. The count passed on is in frames, not in single samples.
    std::int16_t samples[4] = {c.inLeft, c.inRight, c.inLeft, c.inRight};
    platform::playback::ApplyLineGain(samples, 2, c.left, c.right, c.muted);
    for (int f = 0; f < 2; ++f) {
      EXPECT_EQ(samples[2 * f], c.outLeft) << c.left << "/" << c.right;
      EXPECT_EQ(samples[2 * f + 1], c.outRight) << c.left << "/" << c.right;
    }
  }
}

}  // namespace
