/*
 * Keeps the checked flag and its text form in step by sending the loaded value, the space key and
 * the server's property through SetChecked. That call also marks the value as modified, so the
 * property path clears the mark afterwards, as WriteValue does once the value is written.
 */
#include "client/controls/CuiCheckBox.h"

#include "common/gdi/CapiDPI.h"

#include <algorithm>

using namespace ScreenWire;

namespace {
constexpr DWORD kCheckMarkStrip = 5121;
constexpr BYTE kValueCheckBox = 8;
}  // namespace

CuiCheckBox::CuiCheckBox(CuiControlHost* host) : CuiTapControl(vxCheckBox, host) { m_mark.Load(kCheckMarkStrip); }

bool CuiCheckBox::ReadTypeData(CbyteBuf& in) {
  if (!in.More()) return false;
  SetChecked(in.ReadBool());
  return true;
}

void CuiCheckBox::SetChecked(bool on) {
  m_bChecked = on;
  m_value.SetText(on ? u"1" : u"0");
  m_bModified = true;
  m_bRepaint = true;
}

void CuiCheckBox::InsertChar(WCHAR ch) {
  if (ch == u' ') SetChecked(!m_bChecked);
}

bool CuiCheckBox::WriteValue(CbyteBuf& out) {
  out.WriteByte(kValueCheckBox);
  out.WriteBool(m_bChecked);
  m_bModified = false;
  return true;
}

bool CuiCheckBox::SetProperty(const PropertyUpdate& u) {
  if (u.id != PROP_CTL_VALUE && u.id != PROP_CHECKBOX_VALUE) return CuiTapControl::SetProperty(u);
  // The server's answer sets the box; it is not a change the user made.
  SetChecked(u.value.GetLong() != 0);
  m_bModified = false;
  Layout();
  return true;
}

void CuiCheckBox::Layout() {
  // The field is always a square on the larger side, whatever its autosize.
  CuiControl::Layout();
  const RECT r = BlockRect(m_def.field, false, true);
  const LONG side = std::max(r.right - r.left, r.bottom - r.top);
  // Grows right and down from the top left corner: 20 by 14 becomes 20 by 20. A side below 8
  // empties the field, and Paint then stops after the label.
  m_rcField = side < 8 ? RECT{} : RECT{r.left, r.top, r.left + side, r.top + side};
}

void CuiCheckBox::Paint(HDC dc, DWORD state) {
  PaintLabel(dc);
  m_bRepaint = false;
  if (!m_def.visible || m_rcField.right <= m_rcField.left) return;
  HFONT font = nullptr;
  COLORREF text = 0;
  RECT inner{};
  PaintPart(dc, m_def.field, m_rcField, state, font, text, &inner);
  if (!m_bChecked) return;
  // Has to follow PaintPart, which fills in both the inner rectangle and the text colour.
  m_mark.Prepare(inner, text);
  m_mark.Draw(dc, inner);
}
