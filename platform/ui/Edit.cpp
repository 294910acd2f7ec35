// The system edit control (class "EDIT"): one line of text with a caret, a
// selection, password masking and the clipboard.
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/kernel/GlobalMemory.h"
#include "platform/ui/UiInternal.h"

namespace vx::ui {

namespace {

// Runs a one-line text field: the text stays in the window's own text store, while caret,
// selection, scroll and font sit in a heap record reached through the window's extra bytes.
// EditProc routes keys, characters and clicks to MoveCaret, which only moves, or to
// ReplaceSelection, which rewrites the text, places the caret and tells the parent. Both
// invalidate, and Paint redraws everything from that state. RegisterSystemClasses has to run
// before an edit window is created.
const WCHAR kEditClass[] = u"EDIT";
constexpr WORD kEnChange = 0x0300;

struct Edit {
  // Offsets in UTF-16 units from 0 to the text length. The anchor may lie on either side of the
  // caret, so users take the min and max; equal values mean no selection.
  int anchor = 0, caret = 0;  // the selection runs between them
  WCHAR password = 0;
  HFONT font = nullptr;
  int scroll = 0;  // pixels hidden at the left
  int limit = 30000;
};

Edit* StateOf(HWND hwnd) { return reinterpret_cast<Edit*>(GetWindowLongPtrW(hwnd, 0)); }

std::u16string TextOf(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  // One unit more than the text, for the terminator GetWindowTextW writes; the resize below drops
  // it again.
  std::u16string t(static_cast<size_t>(n) + 1, u'\0');
  GetWindowTextW(hwnd, t.data(), n + 1);
  t.resize(static_cast<size_t>(n));
  return t;
}

std::u16string Shown(const Edit& e, const std::u16string& t) {
  // One mask character for each unit of text, so caret and selection offsets fit the masked string
  // as well.
  return e.password ? std::u16string(t.size(), e.password) : t;
}

// Width of the first `n` characters as shown, in the control's font.
int WidthOf(HWND hwnd, const Edit& e, const std::u16string& shown, int n) {
  HDC dc = GetDC(hwnd);
  // Paint picks its font by the same rule; if the two differed, caret and selection would drift
  // from the drawn characters.
  HGDIOBJ old = SelectObject(dc, e.font ? e.font : GetStockObject(DEFAULT_GUI_FONT));
  SIZE sz{};
  GetTextExtentPoint32W(dc, shown.c_str(), n, &sz);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return sz.cx;
}

int LineHeight(HWND hwnd, const Edit& e) {
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = SelectObject(dc, e.font ? e.font : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return tm.tmHeight;
}

// Keeps the caret in view (ES_AUTOHSCROLL scrolls; a caret is one pixel) and
// moves the system caret when the control owns it.
void PlaceCaret(HWND hwnd, Edit& e) {
  std::u16string shown = Shown(e, TextOf(hwnd));
  RECT r;
  GetClientRect(hwnd, &r);
  int x = WidthOf(hwnd, e, shown, e.caret);
  int inner = std::max<int>(1, r.right - 2);
  // With a client width of 100, inner is 98. A caret at x = 150 scrolls the text by 52 and lands
  // on pixel 1 + 150 - 52 = 99, the last column.
  if (x - e.scroll > inner) e.scroll = x - inner;
  if (x < e.scroll) e.scroll = x;
  if (GetFocus() == hwnd) SetCaretPos(1 + x - e.scroll, 1);
}

void Changed(HWND hwnd) {
  InvalidateRect(hwnd, nullptr, TRUE);
  if (HWND p = GetParent(hwnd))
    SendMessageW(p, WM_COMMAND, MAKELONG(static_cast<WORD>(GetWindowLongW(hwnd, GWL_ID)), kEnChange),
                 reinterpret_cast<LPARAM>(hwnd));
}

void ReplaceSelection(HWND hwnd, Edit& e, std::u16string_view with) {
  std::u16string t = TextOf(hwnd);
  int a = std::min(e.anchor, e.caret), b = std::max(e.anchor, e.caret);
  // Room is the limit less what remains once the selection is gone: limit 10, 9 characters and 2
  // selected leave 3, so only the first 3 of a longer insert go in. Text already over the limit
  // gives 0, and the selection can still be removed.
  size_t room = static_cast<size_t>(std::max(0, e.limit - static_cast<int>(t.size()) + (b - a)));
  std::u16string_view put = with.substr(0, std::min(room, with.size()));
  t.replace(static_cast<size_t>(a), static_cast<size_t>(b - a), put);
  // Goes straight to DefWindowProcW, because the control's own WM_SETTEXT handling would put caret
  // and scroll back to 0.
  DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str()));
  e.anchor = e.caret = a + static_cast<int>(put.size());
  PlaceCaret(hwnd, e);
  // Last, because the parent handles the change inside this call and should find text and caret
  // settled.
  Changed(hwnd);
}

void Copy(HWND hwnd, const Edit& e) {
  if (e.password) return;  // a password never leaves the control
  std::u16string t = TextOf(hwnd);
  int a = std::min(e.anchor, e.caret), b = std::max(e.anchor, e.caret);
  if (a == b) return;
  std::u16string part = t.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
  HANDLE h = GlobalAlloc(GMEM_MOVEABLE, (part.size() + 1) * sizeof(char16_t));
  if (!h) return;
  std::memcpy(GlobalLock(h), part.c_str(), (part.size() + 1) * sizeof(char16_t));
  GlobalUnlock(h);
  if (OpenClipboard(hwnd)) {
    EmptyClipboard();
    // An accepted block belongs to the clipboard from here on; only a refused one is still ours to
    // free.
    if (!SetClipboardData(CF_UNICODETEXT, h)) GlobalFree(h);
    CloseClipboard();
  } else {
    GlobalFree(h);
  }
}

void Paste(HWND hwnd, Edit& e) {
  if (!OpenClipboard(hwnd)) return;
  std::u16string t;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    auto* p = static_cast<const char16_t*>(GlobalLock(h));
    // The block's size bounds the loop below, which also stops at the first null character, so
    // text without a terminator is not read past its end.
    size_t n = GlobalSize(h) / sizeof(char16_t);
    for (size_t i = 0; p && i < n && p[i]; ++i)
      if (p[i] != u'\r' && p[i] != u'\n') t += p[i];  // one line
    GlobalUnlock(h);
  }
  // Closed before the text changes, so the parent's change handler can open the clipboard itself.
  CloseClipboard();
  ReplaceSelection(hwnd, e, t);
}

