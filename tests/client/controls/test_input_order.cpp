// The client keeps the order the user gave: what is typed or scanned while a
// list searches its entries acts after the search, as it would typed slowly;
// a flick ends with the screen it began on; characters typed during a
// signature stroke come before those typed after it. All input goes through
// the window layer, on the virtual clock and, where input keeps its own
// time, on the real one; what reaches the engine is checked record by record.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/controls/CuiListBox.h"
#include "client/controls/CuiSignature.h"
#include "client/shell/CappWindows.h"
#include "client/ui/CapiSip.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/GlobalMemory.h"
#include "platform/ui/UiTestHarness.h"
#include "platform/window/Reentry.h"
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
  // -1 once the list is gone (a host screen or the session's end replaced it).
  int Selected() {
    CuiControl* list = client.GetControl(1);
    return list ? list->GetSelectedIndex() : -1;
  }
  // The window layer's pen at a point of the input window.
  void Pen(vx::ui::Pen what, int x, int y) {
    POINT at{x, y};
    ClientToScreen(Input(), &at);
    vx::ui::InputPen(what, at);
  }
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
// Letters typed one by one into a list of 100 entries above a signature pad
// that covers the middle of the screen, each a search that works through the
// window messages at its first entry and again when it starts over; then a
// stroke drawn on the pad. The letters leave the list where typed slowly they
// leave it, and the stroke is taken as drawn.
TEST_F(InputOrder, LettersIntoAListAboveThePadThenAStroke) {
  std::u16string entries;
  for (int i = 0; i < 100; ++i) {
    entries += i ? u"\u0003K|Item " : u"K|Item ";
    for (char digit : std::to_string(i)) entries += static_cast<char16_t>(digit);
  }
  Packet p;
  p.Seq(true, kSeq).Build("Sign", 3).Form();
  p.Append(enginescreen::Definition(engine, vxListBox, 1, entries.c_str(), RECT{10, 30, 230, 90}));
  p.Append(enginescreen::Definition(engine, vxSignature, 2, u"", RECT{10, 110, 230, 290}));
  Show(p.Focus(1, client.GetReplyCounter(), 1));
  auto* pad = dynamic_cast<CuiSignature*>(client.GetControl(2));
  ASSERT_NE(pad, nullptr);
  const RECT area = pad->DrawingArea();
  RECT screen{};
  GetClientRect(Input(), &screen);
  const POINT middle{(screen.left + screen.right) / 2, (screen.top + screen.bottom) / 2};
  EXPECT_TRUE(middle.x >= area.left && middle.x < area.right && middle.y >= area.top && middle.y < area.bottom)
      << "the pad covers the middle of the screen";
  for (int i = 0; i < 20; ++i) {
    vx::ui::InputChar(u'i');  // "Item 0" each time: "ii" finds nothing and the search starts over
    ui::RunUntilIdle();
  }
  // The screen is looked up again: what came meanwhile may have ended it
  // (the host's end of session) or replaced it.
  CuiControl* list = client.GetControl(1);
  pad = dynamic_cast<CuiSignature*>(client.GetControl(2));
  ASSERT_TRUE(list && pad) << "the screen is still shown";
  EXPECT_EQ(list->GetSelectedIndex(), 0);
  EXPECT_EQ(pad->Strokes().GetLength(), 0) << "nothing drawn yet";
  Pen(vx::ui::Pen::Down, area.left + 10, area.top + 10);
  Pen(vx::ui::Pen::Move, area.left + 40, area.top + 30);
  Pen(vx::ui::Pen::Up, area.left + 90, area.top + 60);
  ui::RunUntilIdle();
  pad = dynamic_cast<CuiSignature*>(client.GetControl(2));
  ASSERT_NE(pad, nullptr) << "the screen is still shown";
  EXPECT_GT(pad->Strokes().GetLength(), 4) << "the stroke was taken";
}

