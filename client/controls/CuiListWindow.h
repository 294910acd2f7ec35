// The full-window list the server puts up with command '9' and shows with
// display mode 2 (a pick list): a heading of column captions over rows of
// cells, one row highlighted. Keys move the highlight (Up and Down wrap),
// typing finds a row by the start of its first cell, a tap selects (and
// accepts unless double taps accept), and Enter, Tab, Escape and the
// function keys report the row with the key: record 20 (list id, row, key).
//
// Contract: Read takes the '9' record; a record cut short or out of bounds
// (more than 10,000 rows or 200 columns) answers false and the shown list
// stays. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/controls/CuiListRecords.h"
#include "client/ui/CuiTheme.h"
#include "common/CbyteBuf.h"
#include "platform/ui/Ui.h"

class CuiListWindow {
 public:
  CuiListWindow(HWND* owner, CuiTheme* theme) : m_phOwner(owner), m_pTheme(theme) {}
  CuiListWindow(const CuiListWindow&) = delete;
  CuiListWindow& operator=(const CuiListWindow&) = delete;
  ~CuiListWindow() { Destroy(); }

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
  int TopRow() const { return m_nTop; }
  // A tap accepts (false: only a double tap does).
  void SetSingleTapAccepts(bool on) { m_bSingleTap = on; }
  // The first cell's text of a row.
  std::u16string Cell(int row, int column) const;

  std::function<void(BYTE id, SHORT row, LONG key)> report;

 private:
  template <class T>
  friend LRESULT CALLBACK ObjectWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  bool Create();
  void Paint(HDC dc);
  int RowHeight() const;
  int HeadingHeight() const;
  int VisibleRows() const;
  int RowAt(int y) const;
  void OnChar(WCHAR ch);
  void Report(LONG key);

  HWND* m_phOwner;
  CuiTheme* m_pTheme;
  HWND m_hWnd = nullptr;
  BYTE m_nId = 0;
  std::vector<std::unique_ptr<CuiListColumn>> m_columns;
  std::vector<std::vector<std::u16string>> m_rows;
  int m_nSelected = 0;
  int m_nTop = 0;
  std::u16string m_typeAhead;
  bool m_bSingleTap = true;
  bool m_bPenDown = false;
  DWORD m_dwPenDown = 0;
};
