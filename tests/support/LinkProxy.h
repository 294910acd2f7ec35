// A relay between a device and its server on 127.0.0.1 that breaks the
// connection at a chosen byte of either direction, as a network that drops
// does: both ends are reset at once, whatever either still had to say.
#pragma once

#include <atomic>
#include <thread>

#include "tests/support/LinkTestPeer.h"

namespace linktest {

class LinkProxy {
 public:
  enum Direction { kToServer = 0, kToDevice = 1 };

  // Relays each connection made to `port` to the server's port, one at a time.
  explicit LinkProxy(USHORT serverPort) : m_serverPort(serverPort) {
    port = m_listener.port;
    m_thread = std::thread([this] { Run(); });
  }
  ~LinkProxy() {
    m_stop = true;
    m_thread.join();
  }
  LinkProxy(const LinkProxy&) = delete;
  LinkProxy& operator=(const LinkProxy&) = delete;

  // The connection relayed now breaks once `bytes` in all went its way in
  // `direction` (bytes already past: at the next byte).
  void CutAt(Direction direction, size_t bytes) {
    m_cutDirection = direction;
    m_cutAt = bytes;
  }
  // Bytes relayed in a direction on the connection relayed now (or last).
  size_t Relayed(Direction direction) const { return m_relayed[direction].load(); }
  // Connections broken by a cut so far.
  int Cuts() const { return m_cuts.load(); }

  USHORT port = 0;

 private:
  static constexpr size_t kNoCut = ~size_t{0};

  void Run() {
    while (!m_stop) {
      SOCKET device = m_listener.Accept(20);
      if (device == INVALID_SOCKET) continue;
      SOCKET server = ConnectPlain(m_serverPort);
      m_relayed[kToServer] = 0;
      m_relayed[kToDevice] = 0;
      Relay(device, server);
    }
  }

  void Relay(SOCKET device, SOCKET server) {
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
    Reset(device);
    Reset(server);
  }

  bool SendAll(SOCKET to, int n) {
    for (int sent = 0; sent < n;) {
      int r = send(to, m_buffer + sent, n - sent, 0);
      if (r <= 0) return false;
      sent += r;
    }
    return true;
  }

  // Closed with a reset, as a connection that a dropped network ends.
  static void Reset(SOCKET s) {
    linger hard{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    closesocket(s);
  }

  Listener m_listener;
  const USHORT m_serverPort;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_cutDirection{kToServer};
  std::atomic<size_t> m_cutAt{kNoCut};
  std::atomic<size_t> m_relayed[2] = {0, 0};
  std::atomic<int> m_cuts{0};
  char m_buffer[65536];
  std::thread m_thread;
};

}  // namespace linktest
