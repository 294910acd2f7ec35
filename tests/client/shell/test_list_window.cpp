// The pick list window's look and its type-ahead, through the window layer:
// the heading is a box in the theme's box style with the column separators
// the grid lines ask for, the window shows what it rendered into its
// off-screen bitmap, and a search typed into a long list lets messages
// through while it walks the rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "client/shell/CappClient.h"
#include "common/gdi/CapiDPI.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/client/shell/ClientTestUtil.h"

using namespace clienttest;

namespace {

constexpr COLORREF kGrid = RGB(200, 0, 0), kHeading = RGB(0, 90, 160), kBack = RGB(250, 250, 240);

// Command '9' with three columns and `rows` rows (row 7 "Gamma", the rest
// "Item n"), then display mode 2 on row 0.
Packet ThreeColumns(int id, int rows) {
  Packet p;
  p.U8('9').U8(id).U8(3).Str("Item").Str("Bin").Str("Qty").I16(rows);
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    p.Str((i == 7 ? std::string("Gamma") : "Item " + n) + "\x02" + "B" + n + "\x02" + std::to_string(i * 3));
  }
  return p.U8('2').U8(2).I16(0);
}

COLORREF Pixel(const vx::Image& img, int x, int y) {
  const uint32_t p = img.pixels[static_cast<size_t>(y) * img.width + x];
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

class ListWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::uitest::UseOffscreen();
    vx::SetVirtualClock(true);
    ASSERT_TRUE(client.CreateWindows(240, 320));
    Feed(client, LoginScreen(5));
    shell.replies.clear();
  }
  void TearDown() override {
    client.DestroyWindows();
    vx::SetVirtualClock(false);
  }
  void Theme() {
    CuiTheme& t = client.GetTheme();
    t.SetByte(THM_SEARCH_GRIDLINES, 4 | 2);
    t.SetColor(THM_SEARCH_GRIDCOLOR, kGrid);
    t.SetColor(THM_LISTHEADING_BACKCOLOR1, kHeading);
    t.SetColor(THM_LISTHEADING_BACKCOLOR2, kHeading);
    t.SetByte(THM_LISTHEADING_BACKFILL, 1);
    t.SetColor(THM_SEARCH_BACKCOLOR1, kBack);
    t.SetColor(THM_SEARCH_BACKCOLOR2, kBack);
    t.SetColor(THM_SEARCH_FORECOLOR, RGB(20, 20, 20));
  }
  static void Shot(HWND hwnd, const char* name) {
    if (const char* dir = std::getenv("VEXLO_DIALOG_SHOTS"))
      vx::uitest::SaveScreenshot(hwnd, std::string(dir) + "/" + name + ".png");
  }

  RecordingShell shell;
  CappClient client{&shell};
};

TEST_F(ListWindow, TheHeadingIsABoxWithSeparatorsBetweenItsColumns) {
  Theme();
  Feed(client, ThreeColumns(2, 12));
  CuiListWindow& list = client.ListWindow();
  ASSERT_TRUE(list.IsVisible());
  vx::uitest::RunUntilIdle();
  Shot(client.GetMainWindow(), "list-window-heading");
  vx::Image img;
  ASSERT_TRUE(vx::ui::CaptureWindow(list.Handle(), img));
  const int head = list.HeadingHeight();
  const CuiGridView& view = list.View();
  // The list font's line, the heading padding and the box's insets.
  EXPECT_GE(head, view.LineHeight() + g_apiDPI.Scale(client.GetTheme().GetByte(THM_TITLE_PADDING)));
  EXPECT_EQ(view.m_rcItems.top, head) << "the rows start under the heading";
  // The box spans the window in the heading's colour (away from the text).
  EXPECT_EQ(Pixel(img, img.width - 3, head / 2), kHeading);
  EXPECT_NE(Pixel(img, img.width - 3, head + view.m_nRowHeight + 2), kHeading) << "the rows are not in it";
  // A separator in the grid colour before the second and the third column,
  // through the middle of the gap, down the heading's height; none before
  // the first.
  int separators = 0;
  const int y = head / 2;
  for (int x = 0; x < img.width; ++x)
    if (Pixel(img, x, y) == kGrid) ++separators;
  EXPECT_EQ(separators, 2);
  CuiListColumn* second = nullptr;
  ASSERT_TRUE(list.GetColumn(1, second));
  const int gapMiddle = view.m_rcItems.left + view.m_rcInsets.left + second->m_nX - view.m_nColumnGap / 2 - 1;
  EXPECT_EQ(Pixel(img, gapMiddle, y), kGrid);
  for (int yy = view.m_rcHeader.top + 1; yy < head - 1; ++yy) EXPECT_EQ(Pixel(img, gapMiddle, yy), kGrid) << yy;
  // What the window shows is the off-screen bitmap it rendered.
  HDC off = list.OffscreenDC();
  ASSERT_NE(off, nullptr);
  for (POINT p : {POINT{5, 5}, POINT{gapMiddle, y}, POINT{60, head + 20}, POINT{img.width - 20, img.height - 20}})
    EXPECT_EQ(GetPixel(off, p.x, p.y), Pixel(img, p.x, p.y)) << p.x << "," << p.y;
}

