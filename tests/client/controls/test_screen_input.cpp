// What a person types and taps, through the window layer, and what the host
// sends, through the client's interpreter: a control renumbered by the host,
// the search button's pressed look on a quick tap, what the user does right
// after a tap or an Alt press, characters typed as two units in a grid cell
// and in the terminal field, and the multi-column list's moves past rows
// hidden under a collapsed parent. What reaches the engine is checked byte
// for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/controls/CuiButton.h"
#include "client/controls/CuiComboBox.h"
#include "client/controls/CuiDataGrid.h"
#include "client/controls/CuiMultiList.h"
#include "client/controls/CuiTextBox.h"
#include "engine/screens/CmPromptDataGrid.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/client/controls/EngineScreen.h"
#include "tests/client/shell/WindowedClient.h"
#include "tests/client/ui/PixelTest.h"
#include "tests/support/ClockDriver.h"

using namespace clienttest;
using namespace ScreenWire;
namespace ui = vx::uitest;

namespace {

constexpr int kSeq = 6;

class ScreenInput : public WindowedClient {
 protected:
  // A packet from the host; what the client sent before it is forgotten.
  void Show(const Packet& p) {
    WindowedClient::Show(p);
    shell.replies.clear();
  }
  Packet Update(int prompt, int id, int type) {
    Packet p;
    p.Seq(false, kSeq).U8('1').I16(prompt).U8(id).U8(0).I16(0).U8(type);
    return p;
  }
  // Record 1 of a text box: flag 1, the text, the selection.
  static Bytes BoxValue(int counter, int prompt, const std::string& utf8, int anchor, int caret) {
    Packet p;
    p.U8(1).U8(1).U8(kSeq).I16(counter).I16(prompt).U8(1).Str(utf8).I16(0).I16(anchor).I16(0).I16(caret);
    return p.b;
  }

  // What the client sent, record by record.
  std::vector<Bytes> Sent() const {
    std::vector<Bytes> sent;
    for (const Reply& r : shell.replies) sent.push_back(r.bytes);
    return sent;
  }
  // A record's head: kind, link mode 1, the screen's sequence, the counter.
  static Packet Head(int kind, int seq, int counter) {
    Packet p;
    p.U8(kind).U8(1).U8(seq).I16(counter);
    return p;
  }
  static Bytes KeyRecord(int seq, int counter, UINT vk) { return Head(kReplyKey, seq, counter).U8(1).U8(0).I32(vk).b; }

