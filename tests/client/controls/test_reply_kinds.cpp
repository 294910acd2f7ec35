// Every reply kind the client writes, each given by the real control or
// window a person works (keys, characters and taps through the window layer,
// the engine's own definitions of the combo box and the grid), checked byte
// for byte against the reply table: kind, link mode, sequence, the counter of
// the counted kinds, then the kind's fields.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/controls/CuiComboBox.h"
#include "client/controls/CuiTextBox.h"
#include "client/shell/CappWindows.h"
#include "engine/screens/CmPromptDataGrid.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/client/controls/EngineScreen.h"

using namespace clienttest;
namespace ui = vx::uitest;

namespace {

// Written into the built screen and expected in the heads of its replies. The last case sends kSeq
// + 1 to stand for another screen.
constexpr int kSeq = 5;

// The head of a screen reply: kind, link mode 1, sequence, and the counter
// when `counter` is not negative.
Packet Head(int kind, int counter = -1) {
  // I16 writes the high byte first, so Head(1, 1) gives 1, 1, 5, 0, 1, while Head(6) stops after
  // the 5. A counter of 0 would still be written.
  Packet p;
  p.U8(kind).U8(1).U8(kSeq);
  if (counter >= 0) p.I16(counter);
  return p;
}

// Start gives a case a new client and shell, so counters begin again, while `engine` lives on
// through the whole test and supplies the definitions of the combo box and the grid.
class ReplyKinds : public ::testing::Test {
 public:
  void SetUp() override {
    vx::SetVirtualClock(true);
    ui::UseOffscreen();
  }
  void TearDown() override {
    // The client is null if Start did not get as far as creating it. Its windows go while the
    // clock is still virtual.
    if (client) client->DestroyWindows();
    vx::SetVirtualClock(false);
  }

  // Form; text boxes 1 ("abc", `box1Events`) and 2; button 3; the engine's
  // combo box 4 and grid 5; the focus on box 2.
  void Start(uint32_t box1Events) {
    // The old client holds a plain pointer to the old shell, so it must be gone before the shell
    // is replaced below.
    if (client) client->DestroyWindows();
    client.reset();
    shell = std::make_unique<RecordingShell>();
    client = std::make_unique<CappClient>(shell.get());
    ASSERT_TRUE(client->CreateWindows(240, 320));
    Packet p;
    // The 6 counts the form as well as the five prompts, so a control added here must raise it.
    p.Seq(true, kSeq).Build("Kinds", 6).Form(240, 300).TextBox(1, "Item", 30, "abc", false, box1Events);
    p.TextBox(2, "Qty", 60).Button(3, "OK", 90);
    p.Append(enginescreen::Definition(engine, vxComboBox, 4, u"EA\u0003BOX", RECT{90, 130, 230, 152}));
    p.Append(enginescreen::Definition(engine, vxDataGrid, 5, u"", RECT{10, 170, 230, 290}, [](CmPrompt& prompt) {
      CmPropValue v;
      // U+0001 parts the column's fields: the title, then the alignment. The column is set before
      // the cell that lies in it.
      v.SetString(u"Item\u00010\u000180");
      prompt.SetProperty(PROP_LIST_SETCOLUMN, 1, 0, v);
      v.SetString(u"Bolt");
      prompt.SetProperty(PROP_CELL_VALUE, 1, 1, v);
    }));
    // The screen starts with counter 0 and the focus on box 2, so the first counted reply a case
    // causes carries 1.
    Show(p.Focus(1, 0, 2));
  }
  void Show(const Packet& p) {
    Feed(*client, p);
    ui::RunUntilIdle();
  }
  // Moving the focus this way must not send a counted reply: the cases for 19, 21 and 25 call it
  // first and still expect counter 1.
  void FocusOn(int prompt) { Show(Packet().Seq(false, kSeq).U8('3').U8(1).I16(client->GetReplyCounter()).I16(prompt)); }
  HWND Input() const { return client->GetInputWindow(); }
  // Held past the least time a pressed look shows, which a shorter tap waits out.
  void TapAt(const RECT& r) { ui::Tap(Input(), (r.left + r.right) / 2, (r.top + r.bottom) / 2, 150); }
  CuiTextBox* Box(int prompt) const { return static_cast<CuiTextBox*>(client->GetControl(prompt)); }

