/*
 * Runs the client's prompts over the main window: the network login, the password check, the
 * choice of a server, the connecting notice and the message box a server describes. They paint
 * into an off-screen canvas and the window procedure copies from it, so a change of state shows
 * only after a redraw. The three that wait for an answer share one path: the window is made or
 * moved, fields and buttons are placed, a nested loop runs until the window is gone, and the
 * outcome is read from members set before it closed. The connecting notice and the message box run
 * no loop; they answer later, by a message posted to the owner and through a callback.
 */
#include "client/ui/CuiDialogs.h"

#include <algorithm>

#include "client/ui/CapiSip.h"
#include <cmath>

#include "common/CmCommon.h"
#include "common/CmDynArray.h"
#include "common/gdi/CapiDPI.h"
#include "interfaces/ScreenWire.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/Resource.h"
#include "platform/ui/Taps.h"

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kTitleBand = 0x887051;   // RGB(81,112,136)
constexpr COLORREF kButtonBand = 0xE5DCD5;  // RGB(213,220,229)
// Height of the title band and of the button band before scaling. PlaceOkCancel and PaintTitle
// both count with it, so the buttons stay inside the painted band.
constexpr int kBand = 38;
constexpr DWORD kTapMs = 250;
// Measured from one pen-up to the next, not from pen-down.
constexpr DWORD kDoubleTapMs = 750;
constexpr UINT_PTR kSecondsTimer = 1;

const WCHAR* kDialogClass = u"VexloDialog";
// One hook for the whole program, shared by the dialogs and the message box; empty means nobody is
// told.
CuiDialogFrame::ShownHook g_shownHook;

// Negative amounts shrink the rectangle: PaintTitle passes -7 for its text, PaintFieldBorder
// passes +3 to draw around a field.
void Inflate(RECT* r, int dx, int dy) {
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
}

// The right and bottom edges do not belong to the rectangle, so two that touch never both claim a
// point.
bool Inside(const RECT* r, POINT p) { return p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom; }

const WCHAR* T(const WCHAR* text) { return g_Common.TranslateText(text); }

// Takes the rectangle by value because DrawTextW wants one it may write to. The text colour and
// the transparent mode stay set on the DC afterwards.
void DrawCentred(HDC dc, const WCHAR* text, RECT r, COLORREF colour, UINT extra = 0) {
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  DrawTextW(dc, text, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | extra);
}

}  // namespace

// Makes a window whose messages go to `object`. The class is registered with DefWindowProcW and
// the real procedure is put in only after creation, so the messages sent during creation never
// reach the object.
HWND CreateObjectWindow(const WCHAR* className, UINT classStyle, DWORD exStyle, DWORD style, const RECT& at,
                        HWND owner, void* object, WNDPROC proc) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  // The class is registered once; a later caller with the same name gets the style of the first
  // registration, whatever it passes in `classStyle`.
  if (!GetClassInfoW(instance, className, &wc)) {
    wc.style = classStyle;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = className;
    RegisterClassW(&wc);
  }
  HWND hwnd = CreateWindowExW(exStyle, className, u"", style, at.left, at.top, at.right - at.left, at.bottom - at.top,
                              owner, nullptr, instance, nullptr);
  if (!hwnd) return nullptr;
  // The object pointer goes in before the procedure, so the procedure finds its object from the
  // first message on.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
  return hwnd;
}

// Reads a text that starts with a four-byte length. On failure `out` is left as it was and the
// buffer is moved to its end, so a caller that goes on reading finds nothing left instead of bytes
// taken from the middle of a text.
bool CuiReadText(CbyteBuf& in, CstrBuf& out) {
  if (in.Remaining() < 4) {
    in.SetReadPos(in.GetLength());
    return false;
  }
  // The length comes as two 16-bit halves, the high one first: halves 1 and 2 make 0x00010002, or
  // 65538. The mask keeps a sign-extended low half from setting the upper bits.
  const LONG n = in.PeekInt(0, 2) << 16 | (in.PeekInt(2, 2) & 0xFFFF);
  // Checked before anything is read: a negative length, or one larger than what follows the four
  // length bytes, is refused.
  if (n < 0 || n > in.Remaining() - 4) {
    in.SetReadPos(in.GetLength());
    return false;
  }
  out.SetText(in.ReadString(u""));
  return true;
}

// ---------------------------------------------------------------------------
// CuiEditBox

bool CuiEditBox::Create(HWND parent, KeyCallback onKey) {
  // A second call keeps the existing control and its first callback; the new `onKey` is dropped.
  if (m_hWnd) return true;
  m_onKey = std::move(onKey);
  m_hWnd = CreateWindowExW(0, u"EDIT", u"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 10, 10, parent, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  if (!m_hWnd) return false;
  // The control is subclassed: the pointer to this box goes in first, then Proc replaces the
  // control's own procedure, which is kept in m_pDefault for everything Proc does not handle.
  SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  m_pDefault = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
  return true;
}

LRESULT CALLBACK CuiEditBox::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<CuiEditBox*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Also the path for a message that arrives after WM_NCDESTROY has cleared the pointer.
  if (!self || !self->m_pDefault) return DefWindowProcW(hwnd, msg, wp, lp);
  WNDPROC def = self->m_pDefault;
  // Tab, Enter and Escape are the dialog's: it acts on the key, and the
  // character a keyboard may send after it never reaches the control.
  if (msg == WM_KEYDOWN && (wp == VK_TAB || wp == VK_RETURN || wp == VK_ESCAPE)) {
    // The callback may close the whole dialog and this control with it, so nothing of the box is
    // touched after it returns.
    if (self->m_onKey) self->m_onKey(*self, static_cast<WCHAR>(wp));
    return 0;
  }
  if (msg == WM_CHAR && (wp == 9 || wp == 13 || wp == 27)) return 0;
  if (msg == WM_IME_STARTCOMPOSITION) self->PlaceComposition();
  // Swallowed in both directions; only on activation (wp is 1) is the candidate list placed first.
  if (msg == WM_IME_SETCONTEXT) {
    if (wp == 1) self->PlaceCandidates();
    return 0;
  }
  // The window can go without Close being called, as when its parent is destroyed. Clearing the
  // handle here makes the other methods see a box without a window.
  if (msg == WM_NCDESTROY) {
    self->m_hWnd = nullptr;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  }
  return CallWindowProcW(def, hwnd, msg, wp, lp);
}

void CuiEditBox::PlaceComposition() {
  HWND ime = ImmGetDefaultIMEWnd(m_hWnd);
  if (!ime) return;
  // What is being composed shows in the box's own letters, at its start.
  LOGFONTW font{};
  HGDIOBJ current = reinterpret_cast<HFONT>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
  if (!current) current = GetStockObject(DEFAULT_GUI_FONT);  // what a box without a font of its own draws with
  if (current && GetObjectW(current, sizeof font, &font) == sizeof font)
    SendMessageW(ime, WM_IME_CONTROL, IMC_SETCOMPOSITIONFONT, reinterpret_cast<LPARAM>(&font));
  // The forced position asks for exactly this point, the client area's top left, without the input
  // method adjusting it.
  COMPOSITIONFORM at{CFS_FORCE_POSITION, POINT{0, 0}, RECT{}};
  SendMessageW(ime, WM_IME_CONTROL, IMC_SETCOMPOSITIONWINDOW, reinterpret_cast<LPARAM>(&at));
}

void CuiEditBox::PlaceCandidates() {
  HWND ime = ImmGetDefaultIMEWnd(m_hWnd);
  if (!ime) return;
  // The candidates go under the box: its bottom-left corner in its parent.
  RECT r{};
  GetWindowRect(m_hWnd, &r);
  POINT corner{r.left, r.bottom};
  ScreenToClient(GetParent(m_hWnd), &corner);
  CANDIDATEFORM at{0, CFS_CANDIDATEPOS, corner, RECT{}};
  SendMessageW(ime, WM_IME_CONTROL, IMC_SETCANDIDATEPOS, reinterpret_cast<LPARAM>(&at));
}

// `out` is emptied first, so a box without a window and an empty box both give an empty text.
void CuiEditBox::GetText(CstrBuf& out) const {
  out.Empty();
  if (!m_hWnd) return;
  const int n = GetWindowTextLengthW(m_hWnd);
  if (n <= 0) return;
  // One unit more than the length, for the terminator GetWindowTextW writes; the terminator is
  // then left out of the result.
  std::u16string text(static_cast<size_t>(n) + 1, u'\0');
  GetWindowTextW(m_hWnd, text.data(), n + 1);
  out.SetText(std::u16string_view(text.data(), static_cast<size_t>(n)));
}

