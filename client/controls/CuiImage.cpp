/*
 * Fills one picture from three sources: bytes in the definition record, bytes in a property
 * update, or a stored image looked up by name. A handled property change or a matching store
 * update lays the field out again, because its rectangle may follow the picture's size. Paint then
 * draws into whatever rectangle the last layout left.
 */
#include "client/controls/CuiImage.h"

#include "common/gdi/CapiDPI.h"

using namespace ScreenWire;

namespace {
constexpr BYTE kFitToContent = 1;
}  // namespace

bool CuiImage::ReadTypeData(CbyteBuf& in) {
  // Image alignment, embedded flag, then the bytes (length first) or the name.
  if (!in.More()) return false;
  m_nImageAlign = in.ReadByte();
  const bool embedded = in.ReadBool();
  if (!embedded) {
    m_name.SetText(in.ReadString(u""));
    LoadByName();
    return true;
  }
  const LONG length = in.ReadLong();
  // A length the packet cannot hold breaks the record; the picture stays empty.
  if (length < 0 || length > in.Remaining()) return false;
  // Embedded bytes leave no name behind, so a later store update does not replace them.
  m_name.SetText(u"");
  m_image.ReleaseImage();
  if (length > 0) m_image.LoadFromBytes(in.GetBuffer() + in.GetReadPos(), static_cast<int>(length));
  // The reader moves past the bytes whether or not they decoded.
  in.Skip(length);
  return true;
}

void CuiImage::LoadByName() { LoadStoredImage(m_name, m_image); }

bool CuiImage::SetProperty(const PropertyUpdate& u) {
  switch (u.id) {
    case PROP_IMAGE_ALIGN: m_nImageAlign = static_cast<BYTE>(u.value.GetLong()); break;
    case PROP_IMAGE_DATA: {
      m_image.ReleaseImage();
      if (SAFEARRAY* a = u.value.GetArray()) {
        void* data = nullptr;
        LONG ub = -1;
        SafeArrayGetUBound(a, 1, &ub);
        // The bound starts at -1, so an empty array or a failed query loads nothing.
        if (ub >= 0 && SUCCEEDED(SafeArrayAccessData(a, &data))) {
          m_image.LoadFromBytes(static_cast<const BYTE*>(data), static_cast<int>(ub + 1));
          SafeArrayUnaccessData(a);
        }
      }
      break;
    }
    case PROP_IMAGE_RESID:
      m_name.SetText(u.value.GetText() ? u.value.GetText() : u"");
      LoadByName();
      break;
    default: return CuiTapControl::SetProperty(u);
  }
  Layout();
  return true;
}

void CuiImage::Layout() {
  CuiControl::Layout();
  // Fit to content: the picture plus a small margin, from the design origin.
  int w = 0, h = 0;
  // When there is no size to fit to, the rectangle from the base layout stands.
  if (m_def.field.autosize != kFitToContent || !m_image.GetSize(w, h)) return;
  const RECT at = BlockRect(m_def.field, false);
  m_rcField = RECT{at.left, at.top, at.left + w + g_apiDPI.ScaleRound(7), at.top + h + g_apiDPI.ScaleRound(5)};
}

void CuiImage::OnStoreObjectUpdated(const WCHAR* name) {
  if (!name || m_name.IsEmpty() || !m_name.Equals(name, false)) return;
  LoadByName();
  Layout();
  RepaintForNewImage();
}

void CuiImage::Paint(HDC dc, DWORD state) {
  PaintLabel(dc);
  m_bRepaint = false;
  if (!m_def.visible || m_rcField.right <= m_rcField.left) return;
  HFONT font = nullptr;
  COLORREF text = 0;
  RECT inner{};
  PaintPart(dc, m_def.field, m_rcField, state, font, text, &inner);
  m_image.Draw(dc, inner, m_nImageAlign, nullptr);
}
