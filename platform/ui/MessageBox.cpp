// Modal loops and the system message box.
#include <algorithm>
#include <deque>
#include <functional>

#include "platform/ui/UiInternal.h"
#include "platform/ui/UiTestHarness.h"
#include "platform/window/Reentry.h"

namespace vx::ui {

namespace {

// Shows message boxes and runs the modal loop that popup menus share. MessageBoxW lays out a Box
// on its stack, opens a window that points at it, and waits in ModalLoop until Choose stores an id
// and destroys the window. Tests can step in through the shared Script: queued answers are used up
// first, then a handler may end the box, and only otherwise does the loop run. Each finished call
// is logged there with its answer.
const WCHAR kBoxClass[] = u"VxMessageBox";
constexpr int kBand = 20, kButtonW = 64, kButtonH = 24, kGap = 8, kMargin = 10;

struct Box {
  std::u16string caption, text;
  std::vector<int> buttons;  // ids, left to right
  int defaultButton = 0;     // index
  // Index of the button under a press in progress, -1 when there is none; it also decides which
  // button is painted inverted.
  int pressed = -1;
  int result = 0;
  std::vector<RECT> rects;
};

// The tests' side of message boxes, its fields guarded by lock. Answers are consumed from the
// front; seen grows until TakeMessageBoxes empties it.
struct Script {
  std::mutex lock;
  std::deque<int> answers;
  std::vector<vx::uitest::MessageBoxSeen> seen;
  std::function<bool(const vx::uitest::MessageBoxSeen&)> unanswered;
};

Script& Sc() {
  static Script* s = new Script;
  return *s;
}

const char16_t* Label(int id) {
  switch (id) {
    case IDOK: return u"OK";
    case IDCANCEL: return u"Cancel";
    case IDABORT: return u"Abort";
    case IDRETRY: return u"Retry";
    case IDIGNORE: return u"Ignore";
    case IDYES: return u"Yes";
    case IDNO: return u"No";
  }
  return u"";
}

std::vector<int> ButtonsOf(UINT type) {
  // The low four bits of the type pick the button set. Values not listed get a lone OK, so the
  // list is never empty, and indexing the default button relies on that.
  switch (type & 0xF) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
  }
  return {IDOK};
}

// The button that Escape chooses: Cancel, else the only button; none else.
int EscapeAnswer(const Box& b) {
  if (std::find(b.buttons.begin(), b.buttons.end(), IDCANCEL) != b.buttons.end()) return IDCANCEL;
  // 0 means that there is no way out by Escape: a Yes/No box ignores both Escape and WM_CLOSE
  // until a button is chosen.
  return b.buttons.size() == 1 ? b.buttons[0] : 0;
}

std::vector<std::u16string> Lines(const std::u16string& t) {
  // Starts with one empty line, so empty text still counts as one line in the box's height.
  // Carriage returns are dropped: "a\r\nb" gives "a" and "b".
  std::vector<std::u16string> r(1);
  for (char16_t c : t) {
    if (c == u'\n') r.emplace_back();
    else if (c != u'\r') r.back() += c;
  }
  return r;
}

int ButtonAt(const Box& b, int x, int y) {
  for (size_t i = 0; i < b.rects.size(); ++i) {
    const RECT& r = b.rects[i];
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return static_cast<int>(i);
  }
  return -1;
}

void PaintBox(HWND hwnd, HDC dc, const Box& b) {
  RECT all;
  GetClientRect(hwnd, &all);
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255)), band = CreateSolidBrush(RGB(0, 0, 128)),
         face = CreateSolidBrush(RGB(212, 208, 200)), dark = CreateSolidBrush(RGB(64, 64, 64));
  FillRect(dc, &all, white);
  RECT top{0, 0, all.right, kBand};
  FillRect(dc, &top, band);
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  RECT cap{4, 0, all.right - 4, kBand};
  DrawTextW(dc, b.caption.c_str(), -1, &cap, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  SetTextColor(dc, RGB(0, 0, 0));
  // Leaves out the band above and the button row below, the same allowances MessageBoxW adds up
  // for the height.
  RECT text{kMargin, kBand + kMargin, all.right - kMargin, all.bottom - kButtonH - 2 * kGap};
  DrawTextW(dc, b.text.c_str(), -1, &text, DT_LEFT);
  for (size_t i = 0; i < b.rects.size(); ++i) {
    RECT r = b.rects[i];
    // Filling with the dark colour and then the inside, one pixel smaller, draws the button's
    // border.
    FillRect(dc, &r, dark);
    RECT in{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    FillRect(dc, &in, static_cast<int>(i) == b.pressed ? dark : face);
    SetTextColor(dc, static_cast<int>(i) == b.pressed ? RGB(255, 255, 255) : RGB(0, 0, 0));
    DrawTextW(dc, Label(b.buttons[i]), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  SelectObject(dc, oldFont);
  for (HBRUSH h : {white, band, face, dark}) DeleteObject(h);
}

void Choose(HWND hwnd, Box& b, int id) {
  // The result is stored first, so it is already in place when the window's disappearance ends the
  // loop.
  b.result = id;
  DestroyWindow(hwnd);
}

LRESULT CALLBACK BoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* b = reinterpret_cast<Box*>(GetWindowLongPtrW(hwnd, GWL_USERDATA));
  if (msg == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    // The window keeps a bare pointer to MessageBoxW's local Box, so it must not outlive that
    // call.
    SetWindowLongPtrW(hwnd, GWL_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return 0;
  }
  if (!b) return DefWindowProcW(hwnd, msg, wParam, lParam);
  const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      PaintBox(hwnd, dc, *b);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      // With the capture held, the release reaches this window even when the pointer has left it,
      // so pressed is reset.
      SetCapture(hwnd);
      b->pressed = ButtonAt(*b, x, y);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP: {
      ReleaseCapture();
      int at = ButtonAt(*b, x, y), was = b->pressed;
      b->pressed = -1;
      // Comes before Choose, which destroys the window.
      InvalidateRect(hwnd, nullptr, FALSE);
      // Press and release must fall on the same button; sliding off before letting go cancels the
      // press.
      if (at >= 0 && at == was) Choose(hwnd, *b, b->buttons[at]);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_RETURN) Choose(hwnd, *b, b->buttons[b->defaultButton]);
      else if (wParam == VK_ESCAPE && EscapeAnswer(*b)) Choose(hwnd, *b, EscapeAnswer(*b));
      return 0;
    case WM_CLOSE:
      // Without an answer for Escape the close request is swallowed, and the box stays open.
      if (EscapeAnswer(*b)) Choose(hwnd, *b, EscapeAnswer(*b));
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void PlaceButtons(Box& b, int width, int height) {
  int n = static_cast<int>(b.buttons.size());
  // Centres the row: two buttons in a width of 160 start at (160 - 128 - 8) / 2 = 12 and span 12
  // to 76 and 84 to 148. Appends to rects in the order of the ids, which keeps the two lists
  // parallel.
  int x = (width - n * kButtonW - (n - 1) * kGap) / 2, y = height - kButtonH - kGap;
  for (int i = 0; i < n; ++i, x += kButtonW + kGap) b.rects.push_back(RECT{x, y, x + kButtonW, y + kButtonH});
}

}  // namespace

// Pumps messages for the whole thread, not just for hwnd, so its other windows keep working.
// Returns true once hwnd is gone; false on WM_QUIT or an error, with hwnd possibly still alive and
// left to the caller to destroy.
bool ModalLoop(HWND hwnd) {
  vx::reentry::CallUnderWay waiting;  // a wait inside a call: its pumps are nested ones
  MSG m;
  while (IsWindow(hwnd)) {
    BOOL r = GetMessageW(&m, nullptr, 0, 0);
    if (r == 0) {
      // The quit message was taken off the queue here, so it is posted again for the outer loop to
      // see and stop as well.
      PostQuitMessage(static_cast<int>(m.wParam));
      return false;
    }
    if (r < 0) return false;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return true;
}

void RegisterBoxClass() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = BoxProc;
  wc.lpszClassName = kBoxClass;
  RegisterClassW(&wc);
}

}  // namespace vx::ui

using namespace vx::ui;

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  EnsureInstalled();
  Box b;
  b.caption = caption ? caption : u"Error";
  b.text = text ? text : u"";
  b.buttons = ButtonsOf(type);
  // MB_DEFBUTTON2 is 0x100, which gives index 1. A number past the last button is brought down to
  // it, so a third default in an OK/Cancel box means Cancel.
  b.defaultButton = std::min<int>(static_cast<int>((type >> 8) & 0xF), static_cast<int>(b.buttons.size()) - 1);
  // Sized for its text in the default font, centred on the screen.
  HDC probe = CreateCompatibleDC(nullptr);
  HGDIOBJ oldFont = SelectObject(probe, GetStockObject(DEFAULT_GUI_FONT));
  int textW = 0, lineH = 13;
  auto lines = Lines(b.text);
  for (auto& l : lines) {
    SIZE sz{};
    GetTextExtentPoint32W(probe, l.c_str(), static_cast<int>(l.size()), &sz);
    textW = std::max<int>(textW, sz.cx);
    lineH = std::max<int>(lineH, sz.cy);
  }
  SelectObject(probe, oldFont);
  DeleteDC(probe);
  int n = static_cast<int>(b.buttons.size());
  // The widest of the text, the button row and 160. Three buttons need 3 * 64 + 4 * 8 = 224.
  int width = std::max({textW + 2 * kMargin, n * kButtonW + (n + 1) * kGap, 160});
  int height = kBand + 2 * kMargin + static_cast<int>(lines.size()) * lineH + kButtonH + 2 * kGap;
  // Held to the screen's width, though never below 160. It has to be settled before PlaceButtons,
  // which centres the row in it.
  width = std::min(width, std::max(160, GetSystemMetrics(SM_CXSCREEN)));
  PlaceButtons(b, width, height);
  HWND top = owner;
  while (top && (GetWindowLongW(top, GWL_STYLE) & WS_CHILD)) top = GetParent(top);
  // Records whether this call disables the owner. An owner that was disabled already, say by an
  // outer modal window, is left that way at the end.
  bool disabled = top && IsWindowEnabled(top);
  if (disabled) EnableWindow(top, FALSE);
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, kBoxClass, b.caption.c_str(), WS_POPUP | WS_VISIBLE,
                              (GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2,
                              width, height, top, nullptr, nullptr, &b);
  // Taken even if the window could not be made, so each call uses up one queued answer and later
  // ones stay in step.
  const int scripted = TakeScriptedAnswer();
  bool quit = false;
  if (!hwnd) {
    b.result = 0;
  } else if (scripted) {
    // Paints the box before it is closed, so a scripted run goes through the drawing code too.
    UpdateWindow(hwnd);
    Choose(hwnd, b, scripted);
  } else if (EndUnansweredBox(b.caption.c_str(), b.text.c_str(), type)) {
    DestroyWindow(hwnd);
    b.result = 0;
  } else {
    SetFocus(hwnd);
    quit = !ModalLoop(hwnd);
    // On quit the window may still stand, and it has to go before its Box does.
    if (quit && IsWindow(hwnd)) DestroyWindow(hwnd), b.result = 0;
  }
  // The owner is enabled again before it is activated, so that it can take input when it becomes
  // active.
  if (disabled) EnableWindow(top, TRUE);
  if (top && IsWindow(top)) SetActiveWindow(top);
  NoteMessageBox(b.caption.c_str(), b.text.c_str(), type, quit ? 0 : b.result);
  return quit ? 0 : b.result;
}

namespace vx::ui {

int TakeScriptedAnswer() {
  auto& s = Sc();
  std::lock_guard<std::mutex> g(s.lock);
  // 0 says that no answer is queued, so a queued 0 is used up but does not count as a scripted
  // answer.
  if (s.answers.empty()) return 0;
  const int answer = s.answers.front();
  s.answers.pop_front();
  return answer;
}

void NoteMessageBox(const WCHAR* caption, const WCHAR* text, UINT type, int answer) {
  auto& s = Sc();
  std::lock_guard<std::mutex> g(s.lock);
  s.seen.push_back(vx::uitest::MessageBoxSeen{caption ? caption : u"", text ? text : u"", type, answer});
}

bool EndUnansweredBox(const WCHAR* caption, const WCHAR* text, UINT type) {
  std::function<bool(const vx::uitest::MessageBoxSeen&)> handler;
  {
    auto& s = Sc();
    std::lock_guard<std::mutex> g(s.lock);
    // Copied so that the handler can be replaced by another thread while this call runs it. With
    // no handler set the result is false and the box runs normally.
    handler = s.unanswered;
  }
  // Called outside the lock: the handler may report the box, which takes it.
  return handler && handler(vx::uitest::MessageBoxSeen{caption ? caption : u"", text ? text : u"", type, 0});
}

}  // namespace vx::ui

namespace vx::uitest {

void OnUnansweredMessageBox(std::function<bool(const MessageBoxSeen&)> handler) {
  auto& s = Sc();
  std::lock_guard<std::mutex> g(s.lock);
  s.unanswered = std::move(handler);
}

void AnswerMessageBoxes(std::vector<int> answers) {
  auto& s = Sc();
  std::lock_guard<std::mutex> g(s.lock);
  // Replaces whatever was left in the queue rather than adding to it.
  s.answers.assign(answers.begin(), answers.end());
}

std::vector<MessageBoxSeen> TakeMessageBoxes() {
  auto& s = Sc();
  std::lock_guard<std::mutex> g(s.lock);
  std::vector<MessageBoxSeen> r;
  // Swapping hands over the log and leaves it empty in one step under the lock, so each box is
  // reported once.
  r.swap(s.seen);
  return r;
}

}  // namespace vx::uitest
