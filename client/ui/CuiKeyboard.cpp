#include "client/ui/CuiKeyboard.h"

#include <algorithm>

#include "client/ui/CapiSip.h"
#include "client/ui/CuiFont.h"
#include "client/ui/CuiPainter.h"
#include "client/ui/CuiTheme.h"
#include "common/gdi/CapiDPI.h"
#include "platform/base/Utf16.h"
#include "platform/gdi/Gdi.h"
#include "platform/ui/Ui.h"

namespace {

constexpr UINT_PTR kRepeatTimer = 1;
constexpr COLORREF kPressedFill = 0x707070;
constexpr DWORD kKeyColourProperty = 0xFF0006;

void Line(HDC dc, int x0, int y0, int x1, int y1) {
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
}

}  // namespace

CuiKeyboard::~CuiKeyboard() {
  if (m_hwnd && IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
}

bool CuiKeyboard::Create() {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &CuiKeyboard::Proc;
    wc.lpszClassName = u"VxOnScreenKeyboard";
    RegisterClassW(&wc);
    return true;
  }();
  (void)registered;
  m_hwnd = CreateWindowExW(0, u"VxOnScreenKeyboard", u"", WS_CHILD, 0, 0, 10, 10, m_owner ? *m_owner : nullptr,
                           nullptr, nullptr, nullptr);
  if (!m_hwnd) return false;
  SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return true;
}

void CuiKeyboard::SetInputMode(int mode, bool locked) {
  if (m_suspended || (m_locked && !locked)) return;
  m_locked = locked;
  m_layout = nullptr;
  m_pressed = nullptr;
  // Function-key mode belongs to the layout whose Fn key turned it on: a
  // layout without that key could not turn it off again.
  if (mode != m_mode) m_fnMode = false;
  m_mode = mode;
  m_ignoreRelease = true;
  m_shift = m_ctrl = m_alt = false;
  if (mode == 1) {
    bool changed = m_hwnd && IsWindowVisible(m_hwnd);
    if (changed) ShowWindow(m_hwnd, SW_HIDE);
    if (m_sip && !m_sip->IsShown()) changed = m_sip->Show(3) || changed;
    if (changed && m_host) m_host->InputAreaChanged();
    return;
  }
  if (mode < 2 || mode > 10) {
    if (HideAll() && m_host) m_host->InputAreaChanged();
    return;
  }
  if (m_sip && m_sip->IsShown()) m_sip->Show(2);
  for (auto& l : m_loaded)
    if (l->type == mode) m_layout = l.get();
  if (!m_layout) {
    auto l = std::make_unique<CuiKbdLayout>();
    LoadLayout(*l, mode);
    m_layout = l.get();
    m_loaded.push_back(std::move(l));
  }
  Arrange();
  if (m_hwnd) {
    ShowWindow(m_hwnd, m_layout->groups.empty() ? SW_HIDE : SW_SHOW);
    InvalidateRect(m_hwnd, nullptr, FALSE);
  }
  if (m_host) m_host->InputAreaChanged();
}

bool CuiKeyboard::HideAll() {
  bool changed = false;
  if (m_sip && m_sip->IsShown()) changed = m_sip->Show(2);
  if (m_hwnd && IsWindowVisible(m_hwnd)) {
    ShowWindow(m_hwnd, SW_HIDE);
    changed = true;
  }
  return changed;
}

void CuiKeyboard::FitToScreen(RECT& rc) {
  if (m_sip && m_sip->IsShown()) {
    m_sip->Place();
    if (m_owner) m_sip->ExcludePanel(rc, *m_owner);
    return;
  }
  if (!m_hwnd || !IsWindowVisible(m_hwnd)) return;
  Place();
  RECT w{};
  GetWindowRect(m_hwnd, &w);
  // The window is the keyboard less its bottom margin: with the margin the
  // view ends at the keyboard's top at every display scale.
  rc.bottom -= (w.bottom - w.top) + g_apiDPI.ScaleRound(2);
}

void CuiKeyboard::Place() {
  if (!m_hwnd || !IsWindowVisible(m_hwnd)) return;
  Arrange();
  InvalidateRect(m_hwnd, nullptr, FALSE);
}

