#include "client/controls/CuiListWindow.h"

#include <algorithm>

#include "client/ui/CuiDialogs.h"
#include "client/ui/CuiPainter.h"
#include "client/ui/CuiStyleRenderer.h"
#include "common/gdi/CapiDPI.h"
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
  std::vector<std::unique_ptr<CuiListItem>> rows;
  for (int i = 0; i < count; ++i) {
    auto row = std::make_unique<CuiListItem>();
    if (!CuiReadText(in, row->m_text)) return false;
    rows.push_back(std::move(row));
  }
  m_nId = id;
  m_columns = std::move(parsed);
  m_rows = std::move(rows);
  m_nSelected = 0;
  m_typeAhead.clear();
  m_search.Outrank();  // a search still walking the old rows drops its answer
  StopMomentum();
  m_tracker.Reset();
  m_hbar.Reset();
  m_vbar.Reset();
  // The bars and the view take the theme at every new list.
  ApplyTheme();
  OnSize();
  return true;
}

std::u16string CuiListWindow::Cell(int row, int column) const {
  if (row < 0 || row >= RowCount() || column < 0) return {};
  const std::vector<std::u16string> values =
      CmDynArray::SplitFields(m_rows[static_cast<size_t>(row)]->m_text.GetText(), CmDynArray::kValueMark);
  if (static_cast<size_t>(column) >= values.size()) return {};
  return CmDynArray::SplitFields(values[static_cast<size_t>(column)], CmDynArray::kSubValueMark)[0];
}

bool CuiListWindow::GetColumn(int index, CuiListColumn*& out) const {
  out = index >= 0 && index < GetColumnCount() ? m_columns[static_cast<size_t>(index)].get() : nullptr;
  return out != nullptr;
}

bool CuiListWindow::GetItem(int index, CuiListItem*& out) const {
  out = index >= 0 && index < RowCount() ? m_rows[static_cast<size_t>(index)].get() : nullptr;
  return out != nullptr;
}

bool CuiListWindow::GetImage(const WCHAR* name, CbyteBuf& out) { return loadImage && loadImage(name, out); }

void CuiListWindow::SetPageStep(int axis, int pixels) {
  if (axis == 0 || axis == 1) (axis == 0 ? m_hbar : m_vbar).SetPageStep(pixels);
}

void CuiListWindow::PlaceScrollBar(int axis, RECT& rect) {
  if (axis != 0 && axis != 1) return;
  CuiScrollBarWnd& bar = axis == 0 ? m_hbar : m_vbar;
  bar.Place(rect, axis == 0 && m_vbar.IsVisible(), true);
  bar.ExcludeFromRect(rect);
}

void CuiListWindow::SetScrollMax(int axis, int pixels) {
  if (axis == 0 || axis == 1) (axis == 0 ? m_hbar : m_vbar).SetRange(pixels);
}

void CuiListWindow::ApplyTheme() {
  if (!m_pTheme) return;
  const int style = m_pTheme->GetByte(THM_STYLE_SCROLLBAR);
  m_hbar.SetStyle(style);
  m_vbar.SetStyle(style);
  m_view.m_nSelectionStyle = CuiItemView::kSelectListWindow;
  m_view.SetFont(m_pTheme->GetByte(THM_SEARCH_FONTSIZE), m_pTheme->GetByte(THM_SEARCH_FONTSTYLE));
  m_view.m_crText = m_pTheme->GetColor(THM_SEARCH_FORECOLOR);
  m_view.m_nGridLines = m_pTheme->GetByte(THM_SEARCH_GRIDLINES);
  m_view.m_crGrid = m_pTheme->GetColor(THM_SEARCH_GRIDCOLOR);
  m_view.m_nRowSpacing = g_apiDPI.Scale(m_pTheme->GetByte(THM_SEARCH_ROWPADDING));
  // The cells keep clear of the window's edges by the insets of the rows'
  // skin, which the view takes at its layout.
  // The heading is a line of the list font with the title's padding and
  // the insets of its box.
  m_view.m_bHeadVisible = true;
  CuiDrawStyle box;
  CuiSkin* skin = nullptr;
  HeadingBox(box, skin);
  RECT insets{};
  if (box.m_bVisible && box.m_bSkinned && skin) skin->GetContentInsets(insets);
  m_view.m_nHeadPadding = g_apiDPI.Scale(m_pTheme->GetByte(THM_TITLE_PADDING)) + insets.top + insets.bottom;
  const int option = m_pTheme->GetByte(THM_SEARCH_SCROLLBARS);
  m_hbar.allowed = (option & 2) != 0;
  m_vbar.allowed = (option & 4) != 0;
  m_bMeasure = true;
  m_back.Release();  // prepared again from the theme's values
  m_backSize = SIZE{};
  Invalidate();
}

