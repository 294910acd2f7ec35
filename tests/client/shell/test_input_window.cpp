// The input window through the window layer: its hidden edit window, the
// memory canvas the screen is drawn into and copied from, and a desktop
// keyboard's Escape arriving through the SDL backend from a real X server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "client/controls/CuiButton.h"
#include "client/ui/CuiPainter.h"
#include "client/ui/CuiTheme.h"
#include "common/gdi/CapiGdi.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/Backend.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/client/shell/ClientTestUtil.h"
#include "tests/client/shell/WindowedClient.h"
#include "tests/support/TestSupport.h"

using namespace clienttest;
namespace ui = vx::uitest;

namespace {

constexpr COLORREF kMarker = RGB(255, 0, 255);

// A label at the top left (prompt 1) and a button (prompt 2) with the focus:
// nothing on it shows a caret, so what is shown is what is drawn.
Packet LabelScreen(int width = 240, int height = 300, int labelTop = 2) {
  Packet p;
  p.Seq(true, 5).Build("Canvas", 3).Form(width, height).Label(1, "Sign in", labelTop).Button(2, "OK", 130);
  return p.Focus(1, 0, 2);
}

// The pixel at (x, y) as it lies in the bitmap (not mirrored), 0xRRGGBB.
uint32_t Physical(HDC dc, int x, int y) {
  const DWORD layout = SetLayout(dc, 0);
  const COLORREF c = GetPixel(dc, x, y);
  SetLayout(dc, layout);
  return static_cast<uint32_t>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c);
}

uint32_t At(const vx::Image& image, int x, int y) { return image.pixels[static_cast<size_t>(y) * image.width + x] & 0xFFFFFF; }

std::string ShotPath(const char* name) {
  const char* dir = std::getenv("VEXLO_DIALOG_SHOTS");
  return (dir && *dir ? std::string(dir) : vxtest::Root()) + "/" + name;
}

bool Inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

class InputWindow : public WindowedClient {
 public:
  vx::Image Shown() {
    vx::Image shot;
    EXPECT_TRUE(vx::ui::CaptureWindow(Input(), shot));
    return shot;
  }
};

