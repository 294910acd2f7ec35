// The client keeps the order the user gave: what is typed or scanned while a
// list searches its entries acts after the search, as it would typed slowly;
// a flick ends with the screen it began on; characters typed during a
// signature stroke come before those typed after it. All input goes through
// the window layer on the virtual clock; what reaches the engine is checked
// record by record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/controls/CuiListBox.h"
#include "client/controls/CuiSignature.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/client/controls/EngineScreen.h"
#include "tests/client/shell/WindowedClient.h"

using namespace clienttest;
using namespace ScreenWire;
namespace ui = vx::uitest;

namespace {

constexpr int kSeq = 4;

struct ListCase {
  const char* name;
  int type;
  const char16_t* source;  // the design's entries; empty: added as the script does
  RECT field;
};

const RECT kTall{10, 40, 230, 240};

const ListCase kLists[] = {
    {"list box", vxListBox, u"A|Apple\u0003B|Banana\u0003C|Bcd", kTall},
    {"combo box", vxComboBox, u"A|Apple\u0003B|Banana\u0003C|Bcd", RECT{10, 40, 230, 62}},
    {"list view", vxListView, u"", kTall},
    {"button list", vxButtonList, u"", kTall},
    {"desktop", vxDesktop, u"|Apple\u0003|Banana\u0003|Bcd", kTall},
    {"image list", vxImageList, u"", kTall},
    {"multi-column list", vxMultiList, u"", kTall},
};

class InputOrder : public WindowedClient {
 protected:
  // The engine's list of the case's type (prompt 1, focused) holding Apple,
  // Banana and Bcd; what the client sent before is forgotten.
  void ShowList(const ListCase& c) {
    Packet p;
    p.Seq(true, kSeq).Build("Fruit", 2).Form();
    p.Append(enginescreen::Definition(engine, c.type, 1, c.source, c.field, [&](CmPrompt& prompt) {
      if (*c.source) return;
      CmPropValue v;
      int position = 0;
      for (const char16_t* row : {u"A\u0001Apple", u"B\u0001Banana", u"C\u0001Bcd"}) {
        v.SetString(row);
        prompt.SetProperty(PROP_LIST_ADDITEM, 0, ++position, v);
      }
    }));
    // The engine has seen every reply so far: typing is the list's.
    Show(p.Focus(1, client.GetReplyCounter(), 1));
    shell.replies.clear();
  }
  int Selected() { return client.GetControl(1)->GetSelectedIndex(); }
  std::vector<int> Kinds() const {
    std::vector<int> k;
    for (const Reply& r : shell.replies) k.push_back(r.bytes.empty() ? -1 : r.bytes[0]);
    return k;
  }

