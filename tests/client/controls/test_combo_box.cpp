// The combo box as the engine defines it (CmPromptComboBox), through the real
// interpreter: the field with its current row and drop button, the list
// opened by the engine and drawn over the controls below, taps, keys and
// type-ahead, and the reply records they give, byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "client/controls/CuiComboBox.h"
#include "client/ui/CuiSkin.h"
#include "client/ui/CuiStyleRenderer.h"
#include "client/controls/CuiPressTimer.h"
#include "engine/screens/CmPromptComboBox.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include "platform/window/TestHarness.h"
#include "tests/client/controls/EngineScreen.h"
#include "tests/client/ui/PixelTest.h"

using namespace clienttest;

using pixeltest::ShotPath;

namespace {

// A client whose message pump can run something in the middle of a search.
class PumpClient : public CappClient {
 public:
  using CappClient::CappClient;
  bool PumpMessages() override {
    if (onPump) {
      auto f = std::move(onPump);
      onPump = nullptr;
      f();
    }
    return CappClient::PumpMessages();
  }
  std::function<void()> onPump;
};

constexpr int kSeq = 7;

class ComboBox : public ::testing::Test {
 protected:
  void SetUp() override { vx::SetVirtualClock(true); }
  void TearDown() override { vx::SetVirtualClock(false); }

  screentest::TestHost engine;
  RecordingShell shell;
  PumpClient client{&shell};

  // Form, the engine's combo box (prompt 2) of units, a text box (3) below
  // it that the open list covers; focus on the combo box.
  Packet Screen(const char16_t* units = u"EA\u0003BOX\u0003PAL\u0003PACK\u0003ROLL") {
    Packet p;
    p.Seq(true, kSeq).Build("Units", 3).Form();
    p.Append(enginescreen::Definition(engine, vxComboBox, 2, units, RECT{90, 40, 230, 62}));
    p.TextBox(3, "Note", 80).Focus(1, 0, 2);
    return p;
  }
  CuiComboBox* Combo() { return dynamic_cast<CuiComboBox*>(client.GetControl(2)); }
  void Open(bool open) {
    Packet p;
    p.Seq(false, kSeq).U8('1').I16(2).U8(PROP_COMBO_OPEN).U8(0).I16(0).U8(ScreenWire::kValueBool).U8(open);
    Feed(client, p);
  }
  void Tap(POINT p) {
    client.Input().OnPenDown(p.x, p.y);
    vx::AdvanceClock(40);
    client.Input().OnPenUp(p.x, p.y);
  }
  // A tap on the drop button, and the time its pressed look is shown.
  void TapButton() {
    const RECT b = Combo()->ButtonRect();
    Tap(POINT{(b.left + b.right) / 2, (b.top + b.bottom) / 2});
    vx::wintest::AdvanceClockAndRun(CuiPressTimer::kPressMs);
  }
  void PaintTo(pixeltest::Surface& s) { client.PaintCanvas(s.dc, RECT{0, 0, s.w, s.h}); }
  // The centre of row i of the open list.
  POINT RowPoint(int i) {
    CuiListRow* row = nullptr;
    Combo()->GetRow(i, row);
    const RECT& items = Combo()->View()->m_rcItems;
    return POINT{items.left + 10, items.top + row->m_nTop + row->m_nHeight / 2 - Combo()->VPos()};
  }
};

}  // namespace

TEST_F(ComboBox, TheEnginesDefinitionBuildsTheField) {
  Feed(client, Screen());
  ASSERT_NE(Combo(), nullptr);
  EXPECT_EQ(Combo()->RowCount(), 5);
  EXPECT_GE(Combo()->DropRows(), 2);
  EXPECT_EQ(Combo()->GetSelectedIndex(), 0);
  EXPECT_FALSE(Combo()->IsOpen());
  EXPECT_TRUE(shell.replies.empty());
  EXPECT_NE(client.GetControl(3), nullptr);  // the definitions after it were read
  EXPECT_EQ(client.GetFocusedPrompt(), 2);
}

