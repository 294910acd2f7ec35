/*
 * Recycles byte buffers: Fill draws one through Take, Keep puts one back, and m_nKeptBytes follows
 * the capacities of the rooms held.
 */
#include "net/CsktRooms.h"

#include <algorithm>
#include <utility>

#include "common/Check.h"

std::vector<BYTE> CsktRooms::Take(size_t n) {
  std::lock_guard<std::mutex> lock(m_lock);
  // The smallest that holds the bytes: a big room stays for a big message.
  size_t best = m_rooms.size();
  // With rooms of 8192 and 65536 bytes, 5000 bytes get the first; best stays at m_rooms.size()
  // while none fits.
  for (size_t i = 0; i < m_rooms.size(); ++i) {
    const size_t size = m_rooms[i].capacity();
    if (size >= n && (best == m_rooms.size() || size < m_rooms[best].capacity())) best = i;
  }
  if (best == m_rooms.size()) return {};
  std::vector<BYTE> room = std::move(m_rooms[best]);
  // Order does not matter here, so the last room fills the gap instead of shifting the others.
  m_rooms[best] = std::move(m_rooms.back());
  m_rooms.pop_back();
  m_nKeptBytes -= room.capacity();
  return room;
}

void CsktRooms::Fill(std::vector<BYTE>& data, const BYTE* bytes, size_t n, size_t newRoom) {
  if (n < kMinRoom) {
    data.assign(bytes, bytes + n);
    return;
  }
  std::vector<BYTE> room = Take(n);
  if (room.capacity() < n) room.reserve(std::max(n, newRoom));
  // Copied in once, not zeroed first: raw messages may be megabytes.
  room.assign(bytes, bytes + n);
  data = std::move(room);
}

void CsktRooms::Keep(std::vector<BYTE>&& room) noexcept {
  const size_t size = room.capacity();
  if (size < kMinRoom || size > kMaxRoom) return;
  vx::GuardLog(u"CsktRooms::Keep", [&] {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_nKeptBytes + size > kMaxKeptBytes) return;
    m_rooms.push_back(std::move(room));
    // Counted after push_back, which may throw, so the total never includes a room that was not
    // kept.
    m_nKeptBytes += size;
  });
}
