// The button list (field type 21) and the desktop (field type 20): items of
// an image with a caption below it, on a grid of equal tiles that scrolls
// when it does not fit. They are list views fixed to their tile style (3
// buttons, 4 desktop) whose definition carries only items and the tile
// settings: keys move over the grid with wrap-around, typing searches the
// captions, a tap selects the item and activates it (record 2, activate
// set), a tap on an unfocused one reports the item (record 3).
// UI thread only.
#pragma once

#include "client/controls/CuiListView.h"

class CuiButtonList : public CuiListView {
 public:
  explicit CuiButtonList(CuiControlHost* host, int type = vxButtonList);
  // Every tap activates: an unfocused panel reports the tile under the pen,
  // or its selection beside the tiles; a focused one selects and clicks it.
  void OnPenRelease(int x, int y, bool dragged) override;

 protected:
  bool ReadTypeData(CbyteBuf& in) override;
  bool SetProperty(const ScreenWire::PropertyUpdate& update) override;
  // The desktop's captions take the field's font made smaller by the text
  // scale (the button grid's presentation does so for itself).
  void Layout() override;
};

class CuiDesktop : public CuiButtonList {
 public:
  explicit CuiDesktop(CuiControlHost* host) : CuiButtonList(host, vxDesktop) {}

 protected:
  // Type-ahead matches a caption only up to its first mark (U+0002, U+0003).
  const WCHAR* SearchText(int index, CstrBuf& scratch) const override;
};