void CuiListWindow::HeadingBox(CuiDrawStyle& style, CuiSkin*& skin) {
  // The theme's default box: its border style over the theme's field skin,
  // in the list headings' colours.
  style.Reset();
  style.m_bBorderStyle = m_pTheme->GetByte(THM_BORDERSTYLE);
  style.m_bVisible = style.m_bBorderStyle < 4 ? 1 : 0;
  style.m_bSkinned = style.m_bBorderStyle < 3 ? 1 : 0;
  style.m_bBackFill = m_pTheme->GetByte(THM_LISTHEADING_BACKFILL);
  style.m_crBack1 = m_pTheme->GetColor(THM_LISTHEADING_BACKCOLOR1);
  style.m_crBack2 = m_pTheme->GetColor(THM_LISTHEADING_BACKCOLOR2);
  style.m_crFore = m_pTheme->GetColor(THM_SEARCH_FORECOLOR);
  skin = m_pTheme->GetStyleRendererById(m_pTheme->StyleIdFor(0, 0), 0);
}

void CuiListWindow::PaintHeading(HDC dc, int hpos) {
  const RECT box = m_view.m_rcHeader;
  if (box.bottom <= box.top) return;
  CuiDrawStyle style;
  CuiSkin* skin = nullptr;
  HeadingBox(style, skin);
  style.m_rect = box;
  // Filled when the style has a colour; else the background shows through.
  if (style.m_crBack1 != kColorUnset || style.m_crBack2 != kColorUnset)
    m_pTheme->Fill(dc, box, style.m_bBackFill, style.m_crBack1, style.m_crBack2);
  if (style.m_bVisible && style.m_bSkinned && skin)
    if (CuiStyleRenderer* renderer = m_pTheme->GetRenderer(m_pTheme->StyleIdFor(0, 0)))
      renderer->PaintBorder(skin, dc, style);
  // The captions, each in a cell as wide as its column, from the view's
  // left edge less the horizontal position; clipped to the box.
  HRGN clip = CreateRectRgn(box.left, box.top, box.right, box.bottom);
  SelectClipRgn(dc, clip);
  HGDIOBJ oldFont = SelectObject(dc, m_view.FontHandle());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, style.m_crFore);
  m_view.PaintHeadingCells(dc, box, hpos);
  SelectObject(dc, oldFont);
  SelectClipRgn(dc, nullptr);
  DeleteObject(clip);
}

void CuiListWindow::PrepareBackground(int width, int height) {
  m_back.Release();
  m_backSize = SIZE{};
  if (!m_back.Create(nullptr, width, height)) return;
  m_backSize = SIZE{width, height};
  const RECT all{0, 0, width, height};
  HDC dc = m_back.GetHandle();
  m_pTheme->Fill(dc, all, m_pTheme->GetByte(THM_SEARCH_BACKFILL), m_pTheme->GetColor(THM_SEARCH_BACKCOLOR1),
                 m_pTheme->GetColor(THM_SEARCH_BACKCOLOR2));
  // The picture at its alignment (below 2 it draws nothing).
  if (m_pTheme->HasBackgroundImage()) m_pTheme->DrawBackgroundImage(dc, all);
}

