// Text entry through the window layer: keys, characters and pen strokes go to
// the client's input window as a person gives them, and what the engine
// receives is checked byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "client/controls/CuiTextBox.h"
#include "client/shell/CappTextScreen.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/GlobalMemory.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/client/shell/ClientTestUtil.h"
#include "tests/client/ui/PixelTest.h"
#include "tests/support/TestSupport.h"

using namespace clienttest;
using namespace ScreenWire;
namespace ui = vx::uitest;

namespace {

constexpr int kSequence = 5;

// A multi-line text box: the label at the left, a field of `height` pixels.
Packet& MultiLineBox(Packet& p, int prompt, int top, int height, const std::string& value, uint32_t events = 0) {
  p.Head(1, prompt, events).Block(10, top, 70, 20, "Notes");
  for (int i = 0; i < 9; ++i) p.U8(0);
  p.U8(1).I16(90).I16(top).I16(140).I16(height).I16(0).I16(0).I32(1).I32(1).I32(1);
  return p.U8(0).U8(0).U8(0).Str(value).I16(0).I16(0).I16(0).I16(0);
}

// Form, text box 1 holding `value`, text box 2 (empty); the focus on 1 with
// the reply counter the client stands at (no reply outstanding).
Packet OneBox(const std::string& value, uint32_t events, int counter) {
  Packet p;
  p.Seq(true, kSequence).Build("Entry", 3).Form().TextBox(1, "Item", 40, value.c_str(), false, events);
  p.TextBox(2, "Qty", 80);
  return p.Focus(1, counter, 1);
}

// Record 1: kind, mode 1, sequence, counter, prompt, flag 1, the text, anchor
// line and position, caret line and position.
Bytes ValueRecord(int counter, int prompt, const std::string& utf8, int al, int ap, int cl, int cp) {
  Packet p;
  p.U8(1).U8(1).U8(kSequence).I16(counter).I16(prompt).U8(1).Str(utf8).I16(al).I16(ap).I16(cl).I16(cp);
  return p.b;
}

Bytes KeyRecord(int counter, UINT vk) {
  Packet p;
  p.U8(14).U8(1).U8(kSequence).I16(counter).U8(1).U8(0).I32(vk);
  return p.b;
}

std::u16string ClipboardText() {
  std::u16string text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const WCHAR*>(GlobalLock(h))) text = p;
    GlobalUnlock(h);
  }
  CloseClipboard();
  return text;
}

std::string ShotPath(const char* name) {
  const char* dir = std::getenv("VEXLO_DIALOG_SHOTS");
  return (dir && *dir ? std::string(dir) : vxtest::Root()) + "/" + name;
}

class TextEntry : public ::testing::Test {
 public:
  void SetUp() override {
    vx::SetVirtualClock(true);
    ui::UseOffscreen();
    ASSERT_TRUE(client.CreateWindows(240, 320));
    ui::RunUntilIdle();
  }
  void TearDown() override {
    client.DestroyWindows();
    vx::SetVirtualClock(false);
  }
  void Show(const Packet& p) {
    Feed(client, p);
    ui::RunUntilIdle();
  }
  // The box screen; replies are counted from `base` on.
  void ShowBox(const std::string& value, uint32_t events = 0) {
    Show(OneBox(value, events, client.GetReplyCounter()));
    shell.replies.clear();
    base = client.GetReplyCounter();
    ASSERT_FALSE(client.RepliesOutstanding());
  }
  int base = 0;
  CuiTextBox* Box(int prompt = 1) { return static_cast<CuiTextBox*>(client.GetControl(prompt)); }
  HWND Input() { return client.GetInputWindow(); }
  void Shifted(UINT vk, int times = 1) {
    ui::KeyDown(VK_SHIFT);
    for (int i = 0; i < times; ++i) ui::KeyPress(vk);
    ui::KeyUp(VK_SHIFT);
  }
  void Ctrl(UINT vk) {
    ui::KeyDown(VK_CONTROL);
    ui::KeyPress(vk);
    ui::KeyUp(VK_CONTROL);
  }
  // The canvas point of the left edge of character `index` of box 1.
  POINT CharPoint(LONG index) {
    const CuiTextChar* c = Box()->TextLayout().GetChar(index);
    const RECT& r = Box()->GetTextRect();
    return POINT{r.left + (c ? c->x : 0) + 1, (r.top + r.bottom) / 2};
  }
  RecordingShell shell;
  CappClient client{&shell};
};

struct EditCase {
  const char* name;
  const char* initial;
  std::function<void(TextEntry&)> act;
  const char* text;  // the value sent, nullptr when the box is not modified
  int anchor, caret;
};

