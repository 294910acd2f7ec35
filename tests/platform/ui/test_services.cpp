// The edit control, the clipboard, hot keys, input-method contexts, sounds,
// message boxes and modal loops, carets, screenshots and right-to-left DCs.
#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "UiTestUtil.h"
#include "tests/support/TestSupport.h"
#include "platform/kernel/GlobalMemory.h"
#include "platform/ui/Backend.h"
#include "platform/window/TestHarness.h"

using namespace uitest;
namespace ut = vx::uitest;

namespace {

// Drives the services around windows through Win32-style calls and judges them by what a program
// could observe: window text, logged messages, composed pixels and the backend's sound log. The
// fixture shows one 120 by 80 window and lets it paint; tests add edit controls, popups or carets
// to it. Simulated keys go to the window with the focus, so a test sets the focus before it types.
// The message log, the clipboard and the sound log are shared state, so a test empties or
// overwrites the one it reads just before the step it checks.
std::u16string TextOf(HWND h) {
  WCHAR buf[256] = {};
  GetWindowTextW(h, buf, 256);
  return buf;
}

// The size counts the terminating null and two bytes for each UTF-16 unit, so "ab" takes 6 bytes.
// Once SetClipboardData succeeds the clipboard owns the memory, which is why it is not freed here.
// The helper opens the clipboard itself, so call it with the clipboard closed. An ASSERT that
// fails here returns from this helper, not from the calling test.
void PutClipboardText(const std::u16string& t) {
  HANDLE h = GlobalAlloc(GMEM_MOVEABLE, (t.size() + 1) * 2);
  std::memcpy(GlobalLock(h), t.c_str(), (t.size() + 1) * 2);
  GlobalUnlock(h);
  ASSERT_TRUE(OpenClipboard(nullptr));
  // Drops the other formats too, so a later read cannot find text left from an earlier copy.
  EmptyClipboard();
  ASSERT_TRUE(SetClipboardData(CF_UNICODETEXT, h));
  CloseClipboard();
}

// Returns "<closed>" when the clipboard cannot be opened, which keeps that failure apart from an
// empty string, the result when there is no Unicode text. The text is copied before the unlock,
// since the pointer is good only while the memory is locked.
std::u16string ClipboardText() {
  std::u16string t;
  if (!OpenClipboard(nullptr)) return u"<closed>";
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    t = static_cast<const char16_t*>(GlobalLock(h));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return t;
}

struct ServicesTest : UiTest {
  HWND top = nullptr;
  void SetUp() override {
    UiTest::SetUp();
    top = Keep(Make(RGB(200, 200, 200), RECT{0, 0, 120, 80}));
    ut::RunUntilIdle();
  }
  // Makes an edit control inside top and gives it the focus, so that ut::Type and ut::KeyPress
  // reach it at once. As a child it goes when top is destroyed.
  HWND Edit(DWORD style = 0) {
    HWND e = CreateWindowExW(0, u"EDIT", u"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | style, 5, 5, 100, 20, top,
                             nullptr, nullptr, nullptr);
    SetFocus(e);
    ut::RunUntilIdle();
    return e;
  }
};

TEST_F(ServicesTest, TheEditControlTypesMovesSelectsAndDeletes) {
  HWND e = Edit();
  ut::Type(u"abc");
  EXPECT_EQ(TextOf(e), u"abc");
  // The caret now stands between b and c, so X lands there and the backspace after it takes X away
  // again.
  ut::KeyPress(VK_LEFT);
  ut::Type(u"X");
  EXPECT_EQ(TextOf(e), u"abXc");
  ut::Type(u"\b");
  EXPECT_EQ(TextOf(e), u"abc");
  ut::KeyPress(VK_HOME);
  ut::KeyPress(VK_DELETE);
  EXPECT_EQ(TextOf(e), u"bc");
  // From 0 to -1 selects the whole text, here the two characters of "bc".
  SendMessageW(e, EM_SETSEL, 0, -1);
  // Starting at 9 makes the checks fail if EM_GETSEL writes nothing.
  DWORD a = 9, b = 9;
  SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 2u);
  ut::Type(u"z");
  EXPECT_EQ(TextOf(e), u"z") << "typing replaces the selection";
  // The caret stands after z, so Home with Shift held selects from 1 back to 0. The difference is
  // checked, not the two ends.
  ut::KeyDown(VK_SHIFT);
  ut::KeyPress(VK_HOME);
  ut::KeyUp(VK_SHIFT);
  SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  EXPECT_EQ(b - a, 1u) << "Shift extends the selection";
  POINT caret{};
  EXPECT_TRUE(GetCaretPos(&caret)) << "the focused edit control owns the caret";
  SetFocus(top);
  EXPECT_FALSE(GetCaretPos(&caret));
}

