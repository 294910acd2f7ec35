// The input window: the canvas of the client's form. It lies in the
// background window, at least as large as the form, moved to minus the scroll
// position so that the part of the form in view shows through. The controls
// are not windows: they paint into its memory canvas, which each paint copies
// to the window once, and it receives every key, character, pen event and
// timer of the form and routes them to the focused control or to the control
// under the pen. It also collects keyboard-wedge scans, runs the clipboard
// shortcuts, scrolls the form with the pen, takes the strokes from the bottom
// edge (the command bar) and from the top edge (the configuration), and in
// display mode 3 edits the terminal input field of a text-mode screen. A
// hidden edit window lives in it.
//
// Contract:
// - Create makes the window, its hidden edit window and its canvas; Destroy
//   (or the window's destruction) frees all three.
// - GetCanvasDC hands out the canvas; ReleaseCanvasDC copies it to the window,
//   so that what a control drew between two paints shows at once.
// - The canvas grows with the window and never shrinks (its extent) until
//   ForgetExtent; a paint re-draws the screen into the canvas within the
//   update rectangle only, then copies that rectangle. A form many views
//   large gets no canvas (it would cost a bitmap of the whole form): the
//   screen is then drawn straight onto the window, as it is when a canvas
//   cannot be made, so the screen is never left blank.
// - The input handlers do nothing until the client's windows exist.
// - UI thread only; the scanner's read thread posts its keys and characters.
#pragma once

#include "client/controls/CuiTouchTracker.h"
#include "client/shell/CappTerminalField.h"
#include "common/CbyteBuf.h"
#include "platform/ui/Ui.h"

class CappClient;
class CuiControl;

class CappInputWnd : public IuiScrollTarget {
 public:
  explicit CappInputWnd(CappClient* client);
  ~CappInputWnd() override;
  CappInputWnd(const CappInputWnd&) = delete;
  CappInputWnd& operator=(const CappInputWnd&) = delete;

  // A child of `parent` over `rect`'s size, at its origin.
  bool Create(HWND parent, const RECT& rect);
  void Destroy();
  HWND Handle() const { return m_hWnd; }
  HWND EditWindow() const { return m_hEdit; }

  // ---- The memory canvas ----
  // Without a canvas, the window's own drawing surface: what a control draws
  // between two paints shows all the same.
  HDC GetCanvasDC();
  // The pen's x as the form reads it. The window's messages carry pixels
  // as they lie, while a right-to-left form is drawn mirrored: without this
  // a tap would reach the control drawn on the other side.
  int FormX(int x) const;
  // Copies the canvas to the window (the whole client area).
  void ReleaseCanvasDC(HDC dc);
  // The canvas's size as made; 0 x 0 while the screen is drawn straight
  // onto the window.
  SIZE GetCanvasSize() const { return m_canvasSize; }
  // A canvas is made only up to this many views' area: beyond, the window is
  // drawn directly.
  static constexpr LONG kCanvasViews = 4;
  // Copies one rectangle of the canvas to the window now: a control that
  // draws while it holds the pen (ink) shows each stroke as it goes.
  void ShowCanvas(const RECT& rect);
  // The extent grows to the larger size; when it grew, the canvas is made
  // again at that size and the screen repaints.
  void UpdateExtent(LONG width, LONG height);
  // A new session: the canvas starts again at the window's size.
  void ForgetExtent();
  SIZE GetExtent() const { return m_extent; }
  // The window, its canvas and its edit window laid out right to left.
  void SetRightToLeft(bool on);

  // ---- Input (the window's messages; tests may call them as the window does) ----
  void OnKeyDown(UINT vk);
  void OnKeyUp(UINT vk);
  // The keyboard-wedge filter of a key or a character: true when it took it
  // (the text framed by the scan prefix and suffix goes out as one record).
  bool WedgeFilter(UINT k);
  void OnChar(WCHAR ch);
  void OnPenDown(int x, int y);
  // A second press within the double-click time: the control under the pen
  // gets it unless it follows the pen's moves or repeats while held.
  void OnDoubleClick(int x, int y);
  void OnPenUp(int x, int y);
  // Pen moves while the pressed control or the touch tracker follows them.
  void OnPenMove(int x, int y);
  void OnTimer(UINT_PTR id);
  enum : UINT_PTR { kWedgeTimer = 1, kMomentumTimer = 101, kHoldTimer = 102, kAltPressTimer = 103 };
  // The device's Cancel and Clear keys (virtual keys 3 and 12).
  enum : UINT { kCancelKey = 0x03, kClearKey = 0x0C };
  // A wedge scan's period of checking for silence.
  static constexpr UINT kWedgeCheckMs = 400;
  static constexpr UINT kHoldMs = 200;
  // Momentum ticks run often; the tracker decides when a step is due.
  static constexpr UINT kMomentumMs = 10;
  const CuiTouchTracker& GetTouchTracker() const { return m_tracker; }
  // A control that lost its place (a new screen) holds the pen no longer,
  // nor an Alt press whose key is still down.
  void ForgetPointerOwner();
  // A press whose event waits for its pressed look to end (a tap on a
  // button, the search button, a drop button or a command bar button; a
  // released Alt+Down) goes out now, for the screen it was made on. The
  // window calls it before it handles the user's next key, character or
  // tap, the client before it takes the host's next commands: the host sees
  // what the user did in the order the user did it.
  void FinishPendingPress();
  // The host renumbered a control: the numbers this window keeps of it (the
  // pen's owner, the Alt press's box) follow it.
  void RenumberControl(int from, int to);
  // A new screen: no stroke, drag or coasting of the old one goes on over it.
  void EndGestures();
  // The routing flags a control adds while it holds the pen.
  void AddPenRouting(DWORD routing) { m_dwPenRouting |= routing; }
  // The wedge scan's silence time-out from Vexlo.ini (default 40 ms).
  void ReadScanTimeout();
  // The wedge scan ends: its timer stops.
  void StopWedgeTimer();

