// The input panel and the on-screen keyboard as the screen stream drives
// them: commands 'o', 'p', 'q' and 'r' through the client's packet path, the
// text box's keyboard mode applied when it takes the focus, and the panel's
// keys typing into the focused box through the window layer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "client/ui/CapiSip.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/Ui.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/client/shell/ClientTestUtil.h"

using namespace clienttest;

namespace {

std::string ShotPath(const std::string& name) {
  const char* dir = std::getenv("VEXLO_DIALOG_SHOTS");
  return std::string(dir && *dir ? dir : ".") + "/" + name + ".png";
}

// Reply 113 or 114 as the Part writes it: the kind, then one string.
Bytes PanelReply(BYTE kind, const std::string& text) {
  Packet p;
  p.U8(kind).Str(text);
  return p.b;
}

// A text box whose definition asks for keyboard `mode` while it is focused.
Packet& KeyboardBox(Packet& p, int prompt, const char* caption, int top, int mode) {
  p.Head(1, prompt).Block(10, top, 70, 20, caption).Block(90, top, 140, 20);
  return p.U8(0).U8(0).U8(mode).Str("").I16(0).I16(0).I16(0).I16(0);
}

class InputPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenWindowed(client));
    // Box 1 wants no keyboard, box 2 the numeric pad, box 3 the input panel.
    Packet p;
    p.Seq(true, 3).Build("Entry", 4).Form();
    KeyboardBox(p, 1, "Name", 30, 0);
    KeyboardBox(p, 2, "Qty", 60, 6);
    KeyboardBox(p, 3, "Note", 90, 1);
    p.Focus(0, 0, 1);
    Feed(client, p);
    ASSERT_EQ(client.GetControlCount(), 4u);
  }
  void TearDown() override { CloseWindowed(client); }
  void Focus(int prompt) {
    Packet p;
    p.U8('3').U8(1).I16(client.GetReplyCounter()).I16(prompt);
    Feed(client, p);
    vx::uitest::RunUntilIdle();
  }
  // The replies to 'q' then 'r'.
  std::pair<Bytes, Bytes> Ask() {
    shell.replies.clear();
    Feed(client, Packet().U8('q').U8('r'));
    EXPECT_EQ(shell.replies.size(), 2u);
    if (shell.replies.size() != 2) return {};
    for (const Reply& r : shell.replies) {
      EXPECT_EQ(r.service, 6) << "the input panel's service";
      EXPECT_FALSE(r.raw);
    }
    return {shell.replies[0].bytes, shell.replies[1].bytes};
  }
  // Taps the panel's first key that sends `chr` through the window layer.
  void TapPanel(WORD chr) {
    CuiKbdLayout* l = g_apiSip.Panel() ? g_apiSip.Panel()->Layout() : nullptr;
    ASSERT_NE(l, nullptr);
    for (auto& g : l->groups)
      for (auto& r : g->rows)
        for (auto& k : r->keys)
          if (k->chr == chr && k->style != 0) {
            vx::uitest::Tap(g_apiSip.PanelWindow(), (k->rect.left + k->rect.right) / 2,
                            (k->rect.top + k->rect.bottom) / 2);
            vx::uitest::RunUntilIdle();
            return;
          }
    FAIL() << "no key " << chr;
  }
  std::u16string Value(int prompt) {
    CuiControl* c = client.GetControl(prompt);
    return c ? std::u16string(c->GetValue().GetText()) : std::u16string();
  }

  RecordingShell shell;
  CappClient client{&shell};
  CuiKeyboard& kb = client.Keyboard();
};

}  // namespace