void CuiListWindow::Render() {
  if (!m_hWnd || !m_pTheme) return;
  Measure();
  RECT rc{};
  GetClientRect(m_hWnd, &rc);
  if (rc.right <= 0 || rc.bottom <= 0) return;
  if (!m_dc.GetHandle() || m_dcSize.cx != rc.right || m_dcSize.cy != rc.bottom) {
    m_dc.Release();
    m_dcSize = SIZE{};
    if (!m_dc.Create(nullptr, rc.right, rc.bottom)) return;
    m_dcSize = SIZE{rc.right, rc.bottom};
    SetLayout(m_dc.GetHandle(), m_bRightToLeft ? LAYOUT_RTL : 0);
  }
  if (!m_back.GetHandle() || m_backSize.cx != rc.right || m_backSize.cy != rc.bottom)
    PrepareBackground(rc.right, rc.bottom);
  HDC dc = m_dc.GetHandle();
  // The background is no text: it is copied as it lies, never mirrored.
  const DWORD layout = SetLayout(dc, 0);
  if (m_back.GetHandle()) BitBlt(dc, 0, 0, rc.right, rc.bottom, m_back.GetHandle(), 0, 0, SRCCOPY);
  SetLayout(dc, layout);
  PaintHeading(dc, m_hbar.GetPos());
  m_view.Paint(dc, m_nSelected, m_hbar.GetPos(), m_vbar.GetPos(), -1);
  m_bStale = false;
}

void CuiListWindow::Invalidate() {
  m_bStale = true;
  if (m_hWnd) InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CuiListWindow::Redraw() {
  if (!m_hWnd) return;
  Render();
  InvalidateRect(m_hWnd, nullptr, FALSE);
  UpdateWindow(m_hWnd);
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
  ApplyTheme();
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
  m_bMeasure = true;
  Measure();
  Invalidate();
}

void CuiListWindow::SetRightToLeft(bool on) {
  m_bRightToLeft = on;
  if (m_dc.GetHandle()) SetLayout(m_dc.GetHandle(), on ? LAYOUT_RTL : 0);
  if (!m_hWnd) return;
  const LONG_PTR ex = GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE);
  SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, on ? ex | WS_EX_LAYOUTRTL : ex & ~LONG_PTR{WS_EX_LAYOUTRTL});
  Invalidate();
}

void CuiListWindow::Measure() {
  if (!m_hWnd || !m_bMeasure) return;
  RECT client{};
  GetClientRect(m_hWnd, &client);
  if (client.right <= 0 || client.bottom <= 0) return;
  m_bMeasure = false;
  // A bar shows where the rows need it: taller (or wider) than their area.
  // The view sets the ranges, so it measures without bars first, and again
  // for each bar that takes room from the rows.
  m_vbar.Enable(false);
  m_hbar.Enable(false);
  m_view.Layout(client);
  if (m_vbar.GetRange() > 0 && m_vbar.Enable(true)) m_view.Layout(client);
  if (m_hbar.GetRange() > 0 && m_hbar.Enable(true)) {
    m_view.Layout(client);
    if (!m_vbar.IsVisible() && m_vbar.GetRange() > 0 && m_vbar.Enable(true)) m_view.Layout(client);
  }
  // A range that shrank pulls the position back (the bars clamp).
  m_vbar.SetPos(m_vbar.GetPos());
  m_hbar.SetPos(m_hbar.GetPos());
}

RECT CuiListWindow::RowArea() {
  Measure();
  return m_view.m_rcItems;
}

void CuiListWindow::SyncScrollPosition() { Invalidate(); }

bool CuiListWindow::ScrollBy(int dx, int dy) {
  const LONG h = m_hbar.GetPos(), v = m_vbar.GetPos();
  m_hbar.SetPos(h + dx);
  m_vbar.SetPos(v + dy);
  if (h == m_hbar.GetPos() && v == m_vbar.GetPos()) return false;
  // A finger that moved the rows chose none of them.
  m_dwPenDown = 0;
  Invalidate();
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
  Invalidate();
}

void CuiListWindow::Hide() {
  m_search.Outrank();  // a search under way no longer chooses for a hidden list
  if (m_hWnd) ShowWindow(m_hWnd, SW_HIDE);
}

void CuiListWindow::Destroy() {
  StopMomentum();
  m_tracker.Reset();
  m_hbar.Destroy();
  m_vbar.Destroy();
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
  m_search.Outrank();
  m_dc.Release();
  m_back.Release();
  m_dcSize = m_backSize = SIZE{};
}

bool CuiListWindow::IsVisible() const { return m_hWnd && IsWindowVisible(m_hWnd); }

int CuiListWindow::RowHeight() const { return std::max(1, m_view.m_nRowHeight); }

