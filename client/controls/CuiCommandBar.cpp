/*
 * Runs the strip at the bottom of the parent window: a toggle at its reading start and one row of
 * buttons, either the server's or the bar's own menu set. Everything is painted into a memory
 * bitmap that WM_PAINT copies out, so changes end in Paint or Layout, or set m_bLayoutDirty for a
 * later Place or ApplyPending. Positions are kept in reading order and ReadingX converts pen
 * points. A button index of -1 means the toggle and -2 means nothing. A tap marks a button
 * pressed, and a timer may delay its answer until the pressed look has been seen; OnButton then
 * runs the action through a host callback or a menu.
 */
#include "client/controls/CuiCommandBar.h"

#include <algorithm>

#include "client/ui/CapiSip.h"
#include "client/ui/CuiDialogs.h"
#include "client/ui/CuiPainter.h"
#include "common/CmCommon.h"
#include "common/gdi/CapiDPI.h"
#include "interfaces/ThemeProps.h"
#include "platform/kernel/Clock.h"
#include "platform/window/InputStamp.h"

namespace {

constexpr int kToggleImage = 101;
// The bar's pictures follow each other, so their double-size twins stand
// this far off instead of at the next id.
constexpr int kTwinOffset = 100;
// The pressed look's frame: the skins' style 7, its element frame.
constexpr int kSkinStyle = 7, kSkinVariant = 0;
// The double-size twin of picture 102, for example, is 202. A failed load releases the image, so
// that painting finds it not loaded: the toggle then gets an arrow and a button its caption alone.
bool LoadBarImage(CapiImage& image, int id) {
  if (CuiLoadImageResource(image, id, false, id + kTwinOffset)) return true;
  image.ReleaseImage();
  return false;
}
int Scaled(double v) { return g_apiDPI.ScaleRound(v); }
void Inset(RECT& r) { r.left += 1, r.top += 1, r.right -= 1, r.bottom -= 1; }
void Offset(RECT& r, int dx) { r.left += dx, r.right += dx; }
// The menu set's pictures by button type.
int ImageOf(int type) {
  switch (type) {
    case CuiCommandButton::kKeyboard: return 102;
    case CuiCommandButton::kInputMode: return 103;
    case CuiCommandButton::kOptions: return 104;
    default: return 105;
  }
}
// The cast to SHORT keeps the sign: with the pen captured, a point left of or above the window is
// negative, so 0xFFFB must read as -5 and not as 65531.
int PenX(LPARAM lp) { return static_cast<SHORT>(lp & 0xFFFF); }
int PenY(LPARAM lp) { return static_cast<SHORT>((lp >> 16) & 0xFFFF); }
// The design height the bar starts with, before the theme gives its own.
constexpr double kInitialHeight = 22;

}  // namespace

// Returns true at once when the window exists, false when there is no live parent or the window
// cannot be made. The window starts without WS_VISIBLE; ApplyTheme or Show brings it up.
bool CuiCommandBar::Create(bool hasInputPanel, int inputMethods) {
  if (m_hWnd) return true;
  HWND parent = m_phParent ? *m_phParent : nullptr;
  if (!parent || !IsWindow(parent)) return false;
  RECT rc{};
  GetClientRect(parent, &rc);
  rc.top = rc.bottom - Scaled(kInitialHeight);
  m_hWnd = CreateObjectWindow(u"VexloCommandBar", CS_DBLCLKS, 0, WS_CHILD | WS_CLIPSIBLINGS, rc, parent, this,
                              &ObjectWindowProc<CuiCommandBar>);
  if (!m_hWnd) return false;
  m_menu.clear();
  if (!m_pSip) m_pSip = &g_apiSip;
  // The menu set: only what this device can do. The input methods may still
  // be being listed: the bar does not wait for them (that could freeze the
  // window), it is told when they are.
  if (hasInputPanel) AddMenuButton(CuiCommandButton::kKeyboard, u"Keyboard");
  // A negative count means that the caller does not know it. While the listing runs the count
  // stays negative, so the test below adds no button; the kMethodsListed message brings it later
  // through AddInputModeButton.
  if (inputMethods < 0 && !m_pSip->IsListed() && m_pSip->HasPanel()) {
    m_bAwaitingMethods = true;
    m_pSip->NotifyWhenListed(m_hWnd, kMethodsListed);
  } else if (inputMethods < 0) {
    inputMethods = m_pSip->InputMethodCount();
  }
  if (inputMethods > 1) AddMenuButton(CuiCommandButton::kInputMode, u"Input Mode");
  AddMenuButton(CuiCommandButton::kOptions, u"Options");
  AddMenuButton(CuiCommandButton::kSettings, u"Settings");
  LoadBarImage(m_toggle.image, kToggleImage);
  m_skin.Load(m_pTheme->IsRightToLeft(), kSkinStyle, kSkinVariant);
  m_nHeight = Scaled(kInitialHeight);
  return true;
}