void Paint(HWND hwnd, Edit& e) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  HWND parent = GetParent(hwnd);
  // The parent may set colours on the DC and answer with a background brush; without one the field
  // is black on white.
  auto brush = reinterpret_cast<HBRUSH>(
      parent ? SendMessageW(parent, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)) : 0);
  if (!brush) {
    SetTextColor(dc, RGB(0, 0, 0));
    brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  }
  FillRect(dc, &r, brush);
  HGDIOBJ old = SelectObject(dc, e.font ? e.font : GetStockObject(DEFAULT_GUI_FONT));
  std::u16string shown = Shown(e, TextOf(hwnd));
  SetBkMode(dc, TRANSPARENT);
  // Text starts one pixel in and shifts left by the scroll, the same offset PlaceCaret uses for
  // the caret.
  TextOutW(dc, 1 - e.scroll, 1, shown.c_str(), static_cast<int>(shown.size()));
  int a = std::min(e.anchor, e.caret), b = std::max(e.anchor, e.caret);
  if (a != b && GetFocus() == hwnd) {
    // The selection in white on navy.
    int x0 = WidthOf(hwnd, e, shown, a), x1 = WidthOf(hwnd, e, shown, b);
    RECT sel{1 - e.scroll + x0, 1, 1 - e.scroll + x1, 1 + LineHeight(hwnd, e)};
    HBRUSH navy = CreateSolidBrush(RGB(0, 0, 128));
    FillRect(dc, &sel, navy);
    DeleteObject(navy);
    COLORREF oldText = SetTextColor(dc, RGB(255, 255, 255));
    // Redraws just the selected characters over the navy box. They come from `shown`, so a
    // password stays masked here too.
    TextOutW(dc, sel.left, 1, shown.c_str() + a, b - a);
    SetTextColor(dc, oldText);
  }
  SelectObject(dc, old);
  EndPaint(hwnd, &ps);
}

