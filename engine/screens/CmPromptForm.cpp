/*
 * Reads, serialises, edits and draws two prompts that only dress the screen: a form with its title
 * and a frame with its captioned box. ReadTypeDesign takes the type's own fields from the design
 * cursor, and WriteTypeData puts them into the client stream. SetProperty changes them at run time
 * and leaves ids it does not handle to CmPrompt. Position and size stay in the inherited field and
 * label blocks, whose changed flags decide, unless a draw is forced, whether DrawText paints.
 */
#include "engine/screens/CmPromptForm.h"

#include <algorithm>

#include "engine/screens/CmScreenHost.h"
#include "engine/screens/CmTermWriter.h"
#include "engine/screens/CmTextLayout.h"

using namespace ScreenWire;

// ---- Form ----

void CmPromptForm::ReadTypeDesign(CdynBuf& c) {
  m_nImageAlign = c.NextByte(0);
  m_image.SetText(c.Next(u""));
  // Both reads must stay: each moves the cursor on by one field, and m_nScrollBars would otherwise
  // be filled from the width.
  c.NextLong(0);  // a designed width and height, not used: the field block holds the size
  c.NextLong(0);
  m_nScrollBars = c.NextByte(0);
}

void CmPromptForm::WriteTypeData(CbyteBuf& stream) {
  (void)(stream.WriteByte(m_nImageAlign) && stream.WriteString(m_image.GetText()) && stream.WriteByte(m_nScrollBars));
}

bool CmPromptForm::GetProperty(int id, int index, int subIndex, CmPropValue& v) {
  switch (id) {
    case PROP_CTL_SCROLLBARS: v.SetByte(m_nScrollBars); return true;
    case PROP_FORM_HEIGHT: v.SetUShort(static_cast<USHORT>(m_field.height)); return true;
    case PROP_FORM_WIDTH: v.SetUShort(static_cast<USHORT>(m_field.width)); return true;
    case PROP_IMAGE_ALIGN: v.SetByte(m_nImageAlign); return true;
    case PROP_IMAGE_RESID: v.SetString(m_image.GetText()); return true;
    default: return CmPrompt::GetProperty(id, index, subIndex, v);
  }
}

bool CmPromptForm::SetProperty(int id, int index, int subIndex, const CmPropValue& v) {
  switch (id) {
    case PROP_CTL_SCROLLBARS: m_nScrollBars = v.GetByte(); break;
    case PROP_FORM_HEIGHT: m_field.height = ClampCoord(v.GetLong()); break;
    case PROP_FORM_WIDTH: m_field.width = ClampCoord(v.GetLong()); break;
    case PROP_IMAGE_ALIGN: m_nImageAlign = v.GetByte(); break;
    case PROP_IMAGE_RESID: m_image.SetText(v.GetText()); break;
    default: return CmPrompt::SetProperty(id, index, subIndex, v);
  }
  // Reached only by the ids handled above; an id left to CmPrompt has already returned with that
  // class's answer.
  FinishTypeProperty(id, true);
  return true;
}

// The title fills one whole row of the terminal.
void CmPromptForm::DrawText(CmTermWriter& writer, bool force) {
  if (!(m_label.changed || force)) return;
  m_label.width = m_pHost->GetTerminalWidth();
  CmTextLayout& layout = m_pHost->GetTextLayout();
  layout.SetText(m_caption.GetText());
  CstrBuf out;
  // The padding overwrites what a longer earlier title left on the row; the lower bound of 0 keeps
  // a negative width out of the layout.
  layout.PadToWidth(out, 0, std::max<LONG>(0, m_label.width), m_label.align, u' ');
  writer.WriteAt(m_label.left, m_label.top, out.GetText(), false, false);
}

// ---- Frame ----

void CmPromptFrame::ReadTypeDesign(CdynBuf& c) {
  m_caption.SetText(c.Next(u""));
  m_nFrameStyle = c.NextByte(0);
}

void CmPromptFrame::WriteTypeData(CbyteBuf& stream) {
  (void)(stream.WriteString(m_caption.GetText()) && stream.WriteByte(m_nFrameStyle));
}

bool CmPromptFrame::SetProperty(int id, int index, int subIndex, const CmPropValue& v) {
  switch (id) {
    case PROP_LABEL_CAPTION: m_caption.SetText(v.GetText()); break;
    // Not answered: a new style reaches the client with the next definition.
    case PROP_FRAME_STYLE: m_nFrameStyle = v.GetByte(); break;
    default: return CmPrompt::SetProperty(id, index, subIndex, v);
  }
  FinishTypeProperty(id, true);
  return true;
}

void CmPromptFrame::DrawText(CmTermWriter& writer, bool force) {
  if (!(m_field.changed || force)) return;
  const LONG left = m_field.left, top = m_field.top, width = m_field.width;
  // Both corners belong to the box, hence the - 1: left 5 and width 10 cover columns 5 to 14.
  writer.DrawBox(left, top, left + width - 1, top + m_field.height - 1);
  if (m_caption.IsEmpty()) return;
  CstrBuf caption;
  // Two cells are held back so that the caption, written over the top edge, leaves both corners
  // standing. With width 10 and a caption of 4 it starts at left + 1, at left + 3 when centred and
  // at left + 5 when right-aligned.
  caption.AppendN(m_caption.GetText(), std::max<LONG>(0, width - 2));
  const LONG length = caption.GetLength();
  LONG column = left + 1;
  if (m_field.align == AlignCenter) column = left + (width - length) / 2;
  if (m_field.align == AlignRight) column = left + width - length - 1;
  writer.WriteAt(column, top, caption.GetText(), false, false);
}
