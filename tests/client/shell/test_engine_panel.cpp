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
#include "tests/support/DeviceShell.h"

using namespace clienttest;
using devicetest::RectOf;

namespace {

// A device's shell: its task bar, hidden as under a full-screen program, and
// its input panel window, shown away from the screen's bottom.
class EnginePanel : public ::testing::Test, protected devicetest::DeviceShell {
 protected:
  void SetUp() override {
    OpenShell(false);
    ASSERT_TRUE(taskBar_ && panel_);
    ASSERT_TRUE(core_.Installed());
    ASSERT_EQ(GetModuleHandleW(u"VexloEnv.dll"), nullptr) << "the engine must load afresh here";
  }
  void TearDown() override { CloseShell(); }
  // Loads the engine module and unloads it again; `loaded` looks in between.
  template <class F>
  void LoadAndUnloadEngine(F loaded) {
    HMODULE engine = LoadLibraryW(u"VexloEnv.dll");
    ASSERT_NE(engine, nullptr);
    loaded();
    ASSERT_TRUE(FreeLibrary(engine));
    ASSERT_EQ(GetModuleHandleW(u"VexloEnv.dll"), nullptr) << "the engine is unloaded";
  }

  devicetest::RecordingPanel lib_;
  vx::device::ScopedCoredll core_{&lib_};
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
