// The owner's view of a link whose worker runs: what the worker writes (here
// the address a redirect replaces) reaches the owner only as whole copies.
// Under ThreadSanitizer this also shows every such read ordered against the
// worker's writes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/CbyteBuf.h"
#include "tests/support/LinkTestPeer.h"

using namespace linktest;

namespace {

// FF F1 FF DC with its block: the host text and the port.
Bytes RedirectRecord(const std::u16string& host, LONG port) {
  CbyteBuf record;
  const BYTE head[] = {0xFF, 0xF1, 0xFF, 0xDC};
  EXPECT_TRUE(record.WriteRaw(head, sizeof head) && record.BeginBlock() && record.WriteString(host.c_str()) &&
              record.WriteLong(port) && record.EndBlock());
  return Bytes(record.GetBuffer(), record.GetBuffer() + record.GetLength());
}

}  // namespace

// A peer sends the device from one listener to the other again and again,
// each time with a host text of another length (so the text's buffer is
// replaced), while the owner reads the address without pause. Each pair it
// reads is one the peer sent, and the device follows every redirect.
TEST(LinkOwner, RedirectsReplaceTheAddressWhileTheOwnerReadsWholePairs) {
  Listener first, second;
  // Tests connect to 127.0.0.1 whatever the host text: it only has to differ.
  const std::u16string kFirstHost = u"127.0.0.1";
  const std::u16string kSecondHost = u"a-host-name-long-enough-that-its-text-needs-another-buffer.example";
  constexpr int kRedirects = 16;

  EventWindow owner;
  auto device = std::make_unique<ClientLink>(&owner.hwnd, first.port);
  device->SetState(CsktBase::kStateCreate);
  ASSERT_TRUE(device->StartThread());

  std::atomic<int> redirected{0};
  std::atomic<bool> peerDone{false};
  bool followedLast = false;
  std::vector<SOCKET> accepted;
  std::thread peer([&] {
    for (int i = 0; i <= kRedirects; ++i) {
      const bool atFirst = i % 2 == 0;
      SOCKET s = (atFirst ? first : second).Accept();
      if (s == INVALID_SOCKET) break;
      accepted.push_back(s);
      // The hello comes first on every connection.
      if (ReadSome(s, 1, 5000).empty()) break;
      if (i == kRedirects) {
        followedLast = true;
        break;
      }
      const Bytes record = atFirst ? RedirectRecord(kSecondHost, second.port) : RedirectRecord(kFirstHost, first.port);
      if (send(s, reinterpret_cast<const char*>(record.data()), static_cast<int>(record.size()), 0) !=
          static_cast<int>(record.size()))
        break;
      ++redirected;
    }
    peerDone = true;
  });

  int torn = 0;
  while (!peerDone) {
    CstrBuf host;
    LONG port = 0;
    device->GetPeerAddress(host, port);
    const std::u16string text(host.GetText());
    if (!((text == kFirstHost && port == first.port) || (text == kSecondHost && port == second.port))) ++torn;
    const std::u16string alone(device->GetConnectHost().GetText());
    if (alone != kFirstHost && alone != kSecondHost) ++torn;
  }
  peer.join();
  device.reset();
  for (SOCKET s : accepted) closesocket(s);

  EXPECT_EQ(torn, 0);
  EXPECT_EQ(redirected.load(), kRedirects);
  EXPECT_TRUE(followedLast);
}
