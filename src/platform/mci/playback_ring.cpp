/*
 * A bounded first-in, first-out queue of sector slots, guarded by one mutex and one condition
 * variable on which push and pop wait. finish marks the end of input but lets queued slots be
 * popped; close makes both sides give up, even with slots left.
 */
#include "platform/mci/playback_ring.h"

namespace platform::mci {

bool SectorRing::push(const SectorSlot& slot, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return closed_ || slots_.size() < capacity_; })) return false;
  if (closed_ || finished_) return false;
  slots_.push_back(slot);
  changed_.notify_all();
  return true;
}

bool SectorRing::pop(SectorSlot& out, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return closed_ || finished_ || !slots_.empty(); })) return false;
  // An empty queue at this point means finish was called and nothing more will come.
  if (closed_ || slots_.empty()) return false;
  out = slots_.front();
  slots_.pop_front();
  changed_.notify_all();
  return true;
}

void SectorRing::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

bool SectorRing::drained() const {
  std::lock_guard lock(mutex_);
  return finished_ && slots_.empty();
}

void SectorRing::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

std::size_t SectorRing::size() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

}  // namespace platform::mci