// Called when the listing is done. One method leaves nothing to choose, and a second call finds
// the button already there, so neither adds one.
void CuiCommandBar::AddInputModeButton(int methods) {
  if (methods <= 1) return;
  for (auto& b : m_menu)
    if (b->type == CuiCommandButton::kInputMode) return;
  AddMenuButton(CuiCommandButton::kInputMode, u"Input Mode");
  // In its place in the set: after the keyboard, before the options.
  auto it = m_menu.begin();
  while (it != m_menu.end() && (*it)->type == CuiCommandButton::kKeyboard) ++it;
  // The new button was appended last, and the rotation moves it to this place: keyboard, options,
  // settings, input mode becomes keyboard, input mode, options, settings, with at = 1. The
  // iterator is taken after the append because push_back may move the storage.
  const int at = static_cast<int>(it - m_menu.begin());
  std::rotate(it, m_menu.end() - 1, m_menu.end());
  // A button pressed (or about to answer) meanwhile keeps being that button.
  if (m_bMenuMode) {
    // With at = 1, a pressed options button moves from index 1 to 2. The values -1 and -2 lie
    // below every place and stay. Outside menu mode the indices count the server's buttons, which
    // did not move.
    if (m_nPressed >= at) ++m_nPressed;
    if (m_nPressedAnswer >= at) ++m_nPressedAnswer;
  }
  m_bLayoutDirty = true;
  // This arrives as a window message, so the visible set is laid out here at once. Otherwise the
  // dirty flag is enough, as switching the mode lays out anyway.
  if (m_bMenuMode) Layout();
}

// The window style and the memory DC's layout have to change together, since the painting code
// works in reading order and leaves the mirroring to the DC. With no memory DC yet, Place applies
// the layout when it makes one.
void CuiCommandBar::SetRightToLeft(bool on) {
  m_bRightToLeft = on;
  if (m_hWnd) {
    const LONG_PTR ex = GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE);
    SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, on ? ex | WS_EX_LAYOUTRTL : ex & ~LONG_PTR{WS_EX_LAYOUTRTL});
  }
  if (m_hMemDC) SetLayout(m_hMemDC, on ? LAYOUT_RTL : 0);
  m_bLayoutDirty = true;
}

// The mapping is its own inverse: in a bar 240 wide reading right to left, 10 gives 229 and 229
// gives 10. The pen handlers rely on this to turn a reading position back into the window's point
// for the tracker. The width is the one Place last set.
int CuiCommandBar::ReadingX(int x) const {
  // The window layer hands pen points over as they lie on the glass.
  return m_bRightToLeft ? m_nWidth - 1 - x : x;
}

POINT CuiCommandBar::MenuAnchor(int x, int y) const {
  // An edge is mirrored here, not a pixel, so the 1 that ReadingX subtracts is absent: in a bar
  // 240 wide, edge 0 becomes 240.
  POINT p{m_bRightToLeft ? m_nWidth - x : x, y};
  ClientToScreen(m_hWnd, &p);
  return p;
}

void CuiCommandBar::AddMenuButton(int type, const WCHAR* caption) {
  auto b = std::make_unique<CuiCommandButton>();
  b->type = type;
  b->caption.SetText(g_Common.TranslateText(caption));
  LoadBarImage(b->image, ImageOf(type));
  m_menu.push_back(std::move(b));
}

void CuiCommandBar::Destroy() {
  m_tracker.Reset();
  // Withdraws the request while the window handle still exists, so that the notice is not sent to
  // a destroyed window.
  if (m_bAwaitingMethods && m_pSip) m_pSip->NotifyWhenListed(nullptr, 0);
  m_bAwaitingMethods = false;
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
  if (m_hMemDC) {
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back in first
    // and m_hBitmap is deleted after the DC.
    SelectObject(m_hMemDC, m_hOldBitmap);
    DeleteDC(m_hMemDC);
  }
  if (m_hBitmap) DeleteObject(m_hBitmap);
  m_hMemDC = nullptr;
  m_hBitmap = nullptr;
  m_menu.clear();
  m_server.clear();
}

