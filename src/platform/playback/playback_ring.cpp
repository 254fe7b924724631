// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/playback/playback_ring.h"

#include <algorithm>
#include <iterator>

namespace platform::playback {

// Passes sectors from one producer to one consumer through a bounded deque, with a single mutex
// guarding the slots and flags. Pushing waits on `room_` and popping on `notEmpty_`. finish()
// still lets queued sectors out, while close() makes both sides give up at once, even with sectors
// left.
bool SectorRing::push(const SectorSlot& slot, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (slots_.size() >= capacity_ && !closed_) {
    producerWaiting_ = true;
    // With capacity 300 and refill 40, a full ring holds the producer until 260 slots or fewer are
    // in use, or the timeout passes.
    room_.wait_for(lock, timeout, [&] { return closed_ || slots_.size() + refill_ <= capacity_; });
    producerWaiting_ = false;
  }
  // After a timeout a single free slot is enough, though fewer than `refill_` are free.
  if (closed_ || finished_ || slots_.size() >= capacity_) return false;
  const bool wasEmpty = slots_.empty();
  slots_.push_back(slot);
  // The one consumer sleeps only on an empty ring, so later pushes need no signal.
  if (wasEmpty) notEmpty_.notify_all();
  return true;
}

// The caller must hold `mutex_`.
bool SectorRing::takeFront(SectorSlot& out) {
  if (closed_ || slots_.empty()) return false;
  out = slots_.front();
  slots_.pop_front();
  if (producerDue()) room_.notify_all();
  return true;
}

bool SectorRing::pop(SectorSlot& out, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  notEmpty_.wait_for(lock, timeout, [&] { return closed_ || finished_ || !slots_.empty(); });
  return takeFront(out);
}

std::size_t SectorRing::popUpTo(std::vector<SectorSlot>& out, std::size_t count,
                                std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  notEmpty_.wait_for(lock, timeout, [&] { return closed_ || finished_ || !slots_.empty(); });
  if (closed_) return 0;
  // May be 0, after a timeout or once finished and empty.
  const std::size_t n = std::min(count, slots_.size());
  out.insert(out.end(), std::make_move_iterator(slots_.begin()),
             std::make_move_iterator(slots_.begin() + static_cast<std::ptrdiff_t>(n)));
  slots_.erase(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(n));
  // The producer is woken once, after the whole batch and outside the lock:
  // woken part-way, it would only wait for the lock, a sleep of its own.
  const bool wake = producerDue();
  lock.unlock();
  if (wake) room_.notify_all();
  return n;
}

void SectorRing::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  notEmpty_.notify_all();
  room_.notify_all();
}

bool SectorRing::drained() const {
  std::lock_guard lock(mutex_);
  return finished_ && slots_.empty();
}

void SectorRing::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  notEmpty_.notify_all();
  room_.notify_all();
}

}  // namespace platform::playback