TEST_F(InputOrder, CharactersTypedDuringAndAfterAStrokeKeepTheirOrder) {
  Packet p;
  p.Seq(true, kSeq).Build("Sign", 3).Form().TextBox(1, "Name", 10);
  p.Append(enginescreen::Definition(engine, vxSignature, 2, u"", RECT{20, 60, 220, 160}));
  Show(p.Focus(1, 0, 1));
  shell.replies.clear();
  auto* pad = dynamic_cast<CuiSignature*>(client.GetControl(2));
  ASSERT_NE(pad, nullptr);
  const RECT area = pad->DrawingArea();
  Pen(vx::ui::Pen::Down, area.left + 10, area.top + 10);
  Pen(vx::ui::Pen::Move, area.left + 40, area.top + 30);
  vx::ui::InputChar(u'x');
  Pen(vx::ui::Pen::Move, area.left + 60, area.top + 40);
  Pen(vx::ui::Pen::Up, area.left + 60, area.top + 40);
  vx::ui::InputChar(u'y');
  ui::RunUntilIdle();
  pad = dynamic_cast<CuiSignature*>(client.GetControl(2));
  ASSERT_NE(pad, nullptr) << "the screen is still shown";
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

// A stroke on the pad, from the pen's press to its own release: nothing else
// ends it, nor starts one on a screen the pen cannot reach. Each road to a
// stroke under way is given while the pen is down: the injector's taps (which
// no pen gives before it is lifted), and a press that waited in the queue
// while a window's handler disabled the frame, as a dialog does. The injector
// is on from before the client's windows are made, narrowed to each row's
// events; the release comes from the pen a moment later, and a stroke left
// waiting after it is ended by a helper after a few seconds.
class StrokeOnThePad : public InputOrder {
 protected:
  void SetUp() override {
    if (vxtest::Injected()) GTEST_SKIP() << "the test turns the injector on for chosen events itself";
    vx::reentry::Start(64, "no event yet");
    InputOrder::SetUp();
  }
  void TearDown() override {
    InputOrder::TearDown();
    vx::reentry::Stop();
  }
};

// Disables the frame when it gets kDisable: the dialogs' first step.
LRESULT CALLBACK DisablerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP + 21) EnableWindow(reinterpret_cast<HWND>(lp), FALSE);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST_F(StrokeOnThePad, OnlyThePensOwnReleaseEndsItAndAPressThatWaitedStartsNoneOnADisabledScreen) {
  constexpr UINT kDisable = WM_APP + 21;
  WNDCLASSW wc{};
  wc.lpfnWndProc = DisablerProc;
  wc.lpszClassName = u"StrokeTestDisabler";
  RegisterClassW(&wc);
  const HWND disabler = CreateWindowExW(0, u"StrokeTestDisabler", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                        nullptr, nullptr);
  ASSERT_NE(disabler, nullptr);
  Packet p;
  p.Seq(true, kSeq).Build("Sign", 2).Form();
  p.Append(enginescreen::Definition(engine, vxSignature, 1, u"", RECT{10, 40, 230, 290}));
  Show(p.Focus(1, client.GetReplyCounter(), 1));
  struct Road {
    const char* name;
    const char* injected;  // the injector's events offered while the pen is down ("" none)
    bool pressThatWaited;  // a press queued behind the pen's, the frame disabled before it is read
  };
  const Road roads[] = {
      {"the pen alone", "", false},
      {"the injector's taps", "client: tap", false},
      {"the injector's tap on the window in front", "on the window in front", false},
      {"a press that waited, reaching a disabled screen", "", true},
  };
  Bytes alone;
  for (const Road& road : roads) {
    auto* pad = dynamic_cast<CuiSignature*>(client.GetControl(1));
    ASSERT_NE(pad, nullptr) << road.name;
    Feed(client, Packet().U8('1').I16(1).U8(PROP_SIGNATURE_DATA).U8(0).I16(0).U8(27).I32(0));  // emptied
    const RECT a = pad->DrawingArea();
    ui::Advance(1000);  // the last row's press is long gone: this one is no double tap
    vx::reentry::Start(64, *road.injected ? road.injected : "no event");
    Pen(vx::ui::Pen::Down, a.left + 10, a.top + 10);
    Pen(vx::ui::Pen::Move, a.left + 40, a.top + 30);
    if (road.pressThatWaited) {
      PostMessageW(disabler, kDisable, 0, reinterpret_cast<LPARAM>(client.GetMainWindow()));
      PostMessageW(Input(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(a.left + 100, a.top + 100));
      Pen(vx::ui::Pen::Up, a.left + 90, a.top + 60);
    }
    std::atomic<bool> done{false}, rescued{false};
    std::thread pen([&] {
      if (!road.pressThatWaited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Pen(vx::ui::Pen::Up, a.left + 90, a.top + 60);
      }
      for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (done) return;
      rescued = true;
      PostMessageW(Input(), WM_LBUTTONUP, 0, MAKELONG(a.left + 5, a.top + 5));
    });
    ui::RunUntilIdle();
    done = true;
    pen.join();
    vx::reentry::Start(64, "no event");
    EnableWindow(client.GetMainWindow(), TRUE);
    EXPECT_FALSE(rescued) << road.name << ": a stroke waited for a release after the pen's";
    pad = dynamic_cast<CuiSignature*>(client.GetControl(1));
    ASSERT_NE(pad, nullptr) << road.name << ": the screen is still shown";
    const Bytes got(pad->Strokes().GetBuffer(), pad->Strokes().GetBuffer() + pad->Strokes().GetLength());
    if (alone.empty()) alone = got;
    EXPECT_EQ(got, alone) << road.name << ": the pad holds the pen's stroke alone";
  }
  EXPECT_GT(alone.size(), 4u) << "the pen's stroke was taken";
  DestroyWindow(disabler);
}

}  // namespace