TEST_F(ServicesTest, PasswordsAreMaskedAndNeverCopied) {
  HWND e = Edit(ES_PASSWORD);
  EXPECT_EQ(SendMessageW(e, EM_GETPASSWORDCHAR, 0, 0), u'*');
  ut::Type(u"secret");
  // Known text goes in first, so a refused copy shows as "before" still being there.
  PutClipboardText(u"before");
  SendMessageW(e, EM_SETSEL, 0, -1);
  SendMessageW(e, WM_COPY, 0, 0);
  EXPECT_EQ(ClipboardText(), u"before");
  // A mask character of 0 turns the masking off, and the same control then lets its text be
  // copied.
  SendMessageW(e, EM_SETPASSWORDCHAR, 0, 0);
  SendMessageW(e, EM_SETSEL, 0, -1);
  ut::Type(u"\x03");  // Ctrl+C
  EXPECT_EQ(ClipboardText(), u"secret");
}

TEST_F(ServicesTest, PasteTakesOneLineOfTheClipboardAtTheCaret) {
  HWND e = Edit();
  ut::Type(u"ab");
  ut::KeyPress(VK_LEFT);
  // The line break is dropped and what follows it is kept: 12, break, 3 goes in between a and b as
  // 123.
  PutClipboardText(u"12\r\n3");
  ut::Type(u"\x16");  // Ctrl+V
  EXPECT_EQ(TextOf(e), u"a123b");
  // The text has 5 characters, so a limit of 6 leaves room for one: the second paste adds just its
  // 1, after the 3 where the caret was left.
  SendMessageW(e, EM_LIMITTEXT, 6, 0);
  SendMessageW(e, WM_PASTE, 0, 0);
  EXPECT_EQ(TextOf(e), u"a1231b") << "the limit cuts what is pasted";
}

TEST_F(ServicesTest, TheEditControlAsksItsParentForColours) {
  // Static because the window procedure below is a lambda turned into a plain function pointer,
  // which cannot capture a local.
  static HBRUSH s_black;
  s_black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_CTLCOLOREDIT) {
      SetTextColor(reinterpret_cast<HDC>(w), RGB(255, 255, 255));
      return reinterpret_cast<LRESULT>(s_black);
    }
    return DefWindowProcW(h, m, w, l);
  };
  wc.lpszClassName = u"VxBlackParent";
  RegisterClassW(&wc);
  HWND parent = Keep(CreateWindowExW(0, u"VxBlackParent", u"", WS_POPUP | WS_VISIBLE, 0, 0, 60, 30, nullptr, nullptr,
                                     nullptr, nullptr));
  HWND e = CreateWindowExW(0, u"EDIT", u"", WS_CHILD | WS_VISIBLE, 0, 0, 60, 30, parent, nullptr, nullptr, nullptr);
  SetWindowTextW(e, u"x");
  ut::RunUntilIdle();
  // This point lies far from the x at the left, so it shows the brush the parent returned and not
  // the white text.
  EXPECT_EQ(PixelAt(parent, 50, 25), RGB(0, 0, 0));
}

TEST_F(ServicesTest, TheClipboardConvertsBetweenItsTextForms) {
  PutClipboardText(u"caf\u00e9");
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  HANDLE h = GetClipboardData(CF_TEXT);
  ASSERT_TRUE(h);
  // The first three letters are ASCII; the bytes of the accented one depend on the code page, so
  // they are not compared.
  EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(h))).substr(0, 3), "caf");
  GlobalUnlock(h);
  CloseClipboard();
  EXPECT_FALSE(GetClipboardData(CF_UNICODETEXT)) << "closed: nothing is handed out";
  std::atomic<bool> refused{false};
  ASSERT_TRUE(OpenClipboard(nullptr));
  // Joined at once, while this thread still holds the clipboard open, so the attempt is sure to
  // meet an open clipboard.
  std::thread([&] { refused = !OpenClipboard(nullptr); }).join();
  CloseClipboard();
  EXPECT_TRUE(refused) << "one thread at a time";
}