// Each case edits box 1 and leaves it with Tab: the value record (when the
// box changed) goes before the key.
TEST_F(TextEntry, EditingCountsCharactersAndRepliesByteForByte) {
  const EditCase cases[] = {
      {"End, Left and Backspace remove the emoji before the caret", "a\xF0\x9F\x98\x80" "b",
       [](TextEntry&) { ui::KeyPress(VK_END), ui::KeyPress(VK_LEFT), ui::KeyPress(VK_BACK); }, "ab", 1, 1},
      {"an emoji typed as two units is one character", "",
       [](TextEntry&) { ui::Type(u"\U0001F600x"); }, "\xF0\x9F\x98\x80" "x", 2, 2},
      {"a combining mark is a character of its own", "e\xCC\x81z",
       [](TextEntry&) { ui::KeyPress(VK_END), ui::KeyPress(VK_LEFT), ui::KeyPress(VK_BACK); }, "ez", 1, 1},
      {"typing over a selection of CJK characters replaces it", "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x83\x86",
       [](TextEntry& t) { ui::KeyPress(VK_HOME), t.Shifted(VK_RIGHT, 2), ui::Type(u"X"); }, "X\xE3\x83\x86", 1, 1},
      {"Shift+Left selects the emoji and Delete removes it", "abc\xF0\x9F\x98\x80",
       [](TextEntry& t) { ui::KeyPress(VK_END), t.Shifted(VK_LEFT), ui::KeyPress(VK_DELETE); }, "abc", 3, 3},
      {"Delete at the end changes nothing but marks the box modified", "abc",
       [](TextEntry&) { ui::KeyPress(VK_END), ui::KeyPress(VK_DELETE); }, "abc", 3, 3},
      {"Shift+End selects to the end; the selection travels with the value", "abcd",
       [](TextEntry& t) { ui::KeyPress(VK_RIGHT), t.Shifted(VK_END); }, "abcd", 1, 4},
      {"Backspace at the start sends nothing", "abc", [](TextEntry&) { ui::KeyPress(VK_BACK); }, nullptr, 0, 0},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    ShowBox(c.initial);
    c.act(*this);
    EXPECT_EQ(Box()->GetAnchor(), c.anchor);
    EXPECT_EQ(Box()->GetCaret(), c.caret);
    ui::KeyPress(VK_TAB);
    if (!c.text) {
      ASSERT_EQ(shell.replies.size(), 1u);
      EXPECT_EQ(shell.replies[0].bytes, KeyRecord(base + 1, VK_TAB));
      continue;
    }
    ASSERT_EQ(shell.replies.size(), 2u);
    EXPECT_EQ(shell.replies[0].bytes, ValueRecord(base + 1, 1, c.text, 0, c.anchor, 0, c.caret));
    EXPECT_EQ(shell.replies[1].bytes, KeyRecord(base + 2, VK_TAB));
  }
}

TEST_F(TextEntry, ADragSelectsAndTheReleaseReportsRangeThenClick) {
  ShowBox("abc");
  // Remote input (session state: remote on, sequence, counter 0): the range
  // goes out as record 6 of its own.
  Show(Packet().U8(0x9A).U8(4).U8(1).U8(kSequence).I16(0));
  shell.replies.clear();
  const RECT& text = Box()->GetTextRect();
  const int y = (text.top + text.bottom) / 2;
  ui::PenDown(Input(), text.left, y);
  ui::PenMove(Input(), text.left + 40, y);
  ui::PenUp(Input(), text.right - 2, y);
  EXPECT_EQ(Box()->GetAnchor(), 0);
  EXPECT_EQ(Box()->GetCaret(), 3);
  ASSERT_GE(shell.replies.size(), 2u);
  const Reply& range = shell.replies[shell.replies.size() - 2];
  EXPECT_EQ(range.bytes, (Bytes{6, 1, kSequence, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3}));
  const Bytes& click = shell.replies.back().bytes;
  ASSERT_EQ(click.size(), 16u);
  EXPECT_EQ(Bytes(click.begin(), click.begin() + 9), (Bytes{2, 1, kSequence, 0, 1, 0, 1, 0, 0}));
}