// ---------------------------------------------------------------------------
// On the real clock: input given while a list searches, each piece with its
// own time, compared with the same input given slowly (handled as it comes).

namespace {

// The window layer's pen at a point of a window's client area.
void PenAt(HWND hwnd, vx::ui::Pen what, int x, int y) {
  POINT at{x, y};
  ClientToScreen(hwnd, &at);
  vx::ui::InputPen(what, at);
}

void Key(UINT vk, bool down) { vx::ui::InputKey(vk, down); }

void RealSleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Longer than the double-tap time: a tap after this pause is no second tap.
constexpr DWORD kApart = 600;

class HeldInput : public InputOrder {
 protected:
  void SetUp() override {
    InputOrder::SetUp();
    vx::SetVirtualClock(false);
  }
  // The bar shown with one server button; its middle in the bar's client
  // coordinates.
  POINT ShowBarButton() {
    Show(Packet().U8('k').U8(1));
    EXPECT_TRUE(g_apiSip.WaitReady());
    Show(Packet().U8('h').I16(-1).Str("PICK").Str("Pick").Str(""));
    CuiCommandBar& bar = client.CommandBar();
    EXPECT_EQ(bar.ServerButtons().size(), 1u);
    if (bar.ServerButtons().empty()) return POINT{};
    const RECT r = bar.ServerButtons()[0]->rect;
    return POINT{(r.left + r.right) / 2 - bar.ScrollOffset(), (r.top + r.bottom) / 2};
  }
  // What the bar's press and the look it shows leave behind has gone out.
  void SettleBar() {
    ui::RunUntilIdle();
    RealSleep(CuiCommandBar::kPressedMs * 3);
    ui::RunUntilIdle();
  }
  // The records sent, each without its counter (a screen shown again goes
  // on counting); a list's record has none.
  std::vector<Bytes> Sent() const {
    std::vector<Bytes> sent;
    for (const Reply& r : shell.replies) {
      Bytes b = r.bytes;
      if (b.size() >= 5 && b[0] != kReplyListEvent) b.erase(b.begin() + 3, b.begin() + 5);
      sent.push_back(b);
    }
    return sent;
  }
  // A pick list of 1,000 rows ("Item n", row 450 "Zulu"), shown.
  void ShowPickList() {
    Packet p;
    p.U8('9').U8(6).U8(1).Str("Name").I16(1000);
    for (int i = 0; i < 1000; ++i) p.Str(i == 450 ? std::string("Zulu") : "Item " + std::to_string(i));
    Show(p.U8('2').U8(2).I16(0));
    ASSERT_EQ(GetFocus(), client.ListWindow().Handle());
    shell.replies.clear();
  }
};

}  // namespace

