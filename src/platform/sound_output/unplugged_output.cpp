// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sound_output/unplugged_output.h"

#include <algorithm>

namespace platform::sound_output {

// Keeps the time of playback without a device: queued_ counts frames, fractions included, and
// drainLocked() takes off what would have been heard since last_. Reading, writing, waiting and
// pausing all settle the queue this way first, under mutex_.
bool UnpluggedOutput::open(std::string&) {
  std::lock_guard lock(mutex_);
  last_ = Clock::now();
  return true;
}

void UnpluggedOutput::drainLocked(Clock::time_point now) {
  if (!paused_) {
    const double played = std::chrono::duration<double>(now - last_).count() * kRate;
    // 100 ms take off 4410 frames; an empty queue stays at 0 rather than owing frames to the next
    // write.
    queued_ = std::max(0.0, queued_ - played);
  }
  // Moved on while paused too, or the time on hold would count as played after resuming.
  last_ = now;
}

long UnpluggedOutput::writableFrames() {
  std::lock_guard lock(mutex_);
  drainLocked(Clock::now());
  return static_cast<long>(static_cast<double>(kCapacity) - queued_);
}

long UnpluggedOutput::write(const std::int16_t*, std::size_t frames) {
  std::lock_guard lock(mutex_);
  drainLocked(Clock::now());
  const auto room = static_cast<std::size_t>(static_cast<double>(kCapacity) - queued_);
  const std::size_t taken = std::min(frames, room);
  queued_ += static_cast<double>(taken);
  return static_cast<long>(taken);
}

bool UnpluggedOutput::waitWritable(std::size_t frames, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto now = Clock::now();
    drainLocked(now);
    // Capped at the capacity, as a larger request could never be met.
    const double missing =
        static_cast<double>(std::min(frames, kCapacity)) - (static_cast<double>(kCapacity) - queued_);
    if (missing <= 0 || wakeAsked_ || now >= deadline) break;
    // A paused queue does not drain, so only wake() or the deadline ends that wait; otherwise 441
    // missing frames sleep 10 ms, plus 1 µs for the rounding down.
    auto until = deadline;
    if (!paused_)
      until = std::min(until, now + std::chrono::microseconds(static_cast<long>(missing * 1e6 / kRate) + 1));
    woken_.wait_until(lock, until);
  }
  // The flag keeps a wake() that came before the wait, and is cleared so that it ends one wait
  // only.
  wakeAsked_ = false;
  return true;
}

void UnpluggedOutput::wake() {
  std::lock_guard lock(mutex_);
  wakeAsked_ = true;
  woken_.notify_all();
}

bool UnpluggedOutput::setPaused(bool paused) {
  std::lock_guard lock(mutex_);
  drainLocked(Clock::now());
  paused_ = paused;
  return true;
}

void UnpluggedOutput::flush() {
  std::lock_guard lock(mutex_);
  queued_ = 0;
}

std::optional<std::int64_t> UnpluggedOutput::delayFrames() {
  std::lock_guard lock(mutex_);
  drainLocked(Clock::now());
  return static_cast<std::int64_t>(queued_);
}

}  // namespace platform::sound_output
