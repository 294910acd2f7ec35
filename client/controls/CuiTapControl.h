// The pointer handling shared by the check box and the image: a tap on the
// field goes to the server as a click, a tap on the label as a focus request;
// nothing changes on the client until the server answers. The signature pad
// routes its pen the same way and takes the press itself.
#pragma once

#include "client/controls/CuiControl.h"

class CuiTapControl : public CuiControl {
 public:
  using CuiControl::CuiControl;
  // Never hit while display-only or hidden; otherwise on the shown label or field.
  bool HitTest(int x, int y) const override;
  // A label hit on the focused control takes the pointer without routing
  // press and release to it (it has the focus already).
  bool RouteHit(int x, int y, DWORD& routing) override;
  void OnPenDown(int x, int y) override;
  void OnPenUp(int x, int y) override;
  void OnDoubleClick(int x, int y) override;
  bool IsPenDown() const { return m_bPenDown; }
  bool IsLabelHit() const { return m_bLabelHit; }

 private:
  void Report(int x, int y, bool activate);

  bool m_bPenDown = false;
  bool m_bLabelHit = false;
};