TEST_F(TextEntry, ADoubleTapPlacesTheCaretAndTheClipboardCopiesCutsAndPastes) {
  ShowBox("alpha beta gamma");
  const POINT p = CharPoint(7);
  ui::Tap(Input(), p.x, p.y);
  ui::Tap(Input(), p.x, p.y);
  // The second tap selects nothing: the caret stands at the point.
  EXPECT_EQ(Box()->GetAnchor(), 7);
  EXPECT_EQ(Box()->GetCaret(), 7);
  // The word by a drag over it.
  ui::Advance(1000);
  const POINT a = CharPoint(6), b = CharPoint(10);
  ui::PenDown(Input(), a.x, a.y);
  ui::PenMove(Input(), (a.x + b.x) / 2, a.y);
  ui::PenUp(Input(), b.x, b.y);
  EXPECT_EQ(Box()->GetAnchor(), 6);
  EXPECT_EQ(Box()->GetCaret(), 10);
  Ctrl('C');
  EXPECT_EQ(ClipboardText(), u"beta");
  EXPECT_EQ(std::u16string(Box()->GetValue().GetText()), u"alpha beta gamma") << "a copy leaves the text";
  Ctrl('X');
  EXPECT_EQ(std::u16string(Box()->GetValue().GetText()), u"alpha  gamma");
  shell.replies.clear();
  ui::KeyPress(VK_TAB);
  ASSERT_EQ(shell.replies.size(), 2u);
  const SHORT counter = static_cast<SHORT>(client.GetReplyCounter() - 1);
  EXPECT_EQ(shell.replies[0].bytes, ValueRecord(counter, 1, "alpha  gamma", 0, 6, 0, 6));
  // Paste goes to the engine as text (record 17), once per key press: the
  // key's repeats while it is held paste nothing more.
  shell.replies.clear();
  ui::KeyDown(VK_CONTROL);
  ui::KeyDown('V');
  ui::KeyDown('V');
  ui::KeyUp('V');
  ui::KeyUp(VK_CONTROL);
  ASSERT_EQ(shell.replies.size(), 1u);
  Packet text;
  text.U8(17).U8(1).U8(kSequence).I16(client.GetReplyCounter()).Str("beta");
  EXPECT_EQ(shell.replies[0].bytes, text.b);
  EXPECT_EQ(std::u16string(Box()->GetValue().GetText()), u"alpha  gamma") << "the engine inserts pasted text";
}

void PutOnClipboard(const std::u16string& text) {
  const size_t bytes = (text.size() + 1) * sizeof(WCHAR);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  ASSERT_NE(block, nullptr);
  std::memcpy(GlobalLock(block), text.c_str(), bytes);
  GlobalUnlock(block);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  SetClipboardData(CF_UNICODETEXT, block);
  CloseClipboard();
}

// Selections by the pen and the clipboard over characters of more than one
// unit or of marks that combine: each case ends with Tab, and what went to
// the engine (the box's value, a pasted text, the Tab) is checked byte for byte.
struct PenCase {
  const char* name;
  const char* initial;
  std::function<void(TextEntry&)> act;
  int anchor, caret;
  const char16_t* clipboard;  // the clipboard after the act; nullptr: not checked
  const char* value;          // the value record sent before the Tab; nullptr: none
  const char* pasted;         // the text record (17) sent for a paste; nullptr: none
};