  screentest::TestHost engine;
};

// ---- Property 10 -----------------------------------------------------------------------

TEST_F(ScreenInput, PropertyTenRenumbersAControlWhoseLaterUpdatesAndRepliesFollow) {
  const struct {
    const char* name;
    int to;
    int holder;  // the number the Item box answers to afterwards
  } cases[] = {{"the number of another control", 2, 1},
               {"the form's number", 0, 1},
               {"a negative number", -3, 1},
               {"a free number", 7, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Packet screen;
    screen.Seq(true, kSeq).Build("Entry", 3).Form().TextBox(1, "Item", 40, "4711").TextBox(2, "Qty", 80);
    Show(screen.Focus(1, client.GetReplyCounter(), 2));
    CuiControl* item = client.GetControl(1);
    Show(Update(1, PROP_CTL_PROMPTNO, kValueUShort).I16(c.to));
    EXPECT_EQ(client.GetControl(c.holder), item);
    EXPECT_EQ(item->GetPromptNumber(), c.holder);
    EXPECT_EQ(std::u16string(client.GetControl(2)->GetCaption().GetText()), u"Qty") << "the other box stays";
    if (c.holder != 1) EXPECT_EQ(client.GetControl(1), nullptr);
    // The host's next update to that number reaches the box.
    Show(Update(c.holder, PROP_CTL_VALUE, kValueText).Str("99"));
    EXPECT_EQ(std::u16string(item->GetValue().GetText()), u"99");
  }
  // The renumbered box (the last case's) sends its value under its new number.
  Show(Packet().Seq(false, kSeq).Focus(1, client.GetReplyCounter(), 7));
  ui::Type(u"x");
  ui::KeyPress(VK_TAB);
  ASSERT_EQ(shell.replies.size(), 2u);
  EXPECT_EQ(shell.replies[0].bytes, BoxValue(client.GetReplyCounter() - 1, 7, "x99", 1, 1));
}

// ---- The search button -----------------------------------------------------------------

// The input window, watched: how many pixels of a colour its button rectangle
// showed right after each press and release was handled, and when.
struct Watched {
  UINT message;
  int held;
  DWORD tick;
};
WNDPROC g_inputProc = nullptr;
std::vector<Watched>* g_watched = nullptr;
COLORREF g_heldColour = 0;
RECT g_button{};

int Shown(HWND hwnd, COLORREF colour, const RECT& r) {
  vx::Image shot;
  if (!vx::ui::CaptureWindow(hwnd, shot)) return -1;
  const uint32_t want = GetRValue(colour) << 16 | GetGValue(colour) << 8 | GetBValue(colour);
  int n = 0;
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) n += (shot.pixels[static_cast<size_t>(y) * shot.width + x] & 0xFFFFFF) == want;
  return n;
}

LRESULT CALLBACK WatchPen(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  const LRESULT result = CallWindowProcW(g_inputProc, hwnd, msg, wp, lp);
  if ((msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP) && g_watched)
    g_watched->push_back({msg, Shown(hwnd, g_heldColour, g_button), GetTickCount()});
  return result;
}

// A quick tap: press and release wait in the queue together, and the window
// is painted only once both are handled. The pressed look must be on the
// window when the press handler returns, and the release must not hold the
// window's thread while the look lasts its 100 ms.
TEST_F(ScreenInput, AQuickTapShowsTheSearchButtonPressedAtOnceWithoutHoldingTheWindow) {
  const COLORREF rest = RGB(0xE0, 0x10, 0x10), held = RGB(0x10, 0xC0, 0x10);
  client.GetTheme().SetColor(THM_FIELDBUTTON_FORECOLOR, rest);
  client.GetTheme().SetColor(THM_FIELDBUTTONDOWN_FORECOLOR, held);
  // A tall box, so that the magnifier has pixels enough to count.
  Packet p;
  p.Seq(true, kSeq).Build("Find", 2).Form();
  p.Head(1, 1, 0x08).Block(10, 40, 70, 20, "Item").Block(90, 40, 140, 50).U8(0).U8(0).U8(0).Str("4711");
  p.I16(0).I16(0).I16(0).I16(0);
  Show(p.Focus(1, client.GetReplyCounter(), 1));
  auto* box = static_cast<CuiTextBox*>(client.GetControl(1));
  g_button = box->GetButtonRect();
  ASSERT_GT(g_button.right - g_button.left, 0);
  g_heldColour = held;
  EXPECT_EQ(Shown(Input(), held, g_button), 0);
  EXPECT_GT(Shown(Input(), rest, g_button), 20);

  std::vector<Watched> watched;
  g_watched = &watched;
  g_inputProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(Input(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WatchPen)));
  POINT at{(g_button.left + g_button.right) / 2, (g_button.top + g_button.bottom) / 2};
  ClientToScreen(Input(), &at);
  const DWORD pressed = GetTickCount();
  {
    // Time runs on for any wait the window's thread makes.
    vxtest::ClockDriver driver;
    vx::ui::InputPen(vx::ui::Pen::Down, at);
    vx::ui::InputPen(vx::ui::Pen::Up, at);
    ui::RunUntilIdle();
  }
  ASSERT_EQ(watched.size(), 2u);
  EXPECT_GT(watched[0].held, 20) << "pressed as the press is handled";
  ASSERT_TRUE(ui::SaveScreenshot(client.GetMainWindow(), pixeltest::ShotPath("text-box-search-pressed")));
  EXPECT_EQ(watched[1].tick, pressed) << "the release does not wait";
  EXPECT_GT(watched[1].held, 20) << "the look stays its least time";
  EXPECT_TRUE(shell.replies.empty());
  ui::Advance(100 - (GetTickCount() - pressed));
  // The search (record 19) 100 ms after the press, the button normal again.
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{19, 1, kSeq, 0, static_cast<BYTE>(client.GetReplyCounter()), 0, 1}));
  EXPECT_EQ(Shown(Input(), held, g_button), 0);
  SetWindowLongPtrW(Input(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_inputProc));
  g_watched = nullptr;
}

