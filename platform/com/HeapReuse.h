// Memory the COM layer keeps for reuse. Short texts and small arrays come and
// go by the million (a field per row of a recordset walk, every text a script
// makes): a freed block is kept by the freeing thread for the next block of its
// size class, which costs less than the allocator's round trip. Every small
// block is allocated at the full size of its class, so any kept block of a
// class serves any request of that class.
//
// Under AddressSanitizer nothing is kept or shared: every block is its own
// allocation and goes back when it is freed, so the sanitizer still catches a
// use after free or an overrun. Internal to platform/com.
#pragma once

#include <cstddef>

#include "platform/base/Sanitizers.h"

namespace vx::heap {

inline constexpr bool kReuseBlocks = !kAddressSanitizer;

// A block of at least `bytes` (uninitialised; null when memory is out). It is
// freed with Give, or resized with realloc to RoomFor(new size).
void* Take(size_t bytes);
// Frees a block from Take; `bytes` is any size within the block's class (the
// size asked of Take or given to RoomFor, or one of the same class).
void Give(void* block, size_t bytes);
// The size to allocate (or realloc) for a block of `bytes` that Give may keep.
size_t RoomFor(size_t bytes);

}  // namespace vx::heap