void CuiCommandBar::ApplyTheme() {
  CuiTheme& t = *m_pTheme;
  auto integer = [&t](DWORD id, int fallback) {
    CuiThemeValue v;
    const int n = t.GetValue(id, v) ? static_cast<int>(v.GetUInt()) : 0;
    // A missing, zero or out-of-range theme value gives the fallback. Results are design units,
    // which the callers scale.
    return n > 0 && n < 1000 ? n : fallback;
  };
  // The theme decides visibility just as long as m_nVisible is negative. Once it is set, here or
  // by SetVisible, later themes leave it alone.
  if (m_nVisible < 0) m_nVisible = t.GetByte(THM_STRIP_VISIBLE) != 0 ? 1 : 0;
  m_nHeight = Scaled(integer(THM_STRIP_HEIGHT, 36));
  m_nStyle = t.GetByte(THM_STRIP_ICONMODE);
  m_nImageWidth = Scaled(integer(THM_STRIP_IMAGEWIDTH, 16));
  m_nImageHeight = Scaled(integer(THM_STRIP_IMAGEHEIGHT, 16));
  m_nMinWidth = Scaled(integer(THM_STRIP_ITEMWIDTH, 75));
  m_crFill = t.GetColor(THM_STRIP_BACKCOLOR1);
  m_crCaption = t.GetColor(THM_STRIP_FORECOLOR);
  m_crLine = t.GetColor(THM_STRIP_FOCUSCOLOR);
  m_crPressed1 = t.GetColor(THM_STRIPDOWN_BACKCOLOR1);
  m_crPressed2 = t.GetColor(THM_STRIPDOWN_BACKCOLOR2);
  m_nPressedFill = t.GetByte(THM_STRIPDOWN_BACKFILL);
  m_crPressedText = t.GetColor(THM_STRIPDOWN_FORECOLOR);
  // The reading order may have changed with the theme: the frame follows it.
  if (m_skin.Style() == -1 || (m_skin.m_bRightToLeft != 0) != t.IsRightToLeft())
    m_skin.Load(t.IsRightToLeft(), kSkinStyle, kSkinVariant);
  if (m_hWnd) {
    // Showing follows m_nVisible again, so a bar that the pen dragged away, which changes m_bShown
    // alone, returns when a theme is applied.
    m_bShown = m_nVisible == 1;
    ShowWindow(m_hWnd, m_bShown ? SW_SHOW : SW_HIDE);
  }
  m_bLayoutDirty = true;
}

CuiFont* CuiCommandBar::CaptionFont() { return m_pTheme->GetFontByKind(CuiTheme::kFontCommandBar); }

// Puts the bar at the bottom of the given area and, if it is shown, takes its height off that area
// for the caller. A hidden bar is still positioned and gets its bitmap, so it is ready when shown.
void CuiCommandBar::Place(RECT& area) {
  if (!m_hWnd) return;
  const int width = area.right - area.left, height = std::max(m_nHeight, 1);
  SetWindowPos(m_hWnd, HWND_TOP, area.left, area.bottom - height, width, height, SWP_NOACTIVATE);
  if (m_bShown) area.bottom -= height;
  // The bitmap's height is held apart from m_nHeight because ApplyTheme changes m_nHeight first;
  // the difference is what tells this test to rebuild the bitmap.
  if (!m_hMemDC || width != m_nWidth || height != m_nBitmapHeight) {
    if (m_hMemDC) {
      SelectObject(m_hMemDC, m_hOldBitmap);
      DeleteDC(m_hMemDC);
    }
    if (m_hBitmap) DeleteObject(m_hBitmap);
    m_hMemDC = CreateCompatibleDC(nullptr);
    m_hBitmap = CreateCompatibleBitmap(nullptr, std::max(width, 1), height);
    m_hOldBitmap = SelectObject(m_hMemDC, m_hBitmap);
    SetLayout(m_hMemDC, m_bRightToLeft ? LAYOUT_RTL : 0);
    m_nWidth = width;
    m_nBitmapHeight = height;
    m_bLayoutDirty = true;
  }
  if (m_bLayoutDirty) Layout();
}

