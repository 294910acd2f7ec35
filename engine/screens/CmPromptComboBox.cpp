/*
 * Turns the list box into a field showing one row, with a list that drops down from it. The base
 * class supplies the rows, the current index and the list styles; this code adds the open state
 * and the drop size. SetOpen changes the open state through SetProperty, which queues it for the
 * client, while the arrow keys and terminal drawing set it directly and only mark the field for
 * redrawing.
 */
#include "engine/screens/CmPromptComboBox.h"

#include <algorithm>

#include "engine/screens/CmScreenHost.h"
#include "engine/screens/CmTermWriter.h"

using namespace ScreenWire;

CmPromptComboBox::CmPromptComboBox(int fieldType, CmScreenHost* host) : CmPromptListBox(fieldType, host) {
  m_bWrapAround = false;
  m_bRowSelector = false;
  m_bCheckCellsAsBool = false;
}

void CmPromptComboBox::ReadTypeDesign(CdynBuf& c) {
  // The drop size precedes the list styles in the design, so it must be read first.
  m_nDropSize = c.NextClamped(0, kMaxDropSize, 3);
  ReadListStyleDesign(c, false);
}

void CmPromptComboBox::WriteTypeData(CbyteBuf& s) {
  (void)(m_list.WriteBlock(s) && s.WriteByte(m_nDropSize) && s.WriteShort(m_nRowPadding) &&
         s.WriteByte(m_nScrollBars) && s.WriteShort(m_nExtendColumn) && s.WriteByte(m_nGridLines) &&
         s.WriteColor(m_gridColor) && s.WriteColor(m_altColor) && s.WriteColor(m_headBack1) &&
         s.WriteColor(m_headBack2) && s.WriteByte(m_nHeadFill) && s.WriteColor(m_headFore) &&
         s.WriteShort(m_nHeadPadding) && s.WriteBool(m_bHeadVisible) && s.WriteShort(m_nRow));
}

void CmPromptComboBox::SetOpen(bool open) {
  CmPropValue v;
  // Going through the property marks the field changed, runs the anchors and queues the new state,
  // which setting m_bOpen alone would not do.
  v.SetBool(open);
  SetProperty(PROP_COMBO_OPEN, 0, 0, v);
}

// A choice closes the drop-down.
void CmPromptComboBox::Select(int row, int) {
  SetIndex(row, -1, true);
  SetOpen(false);
}

bool CmPromptComboBox::PreTranslateKey(LONG& key, bool shift, LONG previousKey) {
  // Left closes and Right opens; either one also empties the edit text. Other keys go to the list
  // box.
  if (key == 0x10025 || key == 0x10027) {
    m_editText.Empty();
    m_bOpen = key == 0x10027;
    m_field.changed = true;
    return true;
  }
  return CmPromptListBox::PreTranslateKey(key, shift, previousKey);
}

void CmPromptComboBox::OnChar(WCHAR c, int) {
  // 27 is Escape. KeyPress forwards here, so both character routes close the list.
  if (c == 27) SetOpen(false);
}

void CmPromptComboBox::KeyPress(WCHAR c, int flag) { OnChar(c, flag); }

// While open the field stays marked for drawing and reaches down over the drop-down.
void CmPromptComboBox::ResetLayout() {
  // The base clears the changed flags, so it must run before the field is marked again below.
  CmPrompt::ResetLayout();
  if (!m_bOpen) return;
  m_field.changed = true;
  // With the field at row 5 and a drop size of 3, the bottom becomes 9.
  m_field.laid.bottom = ClampCoord(static_cast<long long>(m_field.top) + m_nDropSize + 1);
}

void CmPromptComboBox::SetValue(const WCHAR* text, bool) { SetEditText(text, -1); }

void CmPromptComboBox::ApplyFieldAnchors() {
  CmPromptListBox::ApplyFieldAnchors();
  // At least two rows are kept, so that one remains for data when the heading takes the other. A
  // drop size of 5 with a heading shows 4 rows.
  m_nDropSize = std::max<LONG>(m_nDropSize, 2);
  m_nVisibleRows = m_bHeadVisible ? m_nDropSize - 1 : m_nDropSize;
}

bool CmPromptComboBox::GetProperty(int id, int index, int subIndex, CmPropValue& v) {
  switch (id) {
    case PROP_COMBO_OPEN: v.SetBool(m_bOpen); return true;
    case PROP_LIST_DROPSIZE: v.SetUShort(static_cast<USHORT>(m_nDropSize)); return true;
    // The row selector skips the list box's handling and goes straight to CmPrompt, here and in
    // SetProperty.
    case PROP_LIST_ROWSELECTOR: return CmPrompt::GetProperty(id, index, subIndex, v);
    default: return CmPromptListBox::GetProperty(id, index, subIndex, v);
  }
}

bool CmPromptComboBox::SetProperty(int id, int index, int subIndex, const CmPropValue& v) {
  switch (id) {
    case PROP_COMBO_OPEN: m_bOpen = v.GetBool(); break;
    // The clamp admits 0, but the anchoring below raises it to 2 before this method returns.
    case PROP_LIST_DROPSIZE: m_nDropSize = std::clamp<LONG>(v.GetLong(), 0, kMaxDropSize); break;
    case PROP_LIST_ROWSELECTOR:
    case PROP_CTL_VALUE: return CmPrompt::SetProperty(id, index, subIndex, v);
    default: return CmPromptListBox::SetProperty(id, index, subIndex, v);
  }
  // Set before the test below, so that the field anchors run and recompute the visible rows.
  m_field.changed = true;
  QueueChange(id, 0, 0);
  if (m_field.changed) ApplyFieldAnchors();
  if (m_label.changed) ApplyLabelAnchors();
  m_pHost->SetScreenFlags(CmScreenHost::kScreenChanged);
  return true;
}

// Only the current row shows on a terminal; the drop-down is the client's.
void CmPromptComboBox::DrawText(CmTermWriter& writer, bool force) {
  CmPrompt::DrawText(writer, force);
  LayoutIfChanged();
  // A list left open when the prompt is no longer current is closed here. Marking the field
  // changed gets the closed field past the early return below.
  if (m_bOpen && !IsCurrent()) {
    m_bOpen = false;
    m_field.changed = true;
  }
  if (!(m_field.changed || force)) return;
  CstrBuf line, out;
  CdynBuf carry(2);
  // With an empty list, or a current row past its end, the line stays empty.
  if (m_nRow < m_list.GetRowCount()) m_render.FormatRowLines(m_nRow, line, carry);
  ClipToField(line, out);
  // A visible heading pushes the text down one row: a field at row 4 shows it on row 5.
  const LONG row = m_field.top + (m_bHeadVisible ? 1 : 0);
  writer.WriteAt(m_field.left, row, out.GetText(), IsCurrent() && !m_bOpen, false);
  m_nCaretColumn = m_field.left;
  m_nCaretRow = m_field.top;
}
