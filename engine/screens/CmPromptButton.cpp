/*
 * Holds a push button's own data: caption, style, image text, image size and four paddings. The
 * stored field record supplies the image text and the design supplies the rest; properties then
 * read or change the same members, which also go out as the type's data. Both property methods try
 * one id lookup first, so a geometry id leads to the same member for reading and writing.
 */
#include "engine/screens/CmPromptButton.h"

using namespace ScreenWire;

void CmPromptButton::LoadFieldRef(CdynBuf& record) {
  // The base must read first: it takes the field id and number from the record, and the image text
  // follows them.
  CmPrompt::LoadFieldRef(record);
  m_image.SetText(record.Next(u""));
}

void CmPromptButton::ReadTypeDesign(CdynBuf& c) {
  m_caption.SetText(c.Next(u""));
  m_nStyle = c.NextByte(0);
  // Heights scale by rows and widths by columns on terminals, so a design height of 44 becomes 2
  // rows.
  m_nImageHeight = DesignY(c, 0);
  m_nImageWidth = DesignX(c, 0);
  m_nPadBottom = DesignY(c, 3);
  m_nPadLeft = DesignX(c, 3);
  m_nPadRight = DesignX(c, 3);
  m_nPadTop = DesignY(c, 3);
}

void CmPromptButton::WriteTypeData(CbyteBuf& s) {
  (void)(s.WriteByte(m_nStyle) && s.WriteShort(m_nImageHeight) && s.WriteShort(m_nImageWidth) &&
      s.WriteString(m_caption.GetText()) && s.WriteString(m_image.GetText()) && s.WriteShort(m_nPadBottom) &&
      s.WriteShort(m_nPadLeft) && s.WriteShort(m_nPadRight) && s.WriteShort(m_nPadTop));
}

LONG* CmPromptButton::ImageMember(int id) {
  switch (id) {
    case PROP_IMAGE_HEIGHT: return &m_nImageHeight;
    case PROP_IMAGE_WIDTH: return &m_nImageWidth;
    case PROP_IMAGE_PADBOTTOM: return &m_nPadBottom;
    case PROP_IMAGE_PADLEFT: return &m_nPadLeft;
    case PROP_IMAGE_PADRIGHT: return &m_nPadRight;
    case PROP_IMAGE_PADTOP: return &m_nPadTop;
    default: return nullptr;
  }
}

bool CmPromptButton::GetProperty(int id, int index, int subIndex, CmPropValue& v) {
  if (LONG* member = ImageMember(id)) {
    // Image height and width go out as 16-bit values, the paddings as 32-bit.
    if (id == PROP_IMAGE_HEIGHT || id == PROP_IMAGE_WIDTH)
      v.SetUShort(static_cast<USHORT>(*member));
    else
      v.SetULong(static_cast<ULONG>(*member));
    return true;
  }
  switch (id) {
    case PROP_BUTTON_STYLE: v.SetByte(m_nStyle); return true;
    case PROP_IMAGE_RESID: v.SetString(m_image.GetText()); return true;
    default: return CmPrompt::GetProperty(id, index, subIndex, v);
  }
}

bool CmPromptButton::SetProperty(int id, int index, int subIndex, const CmPropValue& v) {
  // Geometry is clamped before it is stored: 40000 is held as 32767.
  if (LONG* member = ImageMember(id)) {
    *member = ClampCoord(v.GetLong());
  } else {
    switch (id) {
      case PROP_BUTTON_STYLE: m_nStyle = v.GetByte(); break;
      case PROP_IMAGE_RESID: m_image.SetText(v.GetText()); break;
      case PROP_LABEL_CAPTION: m_caption.SetText(v.GetText()); break;
      default: return CmPrompt::SetProperty(id, index, subIndex, v);
    }
  }
  // Ids passed to the base have already returned, so this finishes only the button's own
  // properties.
  FinishTypeProperty(id, true);
  return true;
}