// Gives the buttons their unscrolled rectangles, limits the scroll position and repaints. The flag
// is cleared first, even when there is no window to lay out.
void CuiCommandBar::Layout() {
  m_bLayoutDirty = false;
  if (!m_hWnd) return;
  RECT client{};
  GetClientRect(m_hWnd, &client);
  const int toggle = Scaled(20), top = Scaled(1);
  m_toggle.rect = RECT{0, 0, toggle, client.bottom};
  auto& set = Shown();
  // One width for every button of the set: the widest caption or the image,
  // at least the theme's item width.
  int width = m_nMinWidth;
  // Style 1 shows pictures alone and style 2 captions alone; other values show both, and just the
  // parts that are shown count towards the width.
  if (m_nStyle != 1) {
    CuiFont* font = CaptionFont();
    for (auto& b : set) width = std::max(width, m_pTheme->TextWidth(font, b->caption.GetText()));
  }
  if (m_nStyle != 2) width = std::max(width, m_nImageWidth);
  width += Scaled(8);
  const int available = client.right - toggle;
  const int total = width * static_cast<int>(set.size());
  // A set that fits is centred, a wider one starts at the toggle and scrolls. At scale 1 with
  // 83-wide buttons in a client 240 wide, 220 are available: two buttons (166) start at 20 + 27 =
  // 47, four (332) start at 20 with a maximum scroll of 112.
  int x = toggle + (total <= available ? (available - total) / 2 : 0);
  for (auto& b : set) {
    b->rect = RECT{x, top, x + width, client.bottom};
    x += width;
  }
  m_nMaxScroll = std::max(0, total - available);
  m_nScroll = std::clamp(m_nScroll, 0, m_nMaxScroll);
  Paint(true);
}

void CuiCommandBar::PaintButton(HDC dc, CuiCommandButton& b, const RECT& r, bool pressed) {
  RECT image = r, caption = r;
  if (m_nStyle != 1) {
    CuiFont* font = CaptionFont();
    const int line = font->m_nLineHeight > 0 ? font->m_nLineHeight : font->m_nTextHeight;
    // The caption takes one line at the bottom and the picture gets what is left above it, less a
    // small gap. A font without a line height falls back to its text height.
    caption.top = r.bottom - line;
    image.bottom = caption.top - Scaled(2);
    HGDIOBJ old = SelectObject(dc, font->GetHandle());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, pressed ? m_crPressedText : m_crCaption);
    DrawTextW(dc, b.caption.GetText(), b.caption.GetLength(), &caption, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
    SelectObject(dc, old);
  }
  if (m_nStyle == 2 || !b.image.IsLoaded()) return;
  // Centred in its area, but never starting left of or above it.
  const int x = std::max<int>(image.left, (image.left + image.right - m_nImageWidth) / 2);
  const int y = std::max<int>(image.top, (image.top + image.bottom - m_nImageHeight) / 2);
  CuiPainter::DrawImageUnmirrored(dc, b.image, x, y, m_nImageWidth, m_nImageHeight);
}

void CuiCommandBar::PaintPressed(HDC dc, const RECT& r) {
  CuiDrawStyle style;
  style.m_crBack1 = m_crPressed1;
  style.m_crBack2 = m_crPressed2;
  style.m_bBackFill = m_nPressedFill;
  style.m_crFore = m_crPressedText;
  style.m_bVisible = 1;
  style.m_bSkinned = 1;
  style.m_rect = r;
  // The renderer paints the fill inside the frame and the frame's tiles;
  // the style id only picks the renderer, the part is the bar's own skin.
  if (CuiStyleRenderer* renderer = m_pTheme->GetRenderer(kSkinStyle))
    renderer->Paint(&m_skin, dc, style, 0);
  else
    CuiPainter::FillRect(dc, r, m_crPressed1);
}

