// The check box: a square field showing a check mark when checked, its value
// "1" or "0". Space toggles it on the client; a tap goes to the server, which
// answers with the new value.
#pragma once

#include "client/controls/CuiTapControl.h"
#include "client/ui/CuiIconStrip.h"

class CuiCheckBox : public CuiTapControl {
 public:
  explicit CuiCheckBox(CuiControlHost* host);
  void InsertChar(WCHAR ch) override;
  void Paint(HDC dc, DWORD state) override;
  // Byte 8, then the checked flag.
  bool WriteValue(CbyteBuf& out) override;
  void SetChecked(bool on);
  bool IsChecked() const { return m_bChecked; }

 protected:
  bool ReadTypeData(CbyteBuf& in) override;
  bool SetProperty(const ScreenWire::PropertyUpdate& update) override;
  void Layout() override;

 private:
  bool m_bChecked = false;
  CuiIconStrip m_mark;
};