void CuiEditBox::SetText(const WCHAR* text, bool password) {
  if (!m_hWnd) return;
  // The masking character and the style bit are changed together and before the text goes in, so a
  // password is not drawn in clear first.
  SendMessageW(m_hWnd, EM_SETPASSWORDCHAR, password ? u'*' : 0, 0);
  LONG_PTR style = GetWindowLongPtrW(m_hWnd, GWL_STYLE);
  style = password ? (style | ES_PASSWORD) : (style & ~static_cast<LONG_PTR>(ES_PASSWORD));
  SetWindowLongPtrW(m_hWnd, GWL_STYLE, style);
  SetWindowTextW(m_hWnd, text ? text : u"");
  // Selects the whole text, so the first key typed replaces it.
  SendMessageW(m_hWnd, EM_SETSEL, 0, -1);
}

void CuiEditBox::SetRightToLeft(bool on) {
  if (!m_hWnd) return;
  LONG_PTR ex = GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE);
  SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, on ? (ex | WS_EX_LAYOUTRTL) : (ex & ~static_cast<LONG_PTR>(WS_EX_LAYOUTRTL)));
}

// Destroying the control runs Proc's WM_NCDESTROY, which clears the handle as well; calling this
// again does nothing.
void CuiEditBox::Close() {
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

// ---------------------------------------------------------------------------
// CuiDialogFrame

CuiDialogFrame::~CuiDialogFrame() { Close(); }

void CuiDialogFrame::SetShownHook(ShownHook hook) { g_shownHook = std::move(hook); }

// The messages that count as the user acting: keys going down, characters and pen presses.
// Releases, moves and timers do not count. CuiServerMsgBox::Handle calls `beforeInput` for these
// only.
bool CuiIsUserStep(UINT msg) {
  return msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN || msg == WM_CHAR || msg == WM_LBUTTONDOWN ||
         msg == WM_LBUTTONDBLCLK;
}

void CuiNotifyShown(HWND window, const char* name) {
  if (g_shownHook) g_shownHook(window, name);
}

// Offers the dialog's buttons one after another as taps at their centres; with OK and Cancel the
// taps go to 0, 1, 0 and so on. The vector is held by reference, so buttons placed again are seen
// at their new positions, but it must outlive the registration.
vx::reentry::Registration CuiTapsOnButtons(HWND self, const std::vector<CuiDialogFrame::Button>& buttons) {
  return vx::reentry::Registration("client: tap on a button of the dialog", [self, &buttons, next = size_t{0}]() mutable {
    // A dialog under a box takes no tap until the box is answered.
    if (!IsWindow(self) || !IsWindowVisible(self) || !IsWindowEnabled(self) || buttons.empty()) return false;
    const RECT& r = buttons[next++ % buttons.size()].rect;
    POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(self, &at);
    return vx::ui::InputTap(at);
  }, vx::reentry::Kind::Answer);
}

// Loads an image from the program's resources, choosing its high-resolution twin when the display
// calls for it: id 10 becomes 11 there, or `twinId` when one is given, while `exact` keeps 10.
// When the resource is missing the image is emptied, so an earlier picture does not stay.
bool CuiLoadImageResource(CapiImage& image, int id, bool exact, int twinId) {
  const int wanted = !exact && g_apiDPI.IsHighRes() ? (twinId ? twinId : id + 1) : id;
  HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(wanted), RT_RCDATA);
  HGLOBAL data = res ? LoadResource(nullptr, res) : nullptr;
  const void* bytes = data ? LockResource(data) : nullptr;
  if (!bytes) {
    image.ReleaseImage();
    return false;
  }
  return image.LoadFromBytes(static_cast<const BYTE*>(bytes), static_cast<int>(SizeofResource(nullptr, res)));
}

// The handle is cleared only after DestroyWindow returns, because Handle still passes m_hWnd on
// while it deals with WM_DESTROY. That message also closes the dialog's edit boxes and releases
// the canvas.
void CuiDialogFrame::Close() {
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

// Rounds halves away from zero: at a factor of 1.5, 3 gives 4.5 and so 5, and -3 gives -5. The
// factor is taken from scaling 1000, which keeps three decimals of it; a factor of zero or less
// counts as 1.
int CuiDialogFrame::Scale(double v) const {
  const double s = g_apiDPI.Scale(1000.0) / 1000.0;
  const double x = v * (s > 0 ? s : 1.0);
  return static_cast<int>(x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5));
}

HFONT CuiDialogFrame::TextFont() const {
  CuiFont* f = m_pTheme ? m_pTheme->GetFont(10, 0) : nullptr;
  return f ? f->GetHandle() : nullptr;
}

// Without a theme or a measured font it answers 13, so that layouts still get rows of some height.
int CuiDialogFrame::TextHeight() const {
  CuiFont* f = m_pTheme ? m_pTheme->GetFont(10, 0) : nullptr;
  return f && f->m_nTextHeight > 0 ? f->m_nTextHeight : 13;
}

RECT CuiDialogFrame::Client() const {
  RECT r{};
  if (m_hWnd) GetClientRect(m_hWnd, &r);
  return r;
}

// Makes the window hidden, or moves and resizes the one already there, which is how a dialog gets
// out of the input panel's way. The size is scaled and kept 20 units smaller than the area: 210 x
// 185 in 240 x 320 at scale 1 stays as it is and lands at (15, 67). Each call makes the canvas
// anew, so the caller must place its buttons and redraw afterwards.
bool CuiDialogFrame::CreateWindowOver(int width, int height, bool popup, const RECT* within) {
  HWND owner = m_phOwner ? *m_phOwner : nullptr;
  if (owner && !IsWindow(owner)) owner = nullptr;
  RECT area{0, 0, 240, 320};
  // `within` is in the owner's client coordinates, like the area it replaces.
  if (within) area = *within;
  else if (owner) GetClientRect(owner, &area);
  const int aw = area.right - area.left, ah = area.bottom - area.top;
  const int w = std::max(0, std::min(Scale(width), aw - Scale(20)));
  const int h = std::max(0, std::min(Scale(height), ah - Scale(20)));
  const int x = area.left + (aw - w) / 2, y = area.top + (ah - h) / 2;
  POINT at{x, y};
  // A pop-up is placed in screen coordinates, a child in its parent's client coordinates.
  if (popup && owner) ClientToScreen(owner, &at);
  if (!m_hWnd) {
    // A top-most pop-up (0x86400000) or a child (0x46400000) of the frame,
    // both with the dialog frame bit.
    const DWORD style = (popup ? WS_POPUP : WS_CHILD) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_DLGFRAME;
    const RECT place{at.x, at.y, at.x + w, at.y + h};
    m_hWnd = CreateObjectWindow(kDialogClass, 0, WS_EX_TOPMOST, style, place, owner, this,
                                &ObjectWindowProc<CuiDialogFrame>);
    if (!m_hWnd) return false;
  } else {
    // Not activated, so the field being typed in keeps the focus while the dialog moves.
    SetWindowPos(m_hWnd, HWND_TOP, at.x, at.y, w, h, SWP_NOACTIVATE);
  }
  // Right-to-left follows the owner, on the window and on its canvas.
  const bool rtl = owner && (GetWindowLongPtrW(owner, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
  if (owner) {
    LONG_PTR ex = GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE);
    SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, rtl ? (ex | WS_EX_LAYOUTRTL) : (ex & ~static_cast<LONG_PTR>(WS_EX_LAYOUTRTL)));
  }
  // The canvas takes the client size rather than w and h, since the dialog frame uses part of
  // those.
  RECT c{};
  GetClientRect(m_hWnd, &c);
  HDC windowDC = GetDC(m_hWnd);
  const bool canvas = m_mem.Create(windowDC, c.right, c.bottom);
  ReleaseDC(m_hWnd, windowDC);
  if (!canvas) {
    Close();
    return false;
  }
  m_mem.SetLayout(rtl);
  return true;
}

// The owner's client area less the part under the shown panel; 240 x 320 when there is no owner
// window.
RECT CuiDialogFrame::AreaAbovePanel(const CapiSip& sip) const {
  HWND owner = m_phOwner ? *m_phOwner : nullptr;
  RECT area{0, 0, 240, 320};
  if (owner && IsWindow(owner)) {
    GetClientRect(owner, &area);
    sip.ExcludePanel(area, owner);
  }
  return area;
}

// Shows the prepared dialog and returns when its window is gone. The callers' result flags are
// false before this and become true only on acceptance, so a dialog ended by a quit counts as
// cancelled.
void CuiDialogFrame::ShowAndRun(const char* name, HWND focus) {
  // The canvas is painted before the window appears, so its first WM_PAINT already has a picture
  // to copy.
  Redraw();
  ShowWindow(m_hWnd, SW_SHOW);
  SetActiveWindow(m_hWnd);
  if (focus) SetFocus(focus);
  else SetFocus(m_hWnd);
  UpdateWindow(m_hWnd);
  // A copy of the handle, because OnShown, the hook or the loop may close the dialog and clear
  // m_hWnd.
  HWND self = m_hWnd;
  // Before the hook, so that the hook sees the dialog where it finally stands.
  OnShown();
  CuiNotifyShown(self, name);
  // Lives until this function returns, which keeps its reference to m_buttons valid throughout the
  // loop.
  const vx::reentry::Registration taps = CuiTapsOnButtons(self, m_buttons);
  if (IsWindow(self)) vx::ui::ModalLoop(self);
  // A quit ends the loop with the window still up (the quit stays queued for
  // the program's loop): the window goes with the prompt, so that nothing is
  // left to call the dialog object once the caller has let it go.
  if (IsWindow(self)) DestroyWindow(self);
  m_hWnd = nullptr;
  HWND owner = m_phOwner ? *m_phOwner : nullptr;
  if (owner && IsWindow(owner)) SetActiveWindow(owner);
}