// A column's own font style draws its cells in that font: the pick list
// with its middle column bold differs from the plain one in that column's
// cells only.
TEST_F(ListWindow, AColumnsFontStyleDrawsItsCellsInIt) {
  Theme();
  const auto shown = [&](int fontStyle, int& binLeft, int& binRight) {
    Packet p;
    // The column record's fields up to its font style (the 21st), by U+0003.
    const std::string bin = "Bin" + std::string(20, '\x03') + std::to_string(fontStyle);
    p.U8('9').U8(2).U8(3).Str("Item").Str(bin).Str("Qty").I16(4);
    for (int i = 0; i < 4; ++i) p.Str("Item " + std::to_string(i) + "\x02" + "B" + std::to_string(i) + "\x02" + "7");
    Feed(client, p.U8('2').U8(2).I16(0));
    vx::uitest::RunUntilIdle();
    CuiListWindow& list = client.ListWindow();
    vx::Image img;
    EXPECT_TRUE(vx::ui::CaptureWindow(list.Handle(), img));
    CuiListColumn* column = nullptr;
    EXPECT_TRUE(list.GetColumn(1, column));
    const CuiGridView& view = list.View();
    binLeft = view.m_rcItems.left + view.m_rcInsets.left + column->m_nX;
    binRight = binLeft + column->m_nWidth;
    return img;
  };
  int plainLeft = 0, plainRight = 0, boldLeft = 0, boldRight = 0;
  const vx::Image plain = shown(0, plainLeft, plainRight);
  Shot(client.GetMainWindow(), "list-window-plain-column");
  const vx::Image bold = shown(2, boldLeft, boldRight);
  Shot(client.GetMainWindow(), "list-window-bold-column");
  ASSERT_EQ(plainLeft, boldLeft);
  const CuiGridView& view = client.ListWindow().View();
  // Rows 1 to 3: the selected row 0 is drawn in the selection's colours.
  int firstDiffer = 0, binDiffer = 0;
  for (int y = view.m_rcItems.top + view.m_nRowHeight; y < view.m_rcItems.top + 4 * view.m_nRowHeight; ++y) {
    for (int x = view.m_rcItems.left; x < plainLeft - view.m_nColumnGap; ++x)
      firstDiffer += Pixel(plain, x, y) != Pixel(bold, x, y);
    for (int x = plainLeft; x < std::min(plainRight, boldRight); ++x) binDiffer += Pixel(plain, x, y) != Pixel(bold, x, y);
  }
  EXPECT_EQ(firstDiffer, 0);
  EXPECT_GT(binDiffer, 20);
}

