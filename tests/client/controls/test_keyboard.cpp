// The on-screen keyboard in the client's main window: each shipped layout
// shown (a picture per layout), and taps on its keys through the window layer
// typing into the focused text box.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/shell/CappSysRecords.h"
#include "client/ui/CuiKeyboard.h"
#include "common/gdi/CapiDPI.h"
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

// The full layout's Fn key turns its digit keys into F1 to F12, labelled so,
// until it is pressed again: "1" then goes to the engine as the function key
// and types nothing. Another layout starts without it.
TEST_F(Keyboard, TheFnKeyTurnsTheDigitKeysIntoFunctionKeysUntilPressedAgain) {
  kb.SetInputMode(2, false);
  vx::uitest::RunUntilIdle();
  ASSERT_EQ(kb.CurrentLayoutType(), 2);
  Press(u'1');
  EXPECT_EQ(Text(), u"1");
  EXPECT_FALSE(kb.IsFunctionKeyMode());

  Press(0, CuiKeyboard::kFnKey);
  EXPECT_TRUE(kb.IsFunctionKeyMode());
  vx::Image shot;
  ASSERT_TRUE(vx::ui::CaptureWindow(client.GetMainWindow(), shot));
  ASSERT_TRUE(vx::SavePng(shot, ShotPath("keyboard-2-function-keys")));
  shell.replies.clear();
  const int base = client.GetReplyCounter();
  Press(u'1');
  Press(u'2');
  EXPECT_EQ(Text(), u"1") << "a function key types nothing";
  // The box's changed text goes first, as before any key the engine gets.
  ASSERT_EQ(shell.replies.size(), 3u);
  EXPECT_EQ(shell.replies[0].bytes[0], 1);
  for (int i = 0; i < 2; ++i) {
    // A key record: kind 14, link mode, sequence, counter, virtual key, the key.
    Packet key;
    key.U8(14).U8(1).U8(3).I16(base + 2 + i).U8(1).U8(0).I32(VK_F1 + i);
    EXPECT_EQ(shell.replies[1 + i].bytes, key.b) << "F" << i + 1;
  }

  // The engine answers the keys with the screen again; Fn once more, and
  // the digit types.
  Packet again;
  again.Seq(true, 4).Build("Entry", 2).Form().TextBox(2, "Code", 30).Focus(0, 0, 2);
  Feed(client, again);
  vx::uitest::RunUntilIdle();
  Press(0, CuiKeyboard::kFnKey);
  EXPECT_FALSE(kb.IsFunctionKeyMode());
  Press(u'1');
  EXPECT_EQ(Text(), u"1");

  Press(0, CuiKeyboard::kFnKey);
  kb.SetInputMode(4, false);
  kb.SetInputMode(2, false);
  EXPECT_FALSE(kb.IsFunctionKeyMode()) << "a new layout starts with the digits";
}

TEST_F(Keyboard, ALockedModeHoldsAgainstUnlockedRequests) {
  kb.SetInputMode(6, true);
  kb.SetInputMode(4, false);
  EXPECT_EQ(kb.CurrentLayoutType(), 6);
  kb.SetInputMode(4, true);
  EXPECT_EQ(kb.CurrentLayoutType(), 4);
}

// The device's settings with the display scale the client takes at start.
class ScaledShell : public RecordingShell {
 public:
  explicit ScaledShell(const char16_t* scale) : scale(scale) {}
  bool GetSysRecord(LONG kind, const WCHAR* name, CstrBuf& out) override {
    if (kind != 4 || std::u16string_view(name) != u"EnvProps") return false;
    out.Empty();
    out.SetField(CappSysRecords::kEnvScale, scale);
    return true;
  }
  const char16_t* scale;
};