// Paints the body first and the buttons last, because PaintTitle fills the whole canvas, button
// band included. A visible window is brought up to date at once, without waiting for the message
// loop.
void CuiDialogFrame::Redraw() {
  HDC dc = m_mem.GetHandle();
  if (!m_hWnd || !dc) return;
  PaintBody(dc);
  PaintButtons(dc);
  InvalidateRect(m_hWnd, nullptr, FALSE);
  if (IsWindowVisible(m_hWnd)) UpdateWindow(m_hWnd);
}

void CuiDialogFrame::Copy(HDC to, const RECT& r) {
  BitBlt(to, r.left, r.top, r.right - r.left, r.bottom - r.top, m_mem.GetHandle(), r.left, r.top, SRCCOPY);
}

// Two equal buttons in the bottom band. At scale 1 and a client width of 210 each is 100 wide: OK
// from 3 to 103, Cancel from 107 to 207. Call it again whenever the client size changes.
void CuiDialogFrame::PlaceOkCancel() {
  const RECT c = Client();
  const int inset = Scale(3);
  const int top = c.bottom - Scale(kBand) + inset, bottom = c.bottom - inset;
  const int w = (c.right - c.left) / 2 - Scale(5);
  m_buttons.clear();
  m_buttons.push_back({T(u"OK"), RECT{c.left + inset, top, c.left + inset + w, bottom}, IDOK});
  m_buttons.push_back({T(u"Cancel"), RECT{c.right - inset - w, top, c.right - inset, bottom}, IDCANCEL});
}

// Equal buttons with a margin of 2% of the width around and between them. For 200 and three
// buttons the margin is 4 and each button (200 - 16) / 3 = 61 wide, starting at 4, 69 and 134.
// Captions are translated here, so callers pass the English text.
void CuiDialogFrame::PlaceRow(const std::vector<std::pair<const WCHAR*, int>>& buttons) {
  const RECT c = Client();
  const int width = c.right - c.left;
  const int n = static_cast<int>(buttons.size());
  const int m = width * 2 / 100;
  const int bw = n > 0 ? (width - m * (n + 1)) / n : 0;
  m_buttons.clear();
  int x = m;
  for (const auto& [caption, code] : buttons) {
    m_buttons.push_back({T(caption), RECT{x, c.bottom - Scale(32), x + bw, c.bottom - Scale(3)}, code});
    x += bw + m;
  }
}

// Must come first in PaintBody: it fills the whole client area black before it draws the two
// bands.
void CuiDialogFrame::PaintTitle(HDC dc, const WCHAR* caption) {
  const RECT c = Client();
  CuiPainter::FillRect(dc, c, kBlack);
  RECT band{c.left, c.top, c.right, c.top + Scale(kBand)};
  CuiPainter::FillRect(dc, band, kTitleBand);
  RECT text = band;
  Inflate(&text, -Scale(7), -Scale(7));
  HGDIOBJ old = SelectObject(dc, TextFont());
  DrawCentred(dc, caption, text, kWhite);
  SelectObject(dc, old);
  RECT bottom{c.left, c.bottom - Scale(kBand), c.right, c.bottom};
  CuiPainter::FillRect(dc, bottom, kButtonBand);
}

// Finds the largest font, from `size` down to 8, in which every caption plus `margin` fits its
// button. Size 7 is the last resort and is returned without measuring; a start below 8 goes
// straight to it.
CuiFont* CuiFitButtonFont(CuiTheme* theme, const std::vector<CuiDialogFrame::Button>& buttons, int margin,
                          int size, DWORD style) {
  if (!theme) return nullptr;
  for (; size > 7; --size) {
    CuiFont* f = theme->GetFont(size, style);
    // A size the theme has no font for is passed over.
    if (!f) continue;
    bool fits = true;
    for (const CuiDialogFrame::Button& b : buttons)
      if (theme->TextWidth(f, b.caption.c_str()) + margin > b.rect.right - b.rect.left) fits = false;
    if (fits) return f;
  }
  return theme->GetFont(7, style);
}

// Draws a row of buttons for the dialogs and the message box. `pressed` and `selected` are
// positions, -1 for none. With `fitFont` the font passed in is replaced by one that fits the
// captions.
void CuiPaintButtonRow(HDC dc, CuiTheme* theme, const std::vector<CuiDialogFrame::Button>& buttons, int pressed,
                       int selected, const CuiAppearance& look, int inset, bool fitFont, CuiFont* font) {
  if (!theme) return;
  // Twice the inset, because the text rectangle is cut by it on both sides below.
  if (fitFont) font = CuiFitButtonFont(theme, buttons, 2 * inset, 10, 0);
  for (size_t i = 0; i < buttons.size(); ++i) {
    const CuiDialogFrame::Button& b = buttons[i];
    const bool down = static_cast<int>(i) == pressed;
    CuiAppearance a = look;
    // Exchanging the two gradient colours is what makes a button look pressed when no skin draws
    // it.
    if (down) std::swap(a.backColor1, a.backColor2);
    a.rect = b.rect;
    CuiDrawStyle style;
    theme->ResolveDrawStyle(kCtlButton, down ? DWORD{CuiTheme::kStatePressed} : DWORD{0}, a, style);
    CuiStyleRenderer* renderer = theme->GetRenderer(theme->StyleIdFor(kCtlButton, a.themeStyle));
    // Part 0 is used for a pressed button, part 1 for one at rest.
    CuiSkin* skin = renderer ? renderer->Part(down ? 0 : 1) : nullptr;
    RECT inner = b.rect;
    if (renderer && skin && style.m_bSkinned) {
      renderer->Paint(skin, dc, style, static_cast<int>(i) == selected ? DWORD{CuiStyleRenderer::kFocused} : DWORD{0});
      // The caption is centred within the skin's inner rectangle; a button drawn without a skin
      // uses its full rectangle.
      renderer->GetInnerRect(skin, style, inner);
    } else {
      theme->Fill(dc, b.rect, style.m_bBackFill, style.m_crBack1, style.m_crBack2);
    }
    inner.left += inset;
    inner.right -= inset;
    HGDIOBJ old = font ? SelectObject(dc, font->GetHandle()) : nullptr;
    DrawCentred(dc, b.caption.c_str(), inner, style.m_crFore == kColorUnset ? kBlack : style.m_crFore);
    if (old) SelectObject(dc, old);
  }
}

void CuiDialogFrame::PaintButtons(HDC dc) {
  // A light vertical gradient, its colours exchanged while pressed.
  CuiAppearance look;
  look.dropShadow = 1;
  look.themeStyle = 3;
  look.backFill = 3;
  look.backColor1 = 0xF7F7F7;
  look.backColor2 = 0xBDBDBD;
  look.foreColor = 0;
  CuiPaintButtonRow(dc, m_pTheme, m_buttons, m_nPressed, -1, look, Scale(3));
}

// The border lies three units outside `field`, so an edit control filling the field does not cover
// it. Without a skin for it, four grey lines one pixel wide are drawn.
void CuiDialogFrame::PaintFieldBorder(HDC dc, const RECT& field) {
  RECT r = field;
  Inflate(&r, Scale(3), Scale(3));
  CuiAppearance a;
  a.rect = r;
  CuiDrawStyle style;
  if (m_pTheme) m_pTheme->ResolveDrawStyle(kCtlLabel, 0, a, style);
  CuiStyleRenderer* renderer = m_pTheme ? m_pTheme->GetRenderer(m_pTheme->StyleIdFor(kCtlLabel, 0)) : nullptr;
  CuiSkin* skin = renderer ? renderer->Part(0) : nullptr;
  if (renderer && skin) {
    style.m_rect = r;
    renderer->PaintBorder(skin, dc, style);
  } else {
    constexpr COLORREF kGrey = RGB(0x80, 0x80, 0x80);
    CuiPainter::FillRect(dc, RECT{r.left, r.top, r.right, r.top + 1}, kGrey);
    CuiPainter::FillRect(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, kGrey);
    CuiPainter::FillRect(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, kGrey);
    CuiPainter::FillRect(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, kGrey);
  }
}

// Position of the button under a client point, -1 for none; OnPenUp compares two of these.
int CuiDialogFrame::ButtonAt(int x, int y) const {
  POINT p{x, y};
  for (size_t i = 0; i < m_buttons.size(); ++i)
    if (Inside(&m_buttons[i].rect, p)) return static_cast<int>(i);
  return -1;
}

