// The full-window list the server puts up with command '9' and shows with
// display mode 2 (a pick list): a heading of column captions over rows of
// cells, one row highlighted. Keys move the highlight (Up and Down wrap),
// typing finds a row by the start of its first cell, a tap selects (and
// accepts unless double taps accept), and Enter, Tab, Escape and the
// function keys report the row with the key: record 20 (list id, row, key).
// Rows longer than the window scroll: by the keys, by its own scroll bar
// windows (shown by the theme's option where the rows need them), and by a
// finger dragged or flicked over the rows (momentum on timer 101).
// The heading and the rows are measured, painted and hit by the text grid
// view, as in the list controls; the window answers the view as its scroll
// container, with its bar windows in place of the embedded bars. The heading
// is a box in the theme's default box style over the columns' captions.
// The window is rendered into an off-screen bitmap (over a background
// prepared at each size) when its content changes, and painted from it.
// A search typed into a long list pumps messages every 100 rows, so the
// window stays responsive; the keys and taps given meanwhile wait in the
// queue and act on the row it chose.
//
// Contract: Read takes the '9' record; a record cut short or out of bounds
// (more than 10,000 rows or 200 columns) answers false and the shown list
// stays. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/controls/CuiItemView.h"
#include "client/controls/CuiListRecords.h"
#include "client/controls/CuiSearchGuard.h"
#include "client/controls/CuiTouchTracker.h"
#include "client/ui/CuiScrollBarWnd.h"
#include "client/ui/CuiTheme.h"
#include "common/CbyteBuf.h"
#include "common/gdi/CapiGdi.h"
#include "platform/ui/Ui.h"

class CuiListWindow : public CuiScrollContainer, public IappScrollHost, public IuiScrollTarget {
 public:
  enum : UINT_PTR { kMomentumTimer = 101 };
  static constexpr UINT kMomentumMs = 10;
  // The type-ahead search lets messages through before every this many rows.
  static constexpr int kPumpEvery = 100;

  CuiListWindow(HWND* owner, CuiTheme* theme) : m_phOwner(owner), m_pTheme(theme) {}
  CuiListWindow(const CuiListWindow&) = delete;
  CuiListWindow& operator=(const CuiListWindow&) = delete;
  ~CuiListWindow() override { Destroy(); }

  bool Read(CbyteBuf& in);
  // Display mode 2: the row selected (no report) and the list shown.
  void Show(int row);
  void Hide();
  void Destroy();
  bool IsVisible() const;
  HWND Handle() const { return m_hWnd; }
  // Selects a row (clamped, or wrapped); with `notify` a plain selection is
  // reported (key 0).
  int SetSelection(int row, bool clearTypeAhead, bool notify, bool wrap);
  int Selected() const { return m_nSelected; }
  int RowCount() const { return static_cast<int>(m_rows.size()); }
  BYTE ListId() const { return m_nId; }
  // The first row at the top of the row area (rows scroll by pixels).
  int TopRow() const { return m_vbar.GetPos() / RowHeight(); }
  // Lays the window over its owner's client rectangle again (the owner's
  // layout): the bars and their ranges follow.
  void OnSize();
  // Right-to-left reading order on the window and its off-screen bitmap.
  void SetRightToLeft(bool on);
  // Renders the off-screen bitmap now and shows it at once.
  void Redraw();
  // The row whose first cell is `typed` (case ignored), else the first that
  // begins with it when `prefix`; -1 none, or when the rows changed while
  // messages were pumped.
  int FindRow(const std::u16string& typed, bool prefix);
  // The heading's height in pixels (the list font, the heading padding and
  // the heading box's insets).
  int HeadingHeight() const { return m_view.m_rcHeader.bottom - m_view.m_rcHeader.top; }
  // The rendered window (its pixels as they lie in the window).
  HDC OffscreenDC() { return m_dc.GetHandle(); }
  CuiScrollBarWnd& HorizontalBar() { return m_hbar; }
  CuiScrollBarWnd& VerticalBar() { return m_vbar; }
  const CuiTouchTracker& Tracker() const { return m_tracker; }

