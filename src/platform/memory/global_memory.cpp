// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/memory/global_memory.h"

#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Handles live in the upper half of the 32-bit range and addresses in the
// lower half, so a handle passed where an address belongs never resolves.
constexpr std::uint32_t kFirstHandle = 0x80000001u;
constexpr std::uint32_t kFirstAddress = 0x00010000u;
constexpr std::uint32_t kAddressLimit = 0x80000000u;
constexpr std::uint32_t kAlignment = 16;
// Unused bytes after each block: an overrun never lands in the next block.
constexpr std::uint32_t kGuard = 16;
// The mixer's buffers are a few bytes; anything this large is a caller's fault.
constexpr std::uint32_t kMaxBlock = 64u * 1024u * 1024u;

struct Block {
  std::uint32_t address = 0;
  std::vector<std::byte> bytes;
};

class Heap {
 public:
  HGLOBAL allocate(std::uint32_t flags, std::uint32_t size) {
    if ((flags & ~GMEM_ZEROINIT) != 0 || size == 0 || size > kMaxBlock) return 0;
    std::lock_guard lock(mutex_);
    const std::uint32_t address = placeBlock(size);
    if (address == 0) return 0;
    const HGLOBAL handle = nextFreeHandle();
    if (handle == 0) return 0;
    Block block;
    block.address = address;
    try {
      block.bytes.assign(size, std::byte{0});  // always zero-filled, GMEM_ZEROINIT or not
    } catch (const std::bad_alloc&) {
      return 0;
    }
    blocks_.emplace(handle, std::move(block));
    byAddress_.emplace(address, handle);
    nextAddress_ = address + roundUp(size) + kGuard;
    return handle;
  }

  std::uint32_t lock(HGLOBAL handle) {
    std::lock_guard lock(mutex_);
    const auto it = blocks_.find(handle);
    return it == blocks_.end() ? 0 : it->second.address;
  }

  HGLOBAL free(HGLOBAL handle) {
    std::lock_guard lock(mutex_);
    const auto it = blocks_.find(handle);
    if (it == blocks_.end()) return handle;
    byAddress_.erase(it->second.address);
    blocks_.erase(it);
    return 0;
  }

  std::size_t liveCount() {
    std::lock_guard lock(mutex_);
    return blocks_.size();
  }

  // Copies under the lock so a concurrent free cannot pull the block away mid-copy.
  void copyTo(std::uint32_t address, const void* source, std::size_t length) {
    if (length == 0 || source == nullptr) return;
    std::lock_guard lock(mutex_);
    if (void* destination = resolveLocked(address, length)) std::memmove(destination, source, length);
  }

  void copyFrom(void* destination, std::uint32_t address, std::size_t length) {
    if (length == 0 || destination == nullptr) return;
    std::lock_guard lock(mutex_);
    if (const void* source = resolveLocked(address, length)) std::memmove(destination, source, length);
  }

  void* resolve(std::uint32_t address, std::size_t length) {
    std::lock_guard lock(mutex_);
    return resolveLocked(address, length);
  }

 private:
  static std::uint64_t roundUp(std::uint64_t size) { return (size + kAlignment - 1) / kAlignment * kAlignment; }

  void* resolveLocked(std::uint32_t address, std::size_t length) {
    auto it = byAddress_.upper_bound(address);
    if (it == byAddress_.begin()) return nullptr;
    --it;
    Block& block = blocks_.at(it->second);
    const std::uint64_t offset = address - block.address;
    if (offset >= block.bytes.size() || length > block.bytes.size() - offset) return nullptr;
    return block.bytes.data() + offset;
  }

  // Addresses move on past every block handed out, so a freed address is not
  // handed out again until the whole range has been used once.
  std::uint32_t placeBlock(std::uint32_t size) {
    const std::uint64_t span = roundUp(size) + kGuard;
    std::uint64_t candidate = nextAddress_;
    bool wrapped = false;
    for (;;) {
      if (candidate + span > kAddressLimit) {
        if (wrapped) return 0;
        wrapped = true;
        candidate = kFirstAddress;
      }
      // The first live block at or after the candidate, and the one before it.
      auto after = byAddress_.lower_bound(static_cast<std::uint32_t>(candidate));
      if (after != byAddress_.begin()) {
        const Block& before = blocks_.at(std::prev(after)->second);
        const std::uint64_t beforeEnd = before.address + roundUp(before.bytes.size()) + kGuard;
        if (beforeEnd > candidate) {
          candidate = beforeEnd;
          continue;
        }
      }
      if (after != byAddress_.end() && after->first < candidate + span) {
        const Block& next = blocks_.at(after->second);
        candidate = next.address + roundUp(next.bytes.size()) + kGuard;
        continue;
      }
      return static_cast<std::uint32_t>(candidate);
    }
  }

  HGLOBAL nextFreeHandle() {
    for (std::uint64_t tries = 0; tries < 0x80000000u; ++tries) {
      const HGLOBAL candidate = nextHandle_;
      nextHandle_ = nextHandle_ == 0xFFFFFFFFu ? kFirstHandle : nextHandle_ + 1;
      if (!blocks_.contains(candidate)) return candidate;
    }
    return 0;
  }

  std::mutex mutex_;
  std::map<HGLOBAL, Block> blocks_;
  std::map<std::uint32_t, HGLOBAL> byAddress_;
  HGLOBAL nextHandle_ = kFirstHandle;
  std::uint32_t nextAddress_ = kFirstAddress;
};

Heap& TheHeap() {
  static Heap heap;
  return heap;
}

}  // namespace

HGLOBAL GlobalAlloc(std::uint32_t flags, std::uint32_t bytes) { return TheHeap().allocate(flags, bytes); }

std::uint32_t GlobalLock(HGLOBAL handle) { return TheHeap().lock(handle); }

HGLOBAL GlobalFree(HGLOBAL handle) { return TheHeap().free(handle); }

void RtlMoveMemory(void* destination, const void* source, std::size_t length) {
  if (length == 0 || destination == nullptr || source == nullptr) return;
  std::memmove(destination, source, length);
}

void RtlMoveMemory(std::uint32_t destinationAddress, const void* source, std::size_t length) {
  TheHeap().copyTo(destinationAddress, source, length);
}

void RtlMoveMemory(void* destination, std::uint32_t sourceAddress, std::size_t length) {
  TheHeap().copyFrom(destination, sourceAddress, length);
}

namespace platform::memory {

void* Resolve(std::uint32_t address, std::size_t length) { return TheHeap().resolve(address, length); }

std::size_t LiveBlockCount() { return TheHeap().liveCount(); }

}  // namespace platform::memory