// Draws the whole bar into the memory bitmap; update also pushes it to the window before
// returning, so a pressed look is seen even if the thread is busy next. Without a window or bitmap
// it does nothing but clear the redraw request.
void CuiCommandBar::Paint(bool update) {
  m_bRedraw = false;
  if (!m_hWnd || !m_hMemDC) return;
  HDC dc = m_hMemDC;
  RECT client{};
  GetClientRect(m_hWnd, &client);
  CuiPainter::FillRect(dc, client, m_crFill);
  CuiPainter::FillRect(dc, RECT{0, 0, client.right, 1}, m_crLine);
  // The toggle: pressed in menu mode, else set off by a line at its right.
  RECT t = m_toggle.rect;
  if (m_bMenuMode || m_nPressed == -1) {
    PaintPressed(dc, t);
  } else {
    CuiPainter::FillRect(dc, RECT{t.right - 1, t.top, t.right, t.bottom}, m_crLine);
    Inset(t);
  }
  if (m_toggle.image.IsLoaded()) {
    int w = 0, h = 0;
    m_toggle.image.GetSize(w, h);
    CuiPainter::DrawImageUnmirrored(dc, m_toggle.image, (t.left + t.right - w) / 2, (t.top + t.bottom - h) / 2, w, h);
  } else {
    CuiPainter::DrawArrow(dc, m_crCaption, t, Scaled(4), m_bMenuMode ? kArrowLeft : kArrowRight);
  }
  // The buttons, clipped right of the toggle; the pressed one last, raised.
  HRGN clip = CreateRectRgn(m_toggle.rect.right, 0, client.right, client.bottom);
  SelectClipRgn(dc, clip);
  auto& set = Shown();
  for (int i = 0; i < static_cast<int>(set.size()); ++i) {
    CuiCommandButton& b = *set[static_cast<size_t>(i)];
    // The pressed button is left for last because its raised top would otherwise be painted over.
    // A button with an empty rectangle has not been laid out yet.
    if (i == m_nPressed || b.rect.right <= b.rect.left) continue;
    RECT r = b.rect;
    Offset(r, -m_nScroll);
    CuiPainter::FillRect(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, m_crLine);
    CuiPainter::FillRect(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, m_crLine);
    Inset(r);
    PaintButton(dc, b, r, false);
  }
  // The index is checked against the current set, as buttons can be removed while one is pressed.
  if (m_nPressed >= 0 && m_nPressed < static_cast<int>(set.size())) {
    CuiCommandButton& b = *set[static_cast<size_t>(m_nPressed)];
    RECT r = b.rect;
    Offset(r, -m_nScroll);
    // Buttons start one scaled unit below the bar's top, so raising the pressed one by the same
    // amount makes it cover the line along the top edge.
    r.top -= Scaled(1);
    PaintPressed(dc, r);
    PaintButton(dc, b, r, true);
  }
  SelectClipRgn(dc, nullptr);
  DeleteObject(clip);
  if (update) {
    InvalidateRect(m_hWnd, nullptr, FALSE);
    UpdateWindow(m_hWnd);
  }
}

void CuiCommandBar::Show(bool on) {
  if (!m_hWnd) return;
  // Set before the callback, so that a Place made during layoutScreen already reserves the strip
  // or gives it back. m_nVisible stays as it was.
  m_bShown = on;
  ShowWindow(m_hWnd, on ? SW_SHOW : SW_HIDE);
  if (layoutScreen) layoutScreen();
}

// Reads an index, a command, a caption and a picture name. On short input it returns false with
// the button list unchanged; a record too short for the index is consumed to its end.
bool CuiCommandBar::SetServerButton(CbyteBuf& in) {
  if (in.Remaining() < 2) {
    in.SetReadPos(in.GetLength());
    return false;
  }
  const SHORT index = in.ReadShort();
  CstrBuf command, caption, image;
  if (!CuiReadText(in, command) || !CuiReadText(in, caption) || !CuiReadText(in, image)) return false;
  auto b = std::make_unique<CuiCommandButton>();
  b->command.SetFromBuf(command);
  b->caption.SetFromBuf(caption);
  b->imageName.SetFromBuf(image);
  CbyteBuf bytes;
  // A picture that is not stored (yet) leaves the button without one.
  if (!image.IsEmpty() && loadImage && loadImage(image.GetBuffer(), bytes)) b->image.LoadFromBuffer(bytes);
  // An index inside the list replaces that button; a negative one or one past the end appends.
  // With three buttons, index 7 therefore becomes the fourth, at index 3.
  if (index >= 0 && index < static_cast<SHORT>(m_server.size()))
    m_server[static_cast<size_t>(index)] = std::move(b);
  else
    m_server.push_back(std::move(b));
  m_bLayoutDirty = true;
  return true;
}

void CuiCommandBar::ClearServerButtons() {
  m_server.clear();
  m_bLayoutDirty = true;
}

