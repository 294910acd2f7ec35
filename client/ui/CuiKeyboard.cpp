#include "client/ui/CuiKeyboard.h"

#include <algorithm>

#include "client/ui/CapiSip.h"
#include "client/ui/CuiFont.h"
#include "client/ui/CuiTheme.h"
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
  rc.bottom -= (w.bottom - w.top) + 2;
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
  const int h = static_cast<int>(m_layout->height * k + 2.0 + 0.5);
  const int x = o.left + 2, y = o.bottom - h;
  SetWindowPos(m_hwnd, nullptr, x, y, (o.right - 2) - x, (o.bottom - 2) - y, SWP_NOZORDER | SWP_NOACTIVATE);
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
  // When nothing fits, the smallest font: a larger one would only be cut
  // more.
  size_t chosen = 0;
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
    for (size_t i = m_fontIndex; i-- > 0;)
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
  const int room = (k.rect.right - k.rect.left) - (centred ? 4 : 8);
  if (!m_theme) return true;
  bool fits = true;
  for (const WCHAR* t : texts)
    if (t && *t && m_theme->TextWidth(&font, t) > room) fits = false;
  return fits;
}

void CuiKeyboard::DrawKey(HDC dc, const CuiKbdKey& k, bool pressed) {
  if (k.style == 0) return;
  const COLORREF colour = m_theme ? m_theme->GetColor(kKeyColourProperty) : 0xFFFFFF;
  const RECT r{k.rect.left + 1, k.rect.top + 1, k.rect.right - 1, k.rect.bottom - 1};
  if (pressed) {
    HBRUSH b = CreateSolidBrush(kPressedFill);
    const RECT in{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    FillRect(dc, &in, b);
    DeleteObject(b);
  }
  HPEN pen = CreatePen(PS_SOLID, 0, colour);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  // Outline with cut corners, standing in for the small rounded corner.
  Line(dc, r.left + 2, r.top, r.right - 2, r.top);
  Line(dc, r.right - 1, r.top + 2, r.right - 1, r.bottom - 2);
  Line(dc, r.right - 2, r.bottom - 1, r.left + 2, r.bottom - 1);
  Line(dc, r.left, r.bottom - 2, r.left, r.top + 2);
  RECT a{r.left + 3, r.top + 1, r.right - 3, r.bottom - 1};
  const int w = a.right - a.left, h = a.bottom - a.top, m = std::min(w, h);
  if (k.style == 3) {
    const int cx = a.left + w / 2, cy = a.top + h / 2, e = std::max(m / 4, 2);
    switch (k.keyDown) {
      case 3: {
        const int c = m * 70 / 100, x = a.left + (w - c) / 2, y = a.top + (h - c) / 2;
        Line(dc, x, y, x + c, y);
        LineTo(dc, x + c, y + c);
        LineTo(dc, x, y + c);
        LineTo(dc, x, y);
        Line(dc, x + 2, y + 2, x + c - 1, y + c - 1);
        Line(dc, x + 2, y + c - 2, x + c - 1, y + 1);
        break;
      }
      case 8: {
        const int gw = w / 3, gh = h / 3, x0 = a.left + (w - gw) / 2, x1 = x0 + 1 + gh / 2, x2 = x0 + gw;
        const int ym = a.top + (h - gh) / 2 + gh / 2, yt = a.top + (h - gh) / 2 - 1, yb = ym + 1 + gh / 2;
        Line(dc, x0, ym, x1, yt);
        LineTo(dc, x2, yt);
        LineTo(dc, x2, yb);
        LineTo(dc, x1, yb);
        LineTo(dc, x0, ym);
        Line(dc, x1 + 2, yt + 2, x2 - 1, yb - 1);
        Line(dc, x2 - 2, yt + 2, x1 + 1, yb - 1);
        break;
      }
      case 13:
        Line(dc, cx - e, cy, cx + e, cy);
        LineTo(dc, cx + e, cy - e);
        Line(dc, cx - e, cy, cx - e / 2, cy - e / 2);
        Line(dc, cx - e, cy, cx - e / 2, cy + e / 2);
        break;
      case 37: case 38: case 39: case 40: {
        const int dx = k.keyDown == 37 ? -1 : k.keyDown == 39 ? 1 : 0;
        const int dy = k.keyDown == 38 ? -1 : k.keyDown == 40 ? 1 : 0;
        for (int i = 0; i <= e; ++i) {  // a filled triangle pointing (dx, dy)
          const int tipx = cx + dx * (e - i), tipy = cy + dy * (e - i);
          Line(dc, tipx - dy * i, tipy - dx * i, tipx + dy * i + (dy ? 1 : 0), tipy + dx * i + (dx ? 1 : 0));
        }
        break;
      }
      default: break;
    }
  } else {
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
    if (format & DT_CENTER) clip.left = r.left + 1, clip.right = r.right - 1;
    DrawTextW(dc, text, -1, &clip, format);
    if (oldFont) SelectObject(dc, oldFont);
  }
  SelectObject(dc, oldPen);
  DeleteObject(pen);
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
