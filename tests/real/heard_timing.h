// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// When a change is heard in a recording of the sink's monitor: the first
// short window after a given frame that a test accepts and that stays so.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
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
/// (between low and high times the full level).
struct LevelStep {
  const char* name;
  std::function<void()> act;
  double low, high;
};

/// Heard "at once": on the sound already queued at the server, not after it.
/// The queue holds one to two seconds while these steps run, so a change
/// that waited for it would come a second or more late; the bound tells the
/// two apart with room for a loaded machine's server and recorder, and is
/// no measure of how fast it is (the benchmarks are).
constexpr double kHeardAtOnceMs = 700;

/// The levels of the recording from `at`, 25 ms apart, for a failure's message.
inline std::string LevelsAfter(const std::vector<std::int16_t>& s, std::size_t at, double full) {
  std::string out;
  char one[16];
  for (std::size_t f = at; f + kHeardWindow <= s.size() / 2; f += 5 * kHeardWindow) {
    std::snprintf(one, sizeof one, " %.2f", WindowRms(s, f) / full);
    out += one;
  }
  return out;
}

/// Makes each step in turn and checks that its level is heard at once;
/// how long each took is kept as a test property.
inline void ExpectLevelSteps(testkit::Recording& rec, double full, const std::vector<LevelStep>& steps) {
  for (const LevelStep& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t at = FramesOf(rec);
    step.act();
    ASSERT_TRUE(rec.waitForFrames(at + static_cast<std::size_t>(kRecordRate * (kHeardAtOnceMs + 100) / 1000),
                                  std::chrono::seconds(3)));
    const std::vector<std::int16_t> s = rec.samples();
    const double ms =
        MsUntil(s, at, [&](double rms) { return rms >= step.low * full && rms <= step.high * full; });
    EXPECT_GE(ms, 0) << "level never reached; heard (times full, 25 ms apart):" << LevelsAfter(s, at, full);
    EXPECT_LT(ms, kHeardAtOnceMs) << "heard (times full, 25 ms apart):" << LevelsAfter(s, at, full);
    std::string property = std::string(step.name) + "_heard_ms";
    std::replace(property.begin(), property.end(), ' ', '_');
    ::testing::Test::RecordProperty(property, std::to_string(ms));
  }
}

}  // namespace cdtest
