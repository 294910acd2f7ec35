// The node manager: the command lines of "-callback" and "-upgrade", the
// hidden window and its quit message, and the network watch.
#include <gtest/gtest.h>

#include "cnc/CcncManager.h"
#include "platform/kernel/Clock.h"
#include "platform/net/Winsock.h"
#include "platform/window/WindowPos.h"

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

}  // namespace