// The host ends the session while a letter typed into a list is sought: the
// end waits for the search, which goes on with a list that is still there,
// and then the session ends with its screen.
TEST_F(HeldInput, TheSessionsEndDuringASearchWaitsForItInEveryList) {
  for (const ListCase& c : kLists) {
    ShowList(c);
    shell.exits.clear();
    vx::ui::InputChar(u'b');
    ASSERT_TRUE(PostMessageW(client.GetMainWindow(), WM_APP_ENDSESSION, 0, kEscEndSession));
    ui::RunUntilIdle();
    EXPECT_EQ(shell.exits.size(), 1u) << c.name << ": the session ended";
    EXPECT_EQ(client.GetControlCount(), 0u) << c.name << ": with its screen";
  }
}

// A letter into a list and at once a stroke on the pad: the stroke is
// recorded as drawn (every point), and the client is not left waiting for a
// release (a helper taps the pad after a while, as the stuck user would).
TEST_F(HeldInput, AStrokeRightAfterALetterIsRecordedAsDrawn) {
  auto screen = [&] {
    Packet p;
    p.Seq(true, kSeq).Build("Sign", 3).Form();
    p.Append(enginescreen::Definition(engine, vxListBox, 1, kLists[0].source, RECT{10, 30, 230, 90}));
    p.Append(enginescreen::Definition(engine, vxSignature, 2, u"", RECT{10, 110, 230, 290}));
    Show(p.Focus(1, client.GetReplyCounter(), 1));
  };
  auto strokes = [&](bool letter) {
    RealSleep(kApart);
    screen();
    auto* pad = dynamic_cast<CuiSignature*>(client.GetControl(2));
    EXPECT_NE(pad, nullptr);
    if (!pad) return Bytes();
    const RECT a = pad->DrawingArea();
    if (letter) vx::ui::InputChar(u'b');
    PenAt(Input(), vx::ui::Pen::Down, a.left + 10, a.top + 10);
    PenAt(Input(), vx::ui::Pen::Move, a.left + 40, a.top + 30);
    PenAt(Input(), vx::ui::Pen::Move, a.left + 90, a.top + 60);
    PenAt(Input(), vx::ui::Pen::Up, a.left + 150, a.top + 80);
    std::atomic<bool> done{false}, rescued{false};
    std::thread rescue([&] {
      for (int i = 0; i < 300 && !done; ++i) RealSleep(10);
      if (done) return;
      rescued = true;
      PenAt(Input(), vx::ui::Pen::Down, a.left + 5, a.top + 5);
      PenAt(Input(), vx::ui::Pen::Up, a.left + 5, a.top + 5);
    });
    ui::RunUntilIdle();
    done = true;
    rescue.join();
    EXPECT_FALSE(rescued) << (letter ? "after a letter" : "alone") << ": the stroke waited for another tap";
    pad = dynamic_cast<CuiSignature*>(client.GetControl(2));
    EXPECT_NE(pad, nullptr) << "the screen is still shown";
    if (!pad) return Bytes();
    const CbyteBuf& s = pad->Strokes();
    return Bytes(s.GetBuffer(), s.GetBuffer() + s.GetLength());
  };
  const Bytes alone = strokes(false);
  ASSERT_GT(alone.size(), 4u);
  EXPECT_EQ(strokes(true), alone);
}