TEST_F(TextEntry, PenSelectionsAndTheClipboardCountCharactersByteForByte) {
  const auto doubleTap = [](TextEntry& t, LONG index) {
    const POINT p = t.CharPoint(index);
    ui::Tap(t.Input(), p.x, p.y);
    ui::Tap(t.Input(), p.x, p.y);
  };
  const auto drag = [](TextEntry& t, LONG from, LONG to) {
    const POINT a = t.CharPoint(from), b = t.CharPoint(to);
    ui::PenDown(t.Input(), a.x, a.y);
    ui::PenMove(t.Input(), (a.x + b.x) / 2, a.y);
    ui::PenUp(t.Input(), b.x, b.y);
  };
  // "ab 漢字😀 cd" and "xé😀yz" with the accent as a combining mark.
  const char* cjk = "ab \xE6\xBC\xA2\xE5\xAD\x97\xF0\x9F\x98\x80 cd";
  const char* marks = "xe\xCC\x81\xF0\x9F\x98\x80yz";
  const PenCase cases[] = {
      {"a double tap between CJK characters and an emoji places the caret there", cjk,
       [&](TextEntry& t) { doubleTap(t, 4); }, 4, 4, nullptr, cjk, nullptr},
      {"a drag selects CJK characters and an emoji whole", cjk,
       [&](TextEntry& t) { drag(t, 3, 6); }, 3, 6, nullptr, cjk, nullptr},
      {"Ctrl+X cuts the dragged CJK characters and emoji", cjk,
       [&](TextEntry& t) { drag(t, 3, 6), t.Ctrl('X'); }, 3, 3, u"\u6F22\u5B57\U0001F600", "ab  cd", nullptr},
      {"a drag over a combining mark and an emoji selects whole characters", marks,
       [&](TextEntry& t) { drag(t, 1, 4); }, 1, 4, nullptr, marks, nullptr},
      {"Ctrl+C copies the dragged characters and leaves the text", marks,
       [&](TextEntry& t) { drag(t, 1, 4), t.Ctrl('C'); }, 1, 4, u"e\u0301\U0001F600", marks, nullptr},
      {"Backspace removes the dragged characters once the engine took the tap", marks,
       [&](TextEntry& t) {
         drag(t, 1, 4);
         t.Show(Packet().Focus(1, t.client.GetReplyCounter(), 1));
         ui::KeyPress(VK_BACK);
       },
       1, 1, nullptr, "xyz", nullptr},
      {"Ctrl+V sends CJK, a combining mark and an emoji to the engine as text", "abc",
       [](TextEntry& t) { PutOnClipboard(u"\u6F22e\u0301\U0001F600"), t.Ctrl('V'); }, 0, 0, nullptr, nullptr,
       "\xE6\xBC\xA2" "e\xCC\x81\xF0\x9F\x98\x80"},
  };
  for (const PenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Apart from the last case's presses, so that no press makes a double tap with them.
    ui::Advance(1000);
    ShowBox(c.initial);
    c.act(*this);
    EXPECT_EQ(Box()->GetAnchor(), c.anchor);
    EXPECT_EQ(Box()->GetCaret(), c.caret);
    if (c.clipboard) EXPECT_EQ(ClipboardText(), std::u16string(c.clipboard));
    if (c.pasted) {
      ASSERT_EQ(shell.replies.size(), 1u);
      Packet text;
      text.U8(17).U8(1).U8(kSequence).I16(base + 1).Str(c.pasted);
      EXPECT_EQ(shell.replies[0].bytes, text.b);
    }
    ui::KeyPress(VK_TAB);
    const int counter = client.GetReplyCounter();
    // The last value record: at the Tab, or at the pen's release (which then
    // sends its tap after it).
    const Reply* value = nullptr;
    for (const Reply& r : shell.replies)
      if (r.bytes.size() > 4 && r.bytes[0] == kReplyValue) value = &r;
    if (!c.value) {
      EXPECT_EQ(value, nullptr);
    } else {
      ASSERT_NE(value, nullptr);
      const int at = value->bytes[3] << 8 | value->bytes[4];
      EXPECT_EQ(value->bytes, ValueRecord(at, 1, c.value, 0, c.anchor, 0, c.caret));
    }
    EXPECT_EQ(shell.replies.back().bytes, KeyRecord(counter, VK_TAB));
  }
}

TEST_F(TextEntry, EngineSelectionsAreClampedAndNotReported) {
  ShowBox("abc");
  Show(Packet().U8('1').I16(1).U8(PROP_TEXT_SELSTART).U8(0).I16(0).U8(19).I32(0x0001FFFF));
  EXPECT_EQ(Box()->GetAnchor(), 3) << "65535 on a three-character text is its end";
  EXPECT_EQ(Box()->GetAnchorLine(), 0) << "a single-line box has line 0 only";
  EXPECT_TRUE(shell.replies.empty());
  EXPECT_FALSE(Box()->IsModified());
  ui::KeyPress(VK_TAB);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, KeyRecord(base + 1, VK_TAB));
}

TEST_F(TextEntry, UpAndDownInASingleLineBoxGoToTheEngine) {
  ShowBox("abc");
  ui::KeyPress(VK_DOWN);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, KeyRecord(base + 1, VK_DOWN));
}

