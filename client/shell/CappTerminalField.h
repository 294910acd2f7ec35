// The terminal input field of a text-mode screen (display mode 3): one line
// of typed text at a cell of the text screen, sent to the engine as a
// terminal-text record when it ends (Enter, Escape, Tab, a function key, a
// navigation key or its maximum length).
//
// Contract: Read takes the display-mode fields (id, column, row, maximum
// length, initial text); OnChar and OnKey edit the field and give the text
// to send in `send` (empty: nothing to send). Draw paints the field and
// places the system caret after its text. UI thread only.
#pragma once

#include "client/controls/CuiControl.h"
#include "client/ui/CuiFont.h"
#include "client/ui/CuiTheme.h"
#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"

class CappTerminalField {
 public:
  // False when the fields break off (the field is left as it was).
  bool Read(CbyteBuf& in, const CuiTheme& theme);
  void OnChar(WCHAR ch, CstrBuf& send);
  void OnKey(UINT vk, CstrBuf& send);
  // The field over the text screen; with a caret window the caret goes there.
  void Draw(HDC dc, CuiTheme& theme, CuiFont* font, HWND caretWindow);

  BYTE GetId() const { return m_nId; }
  const CstrBuf& GetText() const { return m_text; }
  POINT GetPosition() const { return m_pos; }

 private:
  BYTE m_nId = 0;
  SHORT m_nMaxLength = 0;  // 0: no limit
  POINT m_pos{};
  CstrBuf m_text;
  CuiTypedChar m_typed;
};