// A bar button pressed, held past its pressed look, and released right
// after a letter typed into a list: the letter's choice goes out first, as
// when the letter was handled before the release.
TEST_F(HeldInput, ABarButtonReleasedAfterALetterAnswersAfterTheLettersChoice) {
  const POINT button = ShowBarButton();
  const HWND bar = client.CommandBar().Handle();
  std::vector<Bytes> slow, quick;
  // Both presses must stay taps, released within the tap's time: on a loaded
  // machine the slow round's handling of the letter can outlast it, and the
  // press is then rightly no tap. Such a pair is given again.
  for (int pair = 0; pair < 5; ++pair) {
    bool taps = true;
    for (const bool atOnce : {false, true}) {
      ShowList(kLists[0]);
      RealSleep(kApart);
      const DWORD before = GetTickCount();
      PenAt(bar, vx::ui::Pen::Down, button.x, button.y);
      ui::RunUntilIdle();
      RealSleep(CuiCommandBar::kPressedMs + 50);
      vx::ui::InputChar(u'b');
      if (!atOnce) ui::RunUntilIdle();
      PenAt(bar, vx::ui::Pen::Up, button.x, button.y);
      taps = taps && GetTickCount() - before <= CuiCommandBar::kTapMs;
      SettleBar();
      ui::KeyPress(VK_TAB);
      (atOnce ? quick : slow) = Sent();
    }
    if (taps) break;
  }
  EXPECT_EQ(quick, slow) << "at once, against slowly";
  ASSERT_GE(slow.size(), 2u);
  EXPECT_EQ(slow[0][0], kReplyValue) << "the letter's choice first";
  EXPECT_EQ(slow[1][0], kReplyCommand) << "then the button's";
  EXPECT_EQ(Selected(), 1);
}

// A bar tap and at once Enter on the shown pick list: the tap's command,
// then the list's answer.
TEST_F(HeldInput, ABarTapThenEnterOnAPickListGoOutInThatOrder) {
  const POINT button = ShowBarButton();
  ShowPickList();
  const HWND bar = client.CommandBar().Handle();
  POINT at = button;
  ClientToScreen(bar, &at);
  ASSERT_EQ(WindowFromPoint(at), bar) << "the bar lies over the list";
  PenAt(bar, vx::ui::Pen::Down, button.x, button.y);
  PenAt(bar, vx::ui::Pen::Up, button.x, button.y);
  Key(VK_RETURN, true);
  Key(VK_RETURN, false);
  SettleBar();
  EXPECT_EQ(Kinds(), (std::vector<int>{kReplyCommand, kReplyListEvent}));
}

// Two taps on a bar button, the second while the first still shows pressed
// or soon after: the button is performed twice, once for each tap.
TEST_F(HeldInput, ADoubleTapOnABarButtonPerformsItTwice) {
  const POINT button = ShowBarButton();
  const HWND bar = client.CommandBar().Handle();
  for (const DWORD gap : {20u, 60u, 150u}) {
    RealSleep(kApart);
    shell.replies.clear();
    PenAt(bar, vx::ui::Pen::Down, button.x, button.y);
    PenAt(bar, vx::ui::Pen::Up, button.x, button.y);
    ui::RunUntilIdle();
    RealSleep(gap);
    PenAt(bar, vx::ui::Pen::Down, button.x, button.y);
    PenAt(bar, vx::ui::Pen::Up, button.x, button.y);
    SettleBar();
    EXPECT_EQ(Kinds(), (std::vector<int>{kReplyCommand, kReplyCommand})) << gap << " ms apart";
  }
}

// Typing, Enter, scanned labels and a tap on the pick list, given while its
// 1,000 rows are searched: the rows reported are those reported when each
// piece is handled as it comes.
TEST_F(HeldInput, APickListAnswersHeldInputAsItAnswersItSlowly) {
  const struct {
    const char* name;
    std::u16string typed;  // '\r' is Enter; '@' a tap on the list's third row
  } cases[] = {{"z, Enter, i", u"z\ri"}, {"two labels", u"Item 7\rItem 9\r"}, {"z, Enter, a tap", u"z\r@"}};
  for (const auto& c : cases) {
    std::vector<Bytes> slow;
    for (const bool quick : {false, true}) {
      RealSleep(kApart);
      ShowPickList();
      CuiListWindow& list = client.ListWindow();
      const int rowY = list.HeadingHeight() + list.View().m_nRowHeight * 2 + list.View().m_nRowHeight / 2;
      for (const char16_t ch : c.typed) {
        if (ch == u'\r') {
          Key(VK_RETURN, true);
          Key(VK_RETURN, false);
        } else if (ch == u'@') {
          PenAt(list.Handle(), vx::ui::Pen::Down, 40, rowY);
          PenAt(list.Handle(), vx::ui::Pen::Up, 40, rowY);
        } else {
          vx::ui::InputChar(ch);
        }
        if (!quick) ui::RunUntilIdle();
      }
      ui::RunUntilIdle();
      if (!quick) slow = Sent();
      EXPECT_EQ(Sent(), slow) << c.name << (quick ? " at once" : " slowly");
    }
    EXPECT_FALSE(slow.empty()) << c.name;
  }
}

