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
  m_nSelected = 0;
  m_typeAhead.clear();
  StopMomentum();
  m_tracker.Reset();
  m_hbar.Reset();
  m_vbar.Reset();
  // The bars take the theme's skin and option at every new list.
  const int style = m_pTheme ? m_pTheme->GetByte(THM_STYLE_SCROLLBAR) : 0;
  m_hbar.SetStyle(style);
  m_vbar.SetStyle(style);
  OnSize();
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
  if (!m_hWnd) return false;
  // Made at its first showing, after the owner took its reading order: it
  // takes the owner's.
  SetRightToLeft((GetWindowLongPtrW(owner, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0);
  RECT inside{0, 0, rc.right - rc.left, rc.bottom - rc.top};
  m_hbar.Create(m_hWnd, inside, 0);
  m_vbar.Create(m_hWnd, inside, 1);
  const int skin = m_pTheme ? m_pTheme->GetByte(THM_STYLE_SCROLLBAR) : 0;
  m_hbar.SetStyle(skin);
  m_vbar.SetStyle(skin);
  OnSize();
  return true;
}

void CuiListWindow::OnSize() {
  if (!m_hWnd) return;
  HWND owner = m_phOwner ? *m_phOwner : nullptr;
  RECT rc{};
  if (owner && IsWindow(owner)) GetClientRect(owner, &rc);
  RECT now{};
  GetClientRect(m_hWnd, &now);
  if (rc.right > 0 && rc.bottom > 0 && (now.right != rc.right || now.bottom != rc.bottom))
    SetWindowPos(m_hWnd, nullptr, 0, 0, rc.right, rc.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
  LayoutBars();
  InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CuiListWindow::SetRightToLeft(bool on) {
  if (!m_hWnd) return;
  const LONG_PTR ex = GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE);
  SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, on ? ex | WS_EX_LAYOUTRTL : ex & ~LONG_PTR{WS_EX_LAYOUTRTL});
}

std::vector<int> CuiListWindow::ColumnWidths(int width) const {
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
    if (w <= 0) w = automatic ? std::max(20, (width - fixed) / automatic) : 0;
  return widths;
}

void CuiListWindow::LayoutBars() {
  RECT client{};
  GetClientRect(m_hWnd, &client);
  const int option = m_pTheme ? m_pTheme->GetByte(THM_SEARCH_SCROLLBARS) : 0;
  m_hbar.allowed = (option & 2) != 0;
  m_vbar.allowed = (option & 4) != 0;
  // A bar shows where the rows need it: taller (or wider) than their area.
  const int rows = RowCount() * RowHeight();
  const bool tall = rows > client.bottom - HeadingHeight();
  m_vbar.Enable(m_vbar.allowed && tall);
  RECT area = client;
  m_vbar.Place(area, false, true);
  m_vbar.ExcludeFromRect(area);
  int content = 0;
  for (int w : ColumnWidths(area.right)) content += w;
  m_hbar.Enable(m_hbar.allowed && content > area.right);
  m_hbar.Place(area, m_vbar.IsVisible(), true);
  m_hbar.ExcludeFromRect(area);
  m_vbar.SetRange(rows - std::max(0, static_cast<int>(area.bottom) - HeadingHeight()));
  m_hbar.SetRange(content - area.right);
  m_vbar.SetPageStep(std::max(1, VisibleRows()) * RowHeight());
  // A range that shrank pulls the position back (the bars clamp).
  m_vbar.SetPos(m_vbar.GetPos());
  m_hbar.SetPos(m_hbar.GetPos());
}

RECT CuiListWindow::RowArea() const {
  RECT area{};
  if (m_hWnd) GetClientRect(m_hWnd, &area);
  m_vbar.ExcludeFromRect(area);
  m_hbar.ExcludeFromRect(area);
  area.top = std::min<LONG>(area.bottom, HeadingHeight());
  return area;
}

void CuiListWindow::SyncScrollPosition() {
  if (m_hWnd) InvalidateRect(m_hWnd, nullptr, FALSE);
}

bool CuiListWindow::ScrollBy(int dx, int dy) {
  const LONG h = m_hbar.GetPos(), v = m_vbar.GetPos();
  m_hbar.SetPos(h + dx);
  m_vbar.SetPos(v + dy);
  if (h == m_hbar.GetPos() && v == m_vbar.GetPos()) return false;
  // A finger that moved the rows chose none of them.
  m_dwPenDown = 0;
  if (m_hWnd) InvalidateRect(m_hWnd, nullptr, FALSE);
  return true;
}

bool CuiListWindow::StartMomentum(bool flick) {
  (void)flick;
  m_dwPenDown = 0;
  m_bMomentum = true;
  m_tracker.SetExtent(RowCount() * RowHeight());
  if (m_hWnd) SetTimer(m_hWnd, kMomentumTimer, kMomentumMs, nullptr);
  return true;
}

void CuiListWindow::OnMomentumTimer() {
  int dx = 0, dy = 0;
  const bool more = m_tracker.GetScrollStep(dx, dy);
  if ((dx || dy) && ScrollBy(dx, dy)) return;
  if (more && !dx && !dy) return;  // not yet time for the next step
  StopMomentum();
}

void CuiListWindow::StopMomentum() {
  if (m_bMomentum) m_tracker.Reset();
  m_bMomentum = false;
  if (m_hWnd) KillTimer(m_hWnd, kMomentumTimer);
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
  StopMomentum();
  m_tracker.Reset();
  m_hbar.Destroy();
  m_vbar.Destroy();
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
  const RECT area = RowArea();
  return std::max(1, static_cast<int>(area.bottom - area.top) / RowHeight());
}

int CuiListWindow::RowAt(int y) const {
  const RECT area = RowArea();
  if (y < area.top || y >= area.bottom) return -1;
  const int row = (y - area.top + m_vbar.GetPos()) / RowHeight();
  return row >= 0 && row < RowCount() ? row : -1;
}

int CuiListWindow::SetSelection(int row, bool clearTypeAhead, bool notify, bool wrap) {
  if (clearTypeAhead) m_typeAhead.clear();
  const int last = std::max(0, RowCount() - 1);
  if (row > last) row = wrap ? 0 : last;
  if (row < 0) row = wrap ? last : 0;
  if (row == m_nSelected) return row;
  m_nSelected = row;
  // The selected row is scrolled into view, by as little as needed.
  const RECT area = RowArea();
  const int top = row * RowHeight() - m_vbar.GetPos(), height = static_cast<int>(area.bottom - area.top);
  if (top < 0) m_vbar.SetPos(m_vbar.GetPos() + top);
  else if (top + RowHeight() > height) m_vbar.SetPos(m_vbar.GetPos() + top + RowHeight() - height);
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
  const RECT area = RowArea();
  const std::vector<int> widths = ColumnWidths(area.right);
  const int n = static_cast<int>(widths.size());
  const int rh = RowHeight(), hh = HeadingHeight();
  const int left = -static_cast<int>(m_hbar.GetPos());
  CuiPainter::FillRect(dc, RECT{0, 0, area.right, hh}, m_pTheme->GetColor(THM_LISTHEADING_BACKCOLOR1));
  SetTextColor(dc, m_pTheme->GetColor(THM_LISTHEADING_FORECOLOR));
  int x = left;
  for (int i = 0; i < n; ++i) {
    RECT cell{x + 3, 0, x + widths[static_cast<size_t>(i)] - 3, hh};
    if (i < static_cast<int>(m_columns.size()))
      DrawTextW(dc, m_columns[static_cast<size_t>(i)]->m_caption.GetText(), -1, &cell, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    x += widths[static_cast<size_t>(i)];
  }
  // Rows are clipped to their area: none runs under the heading or the bars.
  HRGN clip = CreateRectRgn(area.left, area.top, area.right, area.bottom);
  SelectClipRgn(dc, clip);
  const COLORREF fore = m_pTheme->GetColor(THM_SEARCH_FORECOLOR);
  const int first = static_cast<int>(m_vbar.GetPos()) / rh;
  for (int row = first, y = area.top + row * rh - m_vbar.GetPos(); row < RowCount() && y < area.bottom; ++row, y += rh) {
    const bool selected = row == m_nSelected;
    if (selected) CuiPainter::FillRect(dc, RECT{0, y, area.right, y + rh}, m_pTheme->GetColor(THM_SELECTED_BACKCOLOR1));
    SetTextColor(dc, selected ? m_pTheme->GetColor(THM_SELECTED_FORECOLOR)
                              : (fore == kColorUnset ? RGB(0, 0, 0) : fore));
    x = left;
    for (int i = 0; i < n; ++i) {
      RECT cell{x + 3, y, x + widths[static_cast<size_t>(i)] - 3, y + rh};
      const std::u16string text = Cell(row, i);
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &cell, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
      x += widths[static_cast<size_t>(i)];
    }
  }
  SelectClipRgn(dc, nullptr);
  DeleteObject(clip);
  SelectObject(dc, old);
}

void CuiListWindow::OnKeyDown(UINT vk) {
  if ((vk >= VK_F1 && vk <= VK_F24) || vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE) {
    Report(static_cast<LONG>(vk));
  } else if (vk == VK_PRIOR || vk == VK_NEXT) {
    SetSelection(m_nSelected + (vk == VK_NEXT ? VisibleRows() : -VisibleRows()), true, true, false);
  } else if (vk == VK_HOME || vk == VK_END) {
    SetSelection(vk == VK_HOME ? 0 : RowCount() - 1, true, true, false);
  } else if (vk == VK_UP || vk == VK_DOWN) {
    SetSelection(m_nSelected + (vk == VK_DOWN ? 1 : -1), true, true, true);
  } else if (vk == VK_LEFT || vk == VK_RIGHT) {
    // Columns wider than the window: a step of a few characters.
    const int step = RowHeight() * 2;
    ScrollBy(vk == VK_RIGHT ? step : -step, 0);
  }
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
    case WM_KEYDOWN: OnKeyDown(static_cast<UINT>(wp)); return 0;
    case WM_SYSKEYDOWN:
      // F10 comes as a system key; it is a function key like the others.
      if (wp != VK_F1 + 9) break;
      OnKeyDown(static_cast<UINT>(wp));
      return 0;
    case WM_CHAR: OnChar(static_cast<WCHAR>(wp)); return 0;
    case WM_TIMER:
      if (wp == kMomentumTimer) OnMomentumTimer();
      return 0;
    case WM_MOUSEMOVE:
      if (m_tracker.IsTracking()) m_tracker.OnPenMove(lp);
      return 0;
    case WM_LBUTTONDOWN: {
      SetCapture(m_hWnd);
      m_bPenDown = true;
      SetFocus(m_hWnd);
      // A press while the rows coast only stops them.
      const bool coasting = m_bMomentum;
      StopMomentum();
      const int row = coasting ? -1 : RowAt(y);
      m_dwPenDown = 0;
      if (row >= 0) {
        SetSelection(row, false, false, false);
        m_dwPenDown = GetMessageTime();
      }
      if (!coasting) m_tracker.OnPenDown(lp);
      return 0;
    }
    case WM_LBUTTONUP:
      if (!m_bPenDown) return 0;
      m_bPenDown = false;
      ReleaseCapture();
      if (m_tracker.IsDragging()) m_dwPenDown = 0;
      m_tracker.OnPenUp(lp);
      if (m_dwPenDown && static_cast<DWORD>(GetMessageTime()) - m_dwPenDown <= kTapMs)
        Report(m_bSingleTap ? 13 : 0);
      m_dwPenDown = 0;
      return 0;
    case WM_LBUTTONDBLCLK: {
      StopMomentum();
      m_tracker.Reset();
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
