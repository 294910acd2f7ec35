// A label: a caption on the form, no field part, never focused by itself: a
// tap on it asks the server for the focus. Type 17 (a voice task) is shown
// and behaves as a label of its caption.
#pragma once

#include "client/controls/CuiControl.h"

class CuiLabel : public CuiControl {
 public:
  explicit CuiLabel(CuiControlHost* host, int type = vxLabel) : CuiControl(type, host) {}
  // Hit on the shown label only; display-only does not matter.
  bool HitTest(int x, int y) const override;
  void Paint(HDC dc, DWORD state) override;
  void OnPenDown(int x, int y) override;
  void OnPenUp(int x, int y) override;
  void OnDoubleClick(int x, int y) override;

 private:
  bool m_bPenDown = false;
};