// After a letter into a list: two taps on a row 600 ms apart, and a pen
// held on a row for a second. Each keeps its own time: single taps, and a
// held pen that is no tap, as when handled as they come.
TEST_F(HeldInput, HeldTapsKeepTheirTime) {
  ShowList(kLists[0]);
  auto* list = dynamic_cast<CuiListBox*>(client.GetControl(1));
  ASSERT_NE(list, nullptr);
  CuiListRow* row = nullptr;
  ASSERT_TRUE(list->GetRow(0, row));
  const RECT items = list->View()->m_rcItems;
  const POINT apple{items.left + 20, items.top + row->m_nTop + row->m_nHeight / 2};
  const struct {
    const char* name;
    DWORD hold, gap;  // a second tap `gap` ms after the first when gap > 0
  } cases[] = {{"two taps 600 ms apart", 30, 600}, {"a pen held a second", 1000, 0}};
  for (const auto& c : cases) {
    std::vector<Bytes> slow;
    for (const bool quick : {false, true}) {
      ShowList(kLists[0]);
      RealSleep(kApart);
      vx::ui::InputChar(u'b');
      if (!quick) ui::RunUntilIdle();
      for (int tap = 0; tap < (c.gap ? 2 : 1); ++tap) {
        if (tap) RealSleep(c.gap);
        PenAt(Input(), vx::ui::Pen::Down, apple.x, apple.y);
        if (!quick) ui::RunUntilIdle();
        RealSleep(c.hold);
        PenAt(Input(), vx::ui::Pen::Up, apple.x, apple.y);
        if (!quick) ui::RunUntilIdle();
      }
      ui::RunUntilIdle();
      ui::KeyPress(VK_TAB);
      if (!quick) slow = Sent();
      EXPECT_EQ(Sent(), slow) << c.name << (quick ? " at once" : " slowly");
    }
  }
}

// A scanner with a prefix and no suffix ends its label with silence: "A17",
// a pause, then the user's "2", all given during a search, send "A17" as the
// label and put the 2 into the list.
TEST_F(HeldInput, AScanWithoutASuffixEndsAtItsSilenceAfterASearch) {
  Show(Packet().U8(kCmdSession).U8(kSessionScanChars).U8('$').U8(0));
  std::vector<Bytes> slow;
  for (const bool quick : {false, true}) {
    ShowList(kLists[0]);
    vx::ui::InputChar(u'b');
    for (char16_t ch : std::u16string(u"$A17")) vx::ui::InputChar(ch);
    if (!quick) ui::RunUntilIdle();
    RealSleep(CappInputWnd::kWedgeCheckMs + 100);
    if (!quick) ui::RunUntilIdle();
    vx::ui::InputChar(u'2');
    ui::RunUntilIdle();
    ui::KeyPress(VK_TAB);
    if (!quick) slow = Sent();
    EXPECT_EQ(Sent(), slow) << (quick ? "at once" : "slowly");
  }
  const Bytes label = Packet().Str("A17").b;
  bool found = false;
  for (const Bytes& b : slow)
    found = found || (b[0] == kReplyText && b.size() >= label.size() && Bytes(b.end() - label.size(), b.end()) == label);
  EXPECT_TRUE(found) << "the label alone";
}

