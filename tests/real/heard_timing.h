// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// When a change is heard in a recording of the sink's monitor: the first
// short window after a given frame that a test accepts and that stays so.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "support/signal_measure.h"
#include "support/sink_recording.h"

namespace cdtest {

constexpr int kRecordRate = 44100;
constexpr std::size_t kHeardWindow = kRecordRate / 200;  // 5 ms of frames

inline double WindowRms(const std::vector<std::int16_t>& s, std::size_t frame, std::size_t frames = kHeardWindow) {
  const std::vector<std::int16_t> part(s.begin() + static_cast<std::ptrdiff_t>(2 * frame),
                                       s.begin() + static_cast<std::ptrdiff_t>(2 * (frame + frames)));
  return testkit::Rms(part);
}

/// Milliseconds of recording from frame `from` to the first 5 ms window that
/// `accept` takes (given the window's first frame) and that holds for the
/// next 50 ms; -1 when none.
template <typename Accept>
double MsUntilFrame(const std::vector<std::int16_t>& s, std::size_t from, std::size_t windowFrames,
                    Accept accept) {
  const std::size_t frames = s.size() / 2;
  const std::size_t hold = 10;
  for (std::size_t f = from; f + hold * kHeardWindow + windowFrames <= frames; f += kHeardWindow) {
    bool all = true;
    for (std::size_t k = 0; k < hold && all; ++k) all = accept(f + k * kHeardWindow);
    if (all) return static_cast<double>(f - from) * 1000.0 / kRecordRate;
  }
  return -1;
}

/// The same, judged on each window's level.
template <typename Pred>
double MsUntil(const std::vector<std::int16_t>& s, std::size_t from, Pred levelOk) {
  return MsUntilFrame(s, from, kHeardWindow, [&](std::size_t f) { return levelOk(WindowRms(s, f)); });
}

/// The same, judged on the tone of a 512-frame window (about 12 ms).
template <typename Pred>
double MsUntilTone(const std::vector<std::int16_t>& s, std::size_t from, Pred toneOk) {
  constexpr std::size_t kToneFrames = 512;
  return MsUntilFrame(s, from, kToneFrames, [&](std::size_t f) {
    const std::vector<std::int16_t> part(s.begin() + static_cast<std::ptrdiff_t>(2 * f),
                                         s.begin() + static_cast<std::ptrdiff_t>(2 * (f + kToneFrames)));
    return testkit::Rms(part) > 1000 && toneOk(testkit::DominantFrequency(part));
  });
}

inline std::size_t FramesOf(const testkit::Recording& r) { return r.samples().size() / 2; }

/// A change made while a steady tone plays, and the level it must bring
/// (between low and high times the full level) within `withinMs`.
struct LevelStep {
  const char* name;
  std::function<void()> act;
  double low, high;
  double withinMs;
};

/// Makes each step in turn, each heard for half a second, and checks that
/// its level is reached in time.
inline void ExpectLevelSteps(testkit::Recording& rec, double full, const std::vector<LevelStep>& steps) {
  for (const LevelStep& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t at = FramesOf(rec);
    step.act();
    ASSERT_TRUE(rec.waitForFrames(at + kRecordRate / 2, std::chrono::seconds(3)));
    const double ms =
        MsUntil(rec.samples(), at, [&](double rms) { return rms >= step.low * full && rms <= step.high * full; });
    EXPECT_GE(ms, 0) << "level never reached";
    EXPECT_LT(ms, step.withinMs);
  }
}

}  // namespace cdtest
