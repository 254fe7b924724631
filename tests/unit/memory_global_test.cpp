// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "platform/memory/global_memory.h"

using platform::memory::LiveBlockCount;
using platform::memory::Resolve;

namespace {

// Frees on every path, so one failed expectation does not leak into the next test.
class OwnedBlock {
 public:
  // handle_ is declared before address_, so the allocation is finished when GlobalLock needs its
  // result. A refused allocation leaves both at 0 and is not reported here, so tests check them
  // where it matters.
  explicit OwnedBlock(std::uint32_t size, std::uint32_t flags = GMEM_ZEROINIT)
      : handle_(GlobalAlloc(flags, size)), address_(GlobalLock(handle_)) {}
  ~OwnedBlock() { release(); }
  // A copy would free the same handle a second time.
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;

  HGLOBAL handle() const { return handle_; }
  std::uint32_t address() const { return address_; }
  // Can be called before the destructor: setting handle_ to 0 makes the second call do nothing.
  // address_ keeps its old value, which no longer resolves.
  void release() {
    if (handle_ != 0) GlobalFree(handle_);
    handle_ = 0;
  }

 private:
  HGLOBAL handle_;
  std::uint32_t address_;
};

std::vector<std::uint8_t> BytesAt(std::uint32_t address, std::size_t length) {
  // Filled with 0xEE first, so a refused copy cannot pass for a block of zeros.
  std::vector<std::uint8_t> bytes(length, 0xEE);
  RtlMoveMemory(bytes.data(), address, length);
  return bytes;
}

}  // namespace

TEST(GlobalMemory, BlocksAreZeroFilledAndResolveForExactlyTheirSize) {
  const std::uint32_t sizes[] = {1, 4, 8, 24, 152, 168, 4096};
  for (std::uint32_t size : sizes) {
    // Counts are compared with the state before the block was made, so blocks alive elsewhere do
    // not matter.
    const std::size_t before = LiveBlockCount();
    {
      OwnedBlock block(size);
      ASSERT_NE(block.handle(), 0u) << size;
      ASSERT_NE(block.address(), 0u) << size;
      EXPECT_EQ(LiveBlockCount(), before + 1) << size;

      const auto* bytes = static_cast<const std::uint8_t*>(Resolve(block.address(), size));
      ASSERT_NE(bytes, nullptr) << size;
      EXPECT_TRUE(std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; })) << size;
      // One byte beyond the requested size must fail, so the size is not rounded up even for a
      // block of 1 byte.
      EXPECT_EQ(Resolve(block.address(), size + 1), nullptr) << size;
      EXPECT_EQ(GlobalLock(block.handle()), block.address()) << "a second lock gives the same address";
    }
    EXPECT_EQ(LiveBlockCount(), before) << size;
  }
}

TEST(GlobalMemory, FixedBlocksAreZeroFilledToo) {
  // A reused native allocation must not show an earlier block's bytes.
  for (int round = 0; round < 4; ++round) {
    // Fills a block with 0xFF and frees it, so the equally large block that follows may be given
    // the same native memory.
    OwnedBlock filler(64);
    const std::array<std::uint8_t, 64> ones = [] {
      std::array<std::uint8_t, 64> a{};
      a.fill(0xFF);
      return a;
    }();
    RtlMoveMemory(filler.address(), ones.data(), ones.size());
    filler.release();
    // GMEM_FIXED does not ask for zeroing, yet the contents must be zero all the same.
    OwnedBlock fixed(64, GMEM_FIXED);
    ASSERT_NE(fixed.address(), 0u);
    EXPECT_EQ(BytesAt(fixed.address(), 64), std::vector<std::uint8_t>(64, 0));
  }
}

TEST(GlobalMemory, RefusesSizesAndFlagsItCannotServe) {
  struct Case {
    std::uint32_t flags;
    std::uint32_t size;
    const char* why;
  };
  // A bad flag refuses the whole request even beside a good one, and one byte more than 64 MiB is
  // already too large.
  const Case cases[] = {
      {GMEM_ZEROINIT, 0, "empty block"},
      {0x0002, 4, "moveable blocks are not offered"},
      {GMEM_ZEROINIT | 0x0100, 4, "unknown flag bit"},
      {GMEM_ZEROINIT, 64u * 1024u * 1024u + 1u, "far larger than any mixer buffer"},
      {GMEM_ZEROINIT, std::numeric_limits<std::uint32_t>::max(), "whole address range"},
  };
  const std::size_t before = LiveBlockCount();
  for (const Case& c : cases) {
    EXPECT_EQ(GlobalAlloc(c.flags, c.size), 0u) << c.why;
    EXPECT_EQ(LiveBlockCount(), before) << c.why;
  }
}