// Ctrl+V and Shift+Tab given during a search: the paste and the shifted Tab
// go out as they do when handled as they come.
TEST_F(HeldInput, ModifiersKeepTheirStateDuringASearch) {
  ASSERT_TRUE(OpenClipboard(Input()));
  EmptyClipboard();
  const std::u16string pasted = u"X1";
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (pasted.size() + 1) * sizeof(WCHAR));
  ASSERT_NE(block, nullptr);
  std::memcpy(GlobalLock(block), pasted.c_str(), (pasted.size() + 1) * sizeof(WCHAR));
  GlobalUnlock(block);
  ASSERT_TRUE(SetClipboardData(CF_UNICODETEXT, block));
  CloseClipboard();
  const struct {
    const char* name;
    UINT modifier, key;
    int kind;  // the record it makes
  } cases[] = {{"Ctrl+V", VK_CONTROL, 'V', kReplyText}, {"Shift+Tab", VK_SHIFT, VK_TAB, kReplyKey}};
  for (const auto& c : cases) {
    std::vector<Bytes> slow;
    for (const bool quick : {false, true}) {
      ShowList(kLists[0]);
      vx::ui::InputChar(u'b');
      for (const auto& [vk, down] : {std::pair{c.modifier, true}, {c.key, true}, {c.key, false}, {c.modifier, false}}) {
        Key(vk, down);
        if (!quick) ui::RunUntilIdle();
      }
      ui::RunUntilIdle();
      if (!quick) slow = Sent();
      EXPECT_EQ(Sent(), slow) << c.name << (quick ? " at once" : " slowly");
    }
    EXPECT_TRUE(std::any_of(slow.begin(), slow.end(), [&](const Bytes& b) { return b[0] == c.kind; })) << c.name;
  }
}

// Alt+Down on a combo box, then the host's pick list takes the keys and the
// keys' release goes there: once the form is back, an Alt alone answers
// nothing.
TEST_F(HeldInput, AnAltDownWhoseReleaseWentToAListIsForgotten) {
  ShowList(kLists[1]);
  Key(VK_MENU, true);
  Key(VK_DOWN, true);
  ui::RunUntilIdle();
  ShowPickList();
  Key(VK_DOWN, false);
  Key(VK_MENU, false);
  ui::RunUntilIdle();
  Show(Packet().Focus(1, client.GetReplyCounter(), 1));
  ASSERT_EQ(GetFocus(), Input());
  shell.replies.clear();
  Key(VK_MENU, true);
  Key(VK_MENU, false);
  SettleBar();
  EXPECT_TRUE(std::none_of(shell.replies.begin(), shell.replies.end(),
                           [](const Reply& r) { return !r.bytes.empty() && r.bytes[0] == kReplyActivate; }));
}

// A slow drag of the whole form, 100 px upwards over one second: given while
// the client is busy, every point waits in the queue until the drag is over,
// and the form still scrolls the finger's 100 px and comes to rest, as when
// each point is handled as it comes. (Each point is read where the finger
// was on the screen when the point is taken, not where it lay in a window the
// points before it have moved since.)
TEST_F(HeldInput, ASlowDragQueuedWhileBusyScrollsTheFingersDistance) {
  auto tall = [] {
    Packet p;
    p.Seq(true, kSeq).Build("Tall", 2).Form(240, 2000).Label(1, "Top", 2);
    return p.Focus(1, 0, 0);
  };
  constexpr int kSteps = 20, kStepPx = 5, kStepMs = 50;
  for (const bool busy : {false, true}) {
    Show(tall());
    ASSERT_EQ(client.GetScrollY(), 0);
    // Screen points: the input window is where it is before the drag.
    POINT at{100, 250};
    ClientToScreen(Input(), &at);
    auto give = [&](vx::ui::Pen what, LONG y) {
      vx::ui::InputPen(what, POINT{at.x, y});
      if (!busy) ui::RunUntilIdle();
    };
    give(vx::ui::Pen::Down, at.y);
    for (int i = 1; i <= kSteps; ++i) {
      RealSleep(kStepMs);
      give(vx::ui::Pen::Move, at.y - i * kStepPx);
    }
    give(vx::ui::Pen::Up, at.y - kSteps * kStepPx);
    ui::RunUntilIdle();
    const char* how = busy ? "queued while busy" : "handled as given";
    EXPECT_EQ(client.GetScrollY(), kSteps * kStepPx) << how;
    EXPECT_FALSE(client.Input().GetTouchTracker().IsMomentum()) << how << ": a slow drag does not coast";
    RealSleep(300);
    ui::RunUntilIdle();
    EXPECT_EQ(client.GetScrollY(), kSteps * kStepPx) << how << ": still where the finger left it";
  }
}