TEST_F(InputWindow, TheHiddenEditWindowIsAnUnseenEditChildThatTakesNoInput) {
  HWND edit = client.Input().EditWindow();
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(GetParent(edit), Input());
  WCHAR cls[16] = {};
  GetClassNameW(edit, cls, 16);
  EXPECT_EQ(std::u16string(cls), u"EDIT");
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(edit, GWL_STYLE)), 0x42000044u);
  EXPECT_FALSE(IsWindowVisible(edit));
  RECT r{}, in{};
  GetWindowRect(edit, &r);
  GetWindowRect(Input(), &in);
  EXPECT_EQ(r.left, in.left);
  EXPECT_EQ(r.top, in.top);
  EXPECT_EQ(r.right - r.left, 20);
  EXPECT_EQ(r.bottom - r.top, 20);

  // A tap on the label that lies under it reaches the label: the label asks
  // for the focus, and the keys stay with the canvas.
  Show(LabelScreen());
  shell.replies.clear();
  ui::Tap(Input(), 15, 10, 50);
  ASSERT_EQ(shell.replies.size(), 1u);
  const Bytes& focus = shell.replies[0].bytes;
  ASSERT_EQ(focus.size(), 7u);
  EXPECT_EQ(focus[0], ScreenWire::kReplyFocus);
  EXPECT_EQ(focus[5] << 8 | focus[6], 1);
  EXPECT_EQ(GetFocus(), Input());

  // Right to left: the edit window follows its canvas.
  client.Input().SetRightToLeft(true);
  EXPECT_NE(GetWindowLongPtrW(edit, GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
  client.Input().SetRightToLeft(false);
  EXPECT_EQ(GetWindowLongPtrW(edit, GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);

  // It goes with the input window.
  client.DestroyWindows();
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_EQ(client.Input().EditWindow(), nullptr);
  EXPECT_EQ(client.Input().GetCanvasDC(), nullptr);
}

// The window shows the canvas, and a paint of part of it draws the screen
// into that part of the canvas only and copies only that part.
TEST_F(InputWindow, APaintIsOneCopyOfTheCanvasOverWhatItUpdates) {
  Show(LabelScreen());
  HDC canvas = client.Input().GetCanvasDC();
  ASSERT_NE(canvas, nullptr);
  const vx::Image before = Shown();
  ASSERT_GT(before.width, 0);
  long differing = 0, inked = 0;
  for (int y = 0; y < before.height; ++y)
    for (int x = 0; x < before.width; ++x) {
      differing += At(before, x, y) != Physical(canvas, x, y);
      inked += At(before, x, y) != At(before, 0, before.height - 1);
    }
  EXPECT_EQ(differing, 0) << "the window is the canvas";
  EXPECT_GT(inked, 100) << "the label and the button are drawn";

  // Marked all over without letting go: the window does not change.
  RECT all{0, 0, before.width, before.height};
  CuiPainter::FillRect(canvas, all, kMarker);
  vx::Image shown = Shown();
  EXPECT_EQ(At(shown, 60, 140), At(before, 60, 140));

  // Part of the window to be painted again, as when a window over it goes.
  const RECT part{5, 0, 120, 40};
  InvalidateRect(Input(), &part, FALSE);
  ui::RunUntilIdle();
  shown = Shown();
  long wrongShown = 0, wrongCanvas = 0;
  for (int y = 0; y < before.height; ++y)
    for (int x = 0; x < before.width; ++x) {
      wrongShown += At(shown, x, y) != At(before, x, y);
      const uint32_t expected = Inside(part, x, y) ? At(before, x, y) : 0xFF00FFu;
      wrongCanvas += Physical(canvas, x, y) != expected;
    }
  EXPECT_EQ(wrongShown, 0) << "the part drawn again, the rest left as it was shown";
  EXPECT_EQ(wrongCanvas, 0) << "the screen drawn into the updated part of the canvas only";

  // What a control draws outside a paint shows when it lets go of the canvas.
  client.ReleaseCanvasDC(canvas);
  shown = Shown();
  EXPECT_EQ(At(shown, 200, 300), 0xFF00FFu);
  EXPECT_EQ(At(shown, 10, 10), At(before, 10, 10));
}

// The canvas grows with the form and keeps its size for a smaller one; a new
// session starts again from the view.
TEST_F(InputWindow, TheCanvasGrowsWithTheFormAndStartsAgainAfterAReset) {
  RECT view{};
  GetClientRect(client.GetBackgroundWindow(), &view);
  EXPECT_EQ(client.Input().GetExtent().cx, view.right);
  EXPECT_EQ(client.Input().GetExtent().cy, view.bottom);
  Show(LabelScreen(240, 700));
  EXPECT_EQ(client.Input().GetExtent().cy, 700);
  Show(LabelScreen(240, 200));
  GetClientRect(client.GetBackgroundWindow(), &view);
  RECT input{};
  GetClientRect(Input(), &input);
  EXPECT_EQ(input.bottom, view.bottom) << "the window comes back to the view";
  EXPECT_EQ(client.Input().GetExtent().cy, 700) << "the canvas does not shrink";
  // The lower part of the big canvas does not leak into what shows.
  const vx::Image shown = Shown();
  EXPECT_EQ(shown.height, view.bottom);
  client.Reset();
  ui::RunUntilIdle();
  EXPECT_EQ(client.Input().GetExtent().cy, view.bottom);
}

// The theme's prepared background follows the canvas: when the form makes
// the canvas grow, the background is made again over the whole new extent,
// so the part below the old view is painted in the theme's colours too.
TEST_F(InputWindow, TheThemeBackgroundIsMadeAgainWhenTheCanvasGrows) {
  CuiTheme& theme = client.GetTheme();
  theme.SetByte(THM_CUR_BACKFILL, 1);
  // One colour at both ends, whatever fill the shown form asks for.
  theme.m_back[0].m_crColor1 = theme.m_back[0].m_crColor2 = RGB(10, 20, 30);
  theme.ResetBackground(false);
  ASSERT_TRUE(theme.HasBackgroundBitmap());
  RECT view{};
  GetClientRect(client.GetBackgroundWindow(), &view);
  ASSERT_LT(view.bottom, 690);
  // What the prepared background gives for a part of the canvas at `y`.
  auto background = [&](int y) {
    CapiMemDC target;
    if (!target.Create(nullptr, 4, 4)) return kMarker;
    CuiPainter::FillRect(target.GetHandle(), RECT{0, 0, 4, 4}, kMarker);
    theme.PaintBackground(target.GetHandle(), RECT{0, 0, 4, 4}, POINT{0, y});
    return GetPixel(target.GetHandle(), 1, 1);
  };
  EXPECT_EQ(background(0), RGB(10, 20, 30));
  Show(LabelScreen(240, 700));
  ASSERT_EQ(client.Input().GetExtent().cy, 700);
  ASSERT_TRUE(theme.HasBackgroundBitmap());
  EXPECT_EQ(background(690), RGB(10, 20, 30)) << "the background covers the grown canvas";
  // A smaller form leaves the canvas, and the background, as they are.
  Show(LabelScreen(240, 200));
  EXPECT_EQ(background(690), RGB(10, 20, 30));
}

// Right to left, with a canvas wider than the window (left by a wider form):
// the window shows the screen mirrored exactly as drawing it on the window
// itself would.
TEST_F(InputWindow, AMirroredCanvasShowsTheMirroredScreen) {
  client.Input().SetRightToLeft(true);
  client.GetTheme().SetRightToLeft(true);
  Show(LabelScreen(480, 300, 40));
  EXPECT_EQ(client.Input().GetExtent().cx, 480);
  Show(LabelScreen(240, 300, 40));
  client.Repaint(true);
  ui::RunUntilIdle();
  const vx::Image shown = Shown();
  ASSERT_EQ(shown.width, 240);
  HDC ref = CreateCompatibleDC(nullptr);
  HDC screen = GetDC(Input());
  HBITMAP bmp = CreateCompatibleBitmap(screen, shown.width, shown.height);
  ReleaseDC(Input(), screen);
  HGDIOBJ old = SelectObject(ref, bmp);
  SetLayout(ref, LAYOUT_RTL);
  client.PaintCanvas(ref, RECT{0, 0, shown.width, shown.height});
  long differing = 0, rightInk = 0;
  for (int y = 0; y < shown.height; ++y)
    for (int x = 0; x < shown.width; ++x) {
      differing += At(shown, x, y) != Physical(ref, x, y);
      if (y >= 40 && y < 60 && x >= 140) rightInk += At(shown, x, y) != At(shown, 120, 100);
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(rightInk, 0) << "the label at the left of the form shows at the right";
  SelectObject(ref, old);
  DeleteObject(bmp);
  DeleteDC(ref);
  ASSERT_TRUE(ui::SaveScreenshot(client.GetMainWindow(), ShotPath("input-window-rtl.png")));
}

// A stroke down from the middle third of the top edge opens the
// configuration and reaches no control; elsewhere or shorter, it is a stroke
// like any other.
TEST_F(InputWindow, AStrokeDownFromTheTopEdgeOpensTheConfiguration) {
  struct Stroke {
    const char* name;
    int x, y0, y1;
    bool opens;
  };
  const Stroke strokes[] = {
      {"from the left third", 30, 3, 40, false},
      {"ten pixels only", 120, 3, 13, false},
      {"from below the edge", 120, 12, 60, false},
      {"from the middle of the edge", 120, 3, 40, true},
  };
  Show(LabelScreen(240, 300, 40));
  for (const Stroke& s : strokes) {
    SCOPED_TRACE(s.name);
    ui::Advance(1000);
    ui::PenDown(Input(), s.x, s.y0);
    ui::PenMove(Input(), s.x, (s.y0 + s.y1) / 2);
    ui::PenUp(Input(), s.x, s.y1);
    EXPECT_EQ(client.ConfigDialog().IsOpen(), s.opens);
    EXPECT_EQ(IsWindowVisible(client.GetBackgroundWindow()) != FALSE, !s.opens);
  }
  client.ConfigDialog().Close();
}

// F10 comes as a system key (it opens a window's menu on a desktop): it goes
// to the engine as the function key it is.
TEST_F(InputWindow, F10AsASystemKeyGoesToTheEngineAsAFunctionKey) {
  Show(LabelScreen());
  shell.replies.clear();
  const int base = client.GetReplyCounter();
  PostMessageW(Input(), WM_SYSKEYDOWN, VK_F1 + 9, 0);
  PostMessageW(Input(), WM_SYSKEYDOWN, VK_F1 + 8, 0);  // F9 with Alt is no key of ours
  ui::RunUntilIdle();
  ASSERT_EQ(shell.replies.size(), 1u);
  Packet key;
  key.U8(14).U8(1).U8(5).I16(base + 1).U8(1).U8(0).I32(VK_F1 + 9);
  EXPECT_EQ(shell.replies[0].bytes, key.b);
}

// A text box (prompt 2) with its field in the given colours, focused.
Packet ColouredBoxScreen(COLORREF back, COLORREF fore) {
  Packet p;
  p.Seq(true, 5).Build("Colours", 2).Form().Head(1, 2).Block(10, 60, 70, 20, "Item");
  for (int i = 0; i < 9; ++i) p.U8(0);
  p.U8(0).I16(90).I16(60).I16(140).I16(20).I16(0).I16(0).I32(back).I32(1).I32(fore);
  p.U8(0).U8(0).U8(0).Str("abc").I16(0).I16(0).I16(0).I16(0);
  return p.Focus(1, 0, 2);
}

// The server's message box over the login screen (text box 2 focused).
Packet BoxOverLogin() {
  Packet p = LoginScreen(5);
  p.U8(':').U8(7).Str("Stock").Str("Order anyway?").U8(48).U8(1).U8('2').U8(4).U8(0);
  return p;
}

// The input method composes in the focused text box's font at its caret, and
// puts its candidates a line of that font below; a focused button leaves it be.
TEST_F(InputWindow, TheInputMethodComposesAtTheCaretInTheFieldsFont) {
  Show(LabelScreen());
  HIMC context = ImmGetContext(Input());
  ASSERT_NE(context, nullptr);
  SendMessageW(Input(), WM_IME_STARTCOMPOSITION, 0, 0);
  SendMessageW(Input(), WM_IME_SETCONTEXT, 1, 1);
  COMPOSITIONFORM composition{};
  CANDIDATEFORM candidates{};
  ASSERT_TRUE(ImmGetCompositionWindow(context, &composition));
  ASSERT_TRUE(ImmGetCandidateWindow(context, 0, &candidates));
  EXPECT_EQ(composition.dwStyle, DWORD{CFS_DEFAULT}) << "a button composes nothing";
  EXPECT_EQ(candidates.dwStyle, DWORD{CFS_DEFAULT});

  Show(LoginScreen());
  POINT caret{};
  ASSERT_TRUE(GetCaretPos(&caret)) << "the focused text box shows its caret";
  const CuiFont* font = client.GetControl(2)->FieldFont();
  ASSERT_NE(font, nullptr);
  LOGFONTW expected{};
  ASSERT_EQ(GetObjectW(font->GetHandle(), sizeof expected, &expected), static_cast<int>(sizeof expected));
  HDC dc = GetDC(Input());
  HGDIOBJ old = SelectObject(dc, font->GetHandle());
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(dc, &tm));
  SelectObject(dc, old);
  ReleaseDC(Input(), dc);

  SendMessageW(Input(), WM_IME_SETCONTEXT, 1, 0);  // not the context of a candidate list
  ASSERT_TRUE(ImmGetCandidateWindow(context, 0, &candidates));
  EXPECT_EQ(candidates.dwStyle, DWORD{CFS_DEFAULT});

  SendMessageW(Input(), WM_IME_STARTCOMPOSITION, 0, 0);
  SendMessageW(Input(), WM_IME_SETCONTEXT, 1, 1);
  ASSERT_TRUE(ImmGetCompositionWindow(context, &composition));
  EXPECT_EQ(composition.dwStyle, DWORD{CFS_POINT});
  EXPECT_EQ(composition.ptCurrentPos.x, caret.x);
  EXPECT_EQ(composition.ptCurrentPos.y, caret.y);
  LOGFONTW used{};
  ASSERT_TRUE(ImmGetCompositionFontW(context, &used));
  EXPECT_EQ(used.lfHeight, expected.lfHeight);
  EXPECT_EQ(used.lfWeight, expected.lfWeight);
  EXPECT_EQ(std::u16string(used.lfFaceName), std::u16string(expected.lfFaceName));
  ASSERT_TRUE(ImmGetCandidateWindow(context, 0, &candidates));
  EXPECT_EQ(candidates.dwStyle, DWORD{CFS_CANDIDATEPOS});
  EXPECT_EQ(candidates.ptCurrentPos.x, caret.x);
  EXPECT_EQ(candidates.ptCurrentPos.y, caret.y + tm.tmHeight);
  EXPECT_GT(tm.tmHeight, 0);
  ImmReleaseContext(Input(), context);
}

// Nobody sends the input method's messages by hand in a real run: the window
// layer turns the canvas's context on as the canvas takes the focus, and the
// candidates go a line below the focused text box's caret.
TEST_F(InputWindow, TakingTheFocusPlacesTheInputMethodsCandidatesBelowTheCaret) {
  Show(LoginScreen());
  HIMC context = ImmGetContext(Input());
  ASSERT_NE(context, nullptr);
  const CANDIDATEFORM none{0, CFS_DEFAULT, POINT{}, RECT{}};
  ASSERT_TRUE(ImmSetCandidateWindow(context, &none));
  SetFocus(nullptr);
  SetFocus(Input());
  ui::RunUntilIdle();
  POINT caret{};
  ASSERT_TRUE(GetCaretPos(&caret));
  CANDIDATEFORM candidates{};
  ASSERT_TRUE(ImmGetCandidateWindow(context, 0, &candidates));
  EXPECT_EQ(candidates.dwStyle, DWORD{CFS_CANDIDATEPOS});
  EXPECT_EQ(candidates.ptCurrentPos.x, caret.x);
  EXPECT_GT(candidates.ptCurrentPos.y, caret.y);
  // Its context turned off (the focus leaving) places nothing.
  ASSERT_TRUE(ImmSetCandidateWindow(context, &none));
  SendMessageW(Input(), WM_IME_SETCONTEXT, FALSE, ISC_SHOWUIALL);
  ASSERT_TRUE(ImmGetCandidateWindow(context, 0, &candidates));
  EXPECT_EQ(candidates.dwStyle, DWORD{CFS_DEFAULT});
  ImmReleaseContext(Input(), context);
}

// An edit child of the canvas draws in the focused field's colours, and its
// paint ends (it is asked to draw again only when the colours change).
TEST_F(InputWindow, AnEditChildTakesTheFocusedFieldsColours) {
  const COLORREF back = RGB(0x10, 0x80, 0x30), fore = RGB(0xF0, 0xE0, 0x00);
  Show(ColouredBoxScreen(back, fore));
  HWND edit = client.Input().EditWindow();
  ASSERT_NE(edit, nullptr);
  ShowWindow(edit, SW_SHOW);
  ui::RunUntilIdle();
  vx::Image shot;
  ASSERT_TRUE(vx::ui::CaptureWindow(edit, shot));
  ASSERT_EQ(shot.width, 20);
  EXPECT_EQ(At(shot, 10, 10), 0x108030u) << "the field's background";
  // Asked again in the same colours: nothing more to draw.
  HDC dc = GetDC(edit);
  const LRESULT brush = SendMessageW(Input(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(edit));
  EXPECT_NE(brush, 0);
  EXPECT_EQ(GetTextColor(dc), fore);
  EXPECT_EQ(GetBkColor(dc), back);
  RECT pending{};
  EXPECT_FALSE(GetUpdateRect(edit, &pending, FALSE));
  // A window that is not its child gets the system's colours.
  const LRESULT other = SendMessageW(Input(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(Input()));
  EXPECT_EQ(other, reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH)));
  ReleaseDC(edit, dc);
  ShowWindow(edit, SW_HIDE);
}

// While the server's message box is shown, the canvas taking the focus gives
// it back to the box, and a press on the form under it reaches nothing.
TEST_F(InputWindow, UnderTheServersMessageBoxTheFormTakesNeitherFocusNorPen) {
  Show(BoxOverLogin());
  HWND box = client.ServerMessageBox().Handle();
  ASSERT_TRUE(client.ServerMessageBox().IsVisible());
  ASSERT_EQ(GetFocus(), box);
  SetFocus(Input());
  EXPECT_EQ(GetFocus(), box) << "the box keeps the keys";

  // A point of the password box (prompt 3) that the box does not cover.
  POINT at{-1, -1};
  for (int y = 91; y < 110 && at.x < 0; y += 2)
    for (int x = 95; x < 225 && at.x < 0; x += 5) {
      POINT screen{x, y};
      ClientToScreen(Input(), &screen);
      if (WindowFromPoint(screen) == Input()) at = POINT{x, y};
    }
  ASSERT_GE(at.x, 0) << "some of the password box shows beside the message box";
  shell.replies.clear();
  ui::Advance(1000);
  ui::PenDown(Input(), at.x, at.y);
  EXPECT_NE(GetCapture(), Input()) << "no press taken";
  ui::Advance(50);
  ui::PenUp(Input(), at.x, at.y);
  ui::Advance(500);
  EXPECT_TRUE(shell.replies.empty()) << "no focus asked for the box under the message";
  EXPECT_EQ(GetFocus(), box);

  // Once the box goes, the same tap reaches the password box: its click.
  Feed(client, Packet().U8('2').U8(1).U8(1).I16(0).I16(2));
  ui::RunUntilIdle();
  EXPECT_EQ(GetFocus(), Input());
  ui::Advance(1000);
  ui::Tap(Input(), at.x, at.y, 50);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes[0], ScreenWire::kReplyClick);
  EXPECT_EQ(shell.replies[0].bytes[6], 3);  // the password box
}

// A press on a button at the top edge that becomes the pull down for the
// configuration: the button's pressed look ends and it sends no click; a tap
// afterwards is one click.
TEST_F(InputWindow, APullFromTheTopEdgeOverAButtonLeavesItNotPressed) {
  Packet p;
  p.Seq(true, 5).Build("Top", 2).Form().Button(1, "Go", 0);
  Show(p.Focus(1, 0, 1));
  auto* button = static_cast<CuiButton*>(client.GetControl(1));
  ASSERT_NE(button, nullptr);
  shell.replies.clear();
  ui::Advance(1000);
  ui::PenDown(Input(), 100, 3);
  EXPECT_TRUE(button->IsPressed());
  ui::PenMove(Input(), 100, 20);
  ui::PenUp(Input(), 100, 40);
  ASSERT_TRUE(client.ConfigDialog().IsOpen());
  ui::Advance(500);
  EXPECT_FALSE(button->IsPressed()) << "the press ended with the stroke";
  EXPECT_TRUE(shell.replies.empty()) << "the pull is no click";
  client.ConfigDialog().Close();
  ShowWindow(client.GetBackgroundWindow(), SW_SHOW);
  ui::RunUntilIdle();

  ui::Advance(1000);
  ui::Tap(Input(), 60, 20, 150);
  ui::Advance(500);
  EXPECT_FALSE(button->IsPressed());
  size_t clicks = 0;
  for (const Reply& r : shell.replies) clicks += r.bytes[0] == ScreenWire::kReplyClick;
  EXPECT_EQ(clicks, 1u);
}

// A form many views tall gets no canvas of its size: the screen is drawn on
// the window itself, and what is in view shows at the top and at the bottom.
TEST_F(InputWindow, AHugeFormShowsWithoutACanvasOfItsSize) {
  Show(LabelScreen(240, 30000, 29950));
  RECT view{};
  GetClientRect(client.GetBackgroundWindow(), &view);
  // No bitmap of the form's size: at most a few views of it.
  const SIZE canvas = client.Input().GetCanvasSize();
  EXPECT_LT(canvas.cy, 30000);
  EXPECT_LE(static_cast<long long>(canvas.cx) * canvas.cy, 4LL * view.right * view.bottom);
  const auto inkIn = [&](const RECT& r) {
    vx::Image shot;
    EXPECT_TRUE(vx::ui::CaptureWindow(client.GetMainWindow(), shot));
    long ink = 0;
    for (int y = r.top; y < r.bottom && y < shot.height; ++y)
      for (int x = r.left; x < r.right && x < shot.width; ++x) ink += At(shot, x, y) != At(shot, 235, r.top);
    return ink;
  };
  // The button at 130 shows at the top.
  EXPECT_GT(inkIn(RECT{10, 130, 110, 160}), 50);
  ASSERT_TRUE(ui::SaveScreenshot(client.GetMainWindow(), ShotPath("input-window-huge-top.png")));
  // Scrolled to the end: the label at the bottom shows.
  client.ScrollTo(0, 30000);
  client.Repaint(true);
  ui::RunUntilIdle();
  const LONG top = 29950 - client.GetScrollY();
  ASSERT_GE(top, 0);
  EXPECT_GT(inkIn(RECT{10, top, 90, top + 20}), 20);
  ASSERT_TRUE(ui::SaveScreenshot(client.GetMainWindow(), ShotPath("input-window-huge-bottom.png")));
}

}  // namespace