TEST(GlobalMemory, FreeAndLockOfUnknownHandlesFail) {
  OwnedBlock live(16);
  const HGLOBAL freed = GlobalAlloc(GMEM_ZEROINIT, 16);
  ASSERT_NE(freed, 0u);
  // GlobalFree returns 0 on success and the handle itself on failure, which is what the loop below
  // checks.
  ASSERT_EQ(GlobalFree(freed), 0u);

  const std::size_t before = LiveBlockCount();
  // The address of a live block is in the list because an address must not be accepted in place of
  // a handle.
  const HGLOBAL unknown[] = {0u, 12345u, freed, live.address(), 0xFFFFFFFFu};
  for (HGLOBAL handle : unknown) {
    EXPECT_EQ(GlobalLock(handle), 0u) << handle;
    EXPECT_EQ(GlobalFree(handle), handle) << handle;
  }
  EXPECT_EQ(LiveBlockCount(), before);
  EXPECT_EQ(GlobalLock(live.handle()), live.address()) << "a failed free must not touch other blocks";
}

TEST(GlobalMemory, ResolveAcceptsOnlyRangesInsideOneLiveBlock) {
  OwnedBlock block(16);
  const std::uint32_t a = block.address();
  struct Case {
    std::uint32_t address;
    std::size_t length;
    bool resolves;
  };
  // In a block of 16 bytes, 8 bytes from offset 8 end exactly at its end and 9 do not fit. A
  // length of 0 is accepted at the start but not one past the end. With the largest size_t, a + 1
  // plus the length wraps round to a, so a check that simply added the two would accept it.
  const Case cases[] = {
      {a, 16, true},
      {a, 0, true},
      {a + 15, 1, true},
      {a + 8, 8, true},
      {a + 8, 9, false},
      {a + 16, 1, false},
      {a + 16, 0, false},
      {a - 1, 1, false},
      {a - 1, 2, false},
      {a, std::numeric_limits<std::size_t>::max(), false},
      {a + 1, std::numeric_limits<std::size_t>::max(), false},
      {0, 4, false},
      {block.handle(), 1, false},
  };
  for (const Case& c : cases) {
    void* p = Resolve(c.address, c.length);
    EXPECT_EQ(p != nullptr, c.resolves)
        << "offset " << static_cast<std::int64_t>(c.address) - a << " length " << c.length;
    if (p != nullptr) {
      // Native pointers keep the same distances as the addresses, so the one for a + 8 lies 8
      // bytes after the one for a.
      EXPECT_EQ(static_cast<std::uint8_t*>(p) - static_cast<std::uint8_t*>(Resolve(a, 1)),
                static_cast<std::ptrdiff_t>(c.address - a));
    }
  }
}

TEST(GlobalMemory, StaleAddressFailsAfterFreeAndNeverReachesANewBlock) {
  OwnedBlock first(8);
  const std::uint32_t stale = first.address();
  first.release();
  EXPECT_EQ(Resolve(stale, 1), nullptr);

  // The same size as the freed block, so native memory may be reused while the address still has
  // to differ.
  OwnedBlock next(8);
  ASSERT_NE(next.address(), 0u);
  EXPECT_NE(next.address(), stale);

  const std::uint32_t value = 0xA5A5A5A5u;
  // The copy reports no result, so the test looks at what a wrong write would have changed: the
  // zeros of the new block.
  RtlMoveMemory(stale, &value, sizeof value);
  EXPECT_EQ(BytesAt(next.address(), 8), std::vector<std::uint8_t>(8, 0)) << "write through a stale address";

  std::uint32_t out = 0x12345678u;
  RtlMoveMemory(&out, stale, sizeof out);
  EXPECT_EQ(out, 0x12345678u) << "read through a stale address copies nothing";
}

