// A label: a caption on the form, no field part, never focused.
#pragma once

#include "client/controls/CuiControl.h"

class CuiLabel : public CuiControl {
 public:
  // Type 17 (a voice task) shows as a label of its caption.
  explicit CuiLabel(CuiControlHost* host, int type = vxLabel) : CuiControl(type, host) {}
  void Paint(HDC dc, DWORD state) override;
};