TEST_F(ComboBox, TheDropButtonAsksAndTheEngineOpens) {
  Feed(client, Screen());
  TapButton();
  // Record 21: kind, mode, sequence, counter 1, prompt 2, row 0, open 1.
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{21, 1, kSeq, 0, 1, 0, 2, 0, 0, 1}));
  EXPECT_FALSE(Combo()->IsOpen());  // asking opens nothing by itself
  Open(true);
  EXPECT_TRUE(Combo()->IsOpen());
  TapButton();
  ASSERT_EQ(shell.replies.size(), 2u);
  EXPECT_EQ(shell.replies[1].bytes, (Bytes{21, 1, kSeq, 0, 2, 0, 2, 0, 0, 0}));  // asks to close
}

// A press released after 30 ms still shows the pressed button for 100 ms;
// the request to open goes when the look ends, and the window's thread is
// free meanwhile.
TEST_F(ComboBox, AQuickPressShowsThePressedButtonFor100MsBeforeItAsks) {
  client.ReloadTheme();  // the theme's own defaults: a pressed button has colours of its own
  Feed(client, Screen());
  pixeltest::Surface rest(240, 300);
  PaintTo(rest);
  const RECT b = Combo()->ButtonRect();
  const POINT at{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
  client.Input().OnPenDown(at.x, at.y);
  pixeltest::Surface pressed(240, 300);
  PaintTo(pressed);
  EXPECT_TRUE(vx::SavePng(pressed.Image(), ShotPath("combo-button-pressed")));
  int differ = 0;
  for (int y = b.top; y < b.bottom; ++y)
    for (int x = b.left; x < b.right; ++x) differ += GetPixel(pressed.dc, x, y) != GetPixel(rest.dc, x, y);
  EXPECT_GT(differ, (b.right - b.left) * (b.bottom - b.top) / 3) << "the pressed button looks pressed";
  vx::AdvanceClock(30);
  client.Input().OnPenUp(at.x, at.y);
  const auto shows = [&](const pixeltest::Surface& expected) {
    pixeltest::Surface now(240, 300);
    PaintTo(now);
    return now.Image().pixels == expected.Image().pixels;
  };
  EXPECT_TRUE(shows(pressed));
  EXPECT_TRUE(shell.replies.empty());
  vx::wintest::AdvanceClockAndRun(69);
  EXPECT_TRUE(shows(pressed));
  EXPECT_TRUE(shell.replies.empty());
  vx::wintest::AdvanceClockAndRun(1);
  EXPECT_TRUE(shows(rest));
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{21, 1, kSeq, 0, 1, 0, 2, 0, 0, 1}));
  // Held longer than the minimum, the request goes at the pen-up.
  client.Input().OnPenDown(at.x, at.y);
  vx::AdvanceClock(150);
  client.Input().OnPenUp(at.x, at.y);
  ASSERT_EQ(shell.replies.size(), 2u);
  EXPECT_TRUE(shows(rest));
}

// The rows' padding is always the theme's (a padding the engine sends is
// kept nowhere), and the drop-down is as high as its rows plus the insets the
// skin of its box leaves.
TEST_F(ComboBox, TheRowsTakeTheThemesPaddingAndTheDropDownTheSkinsInsets) {
  client.ReloadTheme();
  Feed(client, Screen());
  Open(true);
  pixeltest::Surface s(240, 300);
  PaintTo(s);
  EXPECT_TRUE(vx::SavePng(s.Image(), ShotPath("combo-open-themed")));
  CuiListRow* row = nullptr;
  ASSERT_TRUE(Combo()->GetRow(0, row));
  const int rowHeight = row->m_nHeight;
  // The skin the theme gives the field's box, and the insets it leaves.
  CuiTheme& theme = client.GetTheme();
  CuiStyleRenderer* renderer = theme.GetRenderer(theme.StyleIdFor(vxComboBox, 0));
  ASSERT_NE(renderer, nullptr);
  ASSERT_NE(renderer->Part(0), nullptr);
  RECT insets{};
  renderer->Part(0)->GetContentInsets(insets);
  ASSERT_NE(insets.top - insets.bottom, 2) << "the skin's insets are not those of a one-pixel frame";
  int rows = 0;
  for (int i = 0; i < std::min(Combo()->DropRows(), Combo()->RowCount()); ++i) {
    ASSERT_TRUE(Combo()->GetRow(i, row));
    rows += row->m_nHeight;
  }
  const RECT& heading = Combo()->View()->m_rcHeader;  // the engine's list shows its heading
  rows += heading.bottom - heading.top;
  const RECT list = Combo()->ListRect();
  EXPECT_EQ(list.top, Combo()->GetFieldRect().bottom + 1);
  EXPECT_EQ(list.bottom - list.top, rows + insets.top - insets.bottom);
  const RECT inner = Combo()->ContentRect();
  EXPECT_EQ(inner.top - list.top, insets.top);
  EXPECT_EQ(inner.left - list.left, insets.left);
  // A row padding from the engine does not change the rows.
  Packet p;
  p.Seq(false, kSeq).U8('1').I16(2).U8(PROP_LIST_ROWPADDING).U8(0).I16(0).U8(ScreenWire::kValueULong).I32(20);
  Feed(client, p);
  pixeltest::Surface again(240, 300);
  PaintTo(again);
  ASSERT_TRUE(Combo()->GetRow(0, row));
  EXPECT_EQ(row->m_nHeight, rowHeight);
  EXPECT_EQ(Combo()->ListRect().bottom, list.bottom);
}