void CuiCommandBar::RemoveServerButton(SHORT index) {
  if (index < 0 || index >= static_cast<SHORT>(m_server.size())) return;
  m_server.erase(m_server.begin() + index);
  // The buttons after the removed one move down by one, so a pressed index at or beyond it would
  // show another button as pressed; the press is dropped. The toggle's -1 is below every index and
  // keeps its press, and in menu mode the index belongs to the other set.
  if (!m_bMenuMode && m_nPressed >= index) m_nPressed = -2, m_bTap = false;
  m_bLayoutDirty = true;
}

void CuiCommandBar::SetVisible(BYTE flag) {
  m_nVisible = flag ? 1 : 0;
  Show(flag != 0);
}

void CuiCommandBar::ApplyPending() {
  // Layout paints as its last step, so a separate redraw is needed just when the layout is clean.
  if (m_bLayoutDirty)
    Layout();
  else if (m_bRedraw)
    Redraw();
}

// Takes a point in reading order and returns a button index, -1 for the toggle or -2 for neither.
// Button rectangles are unscrolled, so the scroll is taken off first; the last test keeps a button
// that has scrolled beneath the toggle from being hit there.
int CuiCommandBar::HitTest(int x, int y) {
  if (x >= m_toggle.rect.left && x < m_toggle.rect.right && y >= 0 && y < m_toggle.rect.bottom) return -1;
  auto& set = Shown();
  for (int i = 0; i < static_cast<int>(set.size()); ++i) {
    RECT r = set[static_cast<size_t>(i)]->rect;
    Offset(r, -m_nScroll);
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom && x >= m_toggle.rect.right) return i;
  }
  return -2;
}

void CuiCommandBar::OnButton(int index) {
  if (index == -1) {
    // Switching the mode changes which set the indices refer to, so callers clear m_nPressed
    // before they come here, and the new set starts unscrolled.
    m_bMenuMode = !m_bMenuMode;
    m_nScroll = 0;
    Layout();
    return;
  }
  auto& set = Shown();
  // The answer can come some time after the press, and the set may have shrunk in between.
  if (index < 0 || index >= static_cast<int>(set.size())) return;
  CuiCommandButton& b = *set[static_cast<size_t>(index)];
  switch (b.type) {
    case CuiCommandButton::kServer:
      if (sendCommand) sendCommand(b.command.GetText());
      break;
    case CuiCommandButton::kKeyboard:
      if (toggleKeyboard) toggleKeyboard();
      break;
    case CuiCommandButton::kInputMode: ShowInputMethodMenu(b); break;
    case CuiCommandButton::kOptions: ShowOptionsMenu(); break;
    case CuiCommandButton::kSettings:
      if (openSettings) openSettings();
      break;
    default: break;
  }
}

void CuiCommandBar::ShowInputMethodMenu(const CuiCommandButton& b) {
  // Over the button, opening upwards from its top corner where the reading
  // starts (left, or right reading right to left) and away from it; the
  // menu takes the bar's font.
  const POINT p = MenuAnchor(b.rect.left - m_nScroll, b.rect.top);
  (m_pSip ? m_pSip : &g_apiSip)->SetInputMethod(p.x, p.y, m_hWnd);
}

UINT CuiCommandBar::ShowOptionsMenu() {
  if (!m_hWnd) return 0;
  HMENU menu = CreatePopupMenu();
  if (!menu) return 0;
  AppendMenuW(menu, MF_STRING, kResetConnection, g_Common.TranslateText(u"Reset Connection"));
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kExitSession, g_Common.TranslateText(u"Exit Session"));
  RECT client{};
  GetClientRect(m_hWnd, &client);
  // Above the corner where the reading ends, opening away from it.
  const POINT corner = MenuAnchor(client.right, 0);
  const UINT align = m_bRightToLeft ? TPM_LEFTALIGN : TPM_RIGHTALIGN;
  // TPM_RETURNCMD makes the call return the chosen id instead of posting a command; 0 means the
  // menu was dismissed. The menu is destroyed before the callbacks run, and no member is used
  // after exitSession.
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | align | TPM_BOTTOMALIGN, corner.x, corner.y, 0, m_hWnd, nullptr));
  DestroyMenu(menu);
  if (chosen == kResetConnection && resetConnection) resetConnection();
  if (chosen == kExitSession && exitSession) exitSession();
  return chosen;
}