  screentest::TestHost engine;
};

// Both characters are queued before the first is handled, as a quick typist
// or a scanner leaves them: the second waits for the first one's search.
TEST_F(InputOrder, TypedQuicklyEveryListSelectsWhatItSelectsTypedSlowly) {
  for (const ListCase& c : kLists) {
    ShowList(c);
    ui::Type(u"b");
    ui::Type(u"c");
    const int slow = Selected();
    EXPECT_EQ(slow, 2) << c.name << ": \"bc\" is Bcd";
    ShowList(c);
    ui::Type(u"bc");
    EXPECT_EQ(Selected(), slow) << c.name << " typed quickly";
  }
}

// A scanner's long label with no prefix, then Enter and Tab, typed into the
// list: more characters than one breath of the search takes are still queued
// when the held ones are handed back, and the search each of those makes lets
// them through. They act after the ones held before them: the label selects
// what it selects typed slowly, and the same records go out.
TEST_F(InputOrder, ALongLabelTypedQuicklyKeepsItsOrder) {
  const std::u16string label = std::u16string(60, u'a') + u"b";
  for (const ListCase& c : kLists) {
    std::vector<int> slow;
    for (const bool quick : {false, true}) {
      ShowList(c);
      for (char16_t ch : label) {
        vx::ui::InputChar(ch);
        if (!quick) ui::RunUntilIdle();
      }
      vx::ui::InputKey(VK_RETURN, true);
      vx::ui::InputKey(VK_RETURN, false);
      ui::RunUntilIdle();
      EXPECT_EQ(Selected(), 1) << c.name << (quick ? " at once" : " slowly") << ": the label ends in b, Banana";
      ui::KeyPress(VK_TAB);
      if (!quick) slow = Kinds();
      EXPECT_EQ(Kinds(), slow) << c.name;
    }
  }
}

// A letter, Enter and a tap on a button, all queued before the letter is
// handled: the host gets them in that order, as when done slowly.
TEST_F(InputOrder, ATapAfterALetterAndEnterComesAfterThem) {
  std::vector<int> slow;
  for (const bool quick : {false, true}) {
    Packet p;
    p.Seq(true, kSeq).Build("Fruit", 3).Form().Button(2, "Go", 200);
    p.Append(enginescreen::Definition(engine, vxListBox, 1, kLists[0].source, RECT{10, 40, 230, 140}));
    Show(p.Focus(1, client.GetReplyCounter(), 1));
    shell.replies.clear();
    ui::Advance(1000);
    POINT go{60, 215};
    ClientToScreen(Input(), &go);
    vx::ui::InputChar(u'b');
    if (!quick) ui::RunUntilIdle();
    vx::ui::InputKey(VK_RETURN, true);
    vx::ui::InputKey(VK_RETURN, false);
    if (!quick) ui::RunUntilIdle();
    vx::ui::InputPen(vx::ui::Pen::Down, go);
    vx::ui::InputPen(vx::ui::Pen::Up, go);
    ui::Advance(300);
    if (!quick) slow = Kinds();
    EXPECT_EQ(Kinds(), slow) << (quick ? "at once" : "slowly");
  }
  EXPECT_EQ(slow, (std::vector<int>{kReplyValue, kReplyKey, kReplyClick}));
}

// A tap on a row that arrives while a typed letter is sought is the later
// choice: the search that was under way does not take it back.
TEST_F(InputOrder, ATapDuringTheSearchOutranksIt) {
  ShowList(kLists[0]);
  auto* list = dynamic_cast<CuiListBox*>(client.GetControl(1));
  ASSERT_NE(list, nullptr);
  CuiListRow* row = nullptr;
  ASSERT_TRUE(list->GetRow(0, row));
  ASSERT_GT(row->m_nHeight, 0) << "laid out by the paint";
  const RECT items = list->View()->m_rcItems;
  POINT apple{items.left + 20, items.top + row->m_nTop + row->m_nHeight / 2};
  ClientToScreen(Input(), &apple);
  vx::ui::InputChar(u'b');
  vx::ui::InputPen(vx::ui::Pen::Down, apple);
  vx::ui::InputPen(vx::ui::Pen::Up, apple);
  ui::RunUntilIdle();
  EXPECT_EQ(Selected(), 0) << "Apple, tapped after Banana was typed";
}

// A letter followed at once by Enter, or by a scanner's label and its Enter:
// the letter's choice goes out first (record 1), as when typed slowly.
TEST_F(InputOrder, ALetterThenEnterOrAScanSendsTheLettersChoiceFirst) {
  Show(Packet().U8(kCmdSession).U8(kSessionScanChars).U8('$').U8(0));
  const struct {
    const char* name;
    std::u16string scan;  // characters after the letter, then Enter
    std::vector<int> kinds;
  } cases[] = {{"Enter", u"", {kReplyValue, kReplyKey}},
               {"a scan", u"$4711", {kReplyValue, kReplyText, kReplyKey}}};
  for (const auto& c : cases) {
    for (const bool quick : {false, true}) {
      ShowList(kLists[0]);
      vx::ui::InputChar(u'b');
      if (!quick) ui::RunUntilIdle();
      for (char16_t ch : c.scan) vx::ui::InputChar(ch);
      vx::ui::InputKey(VK_RETURN, true);
      vx::ui::InputKey(VK_RETURN, false);
      ui::RunUntilIdle();
      EXPECT_EQ(Kinds(), c.kinds) << c.name << (quick ? " at once" : " slowly");
      // Record 1 of the list box (prompt 1): kind 2, the found row (Banana), column 0.
      ASSERT_FALSE(shell.replies.empty());
      Bytes value = shell.replies[0].bytes;
      ASSERT_GE(value.size(), 5u);
      value.erase(value.begin() + 3, value.begin() + 5);  // the counter
      EXPECT_EQ(value, (Bytes{1, 1, kSeq, 0, 1, 2, 0, 1, 0, 0})) << c.name;
      EXPECT_EQ(Selected(), 1) << c.name;
    }
  }
}

// A tall form flicked upwards coasts; the host's next screen stops it there:
// the new screen stays at its top.
TEST_F(InputOrder, AFlickEndsWhenTheHostReplacesTheScreen) {
  auto tall = [] {
    Packet p;
    p.Seq(true, kSeq).Build("Tall", 2).Form(240, 2000).Label(1, "Top", 2);
    return p.Focus(1, 0, 0);
  };
  Show(tall());
  ui::PenDown(Input(), 100, 260);
  vx::AdvanceClock(20);
  ui::PenMove(Input(), 100, 230);
  vx::AdvanceClock(20);
  ui::PenMove(Input(), 100, 180);
  vx::AdvanceClock(20);
  ui::PenUp(Input(), 100, 140);
  ASSERT_TRUE(client.Input().GetTouchTracker().IsMomentum()) << "the flick coasts";
  ASSERT_GT(client.GetScrollY(), 0);
  Show(tall());
  EXPECT_EQ(client.GetScrollY(), 0);
  ui::Advance(2000);
  EXPECT_EQ(client.GetScrollY(), 0) << "the old flick does not scroll the new screen";
  EXPECT_FALSE(client.Input().GetTouchTracker().IsMomentum());
}

// 'x' typed while the pen signs, 'y' after it lifts, all queued before the
// stroke is read: the engine gets "xy" (here as the type-ahead the pad's
// focus request makes them, sent with the next key).
TEST_F(InputOrder, CharactersTypedDuringAndAfterAStrokeKeepTheirOrder) {
  Packet p;
  p.Seq(true, kSeq).Build("Sign", 3).Form().TextBox(1, "Name", 10);
  p.Append(enginescreen::Definition(engine, vxSignature, 2, u"", RECT{20, 60, 220, 160}));
  Show(p.Focus(1, 0, 1));
  shell.replies.clear();
  auto* pad = dynamic_cast<CuiSignature*>(client.GetControl(2));
  ASSERT_NE(pad, nullptr);
  const RECT area = pad->DrawingArea();
  auto pen = [&](vx::ui::Pen what, int x, int y) {
    POINT at{x, y};
    ClientToScreen(Input(), &at);
    vx::ui::InputPen(what, at);
  };
  pen(vx::ui::Pen::Down, area.left + 10, area.top + 10);
  pen(vx::ui::Pen::Move, area.left + 40, area.top + 30);
  vx::ui::InputChar(u'x');
  pen(vx::ui::Pen::Move, area.left + 60, area.top + 40);
  pen(vx::ui::Pen::Up, area.left + 60, area.top + 40);
  vx::ui::InputChar(u'y');
  ui::RunUntilIdle();
  ASSERT_GT(pad->Strokes().GetLength(), 4) << "the stroke was taken";
  ui::KeyPress(VK_TAB);
  const Bytes typed = Packet().Str("xy").b;
  bool found = false;
  for (const Reply& r : shell.replies) {
    if (r.bytes.empty() || r.bytes[0] != kReplyTypeAhead) continue;
    found = true;
    ASSERT_GE(r.bytes.size(), typed.size());
    EXPECT_EQ(Bytes(r.bytes.end() - typed.size(), r.bytes.end()), typed);
  }
  EXPECT_TRUE(found) << "the typing went out as type-ahead";
}

}  // namespace