// ---- What comes right after a press --------------------------------------------------

constexpr int kNextSeq = 9;  // the sequence of the screen that follows

// The search box (1, holding 4711), a button (2) and the engine's combo box
// (3) of units, with the focus on `focus`.
Packet PressScreen(screentest::TestHost& engine, int seq, int focus, int counter) {
  Packet p;
  p.Seq(true, seq).Build("Press", 4).Form().TextBox(1, "Item", 40, "4711", false, 0x08).Button(2, "Go", 80);
  p.Append(enginescreen::Definition(engine, vxComboBox, 3, u"EA\u0003BOX\u0003PAL", RECT{90, 130, 230, 152}));
  return p.Focus(1, counter, focus);
}

POINT Middle(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// A tap, and at once (within the pressed look's 100 ms) Tab, Enter, a letter
// or a new screen: the tap's event goes first, once, for the screen it was
// made on; the key after it. A letter typed then waits for the engine's
// answer (the type-ahead), so the value tapped is the value searched.
TEST_F(ScreenInput, WhatFollowsATapAtOnceGoesOutAfterTheTapsEventOnce) {
  enum Step { kTab, kEnter, kLetter, kScreen };
  const struct {
    const char* name;
    Step step;
  } steps[] = {{"Tab", kTab}, {"Enter", kEnter}, {"a letter", kLetter}, {"a new screen", kScreen}};
  const struct {
    const char* name;
    int prompt;
  } targets[] = {{"the search button", 1}, {"a button", 2}, {"a combo box's drop button", 3}};
  for (const auto& t : targets) {
    for (const auto& s : steps) {
      if (s.step == kLetter && t.prompt == 2) continue;  // a button takes no letter
      SCOPED_TRACE(std::string(t.name) + ", then " + s.name);
      Show(PressScreen(engine, kSeq, t.prompt, client.GetReplyCounter()));
      const int counter = client.GetReplyCounter();
      CuiControl* c = client.GetControl(t.prompt);
      const POINT at = Middle(t.prompt == 1   ? static_cast<CuiTextBox*>(c)->GetButtonRect()
                              : t.prompt == 2 ? c->GetFieldRect()
                                              : static_cast<CuiComboBox*>(c)->ButtonRect());
      ui::Advance(1000);  // the last case's tap is no first half of a double tap
      ui::Tap(Input(), at.x, at.y, 30);
      if (s.step == kTab || s.step == kEnter) ui::KeyPress(s.step == kTab ? VK_TAB : VK_RETURN);
      if (s.step == kLetter) ui::Type(u"b");
      if (s.step == kScreen) WindowedClient::Show(PressScreen(engine, kNextSeq, t.prompt, counter + 1));
      ui::Advance(300);
      Packet tap = Head(t.prompt == 1 ? kReplyAccept : t.prompt == 2 ? kReplyClick : kReplyActivate, kSeq, counter + 1);
      tap.I16(t.prompt);
      if (t.prompt == 2) tap.I16(0).I16(0).I16(client.GetTheme().XToColumn(at.x)).I16(client.GetTheme().YToRow(at.y)).U8(0);
      if (t.prompt == 3) tap.I16(0).U8(1);  // row 0, asks to open
      std::vector<Bytes> want{tap.b};
      if (s.step == kTab || s.step == kEnter) want.push_back(KeyRecord(kSeq, counter + 2, s.step == kTab ? VK_TAB : VK_RETURN));
      EXPECT_EQ(Sent(), want);
      if (t.prompt == 1 && s.step != kScreen) {
        EXPECT_EQ(std::u16string(client.GetControl(1)->GetValue().GetText()), u"4711");
      }
    }
  }
}

// Alt+Down on the focused combo box is answered (record 21) 250 ms after the
// key went down; a letter, a tap or a new screen after the key's release
// comes after that answer, which is the pressed box's, for its screen. A new
// screen while the key is still down takes the box away: its release then
// asks nothing of the new screen's box, which the user never pressed.
TEST_F(ScreenInput, AnAltPressIsAnsweredForItsScreenBeforeWhatFollowsIt) {
  enum Step { kLetter, kTap, kScreen, kScreenWhileHeld };
  const struct {
    const char* name;
    Step step;
  } cases[] = {{"a letter", kLetter},
               {"a tap on the button", kTap},
               {"a new screen", kScreen},
               {"a new screen while the key is down", kScreenWhileHeld}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Show(PressScreen(engine, kSeq, 3, client.GetReplyCounter()));
    const int counter = client.GetReplyCounter();
    const POINT button = Middle(client.GetControl(2)->GetFieldRect());
    ui::Advance(1000);
    ui::KeyDown(VK_MENU);
    ui::KeyDown(VK_DOWN);
    if (c.step == kScreenWhileHeld) WindowedClient::Show(PressScreen(engine, kNextSeq, 3, counter));
    ui::KeyUp(VK_DOWN);
    ui::KeyUp(VK_MENU);
    if (c.step == kLetter) ui::Type(u"b");
    if (c.step == kTap) ui::Tap(Input(), button.x, button.y, 30);
    if (c.step == kScreen) WindowedClient::Show(PressScreen(engine, kNextSeq, 3, counter + 1));
    ui::Advance(400);
    std::vector<Bytes> want;
    if (c.step != kScreenWhileHeld) want.push_back(Head(kReplyActivate, kSeq, counter + 1).I16(3).I16(0).U8(1).b);
    if (c.step == kTap) {
      Packet click = Head(kReplyClick, kSeq, counter + 2).I16(2).I16(0).I16(0);
      click.I16(client.GetTheme().XToColumn(button.x)).I16(client.GetTheme().YToRow(button.y)).U8(0);
      want.push_back(click.b);
    }
    EXPECT_EQ(Sent(), want);
  }
}

// ---- A renumbered control keeps its keys and its press ----------------------------------

// The focused box renumbered by the host still takes what is typed, and Tab
// and Enter go out after its value, under its new number.
TEST_F(ScreenInput, ARenumberedFocusedControlKeepsItsKeys) {
  for (UINT vk : {VK_TAB, VK_RETURN}) {
    SCOPED_TRACE(vk == VK_TAB ? "Tab" : "Enter");
    Packet screen;
    screen.Seq(true, kSeq).Build("Entry", 3).Form().TextBox(1, "Item", 40, "4711").TextBox(2, "Qty", 80);
    Show(screen.Focus(1, client.GetReplyCounter(), 1));
    Show(Update(1, PROP_CTL_PROMPTNO, kValueUShort).I16(7));
    const int counter = client.GetReplyCounter();
    ui::Type(u"x");
    ui::KeyPress(vk);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{BoxValue(counter + 1, 7, "x4711", 1, 1), KeyRecord(kSeq, counter + 2, vk)}));
  }
}

