// The thread of a relay between a device and its server on 127.0.0.1: it
// takes one connection to `port` at a time, connects it on to the server's
// port and hands both ends to the relay, which decides how the bytes go and
// when the connection ends; both ends are then reset, as a connection that a
// dropped network ends.
#pragma once

#include <atomic>
#include <thread>

#include "tests/support/LinkTestPeer.h"

namespace linktest {

class RelayBase {
 public:
  enum Direction { kToServer = 0, kToDevice = 1 };

  explicit RelayBase(USHORT serverPort) : m_serverPort(serverPort) { port = m_listener.port; }
  virtual ~RelayBase() { Stop(); }
  RelayBase(const RelayBase&) = delete;
  RelayBase& operator=(const RelayBase&) = delete;

  // Bytes relayed in a direction on the connection relayed now (or last).
  size_t Relayed(Direction direction) const { return m_relayed[direction].load(); }

  USHORT port = 0;

 protected:
  // The derived relay starts the thread once its own members exist, and
  // stops it before they go.
  void Start() { m_thread = std::thread([this] { Run(); }); }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  // Carries the bytes of one connection both ways until it ends (or the relay stops).
  virtual void Relay(SOCKET device, SOCKET server) = 0;

  std::atomic<bool> m_stop{false};
  std::atomic<size_t> m_relayed[2] = {0, 0};

 private:
  void Run() {
    while (!m_stop) {
      SOCKET device = m_listener.Accept(20);
      if (device == INVALID_SOCKET) continue;
      SOCKET server = ConnectPlain(m_serverPort);
      m_relayed[kToServer] = 0;
      m_relayed[kToDevice] = 0;
      Relay(device, server);
      Reset(device);
      Reset(server);
    }
  }
  static void Reset(SOCKET s) {
    linger hard{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    closesocket(s);
  }

  Listener m_listener;
  const USHORT m_serverPort;
  std::thread m_thread;
};

}  // namespace linktest