  // ---- The terminal input field (display mode 3) ----
  bool ReadTerminalField(CbyteBuf& in);
  const CappTerminalField& TerminalField() const { return m_terminal; }
  void DrawTerminalField(HDC dc);

  // ---- IuiScrollTarget (the touch tracker) ----
  bool ScrollBy(int dx, int dy) override;
  bool StartMomentum(bool flick) override;
  void MomentumStep() override {}

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp);
  void OnPaint();
  // A point of the form for the touch tracker, which measures strokes on
  // the screen as the pixels lie (and turns them for a mirrored window
  // itself).
  LPARAM TrackerPoint(int x, int y) const;
  // The client's windows exist (the handlers act only then).
  bool WindowsExist() const;
  // The input method of the focused text box composes at its caret, in its font.
  void OnImeStartComposition();
  // The input method's candidates go one line of the focused field's font
  // below the caret, when the window's context is turned on with its
  // candidate list shown.
  void OnImeSetContext(WPARAM wp, LPARAM lp);
  // The colours and brush of an edit or static child: the focused field's.
  LRESULT OnCtlColor(HDC dc, HWND child);
  // Whether the canvas may be made at the extent (see kCanvasViews).
  bool CanvasFits() const;
  // Copies `rect` (client coordinates) of the canvas onto `dc`.
  void CopyCanvas(HDC dc, const RECT& rect);
  void FreeCanvas();
  // The control under the pen (the focused one first while its drop-down
  // covers the others) with its routing flags; null when none.
  CuiControl* ControlAt(int x, int y, DWORD& routing);
  CuiControl* PointerOwner() const;
  // Ctrl with C, X or V (key or character): copy, cut or paste, once per
  // key press; false when `key` is none of them.
  bool ClipboardShortcut(UINT key);
  // A key (or a character) for the terminal input field of display mode 3.
  void TerminalInput(bool key, UINT code);
  // Alt+Down on a focused combo box: the drop button shows pressed, and its
  // release asks the engine to open the list once the press was seen for
  // kAltPressMs at least.
  bool OnAltDown();
  void OnAltUp();
  void FinishAltPress();
  // The Alt press answers nothing: its box shows unpressed.
  void ForgetAltPress();
  // The time of the key or character being handled; a wedge scan without a
  // suffix ends first when silence came before it.
  void NoteKeyTime();
  static constexpr DWORD kAltPressMs = 250;

  CappClient* m_pClient;
  HWND m_hWnd = nullptr;
  // The hidden edit window: an edit-class child, never shown, that nothing
  // in the client addresses; it lives and goes with the canvas.
  HWND m_hEdit = nullptr;
  // The canvas: a memory DC with a bitmap of the extent's size.
  HDC m_hCanvas = nullptr;
  HBITMAP m_hCanvasBitmap = nullptr;
  HGDIOBJ m_hOldBitmap = nullptr;
  SIZE m_extent{0, 0};
  SIZE m_canvasSize{0, 0};  // the canvas as made, which the extent may have left behind
  bool m_bRightToLeft = false;

  HDC m_hDirectDC = nullptr;  // the window's surface handed out while there is no canvas
  // The brush returned for a child's colours, and what it was last given, so
  // that a child is asked to draw again only when its colours changed.
  HBRUSH m_hChildBrush = nullptr;
  COLORREF m_crChildText = CLR_INVALID, m_crChildBack = CLR_INVALID;

  CappTerminalField m_terminal;
  bool m_bPenDown = false;  // a press this window took, whose release is awaited
  int m_nPenPrompt = -1;  // the pointer owner; -1: none (the canvas itself)
  DWORD m_dwPenRouting = 0;
  bool m_bClipboardDone = false;  // one clipboard operation per key press
  bool m_bFormDrag = false;       // the touch tracker scrolls the form, not a control
  bool m_bBarStroke = false;      // a stroke from the bottom edge, for the command bar
  bool m_bTopStroke = false;      // a stroke from the top edge, for the configuration
  POINT m_strokeStart{};
  int m_nAltPrompt = -1;       // the combo box of an Alt press; -1: none
  bool m_bAltReleased = false;  // its key came up: its answer waits for the deadline
  DWORD m_dwAltDeadline = 0;   // no answer to the Alt press before this tick; 0: none
  DWORD m_dwLastKey = 0;       // tick of the last key or character
  DWORD m_dwScanTimeout = 40;  // silence that ends a wedge scan: Vexlo.ini [Scan] Timeout
  CuiTouchTracker m_tracker{this, &m_hWnd};
};