TEST_F(ServicesTest, AHotKeyArrivesAsWmHotkeyInsteadOfAsKeys) {
  // The client's exit key: virtual key 91 with the Windows modifier.
  ASSERT_TRUE(RegisterHotKey(top, 0, MOD_WIN, VK_LWIN));
  HWND other = Keep(Make(0, RECT{0, 0, 5, 5}));
  // The window and the id both differ from the first registration; the key combination alone makes
  // the clash.
  EXPECT_FALSE(RegisterHotKey(other, 3, MOD_WIN, VK_LWIN));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));
  SetFocus(top);
  Log().clear();
  ut::KeyPress(VK_LWIN);
  auto hk = Of({WM_HOTKEY, WM_KEYDOWN});
  ASSERT_EQ(hk.size(), 1u);
  EXPECT_EQ(hk[0].msg, static_cast<UINT>(WM_HOTKEY));
  // The low word holds the modifiers and the high word the virtual key.
  EXPECT_EQ(hk[0].lParam, MAKELONG(MOD_WIN, VK_LWIN));
  EXPECT_TRUE(UnregisterHotKey(top, 0));
  Log().clear();
  ut::KeyPress(VK_LWIN);
  EXPECT_EQ(Of({WM_HOTKEY}).size(), 0u);
  EXPECT_EQ(Of({WM_KEYDOWN}).size(), 1u);
  // The high bit means held down; the key must not stay down after its release.
  EXPECT_EQ(GetKeyState(VK_LWIN) & 0x8000, 0);
}

TEST_F(ServicesTest, EachWindowKeepsItsInputMethodContext) {
  HIMC c = ImmGetContext(top);
  ASSERT_TRUE(c);
  DWORD conv = 9, sent = 9;
  ASSERT_TRUE(ImmGetConversionStatus(c, &conv, &sent));
  EXPECT_EQ(conv, 0u);
  // Set for top and read again at the end, after the context was released and another window's was
  // used, to show that the mode stays with the window.
  ASSERT_TRUE(ImmSetConversionStatus(c, IME_CMODE_NATIVE, sent));
  ImmReleaseContext(top, c);
  HWND e = Edit();
  HIMC ce = ImmGetContext(e);
  ImmGetConversionStatus(ce, &conv, &sent);
  EXPECT_EQ(conv, 0u) << "another window, another context";
  // What the client's edit box sends to the default input-method window.
  COMPOSITIONFORM form{CFS_FORCE_POSITION, POINT{3, 4}, RECT{}};
  SendMessageW(ImmGetDefaultIMEWnd(e), WM_IME_CONTROL, IMC_SETCOMPOSITIONWINDOW, reinterpret_cast<LPARAM>(&form));
  COMPOSITIONFORM got{};
  ASSERT_TRUE(ImmGetCompositionWindow(ce, &got));
  EXPECT_EQ(got.dwStyle, static_cast<DWORD>(CFS_FORCE_POSITION));
  EXPECT_EQ(got.ptCurrentPos.y, 4);
  c = ImmGetContext(top);
  ImmGetConversionStatus(c, &conv, &sent);
  EXPECT_EQ(conv, static_cast<DWORD>(IME_CMODE_NATIVE));
}