TEST_F(ComboBox, TheOpenListIsDrawnOverTheControlsBelowIt) {
  Feed(client, Screen());
  pixeltest::Surface closed(240, 300);
  PaintTo(closed);
  EXPECT_TRUE(vx::SavePng(closed.Image(), ShotPath("combo-closed")));
  Open(true);
  pixeltest::Surface open(240, 300);
  PaintTo(open);
  EXPECT_TRUE(vx::SavePng(open.Image(), ShotPath("combo-open")));
  const RECT list = Combo()->ListRect();
  const RECT note = client.GetControl(3)->GetFieldRect();
  ASSERT_GT(list.bottom, note.top);  // the list reaches over the text box
  // Where the list covers the text box, the two pictures differ.
  const int y = (note.top + std::min(note.bottom, list.bottom)) / 2;
  int changed = 0;
  for (int x = std::max(list.left, note.left); x < std::min(list.right, note.right); ++x)
    changed += GetPixel(open.dc, x, y) != GetPixel(closed.dc, x, y);
  EXPECT_GT(changed, 10);
  // Closing by the engine takes it away again.
  Open(false);
  pixeltest::Surface again(240, 300);
  PaintTo(again);
  EXPECT_EQ(again.Image().pixels, closed.Image().pixels);
}

TEST_F(ComboBox, KeysAndTapsGiveTheirRecordsByteForByte) {
  Feed(client, Screen());
  Open(true);
  client.Input().OnKeyDown(VK_DOWN);
  client.Input().OnKeyDown(VK_DOWN);
  EXPECT_EQ(Combo()->GetSelectedIndex(), 2);
  EXPECT_TRUE(shell.replies.empty());  // no remote input: the value waits for the next record
  // A tap on row 1 of the open list selects it and reports the click
  // (record 2: prompt 2, item 1, sub-item 0, the terminal cell, no double
  // tap), which carries the choice; no separate value goes before it.
  const POINT p = RowPoint(1);
  Tap(p);
  ASSERT_EQ(shell.replies.size(), 1u);
  const auto& click = shell.replies[0].bytes;
  ASSERT_EQ(click.size(), 16u);
  EXPECT_EQ(Bytes(click.begin(), click.begin() + 11), (Bytes{2, 1, kSeq, 0, 1, 0, 2, 0, 1, 0, 0}));
  EXPECT_EQ(click[15], 0);
  EXPECT_EQ(Combo()->GetSelectedIndex(), 1);
}

TEST_F(ComboBox, TypeAheadFindsByTheFirstColumn) {
  Feed(client, Screen());
  const struct {
    WCHAR ch;
    int row;
  } steps[] = {{u'p', 2}, {u'a', 2}, {u'c', 3}, {u'r', 4}, {u'e', 0}};
  for (const auto& s : steps) {
    client.Input().OnChar(s.ch);
    EXPECT_EQ(Combo()->GetSelectedIndex(), s.row) << static_cast<char>(s.ch);
  }
}

