// The frame: a decoration grouping other fields, drawn as a group box with its
// caption set into the top edge, or as a vertical or horizontal rule with the
// caption set into it. No label part, no input, never hit.
#pragma once

#include "client/controls/CuiControl.h"

class CuiFrame : public CuiControl {
 public:
  enum : BYTE { kGroupBox = 0, kVerticalRule = 1, kHorizontalRule = 2 };

  explicit CuiFrame(CuiControlHost* host) : CuiControl(vxFrame, host) {}
  bool HitTest(int x, int y) const override {
    (void)x, (void)y;
    return false;
  }
  bool RouteHit(int x, int y, DWORD& routing) override {
    (void)routing;
    return HitTest(x, y);
  }
  void Paint(HDC dc, DWORD state) override;
  BYTE GetFrameStyle() const { return m_nStyle; }

  // Lengths of the line parts beside the caption gap for a field alignment:
  // `indent` the inset at both ends, `rest` the usable length the gap leaves.
  static void SplitParts(BYTE align, int indent, int rest, int& first, int& second);

 protected:
  bool ReadTypeData(CbyteBuf& in) override;
  bool SetProperty(const ScreenWire::PropertyUpdate& update) override;

 private:
  void PaintGroupBox(HDC dc, const RECT& r, COLORREF text, bool filled, COLORREF back);
  void PaintHorizontal(HDC dc, const RECT& r);
  void PaintVertical(HDC dc, const RECT& r);

  BYTE m_nStyle = kGroupBox;
};