  // ---- IappScrollHost: a bar the user moved ----
  void SyncScrollPosition() override;
  // ---- IuiScrollTarget: the touch tracker over the rows ----
  bool ScrollBy(int dx, int dy) override;
  bool StartMomentum(bool flick) override;
  void MomentumStep() override {}
  // A tap accepts (false: only a double tap does).
  void SetSingleTapAccepts(bool on) { m_bSingleTap = on; }
  // A cell's text (its first sub-value).
  std::u16string Cell(int row, int column) const;
  const CuiGridView& View() const { return m_view; }

  // ---- The scroll container of its item view ----
  int GetColumnCount() const override { return static_cast<int>(m_columns.size()); }
  int GetRowCount() const override { return RowCount(); }
  bool GetColumn(int index, CuiListColumn*& out) const override;
  bool GetItem(int index, CuiListItem*& out) const override;
  bool GetImage(const WCHAR* name, CbyteBuf& out) override;
  void SetPageStep(int axis, int pixels) override;
  void PlaceScrollBar(int axis, RECT& rect) override;
  void SetScrollMax(int axis, int pixels) override;

  std::function<void(BYTE id, SHORT row, LONG key)> report;
  // A stored image by name, for image cells (none without it).
  std::function<bool(const WCHAR* name, CbyteBuf& out)> loadImage;
  // Lets waiting messages through (false: the program is quitting).
  std::function<bool()> pumpMessages;
  // Runs a key's handling with the owner's interpreter held busy.
  std::function<void(const std::function<void()>&)> whileBusy;
  // Told before the window handles a key, character or press
  // (CuiIsUserStep): a press still showing its pressed look goes out first.
  std::function<void()> beforeInput;

 private:
  template <class T>
  friend LRESULT CALLBACK ObjectWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  bool Create();
  void Paint(HDC dc, const RECT* update);
  // Marks the bitmap for rendering and the window for painting.
  void Invalidate();
  // Rows, heading and background into the off-screen bitmap.
  void Render();
  // The theme's background for the list (fill and picture) at the client size.
  void PrepareBackground(int width, int height);
  void PaintHeading(HDC dc, int hpos);
  // The heading's box in the theme's default box style.
  void HeadingBox(CuiDrawStyle& style, CuiSkin*& skin);
  void TypeAhead(WCHAR ch);
  // The view's row height (at least 1 before the first measuring).
  int RowHeight() const;
  int VisibleRows();
  int RowAt(int y);
  void OnChar(WCHAR ch);
  void OnKeyDown(UINT vk);
  void Report(LONG key);
  // The rows' area: below the heading, beside the shown bars.
  RECT RowArea();
  // The view's settings and the bars' skin and option from the theme.
  void ApplyTheme();
  // The view measured again when the rows or the size changed: the bars the
  // theme allows show where the rows need them; their ranges follow.
  void Measure();
  void OnMomentumTimer();
  void StopMomentum();

  HWND* m_phOwner;
  CuiTheme* m_pTheme;
  HWND m_hWnd = nullptr;
  BYTE m_nId = 0;
  std::vector<std::unique_ptr<CuiListColumn>> m_columns;
  std::vector<std::unique_ptr<CuiListItem>> m_rows;  // each row's cells are its text's values
  int m_nSelected = 0;
  CuiScrollBarWnd m_hbar{this, m_pTheme}, m_vbar{this, m_pTheme};
  CuiTouchTracker m_tracker{this, &m_hWnd};
  CuiGridView m_view{this, m_pTheme};
  bool m_bMeasure = true;
  bool m_bMomentum = false;
  std::u16string m_typeAhead;
  bool m_bSingleTap = true;
  bool m_bPenDown = false;
  DWORD m_dwPenDown = 0;
  CapiMemDC m_dc, m_back;  // the rendered window, the prepared background
  SIZE m_dcSize{}, m_backSize{};
  bool m_bStale = true;  // the bitmap is to be rendered before it is shown
  bool m_bRightToLeft = false;
  // Outranked by every new list, a hidden list and a press on the rows.
  CuiSearchGuard m_search;
};