// The dialogs' shared window procedure. It tracks the pen and hands the meaning of each step to
// the virtual methods.
LRESULT CuiDialogFrame::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  // Signed, because with the mouse captured the pen can be left of or above the window. Only the
  // pen messages use these values.
  const int x = static_cast<SHORT>(LOWORD(lp)), y = static_cast<SHORT>(HIWORD(lp));
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(m_hWnd, &ps);
      Copy(dc, ps.rcPaint);
      EndPaint(m_hWnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      // Copying the canvas instead of filling with a brush keeps the window from flashing;
      // returning 1 tells the system the background is done.
      Copy(reinterpret_cast<HDC>(wp), Client());
      return 1;
    case WM_CTLCOLOREDIT: {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetBkColor(dc, kBlack);
      SetTextColor(dc, kWhite);
      // A stock brush, which nobody has to delete.
      return reinterpret_cast<LRESULT>(GetStockObject(BLACK_BRUSH));
    }
    case WM_LBUTTONDOWN:
      // Captured, so the pen-up arrives here even when the pen has left the window.
      SetCapture(m_hWnd);
      m_bPenDown = true;
      m_dwPenDown = GetMessageTime();
      m_nPressed = ButtonAt(x, y);
      // Called before the redraw, so a row chosen by this press is shown selected at once.
      if (m_nPressed < 0) OnPenDownBody(x, y);
      Redraw();
      return 0;
    case WM_LBUTTONUP: {
      // A pen-up whose press began in another window is not a tap here.
      if (!m_bPenDown) return 0;
      m_bPenDown = false;
      ReleaseCapture();
      // Unsigned subtraction stays right when the message clock wraps round.
      const DWORD held = static_cast<DWORD>(GetMessageTime()) - m_dwPenDown;
      const int down = m_nPressed;
      m_nPressed = -1;
      // The pressed state is cleared and shown before OnPenUp, since a button's action may destroy
      // the window.
      Redraw();
      OnPenUp(x, y, held, down, ButtonAt(x, y));
      return 0;
    }
    case WM_KEYDOWN:
      OnKeyDown(static_cast<UINT>(wp));
      return 0;
    case WM_TIMER:
      OnTimer();
      return 0;
    case WM_DESTROY:
      OnDestroyed();
      m_mem.Release();
      break;
    default: break;
  }
  return DefWindowProcW(m_hWnd, msg, wp, lp);
}

// A tap counts when the pen goes down and up on the same button within 250 ms, the limit included.
// A slower press, or one that slides to another button, does nothing.
void CuiDialogFrame::OnPenUp(int, int, DWORD heldMs, int down, int up) {
  if (down >= 0 && down == up && heldMs <= kTapMs) OnButton(m_buttons[static_cast<size_t>(down)].code);
}

// ---------------------------------------------------------------------------
// CuiLoginDialog

int CuiLoginDialog::Height() const {
  // Grows with three rows of text: a text height of 13 gives 106 + 69 = 175 and so the minimum of
  // 185, a height of 20 gives 196.
  const int h = TextHeight();
  return std::max(185, 106 + 3 * (h + 10));
}

