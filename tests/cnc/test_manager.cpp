// The node manager: the command lines of "-callback" and "-upgrade", the
// hidden window and its quit message, the network watch, and the device's
// identity when the node starts beside the client on a fresh device.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "cnc/CapiReg.h"
#include "cnc/CcncManager.h"
#include "common/CioFile.h"
#include "common/CioIniFile.h"
#include "common/CmCommon.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Path.h"
#include "platform/registry/Registry.h"
#include "platform/net/Winsock.h"
#include "platform/window/WindowPos.h"
#include "tests/cnc/CncTestUtil.h"
#include "tests/support/StartLine.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(NodeCommandLine, CallbackAndUpgradeOptions) {
  struct Case {
    const char16_t* line;
    bool upgrade;
    bool posts;
    ULONG address;
    ULONG port;
  };
  const Case cases[] = {
      {u"VexloNode -callback -IP=10.1.2.3 -Port=0", false, true, inet_addr("10.1.2.3"), 0},
      {u"VexloNode -callback -ip= 10.1.2.3  -PORT=21096", false, true, inet_addr("10.1.2.3"), 21096},
      {u"VexloNode -callback -IP=10.1.2.3 -IP=10.9.9.9 -Port=5", false, true, inet_addr("10.9.9.9"), 5},
      {u"VexloNode -callback -Port=7", false, false, 0, 7},                   // no address: nothing posted
      {u"VexloNode -callback -IP=nowhere -Port=1", false, true, INADDR_NONE, 1},  // posted, fails later
      {u"VexloNode -upgrade=apps -server=3355551936 -port=21098", true, true, 3355551936u, 21098},
      {u"VexloNode -upgrade=apps -SERVER=16777343 -port=0", true, true, 16777343u, 0},
      {u"VexloNode -upgrade=apps -port=21098", true, false, 0, 21098},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    ULONG address = 1, port = 1;
    const bool posts = c.upgrade ? CcncManager::ParseUpgrade(c.line, address, port)
                                 : CcncManager::ParseCallback(c.line, address, port);
    EXPECT_EQ(posts, c.posts);
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(port, c.port);
  }
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { vx::SetVirtualClock(true); }
  void TearDown() override {
    vx::net::SetIpAddrTableOverride(nullptr);
    vx::SetVirtualClock(false);
  }
  static void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      DispatchMessageW(&msg);
    }
  }
};

TEST_F(ManagerTest, TheHiddenWindowQuitsOnItsExitMessageOnly) {
  CcncManager manager;
  ASSERT_TRUE(manager.Start());
  HWND hwnd = manager.GetHwnd();
  EXPECT_EQ(FindWindowW(nullptr, cnc::kWindowTitle), hwnd);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(manager.GetDeviceGuid()[36], u'\0');
  EXPECT_EQ(std::u16string(manager.GetDeviceGuid()).size(), 36u);
  // Other messages of the node's range are ignored.
  PostMessageW(hwnd, 1530, 0, 0);
  Pump();
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
  PostMessageW(hwnd, cnc::kMsgQuit, 0, 0);
  Pump();
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  manager.Stop();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(FindWindowW(nullptr, cnc::kWindowTitle), nullptr);
  manager.Stop();  // twice is harmless
}

TEST_F(ManagerTest, AChangedAddressTableIsSeenWithinASecond) {
  std::vector<MIB_IPADDRROW> rows(1);
  rows[0].dwAddr = inet_addr("10.0.0.1");
  vx::net::SetIpAddrTableOverride(&rows);
  CcncManager manager;
  ASSERT_TRUE(manager.Start());
  const DWORD first = manager.GetNetworkChecksum();
  rows[0].dwAddr = inet_addr("10.0.0.2");
  vx::net::SetIpAddrTableOverride(&rows);
  vx::AdvanceClock(cnc::kNetworkMs);
  Pump();
  EXPECT_NE(manager.GetNetworkChecksum(), first);
  manager.Stop();
}

// A fresh device on which the node and the client (or the engine) start at
// the same moment, round after round: each looks for the device's GUID and,
// finding none, makes one. The node takes it as its start does; the client
// as the engine asks for it when it builds its connect record. Each leaves
// the GUID it holds in a file of the round.
constexpr int kIdentityRounds = 30;

