/*
 * Builds a control's look in layers: Reset puts back unset colours and default bytes,
 * FromDefinition overwrites with a control's own block, and InheritFrom then fills the gaps left.
 * InheritFrom must come last, since FromDefinition also copies unset values over inherited ones.
 */
#include "client/ui/CuiDrawStyle.h"

void CuiDrawStyle::CopyFrom(const CuiDrawStyle& o) {
  m_bBorderStyle = o.m_bBorderStyle;
  m_bDropShadow = o.m_bDropShadow;
  m_bBackFill = o.m_bBackFill;
  m_bExtra = o.m_bExtra;
  m_crHighlight = o.m_crHighlight;
  m_crBack1 = o.m_crBack1;
  m_crBack2 = o.m_crBack2;
  m_crFore = o.m_crFore;
}

void CuiDrawStyle::Reset() {
  m_bBorderStyle = m_bDropShadow = m_bBackFill = m_bExtra = 0;
  m_crHighlight = m_crBack1 = m_crBack2 = m_crFore = kColorUnset;
  m_bVisible = m_bSkinned = 1;
  m_rect = RECT{};
}

// The highlight, extra byte, flags and rectangle keep their earlier values, so a reused style
// needs Reset first.
void CuiDrawStyle::FromDefinition(const CuiAppearance& block) {
  m_bBorderStyle = block.borderStyle;
  m_bDropShadow = block.dropShadow;
  m_bBackFill = block.backFill;
  m_crBack1 = block.backColor1;
  m_crBack2 = block.backColor2;
  m_crFore = block.foreColor;
}

void CuiDrawStyle::InheritFrom(const CuiDrawStyle& parent) {
  if (m_bBackFill == 0) m_bBackFill = parent.m_bBackFill;
  if (m_crFore == kColorUnset) m_crFore = parent.m_crFore;
  if (m_crBack1 == kColorUnset) m_crBack1 = parent.m_crBack1;
  if (m_crBack2 == kColorUnset) m_crBack2 = parent.m_crBack2;
}

void CuiDrawStyle::SetPlain(COLORREF a, COLORREF b) {
  m_bBorderStyle = 3;
  m_bDropShadow = 0;
  m_bBackFill = 0;
  m_bSkinned = 0;
  m_bVisible = 1;
  m_crHighlight = m_crBack1 = m_crBack2 = a;
  m_crFore = b;
}
