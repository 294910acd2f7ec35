// A relay between a device and its server on 127.0.0.1 that breaks the
// connection at a chosen byte of either direction, as a network that drops
// does: both ends are reset at once, whatever either still had to say.
#pragma once

#include <atomic>

#include "tests/support/RelayBase.h"

namespace linktest {

class LinkProxy : public RelayBase {
 public:
  // Relays each connection made to `port` to the server's port, one at a time.
  explicit LinkProxy(USHORT serverPort) : RelayBase(serverPort) { Start(); }
  ~LinkProxy() override { Stop(); }

  // The connection relayed now breaks once `bytes` in all went its way in
  // `direction` (bytes already past: at the next byte).
  void CutAt(Direction direction, size_t bytes) {
    m_cutDirection = direction;
    m_cutAt = bytes;
  }
  // Connections broken by a cut so far.
  int Cuts() const { return m_cuts.load(); }

 private:
  static constexpr size_t kNoCut = ~size_t{0};

  void Relay(SOCKET device, SOCKET server) override {
    const SOCKET ends[2] = {device, server};
    bool open = true;
    while (open && !m_stop) {
      fd_set r;
      FD_ZERO(&r);
      FD_SET(device, &r);
      FD_SET(server, &r);
      TIMEVAL t{0, 20000};
      if (select(0, &r, nullptr, nullptr, &t) <= 0) continue;
      for (int from = 0; from < 2 && open; ++from) {
        if (!FD_ISSET(ends[from], &r)) continue;
        // From the device the bytes go to the server, and back.
        const int direction = from == 0 ? kToServer : kToDevice;
        size_t room = sizeof m_buffer;
        const size_t cut = m_cutAt.load();
        if (cut != kNoCut && m_cutDirection.load() == direction)
          room = cut > m_relayed[direction] ? std::min(room, cut - m_relayed[direction]) : 0;
        int n = room == 0 ? 0 : recv(ends[from], m_buffer, static_cast<int>(room), 0);
        if (n > 0 && !SendAll(ends[1 - from], n)) n = 0;
        if (n > 0) m_relayed[direction] += static_cast<size_t>(n);
        if (n > 0 && (cut == kNoCut || m_relayed[direction] < cut || m_cutDirection.load() != direction)) continue;
        if (n > 0 || room == 0) {
          m_cutAt = kNoCut;
          ++m_cuts;
        }
        open = false;
      }
    }
  }

  bool SendAll(SOCKET to, int n) {
    for (int sent = 0; sent < n;) {
      int r = send(to, m_buffer + sent, n - sent, 0);
      if (r <= 0) return false;
      sent += r;
    }
    return true;
  }

  std::atomic<int> m_cutDirection{kToServer};
  std::atomic<size_t> m_cutAt{kNoCut};
  std::atomic<int> m_cuts{0};
  char m_buffer[65536];
};

}  // namespace linktest