TEST_F(ComboBox, AScreenArrivingDuringTypeAheadWaitsForTheSearch) {
  Feed(client, Screen());
  // The search lets messages run; a new screen arrives then. It must not
  // delete the combo box under the search: it is applied after it.
  bool fed = false;
  client.onPump = [&] {
    const Packet next = Screen(u"KG\u0003G");
    client.AppendInput(next.b.data(), static_cast<LONG>(next.b.size()));
    client.ProcessScreenCommands();
    fed = true;
  };
  client.Input().OnChar(u'b');
  EXPECT_TRUE(fed);
  client.ProcessScreenCommands();  // the heartbeat
  ASSERT_NE(Combo(), nullptr);
  EXPECT_EQ(Combo()->RowCount(), 2);
}

TEST_F(ComboBox, LosingTheFocusSendsTheValueAndClosesTheList) {
  Feed(client, Screen());
  Open(true);
  ASSERT_TRUE(Combo()->WantsPointerFirst());
  client.Input().OnKeyDown(VK_DOWN);
  Packet p;
  p.Seq(false, kSeq).Focus(1, 0, 3);
  Feed(client, p);
  EXPECT_FALSE(Combo()->IsOpen());
  // The changed value went first (record 1: prompt 2, kind 2, row 1, column 0).
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{1, 1, kSeq, 0, 1, 0, 2, 2, 0, 1, 0, 0}));
  EXPECT_FALSE(Combo()->WantsPointerFirst());
}

// Alt+Down through the window layer: the drop button shows pressed, and the
// release asks the engine to open the list (record 21) no sooner than 250 ms
// after the key went down, so that the press is seen.
TEST_F(ComboBox, AltDownShowsTheButtonPressedAndAsksToOpenNoSoonerThan250Ms) {
  vx::uitest::UseOffscreen();
  ASSERT_TRUE(client.CreateWindows(240, 320));
  Feed(client, Screen());
  vx::uitest::RunUntilIdle();
  HWND input = client.GetInputWindow();
  const RECT b = Combo()->ButtonRect();
  const POINT at{(b.left + b.right) / 2, b.top + 3};  // the button's face, above its arrow
  const auto shown = [&] {
    vx::Image shot;
    EXPECT_TRUE(vx::ui::CaptureWindow(input, shot));
    return shot.pixels.empty() ? 0u : shot.pixels[static_cast<size_t>(at.y) * shot.width + at.x];
  };
  const uint32_t normal = shown();
  PostMessageW(input, WM_SYSKEYDOWN, VK_DOWN, 0);
  vx::uitest::RunUntilIdle();
  EXPECT_NE(shown(), normal) << "the button shows pressed";
  vx::uitest::Advance(100);
  PostMessageW(input, WM_SYSKEYUP, VK_MENU, 0);
  vx::uitest::RunUntilIdle();
  vx::uitest::Advance(140);
  EXPECT_TRUE(shell.replies.empty()) << "240 ms after the key went down";
  vx::uitest::Advance(20);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{21, 1, kSeq, 0, 1, 0, 2, 0, 0, 1}));
  EXPECT_EQ(shown(), normal) << "and normal again";
  // Released after the 250 ms, it asks at once.
  PostMessageW(input, WM_SYSKEYDOWN, VK_DOWN, 0);
  vx::uitest::RunUntilIdle();
  vx::uitest::Advance(300);
  PostMessageW(input, WM_SYSKEYUP, VK_DOWN, 0);
  vx::uitest::RunUntilIdle();
  ASSERT_EQ(shell.replies.size(), 2u);
  EXPECT_EQ(shell.replies[1].bytes, (Bytes{21, 1, kSeq, 0, 2, 0, 2, 0, 0, 1}));
  // On the text box Alt+Down is nothing of ours.
  Feed(client, Packet().Seq(false, kSeq).Focus(1, 2, 3));
  PostMessageW(input, WM_SYSKEYDOWN, VK_DOWN, 0);
  PostMessageW(input, WM_SYSKEYUP, VK_DOWN, 0);
  vx::uitest::Advance(300);
  int asked = 0;
  for (const Reply& r : shell.replies) asked += r.bytes[0] == 21;
  EXPECT_EQ(asked, 2);
  client.DestroyWindows();
}
