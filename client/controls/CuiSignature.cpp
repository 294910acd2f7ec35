#include "client/controls/CuiSignature.h"

#include <algorithm>

#include <memory>
#include <vector>

#include "common/gdi/CapiDPI.h"
#include "platform/window/Reentry.h"

using namespace ScreenWire;

namespace {
constexpr BYTE kValueSignature = 16;
// Messages kept aside during one stroke (the queue holds at most 10,000).
constexpr size_t kMaxKept = 1000;

// Posts the messages a stroke kept back ahead of those that came after the
// release: what the queue still holds is taken out and posted behind them, so
// the user's input keeps its order. Posted messages come before paints,
// timers and a quit, which stay where they are.
void RequeueAhead(const std::vector<MSG>& kept) {
  if (kept.empty()) return;
  std::vector<MSG> order(kept);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE) && m.message != WM_PAINT && m.message != WM_TIMER &&
         m.message != WM_QUIT && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
    order.push_back(m);
  for (const MSG& k : order) PostMessageW(k.hwnd, k.message, k.wParam, k.lParam);
}

int MessageX(LPARAM lp) { return static_cast<SHORT>(lp & 0xFFFF); }
int MessageY(LPARAM lp) { return static_cast<SHORT>((lp >> 16) & 0xFFFF); }

// Clips drawing to `area` within whatever clip the context already has; the
// old clip comes back with RestoreClip.
struct ClipTo {
  ClipTo(HDC dc, const RECT& area) : m_dc(dc) {
    m_old = CreateRectRgn(0, 0, 0, 0);
    m_bHad = m_old && GetClipRgn(dc, m_old) == 1;
    HRGN clip = CreateRectRgnIndirect(&area);
    if (!clip) return;
    if (m_bHad) CombineRgn(clip, clip, m_old, RGN_AND);
    SelectClipRgn(dc, clip);
    DeleteObject(clip);
  }
  ~ClipTo() {
    SelectClipRgn(m_dc, m_bHad ? m_old : nullptr);
    if (m_old) DeleteObject(m_old);
  }
  HDC m_dc;
  HRGN m_old = nullptr;
  bool m_bHad = false;
};
}  // namespace

bool CuiSignature::ReadTypeData(CbyteBuf& in) {
  // The strokes as a block; a length the record cannot hold breaks it and
  // leaves the pad empty.
  if (!in.ReadBlock(m_strokes)) {
    m_strokes.Empty(false);
    return false;
  }
  m_strokes.SetReadPos(0);
  return true;
}

bool CuiSignature::SetProperty(const PropertyUpdate& u) {
  if (u.id != PROP_CTL_VALUE && u.id != PROP_SIGNATURE_DATA) return CuiControl::SetProperty(u);
  m_strokes.Empty(false);
  if (SAFEARRAY* a = u.value.GetArray()) {
    void* data = nullptr;
    LONG ub = -1;
    SafeArrayGetUBound(a, 1, &ub);
    if (ub >= 0 && SUCCEEDED(SafeArrayAccessData(a, &data))) {
      m_strokes.WriteRaw(data, ub + 1);
      SafeArrayUnaccessData(a);
    }
  }
  m_strokes.SetReadPos(0);
  m_bModified = false;
  Layout();
  return true;
}

bool CuiSignature::WriteValue(CbyteBuf& out) {
  m_strokes.SetReadPos(0);
  out.WriteByte(kValueSignature);
  out.WriteBlock(m_strokes.GetBuffer(), m_strokes.GetLength());
  m_bModified = false;
  return true;
}

LONG CuiSignature::GetSegmentCount() const {
  const LONG n = m_strokes.GetLength() - kHeaderBytes;
  return n > 0 ? (n + kSegmentBytes - 1) / kSegmentBytes : 0;
}

RECT CuiSignature::DrawingArea() const {
  RECT inner = m_rcField;
  CuiTheme& theme = m_pHost->GetTheme();
  CuiDrawStyle style;
  theme.ResolveDrawStyle(m_nType, 0, ToAppearance(m_def.field, m_rcField), style);
  CuiStyleRenderer* renderer = theme.GetRenderer(theme.StyleIdFor(m_nType, m_def.field.theme));
  CuiSkin* skin = renderer ? renderer->Part(0) : nullptr;
  if (style.m_bVisible && renderer && skin && style.m_bSkinned) renderer->GetInnerRect(skin, style, inner);
  return inner;
}

COLORREF CuiSignature::InkColour() const {
  CuiDrawStyle style;
  m_pHost->GetTheme().ResolveDrawStyle(m_nType, 0, ToAppearance(m_def.field, m_rcField), style);
  return style.m_crFore == kColorUnset ? RGB(0x20, 0x20, 0x20) : style.m_crFore;
}

void CuiSignature::PrepareDC(HDC dc, COLORREF colour, HPEN& pen, HGDIOBJ& oldPen) {
  pen = CreatePen(PS_SOLID, g_apiDPI.ScaleRound(1), colour);
  oldPen = pen ? SelectObject(dc, pen) : nullptr;
}

void CuiSignature::RestoreDC(HDC dc, HPEN pen, HGDIOBJ oldPen) {
  if (oldPen) SelectObject(dc, oldPen);
  if (pen) DeleteObject(pen);
}

