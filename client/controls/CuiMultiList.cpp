/*
 * Makes the rows of a list box open, close and hide like tree nodes. A press on an expander flips
 * the row's flag, tells the host and selects the row; m_bExpanderPress then carries that fact to
 * OnPenRelease, which swallows the release. Other presses, releases and properties go on to
 * CuiListBox. A change to a row's expanded flag or level marks both the measurements and the
 * view's layout as out of date.
 */
#include "client/controls/CuiMultiList.h"

using namespace ScreenWire;

CuiMultiList::CuiMultiList(CuiControlHost* host) : CuiListBox(host, vxMultiList) {
  m_pView = std::make_unique<CuiMultiListView>(this, host ? &host->GetTheme() : nullptr);
}

bool CuiMultiList::GetGridRow(int index, CuiTreeRow*& out) const {
  out = index >= 0 && index < RowCount() ? static_cast<CuiTreeRow*>(m_rows[index].get()) : nullptr;
  return out != nullptr;
}

bool CuiMultiList::IsHidden(int row) const {
  CuiTreeRow* r = nullptr;
  return GetGridRow(row, r) && r->m_bHidden;
}

int CuiMultiList::MoveTarget(int target) const {
  // One row at a time towards the target, hidden rows stepped over. Where
  // only hidden rows lie beyond, the move stays on the last row shown: a
  // hidden row is never selected by a move.
  const int dir = target < m_nRow ? -1 : 1;
  int index = m_nRow;
  for (int steps = target > m_nRow ? target - m_nRow : m_nRow - target; steps > 0; --steps) {
    // IsHidden answers false outside the rows, so the inner loop halts at either end. With rows 2
    // and 3 hidden, a move from 1 to 2 takes one step and lands on 4.
    int next = index + dir;
    while (IsHidden(next)) next += dir;
    if (next < 0 || next >= RowCount()) break;
    index = next;
  }
  return index;
}

bool CuiMultiList::ExpanderHit(int x, int y, int row) const {
  RECT r;
  if (!TreeView()->ExpanderRect(row, r)) return false;
  const POINT p = ToList(x, y);
  return Contains(&r, p);
}

void CuiMultiList::OnPenRelease(int x, int y, bool dragged) {
  if (m_bExpanderPress) {
    // The press opened or closed a row; the release is no tap.
    m_bExpanderPress = m_bPenDown = false;
    m_dwPenDown = 0;
    return;
  }
  CuiListBox::OnPenRelease(x, y, dragged);
}

bool CuiMultiList::HitItems(int x, int y, DWORD& routing) {
  // Cleared on each press, so a flag whose release never arrived cannot swallow a later release.
  m_bExpanderPress = false;
  EnsureMeasured();
  int row = 0, column = 0;
  if (m_def.visible && !m_def.displayOnly && Contains(&m_rcField, POINT{x, y}) && CellAt(x, y, row, column) &&
      ExpanderHit(x, y, row) && TreeView()->HasChildren(row, static_cast<CuiTreeRow*>(m_rows[row].get())->m_nLevel)) {
    auto* tree = static_cast<CuiTreeRow*>(m_rows[row].get());
    tree->m_bExpanded = !tree->m_bExpanded;
    m_bMeasure = true;
    m_pView->m_bLayoutDirty = true;
    m_pHost->SendCheck(m_def.promptNumber, row, tree->m_bExpanded);
    m_dwPrevPenDown = 0;
    m_bExpanderPress = true;
    routing = kRoutePen | kRouteTouch;
    Select(row, column, true, true);
    RequestRepaint();
    return true;
  }
  return CuiListBox::HitItems(x, y, routing);
}

bool CuiMultiList::SetProperty(const PropertyUpdate& u) {
  const int row = u.subIndex;
  if (u.id == PROP_LIST_ROWEXPANDED || u.id == PROP_LIST_ROWINDENT) {
    CuiTreeRow* tree = nullptr;
    // subIndex counts from 1, so 1 means row 0; an update for a row that does not exist is
    // consumed without effect.
    if (!GetGridRow(row - 1, tree)) return true;
    if (u.id == PROP_LIST_ROWEXPANDED)
      tree->m_bExpanded = u.value.GetLong() != 0;
    else
      tree->m_nLevel = static_cast<BYTE>(u.value.GetLong());
    m_bMeasure = true;
    m_pView->m_bLayoutDirty = true;
    Layout();
    return true;
  }
  return CuiListBox::SetProperty(u);
}
