// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The read-ahead between the disc reader and the PCM writer: whole sectors,
// each tagged with its disc frame so the writer knows what it plays.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/mci/cd_audio_device.h"

namespace platform::playback {

using mci::kPcmFramesPerSector;
using mci::kSamplesPerSector;

struct SectorSlot {
  std::int32_t frame = 0;
  std::array<std::int16_t, kSamplesPerSector> samples{};
};

/// One producer, one consumer. Waits are bounded; close() wakes both sides.
/// A waiting producer is woken only once `refill` slots are free, so it reads
/// in batches instead of once per sector.
class SectorRing {
 public:
  explicit SectorRing(std::size_t capacity, std::size_t refill = 1)
      : capacity_(capacity), refill_(refill < 1 ? 1 : (refill > capacity ? capacity : refill)) {}

  /// Waits until there is room; false on timeout or once closed.
  bool push(const SectorSlot& slot, std::chrono::milliseconds timeout);
  /// Waits for a sector; false on timeout, when closed, or when finished and empty.
  bool pop(SectorSlot& out, std::chrono::milliseconds timeout);
  /// Waits for a sector as pop() does, then appends it and up to `count` - 1
  /// more that are there; how many it took.
  std::size_t popUpTo(std::vector<SectorSlot>& out, std::size_t count, std::chrono::milliseconds timeout);
  /// The producer has nothing more to give.
  void finish();
  /// Finished and nothing left to pop.
  bool drained() const;
  void close();

 private:
  bool takeFront(SectorSlot& out);
  bool producerDue() const { return producerWaiting_ && slots_.size() + refill_ <= capacity_; }

  const std::size_t capacity_;
  const std::size_t refill_;
  mutable std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::condition_variable room_;
  bool producerWaiting_ = false;
  std::deque<SectorSlot> slots_;
  bool finished_ = false;
  bool closed_ = false;
};

}  // namespace platform::playback