// The host renumbers a control between the user's press and release: the
// list's tap, which moved its selection at the press, and the combo box's
// Alt press are still answered, under the new number.
TEST_F(ScreenInput, AControlRenumberedDuringAPressStillAnswersIt) {
  // A multi-column list (1) of five rows: a tap on row 2.
  Show(MultiListScreen(5));
  auto* list = static_cast<CuiMultiList*>(client.GetControl(1));
  CuiTreeRow* row = nullptr;
  ASSERT_TRUE(list->GetGridRow(2, row));
  const RECT& items = list->View()->m_rcItems;
  const POINT at{items.left + 20, items.top + row->m_nTop + row->m_nHeight / 2};
  int counter = client.GetReplyCounter();
  ui::PenDown(Input(), at.x, at.y);
  Show(Packet().Seq(false, 4).U8('1').I16(1).U8(PROP_CTL_PROMPTNO).U8(0).I16(0).U8(kValueUShort).I16(5));
  ui::PenUp(Input(), at.x, at.y);
  EXPECT_EQ(list->GetSelectedIndex(), 2);
  Packet tap = Head(kReplyClick, 4, counter + 1).I16(5).I16(2).I16(0);
  tap.I16(client.GetTheme().XToColumn(at.x)).I16(client.GetTheme().YToRow(at.y)).U8(0);
  EXPECT_EQ(Sent(), std::vector<Bytes>{tap.b});

  // Alt+Down on the combo box (3), renumbered to 8 before the key comes up.
  Show(PressScreen(engine, kSeq, 3, client.GetReplyCounter()));
  counter = client.GetReplyCounter();
  ui::KeyDown(VK_MENU);
  ui::KeyDown(VK_DOWN);
  Show(Update(3, PROP_CTL_PROMPTNO, kValueUShort).I16(8));
  ui::KeyUp(VK_DOWN);
  ui::KeyUp(VK_MENU);
  ui::Advance(400);
  EXPECT_EQ(Sent(), std::vector<Bytes>{Head(kReplyActivate, kSeq, counter + 1).I16(8).I16(0).U8(1).b});
}

