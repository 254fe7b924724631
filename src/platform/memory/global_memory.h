// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The global-memory functions the mixer code hands its buffers through.
//
// Handles and addresses are 32-bit, as in the records that carry them; the
// stand-in owns every block and resolves an address only inside a live block.
#include <cstddef>
#include <cstdint>

using HGLOBAL = std::uint32_t;

constexpr std::uint32_t GMEM_FIXED = 0x0000;
constexpr std::uint32_t GMEM_ZEROINIT = 0x0040;

/// 0 when the block cannot be had.
HGLOBAL GlobalAlloc(std::uint32_t flags, std::uint32_t bytes);
/// The block's 32-bit address, 0 for an unknown handle.
std::uint32_t GlobalLock(HGLOBAL handle);
/// 0 on success, the handle back on failure.
HGLOBAL GlobalFree(HGLOBAL handle);

/// Byte copies between the caller's memory and a block address (or native memory).
void RtlMoveMemory(void* destination, const void* source, std::size_t length);
void RtlMoveMemory(std::uint32_t destinationAddress, const void* source, std::size_t length);
void RtlMoveMemory(void* destination, std::uint32_t sourceAddress, std::size_t length);

namespace platform::memory {
/// Native pointer to `length` bytes at `address`, or nullptr unless they lie inside one live block.
void* Resolve(std::uint32_t address, std::size_t length);
/// Blocks allocated and not yet freed (for leak checks).
std::size_t LiveBlockCount();
}  // namespace platform::memory
