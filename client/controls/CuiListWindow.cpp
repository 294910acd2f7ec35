#include "client/controls/CuiListWindow.h"

#include <algorithm>

#include "client/ui/CuiDialogs.h"
#include "common/CmDynArray.h"
#include "platform/kernel/Library.h"

namespace {

constexpr int kMaxRows = 10000;
constexpr int kMaxColumns = 200;
constexpr DWORD kTapMs = 250;

bool SameStart(const std::u16string& text, const std::u16string& typed, bool whole) {
  if (typed.size() > text.size() || (whole && typed.size() != text.size())) return false;
  for (size_t i = 0; i < typed.size(); ++i) {
    char16_t a = text[i], b = typed[i];
    if (a < 128) a = static_cast<char16_t>(std::tolower(a));
    if (b < 128) b = static_cast<char16_t>(std::tolower(b));
    if (a != b) return false;
  }
  return true;
}

}  // namespace

bool CuiListWindow::Read(CbyteBuf& in) {
  // Byte list id; byte column count and the column records; int16 row count
  // and one text per row (its cells the values of attribute 1).
  if (in.Remaining() < 2) return false;
  const BYTE id = in.ReadByte();
  const int columns = in.ReadByte();
  if (columns > kMaxColumns) return false;
  std::vector<std::unique_ptr<CuiListColumn>> parsed;
  for (int i = 0; i < columns; ++i) {
    CstrBuf record;
    if (!CuiReadText(in, record)) return false;
    auto column = std::make_unique<CuiListColumn>();
    // The list block's fields are sub-value marked; the engine's pick list
    // writes them between value marks: either is read.
    const std::u16string text = record.GetText();
    column->Parse(text.c_str(), text.find(CmDynArray::kSubValueMark) != std::u16string::npos ? 3 : 2);
    parsed.push_back(std::move(column));
  }
  if (in.Remaining() < 2) return false;
  const int count = in.ReadShort();
  if (count > kMaxRows) return false;
  std::vector<std::vector<std::u16string>> rows;
  for (int i = 0; i < count; ++i) {
    CstrBuf text;
    if (!CuiReadText(in, text)) return false;
    std::vector<std::u16string> cells;
    for (const auto& value : CmDynArray::SplitFields(text.GetText(), CmDynArray::kValueMark))
      cells.push_back(CmDynArray::SplitFields(value, CmDynArray::kSubValueMark)[0]);
    rows.push_back(std::move(cells));
  }
  m_nId = id;
  m_columns = std::move(parsed);
  m_rows = std::move(rows);
  m_nSelected = m_nTop = 0;
  m_typeAhead.clear();
  if (m_hWnd) InvalidateRect(m_hWnd, nullptr, FALSE);
  return true;
}