// The Alpha layout at display scales 1 and 2 on a screen of 240 design
// pixels: the height and margins are design pixels too, so the keyboard
// takes the same share of the screen and its text keys keep their labels
// whole.
TEST(KeyboardScale, HeightsAndMarginsFollowTheDisplayScale) {
  std::vector<int> sizes, firstSizes;
  for (const auto& [scaleText, scale] : {std::pair{u"1", 1}, std::pair{u"2", 2}}) {
    SCOPED_TRACE(scale);
    ScaledShell shell(scaleText);
    CappClient client(&shell);
    ASSERT_TRUE(OpenWindowed(client));
    ASSERT_EQ(g_apiDPI.GetScale(), scale);
    Host host(client);
    CuiKeyboard kb(client.MainWindowSlot(), &host, &client.GetTheme());
    ASSERT_TRUE(kb.Create());
    kb.SetInputMode(4, false);
    vx::uitest::RunUntilIdle();
    RECT w{}, m{};
    GetWindowRect(kb.Window(), &w);
    GetWindowRect(client.GetMainWindow(), &m);
    ASSERT_EQ(m.right - m.left, 240 * scale);
    EXPECT_EQ(w.bottom - w.top, 80 * scale) << "80 design pixels high";
    EXPECT_EQ(w.left - m.left, 2 * scale) << "the side margin";
    EXPECT_EQ(m.bottom - w.bottom, 2 * scale) << "the bottom margin";
    // Every text key's label fits its key in the key's font.
    for (auto& g : kb.Layout()->groups)
      for (auto& r : g->rows)
        for (auto& k : r->keys) {
          if (k->style != 1) continue;
          ASSERT_NE(k->font, nullptr);
          const int width = client.GetTheme().TextWidth(k->font, k->text.c_str());
          // Left-aligned within margins of 1 + 3 design pixels a side.
          const int room = k->rect.right - k->rect.left - (k->rowSpan ? 2 * scale + 2 : 8 * scale);
          EXPECT_LE(width, room) << "key " << k->keyDown;
          EXPECT_LE(k->font->m_nTextHeight, k->rect.bottom - k->rect.top) << "key " << k->keyDown;
          sizes.push_back(k->font->m_nSize);
        }
    // No smaller in points than at scale 1 (its pixels twice as many).
    if (scale == 1) firstSizes = sizes;
    ASSERT_EQ(sizes.size(), firstSizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) EXPECT_GE(sizes[i], firstSizes[i]) << i;
    sizes.clear();
    vx::Image shot;
    ASSERT_TRUE(vx::ui::CaptureWindow(client.GetMainWindow(), shot));
    ASSERT_TRUE(vx::SavePng(shot, ShotPath("keyboard-alpha-scale-" + std::to_string(scale))));
    CloseWindowed(client);
    g_apiDPI.Init(1.0);
  }
}

// The client's own keyboard, shown for a text box that asks for it: the view
// (the background window) ends exactly at the keyboard's top, so that the
// bottom of the form, and a field scrolled into view, is never under the
// keys, at display scale 1 and 2 alike.
TEST(KeyboardScale, TheViewEndsAtTheKeyboardsTopAtEveryScale) {
  for (const auto& [scaleText, scale] : {std::pair{u"1", 1}, std::pair{u"2", 2}}) {
    SCOPED_TRACE(scale);
    ScaledShell shell(scaleText);
    CappClient client(&shell);
    ASSERT_TRUE(OpenWindowed(client));
    ASSERT_EQ(g_apiDPI.GetScale(), scale);
    // A box at the bottom of a tall form asks for the Alpha layout (4).
    Packet p;
    p.Seq(true, 3).Build("Entry", 2).Form(240, 300);
    p.Head(1, 1).Block(10, 270, 70, 20, "Code").Block(90, 270, 140, 20);
    p.U8(0).U8(0).U8(4).Str("").I16(0).I16(0).I16(0).I16(0);
    p.Focus(1, 0, 1);
    Feed(client, p);
    vx::uitest::RunUntilIdle();
    HWND keys = client.Keyboard().Window();
    ASSERT_TRUE(keys && IsWindowVisible(keys));
    RECT view{}, kb{}, field{};
    GetWindowRect(client.GetBackgroundWindow(), &view);
    GetWindowRect(keys, &kb);
    EXPECT_EQ(view.bottom, kb.top) << "the view ends at the keyboard's top";
    // The focused box was scrolled into view above the keys.
    field = client.GetControl(1)->GetFieldRect();
    EXPECT_GT(client.GetScrollY(), 0);
    EXPECT_LE(view.top + field.bottom - client.GetScrollY(), kb.top);
    CloseWindowed(client);
    g_apiDPI.Init(1.0);
  }
}

}  // namespace