TEST_F(InputPanel, ListAndCurrentPanelAreTheRealOnes) {
  auto [list, current] = Ask();
  EXPECT_EQ(list, PanelReply(113, "FullAlpha|FullAlphaNum|Alpha|AlphaNum|Num"));
  EXPECT_EQ(current, PanelReply(114, "Alpha"));
  // 'p' chooses by name or, with digits, by position in that list.
  const struct {
    const char* choice;
    const char* current;
  } cases[] = {{"Num", "Num"}, {"0", "FullAlpha"}, {"3", "AlphaNum"}, {"NoSuchPanel", "AlphaNum"}, {"9", "AlphaNum"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    Feed(client, Packet().U8('p').Str(c.choice));
    EXPECT_EQ(Ask().second, PanelReply(114, c.current));
  }
}

TEST_F(InputPanel, CommandOShowsTheRequestedLayoutLockedAndZeroHidesIt) {
  Feed(client, Packet().U8('o').U8(5));
  vx::uitest::RunUntilIdle();
  EXPECT_EQ(kb.CurrentLayoutType(), 5);
  EXPECT_TRUE(IsWindowVisible(kb.Window()));
  EXPECT_TRUE(kb.IsLocked());
  // A control's request does not undo the server's choice.
  EXPECT_TRUE(client.ShowInputPanel(4));
  EXPECT_EQ(kb.CurrentLayoutType(), 5);
  Feed(client, Packet().U8('o').U8(0));
  EXPECT_EQ(kb.InputMode(), 11);
  EXPECT_FALSE(IsWindowVisible(kb.Window()));
  EXPECT_FALSE(g_apiSip.IsShown());
}

TEST_F(InputPanel, CommandOOneShowsThePanelWhoseKeysTypeIntoTheFocusedBox) {
  Feed(client, Packet().U8('p').Str("Alpha").U8('o').U8(1));
  vx::uitest::RunUntilIdle();
  ASSERT_TRUE(g_apiSip.IsShown());
  EXPECT_FALSE(IsWindowVisible(kb.Window())) << "the keyboard gives way to the panel";
  RECT panel{}, main{};
  GetWindowRect(g_apiSip.PanelWindow(), &panel);
  GetWindowRect(client.GetMainWindow(), &main);
  EXPECT_EQ(panel.bottom, main.bottom - 2) << "along the bottom of the main window";
  // The work area stops above the panel.
  RECT area{};
  GetClientRect(client.GetMainWindow(), &area);
  g_apiSip.ExcludePanel(area, client.GetMainWindow());
  EXPECT_EQ(area.bottom, panel.top - main.top - 1);
  // The client took the change as the panel reported it: nothing is left to tell.
  EXPECT_FALSE(g_apiSip.PanelVisibilityChanged()) << "told once, to the client";

  TapPanel(u'o');
  TapPanel(u'k');
  EXPECT_EQ(Value(1), u"ok");
  vx::Image shot;
  ASSERT_TRUE(vx::ui::CaptureWindow(client.GetMainWindow(), shot));
  ASSERT_TRUE(vx::SavePng(shot, ShotPath("input-panel-form")));

  Feed(client, Packet().U8('o').U8(0));
  EXPECT_FALSE(g_apiSip.IsShown());
  EXPECT_FALSE(g_apiSip.PanelVisibilityChanged()) << "told once, to the client";
  RECT view{};
  GetWindowRect(client.GetBackgroundWindow(), &view);
  EXPECT_GT(view.bottom, panel.top) << "the view reaches below where the panel stood";
}

TEST_F(InputPanel, TheFocusedBoxGetsItsKeyboardMode) {
  Focus(2);
  EXPECT_EQ(kb.CurrentLayoutType(), 6);
  EXPECT_TRUE(IsWindowVisible(kb.Window()));
  EXPECT_FALSE(kb.IsLocked());
  vx::Image shot;
  ASSERT_TRUE(vx::ui::CaptureWindow(client.GetMainWindow(), shot));
  ASSERT_TRUE(vx::SavePng(shot, ShotPath("keyboard-form-numeric")));
  Focus(3);
  EXPECT_FALSE(IsWindowVisible(kb.Window()));
  EXPECT_TRUE(g_apiSip.IsShown());
  EXPECT_EQ(Ask().second, PanelReply(114, "Alpha"));
  Focus(1);
  EXPECT_FALSE(IsWindowVisible(kb.Window()));
  EXPECT_FALSE(g_apiSip.IsShown());
  // A mode set by a property update takes effect at the next focus.
  Packet p;
  p.U8('1').I16(1).U8(PROP_TEXT_SIPMODE).U8(0).I16(0).U8(ScreenWire::kValueByte).U8(4);
  Feed(client, p);
  Focus(2);
  Focus(1);
  EXPECT_EQ(kb.CurrentLayoutType(), 4);
}

// A box low on the form, under where the keyboard comes up, is scrolled into
// the view that remains above it; the keyboard going gives the view back.
TEST_F(InputPanel, TheViewEndsAboveTheKeyboardAndTheFocusStaysInSight) {
  RECT full{};
  GetClientRect(client.GetBackgroundWindow(), &full);
  Packet p;
  p.Seq(true, 4).Build("Low", 3).Form(240, 300);
  KeyboardBox(p, 1, "Name", 30, 0);
  KeyboardBox(p, 2, "Qty", 270, 6);
  p.Focus(1, 0, 1);
  Feed(client, p);
  Focus(2);
  ASSERT_TRUE(IsWindowVisible(kb.Window()));
  RECT view{}, keys{};
  GetWindowRect(client.GetBackgroundWindow(), &view);
  GetWindowRect(kb.Window(), &keys);
  EXPECT_LE(view.bottom, keys.top) << "the view ends above the keyboard";
  const RECT field = client.GetControl(2)->GetFieldRect();
  EXPECT_GT(client.GetScrollY(), 0);
  EXPECT_LE(view.top + field.bottom - client.GetScrollY(), view.bottom) << "the box is in sight";
  EXPECT_GE(view.top + field.top - client.GetScrollY(), view.top);
  // The frame sizes every child to itself when it changes size: the keyboard
  // is laid along the new bottom again, not stretched over the screen.
  RECT frame{};
  GetWindowRect(client.GetMainWindow(), &frame);
  SetWindowPos(client.GetMainWindow(), nullptr, 0, 0, 320, 400, SWP_NOMOVE | SWP_NOZORDER);
  vx::uitest::RunUntilIdle();
  RECT resized{}, main{};
  GetWindowRect(kb.Window(), &resized);
  GetWindowRect(client.GetMainWindow(), &main);
  EXPECT_EQ(resized.bottom, main.bottom - 2);
  EXPECT_EQ(resized.bottom - resized.top, keys.bottom - keys.top);
  GetWindowRect(client.GetBackgroundWindow(), &view);
  EXPECT_LE(view.bottom, resized.top);
  SetWindowPos(client.GetMainWindow(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER);
  Focus(1);
  RECT after{};
  GetClientRect(client.GetBackgroundWindow(), &after);
  EXPECT_EQ(after.bottom, full.bottom) << "the whole frame again";
}

TEST_F(InputPanel, AListOrMessageBoxSuspendsTheKeyboardAndTheFormBringsItBack) {
  Focus(2);
  ASSERT_TRUE(IsWindowVisible(kb.Window()));
  Feed(client, Packet().U8('2').U8(2).I16(0));
  EXPECT_TRUE(kb.IsSuspended());
  EXPECT_FALSE(IsWindowVisible(kb.Window()));
  Feed(client, Packet().U8('2').U8(1).U8(1).I16(client.GetReplyCounter()).I16(2));
  EXPECT_FALSE(kb.IsSuspended());
  EXPECT_EQ(kb.CurrentLayoutType(), 6);
  EXPECT_TRUE(IsWindowVisible(kb.Window()));
}

TEST_F(InputPanel, ANewScreenHidesTheKeyboard) {
  Feed(client, Packet().U8('o').U8(4));
  ASSERT_TRUE(IsWindowVisible(kb.Window()));
  Packet p;
  p.Seq(true, 4).Build("Next", 1).Form();
  Feed(client, p);
  EXPECT_FALSE(IsWindowVisible(kb.Window()));
  EXPECT_FALSE(kb.IsLocked());
}

TEST_F(InputPanel, TheButtonShowsWhereItLeavesTheMainWindowFree) {
  // It starts hidden; over the main window the heartbeat keeps it hidden.
  EXPECT_FALSE(IsWindowVisible(g_apiSip.ButtonWindow()));
  EXPECT_TRUE(g_apiSip.ShowSipButton(5));
  EXPECT_TRUE(IsWindowVisible(g_apiSip.ButtonWindow()));
  g_apiSip.UpdateSipButton(client.GetMainWindow());
  EXPECT_FALSE(IsWindowVisible(g_apiSip.ButtonWindow()));
  // A tap on the button shows the panel and a second one hides it.
  g_apiSip.ShowSipButton(5);
  vx::uitest::Tap(g_apiSip.ButtonWindow(), 5, 5);
  vx::uitest::RunUntilIdle();
  EXPECT_TRUE(g_apiSip.IsShown());
  RECT button{}, panel{};
  GetWindowRect(g_apiSip.ButtonWindow(), &button);
  GetWindowRect(g_apiSip.PanelWindow(), &panel);
  EXPECT_LT(button.bottom, panel.top) << "the button moves above the panel";
  vx::uitest::Tap(g_apiSip.ButtonWindow(), 5, 5);
  vx::uitest::RunUntilIdle();
  EXPECT_FALSE(g_apiSip.IsShown());
}

// Stored layouts (system records of kind 4) come before the program's own,
// under the prefix the server names; a custom layout exists only stored.
class StoredLayouts : public ::testing::Test {
 protected:
  struct Shell : RecordingShell {
    bool GetSysRecord(LONG kind, const WCHAR* id, CstrBuf& out) override {
      asked.push_back(id);
      if (kind != 4 || !records.count(id)) return false;
      return out.SetText(records[id].c_str());
    }
    std::map<std::u16string, std::u16string> records;
    std::vector<std::u16string> asked;
  };
  void SetUp() override {
    shell.records[u"en-us.Custom1"] =
        u"<EN-US><Custom1 Height=\"60\"><Group Pcnt=\"100\" Units=\"2\"><Row>"
        u"<Btn Units=\"1\" Style=\"2\" Char=\"89\"/><Btn Units=\"1\" Style=\"2\" Char=\"78\"/>"
        u"</Row></Group></Custom1></EN-US>";
    shell.records[u"de-de.Alpha"] =
        u"<Alpha Height=\"40\"><Group Pcnt=\"100\" Units=\"1\"><Row><Btn Units=\"1\" Style=\"2\" Char=\"228\"/>"
        u"</Row></Group></Alpha>";
    ASSERT_TRUE(OpenWindowed(client));
    Packet p;
    p.Seq(true, 3).Build("Entry", 2).Form();
    KeyboardBox(p, 1, "Name", 30, 0);
    p.Focus(1, 0, 1);
    Feed(client, p);
  }
  void TearDown() override { CloseWindowed(client); }
  int Keys() {
    int n = 0;
    if (CuiKbdLayout* l = client.Keyboard().Layout())
      for (auto& g : l->groups)
        for (auto& r : g->rows) n += static_cast<int>(r->keys.size());
    return n;
  }
  Shell shell;
  CappClient client{&shell};
};

TEST_F(StoredLayouts, AreLookedUpUnderThePrefixBeforeTheResources) {
  CuiKeyboard& kb = client.Keyboard();
  Feed(client, Packet().U8('o').U8(7));
  EXPECT_EQ(kb.CurrentLayoutType(), 7);
  EXPECT_EQ(Keys(), 2) << "Custom1 as stored under en-us";
  EXPECT_TRUE(IsWindowVisible(kb.Window()));
  Feed(client, Packet().U8('o').U8(8));
  EXPECT_FALSE(IsWindowVisible(kb.Window())) << "no Custom2 stored: no keyboard";
  Feed(client, Packet().U8('o').U8(4));
  const int resourceKeys = Keys();
  EXPECT_GT(resourceKeys, 30) << "en-us has no stored Alpha: the program's own";
  EXPECT_EQ(shell.asked.back(), u"en-us.Alpha");
  // The server's prefix: de-de's stored Alpha replaces the loaded one.
  Feed(client, Packet().U8(0x9A).U8(8).Str("de-de").U8('o').U8(4));
  EXPECT_EQ(shell.asked.back(), u"de-de.Alpha");
  EXPECT_EQ(Keys(), 1);
  RECT w{};
  GetWindowRect(kb.Window(), &w);
  EXPECT_EQ(w.bottom - w.top, 40);
  Feed(client, Packet().U8('o').U8(7));
  EXPECT_FALSE(IsWindowVisible(kb.Window())) << "Custom1 is stored under en-us only";
}

TEST(InputPanelWithoutWindows, AnswersEmptyAsADeviceWithoutAPanel) {
  RecordingShell shell;
  CappClient client{&shell};
  Feed(client, Packet().U8('p').Str("Num").U8('q').U8('r'));
  ASSERT_EQ(shell.replies.size(), 2u);
  EXPECT_EQ(shell.replies[0].bytes, PanelReply(113, ""));
  EXPECT_EQ(shell.replies[1].bytes, PanelReply(114, ""));
  EXPECT_FALSE(g_apiSip.HasPanel());
  EXPECT_FALSE(g_apiSip.Show(3));
}

namespace {

// Connecting, nothing is typed: the connection dialog takes the panel away.
TEST_F(InputPanel, TheConnectionDialogHidesThePanel) {
  Feed(client, Packet().U8('p').Str("Alpha").U8('o').U8(1));
  vx::uitest::RunUntilIdle();
  ASSERT_TRUE(g_apiSip.IsShown());
  CuiConnectDialog dialog(client.MainWindowSlot(), &client.GetTheme());
  dialog.SetHost(u"server");
  dialog.Show();
  vx::uitest::RunUntilIdle();
  EXPECT_FALSE(g_apiSip.IsShown());
  dialog.CloseAndReset();
}

// A local box (here the exit question) takes the keyboard or the input panel
// of the focused box away while it is up: they would cover its buttons.
TEST_F(InputPanel, ALocalBoxHidesTheKeyboardAndTheInputPanel) {
  for (int prompt : {2, 3}) {  // the numeric pad; the input panel
    Focus(prompt);
    ASSERT_TRUE(prompt == 2 ? IsWindowVisible(kb.Window()) : g_apiSip.IsShown()) << prompt;
    bool keyboard = true, panel = true;
    CuiDialogFrame::SetShownHook([&](HWND box, const char*) {
      keyboard = IsWindowVisible(kb.Window());
      panel = g_apiSip.IsShown();
      RECT r{};
      GetClientRect(box, &r);
      vx::uitest::Tap(box, r.right * 3 / 4, r.bottom - 16);  // "No"
    });
    SendMessageW(client.GetMainWindow(), WM_CLOSE, 0, 0);
    CuiDialogFrame::SetShownHook(nullptr);
    EXPECT_FALSE(keyboard) << prompt;
    EXPECT_FALSE(panel) << prompt;
    const auto boxes = vx::uitest::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].answer, IDNO);
  }
}

}  // namespace