TEST(GlobalMemory, AddressesAreNotReusedAcrossManyAllocations) {
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    // Each block is freed at the end of its round, which gives the allocator every chance to hand
    // the address out again. Sizes run from 4 to 163 bytes.
    OwnedBlock block(static_cast<std::uint32_t>(4 + i % 160));
    ASSERT_NE(block.address(), 0u);
    EXPECT_TRUE(seen.insert(block.address()).second) << "address reused at allocation " << i;
  }
}

TEST(GlobalMemory, CopiesThatDoNotFitCopyNothing) {
  OwnedBlock block(4);
  const std::array<std::uint8_t, 8> source{1, 2, 3, 4, 5, 6, 7, 8};
  // Eight bytes into a block of four copy nothing at all, not the first four.
  RtlMoveMemory(block.address(), source.data(), 8);
  EXPECT_EQ(BytesAt(block.address(), 4), std::vector<std::uint8_t>(4, 0));

  RtlMoveMemory(block.address(), source.data(), 4);
  std::array<std::uint8_t, 8> out{};
  out.fill(0xEE);
  RtlMoveMemory(out.data(), block.address(), 8);
  EXPECT_EQ(out, (std::array<std::uint8_t, 8>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

  // An address inside the block is a valid target: the two bytes 7 and 8 exactly fill its last
  // half.
  RtlMoveMemory(block.address() + 2, source.data() + 6, 2);
  EXPECT_EQ(BytesAt(block.address(), 4), (std::vector<std::uint8_t>{1, 2, 7, 8}));
}

TEST(GlobalMemory, NativeMoveHandlesOverlapAndNullPointers) {
  std::array<std::uint8_t, 6> bytes{1, 2, 3, 4, 5, 6};
  // The target starts one byte after the source, so a plain forward copy would spread the first
  // byte and give 1, 1, 1, 1, 1, 6.
  RtlMoveMemory(bytes.data() + 1, bytes.data(), 4);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{1, 1, 2, 3, 4, 6}));
  // Now the target lies before the source, where copying from the back would overwrite bytes not
  // yet read.
  RtlMoveMemory(bytes.data(), bytes.data() + 2, 4);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{2, 3, 4, 6, 4, 6}));

  RtlMoveMemory(nullptr, bytes.data(), 4);
  RtlMoveMemory(bytes.data(), nullptr, 4);
  // The types select the overload that reads from a 32-bit address, which the two calls above do
  // not reach.
  RtlMoveMemory(static_cast<void*>(nullptr), std::uint32_t{0}, 4);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{2, 3, 4, 6, 4, 6}));
}

TEST(GlobalMemory, ThreadsAllocatingAtOnceGetDistinctBlocks) {
  const std::size_t before = LiveBlockCount();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  // Sized before the threads start, so each thread touches only its own element and needs no lock.
  std::vector<std::vector<std::uint32_t>> addresses(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &addresses] {
      std::vector<HGLOBAL> handles;
      for (int i = 0; i < kPerThread; ++i) {
        const HGLOBAL h = GlobalAlloc(GMEM_ZEROINIT, 8);
        // Marks are unique across the threads: the fifth block of thread 3 gets 3 * 200 + 4 = 604.
        // If two threads shared a block, one of them would read back the wrong mark.
        const std::uint32_t mark = static_cast<std::uint32_t>(t * kPerThread + i);
        RtlMoveMemory(GlobalLock(h), &mark, sizeof mark);
        handles.push_back(h);
        addresses[t].push_back(GlobalLock(h));
      }
      for (int i = 0; i < kPerThread; ++i) {
        std::uint32_t mark = 0;
        RtlMoveMemory(&mark, GlobalLock(handles[i]), sizeof mark);
        if (mark != static_cast<std::uint32_t>(t * kPerThread + i)) addresses[t][i] = 0;  // seen as a fault below
        // Blocks are freed only after the allocating loop, so the 200 of one thread are alive
        // together.
        GlobalFree(handles[i]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<std::uint32_t> all;
  for (const auto& list : addresses)
    for (std::uint32_t address : list) {
      EXPECT_NE(address, 0u) << "block lost or overwritten by another thread";
      all.insert(address);
    }
  // 8 * 200 = 1600; an address handed out twice would make the set smaller.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(LiveBlockCount(), before);
}
