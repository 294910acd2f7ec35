/*
 * Runs CapiSipThread against real test windows and a fake system library that records what it is
 * asked to do. The fixture opens the shell windows, a test may install a FakeSip through
 * ScopedCoredll, and then builds the object, whose constructor takes the panel over at once. The
 * library must therefore be installed before the object exists and outlive it, which the order of
 * the local variables ensures. Tests that check the restoring end the object's scope first and
 * look at the windows afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/device/CapiSipThread.h"
#include "platform/base/Utf16.h"
#include "platform/device/Doubles.h"
#include "platform/window/WindowPos.h"
#include "tests/support/DeviceShell.h"

namespace {

using devicetest::RectOf;
using vx::device::CoredllDouble;
using vx::device::ScopedCoredll;

// Enumerates as the system call does: each record goes to the callback in order until the callback
// returns zero. The count includes the record that stopped it, so a refusal on the first of two
// gives 1.
struct FakeSip : devicetest::RecordingPanel {
  std::vector<IMENUMINFO> methods;
  int SipEnumIM(IMENUMPROC proc) override {
    int n = 0;
    for (auto& m : methods) {
      ++n;
      if (!proc(&m)) break;
    }
    return n;
  }
};

// The record starts zeroed, so Data1 alone tells two class ids apart.
IMENUMINFO Method(const std::u16string& name, uint32_t id) {
  IMENUMINFO m{};
  WStrCopy(m.szName, MAX_PATH, name.c_str());
  m.clsid.Data1 = id;
  return m;
}

// The shell's windows as a device has them: the task bar, the panel's button
// and the panel itself.
class SipThreadTest : public ::testing::Test, protected devicetest::DeviceShell {
 protected:
  void SetUp() override { OpenShell(true); }
  void TearDown() override { CloseShell(); }
};

TEST_F(SipThreadTest, WithoutTheSystemLibraryNothingIsTouched) {
  {
    // No ScopedCoredll is installed here, so the constructor finds no library and must leave the
    // windows where the fixture put them.
    CapiSipThread sip;
    EXPECT_FALSE(sip.StillRunning()) << "no worker";
    EXPECT_EQ(sip.InputMethodCount(), 0);
    EXPECT_TRUE(IsWindowVisible(button_));
    EXPECT_TRUE(IsWindowVisible(panel_));
    RECT r = RectOf(panel_);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(sip.PlaceInputPanel(1), 0) << "it never looked for the panel";
  }
  // The object is gone by now, so these lines check that the destructor undoes nothing when
  // nothing was taken over.
  EXPECT_FALSE(IsWindowVisible(taskBar_)) << "the task bar is left as it was";
  EXPECT_TRUE(IsWindowVisible(button_));
  EXPECT_EQ(RectOf(panel_).left, 10);
}

TEST_F(SipThreadTest, TakesOverThePanelAndPutsItBack) {
  FakeSip lib;
  lib.methods = {Method(u"Keyboard", 1), Method(u"Letter Recognizer", 2)};
  ScopedCoredll core(&lib);
  ASSERT_TRUE(core.Installed());
  {
    CapiSipThread sip;
    // Off first, then placed and hidden through the system's function.
    EXPECT_EQ(lib.shows, (std::vector<DWORD>{SIPF_OFF, SIPF_OFF}));
    // The panel moves from 10,20 to the left edge, with its top at the screen height 320 less its
    // own height 80, which is 240.
    RECT r = RectOf(panel_);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 320 - 80) << "at the bottom of the screen";
    EXPECT_EQ(r.right - r.left, 240) << "size kept";
    EXPECT_EQ(r.bottom - r.top, 80);
    EXPECT_FALSE(IsWindowVisible(button_));

    // A worker fills the list, so the test waits before reading it. The ASSERT on the count keeps
    // InputMethodAt within the list.
    ASSERT_TRUE(sip.WaitForEnumeration(30000));
    ASSERT_EQ(sip.InputMethodCount(), 2);
    EXPECT_EQ(std::u16string(sip.InputMethodAt(0)->m_strName.GetText()), u"Keyboard");
    EXPECT_EQ(sip.InputMethodAt(0)->m_clsid.Data1, 1u);
    EXPECT_EQ(std::u16string(sip.InputMethodAt(1)->m_strName.GetText()), u"Letter Recognizer");
    EXPECT_EQ(sip.InputMethodAt(1)->m_clsid.Data1, 2u);

    EXPECT_EQ(sip.PlaceInputPanel(1), TRUE) << "the system's answer";
    EXPECT_EQ(lib.shows.back(), static_cast<DWORD>(SIPF_ON));
    // Someone moves the panel meanwhile.
    MoveWindow(panel_, 5, 5, 100, 100, TRUE);
  }
  // The destructor undoes the outside move to 5,5. The panel returns to the place the object gave
  // it, 0,240 to 240,320, not to its position before the takeover.
  RECT r = RectOf(panel_);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 240);
  EXPECT_EQ(r.right, 240);
  EXPECT_EQ(r.bottom, 320);
  EXPECT_TRUE(IsWindowVisible(button_)) << "visible before, visible again";
  EXPECT_TRUE(IsWindowVisible(taskBar_));
}

TEST_F(SipThreadTest, WithoutTheShowFunctionThePanelWindowIsShownAndHidden) {
  FakeSip lib;
  // The library is present but lacks the show function, so visibility has to change on the panel
  // window itself and the fake records no calls.
  ScopedCoredll core(&lib, "nosipshow");
  ASSERT_TRUE(core.Installed());
  CapiSipThread sip;
  EXPECT_TRUE(lib.shows.empty());
  EXPECT_FALSE(IsWindowVisible(panel_));
  EXPECT_EQ(sip.PlaceInputPanel(1), 0);
  EXPECT_TRUE(IsWindowVisible(panel_));
  EXPECT_EQ(sip.PlaceInputPanel(0), 0);
  EXPECT_FALSE(IsWindowVisible(panel_));
  // 3 is binary 11 and shows the panel, 2 is binary 10 and hides it, so the higher bit must not
  // influence the choice.
  EXPECT_EQ(sip.PlaceInputPanel(3), 0) << "bit 0 shows";
  EXPECT_TRUE(IsWindowVisible(panel_));
  EXPECT_EQ(sip.PlaceInputPanel(2), 0);
  EXPECT_FALSE(IsWindowVisible(panel_));
}

TEST_F(SipThreadTest, WithoutAPanelTheButtonIsStillHiddenAndTheMethodsListed) {
  // The panel has to go before the object is built, because the constructor is what looks for the
  // windows.
  DestroyPanel();
  FakeSip lib;
  lib.methods = {Method(u"Keyboard", 7)};
  ScopedCoredll core(&lib);
  CapiSipThread sip;
  EXPECT_FALSE(IsWindowVisible(button_));
  EXPECT_EQ(sip.PlaceInputPanel(1), 0);
  ASSERT_TRUE(sip.WaitForEnumeration(30000));
  EXPECT_EQ(sip.InputMethodCount(), 1);
}

TEST_F(SipThreadTest, AHiddenButtonStaysHidden) {
  ShowWindow(button_, SW_HIDE);
  FakeSip lib;
  ScopedCoredll core(&lib);
  { CapiSipThread sip; }
  // The button was hidden before the object came, so the destructor must remember that state.
  // Showing it unconditionally would fail here.
  EXPECT_FALSE(IsWindowVisible(button_));
  EXPECT_TRUE(IsWindowVisible(taskBar_));
}

TEST_F(SipThreadTest, PlacedAboveTheAnchor) {
  FakeSip lib;
  ScopedCoredll core(&lib);
  CapiSipThread sip;
  HWND anchor = Make(u"VxSipOther", WS_POPUP | WS_VISIBLE, 0, 200, 240, 40);
  sip.SetAnchorWindow(anchor);
  // Argument 0 hides the panel but still places it: the anchor's top 200 less the panel height 80
  // gives 120.
  sip.PlaceInputPanel(0);
  EXPECT_EQ(RectOf(panel_).top, 200 - 80);

  // A hidden anchor: the bottom of its parent.
  HWND parent = Make(u"VxSipOther", WS_POPUP | WS_VISIBLE, 0, 10, 240, 300);
  // Without WS_VISIBLE the child is hidden, so the parent counts: its bottom is 10 + 300 = 310,
  // and the panel's top becomes 230.
  HWND child = Make(u"VxSipOther", WS_CHILD, 0, 100, 240, 20, parent);
  sip.SetAnchorWindow(child);
  sip.PlaceInputPanel(0);
  EXPECT_EQ(RectOf(panel_).top, 310 - 80);

  // A hidden anchor without a parent: the screen's bottom.
  ShowWindow(anchor, SW_HIDE);
  sip.SetAnchorWindow(anchor);
  // The size changes after construction, so placing must read the current screen size: 640 - 80 =
  // 560.
  vx::SetScreenSize(480, 640);
  sip.PlaceInputPanel(0);
  EXPECT_EQ(RectOf(panel_).top, 640 - 80);
  EXPECT_EQ(RectOf(panel_).left, 0);
  // The screen size outlives the test, so it is set back for the tests that follow.
  vx::SetScreenSize(240, 320);
}

TEST_F(SipThreadTest, NamesFillingTheWholeRecord) {
  FakeSip lib;
  // The name has no terminator inside its array, so copying it must stop after MAX_PATH units
  // instead of searching for a NUL.
  IMENUMINFO full{};
  for (auto& c : full.szName) c = u'k';  // no terminating NUL
  full.clsid.Data1 = 9;
  lib.methods = {full, Method(u"", 10)};
  ScopedCoredll core(&lib);
  CapiSipThread sip;
  ASSERT_TRUE(sip.WaitForEnumeration(30000));
  ASSERT_EQ(sip.InputMethodCount(), 2);
  EXPECT_EQ(std::u16string(sip.InputMethodAt(0)->m_strName.GetText()), std::u16string(MAX_PATH, u'k'));
  EXPECT_EQ(std::u16string(sip.InputMethodAt(1)->m_strName.GetText()), u"");
  EXPECT_EQ(sip.InputMethodAt(1)->m_clsid.Data1, 10u);
}

}  // namespace