std::u16string IdentityFile(const std::string& role, int round) {
  return u"\\identity\\" + Utf8ToUtf16(role) + u"-" + Utf8ToUtf16(std::to_string(round)) + u".txt";
}

VEXLO_TEST_CHILD(first_start_identity) {
  // args: start-line file, "node" or "client"
  const bool node = args.at(1) == "node";
  CmCommon::SetDesktop(node);
  g_Common.InitFolders(kProductKey, u"Client.ini");
  vxtest::StartLine line(args.at(0), 3, false);
  if (!line.Ok()) return 2;
  for (int round = 0; round < kIdentityRounds; ++round) {
    if (!line.Meet(3 * round)) return 3;
    CstrBuf guid;
    if (node) {
      CcncManager manager;
      manager.Start();
      guid.SetText(manager.GetDeviceGuid());
      manager.Stop();
    } else {
      // The node's start does some work before it looks: the client follows
      // it by a varying moment, as two programs started together do.
      std::this_thread::sleep_for(std::chrono::microseconds(250 * (round % 8)));
      CstrBuf ini;
      ini.BuildPath(false, u"%USERDATA%", u"Vexlo5", u"Client.ini");
      g_Common.GetDeviceGuid(ini.GetText(), guid);
    }
    CioIniFile out;
    out.WriteString(IdentityFile(args.at(1), round).c_str(), u"Held", u"GUID", guid.GetText());
    if (!line.Meet(3 * round + 1) || !line.Meet(3 * round + 2)) return 3;
  }
  return 0;
}

TEST(NodeIdentity, TheNodeAndTheClientStartingTogetherOnAFreshDeviceHoldTheOneStoredGuid) {
  cnctest::Winsock winsock;
  const USHORT port = cnctest::FreePort();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(vx::RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"CNCPort", port));
  namespace fs = std::filesystem;
  fs::create_directories(vx::DeviceToLinuxPath(u"\\identity"));
  const std::string startLine = vx::DeviceToLinuxPath(u"\\identity\\start.line");
  vxtest::StartLine line(startLine, 3, true);
  ASSERT_TRUE(line.Ok());
  const int node = vxtest::SpawnChild("first_start_identity", {startLine, "node"});
  const int client = vxtest::SpawnChild("first_start_identity", {startLine, "client"});
  CmCommon::SetDesktop(false);
  CstrBuf settings(u"%USERDATA%\\Vexlo5\\Client.ini"), application(u"\\Application\\Client.ini");
  CioFile::ExpandPath(settings);
  int split = 0, notStored = 0;
  for (int round = 0; round < kIdentityRounds; ++round) {
    ASSERT_TRUE(line.Meet(3 * round) && line.Meet(3 * round + 1)) << "round " << round;
    CioIniFile ini;
    const std::u16string stored = ini.GetString(settings.GetText(), u"Environment", u"GUID", u"");
    const std::u16string byNode = ini.GetString(IdentityFile("node", round).c_str(), u"Held", u"GUID", u"");
    const std::u16string byClient = ini.GetString(IdentityFile("client", round).c_str(), u"Held", u"GUID", u"");
    EXPECT_EQ(stored.size(), 36u) << "round " << round;
    split += byNode != byClient;
    if (byNode != byClient || byNode != stored)
      ADD_FAILURE() << "round " << round << ": node " << Utf16ToUtf8(byNode) << ", client " << Utf16ToUtf8(byClient)
                    << ", stored " << Utf16ToUtf8(stored);
    notStored += byNode != stored || byClient != stored;
    // A fresh device again for the next round.
    DeleteFileW(settings.GetText());
    DeleteFileW(application.GetText());
    ASSERT_TRUE(line.Meet(3 * round + 2));
  }
  EXPECT_EQ(vxtest::WaitChild(node, 120000), 0);
  EXPECT_EQ(vxtest::WaitChild(client, 120000), 0);
  EXPECT_EQ(split, 0) << "rounds of " << kIdentityRounds << " with two identities";
  EXPECT_EQ(notStored, 0) << "rounds in which a program holds a GUID that is not the stored one";
}

}  // namespace