// A focus change turns the input method's context off for the window that
// loses the focus and on for the one that gains it, before its WM_SETFOCUS,
// with every part of the method's window to show.
TEST_F(ServicesTest, TheFocusCarriesTheInputMethodContextFromWindowToWindow) {
  HWND a = Make(RGB(255, 255, 255), RECT{0, 0, 20, 20}, top);
  HWND b = Make(RGB(255, 255, 255), RECT{20, 0, 40, 20}, top);
  SetFocus(a);
  ut::RunUntilIdle();
  uitest::Log().clear();
  SetFocus(b);
  std::vector<uitest::Seen> seen;
  for (const uitest::Seen& m : uitest::Log())
    if (m.msg == WM_KILLFOCUS || m.msg == WM_SETFOCUS || m.msg == WM_IME_SETCONTEXT) seen.push_back(m);
  // Stops here on a wrong count, because the loop below indexes the four expected entries by the
  // size of seen.
  ASSERT_EQ(seen.size(), 4u);
  const struct {
    HWND hwnd;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
  } expected[] = {{a, WM_KILLFOCUS, reinterpret_cast<WPARAM>(b), 0},
                  {a, WM_IME_SETCONTEXT, FALSE, ISC_SHOWUIALL},
                  {b, WM_IME_SETCONTEXT, TRUE, ISC_SHOWUIALL},
                  {b, WM_SETFOCUS, reinterpret_cast<WPARAM>(a), 0}};
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].hwnd, expected[i].hwnd);
    EXPECT_EQ(seen[i].msg, expected[i].msg);
    EXPECT_EQ(seen[i].wParam, expected[i].wp);
    EXPECT_EQ(seen[i].lParam, expected[i].lp);
  }
  // Focus on the window that has it already changes nothing.
  uitest::Log().clear();
  SetFocus(b);
  for (const uitest::Seen& m : uitest::Log()) EXPECT_NE(m.msg, WM_IME_SETCONTEXT);
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST_F(ServicesTest, SoundsReachTheBackendAndMissingFilesFail) {
  // Taking the log empties it, so earlier sounds do not count.
  vx::ui::TakeSoundLog();
  MessageBeep(MB_ICONEXCLAMATION);
  // With SND_NODEFAULT a missing file makes no sound at all, so this call adds no entry; the four
  // entries come from the other calls.
  EXPECT_FALSE(PlaySoundW(u"\\missing.wav", nullptr, SND_FILENAME | SND_NODEFAULT));
  // The unnamed stream closes at the end of this statement, so the file is complete before it is
  // played. The leading backslash in the played name stands for the test's root directory.
  std::ofstream(vxtest::Root() + "/ding.wav") << "RIFF";
  EXPECT_TRUE(PlaySoundW(u"\\ding.wav", nullptr, SND_FILENAME | SND_SYNC));
  EXPECT_FALSE(sndPlaySoundW(u"\\missing.wav", 0)) << "a missing file beeps instead";
  PlaySoundW(nullptr, nullptr, 0);
  auto log = vx::ui::TakeSoundLog();
  ASSERT_EQ(log.size(), 4u);
  // MB_ICONEXCLAMATION is 0x30, which is 48 in decimal.
  EXPECT_EQ(log[0], "beep:48");
  EXPECT_NE(log[1].find("ding.wav"), std::string::npos);
  EXPECT_EQ(log[2], "beep:0");
  EXPECT_EQ(log[3], "stop");
}

TEST_F(ServicesTest, MessageBoxesTakeScriptedAnswersAndDisableTheirOwner) {
  // The answers are used up in order, one for each box, so neither of the next two calls waits for
  // input.
  ut::AnswerMessageBoxes({IDNO, IDCANCEL});
  EXPECT_EQ(MessageBoxW(top, u"Delete?", u"Question", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(MessageBoxW(top, u"Line 1\nLine 2", u"Error", MB_OKCANCEL), IDCANCEL);
  auto seen = ut::TakeMessageBoxes();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, u"Delete?");
  EXPECT_EQ(seen[0].answer, IDNO);
  EXPECT_EQ(seen[1].caption, u"Error");
  EXPECT_TRUE(IsWindowEnabled(top));
  EXPECT_EQ(GetActiveWindow(), top);
  // An unscripted box waits for a person: Enter from another thread picks
  // the default button while the owner stays disabled. The key goes to the
  // box itself: pressed the moment the box exists, a key could still reach
  // the window that had the focus before the box took it.
  std::atomic<bool> ownerDisabled{false};
  std::thread person([&] {
    HWND box = nullptr;
    while (!(box = FindWindowW(u"VxMessageBox", nullptr))) std::this_thread::yield();
    // Read before the key is posted, since the key closes the box and the owner is enabled again.
    ownerDisabled = !IsWindowEnabled(top);
    PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0);
  });
  // MB_DEFBUTTON2 makes No the default of the two buttons, so Enter gives IDNO.
  EXPECT_EQ(MessageBoxW(top, u"Go on?", u"Q", MB_YESNO | MB_DEFBUTTON2), IDNO);
  person.join();
  EXPECT_TRUE(ownerDisabled);
}