TEST_F(TextEntry, AMultiLineBoxMovesByLinesAndScrollsToItsLastLine) {
  Packet p;
  p.Seq(true, kSequence).Build("Notes", 3).Form();
  MultiLineBox(p, 1, 40, 44, "one two three four five six seven eight nine ten eleven twelve thirteen fourteen");
  p.TextBox(2, "Qty", 120);
  Show(p.Focus(1, 0, 1));
  const CuiTextLayout& l = Box()->TextLayout();
  ASSERT_GT(l.LineCount(), 3) << "the words wrap onto more lines than the box shows";
  shell.replies.clear();
  ui::KeyPress(VK_END);
  EXPECT_EQ(Box()->GetCaretLine(), l.LineCount() - 1);
  const LONG visible = (Box()->GetTextRect().bottom - Box()->GetTextRect().top) / l.LineHeight();
  EXPECT_EQ(Box()->GetFirstLine(), l.LineCount() - visible) << "scrolled so that the last line shows";
  ui::RunUntilIdle();
  ASSERT_TRUE(ui::SaveScreenshot(client.GetMainWindow(), ShotPath("text-box-multiline-end.png")));
  // Down on the last line does nothing; Up moves one line and stays local.
  ui::KeyPress(VK_DOWN);
  EXPECT_EQ(Box()->GetCaretLine(), l.LineCount() - 1);
  ui::KeyPress(VK_UP);
  EXPECT_EQ(Box()->GetCaretLine(), l.LineCount() - 2);
  EXPECT_TRUE(shell.replies.empty()) << "no key went to the engine";
  // The value record carries the real lines, not 65535.
  ui::KeyPress(VK_TAB);
  ASSERT_EQ(shell.replies.size(), 2u);
  const Bytes& value = shell.replies[0].bytes;
  const size_t n = value.size();
  EXPECT_EQ(value[n - 4] << 8 | value[n - 3], l.LineCount() - 2);
  EXPECT_EQ(value[n - 2] << 8 | value[n - 1], Box()->GetCaret());
  EXPECT_EQ(value[n - 8] << 8 | value[n - 7], l.LineCount() - 2) << "the anchor followed the caret";
}

TEST_F(TextEntry, TheSearchButtonShowsOnTheFocusedBoxAndSendsAnAccept) {
  ShowBox("4711", 0x08);
  ASSERT_TRUE(Box()->HasSearchButton());
  EXPECT_FALSE(Box(2)->HasSearchButton());
  const RECT b = Box()->GetButtonRect();
  ASSERT_GT(b.right - b.left, 0) << "the focused box shows its button";
  shell.replies.clear();
  ui::Tap(Input(), (b.left + b.right) / 2, (b.top + b.bottom) / 2, 150);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{19, 1, kSequence, 0, static_cast<BYTE>(base + 1), 0, 1}));
  ui::RunUntilIdle();
  ASSERT_TRUE(ui::SaveScreenshot(client.GetMainWindow(), ShotPath("text-box-search-button.png")));
}

// The search button is the side part of the theme's field skin with the
// magnifier in the button's text colour (its pressed colours while held).
TEST_F(TextEntry, TheSearchButtonIsTheSkinsSidePartWithTheMagnifierInTheButtonsColour) {
  const COLORREF rest = RGB(0xE0, 0x10, 0x10), held = RGB(0x10, 0xC0, 0x10);
  client.GetTheme().SetColor(THM_FIELDBUTTON_FORECOLOR, rest);
  client.GetTheme().SetColor(THM_FIELDBUTTONDOWN_FORECOLOR, held);
  client.GetTheme().SetByte(THM_FIELDBUTTON_FLAG, 2);
  // A tall box, so that the magnifier is large enough to count its pixels.
  Packet p;
  p.Seq(true, kSequence).Build("Notes", 3).Form();
  MultiLineBox(p, 1, 40, 50, "4711", 0x08);
  Show(p.TextBox(2, "Qty", 120).Focus(1, client.GetReplyCounter(), 1));
  const RECT field = Box()->GetFieldRect(), b = Box()->GetButtonRect();
  ASSERT_GT(b.right - b.left, 0);
  EXPECT_EQ(b.right - b.left, b.bottom - b.top) << "a square";
  EXPECT_GT(b.top, field.top) << "inside the field's frame";
  EXPECT_LT(b.bottom, field.bottom);
  EXPECT_LE(Box()->GetTextRect().right, b.left);
  const auto count = [&](COLORREF colour) {
    pixeltest::Surface s(240, 320);
    client.PaintCanvas(s.dc, RECT{0, 0, 240, 320});
    int n = 0;
    for (LONG y = b.top; y < b.bottom; ++y)
      for (LONG x = b.left; x < b.right; ++x) n += s.At(x, y) == colour;
    return n;
  };
  EXPECT_GT(count(rest), 20) << "the magnifier takes the button's colour";
  EXPECT_EQ(count(held), 0);
  ui::PenDown(Input(), (b.left + b.right) / 2, (b.top + b.bottom) / 2);
  ui::RunUntilIdle();
  EXPECT_GT(count(held), 20) << "pressed, it takes the pressed colour";
  ui::Advance(150);
  ui::PenUp(Input(), (b.left + b.right) / 2, (b.top + b.bottom) / 2);
  ui::RunUntilIdle();
  EXPECT_GT(count(rest), 20);
  EXPECT_EQ(count(held), 0);
}