// ---- Characters typed as two units -----------------------------------------------------

// The grid (prompt 2) of two rows: the Item cells "x" and `item`, in a column
// aligned by `align`; the current cell is the first.
Packet GridScreen(screentest::TestHost& engine, const char16_t* item, int align, int counter) {
  Packet p;
  p.Seq(true, kSeq).Build("Count", 2).Form();
  p.Append(enginescreen::Definition(engine, vxDataGrid, 2, u"", RECT{10, 40, 230, 160}, [&](CmPrompt& prompt) {
    CmPropValue v;
    const std::u16string column = u"Item\u0001" + std::u16string(1, static_cast<char16_t>(u'0' + align)) + u"\u0001150\u00010";
    v.SetString(column.c_str());
    prompt.SetProperty(PROP_LIST_SETCOLUMN, 1, 0, v);
    v.SetString(u"x");
    prompt.SetProperty(PROP_CELL_VALUE, 1, 1, v);
    v.SetString(item);
    prompt.SetProperty(PROP_CELL_VALUE, 1, 2, v);
  }));
  return p.Focus(1, counter, 2);
}

// The engine moves the current cell to a (grinning face) b, where its caret
// starts by the column's alignment; each case edits it: one record 25 (edit
// mode on), then the one edit's record 1 with the cell's text and caret,
// counted in characters.
TEST_F(ScreenInput, AGridCellCountsAPairAsOneCharacterAndTakesATypedPairWhole) {
  const struct {
    const char* name;
    int align;
    std::vector<UINT> keys;
    const char16_t* typed;
    const char* text;  // UTF-8
    int caret;
  } cases[] = {
      {"End and Backspace remove the last character", 0, {VK_RETURN, VK_END, VK_BACK}, u"", "a\xF0\x9F\x98\x80", 2},
      {"Backspace after the pair removes it whole", 0, {VK_RETURN, VK_END, VK_LEFT, VK_BACK}, u"", "ab", 1},
      {"Delete at the end removes nothing", 0, {VK_RETURN, VK_END, VK_DELETE}, u"", "a\xF0\x9F\x98\x80" "b", 3},
      {"a right-aligned cell starts after its last character", 2, {VK_RETURN, VK_BACK}, u"", "a\xF0\x9F\x98\x80", 2},
      {"a centred cell starts at its middle character", 1, {VK_RETURN, VK_BACK}, u"", "\xF0\x9F\x98\x80" "b", 0},
      {"a pair typed while browsing is one edit", 0, {}, u"\U0001F600", "\xF0\x9F\x98\x80", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Show(GridScreen(engine, u"a\U0001F600b", c.align, client.GetReplyCounter()));
    Show(Update(2, PROP_LIST_ROWINDEX, kValueULong).I32(1));
    for (UINT vk : c.keys) ui::KeyPress(vk);
    ui::Type(c.typed);
    ASSERT_EQ(shell.replies.size(), 2u);
    const int counter = client.GetReplyCounter();
    EXPECT_EQ(shell.replies[0].bytes, (Bytes{25, 1, kSeq, 0, static_cast<BYTE>(counter - 1), 0, 2, 0, 1, 0, 0, 1}));
    Packet value;
    value.U8(1).U8(1).U8(kSeq).I16(counter).I16(2).U8(4).Str(c.text).I16(1).I16(0).I16(0).I16(c.caret).I16(0).I16(c.caret);
    EXPECT_EQ(shell.replies[1].bytes, value.b);
  }
}

// The terminal field of at most three characters: a pair that reaches the
// maximum is taken whole and sent once (record 13).
TEST_F(ScreenInput, ATerminalFieldTakesAPairThatReachesItsMaximumWholeAndSendsItOnce) {
  Show(Packet().U8('2').U8(3).U8(7).I16(2).I16(3).I16(3).Str(""));
  ui::Type(u"ab\U0001F600");
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{13, 1, 7, 0, 0, 0, 7, 'a', 'b', 0xF0, 0x9F, 0x98, 0x80, 0}));
  EXPECT_EQ(std::u16string(client.Input().TerminalField().GetText().GetText()), u"ab\U0001F600");
}