int CuiListWindow::VisibleRows() {
  // The view's page step is the whole rows that fit, in pixels.
  Measure();
  return std::max(1, static_cast<int>(m_vbar.GetPageStep()) / RowHeight());
}

int CuiListWindow::RowAt(int y) {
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
  Invalidate();
  if (notify) Report(0);
  return row;
}

void CuiListWindow::Report(LONG key) {
  if (report) report(m_nId, static_cast<SHORT>(m_nSelected), key);
}

int CuiListWindow::FindRow(const std::u16string& typed, bool prefix) {
  if (typed.empty()) return -1;
  const unsigned epoch = m_search.Epoch();
  bool pump = true;
  for (int pass = 0; pass < (prefix ? 2 : 1); ++pass) {
    for (int i = 0; i < RowCount(); ++i) {
      // A long list keeps the window alive while it is searched; a new
      // list, or more typing, meanwhile makes this answer stale.
      if (i > 0 && i % kPumpEvery == 0 && pump && pumpMessages) {
        pump = pumpMessages();
        if (m_search.IsStale(epoch)) return -1;
        if (i >= RowCount()) break;
      }
      if (SameStart(Cell(i, 0), typed, pass == 0)) return i;
    }
  }
  return -1;
}

void CuiListWindow::OnChar(WCHAR ch) {
  if (ch == 3 || ch == 9 || ch == 13 || ch == 27 || (ch >= 16 && ch <= 25)) return;
  if (whileBusy)
    whileBusy([this, ch] { TypeAhead(ch); });
  else
    TypeAhead(ch);
}

void CuiListWindow::TypeAhead(WCHAR ch) {
  const unsigned epoch = m_search.Begin();
  if (ch == 8) {
    if (!m_typeAhead.empty()) m_typeAhead.pop_back();
  } else {
    m_typeAhead += ch;
  }
  if (m_typeAhead.empty()) return;
  // A row whose first cell is the typed text, else the first it begins.
  int found = FindRow(m_typeAhead, true);
  if (m_search.IsStale(epoch)) return;  // a new list, or the list hidden, meanwhile
  if (found < 0 && ch != 8) {
    // Nothing begins so: the typing starts again with this character.
    m_typeAhead.assign(1, ch);
    found = FindRow(m_typeAhead, true);
    if (m_search.IsStale(epoch)) return;
  }
  if (found < 0)
    m_typeAhead.clear();
  else
    SetSelection(found, false, true, false);
}

void CuiListWindow::Paint(HDC dc, const RECT* update) {
  if (m_bStale || !m_dc.GetHandle()) Render();
  if (!m_dc.GetHandle()) return;
  RECT r{0, 0, m_dcSize.cx, m_dcSize.cy};
  if (update) {
    r.left = std::max(r.left, update->left), r.top = std::max(r.top, update->top);
    r.right = std::min(r.right, update->right), r.bottom = std::min(r.bottom, update->bottom);
    if (r.right <= r.left || r.bottom <= r.top) return;
  }
  // The bitmap lies as the window shows it (it was drawn in reading order)
  // and is as large: its pixels are copied as they lie, never mirrored again.
  const DWORD layout = SetLayout(dc, 0), own = SetLayout(m_dc.GetHandle(), 0);
  BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, m_dc.GetHandle(), r.left, r.top, SRCCOPY);
  SetLayout(m_dc.GetHandle(), own);
  SetLayout(dc, layout);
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
    // Columns wider than the window: the view's horizontal unit.
    const int step = std::max(1, m_view.m_nColumnGap);
    ScrollBy(vk == VK_RIGHT ? step : -step, 0);
  }
}

LRESULT CuiListWindow::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  const int y = static_cast<SHORT>(HIWORD(lp));
  if (beforeInput && CuiIsUserStep(msg)) beforeInput();
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(m_hWnd, &ps);
      const bool some = ps.rcPaint.right > ps.rcPaint.left && ps.rcPaint.bottom > ps.rcPaint.top;
      Paint(dc, some ? &ps.rcPaint : nullptr);
      EndPaint(m_hWnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      if (wp) Paint(reinterpret_cast<HDC>(wp), nullptr);
      return 1;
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
      m_search.Outrank();  // the pen's choice outranks a search under way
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
