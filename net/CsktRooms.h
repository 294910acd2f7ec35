// Rooms (byte buffers) of raw messages kept for the next ones. A message of
// tens of kilobytes copied into fresh memory takes a page fault for every
// 4 KB it fills, which on a fast link costs about as much as sending it;
// a kept room is warm.
//
// A cache and every item it fills share the rooms: an item returns its room
// when it is deleted, whoever deletes it (the worker after writing it, the
// owner after taking it) and also after the link is gone. Every member locks,
// so any thread may take and keep. Bounded in bytes, so an idle link holds
// little.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/base/WinTypes.h"

class CsktRooms {
 public:
  // Rooms smaller than this are not kept: the allocator keeps such blocks
  // warm by itself.
  static constexpr size_t kMinRoom = 4096;
  static constexpr size_t kMaxKeptBytes = 8u * 1024u * 1024u;
  static constexpr size_t kMaxRoom = 4u * 1024u * 1024u;

  // The bytes copied into `data`: into a kept room that holds them when
  // there is one, else into a new room of at least `newRoom` bytes. Throws
  // what the allocation throws.
  void Fill(std::vector<BYTE>& data, const BYTE* bytes, size_t n, size_t newRoom);
  // Takes the room back for a later Fill, or lets it go when it is too small
  // or too large to keep, or the kept rooms are at their bound. Never throws.
  void Keep(std::vector<BYTE>&& room) noexcept;

 private:
  std::vector<BYTE> Take(size_t n);

  std::mutex m_lock;
  // Guarded by m_lock: the kept rooms, and their capacities together.
  std::vector<std::vector<BYTE>> m_rooms;
  size_t m_nKeptBytes = 0;
};
