// A management server for the node's tests: the connecting side of a link
// on 127.0.0.1 that says hello to the node's management port, waits for the
// node's accept, sends records and files in transfers and collects what the
// node sends back.
#pragma once

#include <memory>

#include "net/CsktBase.h"
#include "tests/support/LinkTestPeer.h"

namespace mgmttest {

using linktest::Bytes;

class Server {
 public:
  explicit Server(USHORT nodePort) : m_link(std::make_unique<linktest::ClientLink>(&m_owner.hwnd, nodePort)) {
    GUID guid{0x5E4F3A21, 0x1B2C, 0x4D3E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};
    m_link->SetGuid(guid);
    m_link->SetPlatform(CsktBase::kPlatformDesktop, u"X64", 2, true);
  }
  ~Server() { m_link.reset(); }

  // Connects and says hello; the link's worker runs it.
  void Connect() {
    m_link->SetState(CsktBase::kStateCreate);
    m_link->StartThread();
  }
  // A call-back: the node connected to the server's own listener; the
  // server takes that connection and says hello on it.
  bool Take(SOCKET accepted) { return m_link->TakeConnected(accepted); }
  // Pumps the test thread (where the node runs) until the node accepted.
  bool WaitReady(int ms = 10000) {
    return linktest::PumpUntil([&] { return m_link->GetState() == CsktBase::kStateReady; }, ms);
  }
  bool SendItem(const Bytes& bytes) {
    return m_link->Send(0, bytes.data(), static_cast<LONG>(bytes.size()));
  }
  // Sends a file and waits until the node has acknowledged every block.
  bool SendFile(const WCHAR* path, int ms = 10000) {
    if (!m_link->SendFile(path, false)) return false;
    return linktest::PumpUntil([&] { return m_link->Outgoing().GetCount() == 0; }, ms);
  }
  // The next item the node sent, within ms; empty when none came.
  Bytes NextItem(int ms = 10000) {
    Bytes out;
    linktest::PumpUntil(
        [&] {
          CsktHeader* item = m_link->Incoming().PopReceived();
          if (!item) return false;
          out.assign(item->m_data.begin(), item->m_data.end());
          delete item;
          return true;
        },
        ms);
    return out;
  }
  CsktBase& Link() { return *m_link; }

 private:
  linktest::EventWindow m_owner;
  std::unique_ptr<linktest::ClientLink> m_link;
};

// A string field of the records: 4-byte big-endian length counting the NUL,
// the UTF-8 bytes and the NUL.
inline Bytes StringField(const std::string& text) {
  const uint32_t n = static_cast<uint32_t>(text.size() + 1);
  Bytes out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<BYTE>(n >> shift));
  for (char c : text) out.push_back(static_cast<BYTE>(c));
  out.push_back(0);
  return out;
}

}  // namespace mgmttest
