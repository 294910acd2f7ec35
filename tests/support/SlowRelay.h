// A relay between a device and its server on 127.0.0.1 that carries the
// bytes as the networks of handhelds do: at a rate (bytes a second each way,
// each byte waiting for the ones before it to be on the wire), after a latency
// with jitter, never reordered. It can cut the connection (both ends reset at
// once, as a dropped network ends it) or freeze it (nothing moves either way
// for a while and neither end is told, as a device out of coverage). What the
// relay holds is bounded, so that a slow wire pushes back on its sender as a
// real one does, and what a sender wrote waits in its own socket.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <random>
#include <vector>

#include "tests/support/RelayBase.h"

namespace linktest {

class SlowRelay : public RelayBase {
 public:
  // Relays each connection made to `port` to the server's port, one at a time.
  explicit SlowRelay(USHORT serverPort) : RelayBase(serverPort) { Start(); }
  ~SlowRelay() override { Stop(); }

  // Bytes a second each way (0: as fast as they come).
  void SetRate(int bytesPerSecond) { m_rate = bytesPerSecond; }
  // Each byte arrives this long after it left the wire, plus up to `jitterMs`.
  void SetLatency(int ms, int jitterMs = 0) {
    m_latencyMs = ms;
    m_jitterMs = jitterMs;
  }
  // The connection relayed now is reset at both ends.
  void Cut() { m_cutWanted = true; }
  // Nothing moves either way for `ms` from now; nobody is told.
  void Freeze(int ms) { m_frozenUntil = NowUs() + int64_t{ms} * 1000; }
  // Until Thaw: for a freeze timed on the virtual clock by the test.
  void FreezeUntilThawed() { m_frozenUntil = INT64_MAX; }
  void Thaw() { m_frozenUntil = 0; }
  bool Frozen() const { return NowUs() < m_frozenUntil.load(); }
  // Connections relayed so far (the one now included).
  int Connections() const { return m_connections.load(); }

 private:
  struct Chunk {
    int64_t dueUs;
    std::vector<char> bytes;
    size_t sent = 0;
  };
  struct Way {
    std::deque<Chunk> chunks;
    size_t held = 0;
    int64_t wireFreeUs = 0;
    int64_t lastDueUs = 0;
  };

  static int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // What a direction takes from its sender at most while it still holds
  // bytes: a quarter second of the wire (a modem's buffer), at least 1 KB.
  size_t Room() const {
    const int rate = m_rate.load();
    return rate > 0 ? std::max<size_t>(1024, static_cast<size_t>(rate) / 4) : 1 << 20;
  }

  void Relay(SOCKET device, SOCKET server) override {
    ++m_connections;
    const SOCKET ends[2] = {device, server};
    for (SOCKET s : ends) {
      u_long on = 1;
      ioctlsocket(s, FIONBIO, &on);
    }
    Way ways[2];
    bool open = true;
    m_cutWanted = false;
    while (open && !m_stop && !m_cutWanted) {
      const bool frozen = Frozen();
      fd_set r;
      FD_ZERO(&r);
      for (int from = 0; from < 2; ++from)
        if (!frozen && ways[from].held < Room()) FD_SET(ends[from], &r);
      TIMEVAL t{0, 2000};
      if (select(0, &r, nullptr, nullptr, &t) < 0) break;
      for (int from = 0; from < 2 && open && !frozen; ++from)
        if (FD_ISSET(ends[from], &r)) open = Take(ends[from], ways[from]);
      for (int from = 0; from < 2 && open && !Frozen(); ++from) open = Deliver(ends[1 - from], ways[from], from);
    }
  }

  // Reads what the sender has, as much as the wire's buffer takes, and gives
  // each piece the time it arrives at the other end.
  bool Take(SOCKET from, Way& way) {
    char buffer[4096];
    const int rate = m_rate.load();
    const size_t want = std::min(sizeof buffer, Room() - std::min(Room(), way.held));
    if (want == 0) return true;
    const int n = recv(from, buffer, static_cast<int>(rate > 0 ? std::min<size_t>(want, 512) : want), 0);
    if (n <= 0) return n < 0 && WSAGetLastError() == WSAEWOULDBLOCK;
    const int64_t now = NowUs();
    const int64_t start = std::max(now, way.wireFreeUs);
    way.wireFreeUs = rate > 0 ? start + int64_t{n} * 1000000 / rate : start;
    std::uniform_int_distribution<int> jitter(0, std::max(0, m_jitterMs.load()));
    const int64_t due = way.wireFreeUs + int64_t{m_latencyMs.load() + jitter(m_random)} * 1000;
    way.lastDueUs = std::max(way.lastDueUs, due);  // never reordered
    way.chunks.push_back(Chunk{way.lastDueUs, std::vector<char>(buffer, buffer + n)});
    way.held += static_cast<size_t>(n);
    return true;
  }

  // Writes what is due to the other end, as much as it takes now.
  bool Deliver(SOCKET to, Way& way, int direction) {
    const int64_t now = NowUs();
    while (!way.chunks.empty() && way.chunks.front().dueUs <= now) {
      Chunk& c = way.chunks.front();
      const int r = send(to, c.bytes.data() + c.sent, static_cast<int>(c.bytes.size() - c.sent), 0);
      if (r < 0) return WSAGetLastError() == WSAEWOULDBLOCK;
      c.sent += static_cast<size_t>(r);
      m_relayed[direction] += static_cast<size_t>(r);
      if (c.sent < c.bytes.size()) return true;
      way.held -= c.bytes.size();
      way.chunks.pop_front();
    }
    return true;
  }

  std::atomic<bool> m_cutWanted{false};
  std::atomic<int> m_rate{0};
  std::atomic<int> m_latencyMs{0};
  std::atomic<int> m_jitterMs{0};
  std::atomic<int64_t> m_frozenUntil{0};
  std::atomic<int> m_connections{0};
  std::mt19937 m_random{7};
};

}  // namespace linktest