namespace {

// Record 14 of a virtual key without Shift.
Bytes KeyRecord(int counter, UINT vk) {
  Packet p;
  p.U8(14).U8(1).U8(5).I16(counter).U8(1).U8(0).I32(vk);
  return p.b;
}

// Runs the client's messages until `done` or `ms` of real time went by (the
// heartbeat timer wakes the loop while nothing else comes).
bool PumpUntil(const std::function<bool()>& done, DWORD ms) {
  const uint64_t start = vx::ClockNow();
  MSG msg;
  while (!done()) {
    if (vx::ClockNow() - start > ms || GetMessageW(&msg, nullptr, 0, 0) <= 0) return false;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

// The client on the SDL backend with a text box focused; xdotool gives the
// focus to its X window and presses Escape on the X server. The engine must
// get the device's Cancel key, the same record as the Cancel key itself.
VEXLO_TEST_CHILD(sdl_escape) {
  auto backend = vx::ui::MakeBackend("sdl");
  if (!backend) {
    vxtest::NoteChildCannotRun("SDL cannot open the virtual display");
    return vxtest::kChildCannotRun;
  }
  vx::ui::SetBackend(std::move(backend));
  int result = 0;
  {
    RecordingShell shell;
    CappClient client(&shell);
    if (!client.CreateWindows(240, 320)) return 4;
    Packet screen;
    screen.Seq(true, 5).Build("Entry", 3).Form().TextBox(1, "Item", 40, "abc").TextBox(2, "Qty", 80);
    Feed(client, screen.Focus(1, 0, 1));
    ui::RunUntilIdle();
    shell.replies.clear();
    const int base = client.GetReplyCounter();
    const int typed = std::system(
        "timeout 30 xdotool search --sync --name '^Vexlo Client$' windowfocus --sync %1 key Escape >/dev/null 2>&1");
    if (typed != 0) {
      std::fprintf(stderr, "xdotool could not type (%d)\n", typed);
      result = 5;
    } else if (!PumpUntil([&] { return !shell.replies.empty(); }, 20000)) {
      std::fprintf(stderr, "no reply to Escape\n");
      result = 6;
    } else if (shell.replies[0].bytes != KeyRecord(base + 1, CappInputWnd::kCancelKey)) {
      std::fprintf(stderr, "Escape did not send the Cancel key\n");
      result = 7;
    } else {
      // The device's own Cancel key, for comparison.
      PostMessageW(client.GetInputWindow(), WM_KEYDOWN, CappInputWnd::kCancelKey, 0);
      PumpUntil([&] { return shell.replies.size() > 1; }, 20000);
      if (shell.replies.size() != 2 || shell.replies[1].bytes != KeyRecord(base + 2, CappInputWnd::kCancelKey)) {
        std::fprintf(stderr, "the Cancel key sent something else\n");
        result = 8;
      } else if (std::u16string(client.GetControl(1)->GetValue().GetText()) != u"abc") {
        std::fprintf(stderr, "Escape changed the text\n");
        result = 9;
      }
    }
    client.DestroyWindows();
  }
  vx::ui::SetBackend(nullptr);
  return result;
}

TEST(DesktopKeyboard, EscapeThroughTheSdlBackendLeavesTheFormAsTheCancelKeyDoes) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const int pid = vxtest::SpawnChildOnVirtualDisplay("sdl_escape", "320x400x24");
  ASSERT_GE(pid, 0);
  // A machine whose virtual display or SDL cannot open has no desktop to
  // test: that is a skip with its reason, not a failure.
  std::string skip;
  const int code = vxtest::WaitDisplayChild(pid, skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(code, 0);
}

}  // namespace
