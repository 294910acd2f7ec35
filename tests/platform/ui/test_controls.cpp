// The common controls of the window layer: the progress bar's messages and
// picture, the push button's clicks, topmost popups staying on top, and word
// breaking in DrawTextW.
#include <gtest/gtest.h>

#include "tests/platform/ui/UiTestUtil.h"
#include "tests/support/TestSupport.h"

namespace {

using uitest::UiTest;

// Checks controls, stacking order and text measuring by sending messages or simulated input and
// comparing the answers, the log and single pixels with worked-out values. Both control fixtures
// run UiTest::SetUp first, then build one control on a white parent. Just the parent is given to
// Keep, as the control goes when its parent is destroyed. Pixels are read after RunUntilIdle, so
// that pending paints have run before PixelAt captures the window.
struct ProgressTest : UiTest {
  HWND parent = nullptr, bar = nullptr;
  void SetUp() override {
    UiTest::SetUp();
    parent = Keep(uitest::Make(RGB(255, 255, 255), RECT{0, 0, 200, 100}));
    // 104 pixels less a two-pixel edge on both sides leaves 100 inside, so with the range 0 to 100
    // one position is one pixel.
    bar = CreateWindowExW(WS_EX_CLIENTEDGE, PROGRESS_CLASSW, u"", WS_CHILD | WS_VISIBLE | PBS_SMOOTH, 10, 10, 104,
                          24, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(100)), nullptr, nullptr);
    ASSERT_NE(bar, nullptr);
  }
  LRESULT Send(UINT msg, WPARAM w, LPARAM l) { return SendMessageW(bar, msg, w, l); }
};

TEST_F(ProgressTest, MessagesAnswerThePreviousValueAndClampToTheRange) {
  struct Case {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT answer;
    int posAfter;
  };
  // The rows run on one bar and build on each other, so their order matters. The range 10 to 50
  // pulls the position from 100 down to 50, and the answer 10 to PBM_SETSTEP is the step in force
  // before it.
  const Case cases[] = {
      {PBM_GETPOS, 0, 0, 0, 0},
      {PBM_SETPOS, 30, 0, 0, 30},
      {PBM_SETPOS, 130, 0, 30, 100},                         // clamped to the top
      {PBM_SETRANGE, 0, MAKELONG(10, 50), MAKELONG(0, 100), 50},  // the old range back, position clamped
      {PBM_SETPOS, 5, 0, 50, 10},                            // clamped to the bottom
      {PBM_DELTAPOS, 15, 0, 10, 25},
      {PBM_SETSTEP, 20, 0, 10, 25},
      {PBM_STEPIT, 0, 0, 25, 45},
      {PBM_STEPIT, 0, 0, 45, 25},                            // past the end starts again: 10 + (65 - 50)
      {PBM_GETRANGE, TRUE, 0, 10, 25},
      {PBM_GETRANGE, FALSE, 0, 50, 25},
      {PBM_SETRANGE32, 0, 1000, MAKELONG(10, 50), 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "message " << c.msg << " wParam " << c.wParam);
    EXPECT_EQ(Send(c.msg, c.wParam, c.lParam), c.answer);
    EXPECT_EQ(Send(PBM_GETPOS, 0, 0), c.posAfter);
  }
  PBRANGE range{};
  Send(PBM_GETRANGE, 0, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 1000);
}

TEST_F(ProgressTest, TheBarFillsInProportionToThePosition) {
  Send(PBM_SETPOS, 25, 0);
  vx::uitest::RunUntilIdle();
  // The client edge is two pixels: the inside runs from 12 to 112, a quarter
  // of it (25 pixels) filled.
  const COLORREF fill = GetSysColor(COLOR_HIGHLIGHT), face = GetSysColor(COLOR_BTNFACE);
  // 12 + 25 = 37 is the first unfilled column; row 22 is the middle of the bar, 10 + 24 / 2.
  EXPECT_EQ(uitest::PixelAt(parent, 12, 22), fill);
  EXPECT_EQ(uitest::PixelAt(parent, 36, 22), fill);
  EXPECT_EQ(uitest::PixelAt(parent, 37, 22), face);
  EXPECT_EQ(uitest::PixelAt(parent, 111, 22), face);
  EXPECT_EQ(uitest::PixelAt(parent, 10, 22), GetSysColor(COLOR_BTNSHADOW));
  Send(PBM_SETPOS, 100, 0);
  vx::uitest::RunUntilIdle();
  EXPECT_EQ(uitest::PixelAt(parent, 111, 22), fill);
}

struct ButtonTest : UiTest {
  HWND parent = nullptr, button = nullptr;
  void SetUp() override {
    UiTest::SetUp();
    parent = Keep(uitest::Make(RGB(255, 255, 255), RECT{0, 0, 200, 100}));
    button = CreateWindowExW(0, u"BUTTON", u"Cancel", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 20, 20, 100, 30,
                             parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(102)), nullptr, nullptr);
    ASSERT_NE(button, nullptr);
    // Creating the button may already have logged messages on the parent; the tests count from
    // here.
    uitest::Log().clear();
  }
  std::vector<uitest::Seen> Clicks() const { return uitest::Of({WM_COMMAND}); }
};