// `domain` and `user` are shown and, on OK, replaced; on Cancel they keep their values. `password`
// is only an output: it is emptied before the dialog shows, so nothing old is left after a Cancel.
bool CuiLoginDialog::Prompt(CstrBuf& domain, CstrBuf& user, CstrBuf& password) {
  const int h = TextHeight();
  if (!CreateWindowOver(210, Height(), true)) return false;
  auto onKey = [this](CuiEditBox& box, WCHAR key) { OnKey(box, key); };
  for (CuiEditBox& box : m_boxes)
    if (!box.Create(m_hWnd, onKey)) {
      Close();
      return false;
    }
  const bool rtl = (GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
  password.Empty();
  m_bAccepted = false;
  const RECT c = Client();
  for (int i = 0; i < 3; ++i) {
    m_boxes[i].SetRightToLeft(rtl);
    // At scale 1 and a text height of 13 the boxes start at 53, 76 and 99. PaintBody takes its
    // labels and borders from the boxes themselves and follows any change made here.
    const int top = Scale(53) + i * (h + Scale(10));
    SetWindowPos(m_boxes[i].Handle(), nullptr, Scale(97), top, c.right - Scale(15) - Scale(97), h,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Filled once they have their width, so that a known name is not scrolled
  // as if the box were only a few pixels wide.
  m_boxes[0].SetText(domain.GetBuffer(), false);
  m_boxes[1].SetText(user.GetBuffer(), false);
  m_boxes[2].SetText(u"", true);
  PlaceOkCancel();
  // The focus goes to the first field still to be filled: domain, then user, then password.
  HWND focus = domain.IsEmpty() ? m_boxes[0].Handle() : user.IsEmpty() ? m_boxes[1].Handle() : m_boxes[2].Handle();
  ShowAndRun("login", focus);
  // The boxes no longer exist at this point; OnButton copied their texts into m_results before
  // closing. An empty domain is handed back as ".".
  if (m_bAccepted) {
    domain.SetText(m_results[0].IsEmpty() ? u"." : m_results[0].GetBuffer());
    user.SetFromBuf(m_results[1]);
    password.SetFromBuf(m_results[2]);
  }
  if (m_pHost) m_pHost->ShowInputPanel(0);
  return m_bAccepted;
}

void CuiLoginDialog::OnShown() {
  // The fields want typing: the input panel comes up with the dialog, which
  // moves above it so that the panel's keys are not under the dialog.
  if (!m_pHost) return;
  m_pHost->ShowInputPanel(1);
  const RECT area = AreaAbovePanel(g_apiSip);
  // This moves the existing window. The edit boxes go with it, but the buttons are counted from
  // the bottom and the canvas is new, so both are done again.
  if (CreateWindowOver(210, Height(), true, &area)) {
    PlaceOkCancel();
    Redraw();
  }
}

void CuiLoginDialog::PaintBody(HDC dc) {
  PaintTitle(dc, T(u"Network Login"));
  static const WCHAR* const kLabels[] = {u"Domain", u"User Id", u"Password"};
  HGDIOBJ old = SelectObject(dc, TextFont());
  for (int i = 0; i < 3; ++i) {
    RECT field{};
    // A box may have no window yet or any more; its row is then left unpainted.
    if (!m_boxes[i].Handle()) continue;
    GetWindowRect(m_boxes[i].Handle(), &field);
    POINT tl{field.left, field.top}, br{field.right, field.bottom};
    ScreenToClient(m_hWnd, &tl);
    ScreenToClient(m_hWnd, &br);
    field = RECT{tl.x, tl.y, br.x, br.y};
    PaintFieldBorder(dc, field);
    // The labels end at 90 and the boxes begin at 97, which leaves room for the border of three
    // units.
    RECT label{Scale(10), field.top, Scale(90), field.bottom};
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kWhite);
    DrawTextW(dc, T(kLabels[i]), -1, &label, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
  }
  SelectObject(dc, old);
}

// The texts are read before Close, which destroys the boxes. Any code other than IDOK counts as
// Cancel.
void CuiLoginDialog::OnButton(int code) {
  if (code == IDOK) {
    for (int i = 0; i < 3; ++i) m_boxes[i].GetText(m_results[i]);
    m_bAccepted = true;
  } else {
    m_bAccepted = false;
  }
  Close();
}

void CuiLoginDialog::OnKey(CuiEditBox& box, WCHAR key) {
  if (key == 13) {
    OnButton(IDOK);
  } else if (key == 27) {
    OnButton(IDCANCEL);
  } else if (key == 9) {
    // Tab goes round the three fields, from the last (2 + 1) % 3 = 0 back to the first.
    for (int i = 0; i < 3; ++i)
      if (&m_boxes[i] == &box) SetFocus(m_boxes[(i + 1) % 3].Handle());
  }
}

void CuiLoginDialog::OnDestroyed() {
  for (CuiEditBox& box : m_boxes) box.Close();
}

// ---------------------------------------------------------------------------
// CuiPasswordDialog

bool CuiPasswordDialog::Prompt(const WCHAR* expected, const WCHAR* caption) {
  // A child of the main window, not a pop-up like the login. Returns true only when the typed text
  // equalled `expected`; Cancel and a window that could not be made both give false.
  const int h = TextHeight();
  if (!CreateWindowOver(210, 120 + h, false)) return false;
  if (!m_box.Create(m_hWnd, [this](CuiEditBox& box, WCHAR key) { OnKey(box, key); })) {
    Close();
    return false;
  }
  m_box.SetRightToLeft((GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0);
  // Null is taken as an empty text, which an empty entry then matches.
  m_expected.SetText(expected ? expected : u"");
  m_caption.SetText(caption ? caption : T(u"Exit Password"));
  m_bResult = false;
  m_box.SetText(u"", true);
  const RECT c = Client();
  SetWindowPos(m_box.Handle(), nullptr, Scale(15), (c.bottom - h) / 2, c.right - 2 * Scale(15), h,
               SWP_NOZORDER | SWP_NOACTIVATE);
  PlaceOkCancel();
  ShowAndRun("password", m_box.Handle());
  return m_bResult;
}

void CuiDialogFrame::PaintChildBorder(HDC dc, HWND child) {
  RECT field{};
  GetWindowRect(child, &field);
  POINT tl{field.left, field.top}, br{field.right, field.bottom};
  ScreenToClient(m_hWnd, &tl);
  ScreenToClient(m_hWnd, &br);
  PaintFieldBorder(dc, RECT{tl.x, tl.y, br.x, br.y});
}

void CuiPasswordDialog::PaintBody(HDC dc) {
  PaintTitle(dc, m_caption.GetBuffer());
  if (!m_box.Handle()) return;
  PaintChildBorder(dc, m_box.Handle());
}

// Differences are gathered in `diff` instead of ending the loop. For "ab" against "abc" it starts
// at 1 because the lengths differ, and the third round compares 0 with 'c'. A null text counts as
// empty.
bool SamePassword(const WCHAR* typed, const WCHAR* expected) {
  const std::u16string_view t(typed ? typed : u""), e(expected ? expected : u"");
  // Every unit of the longer text is looked at, whatever differs first.
  const size_t n = std::max(t.size(), e.size());
  unsigned diff = t.size() == e.size() ? 0u : 1u;
  for (size_t i = 0; i < n; ++i) {
    const unsigned a = i < t.size() ? t[i] : 0u, b = i < e.size() ? e[i] : 0u;
    diff |= a ^ b;
  }
  return diff == 0;
}

// A match closes the dialog with a true result; a wrong text leaves it open, emptied for another
// try.
void CuiPasswordDialog::Verify() {
  CstrBuf typed;
  m_box.GetText(typed);
  // Exactly, unit by unit (two empty texts are equal), in a time that does
  // not tell how many leading units were right.
  if (SamePassword(typed.GetText(), m_expected.GetText())) {
    m_bResult = true;
    Close();
    return;
  }
  // The handle is kept and tested again after the message, because the dialog may have gone while
  // the message was up.
  HWND box = m_box.Handle();
  if (showMessage) showMessage(T(u"Invalid Password"), m_caption.GetBuffer());
  if (box && IsWindow(box)) {
    m_box.SetText(u"", true);
    SetFocus(box);
  }
}

void CuiPasswordDialog::OnButton(int code) {
  if (code == IDOK) {
    Verify();
  } else {
    m_bResult = false;
    Close();
  }
}

// With a single field Tab has nowhere to go and is ignored.
void CuiPasswordDialog::OnKey(CuiEditBox&, WCHAR key) {
  if (key == 13) OnButton(IDOK);
  else if (key == 27) OnButton(IDCANCEL);
}

void CuiPasswordDialog::OnDestroyed() { m_box.Close(); }

// ---------------------------------------------------------------------------
// CuiServerSelectDialog

void CuiServerSelectDialog::EntryRecord(const WCHAR* hosts, int index, CstrBuf& out) {
  // Picks one server out of the hosts record. Attributes are separated by U+0001 and each holds
  // one value per server, separated by U+0002; the numbers here count attributes from 1. With A
  // and B in attribute 1, x and y in attribute 3 and index 1, the result is B, an empty field and
  // y.
  static constexpr int kAttributes[] = {1, 3, 4, 5, 10, 11, 12, 13, 20, 21, 22, 23};
  const std::vector<std::u16string> attrs = CmDynArray::SplitFields(hosts ? hosts : u"", u'\x1');
  // One place for each number up to 23, the highest in the list. An attribute that is not listed
  // stays empty, so those after it keep their positions.
  std::vector<std::u16string> result(23);
  for (int a : kAttributes) {
    // A record may stop early; attributes beyond its end stay empty, as does one with no value for
    // this index.
    if (static_cast<size_t>(a) > attrs.size()) continue;
    const std::vector<std::u16string> values = CmDynArray::SplitFields(attrs[static_cast<size_t>(a - 1)], u'\x2');
    if (index >= 0 && static_cast<size_t>(index) < values.size()) result[static_cast<size_t>(a - 1)] = values[index];
  }
  // Trailing empty attributes are left out.
  while (!result.empty() && result.back().empty()) result.pop_back();
  std::u16string text;
  for (size_t i = 0; i < result.size(); ++i) {
    if (i) text += u'\x1';
    text += result[i];
  }
  out.SetText(text);
}

// Returns true when a server was chosen; Accept has then put its record into m_result.
bool CuiServerSelectDialog::Prompt(const WCHAR* hosts, const WCHAR* caption) {
  m_hosts.SetText(hosts ? hosts : u"");
  m_names.clear();
  const std::vector<std::u16string> attrs = CmDynArray::SplitFields(m_hosts.GetText(), u'\x1');
  // An empty first attribute means no servers and therefore no rows, rather than one row without a
  // name.
  if (!attrs.empty() && !attrs[0].empty()) m_names = CmDynArray::SplitFields(attrs[0], u'\x2');
  m_caption.SetText(caption ? caption : u"");
  m_bAccepted = false;
  m_dwLastTap = 0;
  m_bTapped = false;
  // The selection of an earlier prompt is kept where the new list still has that row; an empty
  // list gives 0.
  m_nSelected = std::clamp(m_nSelected, 0, std::max(0, static_cast<int>(m_names.size()) - 1));
  if (!Layout()) return false;
  // No field to focus, so the window takes the keys itself and OnKeyDown gets them.
  ShowAndRun("server", nullptr);
  Sip()->Show(0);
  return m_bAccepted;
}

// Run once before the dialog shows and again from OnShown with the panel up. The rows are rebuilt
// each time, because their right edge follows the client width.
bool CuiServerSelectDialog::Layout() {
  const RECT area = AreaAbovePanel(*Sip());
  const int h = TextHeight();
  // Each row takes its text height plus 24: 20 inside the row and 4 below it. Two names at a
  // height of 13 ask for 120 + 74 = 194, with rows at 58 to 91 and 95 to 128 at scale 1.
  if (!CreateWindowOver(210, 120 + static_cast<int>(m_names.size()) * (h + 24), false, &area)) return false;
  const RECT c = Client();
  m_rows.clear();
  int top = Scale(58);
  for (size_t i = 0; i < m_names.size(); ++i) {
    RECT r{Scale(10), top, c.right - Scale(10), top + Scale(20) + h};
    m_rows.push_back(r);
    top = r.bottom + Scale(4);
  }
  PlaceOkCancel();
  return true;
}

void CuiServerSelectDialog::PaintBody(HDC dc) {
  PaintTitle(dc, m_caption.GetBuffer());
  HGDIOBJ old = SelectObject(dc, TextFont());
  for (size_t i = 0; i < m_rows.size(); ++i) {
    DrawCentred(dc, m_names[i].c_str(), m_rows[i], kWhite);
    if (static_cast<int>(i) == m_nSelected) {
      RECT r = m_rows[i];
      // Shrunk by the three units PaintFieldBorder adds again, so the frame falls on the row's own
      // edge.
      Inflate(&r, -Scale(3), -Scale(3));
      PaintFieldBorder(dc, r);
    }
  }
  SelectObject(dc, old);
}

// Enter, OK and a double tap all end here. The record is made before the window closes.
void CuiServerSelectDialog::Accept() {
  EntryRecord(m_hosts.GetText(), m_nSelected, m_result);
  m_bAccepted = true;
  Close();
}

void CuiServerSelectDialog::OnButton(int code) {
  if (code == IDOK) {
    Accept();
  } else {
    m_bAccepted = false;
    Close();
  }
}

// Up and Down stop at the ends of the list and do not wrap. Enter and Escape return at once, since
// the window is gone by then and there is nothing to redraw.
void CuiServerSelectDialog::OnKeyDown(UINT vk) {
  const int last = std::max(0, static_cast<int>(m_names.size()) - 1);
  switch (vk) {
    case VK_RETURN: Accept(); return;
    case VK_ESCAPE: OnButton(IDCANCEL); return;
    case VK_UP: m_nSelected = std::max(0, m_nSelected - 1); break;
    case VK_DOWN: m_nSelected = std::min(last, m_nSelected + 1); break;
    default: break;
  }
  Redraw();
}

// The row is selected as soon as the pen goes down; OnPenUp then decides whether that was also a
// choice.
bool CuiServerSelectDialog::OnPenDownBody(int x, int y) {
  POINT p{x, y};
  for (size_t i = 0; i < m_rows.size(); ++i)
    if (Inside(&m_rows[i], p)) {
      m_nSelected = static_cast<int>(i);
      return true;
    }
  return false;
}

void CuiServerSelectDialog::OnPenUp(int, int, DWORD heldMs, int, int up) {
  const DWORD now = GetMessageTime();
  // Two pen-ups 600 ms apart make a double tap, two 800 ms apart do not. The flag is needed
  // besides the time, since a time of 0 alone could not say that there was no earlier tap.
  const bool doubleTap = m_bTapped && now - m_dwLastTap < kDoubleTapMs;
  // A first press held longer than a tap only starts the double-tap clock,
  // even on OK: a slow first touch is not yet a choice.
  if (!m_bTapped && heldMs > kTapMs) {
    m_bTapped = true;
    m_dwLastTap = now;
    return;
  }
  m_bTapped = true;
  m_dwLastTap = now;
  // Where the pen comes up decides, wherever it went down.
  const int code = up >= 0 ? m_buttons[static_cast<size_t>(up)].code : 0;
  // Cancel is looked at first, so a quick second tap on it does not accept. Otherwise a double tap
  // anywhere takes the row now selected.
  if (code == IDCANCEL)
    OnButton(IDCANCEL);
  else if (doubleTap || code == IDOK)
    Accept();
}

// The controller set for this dialog, or else the program's own.
CapiSip* CuiServerSelectDialog::Sip() const { return m_pSip ? m_pSip : &g_apiSip; }

void CuiServerSelectDialog::OnShown() {
  // Bit 0 of the 3 is what shows the panel.
  Sip()->Show(3);
  // The panel lies over the frame's bottom, where the dialog's buttons
  // would be out of reach: the dialog moves into the area left above it.
  if (Layout()) Redraw();
}

// ---------------------------------------------------------------------------
// CuiConnectDialog

void CuiConnectDialog::Show() {
  // After a cancel a further attempt does not bring the notice back.
  if (m_bCancelled) return;
  if (!CreateWindowOver(210, 150, true)) return;
  if (m_bEngine)
    PlaceRow({{u"Settings", kSettings}, {u"Offline", kOffline}, {u"Cancel", kCancel}});
  else
    PlaceRow({{u"Settings", kSettings}, {u"Cancel", kCancel}});
  Redraw();
  // Nothing is typed while the device connects: the input panel goes.
  g_apiSip.Show(0);
  // A repeated attempt shows at once; a first one after its first second.
  if (m_nSeconds != 0) {
    ShowWindow(m_hWnd, SW_SHOWNA);
    CuiNotifyShown(m_hWnd, "connect");
  }
  // Using the same id again restarts the running timer instead of adding a second one.
  SetTimer(m_hWnd, kSecondsTimer, 1000, nullptr);
}

// The window and the count of seconds are kept, so the next Show goes on counting from there.
void CuiConnectDialog::Hide() {
  if (!m_hWnd) return;
  KillTimer(m_hWnd, kSecondsTimer);
  ShowWindow(m_hWnd, SW_HIDE);
}

void CuiConnectDialog::CloseAndReset() {
  m_nSeconds = 0;
  Close();
}

bool CuiConnectDialog::IsVisible() const { return m_hWnd && IsWindowVisible(m_hWnd); }

// Counts also while the window is still hidden; the first tick is what shows it, without taking
// the activation from the main window.
void CuiConnectDialog::OnTimer() {
  ++m_nSeconds;
  Redraw();
  if (m_nSeconds == 1) {
    ShowWindow(m_hWnd, SW_SHOWNA);
    UpdateWindow(m_hWnd);
    CuiNotifyShown(m_hWnd, "connect");
  }
}

void CuiConnectDialog::PaintBody(HDC dc) {
  PaintTitle(dc, T(u"Connecting to Host"));
  const RECT c = Client();
  const int h = TextHeight();
  const int top = Scale(37), bottom = c.bottom - Scale(53);
  // Centres two text lines with a gap of 4 between the title and the buttons: with a client height
  // of 150 and a text height of 13 the space runs from 37 to 97, the block is 30 high and starts
  // at 52.
  const int y = top + (bottom - top - (2 * h + Scale(4))) / 2;
  HGDIOBJ old = SelectObject(dc, TextFont());
  DrawCentred(dc, m_host.GetText(), RECT{c.left, y, c.right, y + h}, kWhite);
  CstrBuf seconds;
  seconds.AppendInt(m_nSeconds);
  seconds.AppendChar(u' ');
  seconds.Append(T(u"Seconds"));
  DrawCentred(dc, seconds.GetBuffer(), RECT{c.left, y + h + Scale(4), c.right, y + 2 * h + Scale(4)}, kWhite);
  SelectObject(dc, old);
}

void CuiConnectDialog::OnButton(int code) {
  Hide();
  HWND owner = m_phOwner ? *m_phOwner : nullptr;
  // Posted, not sent: the owner acts after this handler has returned and may then destroy the
  // dialog.
  if (owner) PostMessageW(owner, WM_USER + 500 + static_cast<UINT>(code), 0, 0);
}

// ---------------------------------------------------------------------------
// CuiServerMsgBox

// CR LF for the text escapes and the record marks a box text may hold.
void CuiBoxText(const WCHAR* in, CstrBuf& out) {
  // Turns the written escapes \r and \n, in either case, and the characters 1 to 3 into CR LF. A
  // backslash before any other letter stays as it is.
  std::u16string s(in ? in : u"");
  std::u16string r;
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == u'\\' && i + 1 < s.size() && (s[i + 1] == u'r' || s[i + 1] == u'R' || s[i + 1] == u'n' || s[i + 1] == u'N')) {
      const bool cr = s[i + 1] == u'r' || s[i + 1] == u'R';
      ++i;
      // A written \r directly followed by \n is one line break, not two; \n\n remains two.
      if (cr && i + 2 < s.size() && s[i + 1] == u'\\' && (s[i + 2] == u'n' || s[i + 2] == u'N')) i += 2;
      r += u"\r\n";
    } else if (c == 1 || c == 2 || c == 3) {
      r += u"\r\n";
    } else {
      r += c;
    }
  }
  out.SetText(r);
}

// The text broken into lines no wider than `width` at the spaces (and at
// the line breaks it holds); a word wider than the width stands alone.
std::vector<std::u16string> CuiWrapLines(HDC dc, const std::u16string& text, int width) {
  // Words are added to a line until the next one would make it too wide. With a width of 10 and
  // one unit per letter, "the quick fox" gives "the quick" (9) and "fox", since all of it would
  // need 13.
  std::vector<std::u16string> lines;
  auto extent = [&](const std::u16string& s) {
    SIZE size{};
    GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
    return static_cast<int>(size.cx);
  };
  size_t start = 0;
  // Includes the end position, so an empty text gives one empty line and a break at the very end
  // gives an empty last line.
  while (start <= text.size()) {
    size_t end = text.find(u"\r\n", start);
    const std::u16string para = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    std::u16string line;
    size_t at = 0;
    while (at <= para.size()) {
      size_t space = para.find(u' ', at);
      const std::u16string word = para.substr(at, space == std::u16string::npos ? std::u16string::npos : space - at);
      const std::u16string joined = line.empty() ? word : line + u" " + word;
      // An empty line takes its word whatever the width, which keeps a very long word from being
      // put off for ever.
      if (!line.empty() && extent(joined) > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = joined;
      }
      if (space == std::u16string::npos) break;
      at = space + 1;
    }
    lines.push_back(line);
    if (end == std::u16string::npos) break;
    start = end + 2;
  }
  return lines;
}

namespace {

// The box's pen and key timer: the pressed look ends (and a chosen button answers).
constexpr UINT_PTR kPressedTimer = 1;
constexpr DWORD kPressedMs = 100;
// What the pressed look ends in.
enum : LONG_PTR { kPressOnly = 0, kPressAnswers = 1, kPressHidesAndAnswers = 2 };

}  // namespace

// The same factor as in CuiDialogFrame::Scale, with halves rounded upwards.
int CuiServerMsgBox::Scale(double v) const {
  const double s = g_apiDPI.Scale(1000.0) / 1000.0;
  return static_cast<int>(std::floor(v * (s > 0 ? s : 1.0) + 0.5));
}

// Locale 0 leaves the box's own table empty, and Caption then uses the program's language.
void CuiServerMsgBox::SetLocale(LCID locale) {
  m_table.Empty();
  if (locale) g_Common.LoadLanguage(locale, m_table);
}

const WCHAR* CuiServerMsgBox::Caption(const WCHAR* english) const {
  return m_table.GetLength() == 0 ? T(english) : CmCommon::FindText(m_table, english);
}

// Reads one box from a server message and prepares it without showing it; Show does that. False
// means the message was cut short or malformed, and the box on screen is then unchanged, because
// everything is read into locals first.
bool CuiServerMsgBox::Read(CbyteBuf& in) {
  // Box id, title, text, icon, button set; kMsgBoxOwnButtons adds its captions.
  if (in.Remaining() < 1) return false;
  const BYTE id = in.ReadByte();
  CstrBuf title, text;
  if (!CuiReadText(in, title) || !CuiReadText(in, text) || in.Remaining() < 2) return false;
  const BYTE icon = in.ReadByte();
  const BYTE set = in.ReadByte();
  std::vector<CuiDialogFrame::Button> buttons;
  auto add = [&](const WCHAR* caption, int code) { buttons.push_back({Caption(caption), RECT{}, code}); };
  switch (set) {
    case MB_OKCANCEL: add(u"OK", IDOK), add(u"Cancel", IDCANCEL); break;
    case MB_ABORTRETRYIGNORE: add(u"Abort", IDABORT), add(u"Retry", IDRETRY), add(u"Ignore", IDIGNORE); break;
    case MB_YESNOCANCEL: add(u"Yes", IDYES), add(u"No", IDNO), add(u"Cancel", IDCANCEL); break;
    case MB_YESNO: add(u"Yes", IDYES), add(u"No", IDNO); break;
    case MB_RETRYCANCEL: add(u"Retry", IDRETRY), add(u"Cancel", IDCANCEL); break;
    case ScreenWire::kMsgBoxOwnButtons: {
      if (in.Remaining() < 1) return false;
      const int count = in.ReadByte();
      for (int i = 0; i < count; ++i) {
        CstrBuf caption;
        if (!CuiReadText(in, caption)) return false;
        // The server's own captions are used as they come, without translation, and their codes
        // are their positions.
        buttons.push_back({caption.GetText(), RECT{}, i});
      }
      break;
    }
    default: add(u"OK", IDOK); break;
  }
  // An empty custom set still answers: one "OK" that stands for index 0.
  if (buttons.empty()) add(u"OK", 0);
  // Still true: the message was read in full, only there is no main window to put the box on.
  if (!Create()) return true;
  m_nId = id;
  // An icon value not named here gives the information icon.
  m_nIconId = icon == MB_ICONHAND ? kIconCritical : icon == MB_ICONQUESTION ? kIconQuestion
              : icon == MB_ICONEXCLAMATION ? kIconExclamation : kIconInformation;
  // The box reads as the main window does, right to left or not.
  const bool rtl = (GetWindowLongPtrW(*m_phOwner, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
  const LONG_PTR ex = GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE);
  SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, rtl ? ex | WS_EX_LAYOUTRTL : ex & ~LONG_PTR{WS_EX_LAYOUTRTL});
  m_buttons = std::move(buttons);
  m_nSelected = 0;
  m_bPressed = m_bPenDown = false;
  // The timer of a press on the previous box must not run out on this one and answer for it.
  KillTimer(m_hWnd, kPressedTimer);
  m_pTextFont = m_pTheme->GetFontByKind(CuiTheme::kFontMessage);
  if (!CuiLoadImageResource(m_icon, m_nIconId)) m_icon.ReleaseImage();
  CuiBoxText(title.GetBuffer(), m_title);
  CuiBoxText(text.GetBuffer(), m_text);
  // The order matters: Layout measures the texts and sets the button rectangles and the canvas,
  // FitButtonFont needs both, and Redraw needs the font.
  Layout();
  FitButtonFont();
  Redraw();
  if (m_pHost) m_pHost->ShowInputPanel(0);
  MessageBeep(MB_ICONEXCLAMATION);
  return true;
}

bool CuiServerMsgBox::Create() {
  // One window serves box after box; it is made hidden at the owner's size and Layout gives it the
  // real one.
  if (m_hWnd) return true;
  HWND owner = m_phOwner ? *m_phOwner : nullptr;
  if (!owner || !IsWindow(owner)) return false;
  const DWORD style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_DLGFRAME;
  RECT m{};
  GetClientRect(owner, &m);
  m_hWnd = CreateObjectWindow(u"VexloServerMsgBox", CS_DBLCLKS, WS_EX_TOPMOST, style, m, owner, this,
                              &ObjectWindowProc<CuiServerMsgBox>);
  if (!m_hWnd) return false;
  CuiLoadImageResource(m_separator, kSeparator, true);
  return true;
}

// Sizes the box to its text. On 240 x 320 at scale 1 the text may be 200 wide; three lines of 16,
// the widest 180, give a box of 200 x 156 at (20, 82).
void CuiServerMsgBox::Layout() {
  RECT m{0, 0, 240, 320};
  GetClientRect(*m_phOwner, &m);
  const int mw = m.right, mh = m.bottom;
  HDC dc = GetDC(m_hWnd);
  HGDIOBJ old = SelectObject(dc, m_pTextFont ? m_pTextFont->GetHandle() : nullptr);
  SIZE line{};
  m_pTheme->TextExtent(m_pTextFont, u"Wq", line);
  SIZE title{};
  GetTextExtentPoint32W(dc, m_title.GetText(), static_cast<int>(std::u16string_view(m_title.GetText()).size()), &title);
  // The text measured at a width, which grows to the title's.
  auto measure = [&](int& width) {
    const auto lines = CuiWrapLines(dc, m_text.GetText(), width);
    int used = 0;
    for (const auto& l : lines) {
      SIZE s{};
      GetTextExtentPoint32W(dc, l.c_str(), static_cast<int>(l.size()), &s);
      used = std::max(used, static_cast<int>(s.cx));
    }
    width = std::max(used, static_cast<int>(title.cx));
    return static_cast<int>(lines.size()) * static_cast<int>(line.cy);
  };
  int width = std::clamp(mw - Scale(40), Scale(150), Scale(400));
  int height = measure(width);
  // Text taller than the main window is wrapped again at nearly its full width, to make fewer
  // lines.
  if (height > mh) {
    width = mw - Scale(10);
    height = measure(width);
  }
  SelectObject(dc, old);
  ReleaseDC(m_hWnd, dc);
  int w = std::max(width + Scale(20), Scale(170));
  // The 108 covers the 50 above and the 48 below the text that Draw leaves free, with 10 to spare;
  // the 20 added to the width is its two side margins.
  int h = std::max(height + Scale(108), Scale(124));
  if (w > mw) w = mw - Scale(10);
  if (h > mh) h = mh - Scale(10);
  SetWindowPos(m_hWnd, HWND_TOP, (mw - w) / 2, (mh - h) / 2, w, h, SWP_NOACTIVATE);
  // The old canvas has the size of the previous box and is replaced; it must be painted again
  // before it is copied.
  m_mem.Release();
  HDC windowDC = GetDC(m_hWnd);
  m_mem.Create(windowDC, w, h);
  ReleaseDC(m_hWnd, windowDC);
  m_mem.SetLayout((GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0);
  // The button bar: one button across the middle, several side by side.
  const int n = static_cast<int>(m_buttons.size());
  const int gap = static_cast<int>(w * 0.02);
  const int top = h - Scale(32), bottom = h - Scale(3);
  // For a width of 200 a single button runs from 30 to 170. Three get a gap of 4 and a width of 61
  // and start at 4, 69 and 134.
  if (n == 1) {
    const int left = static_cast<int>(w * 0.15);
    m_buttons[0].rect = RECT{left, top, left + static_cast<int>(w * 0.7), bottom};
  } else {
    const int bw = n > 0 ? (w - gap * (n + 1)) / n : 0;
    for (int i = 0; i < n; ++i)
      m_buttons[static_cast<size_t>(i)].rect = RECT{gap + i * (bw + gap), top, gap + i * (bw + gap) + bw, bottom};
  }
}

void CuiServerMsgBox::FitButtonFont() {
  // A theme size of 6 or less makes no font: the last box's font stays.
  const int size = m_pTheme->GetByte(THM_MSGBOX_FONTSIZE);
  if (size <= 6 || !m_mem.GetHandle()) return;
  // The margin of 6 is twice the inset of 3 that DrawButtons passes on, so the measured captions
  // fit as they are drawn.
  m_pButtonFont = CuiFitButtonFont(m_pTheme, m_buttons, Scale(6), size,
                                   m_pTheme->GetByte(THM_MSGBOX_FONTSTYLE));
}

// Paints the whole box into the canvas; Redraw brings it to the screen. The button bar is left out
// of the first fill because DrawButtons fills it in its own colour.
void CuiServerMsgBox::Draw() {
  HDC dc = m_mem.GetHandle();
  if (!dc) return;
  RECT c{};
  GetClientRect(m_hWnd, &c);
  const int bar = Scale(39);
  CuiPainter::FillRect(dc, RECT{0, 0, c.right, c.bottom - bar}, m_pTheme->GetColor(THM_MSGBOX_BACKCOLOR1));
  HGDIOBJ old = SelectObject(dc, m_pTextFont ? m_pTextFont->GetHandle() : nullptr);
  SetBkMode(dc, TRANSPARENT);
  // The text, wrapped as it was measured.
  const COLORREF fore = m_pTheme->GetColor(THM_MSGBOX_FORECOLOR);
  SetTextColor(dc, fore == kColorUnset ? kWhite : fore);
  const RECT area{Scale(10), Scale(50), c.right - Scale(10), c.bottom - Scale(48)};
  SIZE line{};
  m_pTheme->TextExtent(m_pTextFont, u"Wq", line);
  int y = area.top;
  for (const auto& l : CuiWrapLines(dc, m_text.GetText(), area.right - area.left)) {
    // A line that would not fit completely is left out with all those after it, so text never runs
    // into the button bar.
    if (y + line.cy > area.bottom) break;
    RECT r{area.left, y, area.right, y + line.cy};
    DrawTextW(dc, l.c_str(), static_cast<int>(l.size()), &r, DT_LEFT | DT_SINGLELINE);
    y += line.cy;
  }
  // The title band: the icon at its own size, the title, the separator.
  int iconW = 0, iconH = 0;
  if (m_icon.GetSize(iconW, iconH)) m_icon.DrawPart(dc, Scale(4), Scale(4), iconW, iconH, 0, 0, false);
  DrawCentred(dc, m_title.GetText(), RECT{Scale(36), Scale(4), c.right - Scale(4), Scale(36)}, kWhite);
  if (m_separator.IsLoaded()) m_separator.DrawPart(dc, 0, Scale(40), c.right, Scale(1), 0, 0, true);
  SelectObject(dc, old);
  DrawButtons();
}

// Changes the canvas only; the caller has to invalidate the window. It can run alone when nothing
// but the selection has changed.
void CuiServerMsgBox::DrawButtons() {
  HDC dc = m_mem.GetHandle();
  if (!dc) return;
  RECT c{};
  GetClientRect(m_hWnd, &c);
  CuiPainter::FillRect(dc, RECT{0, c.bottom - Scale(39), c.right, c.bottom}, m_pTheme->GetColor(THM_MSGBAR_BACKCOLOR1));
  CuiAppearance look;
  look.borderStyle = 2;
  look.backFill = m_pTheme->GetByte(THM_MSGBUTTON_BACKFILL);
  look.backColor1 = m_pTheme->GetColor(THM_MSGBUTTON_BACKCOLOR1);
  look.backColor2 = m_pTheme->GetColor(THM_MSGBUTTON_BACKCOLOR2);
  look.foreColor = m_pTheme->GetColor(THM_MSGBUTTON_FORECOLOR);
  CuiPaintButtonRow(dc, m_pTheme, m_buttons, m_bPressed ? m_nSelected : -1, m_nSelected, look, Scale(3), false,
                    m_pButtonFont);
}

void CuiServerMsgBox::Redraw() {
  if (!m_hWnd) return;
  Draw();
  InvalidateRect(m_hWnd, nullptr, FALSE);
  UpdateWindow(m_hWnd);
}

// Repaints only the button bar, as the text above it does not depend on the selection.
void CuiServerMsgBox::SelectButton(int index) {
  if (index == m_nSelected || !m_hWnd) return;
  m_nSelected = index;
  DrawButtons();
  RECT c{};
  GetClientRect(m_hWnd, &c);
  c.top = c.bottom - Scale(38);
  InvalidateRect(m_hWnd, &c, FALSE);
  UpdateWindow(m_hWnd);
}

void CuiServerMsgBox::Copy(HDC to, const RECT& r) {
  BitBlt(to, r.left, r.top, r.right - r.left, r.bottom - r.top, m_mem.GetHandle(), r.left, r.top, SRCCOPY);
}

void CuiServerMsgBox::ShowPressedFor(DWORD ms) {
  m_bPressed = true;
  DrawButtons();
  Redraw();
  // The same timer id each time, so another press restarts the wait and the box answers once.
  SetTimer(m_hWnd, kPressedTimer, ms, nullptr);
}

// Ends the pressed look and does what the press was waiting for, called by the timer or directly
// from the pen-up.
void CuiServerMsgBox::EndPress() {
  KillTimer(m_hWnd, kPressedTimer);
  m_bPressed = false;
  Redraw();
  // The pending action is taken and cleared before the answer goes out, so whatever the callback
  // sets off does not find it again.
  const LONG_PTR pending = m_nPending;
  m_nPending = kPressOnly;
  // Hidden before the answer: if the callback shows the next box in this same window, that one
  // stays up.
  if (pending == kPressHidesAndAnswers) Hide();
  if (pending != kPressOnly) Answer(kChosen);
}

// `defaultButton` is a position and is not checked against the number of buttons; the arrow keys
// bring a position beyond the end back into the row.
void CuiServerMsgBox::Show(int defaultButton) {
  if (!Create()) return;
  m_nSelected = defaultButton;
  DrawButtons();
  ShowWindow(m_hWnd, SW_SHOW);
  // Without the focus the arrow keys, Enter and Escape would not reach the box.
  SetFocus(m_hWnd);
  InvalidateRect(m_hWnd, nullptr, FALSE);
  CuiNotifyShown(m_hWnd, "message");
}

void CuiServerMsgBox::Hide() {
  if (m_hWnd) ShowWindow(m_hWnd, SW_HIDE);
}

void CuiServerMsgBox::Destroy() {
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

bool CuiServerMsgBox::IsVisible() const { return m_hWnd && IsWindowVisible(m_hWnd); }

// Reports the selected button by its position, not by the code stored with it, together with the
// box id from the message.
void CuiServerMsgBox::Answer(LONG action) {
  if (answer) answer(m_nId, static_cast<SHORT>(m_nSelected), action);
}

LRESULT CuiServerMsgBox::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  const int x = static_cast<SHORT>(LOWORD(lp)), y = static_cast<SHORT>(HIWORD(lp));
  auto buttonAt = [&]() {
    for (size_t i = 0; i < m_buttons.size(); ++i)
      if (Inside(&m_buttons[i].rect, POINT{x, y})) return static_cast<int>(i);
    return -1;
  };
  const int n = static_cast<int>(m_buttons.size());
  // Told before the step is handled, while the box is still in its earlier state.
  if (beforeInput && CuiIsUserStep(msg)) beforeInput();
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(m_hWnd, &ps);
      Copy(dc, ps.rcPaint);
      EndPaint(m_hWnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT c{};
      GetClientRect(m_hWnd, &c);
      Copy(reinterpret_cast<HDC>(wp), c);
      return 1;
    }
    case WM_SETFOCUS: DestroyCaret(); return 0;
    case WM_KEYDOWN:
      // Without buttons there is nothing to select, and the remainders below would divide by zero.
      if (n == 0) return 0;
      switch (wp) {
        case VK_TAB:
          // Shift+Tab adds n - 1 instead of subtracting 1, which keeps the sum from going
          // negative: from 0 of 3 buttons it gives 2 % 3 = 2.
          SelectButton((GetKeyState(VK_SHIFT) & 0x8000) ? (m_nSelected + n - 1) % n : (m_nSelected + 1) % n);
          return 0;
        case VK_LEFT:
        case VK_UP:
        case VK_PRIOR: SelectButton(m_nSelected <= 0 || m_nSelected >= n ? n - 1 : m_nSelected - 1); return 0;
        case VK_RIGHT:
        case VK_DOWN:
        case VK_NEXT: SelectButton(m_nSelected >= n - 1 ? 0 : m_nSelected + 1); return 0;
        case VK_RETURN:
          // Enter shows the press for 100 ms and then answers; unlike a pen tap it does not hide
          // the box itself.
          m_nPending = kPressAnswers;
          ShowPressedFor(kPressedMs);
          return 0;
        // Escape answers at once with its own action, without a pressed look and without hiding
        // the box.
        case VK_ESCAPE: Answer(kEscaped); return 0;
        default: return 0;
      }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      const int hit = buttonAt();
      if (hit < 0) return 0;
      if (GetFocus()) SetFocus(m_hWnd);
      m_nSelected = hit;
      if (msg == WM_LBUTTONDBLCLK) {
        // The second press of a double tap answers without waiting for its pen-up, which the
        // cleared flag makes the box ignore.
        m_bPenDown = false;
        m_nPending = kPressAnswers;
        ShowPressedFor(kPressedMs);
        return 0;
      }
      // A new press cancels what an earlier one was still waiting to do.
      KillTimer(m_hWnd, kPressedTimer);
      m_nPending = kPressOnly;
      m_bPressed = m_bPenDown = true;
      m_dwPenDown = GetTickCount();
      SetCapture(m_hWnd);
      Redraw();
      return 0;
    }
    case WM_LBUTTONUP: {
      if (!m_bPenDown) return 0;
      m_bPenDown = false;
      ReleaseCapture();
      const DWORD held = GetTickCount() - m_dwPenDown;
      // Only the time decides: where the pen comes up is not looked at, and the button it went
      // down on is the one answered. After more than 250 ms just the pressed look ends.
      m_nPending = held <= kTapMs ? kPressHidesAndAnswers : kPressOnly;
      // The pressed look lasts 100 ms in all, however short the tap.
      if (held < kPressedMs) ShowPressedFor(kPressedMs - held);
      else EndPress();
      return 0;
    }
    case WM_TIMER:
      if (wp != kPressedTimer) break;
      EndPress();
      return 0;
    case WM_DESTROY:
      // The picture data goes with the window; Create loads the separator again and Read the icon
      // for the next one.
      m_buttons.clear();
      m_mem.Release();
      m_icon.ReleaseImage();
      m_separator.ReleaseImage();
      break;
    default: break;
  }
  return DefWindowProcW(m_hWnd, msg, wp, lp);
}