TEST_F(ListWindow, AListWithNoColumnsOrRowsKeepsItsHeading) {
  Theme();
  Feed(client, Packet().U8('9').U8(1).U8(0).I16(0).U8('2').U8(2).I16(0));
  CuiListWindow& list = client.ListWindow();
  ASSERT_TRUE(list.IsVisible());
  vx::uitest::RunUntilIdle();
  vx::Image img;
  ASSERT_TRUE(vx::ui::CaptureWindow(list.Handle(), img));
  ASSERT_GT(list.HeadingHeight(), 0);
  EXPECT_EQ(Pixel(img, img.width / 2, list.HeadingHeight() / 2), kHeading);
  EXPECT_EQ(Pixel(img, img.width / 2, img.height - 10), kBack);
}

TEST_F(ListWindow, ARightToLeftListReadsFromTheRightAndItsHeadingToo) {
  Theme();
  // The main window reads right to left: the list takes it at its making.
  const LONG_PTR ex = GetWindowLongPtrW(client.GetMainWindow(), GWL_EXSTYLE);
  SetWindowLongPtrW(client.GetMainWindow(), GWL_EXSTYLE, ex | WS_EX_LAYOUTRTL);
  Feed(client, ThreeColumns(2, 12));
  CuiListWindow& list = client.ListWindow();
  list.SetRightToLeft(true);
  vx::uitest::RunUntilIdle();
  Shot(client.GetMainWindow(), "list-window-right-to-left");
  vx::Image img;
  ASSERT_TRUE(vx::ui::CaptureWindow(list.Handle(), img));
  // The separators stand mirrored: where a left-to-right list has them at
  // x, this one has them at width - 1 - x.
  CuiListColumn* second = nullptr;
  ASSERT_TRUE(list.GetColumn(1, second));
  const CuiGridView& view = list.View();
  const int gapMiddle = view.m_rcItems.left + view.m_rcInsets.left + second->m_nX - view.m_nColumnGap / 2 - 1;
  EXPECT_EQ(Pixel(img, img.width - 1 - gapMiddle, list.HeadingHeight() / 2), kGrid);
  EXPECT_NE(Pixel(img, gapMiddle, list.HeadingHeight() / 2), kGrid);
  // The selected row (row 0) is marked across the window, under the heading.
  HDC off = list.OffscreenDC();
  EXPECT_EQ(GetPixel(off, 3, list.HeadingHeight() + 3), Pixel(img, 3, list.HeadingHeight() + 3));
}

// A window of the test's own: a message posted to it before a search is
// dispatched only if the search lets messages through.
struct Witness {
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APP + 7 && current) {
      current->seen = true;
      current->selectedThen = current->list->Selected();
      if (current->during) current->during();
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  HWND Make() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Witness::Proc;
    wc.lpszClassName = u"VexloTestWitness";
    RegisterClassW(&wc);
    current = this;
    return CreateWindowExW(0, u"VexloTestWitness", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  }
  ~Witness() { current = nullptr; }
  static inline Witness* current = nullptr;
  CuiListWindow* list = nullptr;
  std::function<void()> during;
  bool seen = false;
  int selectedThen = -1;
};