bool CuiCommandBar::OnStoreObjectUpdated(const WCHAR* name) {
  if (!name || !*name || !loadImage) return false;
  bool changed = false;
  // The loop goes on after a match because several buttons may use the same picture.
  for (auto& b : m_server) {
    if (b->imageName.IsEmpty() || !b->imageName.Equals(name, false)) continue;
    CbyteBuf bytes;
    if (loadImage(name, bytes) && b->image.LoadFromBuffer(bytes)) changed = true;
  }
  // In menu mode the server's buttons are not on view; switching back runs Layout, which paints
  // the new picture.
  if (changed && !m_bMenuMode) Redraw();
  return changed;
}

void CuiCommandBar::OnPenDown(int x, int y) {
  if (modalShown && modalShown()) return;
  // A press while the last button still shows pressed: that one answers first.
  if (m_nPressedAnswer != -2 || m_nPressed != -2) EndPressedLook();
  // A press near the top edge may become a downward drag that hides the bar. It is noted before
  // the hit test so that it also works between buttons, and the capture keeps the moves coming
  // once the pen leaves the bar.
  if (y < Scaled(10) && m_bShown) {
    SetCapture(m_hWnd);
    m_bEdgeDrag = true;
    m_edgeStart = POINT{x, y};
  }
  if (m_bMomentum) {
    // A press on a running momentum only stops it.
    KillTimer(m_hWnd, kMomentumTimer);
    m_bMomentum = false;
    m_tracker.Reset();
  }
  const int hit = HitTest(x, y);
  if (hit == -2) return;
  m_nPressed = hit;
  m_dwPressTick = vx::win::InputTime();
  m_bTap = true;
  Paint(true);
  if (!m_bEdgeDrag) SetCapture(m_hWnd);
  // The extent is the full scrollable width: a maximum scroll of 112 in a bar 240 wide gives 352.
  m_tracker.SetExtent(m_nMaxScroll + m_nWidth);
  m_tracker.OnPenDown(CuiTouchTracker::Pack(ReadingX(x), y));
}

void CuiCommandBar::OnPenUp(int x, int y) {
  // Taken first, so that time spent handling the release does not count as holding.
  const DWORD released = vx::win::InputTime();
  if (m_tracker.IsTracking()) {
    if (m_tracker.IsDragging()) m_bTap = false;  // a drag is no tap
    m_tracker.OnPenUp(CuiTouchTracker::Pack(ReadingX(x), y));
  }
  ReleaseCapture();
  const int pressed = m_nPressed;
  const DWORD pressTick = m_dwPressTick;
  // Copied after the tracker has had the release, because ScrollBy and StartMomentum clear m_bTap
  // when the press turns into a scroll.
  const bool tap = m_bTap;
  m_bTap = false;
  if (m_bEdgeDrag) {
    m_bEdgeDrag = false;
    if (y - m_edgeStart.y > Scaled(10)) {
      m_nPressed = -2;
      Show(false);
      return;
    }
  }
  if (pressed == -2) return;
  // Unsigned subtraction gives the right span even if the tick counter wrapped between press and
  // release.
  const DWORD held = released - pressTick;
  const int answer = tap && held <= kTapMs ? pressed : -2;
  // The pressed look stays long enough to be seen; the window's thread goes
  // on meanwhile, and the button answers when the look ends.
  if (tap && held < kPressedMs) {
    AnswerAfterPressedLook(answer, kPressedMs - held);
    return;
  }
  // The press is cleared and painted before OnButton, which may change the set or stay in a menu
  // until the user is done.
  m_nPressed = -2;
  Paint(true);
  if (answer != -2) OnButton(answer);
}

// With CS_DBLCLKS the second press of a quick pair arrives as a double click instead of a
// button-down, so it is handled here as a tap of its own; two quick taps on the toggle switch the
// mode twice.
void CuiCommandBar::OnDoubleClick(int x, int y) {
  if (modalShown && modalShown()) return;
  // The first tap of the pair still shows pressed: it answers first.
  if (m_nPressedAnswer != -2 || m_nPressed != -2) EndPressedLook();
  const int hit = HitTest(x, y);
  if (hit == -2) return;
  m_nPressed = hit;
  // The release that follows must not answer as well; the timer started below does that.
  m_bTap = false;
  Paint(true);
  AnswerAfterPressedLook(hit, kPressedMs);
}