void CuiKeyboard::SetLayoutPrefix(const WCHAR* prefix) {
  if (!prefix || m_prefix.Equals(prefix, false)) return;
  m_prefix.SetText(prefix);
  m_layout = nullptr;
  m_pressed = nullptr;
  m_loaded.clear();
}

void CuiKeyboard::LoadLayout(CuiKbdLayout& layout, int mode) {
  const WCHAR* name = CuiKbdLayout::NameOfMode(mode);
  CstrBuf stored;
  if (name && m_host) {
    std::u16string key(m_prefix.GetText());
    key += u'.';
    key += name;
    m_host->ReadStoredText(key.c_str(), stored);
  }
  // A stored text that holds no such layout leaves the mode without one.
  if (!stored.IsEmpty())
    layout.Parse(stored.GetText(), mode);
  else
    layout.LoadResource(mode);
  layout.type = static_cast<BYTE>(mode);
}

void CuiKeyboard::Reset() {
  m_mode = 0;
  m_locked = false;
  SetInputMode(0, false);
}

void CuiKeyboard::SetSuspended(bool suspended) {
  if (suspended == m_suspended) return;
  if (suspended) {
    if (HideAll() && m_host) m_host->InputAreaChanged();
    m_suspended = true;
    return;
  }
  m_suspended = false;
  SetInputMode(m_mode, m_locked);
}

void CuiKeyboard::Arrange() {
  if (!m_hwnd || !m_layout || !m_owner || !*m_owner) return;
  RECT o{};
  GetClientRect(*m_owner, &o);
  const double k = std::clamp((o.right - o.left) / 600.0, 1.0, 2.2);
  // Heights and margins are design pixels, drawn at the display scale.
  const int h = g_apiDPI.ScaleRound(m_layout->height * k + 2.0), margin = g_apiDPI.ScaleRound(2);
  const int x = o.left + margin, y = o.bottom - h;
  SetWindowPos(m_hwnd, nullptr, x, y, (o.right - margin) - x, (o.bottom - margin) - y,
               SWP_NOZORDER | SWP_NOACTIVATE);
  RECT c{};
  GetClientRect(m_hwnd, &c);
  m_layout->Arrange(c.right, c.bottom);
  for (auto& g : m_layout->groups)
    for (auto& r : g->rows)
      for (auto& k : r->keys) {
        k->font = FitFont(*k);
        if (!k->font && m_theme) k->font = m_theme->GetFont(6, 0);
      }
}

CuiFont* CuiKeyboard::FitFont(const CuiKbdKey& k) {
  if (!m_theme) return nullptr;
  if (m_fonts.empty()) {
    m_fonts.push_back(m_theme->GetFont(6, 0));
    m_fonts.push_back(m_theme->GetFont(7, 0));
  }
  // Judged by the average character width, so a label of n characters wants
  // n of them side by side within the key less its border.
  const int n = k.text.empty() ? 1 : static_cast<int>(k.text.size());
  const int cw = (k.rect.right - k.rect.left - 8) / n + 1;
  const int ah = k.rect.bottom - k.rect.top - 8;
  const auto fits = [&](const CuiFont* f) { return f->m_nAveWidth < cw && f->m_nTextHeight < ah; };
  // No key is as large as this; it bounds the sizes a huge owner could ask.
  constexpr int kLargestSize = 72;
  // When nothing fits, the second font (size 7).
  size_t chosen = 1;
  if (fits(m_fonts[m_fontIndex])) {
    chosen = m_fontIndex;
    for (;;) {
      if (chosen + 1 == m_fonts.size()) {
        if (m_fonts.back()->m_nSize >= kLargestSize) break;
        m_fonts.push_back(m_theme->GetFont(m_fonts.back()->m_nSize + 1, 0));
      }
      if (!fits(m_fonts[chosen + 1])) break;
      ++chosen;
    }
  } else {
    for (size_t i = m_fontIndex; i-- > 1;)
      if (fits(m_fonts[i])) {
        chosen = i;
        break;
      }
  }
  // The average width misjudges labels of wide letters ("Tab", "W"): what
  // would be cut at the edge of its area steps down to a smaller font.
  while (chosen > 0 && !LabelFits(*m_fonts[chosen], k)) --chosen;
  if (k.text.size() > 1) m_fontIndex = chosen;
  return m_fonts[chosen];
}

