// The environment's one pick list: shows a list of entries modally over the
// current form and leaves the key of the entry the user chose, or an empty
// text when the user cancelled. A graphic client gets the list as a
// list-window record and draws it itself; a character terminal gets it drawn
// in ANSI/VT sequences; other clients get nothing. While it is shown the
// display mode is 2 and the input routing sends every character, key and
// click here.
//
// List text: the items part, U+0004, the columns part. Items are separated by
// U+0001, each "key U+0002 display text" (a '|' in the items part counts as
// U+0002), the display text holding the column values separated by U+0002;
// columns are column records separated by U+0001 with U+0002 between fields.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "engine/screens/CmListData.h"
#include "interfaces/ScreenWire.h"
#include "platform/base/WinTypes.h"

class CmEnvironment;
class CmTermWriter;

// The message pump of every modal wait of the engine: up to 50 queued window
// messages dispatched; 0 when a quit message is next (left queued), else 1.
int PumpPendingMessages();

// The modal wait of the pick list and the boxes: pumps messages, runs the
// script host's queued notices and the main loop (which delivers the client's
// input) until done is set or the application stops being active; with
// endOnStop also when the stop flag is set. refresh(full) redraws the shown
// object when the environment asks for the screen again.
void ModalWait(CmEnvironment& env, const bool& done, bool endOnStop, const std::function<void(bool)>& refresh);

// The action the application's function-key table gives a key F1 .. F24
// (0x10000 + key code); false when the key has none.
bool FunctionKeyAction(const CmEnvironment& env, LONG key, CstrBuf& action);

// The display mode a list or box returns to when it ends: the list or box it
// was shown over (an event run inside that one's wait asked for it), else the form.
LONG ModeAfter(LONG shownOver);

// Tells the script that a list or box held more parts than the client's
// record carries, and how many were kept.
void ReportCut(CmEnvironment& env, const WCHAR* source, const WCHAR* whole, const WCHAR* parts, int kept);

// Sequence counters shared with the client run 0 .. 254 and wrap to 0.
inline BYTE NextCounter(BYTE n) { return static_cast<BYTE>(n >= 254 ? 0 : n + 1); }

class CmMenu : public CmListOwner {
 public:
  static constexpr BYTE kRecordList = ScreenWire::kCmdListWindow;
  static constexpr BYTE kRecordMode = ScreenWire::kCmdDisplayMode;
  static constexpr BYTE kDisplayMode = ScreenWire::kModeList;
  static constexpr int kYieldEvery = 100;
  // As many entries as the client's list block reads; the rest are cut, and
  // the script hears of it through the error list.
  static constexpr int kMaxItems = CmListContent::kMaxRows;
  static constexpr int kMaxColumns = CmListContent::kMaxColumns;

  explicit CmMenu(CmEnvironment* env);
  ~CmMenu() override;
  CmMenu(const CmMenu&) = delete;
  CmMenu& operator=(const CmMenu&) = delete;

  // Shows the list modally; the key chosen (empty: cancelled or nothing to
  // show) is left in Result(). One item without force is chosen unseen. A
  // list asked while one is shown (by an event run in its wait) is skipped
  // and answers nothing: the shown list keeps its rows and its answer.
  void ShowList(const WCHAR* listText, bool force);
  const WCHAR* Result() const { return m_bSkipped ? u"" : m_strResult.GetText(); }

  // Parses the list text into columns and items (a terminal also lays the
  // columns out for its width).
  void Load(const WCHAR* listText);
  void Reset();
  // Sends the list record (graphic client) or draws the list (terminal).
  void Refresh(bool full, bool force);

  // Input while the list is shown.
  void ProcessKey(LONG key, bool shift);
  void ProcessChar(WCHAR c);
  void ClickRow(LONG row);
  // The client's choice record: the row, then the key that chose it.
  void Choose(LONG row, LONG key);

  void SelectIndex(int index, int top);
  // SelectIndex without the redraw: the list is about to close.
  void MoveTo(int index, int top);
  void NextItem();
  void PrevItem();
  void PageUp();
  void PageDown();
  void ScrollLeft();
  void ScrollRight();
  void TakeSelection();

  // ---- State (read by the input routing and tests) ----
  BYTE Sequence() const { return m_nSequence; }
  int Selection() const { return m_nSelection; }
  int TopRow() const { return m_nTopRow; }
  int Offset() const { return m_nOffset; }
  int VisibleRows() const { return m_nVisibleRows; }
  bool Cancelled() const { return m_bCancelled; }
  // The last list's wait was ended by an action an event asked for, not by
  // the person: its result is empty and says nothing about the field.
  bool Interrupted() const { return m_bInterrupted; }
  bool Done() const { return m_bDone; }
  // A list waits in its modal wait for the client's answer.
  bool Shown() const { return m_bShown; }
  const WCHAR* TypeAhead() const { return m_strResult.GetText(); }
  // The bytes of the last refresh that were not sent (none after a send).
  CbyteBuf& Output() { return m_Output; }

  // CmListOwner
  int GetColumnCount() override { return static_cast<int>(m_Columns.size()); }
  int GetRowCount() override { return static_cast<int>(m_Items.size()); }
  bool GetColumn(int index, CmListColumn*& column) override;
  bool GetRow(int index, CmListItem*& row) override;

 private:
  bool IsTerminal() const;
  void Step(bool forward);
  void TypeAheadWith(WCHAR c);
  int Find(CstrBuf& text);
  // The first column of an item: its display text up to U+0002, then up to U+0003.
  static void FirstColumn(const CmListItem& item, CstrBuf& out);
  void SendGui(bool full);
  void DrawText(bool full);
  void ItemLine(int item, CstrBuf& out);
  void FunctionKey(LONG key);
  void Yield(int counter);
  // The user's answer: the wait ends on the row selected now (cancelled:
  // with nothing), and nothing behind it moves the selection again.
  void End(bool cancelled);

  CmEnvironment* m_pEnv;
  BYTE m_nSequence = 0;
  int m_nLastSelection = -1;
  int m_nLastTop = 0;
  int m_nSelection = 0;
  int m_nVisibleRows = 0;
  int m_nOffset = 0;
  int m_nTopRow = 0;
  bool m_bCancelled = false;
  bool m_bInterrupted = false;
  bool m_bWrap = true;
  std::vector<std::unique_ptr<CmListColumn>> m_Columns;
  std::vector<std::unique_ptr<CmListItem>> m_Items;
  std::unique_ptr<CmPromptListData> m_pListData;
  CstrBuf m_strResult;
  bool m_bDone = false;
  int m_nAnswered = -1;     // the row selected when the answer came
  bool m_bShown = false;    // a list waits for its answer
  bool m_bSkipped = false;  // the last list asked came while one was shown
  // The last list text held more entries, or more columns, than are kept.
  bool m_bRowsCut = false;
  bool m_bColumnsCut = false;
  CbyteBuf m_Output;
};
