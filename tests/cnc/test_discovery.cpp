// The discovery responder on a real UDP socket on 127.0.0.1: which datagrams
// are answered, the answer byte for byte, the pace of one answer a second on
// the virtual clock, and a removed identifier made again on the spot.
#include <gtest/gtest.h>

#include <thread>

#include "cnc/CceAssetId.h"
#include "cnc/CioDiscovery.h"
#include "common/CioFile.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/File.h"
#include "tests/cnc/CncTestUtil.h"
#include "platform/base/Utf16.h"

namespace {

using namespace cnctest;

void WriteTag(const std::string& bytes) {
  CstrBuf folder(u"%APPDATA%\\Vexlo5");
  CioFile::CreateFolders(folder);
  CstrBuf path(CceAssetId::kDefaultTag);
  CioFile file;
  ASSERT_TRUE(file.Open(path.GetText(), CREATE_ALWAYS));
  ASSERT_TRUE(file.Write(bytes.data(), static_cast<int>(bytes.size())));
}

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::SetVirtualClock(true);
    port = FreePort();
    ASSERT_NE(port, 0);
    responder.SetPort(port);
    responder.SetBindAddress(htonl(INADDR_LOOPBACK));
    responder.SetHostName(u"ABCDEFGHIJKLMNO");
    responder.Start();
    for (int i = 0; i < 500 && !responder.Listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(responder.Listening());
  }
  void TearDown() override {
    responder.Stop();
    vx::SetVirtualClock(false);
  }
  // Moves the clock a second at a time until `s` has a datagram (at most
  // `passes` seconds); the datagram, and in `seconds` how many it took.
  std::vector<BYTE> PassUntilAnswered(SOCKET s, int passes, int* seconds = nullptr) {
    for (int i = 1; i <= passes; ++i) {
      vx::AdvanceClock(CioDiscovery::kPassMs);
      auto got = Receive(s, 300);
      if (!got.empty()) {
        if (seconds) *seconds = i;
        return got;
      }
    }
    return {};
  }
  Winsock winsock;
  USHORT port = 0;
  CioDiscovery responder;
};

std::vector<BYTE> ExpectedAnswer(const std::string& assetText) {
  std::vector<BYTE> b;
  auto raw = [&](const std::string& s) { b.insert(b.end(), s.begin(), s.end()); };
  auto string = [&](const std::string& s) {
    const size_t n = s.size() + 1;
    b.insert(b.end(), {0, 0, 0, static_cast<BYTE>(n)});
    raw(s);
    b.push_back(0);
  };
  raw("CNC>Vexlo");
  string(assetText);
  b.insert(b.end(), {0x00, 0x65});  // platform 101
  string("X64");
  // 15 letters: 00 00 00 10, the letters and a NUL.
  b.insert(b.end(), {0x00, 0x00, 0x00, 0x10});
  raw("ABCDEFGHIJKLMNO");
  b.push_back(0);
  return b;
}

TEST_F(DiscoveryTest, OnlyTheRequestWithAtMostOneMoreByteIsAnswered) {
  WriteTag("abc");
  struct Case {
    std::string datagram;
    bool answered;
  };
  const Case cases[] = {
      {"Vexlo>CNC", true},
      {std::string("Vexlo>CNC\0", 10), true},
      {"Vexlo>CNC!", true},
      {"vexlo>cnc", false},
      {"Vexlo>CN", false},
      {"Vexlo>CNC!!", false},
      {"Vexlo>CNC and a long tail", false},
      {"Xexlo>CNC", false},
      {"", false},
  };
  std::vector<SOCKET> senders;
  for (const Case& c : cases) {
    senders.push_back(UdpClient());
    SendTo(senders.back(), port, c.datagram);
  }
  // A last request from its own socket: once it is answered, every datagram
  // before it has been taken.
  SOCKET probe = UdpClient();
  SendTo(probe, port, "Vexlo>CNC");
  ASSERT_FALSE(PassUntilAnswered(probe, static_cast<int>(std::size(cases)) + 3).empty());
  for (size_t i = 0; i < senders.size(); ++i) {
    SCOPED_TRACE("datagram \"" + cases[i].datagram + "\"");
    const auto got = Receive(senders[i], 0);
    EXPECT_EQ(!got.empty(), cases[i].answered);
    if (!got.empty()) {
      EXPECT_EQ(got, ExpectedAnswer("ACA6-598D0"));
    }
    closesocket(senders[i]);
  }
  closesocket(probe);
}

TEST_F(DiscoveryTest, TwoRequestsAreAnsweredASecondApart) {
  SOCKET a = UdpClient(), b = UdpClient();
  SendTo(a, port, "Vexlo>CNC");
  SendTo(b, port, "Vexlo>CNC");
  int seconds = 0;
  ASSERT_FALSE(PassUntilAnswered(a, 3, &seconds).empty());
  // No second answer while the clock stands still.
  EXPECT_TRUE(Receive(b, 300).empty());
  int more = 0;
  ASSERT_FALSE(PassUntilAnswered(b, 3, &more).empty());
  EXPECT_GE(more, 1);
  closesocket(a);
  closesocket(b);
}

TEST_F(DiscoveryTest, ARemovedIdentifierIsMadeAgainForTheNextAnswer) {
  WriteTag("abc");
  SOCKET s = UdpClient();
  SendTo(s, port, "Vexlo>CNC");
  auto first = PassUntilAnswered(s, 3);
  ASSERT_FALSE(first.empty());
  CstrBuf path(CceAssetId::kDefaultTag);
  CioFile::ExpandPath(path);
  ASSERT_TRUE(CioFile::DeleteFile(path.GetText()));
  SendTo(s, port, "Vexlo>CNC");
  auto second = PassUntilAnswered(s, 3);
  ASSERT_EQ(second.size(), first.size());
  EXPECT_NE(second, first);
  // The new identifier is the 16 bytes of the tag file made on the spot.
  CceAssetId id;
  ASSERT_TRUE(id.Load());
  EXPECT_EQ(id.Bytes().GetLength(), 16);
  CstrBuf text;
  ASSERT_TRUE(id.GetText(text));
  EXPECT_EQ(second, ExpectedAnswer(Utf16ToUtf8(text.GetText())));
  closesocket(s);
}

// The datagram decoder alone, for lengths the socket never hands over.
TEST(DiscoveryAnswer, DatagramsOutsideTheRequestsShapeBuildNothing) {
  CioDiscovery responder;
  responder.SetHostName(u"");
  CbyteBuf answer;
  const BYTE request[] = {'V', 'e', 'x', 'l', 'o', '>', 'C', 'N', 'C', 0, 0};
  EXPECT_FALSE(responder.BuildAnswer(nullptr, 9, u"A", answer));
  EXPECT_FALSE(responder.BuildAnswer(request, -1, u"A", answer));
  EXPECT_FALSE(responder.BuildAnswer(request, 11, u"A", answer));
  EXPECT_EQ(answer.GetLength(), 0);
  ASSERT_TRUE(responder.BuildAnswer(request, 10, u"Error", answer));
  // An empty host name is the 4-byte 0 alone, at the very end.
  const BYTE* end = answer.GetBuffer() + answer.GetLength() - 4;
  EXPECT_EQ(std::vector<BYTE>(end, end + 4), (std::vector<BYTE>{0, 0, 0, 0}));
  const std::string error(reinterpret_cast<const char*>(answer.GetBuffer()) + 13, 5);
  EXPECT_EQ(error, "Error");
}

}  // namespace