// The theme's switch for multi-line boxes is a THEME_BOOL: only BOOL_TRUE
// (2) shows their search button; a single-line box always has it.
TEST_F(TextEntry, AMultiLineBoxHasTheSearchButtonOnlyWhenTheThemeSaysTrue) {
  const struct {
    const char* name;
    int flag;  // -1: not set
    bool multiLine, expected;
  } cases[] = {
      {"unset, multi-line", -1, true, false},  {"false, multi-line", 1, true, false},
      {"true, multi-line", 2, true, true},     {"false, single line", 1, false, true},
  };
  for (const auto& c : cases) {
    if (c.flag >= 0) client.GetTheme().SetByte(THM_FIELDBUTTON_FLAG, static_cast<BYTE>(c.flag));
    Packet p;
    p.Seq(true, kSequence).Build("Notes", 3).Form();
    if (c.multiLine)
      MultiLineBox(p, 1, 40, 60, "four words of text", 0x08);
    else
      p.TextBox(1, "Item", 40, "4711", false, 0x08);
    p.TextBox(2, "Qty", 120);
    Show(p.Focus(1, client.GetReplyCounter(), 1));
    EXPECT_EQ(Box()->HasSearchButton(), c.expected) << c.name;
    EXPECT_EQ(Box()->GetButtonRect().right > Box()->GetButtonRect().left, c.expected) << c.name;
  }
  // The picture of a multi-line box with its button.
  pixeltest::Surface s(240, 180);
  client.PaintCanvas(s.dc, RECT{0, 0, 240, 180});
  Packet p;
  p.Seq(true, kSequence).Build("Notes", 3).Form();
  MultiLineBox(p, 1, 40, 60, "one two three four five six seven eight nine ten", 0x08);
  p.TextBox(2, "Qty", 120);
  client.GetTheme().SetByte(THM_FIELDBUTTON_FLAG, 2);
  Show(p.Focus(1, client.GetReplyCounter(), 1));
  ASSERT_TRUE(Box()->HasSearchButton());
  client.PaintCanvas(s.dc, RECT{0, 0, 240, 180});
  pixeltest::ExpectReference(s.Image(), "text-box-multiline-search");
}

// A box the user leaves shows its text from the start again, drawn as a box
// that never had the focus, and a tap on it finds the character under the pen.
TEST_F(TextEntry, ABoxThatLosesTheFocusShowsItsTextFromTheStart) {
  const std::string words = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen";
  const struct {
    const char* name;
    bool multiLine;
  } cases[] = {{"single line", false}, {"multi-line", true}};
  for (const auto& c : cases) {
    const auto screen = [&](int focus) {
      Packet p;
      p.Seq(true, kSequence).Build("Notes", 3).Form();
      if (c.multiLine)
        MultiLineBox(p, 1, 40, 44, words);
      else
        p.TextBox(1, "Item", 40, words.c_str());
      p.TextBox(2, "Qty", 120);
      return p.Focus(1, client.GetReplyCounter(), focus);
    };
    const RECT area{0, 30, 240, 100};
    const auto picture = [&] {
      pixeltest::Surface s(240, 320);
      client.PaintCanvas(s.dc, RECT{0, 0, 240, 320});
      std::vector<COLORREF> px;
      for (LONG y = area.top; y < area.bottom; ++y)
        for (LONG x = area.left; x < area.right; ++x) px.push_back(s.At(x, y));
      return px;
    };
    Show(screen(2));
    const std::vector<COLORREF> never = picture();
    Show(screen(1));
    ui::KeyPress(VK_END);
    ASSERT_GT(c.multiLine ? Box()->GetFirstLine() : Box()->GetFirstChar(), 0) << c.name << ": scrolled to the end";
    Show(Packet().Seq(false, kSequence).Focus(1, client.GetReplyCounter(), 2));
    EXPECT_EQ(Box()->GetFirstChar(), 0) << c.name;
    EXPECT_EQ(Box()->GetFirstLine(), 0) << c.name;
    const std::vector<COLORREF> left = picture();
    long differing = 0;
    for (size_t i = 0; i < left.size(); ++i) differing += left[i] != never[i];
    EXPECT_EQ(differing, 0) << c.name << ": drawn as a box that never had the focus";
    if (!c.multiLine) {
      // A tap on the unfocused box at its third character puts the caret there.
      shell.replies.clear();
      const POINT at = CharPoint(2);
      ui::Tap(Input(), at.x, at.y);
      EXPECT_EQ(Box()->GetCaret(), 2) << c.name;
    }
  }
}

TEST_F(TextEntry, TheFocusedBoxShowsTheSystemCaretAtItsCaret) {
  ShowBox("abc");
  ui::KeyPress(VK_END);
  POINT caret{};
  ASSERT_TRUE(GetCaretPos(&caret));
  EXPECT_EQ(caret.x, Box()->GetCaretPoint().x);
  EXPECT_EQ(caret.y, Box()->GetCaretPoint().y);
  EXPECT_GT(caret.x, Box()->GetTextRect().left) << "after the three characters";
}

}  // namespace