TEST_F(ButtonTest, ATapInsideClicksOnceAndADragOutsideDoesNot) {
  vx::uitest::Tap(button, 50, 15);
  auto clicks = Clicks();
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].hwnd, parent);
  EXPECT_EQ(clicks[0].wParam, static_cast<WPARAM>(MAKELONG(102, BN_CLICKED)));
  EXPECT_EQ(clicks[0].lParam, reinterpret_cast<LPARAM>(button));
  // The button is 100 wide, so x = 150 is past its edge. The log is not cleared between steps: the
  // count stays at 1 here and the key press makes it 2.
  vx::uitest::PenDown(button, 50, 15);
  vx::uitest::PenUp(button, 150, 15);  // let go outside: no click
  EXPECT_EQ(Clicks().size(), 1u);
  SetFocus(button);
  vx::uitest::KeyPress(VK_SPACE);
  EXPECT_EQ(Clicks().size(), 2u);
  EXPECT_TRUE(vx::uitest::SaveScreenshot(parent, vxtest::Root() + "/button.png"));
}

TEST_F(UiTest, ATopmostPopupStaysAboveWindowsMadeOrRaisedAfterIt) {
  HWND topmost = Keep(CreateWindowExW(WS_EX_TOPMOST, uitest::PaintingClass(), u"", WS_POPUP | WS_VISIBLE, 0, 0, 50,
                                      50, nullptr, nullptr, nullptr, nullptr));
  HWND later = Keep(uitest::Make(RGB(0, 0, 255), RECT{0, 0, 100, 100}));
  EXPECT_EQ(GetTopWindow(nullptr), topmost);
  EXPECT_EQ(WindowFromPoint(POINT{10, 10}), topmost);
  // Raises the window just to the top of the ordinary ones; GW_HWNDNEXT then names the window
  // directly below the topmost one.
  BringWindowToTop(later);
  EXPECT_EQ(GetTopWindow(nullptr), topmost);
  EXPECT_EQ(GetWindow(topmost, GW_HWNDNEXT), later);
  // Without the flag the window made last is on top.
  HWND plain = Keep(uitest::Make(RGB(0, 255, 0), RECT{0, 0, 100, 100}));
  EXPECT_EQ(GetWindow(topmost, GW_HWNDNEXT), plain);
}

// The child exists before the parent's CreateWindowExW has returned. Its class comes from
// PaintingClass, so its own WM_CREATE does not come back here and make another child.
LRESULT CALLBACK MakesAChildOnCreate(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) uitest::Make(RGB(255, 0, 0), RECT{10, 10, 30, 30}, hwnd);
  return uitest::PaintingProc(hwnd, msg, wParam, lParam);
}

TEST_F(UiTest, AChildMadeInItsParentsCreateIsDrawnAndFound) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = MakesAChildOnCreate;
  wc.lpszClassName = u"VxMakesAChild";
  RegisterClassW(&wc);
  HWND parent = Keep(CreateWindowExW(0, wc.lpszClassName, u"", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                                     nullptr, nullptr, nullptr));
  // Made without Make, the parent gets its colour here, before RunUntilIdle lets it paint.
  SetWindowLongPtrW(parent, GWL_USERDATA, static_cast<LONG_PTR>(RGB(0, 0, 255)));
  vx::uitest::RunUntilIdle();
  HWND child = GetTopWindow(parent);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(WindowFromPoint(POINT{15, 15}), child);
  EXPECT_EQ(uitest::PixelAt(parent, 15, 15), RGB(255, 0, 0));
  EXPECT_EQ(uitest::PixelAt(parent, 40, 40), RGB(0, 0, 255));
}

TEST_F(UiTest, WordBreakEndsLinesBeforeTheWordThatWouldPassTheEdge) {
  HWND w = Keep(uitest::Make(RGB(255, 255, 255), RECT{0, 0, 100, 100}));
  HDC dc = GetDC(w);
  // Every character of the fixed test face is half the height wide: 5 pixels.
  HFONT font = CreateFontW(10, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"Vexlo Test Fixed");
  HGDIOBJ old = SelectObject(dc, font);
  struct Case {
    const char16_t* text;
    int width;
    int lines;
    int widest;
  };
  // At 5 pixels a character "aa bb" is 25 wide, so a limit of 24 breaks after each word and leaves
  // 10; "abcdefgh" is 40, twice its limit. Empty text still measures one line high.
  const Case cases[] = {
      {u"aa bb cc", 25, 2, 25},       // "aa bb" fits exactly, "cc" goes down
      {u"aa bb cc", 24, 3, 10},
      {u"abcdefgh ij", 20, 2, 40},    // a word wider than the line stands alone
      {u"aa    bb", 20, 2, 10},       // the spaces at the break are not drawn
      {u"aa\nbb cc dd", 100, 2, 40},  // line ends still count
      {u"", 20, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    RECT r{0, 0, c.width, 0};
    // DT_CALCRECT draws nothing: the call returns the text height, 10 a line, and sets r.right,
    // which equals the width because r.left is 0.
    EXPECT_EQ(DrawTextW(dc, c.text, -1, &r, DT_WORDBREAK | DT_CALCRECT), c.lines * 10);
    EXPECT_EQ(r.right, c.widest);
  }
  // The font must be out of the device context before it is deleted.
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(w, dc);
}

}  // namespace
