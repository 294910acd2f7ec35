/*
 * Gives list controls their shared press routing, scrolling, delayed measuring, painting and
 * type-ahead. RouteHit hands a press to a shown bar or to HitItems, where the derived class
 * selects an entry; OnPenDown notes its time, and ReleaseStart decides at the release whether a
 * tap is left for the derived class to handle. Changed data only raises m_bMeasure or the view's
 * dirty flag, and EnsureMeasured lays out when positions are next needed. Searches pump messages
 * as they run, so m_search tells them afterwards whether they have been overtaken.
 */
#include "client/controls/CuiListControl.h"

#include <algorithm>

#include "client/controls/CuiTouchTracker.h"
#include "client/ui/CuiDialogs.h"
#include "platform/base/Utf16.h"
#include "platform/com/Variant.h"
#include "platform/kernel/Clock.h"
#include "platform/window/InputStamp.h"

using namespace ScreenWire;

namespace {

// Compares the first n characters only: "ABCD" and "abc" match for n = 3. A text shorter than n
// never matches.
bool SameNoCase(std::u16string_view a, std::u16string_view b, size_t n) {
  if (a.size() < n || b.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (WCharLower(a[i]) != WCharLower(b[i])) return false;
  return true;
}

}  // namespace

CuiListControl::CuiListControl(int type, CuiControlHost* host)
    : CuiControl(type, host), m_hbar(this, &m_hWnd, 0), m_vbar(this, &m_hWnd, 1) {}

RECT CuiListControl::ContentRect() const {
  RECT r = m_rcField;
  Inflate(&r, -2, -2);
  return r;
}

bool CuiListControl::RouteHit(int x, int y, DWORD& routing) {
  // Letting both bars go first leaves at most one pressed after this call.
  m_hbar.SetPressed(false);
  m_vbar.SetPressed(false);
  const POINT p{x, y};
  if (m_def.visible && Contains(&m_rcField, p)) {
    CuiScrollBar* bar = nullptr;
    // The horizontal bar is tested first, so a point in both strips goes to it.
    if (m_hbar.IsShown() && y >= m_hbar.GetRect().top)
      bar = &m_hbar;
    else if (m_vbar.IsShown() && x >= m_vbar.GetRect().left)
      bar = &m_vbar;
    if (bar) {
      // A point in a bar's strip counts as handled even when the bar finds no part under it, so no
      // row beneath gets selected.
      bar->SetPressed(bar->HitTest(x, y, routing));
      return true;
    }
  }
  return HitItems(x, y, routing);
}

bool CuiListControl::HitItems(int x, int y, DWORD& routing) {
  if (m_def.displayOnly || !m_def.visible) return false;
  const POINT p{x, y};
  if (Contains(&m_rcLabel, p) && !m_def.caption.IsEmpty()) {
    // ReleaseStart reads this flag later to send the focus request in place of a tap.
    m_bLabelHit = true;
    if (!HasFocus()) routing = kRoutePen;
    return true;
  }
  m_bLabelHit = false;
  if (!Contains(&m_rcField, p) || (m_pView && m_pView->HitHeader(p))) return false;
  routing = kRoutePen | kRouteTouch;
  // SelectAt looks rows up by their measured positions, so the layout must be current.
  EnsureMeasured();
  m_search.Outrank();  // the pen's choice outranks a search under way
  SelectAt(x, y);
  return true;
}

void CuiListControl::OnPenDown(int x, int y) {
  (void)x, (void)y;
  // A pressed bar makes its first step here; OnHoldTimer makes the repeats.
  for (CuiScrollBar* bar : {&m_hbar, &m_vbar})
    if (bar->IsPressed()) bar->Step();
  NotePenDown();
}

void CuiListControl::CancelPen() {
  // A pressed bar lets go; the press that selected a row is no tap.
  m_bPenDown = false;
  if (ReleaseBars()) RequestRepaint();
}

void CuiListControl::NotePenDown() {
  m_dwPenDown = vx::win::InputTime();
  m_bPenDown = true;
}

bool CuiListControl::IsDoubleTapPress() const {
  // Zero means there is no earlier press. The time runs from press to press, and the unsigned
  // subtraction stays right when the counter wraps: 0x10 after 0xFFFFFFF0 gives 32.
  return m_dwPrevPenDown != 0 && m_dwPenDown - m_dwPrevPenDown <= kTapMs;
}

void CuiListControl::OnPenMove(int x, int y) {
  for (CuiScrollBar* bar : {&m_hbar, &m_vbar})
    if (bar->IsPressed() && bar->GetPressedPart() == CuiScrollBar::kPartThumb) bar->Drag(CuiTouchTracker::Pack(x, y));
}

bool CuiListControl::OnHoldTimer() {
  for (CuiScrollBar* bar : {&m_hbar, &m_vbar})
    if (bar->IsPressed()) return bar->Step();
  return false;
}

bool CuiListControl::ReleaseBars() {
  bool any = false;
  for (CuiScrollBar* bar : {&m_hbar, &m_vbar}) {
    // A bar that still has a part marked is released too, even if it no longer counts as pressed.
    if (!bar->IsPressed() && bar->GetPressedPart() == CuiScrollBar::kPartNone) continue;
    bar->Release();
    any = true;
  }
  return any;
}

void CuiListControl::OnScroll() { RequestRepaint(); }

void CuiListControl::RequestRepaint() {
  Invalidate();
  if (m_pHost) m_pHost->RequestRepaint(!DrawStyleVisible());
}

bool CuiListControl::ScrollBy(int dx, int dy) {
  const LONG h = m_hbar.GetPos(), v = m_vbar.GetPos();
  m_hbar.SetPos(h + dx);
  m_vbar.SetPos(v + dy);
  // The positions are read back after SetPos, so a scroll that moved neither bar is neither
  // repainted nor reported.
  if (h == m_hbar.GetPos() && v == m_vbar.GetPos()) return false;
  RequestRepaint();
  m_pHost->SendScrollPos(m_def.promptNumber, m_hbar.GetPos(), m_vbar.GetPos());
  return true;
}

bool CuiListControl::GetColumn(int index, CuiListColumn*& out) const {
  out = index >= 0 && index < ColumnCount() ? m_columns[index].get() : nullptr;
  return out != nullptr;
}

bool CuiListControl::GetImage(const WCHAR* name, CbyteBuf& out) {
  return m_pHost && m_pHost->LoadStoreObject(1, m_def.promptNumber, name, out);
}

void CuiListControl::SetPageStep(int axis, int pixels) {
  if (axis == 0 || axis == 1) Bar(axis).SetPageStep(pixels);
}

void CuiListControl::PlaceScrollBar(int axis, RECT& rect) {
  if (axis != 0 && axis != 1) return;
  CuiScrollBar& bar = Bar(axis);
  // The horizontal bar's placing depends on whether the vertical one is shown, so that must be
  // settled before this call.
  bar.SetRect(rect, axis == 0 && m_vbar.IsShown());
  bar.ExcludeFromClient(rect);
}

void CuiListControl::SetScrollMax(int axis, int pixels) {
  if (axis == 0 || axis == 1) Bar(axis).SetRange(pixels);
}

void CuiListControl::LayoutBars(int option) {
  const int style = m_pHost ? m_pHost->GetTheme().GetByte(THM_STYLE_SCROLLBAR) : 0;
  m_hbar.SetOrientation(style, 0);
  m_vbar.SetOrientation(style, 1);
  m_hbar.SetMode(option);
  m_vbar.SetMode(option);
}

int CuiListControl::FindEntry(const WCHAR* typed, bool allowPrefix) {
  // The typed text is copied: messages pumped during the walk may type more.
  const std::u16string text(typed ? typed : u"");
  if (text.empty()) return -1;
  const unsigned epoch = m_search.Epoch();
  CstrBuf scratch;
  // A whole match anywhere beats an earlier prefix match: typing "ab" picks "AB" in row 9 over
  // "abc" in row 2.
  for (int pass = 0; pass < (allowPrefix ? 2 : 1); ++pass) {
    for (int i = 0; i < SearchCount(); ++i) {
      if (i % kPumpEvery == 0 && m_pHost) {
        m_pHost->PumpMessages();
        // The pumped messages may have replaced the entries, so an overtaken search stops before
        // it reads any more of them.
        if (m_search.IsStale(epoch)) return -1;
      }
      // Pumping may also have shortened the list since the loop's own test.
      if (i >= SearchCount()) break;
      const std::u16string_view entry(SearchText(i, scratch));
      const bool match = pass == 0 ? entry.size() == text.size() && SameNoCase(entry, text, text.size())
                                   : SameNoCase(entry, text, text.size());
      if (match) return i;
    }
  }
  return -1;
}

void CuiListControl::TypeAheadInsert(WCHAR ch) { TypeAhead(ch); }

void CuiListControl::TypeAheadBackspace() { TypeAhead(8); }

void CuiListControl::TypeAhead(WCHAR ch) {
  const unsigned epoch = m_search.Begin();
  // 8 is the backspace code. With nothing typed there is nothing to shorten, and no search is
  // made.
  if (ch == 8) {
    if (m_typeAhead.IsEmpty()) return;
    std::u16string t(m_typeAhead.GetText());
    t.pop_back();
    m_typeAhead.SetText(t.c_str());
  } else {
    m_typeAhead.AppendChar(ch);
  }
  int found = FindEntry(m_typeAhead.GetText(), true);
  if (m_search.IsStale(epoch)) return;  // new entries meanwhile: the search chooses none of them
  // When nothing starts with the whole text, the new character begins a new one: after "ab", an
  // "x" that leads to no "abx" is searched again as "x" alone.
  if (found < 0 && ch != 8) {
    m_typeAhead.Empty();
    m_typeAhead.AppendChar(ch);
    found = FindEntry(m_typeAhead.GetText(), true);
    if (m_search.IsStale(epoch)) return;
  }
  // A failed search forgets the typed text and leaves the selection as it was. Deleting the last
  // character ends here too, since FindEntry answers -1 for empty text.
  if (found < 0)
    m_typeAhead.Empty();
  else
    SelectFound(found);
}

bool CuiListControl::PaintFrame(HDC dc, DWORD state, const ScreenBlock& block) {
  PaintLabel(dc);
  // Painted whether flagged or not: the canvas under it was just filled
  // with the background, so a list left out would vanish.
  m_bRepaint = false;
  if (!m_def.visible || m_rcField.right <= m_rcField.left || !m_pView) return false;
  HFONT font = nullptr;
  COLORREF text = 0;
  PaintPart(dc, block, m_rcField, state, font, text);
  EnsureMeasured();
  m_pView->m_crText = text;  // the field style's text colour
  return true;
}

bool CuiListControl::ReleaseStart(bool dragged, int item, int subItem) {
  if (!m_bPenDown) return false;
  // Cleared at once, so one press is handled at one release only. CancelPen clears it as well,
  // which makes a cancelled press end above.
  m_bPenDown = false;
  // The bars come before the label because a press on a bar never reaches HitItems, so m_bLabelHit
  // may still be set from an earlier press.
  if (ReleaseBars()) {
    RequestRepaint();
    return false;
  }
  if (m_bLabelHit) {
    m_pHost->SendFocus(m_def.promptNumber);
    return false;
  }
  if (dragged) {
    m_pHost->SendSelection(m_def.promptNumber, item, subItem, HPos(), VPos());
    return false;
  }
  return true;
}

void CuiListControl::PaintList(HDC dc, DWORD state, int selected, const ScreenBlock& block) {
  if (!PaintFrame(dc, state, block)) return;
  m_pView->PaintHeader(dc, HPos());
  m_pView->Paint(dc, selected, HPos(), VPos(), -1);
  m_hbar.Paint(dc);
  m_vbar.Paint(dc);
}

void CuiListControl::EnsureMeasured() {
  if (!m_pView || !(m_bMeasure || m_pView->m_bLayoutDirty)) return;
  const RECT content = ContentRect();
  // Without room the flags stay raised, and measuring is tried again at the next call.
  if (content.right <= content.left) return;
  // Cleared before the layout, so that a request raised while the view lays out is not lost.
  m_bMeasure = false;
  m_pView->m_bLayoutDirty = true;
  m_pView->Layout(content);
}

void CuiListControl::SetColumns(const std::vector<std::u16string>& records) {
  // Pointers handed out by GetColumn end here. The measure flag is left to the caller, as in
  // ReadListBlock.
  m_columns.clear();
  for (const std::u16string& record : records) {
    auto column = std::make_unique<CuiListColumn>();
    column->Parse(record.c_str(), 3);
    m_columns.push_back(std::move(column));
  }
}

bool CuiListControl::GrowColumns(int index) {
  if (index < 1 || index > kMaxListColumns) return false;
  while (ColumnCount() < index) m_columns.push_back(std::make_unique<CuiListColumn>());
  m_bMeasure = true;
  return true;
}

bool CuiListControl::ColumnProperty(const PropertyUpdate& u, bool grow) {
  const int index = u.index;
  if (index < 1 || index > kMaxListColumns || (index > ColumnCount() && !grow)) return false;
  // With grow, setting column 5 of three appends two. This call also raises m_bMeasure when no
  // column is added.
  GrowColumns(index);
  return m_columns[index - 1]->SetProperty(u.id, u.value);
}

bool CuiListControl::ReadText(CbyteBuf& in, CstrBuf& out) { return CuiReadText(in, out); }

bool CuiListControl::ValueBytes(const CmPropValue& value, CbyteBuf& out) {
  SAFEARRAY* array = value.GetArray();
  if (!array) return false;
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper))) return false;
  void* data = nullptr;
  // An empty array has its upper bound below its lower one and fails here, before the data is
  // locked.
  if (upper < lower || FAILED(SafeArrayAccessData(array, &data))) return false;
  // Both bounds are inclusive, so 0 to 9 makes 10 bytes.
  out.WriteRaw(static_cast<const BYTE*>(data), upper - lower + 1);
  SafeArrayUnaccessData(array);
  // Back to the start, so the caller reads what was just written.
  out.SetReadPos(0);
  return true;
}

void CuiListControl::RefreshItemImages(std::vector<std::unique_ptr<CuiListItem>>& items, const WCHAR* name) {
  if (!name || !*name) return;
  CbyteBuf bytes;
  // An image that cannot be loaded, or is empty, leaves the items' current pictures alone.
  if (!GetImage(name, bytes) || bytes.Remaining() <= 0) return;
  CuiNamedImage probe;
  probe.SetName(name);
  for (auto& item : items)
    if (probe.NameEquals(item->m_imageName.GetText()))
      item->m_image.LoadFromBytes(bytes.ReadPtr(), static_cast<int>(bytes.Remaining()));
  RequestRepaint();
}