std::u16string CuiListWindow::Cell(int row, int column) const {
  if (row < 0 || row >= RowCount() || column < 0 || static_cast<size_t>(column) >= m_rows[static_cast<size_t>(row)].size())
    return {};
  return m_rows[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

bool CuiListWindow::Create() {
  if (m_hWnd) return true;
  HWND owner = m_phOwner ? *m_phOwner : nullptr;
  if (!owner || !IsWindow(owner)) return false;
  RECT rc{};
  GetClientRect(owner, &rc);
  const DWORD style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  m_hWnd = CreateObjectWindow(u"VexloListWindow", CS_DBLCLKS, 0, style, rc, owner, this,
                              &ObjectWindowProc<CuiListWindow>);
  return m_hWnd != nullptr;
}

void CuiListWindow::Show(int row) {
  if (!Create()) return;
  SetSelection(row, true, false, false);
  SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  SetFocus(m_hWnd);
  InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CuiListWindow::Hide() {
  if (m_hWnd) ShowWindow(m_hWnd, SW_HIDE);
}

void CuiListWindow::Destroy() {
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

bool CuiListWindow::IsVisible() const { return m_hWnd && IsWindowVisible(m_hWnd); }

int CuiListWindow::RowHeight() const {
  CuiFont* f = m_pTheme ? m_pTheme->GetFont(10, 0) : nullptr;
  return (f && f->m_nTextHeight > 0 ? f->m_nTextHeight : 13) + 4;
}

int CuiListWindow::HeadingHeight() const { return RowHeight() + 2; }

int CuiListWindow::VisibleRows() const {
  RECT rc{};
  if (m_hWnd) GetClientRect(m_hWnd, &rc);
  return std::max(1, static_cast<int>(rc.bottom - HeadingHeight()) / RowHeight());
}

int CuiListWindow::RowAt(int y) const {
  if (y < HeadingHeight()) return -1;
  const int row = m_nTop + (y - HeadingHeight()) / RowHeight();
  return row < RowCount() ? row : -1;
}

int CuiListWindow::SetSelection(int row, bool clearTypeAhead, bool notify, bool wrap) {
  if (clearTypeAhead) m_typeAhead.clear();
  const int last = std::max(0, RowCount() - 1);
  if (row > last) row = wrap ? 0 : last;
  if (row < 0) row = wrap ? last : 0;
  if (row == m_nSelected && m_nTop <= row && row < m_nTop + VisibleRows()) return row;
  m_nSelected = row;
  // The selected row is scrolled into view.
  if (row < m_nTop) m_nTop = row;
  if (row >= m_nTop + VisibleRows()) m_nTop = row - VisibleRows() + 1;
  if (m_hWnd) InvalidateRect(m_hWnd, nullptr, FALSE);
  if (notify) Report(0);
  return row;
}

void CuiListWindow::Report(LONG key) {
  if (report) report(m_nId, static_cast<SHORT>(m_nSelected), key);
}

void CuiListWindow::OnChar(WCHAR ch) {
  if (ch == 3 || ch == 9 || ch == 13 || ch == 27 || (ch >= 16 && ch <= 25)) return;
  if (ch == 8) {
    if (!m_typeAhead.empty()) m_typeAhead.pop_back();
  } else {
    m_typeAhead += ch;
  }
  if (m_typeAhead.empty()) return;
  // A row whose first cell is the typed text, else the first it begins.
  int found = -1;
  for (int pass = 0; pass < 2 && found < 0; ++pass)
    for (int i = 0; i < RowCount() && found < 0; ++i)
      if (SameStart(Cell(i, 0), m_typeAhead, pass == 0)) found = i;
  if (found < 0) {
    // Nothing begins so: the typing starts again with this character.
    m_typeAhead.assign(1, ch);
    for (int i = 0; i < RowCount() && found < 0; ++i)
      if (SameStart(Cell(i, 0), m_typeAhead, false)) found = i;
  }
  if (found >= 0) SetSelection(found, false, true, false);
}

void CuiListWindow::Paint(HDC dc) {
  RECT rc{};
  GetClientRect(m_hWnd, &rc);
  m_pTheme->Fill(dc, rc, m_pTheme->GetByte(THM_SEARCH_BACKFILL), m_pTheme->GetColor(THM_SEARCH_BACKCOLOR1),
                 m_pTheme->GetColor(THM_SEARCH_BACKCOLOR2));
  CuiFont* f = m_pTheme->GetFont(10, 0);
  HGDIOBJ old = SelectObject(dc, f ? f->GetHandle() : nullptr);
  SetBkMode(dc, TRANSPARENT);
  // Column edges: widths as given, the automatic ones sharing what is left.
  const int n = std::max<int>(1, static_cast<int>(m_columns.size()));
  std::vector<int> widths(static_cast<size_t>(n), 0);
  int fixed = 0, automatic = 0;
  for (int i = 0; i < n; ++i) {
    const int w = i < static_cast<int>(m_columns.size()) ? m_columns[static_cast<size_t>(i)]->m_nWidth : 0;
    widths[static_cast<size_t>(i)] = w;
    if (w > 0) fixed += w;
    else ++automatic;
  }
  for (int& w : widths)
    if (w <= 0) w = automatic ? std::max(20, static_cast<int>(rc.right - fixed) / automatic) : 0;
  const int rh = RowHeight(), hh = HeadingHeight();
  CuiPainter::FillRect(dc, RECT{0, 0, rc.right, hh}, m_pTheme->GetColor(THM_LISTHEADING_BACKCOLOR1));
  SetTextColor(dc, m_pTheme->GetColor(THM_LISTHEADING_FORECOLOR));
  int x = 0;
  for (int i = 0; i < n; ++i) {
    RECT cell{x + 3, 0, x + widths[static_cast<size_t>(i)] - 3, hh};
    if (i < static_cast<int>(m_columns.size()))
      DrawTextW(dc, m_columns[static_cast<size_t>(i)]->m_caption.GetText(), -1, &cell, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    x += widths[static_cast<size_t>(i)];
  }
  const COLORREF fore = m_pTheme->GetColor(THM_SEARCH_FORECOLOR);
  for (int row = m_nTop, y = hh; row < RowCount() && y < rc.bottom; ++row, y += rh) {
    const bool selected = row == m_nSelected;
    if (selected) CuiPainter::FillRect(dc, RECT{0, y, rc.right, y + rh}, m_pTheme->GetColor(THM_SELECTED_BACKCOLOR1));
    SetTextColor(dc, selected ? m_pTheme->GetColor(THM_SELECTED_FORECOLOR)
                              : (fore == kColorUnset ? RGB(0, 0, 0) : fore));
    x = 0;
    for (int i = 0; i < n; ++i) {
      RECT cell{x + 3, y, x + widths[static_cast<size_t>(i)] - 3, y + rh};
      const std::u16string text = Cell(row, i);
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &cell, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
      x += widths[static_cast<size_t>(i)];
    }
  }
  SelectObject(dc, old);
}

LRESULT CuiListWindow::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  const int y = static_cast<SHORT>(HIWORD(lp));
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(m_hWnd, &ps);
      Paint(dc);
      EndPaint(m_hWnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_KEYDOWN: {
      const UINT vk = static_cast<UINT>(wp);
      if ((vk >= VK_F1 && vk <= VK_F24) || vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE) {
        Report(static_cast<LONG>(vk));
      } else if (vk == VK_PRIOR || vk == VK_NEXT) {
        SetSelection(m_nSelected + (vk == VK_NEXT ? VisibleRows() : -VisibleRows()), true, true, false);
      } else if (vk == VK_HOME || vk == VK_END) {
        SetSelection(vk == VK_HOME ? 0 : RowCount() - 1, true, true, false);
      } else if (vk == VK_UP || vk == VK_DOWN) {
        SetSelection(m_nSelected + (vk == VK_DOWN ? 1 : -1), true, true, true);
      }
      return 0;
    }
    case WM_CHAR: OnChar(static_cast<WCHAR>(wp)); return 0;
    case WM_LBUTTONDOWN: {
      SetCapture(m_hWnd);
      m_bPenDown = true;
      SetFocus(m_hWnd);
      const int row = RowAt(y);
      m_dwPenDown = 0;
      if (row >= 0) {
        SetSelection(row, false, false, false);
        m_dwPenDown = GetMessageTime();
      }
      return 0;
    }
    case WM_LBUTTONUP:
      if (!m_bPenDown) return 0;
      m_bPenDown = false;
      ReleaseCapture();
      if (m_dwPenDown && static_cast<DWORD>(GetMessageTime()) - m_dwPenDown <= kTapMs)
        Report(m_bSingleTap ? 13 : 0);
      m_dwPenDown = 0;
      return 0;
    case WM_LBUTTONDBLCLK: {
      const int row = RowAt(y);
      if (row >= 0 && !m_bSingleTap) {
        SetSelection(row, true, false, false);
        Report(13);
      }
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(m_hWnd, msg, wp, lp);
}
