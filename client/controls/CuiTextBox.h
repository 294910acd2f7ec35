// The text box: one text value edited on the client (a single line scrolling
// sideways, or wrapping lines scrolling by lines), masked by '*' for
// passwords, with a caret and a selection.
//
// Contract:
// - Positions are character indices (a surrogate pair is one character),
//   0 .. character count; a line of 65535 is not yet known and is put right
//   at the next layout (single-line boxes keep every line at 0).
// - Edits happen locally and mark the box modified: the engine sees the value
//   only in the value record sent before the next event. Selection changes by
//   keys and pen are reported as they happen (SendSelectionRange); those the
//   engine sets (SELSTART, SELEND) are clamped and not reported.
// - With bit 3 of the events mask (and, for a multi-line box, the theme's
//   boolean property 0x80006) the focused box shows a search button, the
//   side part of its skin with the magnifier 5122 in the button's colour,
//   whose tap sends an accept record no sooner than 100 ms after the press.
// - Only the focused box scrolls to its caret: a box without the focus shows
//   its text from the start.
// - UI thread only.
#pragma once

#include <memory>

#include "client/controls/CuiControl.h"
#include "client/controls/CuiPressTimer.h"
#include "client/controls/CuiTextLayout.h"
#include "client/ui/CuiIconStrip.h"

class CuiTextBox : public CuiControl {
 public:
  CuiTextBox(int type, CuiControlHost* host);
  void InsertChar(WCHAR ch) override;
  void Backspace() override;
  void Delete() override;
  void OnKeyDown(UINT vk) override;
  void Paint(HDC dc, DWORD state) override;
  bool WriteValue(CbyteBuf& out) override;
  bool RouteHit(int x, int y, DWORD& routing) override;
  void OnPenDown(int x, int y) override;
  void OnPenMove(int x, int y) override;
  void OnPenUp(int x, int y) override;
  void OnDoubleClick(int x, int y) override;
  void CancelPen() override;
  void OnGotFocus() override;
  void ApplyKeyboardMode() override {
    if (m_pHost) m_pHost->ShowInputPanel(m_nKeyboardMode);
  }
  void OnLostFocus() override;
  bool GetText(CstrBuf& out, bool cut) override;

  // Sets the selection with its values clamped to the text; unless silent a
  // change is reported to the engine. Lines are stored as given.
  void SetSelection(LONG anchorLine, LONG anchorPos, LONG caretLine, LONG caretPos, bool silent);
  // Places the system caret at the caret position (focused box only).
  void UpdateCaret();

  bool IsPassword() const { return m_bPassword; }
  bool HasSearchButton() const { return m_bSearchButton; }
  BYTE GetKeyboardMode() const { return m_nKeyboardMode; }
  LONG GetCaret() const { return m_nCaretPos; }
  LONG GetAnchor() const { return m_nAnchorPos; }
  LONG GetCaretLine() const { return m_nCaretLine; }
  LONG GetAnchorLine() const { return m_nAnchorLine; }
  LONG GetFirstLine() const { return m_nFirstLine; }
  LONG GetFirstChar() const { return m_nFirstChar; }
  POINT GetCaretPoint() const { return POINT{m_nCaretX, m_nCaretY}; }
  const RECT& GetTextRect() const { return m_rcText; }
  const RECT& GetButtonRect() const { return m_rcButton; }
  // The text as shown: the value, or one '*' per character for passwords.
  void GetShownText(CstrBuf& out) const;
  const CuiTextLayout& TextLayout() const { return *m_pLayout; }

 protected:
  bool ReadTypeData(CbyteBuf& in) override;
  bool SetProperty(const ScreenWire::PropertyUpdate& update) override;
  void Layout() override;

 private:
  bool Multiline() const { return m_def.field.multiline != 0; }
  int Align() const { return m_def.field.align & 3; }
  HFONT FieldFont() const;
  // Text and button rectangles for the focus state, then the text laid out.
  void LayoutContent(bool focused);
  void LayoutText();
  void ScrollCaretIntoView();
  // Top of the first shown line: a single line sits in the middle of the box.
  LONG TextTop() const;
  LONG AlignOffset(LONG line) const;
  void MapPoint(int x, int y, LONG& line, LONG& pos) const;
  // Removes the selection from the text; both positions become its start.
  void DeleteSelection();
  // After an edit: lines unknown, box modified and laid out again.
  void Edited();
  void MoveCaret(LONG line, LONG pos);
  // The field's and the search button's draw styles for the paint state,
  // with the renderer of the field's style id.
  CuiStyleRenderer* ResolveButtonStyles(DWORD state, CuiDrawStyle& field, CuiDrawStyle& button) const;
  void PaintButton(HDC dc, DWORD state);
  void PaintRun(HDC dc, const CuiTextRun& run, LONG x, LONG y, COLORREF text) const;

  RECT m_rcText{};
  RECT m_rcButton{};
  bool m_bSearchButton = false;
  bool m_bPassword = false;
  BYTE m_nKeyboardMode = 0;
  LONG m_nAnchorLine = 0, m_nAnchorPos = 0, m_nCaretLine = 0, m_nCaretPos = 0;
  LONG m_nFirstChar = 0;
  LONG m_nFirstLine = 0;
  CuiTextLayout* m_pLayout = nullptr;             // from the host's pool, else m_ownLayout
  std::unique_ptr<CuiTextLayout> m_ownLayout;     // for hosts without a pool
  LONG m_nCaretX = 0, m_nCaretY = 0;
  CuiIconStrip m_icon;  // the magnifier of the search button
  bool m_bButtonPressed = false;
  DWORD m_dwPressTime = 0;
  CuiPressTimer m_pressTimer;  // ends the pressed look its least time after the press
  bool m_bLabelHit = false;
  CuiTypedChar m_typed;  // a character typed as two units is inserted whole
};