void CuiSignature::Paint(HDC dc, DWORD state) {
  PaintLabel(dc);
  m_bRepaint = false;  // the canvas repaints every control it draws
  if (!m_def.visible || m_rcField.right <= m_rcField.left) return;
  HFONT font = nullptr;
  COLORREF ink = 0;
  RECT area{};
  PaintPart(dc, m_def.field, m_rcField, state, font, ink, &area);
  if (m_strokes.GetLength() > kHeaderBytes) {
    ClipTo clip(dc, area);
    HPEN pen = nullptr;
    HGDIOBJ oldPen = nullptr;
    PrepareDC(dc, ink, pen, oldPen);
    // A trailing partial segment reads its missing values as 0.
    m_strokes.SetReadPos(kHeaderBytes);
    while (m_strokes.Remaining() > 0) {
      const int x1 = m_strokes.ReadShort(), y1 = m_strokes.ReadShort();
      const int x2 = m_strokes.ReadShort(), y2 = m_strokes.ReadShort();
      MoveToEx(dc, area.left + x1, area.top + y1, nullptr);
      LineTo(dc, area.left + x2, area.top + y2);
    }
    RestoreDC(dc, pen, oldPen);
  }
  m_strokes.SetReadPos(0);
}

bool CuiSignature::AddSegment(const RECT& area, POINT from, POINT to) {
  if (m_strokes.GetLength() + kSegmentBytes > kHeaderBytes + kMaxSegments * kSegmentBytes) return false;
  m_strokes.WriteShort(from.x - area.left);
  m_strokes.WriteShort(from.y - area.top);
  m_strokes.WriteShort(to.x - area.left);
  m_strokes.WriteShort(to.y - area.top);
  return true;
}

void CuiSignature::OnPenDown(int x, int y) {
  if (IsLabelHit()) return;  // a label press only asks for the focus on release
  const bool hadStrokes = m_strokes.GetLength() > kHeaderBytes;
  if (!hadStrokes) {
    m_strokes.Empty(false);
    m_strokes.WriteShort(0);
    m_strokes.WriteShort(0);
  }
  const RECT area = DrawingArea();
  m_strokes.PutIntAt(0, static_cast<SHORT>(area.right - area.left), 2);
  m_strokes.PutIntAt(2, static_cast<SHORT>(area.bottom - area.top), 2);

  HDC dc = m_pHost->GetCanvasDC();
  HPEN pen = nullptr;
  HGDIOBJ oldPen = nullptr;
  std::unique_ptr<ClipTo> clip;
  if (dc) {
    clip = std::make_unique<ClipTo>(dc, area);
    PrepareDC(dc, InkColour(), pen, oldPen);
  }
  POINT last{x, y};
  bool full = false;
  MSG msg;
  // Only the pen's messages are handled until the release; the others are
  // kept and posted again after it, so nothing queued meanwhile is lost.
  std::vector<MSG> kept;
  vx::reentry::CallUnderWay stroke;  // the stroke's loop waits inside the press's handling
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));  // the outer loop still ends
      break;
    }
    if (msg.message != WM_MOUSEMOVE && msg.message != WM_LBUTTONUP) {
      // Paints and timers come again by themselves.
      if (msg.message != WM_PAINT && msg.message != WM_TIMER && kept.size() < kMaxKept) kept.push_back(msg);
      continue;
    }
    const POINT p{m_pHost->PenToFormX(MessageX(msg.lParam)), MessageY(msg.lParam)};
    if ((p.x != last.x || p.y != last.y) && !full) {
      full = !AddSegment(area, last, p);
      if (!full && dc) {
        MoveToEx(dc, last.x, last.y, nullptr);
        LineTo(dc, p.x, p.y);
        // The pen's width around the segment, so its ends show too.
        const RECT seg{std::min(last.x, p.x) - 2, std::min(last.y, p.y) - 2, std::max(last.x, p.x) + 3,
                       std::max(last.y, p.y) + 3};
        m_pHost->ShowCanvas(seg);
      }
      last = p;
    }
    if (msg.message == WM_LBUTTONUP) break;
  }
  if (dc) {
    RestoreDC(dc, pen, oldPen);
    clip.reset();
    m_pHost->ReleaseCanvasDC(dc);
  }
  RequeueAhead(kept);
  ReleaseCapture();  // the release that would have freed the pen was taken here
  m_strokes.SetReadPos(0);
  if (!hadStrokes && m_strokes.GetLength() <= kHeaderBytes) {
    // A tap on an empty pad left no ink: the pad stays empty and nothing is
    // sent as a signature, so that a tap never passes for one.
    m_strokes.Empty(false);
    m_pHost->SendFocus(m_def.promptNumber);
    return;
  }
  m_bModified = true;
  m_bRepaint = true;
  m_pHost->SendFocus(m_def.promptNumber);
  m_pHost->SendSignature(m_def.promptNumber, m_strokes);
}

void CuiSignature::OnPenUp(int x, int y) {
  (void)x, (void)y;
  if (IsLabelHit()) m_pHost->SendFocus(m_def.promptNumber);
}