TEST_F(ListWindow, ALongSearchLetsMessagesThroughAndAListArrivingMeanwhileComesAfterIt) {
  // 1,000 rows; the one typed for is near the end, so the search walks past
  // several hundred rows before it is found.
  Packet p;
  p.U8('9').U8(6).U8(1).Str("Name").I16(1000);
  for (int i = 0; i < 1000; ++i) p.Str(i == 950 ? std::string("Zebra") : "Item " + std::to_string(i));
  Feed(client, p.U8('2').U8(2).I16(0));
  CuiListWindow& list = client.ListWindow();
  ASSERT_EQ(list.RowCount(), 1000);
  ASSERT_EQ(GetFocus(), list.Handle());
  Witness witness;
  witness.list = &list;
  HWND w = witness.Make();
  ASSERT_NE(w, nullptr);
  // The character goes straight to the list window's procedure, so the
  // posted message waits in the queue until something pumps it.
  ASSERT_TRUE(PostMessageW(w, WM_APP + 7, 0, 0));
  SendMessageW(list.Handle(), WM_CHAR, u'z', 1);
  EXPECT_TRUE(witness.seen) << "the search let the posted message through";
  EXPECT_EQ(witness.selectedThen, 0) << "before it had found the row";
  EXPECT_EQ(list.Selected(), 950);
  // A new list sent by the server while a search runs is applied after it.
  Packet next;
  next.U8('9').U8(8).U8(1).Str("Name").I16(2).Str("One").Str("Two");
  witness.seen = false;
  witness.during = [&] {
    client.AppendInput(next.b.data(), static_cast<LONG>(next.b.size()));
    client.ProcessScreenCommands();
    EXPECT_EQ(list.RowCount(), 1000) << "held while the rows are searched";
  };
  ASSERT_TRUE(PostMessageW(w, WM_APP + 7, 0, 0));
  SendMessageW(list.Handle(), WM_CHAR, u'q', 1);  // found nowhere: every row is walked
  EXPECT_TRUE(witness.seen);
  EXPECT_EQ(list.RowCount(), 2);
  EXPECT_EQ(list.ListId(), 8);
  EXPECT_EQ(list.Selected(), 0);
  DestroyWindow(w);
}

// Enter queued behind the typed character, as a scanner sends it, acts on the
// row the search finds, on a long list that lets messages through while it is
// searched as on a short one that does not; no report of the search follows it.
TEST_F(ListWindow, AKeyQueuedBehindTheTypingActsOnTheRowTheSearchFound) {
  for (const int rows : {1000, 40}) {
    const int target = rows - 30;
    Packet p;
    p.U8('9').U8(6).U8(1).Str("Name").I16(static_cast<int16_t>(rows));
    for (int i = 0; i < rows; ++i) p.Str(i == target ? std::string("Zebra") : "Item " + std::to_string(i));
    Feed(client, p.U8('2').U8(2).I16(0));
    CuiListWindow& list = client.ListWindow();
    ASSERT_EQ(list.RowCount(), rows);
    std::vector<std::pair<int, LONG>> reports;
    list.report = [&](BYTE, SHORT row, LONG key) { reports.emplace_back(row, key); };
    ASSERT_TRUE(PostMessageW(list.Handle(), WM_KEYDOWN, VK_RETURN, 0));
    SendMessageW(list.Handle(), WM_CHAR, u'z', 1);
    vx::uitest::RunUntilIdle();
    const std::vector<std::pair<int, LONG>> want{{target, 0}, {target, VK_RETURN}};
    EXPECT_EQ(reports, want) << rows << " rows";
    list.Hide();
  }
}

TEST_F(ListWindow, TypingDuringASearchStartsItOverWithTheLongerText) {
  Packet p;
  p.U8('9').U8(6).U8(1).Str("Name").I16(600);
  for (int i = 0; i < 600; ++i) {
    std::string name = "Item " + std::to_string(i);
    if (i == 450) name = "Zebra";
    if (i == 550) name = "Zinc";
    p.Str(name);
  }
  Feed(client, p.U8('2').U8(2).I16(0));
  CuiListWindow& list = client.ListWindow();
  Witness witness;
  witness.list = &list;
  HWND w = witness.Make();
  // The second character arrives while the first one's search walks the rows.
  witness.during = [&] { SendMessageW(list.Handle(), WM_CHAR, u'i', 0); };
  // The character goes straight to the list window's procedure, so the
  // posted message waits in the queue until something pumps it.
  ASSERT_TRUE(PostMessageW(w, WM_APP + 7, 0, 0));
  SendMessageW(list.Handle(), WM_CHAR, u'z', 1);
  EXPECT_TRUE(witness.seen);
  EXPECT_EQ(list.Selected(), 550) << "\"zi\" finds Zinc; the stale \"z\" search does not move it back";
  // The typing goes on from "zi".
  vx::uitest::Type(u"n");
  EXPECT_EQ(list.Selected(), 550);
  DestroyWindow(w);
}

}  // namespace