  screentest::TestHost engine;
  // Declared before `client`, so that it is destroyed after the client that points to it.
  std::unique_ptr<RecordingShell> shell;
  std::unique_ptr<CappClient> client;
};

struct KindCase {
  int kind;
  const char* what;
  // Event bits for text box 1; 0x08 gives it the search button that the case for kind 19 taps.
  uint32_t box1Events;
  std::function<void(ReplyKinds&)> act;
  // Called after `act`, so it can read the live client, as the button case does for the theme's
  // cell sizes.
  std::function<Bytes(ReplyKinds&)> expected;
  BYTE service = 0;
  bool raw = false;
};

TEST_F(ReplyKinds, EachKindIsWrittenAsTheTableSays) {
  // The button's centre, in canvas pixels, and the terminal cell under it.
  const POINT button{60, 105};
  const KindCase cases[] = {
      {1, "the changed value goes before the key that leaves the box", 0,
       [](ReplyKinds&) {
         // The focus is on the empty box 2, so its caret ends at 2. Anchor and caret are both
         // expected as 2, which means no selection.
         ui::Type(u"ab");
         ui::KeyPress(VK_TAB);
       },
       [](ReplyKinds&) { return Head(1, 1).I16(2).U8(1).Str("ab").I16(0).I16(2).I16(0).I16(2).b; }},
      {2, "a tap on a button", 0,
       // Held past the pressed look's least time, which a shorter tap waits out.
       [&](ReplyKinds& t) { ui::Tap(t.Input(), button.x, button.y, 150); },
       [&](ReplyKinds& t) {
         // The expected cell comes from the client's own theme, so the case holds whatever the
         // cell size is.
         CuiTheme& theme = t.client->GetTheme();
         return Head(2, 1).I16(3).I16(0).I16(0).I16(theme.XToColumn(button.x)).I16(theme.YToRow(button.y)).U8(0).b;
       }},
      {6, "a range dragged in a text box while the server takes the input", 0,
       [](ReplyKinds& t) {
         t.FocusOn(1);
         // Sent after the focus is on box 1, since the drag is to be reported for that box and
         // without a counter.
         t.Show(Packet().U8(0x9A).U8(4).U8(1).U8(kSeq).I16(0));
         const RECT& text = t.Box(1)->GetTextRect();
         const int y = (text.top + text.bottom) / 2;
         ui::PenDown(t.Input(), text.left, y);
         ui::PenMove(t.Input(), text.left + 40, y);
         // The release near the right edge takes the range to the end of "abc": anchor 0, caret 3.
         ui::PenUp(t.Input(), text.right - 2, y);
       },
       [](ReplyKinds&) { return Head(6).I16(1).I16(0).I16(0).I16(0).I16(3).b; }},
      {9, "a tap on another text box's label", 0,
       [](ReplyKinds& t) { t.TapAt(t.Box(1)->GetLabelRect()); },
       [](ReplyKinds&) { return Head(9, 1).I16(1).b; }},
      {10, "the scan characters set by the server", 0,
       [](ReplyKinds& t) { t.Show(Packet().U8(0x9A).U8(6).U8('$').U8(0)); },
       [](ReplyKinds&) { return Bytes{10, 1}; }},
      {11, "a command text", 0,
       [](ReplyKinds& t) { t.client->SendCommand(u"PICK"); },
       [](ReplyKinds&) { return Head(11, 1).Str("PICK").b; }},
      {12, "the server message box answered with Enter", 0,
       [](ReplyKinds& t) {
         // The reply carries the 3 from this packet where screen replies carry kSeq. The terminal
         // field's 7 and the pick list's 4 come back in the same way.
         t.Show(Packet().U8(':').U8(3).Str("Stock").Str("Order anyway?").U8(32).U8(MB_YESNO).U8('2').U8(4).U8(1));
         ui::KeyPress(VK_RETURN);
         ui::Advance(100);  // the button shows pressed first
       },
       [](ReplyKinds&) { return Packet().U8(12).U8(1).U8(3).I16(1).I32(0x10003).b; }},
      {13, "the terminal input field ended with Enter", 0,
       [](ReplyKinds& t) {
         // The last number before the text is the field's maximum length. With 0 here the two
         // digits do not end the field, so the Enter must.
         t.Show(Packet().U8('2').U8(3).U8(7).I16(2).I16(3).I16(0).Str(""));
         ui::Type(u"42\r");
       },
       [](ReplyKinds&) { return Packet().U8(13).U8(1).U8(7).Str("42").b; }},
      {14, "Tab on a text box", 0,
       [](ReplyKinds&) { ui::KeyPress(VK_TAB); },
       [](ReplyKinds&) { return Head(14, 1).U8(1).U8(0).I32(VK_TAB).b; }},
      {17, "text from another program", 0,
       [](ReplyKinds& t) {
         // Type 5, two unused bytes, an unused 16-bit number, the text.
         std::vector<BYTE> payload = {kCopyDataTypeText, 0, 0, 0, 0};
         // The text travels as UTF-16, low byte first. A high byte of 0 is right for ASCII letters
         // such as these; other text would need its real high byte.
         for (char16_t c : std::u16string(u"scan")) payload.insert(payload.end(), {static_cast<BYTE>(c), 0});
         payload.insert(payload.end(), {0, 0});
         COPYDATASTRUCT cds{kCopyDataText, static_cast<DWORD>(payload.size()), payload.data()};
         // SendMessageW returns after the window has handled the data, so the local payload lives
         // long enough.
         SendMessageW(t.client->GetMainWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
       },
       [](ReplyKinds&) { return Head(17, 1).Str("scan").b; }},
      {18, "the main window's new size", 0,
       [](ReplyKinds& t) {
         // The size differs from the 240 by 320 the window was created with, so there is a change
         // to report. SWP_NOMOVE makes the two zeros before it count for nothing.
         SetWindowPos(t.client->GetMainWindow(), nullptr, 0, 0, 200, 280, SWP_NOZORDER | SWP_NOMOVE);
         ui::RunUntilIdle();
       },
       [](ReplyKinds&) { return Packet().U8(18).U8(1).I32(200).I32(280).b; }},
      {19, "the search button of a text box", 0x08,
       [](ReplyKinds& t) {
         t.FocusOn(1);
         t.TapAt(t.Box(1)->GetButtonRect());
       },
       [](ReplyKinds&) { return Head(19, 1).I16(1).b; }},
      {20, "a pick list answered with Enter", 0,
       [](ReplyKinds& t) {
         t.Show(Packet().U8('9').U8(4).U8(1).Str("Item").I16(3).Str("A").Str("B").Str("C").U8('2').U8(2).I16(1));
         // The 13 at the end of the expected reply is VK_RETURN, the key that closed the list.
         ui::KeyPress(VK_RETURN);
       },
       [](ReplyKinds&) { return Packet().U8(20).U8(1).U8(4).I16(1).I32(13).b; }},
      {21, "the drop button of a combo box", 0,
       [](ReplyKinds& t) {
         t.FocusOn(4);
         t.TapAt(static_cast<CuiComboBox*>(t.client->GetControl(4))->ButtonRect());
       },
       [](ReplyKinds&) { return Head(21, 1).I16(4).I16(0).U8(1).b; }},
      {23, "keys typed while a reply is outstanding, before the next record", 0,
       [&](ReplyKinds& t) {
         // Tab sends record 14 with counter 1 and leaves it unanswered, so the "x" is held back.
         // The tap then forces the held text out first, as record 23 with counter 2.
         ui::KeyPress(VK_TAB);
         ui::Type(u"x");
         ui::Tap(t.Input(), button.x, button.y, 150);
       },
       [](ReplyKinds&) { return Head(23, 2).Str("x").b; }},
      {25, "Enter on a grid's cell", 0,
       [](ReplyKinds& t) {
         t.FocusOn(5);
         // The engine numbers the cell from 1, the reply from 0: cell 1, 1 is expected as 0, 0.
         // The closing 1 means edit mode on.
         ui::KeyPress(VK_RETURN);
       },
       [](ReplyKinds&) { return Head(25, 1).I16(5).I16(0).I16(0).U8(1).b; }},
      {255, "a packet of another screen", 0,
       [](ReplyKinds& t) { t.Show(Packet().Seq(false, kSeq + 1)); },
       [](ReplyKinds&) { return Bytes{255, 245}; }, 0, true},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + ": " + c.what);
    Start(c.box1Events);
    // Drops whatever the client sent while the screen was being built, so that the search below
    // sees what the act caused.
    shell->replies.clear();
    c.act(*this);
    const Reply* found = nullptr;
    // The search does not stop at a match, so the last reply of the kind is the one checked.
    // Replies of other kinds, such as the Tab record that follows a changed value, are passed
    // over.
    for (const Reply& r : shell->replies)
      if (!r.bytes.empty() && r.bytes[0] == c.kind) found = &r;
    // `found` is read next, so a missing reply ends the whole test here and the cases after it do
    // not run.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->bytes, c.expected(*this));
    EXPECT_EQ(found->service, c.service);
    EXPECT_EQ(found->raw, c.raw);
  }
}

}  // namespace
