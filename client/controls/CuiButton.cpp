#include "client/controls/CuiButton.h"

#include <algorithm>

#include "common/gdi/CapiDPI.h"

using namespace ScreenWire;

bool CuiButton::ReadTypeData(CbyteBuf& in) {
  // Style, image height and width, caption, image name, paddings bottom,
  // left, right, top.
  if (!in.More()) return false;
  m_nStyle = in.ReadByte();
  m_nImageHeight = in.ReadShort();
  m_nImageWidth = in.ReadShort();
  m_caption.SetText(in.ReadString(u""));
  m_image.SetText(in.ReadString(u""));
  m_rcPadding.bottom = in.ReadShort();
  m_rcPadding.left = in.ReadShort();
  m_rcPadding.right = in.ReadShort();
  if (in.Remaining() < 2) return false;
  m_rcPadding.top = in.ReadShort();
  LoadStoredImage(m_image, m_picture);
  return true;
}

bool CuiButton::SetProperty(const PropertyUpdate& u) {
  const LONG n = u.value.GetLong();
  switch (u.id) {
    // The caption is drawn in the field: the button has no label.
    case PROP_LABEL_CAPTION: SetCaptionText(m_caption, u.value.GetText()); break;
    case PROP_BUTTON_STYLE: m_nStyle = static_cast<BYTE>(n); break;
    case PROP_IMAGE_HEIGHT: m_nImageHeight = n; break;
    case PROP_IMAGE_PADBOTTOM: m_rcPadding.bottom = n; break;
    case PROP_IMAGE_PADLEFT: m_rcPadding.left = n; break;
    case PROP_IMAGE_PADRIGHT: m_rcPadding.right = n; break;
    case PROP_IMAGE_PADTOP: m_rcPadding.top = n; break;
    case PROP_IMAGE_WIDTH: m_nImageWidth = n; break;
    case PROP_IMAGE_RESID:
      // Loaded again also when the name is the same: the object may be new.
      m_image.SetText(u.value.GetText() ? u.value.GetText() : u"");
      LoadStoredImage(m_image, m_picture);
      break;
    default: return CuiControl::SetProperty(u);
  }
  Layout();
  return true;
}

bool CuiButton::HitTest(int x, int y) const {
  POINT p{x, y};
  return m_def.visible && !m_def.displayOnly && CuiControl::Contains(&m_rcField, p);
}

void CuiButton::Paint(HDC dc, DWORD state) {
  m_bRepaint = false;
  if (!m_def.visible || m_rcField.right <= m_rcField.left) return;
  HFONT font = nullptr;
  COLORREF text = 0;
  RECT r{};
  PaintPart(dc, m_def.field, m_rcField, state | (m_bPressed ? static_cast<int>(kPaintPressed) : 0), font, text, &r);
  const BYTE align = m_def.field.align;
  if (m_nStyle == kStyleImage) {
    const int w = g_apiDPI.Scale(m_nImageWidth), h = g_apiDPI.Scale(m_nImageHeight);
    const int padLeft = g_apiDPI.Scale(m_rcPadding.left), padRight = g_apiDPI.Scale(m_rcPadding.right);
    const int padTop = g_apiDPI.Scale(m_rcPadding.top), padBottom = g_apiDPI.Scale(m_rcPadding.bottom);
    const LONG midTop = std::max(r.top, r.top + (r.bottom - r.top - h) / 2);
    RECT img{};
    if (align == AlignCenter) {
      // Over the caption: centred across, the caption below it.
      const LONG left = std::max(r.left, r.left + (r.right - r.left - w) / 2);
      img = RECT{left, r.top + padTop, left + w, r.top + padTop + h};
      r.top = img.bottom + padBottom;
    } else if (align == AlignRight) {
      img = RECT{r.right - padRight - w, midTop, r.right - padRight, midTop + h};
      r.right = img.left - padLeft;
    } else {
      // Left, and any alignment the engine does not define.
      img = RECT{r.left + padLeft, midTop, r.left + padLeft + w, midTop + h};
      r.left = img.right + padRight;
    }
    if (w > 0 && h > 0) m_picture.Draw(dc, img, CapiImage::kStretch, nullptr);
  } else {
    // The caption keeps off the frame's edges.
    const int inset = g_apiDPI.Scale(3);
    r.left += inset, r.right -= inset;
  }
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, text);
  DrawCaption(dc, m_caption, align, m_def.field.multiline, 0, r);
  if (old) SelectObject(dc, old);
}

void CuiButton::ShowPressed(bool pressed) {
  m_bPressed = pressed;
  ShowFieldNow();
}

void CuiButton::OnPenDown(int x, int y) {
  (void)x, (void)y;
  // A press while the last click still waits: that click goes first.
  m_pressTimer.Finish();
  m_dwPressTick = GetTickCount();
  ShowPressed(true);
}

void CuiButton::OnPenUp(int x, int y) {
  if (!m_bPressed || m_pressTimer.Pending()) return;
  ClickAfterPressedLook(x, y, false, CuiPressTimer::Remaining(m_dwPressTick));
  m_dwPressTick = 0;
}

void CuiButton::CancelPen() {
  // A click already decided keeps its pressed look until it is sent.
  if (!m_bPressed || m_pressTimer.Pending()) return;
  m_dwPressTick = 0;
  ShowPressed(false);
}

void CuiButton::OnDoubleClick(int x, int y) {
  m_pressTimer.Finish();
  ShowPressed(true);
  ClickAfterPressedLook(x, y, true, kPressMs);
}

void CuiButton::ClickAfterPressedLook(int x, int y, bool activate, DWORD ms) {
  const POINT at{x, y};
  m_pressTimer.Start(ms, [this, at, activate] {
    ShowPressed(false);
    // The last thing done: the answer may rebuild the screen and delete this.
    m_pHost->SendClick(m_def.promptNumber, 0, 0, at.x, at.y, activate);
  });
}

void CuiButton::OnStoreObjectUpdated(const WCHAR* name) {
  if (!name || m_image.IsEmpty() || !m_image.Equals(name, false)) return;
  LoadStoredImage(m_image, m_picture);
  RepaintForNewImage();
}
