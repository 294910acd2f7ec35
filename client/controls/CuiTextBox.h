// The text box: one text value edited on the client (single line scrolling
// sideways, or wrapping lines), masked by '*' for passwords. The server sees
// the new value only in the value-changed reply sent before the next event.
#pragma once

#include "client/controls/CuiControl.h"
#include "client/controls/CuiTextLayout.h"

class CuiTextBox : public CuiControl {
 public:
  CuiTextBox(int type, CuiControlHost* host) : CuiControl(type, host) {}
  void InsertChar(WCHAR ch) override;
  void Backspace() override;
  void Delete() override;
  void OnKeyDown(UINT vk) override;
  void Paint(HDC dc, DWORD state) override;
  bool WriteValue(CbyteBuf& out) override;
  void OnPenUp(int x, int y) override;

  bool IsPassword() const { return m_bPassword; }
  LONG GetCaret() const { return m_nCaretPos; }
  LONG GetAnchor() const { return m_nAnchorPos; }
  // The text as shown: the value, or one '*' per character for passwords.
  void GetShownText(CstrBuf& out) const;
  const CuiTextLayout& TextLayout() const { return m_layout; }

 protected:
  bool ReadTypeData(CbyteBuf& in) override;
  bool SetProperty(const ScreenWire::PropertyUpdate& update) override;

 private:
  void DeleteSelection();
  void Edited();

  bool m_bPassword = false;
  BYTE m_nKeyboardMode = 0;
  LONG m_nAnchorLine = 0, m_nAnchorPos = 0, m_nCaretLine = 0, m_nCaretPos = 0;
  LONG m_nScrollChar = 0;
  CuiTextLayout m_layout;
};
