// A label: a caption on the form, no field part, never focused.
#pragma once

#include "client/controls/CuiControl.h"

class CuiLabel : public CuiControl {
 public:
  explicit CuiLabel(CuiControlHost* host) : CuiControl(vxLabel, host) {}
  void Paint(HDC dc, DWORD state) override;
};