void MoveCaret(HWND hwnd, Edit& e, int to) {
  int n = GetWindowTextLengthW(hwnd);
  e.caret = std::clamp(to, 0, n);
  // With Shift held the anchor stays put and the selection stretches to the caret; otherwise it
  // collapses.
  if (!(GetKeyState(VK_SHIFT) & 0x8000)) e.anchor = e.caret;
  PlaceCaret(hwnd, e);
  InvalidateRect(hwnd, nullptr, FALSE);
}

LRESULT OnKeyDown(HWND hwnd, Edit& e, WPARAM vk) {
  bool readOnly = (GetWindowLongW(hwnd, GWL_STYLE) & ES_READONLY) != 0;
  switch (vk) {
    case VK_LEFT: MoveCaret(hwnd, e, e.caret - 1); break;
    case VK_RIGHT: MoveCaret(hwnd, e, e.caret + 1); break;
    case VK_HOME: MoveCaret(hwnd, e, 0); break;
    case VK_END: MoveCaret(hwnd, e, GetWindowTextLengthW(hwnd)); break;
    case VK_DELETE:
      if (readOnly) break;
      // With nothing selected, the next character becomes the selection: caret 3 in a text of 5
      // selects 3..4, and the caret is at 3 again afterwards. At the end of the text nothing is
      // removed.
      if (e.anchor == e.caret) e.anchor = std::min(e.caret + 1, GetWindowTextLengthW(hwnd));
      ReplaceSelection(hwnd, e, u"");
      break;
  }
  return 0;
}

