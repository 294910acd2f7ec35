// The engine module takes over the device's input panel while it is loaded
// and puts it back when it is unloaded, unless the client that loaded it owns
// the panel already. The real module is loaded from beside the test program
// with a stand-in of the device's system library, and the device shell's
// windows are real windows of the window layer.
#include <gtest/gtest.h>

#include <vector>

#include "platform/device/Doubles.h"
#include "platform/kernel/Library.h"
#include "platform/window/WindowPos.h"
#include "tests/client/shell/ClientTestUtil.h"

using namespace clienttest;

namespace {

struct RecordingPanel : vx::device::CoredllDouble {
  std::vector<DWORD> shows;
  BOOL SipShowIM(DWORD flags) override {
    shows.push_back(flags);
    return TRUE;
  }
};

RECT RectOf(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return r;
}

// A device's shell: its task bar, hidden as under a full-screen program, and
// its input panel window, shown away from the screen's bottom.
class EnginePanel : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::SetScreenSize(240, 320);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    for (const WCHAR* name : {u"HHTaskBar", u"SipWndClass"}) {
      wc.lpszClassName = name;
      RegisterClassW(&wc);
    }
    taskBar_ = CreateWindowExW(0, u"HHTaskBar", u"", WS_POPUP, 0, 0, 240, 26, nullptr, nullptr, nullptr, nullptr);
    panel_ = CreateWindowExW(0, u"SipWndClass", u"", WS_POPUP | WS_VISIBLE, 10, 20, 240, 80, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_TRUE(taskBar_ && panel_);
    ASSERT_TRUE(core_.Installed());
    ASSERT_EQ(GetModuleHandleW(u"VexloEnv.dll"), nullptr) << "the engine must load afresh here";
  }
  void TearDown() override {
    DestroyWindow(taskBar_);
    DestroyWindow(panel_);
    for (const WCHAR* name : {u"HHTaskBar", u"SipWndClass"}) UnregisterClassW(name, nullptr);
  }
  // Loads the engine module and unloads it again; `loaded` looks in between.
  template <class F>
  void LoadAndUnloadEngine(F loaded) {
    HMODULE engine = LoadLibraryW(u"VexloEnv.dll");
    ASSERT_NE(engine, nullptr);
    loaded();
    ASSERT_TRUE(FreeLibrary(engine));
    ASSERT_EQ(GetModuleHandleW(u"VexloEnv.dll"), nullptr) << "the engine is unloaded";
  }

  RecordingPanel lib_;
  vx::device::ScopedCoredll core_{&lib_};
  HWND taskBar_ = nullptr, panel_ = nullptr;
};

TEST_F(EnginePanel, OnItsOwnTheEngineTakesThePanelAtLoadAndPutsItBackAtUnload) {
  LoadAndUnloadEngine([&] {
    EXPECT_EQ(lib_.shows, (std::vector<DWORD>{SIPF_OFF, SIPF_OFF})) << "off, then placed and hidden";
    RECT r = RectOf(panel_);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 320 - 80) << "parked at the screen's bottom";
    MoveWindow(panel_, 5, 5, 100, 100, TRUE);
  });
  RECT r = RectOf(panel_);
  EXPECT_EQ(r.left, 0) << "back where it was parked";
  EXPECT_EQ(r.top, 240);
  EXPECT_EQ(r.bottom, 320);
  EXPECT_TRUE(IsWindowVisible(taskBar_)) << "the task bar is shown at the end";
}

TEST_F(EnginePanel, InsideTheClientTheEngineLeavesThePanelToIt) {
  RecordingShell shell;
  CappClient client{&shell};
  ASSERT_TRUE(OpenWindowed(client));
  LoadAndUnloadEngine([&] {
    EXPECT_TRUE(lib_.shows.empty()) << "the client's panel is not switched off";
    RECT r = RectOf(panel_);
    EXPECT_EQ(r.left, 10) << "nor moved";
    EXPECT_EQ(r.top, 20);
  });
  EXPECT_FALSE(IsWindowVisible(taskBar_)) << "no task bar under the full-screen client";
  EXPECT_TRUE(IsWindowVisible(panel_));
  CloseWindowed(client);
  EXPECT_TRUE(IsWindowVisible(taskBar_)) << "the client puts the task bar back as it ends";

  // With the client gone the panel is free again for the next owner.
  lib_.shows.clear();
  LoadAndUnloadEngine([&] { EXPECT_EQ(lib_.shows.size(), 2u) << "the engine takes the panel"; });
}

}  // namespace
