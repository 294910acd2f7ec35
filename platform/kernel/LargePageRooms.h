// Rooms for byte buffers of tens of kilobytes and more, carved from large
// (2 MB) pages that the process keeps.
//
// A buffer of that size from the ordinary allocator is fresh memory more often
// than not: the allocator gives the top of its heap back to the system when a
// large block is freed, and maps blocks of a megabyte and more on their own.
// Every 4 KB of fresh memory costs a page fault on its first touch, which on a
// virtual machine costs more than copying the bytes. Here a room is a block of
// a large page: a freed block goes back to its page and the next room of its
// size takes it warm, and a large page that nothing uses any more is kept for
// any size, up to a bound, before it goes back to the system.
//
// One set of pages serves the whole process (the kernel layer is one shared
// library), so a room may be freed by any module and any thread.
//
// Under AddressSanitizer nothing is kept: every room is an allocation of its
// own, given back when it is freed, since rooms side by side in a page and a
// block handed out again at once would hide an overrun or a use after free.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "platform/base/Sanitizers.h"

namespace vx {

inline constexpr bool kLargePageRoomsKept = !kAddressSanitizer;

// Rooms below this size come from the ordinary allocator, which keeps such
// blocks warm by itself.
constexpr size_t kSmallestLargePageRoom = 16u * 1024u;
// Large pages kept when no room uses them: the first ones as they are, the
// others only for as long as the system does not need the memory (it may
// take them back at any time; a page it took is mapped anew when needed).
constexpr size_t kWarmSpareLargePages = 8;
constexpr size_t kMaxSpareLargePages = 64;
// Rooms of more than a large page have pages of their own. Those given back
// are kept for the next room of about their size (at most half as large
// again), as many and as large as these allow, advised free, so that the
// system may take them back at any time: an item of megabytes that comes
// again and again then finds its memory mapped instead of faulting it in anew,
// which on a virtual machine costs more than moving its bytes.
constexpr size_t kMaxSpareBigRooms = 8;
constexpr size_t kMaxSpareBigRoomBytes = 128u << 20;

// A room of at least `n` bytes, not zeroed. Throws std::bad_alloc when the
// memory cannot be had.
void* AllocateRoom(size_t n);
// Gives back a room that AllocateRoom gave for the same `n`. Never throws.
void FreeRoom(void* room, size_t n) noexcept;

// The allocator of containers whose blocks are such rooms.
template <class T>
struct RoomAllocator {
  using value_type = T;
  RoomAllocator() noexcept = default;
  template <class U>
  RoomAllocator(const RoomAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocateRoom(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { FreeRoom(p, n * sizeof(T)); }
  // Elements made without a value are left as they come (not zeroed): a
  // room is sized first and then filled with a single copy, as large
  // buffers are; the containers of other allocators would clear it, one
  // element at a time, before the copy.
  template <class U>
  void construct(U* p) noexcept(noexcept(::new (static_cast<void*>(p)) U)) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const RoomAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const RoomAllocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace vx