bool CuiKeyboard::LabelFits(CuiFont& font, const CuiKbdKey& k) {
  WCHAR labels[2][2] = {{static_cast<WCHAR>(k.chr), 0}, {static_cast<WCHAR>(k.shift), 0}};
  // In function-key mode a key with an FN number shows "F1" to "F12".
  WCHAR function[16] = {};
  const WCHAR* texts[3] = {nullptr, nullptr, nullptr};
  if (k.style == 1) texts[0] = k.text.c_str();
  else if (k.style == 2) texts[0] = labels[0], texts[1] = labels[1];
  if (k.style == 2 && k.fn) {
    WFormat(function, 16, u"F%d", k.fn);
    texts[2] = function;
  }
  // The painter's room: a centred label has the inside of the outline, a
  // left-aligned one the label area within the margins.
  const bool centred = k.style == 2 || k.rowSpan != 0;
  const int outline = g_apiDPI.ScaleRound(1);
  const int room = (k.rect.right - k.rect.left) - 2 * (centred ? outline + 1 : outline + g_apiDPI.ScaleRound(3));
  if (!m_theme) return true;
  bool fits = true;
  for (const WCHAR* t : texts)
    if (t && *t && m_theme->TextWidth(&font, t) > room) fits = false;
  return fits;
}

void CuiKeyboard::DrawKey(HDC dc, const CuiKbdKey& k, bool pressed) {
  if (k.style == 0) return;
  const COLORREF colour = m_theme ? m_theme->GetColor(kKeyColourProperty) : 0xFFFFFF;
  const int one = g_apiDPI.ScaleRound(1);
  const RECT r{k.rect.left + one, k.rect.top + one, k.rect.right - one, k.rect.bottom - one};
  HPEN pen = CreatePen(PS_SOLID, 0, colour);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  RoundedOutline(dc, r, pressed);
  const RECT a{r.left + g_apiDPI.ScaleRound(3), r.top + one, r.right - g_apiDPI.ScaleRound(3), r.bottom - one};
  if (k.style == 3)
    DrawGlyph(dc, k.keyDown, a, colour);
  else
    DrawLabel(dc, k, r, a, colour);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
}