// ---- Hidden rows of the multi-column list ----------------------------------------------

// Rows A and B shown; B is collapsed over B1 and B2, the last rows. Each move
// from the first row ends on B, the last row shown, and Enter sends B (row 1)
// with the key.
TEST_F(ScreenInput, NoMoveOfTheMultiColumnListSelectsARowHiddenUnderACollapsedParent) {
  const struct {
    const char* name;
    std::vector<UINT> keys;
  } cases[] = {{"Down past the last row shown", {VK_DOWN, VK_DOWN}},
               {"Page Down", {VK_NEXT}},
               {"End", {VK_END}},
               {"End and Up and Down", {VK_END, VK_UP, VK_DOWN}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Packet p;
    p.Seq(true, kSeq).Build("Tree", 2).Form();
    p.Head(22, 1).Block(0, 0, 0, 0, "").Block(0, 20, 240, 280).U8(0);
    p.U8(1).Str("Name").I16(4);
    p.U8(0).U8(0).Str("A").U8(0).U8(0).Str("B").U8(1).U8(0).Str("B1").U8(1).U8(0).Str("B2");
    p.I16(0).U8(1).U8(0).I16(-1).U8(0).I32(1).I32(1).I32(1).I32(1).U8(0).I32(1).I16(-1).U8(0).I16(0);
    Show(p.Focus(1, client.GetReplyCounter(), 1));
    for (UINT vk : c.keys) ui::KeyPress(vk);
    EXPECT_EQ(static_cast<CuiMultiList*>(client.GetControl(1))->GetSelectedIndex(), 1);
    ui::KeyPress(VK_RETURN);
    ASSERT_EQ(shell.replies.size(), 2u);
    const BYTE counter = static_cast<BYTE>(client.GetReplyCounter());
    EXPECT_EQ(shell.replies[0].bytes, (Bytes{1, 1, kSeq, 0, static_cast<BYTE>(counter - 1), 0, 1, 2, 0, 1, 0, 0}));
    EXPECT_EQ(shell.replies[1].bytes, (Bytes{14, 1, kSeq, 0, counter, 1, 0, 0, 0, 0, VK_RETURN}));
  }
}

}  // namespace
