// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/playback/playback_position.h"

#include <algorithm>

#include "platform/sound_output/sound_output.h"

namespace platform::playback {

// Turns a count of PCM frames written into what is audible and scales samples by the line gain.
// One count subtracts an output's reported delay and another advances with elapsed time; neither
// passes what was written, and a timeline maps such a count back to a disc frame. None of these
// classes locks, so state shared between threads needs the caller's lock.
std::int64_t HeardCounter::update(std::int64_t written, bool delayOk, std::int64_t delay) {
  if (delayOk && delay >= 0) lastGoodDelay_ = delay;
  const std::int64_t now = std::clamp<std::int64_t>(written - lastGoodDelay_, 0, written);
  heard_ = std::max(heard_, now);
  return heard_;
}

void PlayoutClock::restartAt(std::int64_t played, Clock::time_point now) {
  played_ = std::max(played_, played);
  at_ = now;
}

void PlayoutClock::writing(std::int64_t written, Clock::time_point now) {
  // Settles progress before more frames count: if 1000 were written and the clock ran far past
  // them, this stores 1000, so the next frames start playing from `now` instead of seeming already
  // played.
  played_ = played(written, now);
  at_ = now;
  started_ = true;
}

void PlayoutClock::setPaused(bool paused, std::int64_t written, Clock::time_point now) {
  played_ = played(written, now);
  at_ = now;
  paused_ = paused;
}

std::int64_t PlayoutClock::played(std::int64_t written, Clock::time_point now) const {
  if (!started_ || paused_ || now <= at_) return std::min(played_, written);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - at_).count();
  return std::min(written, played_ + us * static_cast<std::int64_t>(mci::kSampleRate) / 1000000);
}

void SectorTimeline::reset(std::int32_t startFrame) {
  count_ = 0;
  startFrame_ = startFrame;
}

void SectorTimeline::add(std::int64_t pcmStart, std::int32_t frame) {
  entries_[count_ % kEntries] = Entry{pcmStart, frame};
  ++count_;
}

std::int32_t SectorTimeline::frameAt(std::int64_t pcmHeard) const {
  if (count_ == 0) return startFrame_;
  const std::size_t kept = std::min(count_, kEntries);
  // Newest first: the heard sample is almost always among the last few written.
  for (std::size_t i = 0; i < kept; ++i) {
    const Entry& e = entries_[(count_ - 1 - i) % kEntries];
    if (e.pcmStart <= pcmHeard) {
      // Only the newest entry can be outrun; an older one ends where its successor begins.
      if (pcmHeard - e.pcmStart >= kPcmFramesPerSector && i == 0)
        return e.frame + 1;  // past the last sector written
      return e.frame;
    }
  }
  if (count_ <= kEntries) return startFrame_;  // nothing heard yet
  // The next slot to be overwritten holds the oldest entry: with `count_` 513, the newest sits at
  // index 0 and the oldest at 1.
  return entries_[count_ % kEntries].frame;    // older than what is kept: the oldest known
}

void ApplyLineGain(std::int16_t* samples, std::size_t pcmFrames, std::uint32_t left, std::uint32_t right,
                   bool muted) {
  if (muted) {
    std::fill(samples, samples + 2 * pcmFrames, std::int16_t{0});
    return;
  }
  if (left >= sound_output::kLineLevelMax && right >= sound_output::kLineLevelMax) return;
  const std::int64_t gains[2] = {std::min(left, sound_output::kLineLevelMax),
                                 std::min(right, sound_output::kLineLevelMax)};
  for (std::size_t i = 0; i < 2 * pcmFrames; ++i) {
    // Even indexes are left, odd ones right; gains are capped at the maximum, so the result always
    // fits 16 bits.
    samples[i] = static_cast<std::int16_t>(samples[i] * gains[i & 1] / sound_output::kLineLevelMax);
  }
}

}  // namespace platform::playback