void CuiKeyboard::RoundedOutline(HDC dc, const RECT& r, bool filled) {
  // A rectangle with corners of a 4 by 4 ellipse: each corner is the one
  // pixel set in from both edges.
  if (filled) {
    HBRUSH b = CreateSolidBrush(kPressedFill);
    const RECT in{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    FillRect(dc, &in, b);
    DeleteObject(b);
  }
  const int L = r.left, T = r.top, R = r.right - 1, B = r.bottom - 1;
  Line(dc, L + 2, T, R - 1, T);
  Line(dc, R, T + 2, R, B - 1);
  Line(dc, R - 2, B, L + 1, B);
  Line(dc, L, B - 2, L, T + 1);
  for (POINT c : {POINT{L + 1, T + 1}, POINT{R - 1, T + 1}, POINT{R - 1, B - 1}, POINT{L + 1, B - 1}})
    Line(dc, c.x, c.y, c.x + 1, c.y);
}

void CuiKeyboard::DrawGlyph(HDC dc, int keyDown, const RECT& a, COLORREF colour) {
  const auto s = [](int n) { return g_apiDPI.ScaleRound(n); };
  const int L = a.left, T = a.top, R = a.right, w = a.right - a.left, h = a.bottom - a.top, m = std::min(w, h);
  switch (keyDown) {
    case 3: {  // close box
      const int c = m * 70 / 100, x = L + (w - c) / 2, y = T + (h - c) / 2;
      Line(dc, x, y, x + c, y);
      LineTo(dc, x + c, y + c);
      LineTo(dc, x, y + c);
      LineTo(dc, x, y);
      Line(dc, x + 2, y + 2, x + c - 1, y + c - 1);
      Line(dc, x + 2, y + c - 2, x + c - 1, y + 1);
      break;
    }
    case 8: {  // backspace
      const int gw = s(w / 3), gh = s(h / 3), x0 = L + (w - gw) / 2, x1 = x0 + s(1) + gh / 2, x2 = x0 + gw;
      const int ym = T + (h - gh) / 2 + gh / 2, yt = T + (h - gh) / 2 - s(1), yb = ym + s(1) + gh / 2;
      Line(dc, x0, ym, x1, yt);
      LineTo(dc, x2, yt);
      LineTo(dc, x2, yb);
      LineTo(dc, x1, yb);
      LineTo(dc, x0, ym);
      Line(dc, x0 + 1, ym, x1 + 1, yt);
      Line(dc, x0 + 1, ym, x1 + 1, yb);
      Line(dc, x1 + s(2), yt + s(2), x2 - s(1), yb - s(1));
      Line(dc, x2 - s(2), yt + s(2), x1 + s(1), yb - s(1));
      break;
    }
    case 13: {  // return: an arrow to the left with its stem rising at the right
      const int e = m / 4, y = T + h / 2;
      CuiPainter::DrawArrow(dc, colour, RECT{L - e, a.top, R, a.bottom}, e, kArrowLeft);
      const int xs = L - e + m / 8 + w / 2, xe = std::min(R, xs + s(e + 1));
      CuiPainter::DrawEdgeXY(dc, xs, y, xe, y, kEdgeTop);
      CuiPainter::DrawEdgeXY(dc, xe, std::max<int>(T, y - s(e)), xe, y, kEdgeLeft);
      break;
    }
    case VK_LEFT: CuiPainter::DrawArrow(dc, colour, a, m / 4, kArrowLeft); break;
    case VK_UP: CuiPainter::DrawArrow(dc, colour, a, m / 4, kArrowUp); break;
    case VK_RIGHT: CuiPainter::DrawArrow(dc, colour, a, m / 4, kArrowRight); break;
    case VK_DOWN: CuiPainter::DrawArrow(dc, colour, a, m / 4, kArrowDown); break;
    default: break;
  }
}

void CuiKeyboard::DrawLabel(HDC dc, const CuiKbdKey& k, const RECT& outline, const RECT& a, COLORREF colour) {
  WCHAR label[16] = {};
  const WCHAR* text = label;
  UINT format = DT_SINGLELINE | DT_VCENTER;  // this DrawTextW does no prefix processing
  if (k.style == 1) {
    text = k.text.c_str();
    format |= k.rowSpan ? DT_CENTER : DT_LEFT;
  } else {
    if (m_fnMode && k.fn) WFormat(label, 16, u"F%d", k.fn);
    else label[0] = ((m_shift || m_caps) && k.shift) ? k.shift : k.chr;
    format |= DT_CENTER;
  }
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  CuiFont* font = k.font ? k.font : m_theme ? m_theme->GetFont(6, 0) : nullptr;
  HGDIOBJ oldFont = font ? SelectObject(dc, font->GetHandle()) : nullptr;
  // A centred label may use the whole inside of the key's outline: a wide
  // character on a narrow key stays whole instead of being cut at the
  // label margins (the centre is the same either way).
  RECT clip = a;
  if (format & DT_CENTER) clip.left = outline.left + 1, clip.right = outline.right - 1;
  DrawTextW(dc, text, -1, &clip, format);
  if (oldFont) SelectObject(dc, oldFont);
}

void CuiKeyboard::Paint(HDC dc) {
  RECT c{};
  GetClientRect(m_hwnd, &c);
  if (m_theme) {
    RECT w{};
    GetWindowRect(m_hwnd, &w);
    m_theme->PaintBackground(dc, c, POINT{w.left, w.top});
  }
  if (!m_layout) return;
  for (auto& g : m_layout->groups)
    for (auto& r : g->rows)
      for (auto& k : r->keys) {
        const int vk = k->keyDown;
        const bool on = k.get() == m_pressed || (vk == 16 && m_shift) || (vk == 17 && m_ctrl) ||
                        (vk == 18 && m_alt) || (vk == 20 && m_caps) || (vk == kFnKey && m_fnMode);
        DrawKey(dc, *k, on);
      }
}

bool CuiKeyboard::SendKey(const CuiKbdKey& k) {
  switch (k.keyDown) {
    case 3: SetInputMode(0, false); return false;
    case 16: m_shift = !m_shift; InvalidateRect(m_hwnd, nullptr, FALSE); return false;
    case 17: m_ctrl = !m_ctrl; return false;
    case 18: m_alt = !m_alt; return false;
    case 20: m_caps = !m_caps; InvalidateRect(m_hwnd, nullptr, FALSE); return false;
    // The Fn key locks the digit keys onto F1 to F12 (their labels change
    // with it) until it is pressed again, as Caps Lock does for letters.
    case kFnKey: m_fnMode = !m_fnMode; InvalidateRect(m_hwnd, nullptr, FALSE); return false;
    case 144: m_pending = CurrentLayoutType() == 4 ? 6 : 4; return false;
    default: break;
  }
  WCHAR c = ((m_shift || m_caps) && k.shift) ? k.shift : k.chr;
  WORD v = k.keyDown;
  if (m_fnMode && k.fn) {
    v = static_cast<WORD>(k.fn + 111);
    c = 0;
  }
  HWND target = nullptr;
  if (m_host && m_host->GetKeyTarget(target) && target) {
    const bool mods[3] = {m_alt, m_ctrl, m_shift};
    const WORD modKeys[3] = {18, 17, 16};
    for (int i = 0; i < 3; ++i)
      if (mods[i]) PostMessageW(target, WM_KEYDOWN, modKeys[i], 1);
    if (v) PostMessageW(target, WM_KEYDOWN, v, 1);
    if (c) PostMessageW(target, WM_CHAR, c, 1);
    if (v) PostMessageW(target, WM_KEYUP, v, 1);
    for (int i = 2; i >= 0; --i)
      if (mods[i]) PostMessageW(target, WM_KEYUP, modKeys[i], 1);
  }
  // Shift, Ctrl and Alt act on one key only.
  if (m_shift || m_ctrl || m_alt) InvalidateRect(m_hwnd, nullptr, FALSE);
  m_shift = m_ctrl = m_alt = false;
  return v != 13;
}

void CuiKeyboard::Release() {
  KillTimer(m_hwnd, kRepeatTimer);
  ReleaseCapture();
  if (m_ignoreRelease) {
    m_ignoreRelease = false;
    return;
  }
  m_pressed = nullptr;
  InvalidateRect(m_hwnd, nullptr, FALSE);
  if (m_pending) {
    const int mode = m_pending;
    m_pending = 0;
    SetInputMode(mode, false);
  }
}

LRESULT CALLBACK CuiKeyboard::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* kb = reinterpret_cast<CuiKeyboard*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  const int x = static_cast<SHORT>(lp & 0xFFFF), y = static_cast<SHORT>((lp >> 16) & 0xFFFF);
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (kb) kb->Paint(dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (kb && kb->m_layout) {
        CuiKbdKey* k = kb->m_layout->KeyAt(x, y);
        if (k && k->style != 0) {
          kb->m_pressed = k;
          kb->m_ignoreRelease = false;
          InvalidateRect(hwnd, nullptr, FALSE);
          const bool repeat = kb->SendKey(*k);
          if (msg == WM_LBUTTONDBLCLK) {
            kb->Release();
          } else {
            SetCapture(hwnd);
            if (repeat) SetTimer(hwnd, kRepeatTimer, 500, nullptr);
          }
        }
      }
      return 0;
    case WM_TIMER:
      if (kb && kb->m_pressed && IsWindowVisible(hwnd)) {
        SetTimer(hwnd, kRepeatTimer, 50, nullptr);
        kb->SendKey(*kb->m_pressed);
      } else {
        KillTimer(hwnd, kRepeatTimer);
      }
      return 0;
    case WM_LBUTTONUP:
      if (kb) kb->Release();
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd, kRepeatTimer);
      if (kb) kb->m_hwnd = nullptr;
      return 0;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}