namespace {

// Display mode 3 with the terminal input field: id 7 at column 2, row 3.
Packet TerminalMode(int maxLength, const std::string& text = "") {
  return Packet().U8('2').U8(3).U8(7).I16(2).I16(3).I16(maxLength).Str(text);
}

Bytes TerminalRecord(const std::string& text) {
  Packet p;
  p.U8(13).U8(1).U8(7).Str(text);
  return p.b;
}

TEST_F(TextEntry, TheTerminalFieldSendsWhatWasTypedAndItsKeys) {
  ShowBox("");
  Show(TerminalMode(0));
  shell.replies.clear();
  ui::Type(u"ABD");
  ui::Type(u"\b");
  ui::Type(u"C\r");
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, TerminalRecord("ABC"));
  EXPECT_EQ(std::u16string(client.Input().TerminalField().GetText().GetText()), u"ABC") << "Enter leaves the text";
  EXPECT_EQ(std::u16string(Box()->GetValue().GetText()), u"") << "the form's box took nothing";
  ui::RunUntilIdle();
  ASSERT_TRUE(ui::SaveScreenshot(client.GetMainWindow(), ShotPath("terminal-field.png")));
  // F5, Tab and the navigation keys send their names and empty the field.
  const struct {
    UINT vk;
    const char* sent;
  } keys[] = {{VK_F1 + 4, "F5"}, {VK_TAB, "TAB"}, {VK_PRIOR, "PU"}, {VK_DOWN, "D"}};
  for (const auto& k : keys) {
    shell.replies.clear();
    ui::Type(u"x");
    ui::KeyPress(k.vk);
    ASSERT_EQ(shell.replies.size(), 1u) << k.sent;
    EXPECT_EQ(shell.replies[0].bytes, TerminalRecord(k.sent));
    EXPECT_TRUE(client.Input().TerminalField().GetText().GetText()[0] == 0) << k.sent;
  }
  shell.replies.clear();
  ui::Type(u"q\x1B");
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, TerminalRecord("ESC"));
}

TEST_F(TextEntry, TheTerminalFieldSendsOnReachingItsMaximumLength) {
  ShowBox("");
  Show(TerminalMode(3, "1"));
  shell.replies.clear();
  ui::Type(u"2");
  EXPECT_TRUE(shell.replies.empty());
  ui::Type(u"3");
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, TerminalRecord("123"));
}

// Colour distance summed over the three channels.
int Distance(COLORREF a, COLORREF b) {
  return std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) +
         std::abs(GetBValue(a) - GetBValue(b));
}

// Whether each channel of `c` lies between those of `a` and `b`: the smoothed
// edge of a letter in ink `b` on background `a`.
bool Between(COLORREF c, COLORREF a, COLORREF b) {
  const auto in = [](int v, int x, int y) { return v >= std::min(x, y) && v <= std::max(x, y); };
  return in(GetRValue(c), GetRValue(a), GetRValue(b)) && in(GetGValue(c), GetGValue(a), GetGValue(b)) &&
         in(GetBValue(c), GetBValue(a), GetBValue(b));
}