TEST_F(ServicesTest, AModalLoopEndsWithItsWindowOrLeavesAQuitQueued) {
  HWND w = Keep(Make(0, RECT{0, 0, 10, 10}));
  // Posted before the loop starts, because ModalLoop does not return until its window is gone or a
  // quit arrives.
  PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_TRUE(vx::ui::ModalLoop(w));
  EXPECT_FALSE(IsWindow(w));
  HWND v = Keep(Make(0, RECT{0, 0, 10, 10}));
  PostQuitMessage(7);
  // False tells the caller that a quit ended the loop. The quit stays pending with its code 7, so
  // an outer loop can still see it.
  EXPECT_FALSE(vx::ui::ModalLoop(v));
  int code = 0;
  EXPECT_TRUE(vx::wintest::QuitPending(&code));
  EXPECT_EQ(code, 7);
  MSG m;
  // Takes the quit out of the queue so that it does not end a loop in a later test.
  PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

TEST_F(ServicesTest, AShownCaretIsDrawnInvertedOverItsWindow) {
  HWND child = Make(RGB(255, 255, 255), RECT{10, 10, 60, 60}, top);
  ut::RunUntilIdle();
  ASSERT_TRUE(CreateCaret(child, nullptr, 2, 10));
  // In top's coordinates the caret starts at 10 + 5 = 15 both ways. Being 2 wide and 10 high it
  // covers x 15 to 16 and y 15 to 24, so (16, 24) is its last pixel and (17, 16) lies just
  // outside.
  SetCaretPos(5, 5);
  EXPECT_EQ(PixelAt(top, 16, 16), RGB(255, 255, 255)) << "a new caret is hidden";
  ShowCaret(child);
  EXPECT_EQ(PixelAt(top, 16, 16), RGB(0, 0, 0));
  EXPECT_EQ(PixelAt(top, 16, 24), RGB(0, 0, 0));
  EXPECT_EQ(PixelAt(top, 17, 16), RGB(255, 255, 255));
  HideCaret(child);
  EXPECT_EQ(PixelAt(top, 16, 16), RGB(255, 255, 255));
  DestroyWindow(child);
  EXPECT_FALSE(ShowCaret(nullptr)) << "the caret goes with its window";
}

TEST_F(ServicesTest, ScreenshotsSaveAsPngAndCountDifferingPixels) {
  std::string path = vxtest::Root() + "/shot.png";
  ASSERT_TRUE(ut::SaveScreenshot(top, path));
  EXPECT_EQ(ut::DifferingPixels(top, path), 0);
  HDC dc = GetDC(top);
  SetPixel(dc, 1, 1, RGB(1, 2, 3));
  SetPixel(dc, 2, 1, RGB(1, 2, 3));
  ReleaseDC(top, dc);
  EXPECT_EQ(ut::DifferingPixels(top, path), 2);
  // A negative result is no count: -1 for a picture that cannot be read, -2 for one whose size is
  // not the window's.
  EXPECT_EQ(ut::DifferingPixels(top, vxtest::Root() + "/none.png"), -1);
  MoveWindow(top, 0, 0, 50, 50, TRUE);
  EXPECT_EQ(ut::DifferingPixels(top, path), -2);
}

TEST_F(ServicesTest, ARightToLeftWindowDrawsMirrored) {
  HWND rtl = Keep(Make(RGB(255, 255, 255), RECT{0, 0, 40, 10}, nullptr, WS_VISIBLE, false, WS_EX_LAYOUTRTL));
  ut::RunUntilIdle();
  HDC dc = GetDC(rtl);
  EXPECT_EQ(GetLayout(dc), static_cast<DWORD>(LAYOUT_RTL));
  // Logical x 0 to 4 mirrors to 39 down to 35 in a window 40 wide, so the black strip shows at the
  // right edge.
  RECT r{0, 0, 5, 10};
  HBRUSH b = CreateSolidBrush(RGB(0, 0, 0));
  FillRect(dc, &r, b);
  DeleteObject(b);
  ReleaseDC(rtl, dc);
  EXPECT_EQ(PixelAt(rtl, 39, 5), RGB(0, 0, 0));
  EXPECT_EQ(PixelAt(rtl, 0, 5), RGB(255, 255, 255));
}

}  // namespace