LRESULT OnChar(HWND hwnd, Edit& e, WCHAR c) {
  bool readOnly = (GetWindowLongW(hwnd, GWL_STYLE) & ES_READONLY) != 0;
  switch (c) {
    case 1:  // Ctrl+A
      e.anchor = 0;
      MoveCaret(hwnd, e, GetWindowTextLengthW(hwnd));
      // Without Shift, MoveCaret has just pulled the anchor to the caret, so it is set to 0 again
      // to select the whole text.
      e.anchor = 0;
      return 0;
    case 3: Copy(hwnd, e); return 0;
    case 0x16: if (!readOnly) Paste(hwnd, e); return 0;
    case 0x18:
      // Copy does nothing for a masked field, so cutting there would lose the text; both steps are
      // skipped.
      if (!readOnly && !e.password) Copy(hwnd, e), ReplaceSelection(hwnd, e, u"");
      return 0;
    case VK_BACK:
      if (readOnly) return 0;
      if (e.anchor == e.caret) e.anchor = std::max(0, e.caret - 1);
      ReplaceSelection(hwnd, e, u"");
      return 0;
  }
  // Other control characters, such as Enter and Tab, are dropped here so that they don't enter the
  // line.
  if (c < 0x20 || readOnly) return 0;
  ReplaceSelection(hwnd, e, std::u16string_view(&c, 1));
  return 0;
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) {
    auto* e = new Edit;
    if (GetWindowLongW(hwnd, GWL_STYLE) & ES_PASSWORD) e->password = u'*';
    SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(e));
    return 0;
  }
  Edit* e = StateOf(hwnd);
  if (msg == WM_NCDESTROY) {
    // Cleared before the delete, so a later message finds null and takes the default path below.
    SetWindowLongPtrW(hwnd, 0, 0);
    delete e;
    return 0;
  }
  if (!e) return DefWindowProcW(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_SETTEXT: {
      // The text is stored first, because PlaceCaret reads it back to measure.
      LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
      e->anchor = e->caret = 0;
      e->scroll = 0;
      PlaceCaret(hwnd, *e);
      InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }
    case WM_SETFONT:
      // The font is borrowed: nothing here deletes it, so it must outlive its use by the control.
      e->font = reinterpret_cast<HFONT>(wParam);
      if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(e->font);
    case EM_SETSEL: {
      int n = GetWindowTextLengthW(hwnd);
      int a = static_cast<int>(static_cast<LONG>(wParam)), b = static_cast<int>(static_cast<LONG>(lParam));
      if (a < 0) {
        e->anchor = e->caret;  // -1 takes the selection away
      } else {
        e->anchor = std::min(a, n);
        // A negative end means the end of the text, so 0 and -1 select everything; offsets past
        // the end are cut to the length.
        e->caret = b < 0 ? n : std::min(b, n);
      }
      PlaceCaret(hwnd, *e);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    }
    case EM_GETSEL: {
      DWORD a = static_cast<DWORD>(std::min(e->anchor, e->caret)), b = static_cast<DWORD>(std::max(e->anchor, e->caret));
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = a;
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = b;
      // The return value keeps only 16 bits of each offset; the two pointers receive them in full.
      return MAKELONG(static_cast<WORD>(a), static_cast<WORD>(b));
    }
    case EM_REPLACESEL:
      ReplaceSelection(hwnd, *e, lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"");
      return 0;
    case EM_LIMITTEXT:
      // Zero asks for the largest limit, and larger requests are capped so the value fits an int.
      // Text already present is not shortened.
      e->limit = wParam ? static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFE)) : 0x7FFFFFFE;
      return 0;
    case EM_SETPASSWORDCHAR:
      e->password = static_cast<WCHAR>(wParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case EM_GETPASSWORDCHAR:
      return e->password;
    case WM_CHAR:
      return OnChar(hwnd, *e, static_cast<WCHAR>(wParam));
    case WM_KEYDOWN:
      return OnKeyDown(hwnd, *e, wParam);
    case WM_SETFOCUS:
      // The caret has to exist before PlaceCaret can position it, and it is shown only once it is
      // in place.
      CreateCaret(hwnd, nullptr, 1, LineHeight(hwnd, *e));
      PlaceCaret(hwnd, *e);
      ShowCaret(hwnd);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_KILLFOCUS:
      DestroyCaret();
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN: {
      // Taking focus runs WM_SETFOCUS, whose PlaceCaret may change the scroll, so this comes
      // before `scroll` is read below.
      SetFocus(hwnd);
      std::u16string shown = Shown(*e, TextOf(hwnd));
      // Undoes the drawing offset. With 10-pixel characters and no scroll, a click at 27 gives x =
      // 26, which passes the midpoints 5, 15 and 25, so the caret goes to offset 3.
      int x = static_cast<short>(LOWORD(lParam)) - 1 + e->scroll, at = 0;
      // The boundary nearest to the pen.
      while (at < static_cast<int>(shown.size()) &&
             (WidthOf(hwnd, *e, shown, at) + WidthOf(hwnd, *e, shown, at + 1)) / 2 < x)
        ++at;
      MoveCaret(hwnd, *e, at);
      return 0;
    }
    case WM_PAINT:
      Paint(hwnd, *e);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // painted whole in WM_PAINT
    case WM_COPY: Copy(hwnd, *e); return 0;
    // Cut and paste go through OnChar to share its read-only and password checks.
    case WM_CUT: OnChar(hwnd, *e, 0x18); return 0;
    case WM_PASTE: OnChar(hwnd, *e, 0x16); return 0;
    case WM_CLEAR: ReplaceSelection(hwnd, *e, u""); return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

void RegisterBoxClass();  // MessageBox.cpp
void RegisterMenuClass();  // Menu.cpp
void RegisterImeClass();  // Services.cpp
void RegisterControlClasses();  // Controls.cpp

void RegisterSystemClasses() {
  // A static initialiser runs once even when several threads arrive together. The functions called
  // inside must not call this one again, since re-entering the initialiser is undefined.
  static const bool done = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = EditProc;
    wc.cbWndExtra = sizeof(void*);
    wc.lpszClassName = kEditClass;
    RegisterClassW(&wc);
    RegisterBoxClass();
    RegisterMenuClass();
    RegisterImeClass();
    RegisterControlClasses();
    return true;
  }();
  (void)done;
}

}  // namespace vx::ui