// What is typed into the terminal field reads clearly: it is drawn in the
// text screen's ink, which stands out from the theme's background, on its own
// background as it lies at that place, hiding the form's label beneath.
TEST_F(TextEntry, TheTerminalFieldIsLegibleOverTheForm) {
  ShowBox("");
  Show(TerminalMode(0));
  ui::Type(u"ABC");
  ui::RunUntilIdle();
  ASSERT_TRUE(ui::SaveScreenshot(client.GetMainWindow(), ShotPath("terminal-field-typing.png")));
  CuiTheme& theme = client.GetTheme();
  // First the theme's plain background, then a picture whose every place has
  // its own colour: the field must show the picture as it lies at the field.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    if (pass == 1) {
      RECT canvas{};
      GetClientRect(client.GetInputWindow(), &canvas);
      HDC screen = GetDC(nullptr);
      HBITMAP picture = CreateCompatibleBitmap(screen, canvas.right, canvas.bottom);
      ReleaseDC(nullptr, screen);
      HDC pdc = CreateCompatibleDC(nullptr);
      HGDIOBJ old = SelectObject(pdc, picture);
      for (int y = 0; y < canvas.bottom; ++y)
        for (int x = 0; x < canvas.right; ++x) SetPixel(pdc, x, y, RGB(x % 64, y % 64, 40));
      SelectObject(pdc, old);
      DeleteDC(pdc);
      theme.SetBackgroundBitmap(picture);  // the theme owns it from here
      client.Repaint(true);
      ui::RunUntilIdle();
    }
    vx::Image shot;
    ASSERT_TRUE(vx::ui::CaptureWindow(client.GetInputWindow(), shot));
    const auto at = [&](int x, int y) {
      const uint32_t p = shot.pixels[static_cast<size_t>(y) * shot.width + x];
      return static_cast<COLORREF>(RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
    };
    // The theme's background alone, laid over the canvas as the client lays it.
    HDC dc = CreateCompatibleDC(nullptr);
    HDC screen = GetDC(nullptr);
    HBITMAP bm = CreateCompatibleBitmap(screen, shot.width, shot.height);
    ReleaseDC(nullptr, screen);
    HGDIOBJ oldBm = SelectObject(dc, bm);
    theme.PaintBackground(dc, RECT{0, 0, shot.width, shot.height}, POINT{0, 0});

    const POINT pos = client.Input().TerminalField().GetPosition();
    const SIZE size = const_cast<CappTextScreen&>(client.TextScreen()).Measure(u"ABC", 3);
    const RECT field{pos.x, pos.y, pos.x + size.cx + 2, pos.y + size.cy + 1};
    ASSERT_LE(field.right, shot.width);
    ASSERT_LE(field.bottom, shot.height);
    const COLORREF ink = CappTextScreen::Ink(theme);
    EXPECT_GE(Distance(ink, GetPixel(dc, pos.x, pos.y)), 200) << "the ink stands out from the background";
    int inked = 0, foreign = 0;
    for (int y = field.top; y < field.bottom; ++y)
      for (int x = field.left; x < field.right; ++x) {
        if (x == field.right - 2) continue;  // the caret's column
        const COLORREF c = at(x, y), back = GetPixel(dc, x, y);
        if (Distance(c, ink) < Distance(c, back)) ++inked;
        else if (!Between(c, back, ink)) ++foreign;
      }
    EXPECT_GE(inked, 20) << "the three letters";
    EXPECT_EQ(foreign, 0) << "nothing of the form shows through the field";
    SelectObject(dc, oldBm);
    DeleteObject(bm);
    DeleteDC(dc);
  }
}

TEST_F(TextEntry, BrokenTerminalFieldsAreRefusedWithoutReadingPastThePacket) {
  ShowBox("");
  // The field's text claims more bytes than the packet holds.
  Show(Packet().U8('2').U8(3).U8(7).I16(2).I16(3).I16(0).I32(1000).U8('A'));
  shell.replies.clear();
  ui::Type(u"Z\r");
  for (const Reply& r : shell.replies) EXPECT_NE(r.bytes, TerminalRecord("AZ"));
  EXPECT_EQ(client.GetControlCount(), 3u) << "the form stays";
}

}  // namespace

namespace {

// A desktop keyboard has no Cancel key: Escape stands for it unless the field
// takes Escape itself (events bit 0x10).
TEST_F(TextEntry, EscapeIsTheCancelKeyUnlessTheFieldTakesEscape) {
  ShowBox("abc");
  ui::KeyPress(VK_ESCAPE);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, KeyRecord(base + 1, 3)) << "the engine's Cancel key leaves the form";
  EXPECT_EQ(std::u16string(Box()->GetValue().GetText()), u"abc") << "no character 27 in the text";
  ShowBox("abc", 0x10);
  ui::KeyPress(VK_ESCAPE);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, KeyRecord(base + 1, VK_ESCAPE));
}

}  // namespace

namespace {

TEST_F(TextEntry, ANewValueFromTheEngineKeepsTheCaretWithinIt) {
  ShowBox("abcdef");
  ui::KeyPress(VK_END);
  Show(Packet().U8('1').I16(1).U8(PROP_CTL_VALUE).U8(0).I16(0).U8(31).Str("xy"));
  EXPECT_FALSE(Box()->IsModified()) << "the engine's own value is not sent back";
  EXPECT_EQ(Box()->GetCaret(), 2);
  EXPECT_EQ(Box()->GetAnchor(), 2);
  shell.replies.clear();
  ui::Type(u"z");
  ui::KeyPress(VK_TAB);
  ASSERT_EQ(shell.replies.size(), 2u);
  const SHORT counter = static_cast<SHORT>(client.GetReplyCounter() - 1);
  EXPECT_EQ(shell.replies[0].bytes, ValueRecord(counter, 1, "xyz", 0, 3, 0, 3));
}

}  // namespace
