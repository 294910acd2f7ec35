// The form: the control of prompt 0, which carries the form's size, its
// background look and its title, and is never hit by the pen.
#pragma once

#include "client/controls/CuiControl.h"

class CuiForm : public CuiControl {
 public:
  explicit CuiForm(CuiControlHost* host) : CuiControl(vxForm, host) {}
  bool HitTest(int x, int y) const override {
    (void)x, (void)y;
    return false;
  }
  void Paint(HDC dc, DWORD state) override;
  BYTE GetScrollBars() const { return m_nScrollBars; }

 protected:
  bool ReadTypeData(CbyteBuf& in) override;
  bool SetProperty(const ScreenWire::PropertyUpdate& update) override;
  void Layout() override;

 private:
  void PaintTitle(HDC dc);
  BYTE m_nImageAlign = 0;
  CstrBuf m_image;
  BYTE m_nScrollBars = 0;
};
