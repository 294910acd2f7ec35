#include "engine/screens/CmPromptMultiList.h"

#include <algorithm>

#include "engine/screens/CmScreenHost.h"

using namespace ScreenWire;

CmPromptMultiList::CmPromptMultiList(int fieldType, CmScreenHost* host) : CmPromptListBox(fieldType, host, true) {
  m_bWrapAround = false;
}

CmListTreeItem* CmPromptMultiList::TreeRow(int index) {
  CmListItem* row = nullptr;
  return m_list.GetRow(index, row) ? static_cast<CmListTreeItem*>(row) : nullptr;
}

namespace {

// A stored entry that begins with this mark carries its row's outline before
// its cells: expanded flag, indent and value, then the cells, all separated
// like cells. Entries without it read as a list box's (collapsed, indent 0),
// so the designs stored before outlines load as they always did.
constexpr char16_t kOutlineMark = 0x0005;

LONG Number(const std::u16string& text) { return CstrBuf(text.c_str()).ToLong(); }

}  // namespace

bool CmPromptMultiList::AddStoredEntry(const std::u16string& entry) {
  if (entry.empty() || entry[0] != kOutlineMark) return CmPromptListBox::AddStoredEntry(entry);
  std::u16string fields[3];  // expanded, indent, value
  size_t at = 1;
  for (std::u16string& field : fields) {
    const size_t end = entry.find(u'\u0002', at);
    field = entry.substr(at, end == std::u16string::npos ? end : end - at);
    at = end == std::u16string::npos ? entry.size() : end + 1;
  }
  auto* row = static_cast<CmListTreeItem*>(InsertRow(-1, fields[2].c_str(), entry.substr(at).c_str()));
  if (!row) return false;
  row->expanded = Number(fields[0]) != 0;
  row->indent = static_cast<BYTE>(std::clamp<LONG>(Number(fields[1]), 0, 255));
  return true;
}

// Then the hidden rows follow the outline the entries carried.
void CmPromptMultiList::LoadListSource() {
  CmPromptListBox::LoadListSource();
  UpdateHidden();
}

// A collapsed row hides the rows after it with a greater indent; the walk
// goes on at the first row that is not deeper. Window messages run every
// hundred rows; they may change the list, so each row is looked up afresh.
void CmPromptMultiList::UpdateHidden() {
  bool hiding = false;
  BYTE collapsedIndent = 0;
  for (int r = 0;; ++r) {
    YieldEvery100(r);
    CmListTreeItem* row = TreeRow(r);
    if (!row) return;
    row->hidden = hiding && row->indent > collapsedIndent;
    if (row->hidden) continue;
    hiding = !row->expanded;
    collapsedIndent = row->indent;
  }
}

int CmPromptMultiList::NextShown(int from, int step) {
  for (int r = from + step; r >= 0 && r < m_list.GetRowCount(); r += step)
    if (!TreeRow(r)->hidden) return r;
  return -1;
}

void CmPromptMultiList::MoveDown() {
  const int next = NextShown(m_nRow, 1);
  if (next >= 0) m_nRow = next;
}

void CmPromptMultiList::MoveUp() {
  const int previous = NextShown(m_nRow, -1);
  if (previous >= 0) m_nRow = previous;
}

void CmPromptMultiList::SetIndex(int row, int, bool force) {
  m_editText.Empty();
  m_nRow = std::clamp(row, 0, std::max(0, m_list.GetRowCount() - 1));
  NotifySelection(force);
}

void CmPromptMultiList::StepVisible(int target, bool force) {
  int row = m_nRow;
  for (int steps = std::abs(target - m_nRow), step = target > m_nRow ? 1 : -1; steps > 0; --steps) {
    const int next = NextShown(row, step);
    if (next < 0) break;
    row = next;
  }
  SetIndex(row, -1, force);
}

bool CmPromptMultiList::PreTranslateKey(LONG& key, bool shift, LONG previousKey) {
  const int last = std::max(0, m_list.GetRowCount() - 1), old = m_nRow;
  switch (key) {
    case 0x10021: StepVisible(std::max(0, m_nRow - m_nVisibleRows + 1), true); break;
    case 0x10022: StepVisible(std::min(m_nRow + m_nVisibleRows - 1, last), true); break;
    case 0x10023: StepVisible(last, true); break;
    case 0x10024: StepVisible(0, true); break;
    default: return CmPromptListBox::PreTranslateKey(key, shift, previousKey);
  }
  m_editText.Empty();
  if (m_nRow != old) m_pHost->OnRowColChange(m_nPromptNumber, m_nRow, 0);
  return true;
}

// The label only: the list itself is the client's.
void CmPromptMultiList::DrawText(CmTermWriter& writer, bool force) { CmPrompt::DrawText(writer, force); }

bool CmPromptMultiList::GetProperty(int id, int index, int subIndex, CmPropValue& v) {
  switch (id) {
    case PROP_LIST_COLINDEX: return CmPrompt::GetProperty(id, index, subIndex, v);
    case PROP_LIST_ROWEXPANDED: {
      CmListTreeItem* row = TreeRow(subIndex - 1);
      v.SetBool(row && row->expanded);
      return true;
    }
    case PROP_LIST_ROWINDENT: {
      CmListTreeItem* row = TreeRow(subIndex - 1);
      v.SetByte(row ? row->indent : 0);
      return true;
    }
    default: return CmPromptListBox::GetProperty(id, index, subIndex, v);
  }
}

bool CmPromptMultiList::SetProperty(int id, int index, int subIndex, const CmPropValue& v) {
  switch (id) {
    case PROP_LIST_COLINDEX: return CmPrompt::SetProperty(id, index, subIndex, v);
    case PROP_LIST_ROWEXPANDED:
    case PROP_LIST_ROWINDENT: {
      if (CmListTreeItem* row = TreeRow(subIndex - 1)) {
        if (id == PROP_LIST_ROWEXPANDED)
          row->expanded = v.GetBool();
        else
          row->indent = v.GetByte();
        UpdateHidden();
      }
      m_field.changed = true;
      QueueChange(id, 0, subIndex);
      m_pHost->SetScreenFlags(CmScreenHost::kScreenChanged);
      return true;
    }
    default: return CmPromptListBox::SetProperty(id, index, subIndex, v);
  }
}
