// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the listener hears, worked out from what was written to the PCM.
#include <array>
#include <chrono>
#include <cstdint>

#include "platform/playback/playback_ring.h"

namespace platform::playback {

/// PCM frames that have left the device: written minus the reported delay.
/// A failed delay reading (the pulse plugin gives errors until its timing
/// arrives) uses the last good one; the count never runs backwards.
class HeardCounter {
 public:
  void reset() { lastGoodDelay_ = 0, heard_ = 0; }
  /// A new output from `heard` frames on: nothing of it is queued yet.
  void restartAt(std::int64_t heard) { lastGoodDelay_ = 0, heard_ = heard; }
  /// `delayOk` false: `delay` is not to be trusted.
  std::int64_t update(std::int64_t written, bool delayOk, std::int64_t delay);
  std::int64_t heard() const { return heard_; }

 private:
  std::int64_t lastGoodDelay_ = 0;
  std::int64_t heard_ = 0;
};

/// What an output playing at exactly real time would have played of what
/// was written: it runs at the sample rate from the first frame written,
/// never past the last, and stands while paused. No output plays faster, so
/// one that takes samples faster than real time (ALSA's null device, a
/// file) is held to it.
class PlayoutClock {
 public:
  using Clock = std::chrono::steady_clock;
  /// Everything up to `played` is played (a new output, a dropped queue).
  void restartAt(std::int64_t played, Clock::time_point now);
  /// Before more is written: what was written runs on from here, and a
  /// stretch with nothing left to play (the reader behind) is not counted.
  void writing(std::int64_t written, Clock::time_point now);
  void setPaused(bool paused, std::int64_t written, Clock::time_point now);
  std::int64_t played(std::int64_t written, Clock::time_point now) const;

 private:
  std::int64_t played_ = 0;  // at at_
  Clock::time_point at_{};
  bool started_ = false;
  bool paused_ = false;
};

/// Which disc frame the n-th PCM frame belongs to, for the sectors most
/// recently written (far more than a PCM buffer holds).
class SectorTimeline {
 public:
  static constexpr std::size_t kEntries = 512;  // 6.8 s: a server's queue and a stage

  explicit SectorTimeline(std::int32_t startFrame = 0) { reset(startFrame); }
  void reset(std::int32_t startFrame);
  /// A sector of disc frame `frame` whose first sample is PCM frame `pcmStart`.
  void add(std::int64_t pcmStart, std::int32_t frame);
  /// The disc frame being heard once `pcmHeard` PCM frames have been played.
  std::int32_t frameAt(std::int64_t pcmHeard) const;

 private:
  struct Entry {
    std::int64_t pcmStart;
    std::int32_t frame;
  };
  std::array<Entry, kEntries> entries_{};
  std::size_t count_ = 0;  // entries added since reset
  std::int32_t startFrame_ = 0;
};

/// Applies the CD line's gain (0..kLineLevelMax per channel, linear) to interleaved stereo.
void ApplyLineGain(std::int16_t* samples, std::size_t pcmFrames, std::uint32_t left, std::uint32_t right,
                   bool muted);

}  // namespace platform::playback