void CuiCommandBar::AnswerAfterPressedLook(int button, DWORD ms) {
  m_nPressedAnswer = button;
  SetTimer(m_hWnd, kPressedTimer, ms, nullptr);
}

void CuiCommandBar::EndPressedLook() {
  // Window timers repeat until killed, and a menu opened by OnButton keeps dispatching messages.
  // The timer and both indices are therefore cleared first, or the same button could answer again
  // from inside its own menu.
  KillTimer(m_hWnd, kPressedTimer);
  const int answer = m_nPressedAnswer;
  m_nPressedAnswer = -2;
  m_nPressed = -2;
  Paint(true);
  if (answer != -2) OnButton(answer);
}

bool CuiCommandBar::ScrollBy(int dx, int dy) {
  (void)dy;
  // Movement of one pixel is taken as pen jitter and leaves the tap alive; more cancels it, even
  // if the bar cannot scroll further.
  if (dx > 1 || dx < -1) m_bTap = false;
  const int to = std::clamp(m_nScroll + dx, 0, m_nMaxScroll);
  // False tells the caller that the end is reached: at scroll 100 of 112, a step of 30 moves to
  // 112 and returns true, and the next one returns false.
  if (to == m_nScroll) return false;
  m_nScroll = to;
  Paint(true);
  return true;
}

bool CuiCommandBar::StartMomentum(bool flick) {
  (void)flick;
  m_bTap = false;
  if (!m_hWnd) return false;
  m_bMomentum = true;
  SetTimer(m_hWnd, kMomentumTimer, 10, nullptr);
  return true;
}

// One timer tick: scrolls by the tracker's next step, and when it has no more, resets it and stops
// the timer.
void CuiCommandBar::MomentumStep() {
  int dx = 0, dy = 0;
  if (m_tracker.GetScrollStep(dx, dy)) {
    if (dx) ScrollBy(dx, 0);
    return;
  }
  m_tracker.Reset();
  m_bMomentum = false;
  if (m_hWnd) KillTimer(m_hWnd, kMomentumTimer);
}

LRESULT CuiCommandBar::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  if (beforeInput && CuiIsUserStep(msg)) beforeInput();
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint and EndPaint run even without a bitmap, because they validate the window;
      // otherwise WM_PAINT would keep coming.
      HDC dc = BeginPaint(m_hWnd, &ps);
      RECT rc{};
      GetClientRect(m_hWnd, &rc);
      // The memory bitmap already lies in reading order: its pixels are
      // copied as they lie.
      if (m_hMemDC) {
        // With either DC still mirrored, the copy could flip the picture again. The memory DC's
        // layout is put back afterwards because Paint draws through it.
        const DWORD layout = SetLayout(dc, 0), memLayout = SetLayout(m_hMemDC, 0);
        BitBlt(dc, 0, 0, rc.right, rc.bottom, m_hMemDC, 0, 0, SRCCOPY);
        SetLayout(m_hMemDC, memLayout);
        SetLayout(dc, layout);
      }
      EndPaint(m_hWnd, &ps);
      return 0;
    }
    // The bitmap covers the whole client area, so erasing first would just cause flicker.
    case WM_ERASEBKGND: return 1;
    case kMethodsListed:
      // Cleared because the notice has arrived, which leaves Destroy nothing to withdraw.
      m_bAwaitingMethods = false;
      AddInputModeButton((m_pSip ? m_pSip : &g_apiSip)->InputMethodCount());
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(CaptionFont()->GetHandle());
    case WM_LBUTTONDOWN: OnPenDown(ReadingX(PenX(lp)), PenY(lp)); return 0;
    case WM_MOUSEMOVE:
      // The tracker takes the window's points and finds the reading order itself.
      if (m_tracker.IsTracking()) m_tracker.OnPenMove(lp);
      return 0;
    case WM_LBUTTONUP: OnPenUp(ReadingX(PenX(lp)), PenY(lp)); return 0;
    case WM_LBUTTONDBLCLK: OnDoubleClick(ReadingX(PenX(lp)), PenY(lp)); return 0;
    case WM_TIMER:
      if (wp == kMomentumTimer) MomentumStep();
      if (wp == kPressedTimer) EndPressedLook();
      return 0;
    default: break;
  }
  return DefWindowProcW(m_hWnd, msg, wp, lp);
}
