// The on-screen keyboard in the client's main window: each shipped layout
// shown (a picture per layout), and taps on its keys through the window layer
// typing into the focused text box.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/ui/CuiKeyboard.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/Ui.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/client/shell/ClientTestUtil.h"
#include "tests/client/ui/PixelTest.h"

using namespace clienttest;

namespace {

std::string ShotPath(const std::string& name) {
  const char* dir = std::getenv("VEXLO_DIALOG_SHOTS");
  return std::string(dir && *dir ? dir : ".") + "/" + name + ".png";
}

// The client's answers: keys go to its input window.
struct Host : IappInputHost {
  explicit Host(CappClient& c) : client(c) {}
  bool ShowInputPanel(int) override { return false; }
  bool GetKeyTarget(HWND& target) override {
    target = client.GetInputWindow();
    return target != nullptr;
  }
  void InputAreaChanged() override { ++areaChanges; }
  CappClient& client;
  int areaChanges = 0;
};

class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenWindowed(client));
    Packet p;
    p.Seq(true, 3).Build("Entry", 2).Form().TextBox(2, "Code", 30).Focus(0, 0, 2);
    Feed(client, p);
    ASSERT_TRUE(kb.Create());
  }
  void TearDown() override { CloseWindowed(client); }
  // Taps the first key sending `chr` (or with `vk`) through the window layer.
  void Press(WORD chr, WORD vk = 0) {
    CuiKbdLayout* l = kb.Layout();
    ASSERT_NE(l, nullptr);
    for (auto& g : l->groups)
      for (auto& r : g->rows)
        for (auto& k : r->keys)
          if ((chr && k->chr == chr) || (vk && k->keyDown == vk)) {
            vx::uitest::Tap(kb.Window(), (k->rect.left + k->rect.right) / 2, (k->rect.top + k->rect.bottom) / 2);
            vx::uitest::RunUntilIdle();
            return;
          }
    FAIL() << "no key " << chr << "/" << vk;
  }
  std::u16string Text() {
    CuiControl* c = client.GetControl(2);
    EXPECT_NE(c, nullptr);
    return c ? std::u16string(c->GetValue().GetText()) : std::u16string();
  }

  RecordingShell shell;
  CappClient client{&shell};
  Host host{client};
  CuiKeyboard kb{client.MainWindowSlot(), &host, &client.GetTheme()};
};

TEST_F(Keyboard, EachLayoutIsShownAlongTheBottom) {
  for (int mode : {2, 3, 4, 5, 6}) {
    SCOPED_TRACE(mode);
    host.areaChanges = 0;
    kb.SetInputMode(mode, false);
    vx::uitest::RunUntilIdle();
    EXPECT_EQ(kb.CurrentLayoutType(), mode);
    EXPECT_TRUE(IsWindowVisible(kb.Window()));
    EXPECT_EQ(host.areaChanges, 1);
    RECT w{}, m{};
    GetWindowRect(kb.Window(), &w);
    GetWindowRect(client.GetMainWindow(), &m);
    EXPECT_EQ(w.bottom, m.bottom - 2) << "two pixels above the bottom";
    EXPECT_EQ(w.bottom - w.top, kb.Layout()->height);  // 240 wide: no scaling, less the margin
    vx::Image shot;
    ASSERT_TRUE(vx::ui::CaptureWindow(client.GetMainWindow(), shot));
    ASSERT_TRUE(vx::SavePng(shot, ShotPath("keyboard-" + std::to_string(mode))));
  }
  kb.SetInputMode(0, false);
  EXPECT_FALSE(IsWindowVisible(kb.Window()));
  EXPECT_EQ(kb.CurrentLayoutType(), 0);
}

TEST_F(Keyboard, TapsTypeIntoTheFocusedTextBox) {
  kb.SetInputMode(4, false);
  vx::uitest::RunUntilIdle();
  Press(16, 16);  // Shift acts on the next key only
  Press(u'h');
  Press(u'i');
  Press(32);
  EXPECT_EQ(Text(), u"Hi ");
  Press(0, 144);  // ?123 switches to the numeric layout on release
  EXPECT_EQ(kb.CurrentLayoutType(), 6);
  Press(u'4');
  Press(u'2');
  Press(0, 8);  // backspace
  Press(u'7');
  EXPECT_EQ(Text(), u"Hi 47");
  Press(0, 144);
  EXPECT_EQ(kb.CurrentLayoutType(), 4);
  Press(0, 3);  // the close key hides the keyboard
  EXPECT_EQ(kb.CurrentLayoutType(), 0);
  EXPECT_FALSE(IsWindowVisible(kb.Window()));
}

TEST_F(Keyboard, ALockedModeHoldsAgainstUnlockedRequests) {
  kb.SetInputMode(6, true);
  kb.SetInputMode(4, false);
  EXPECT_EQ(kb.CurrentLayoutType(), 6);
  kb.SetInputMode(4, true);
  EXPECT_EQ(kb.CurrentLayoutType(), 4);
}

}  // namespace
