// The side of a list control (and of the client's list window) that its
// item presentation sees: the columns, rows, items and stored images it
// lays out and paints, and the scroll bars it sets up after a layout. The
// presentation never knows the concrete control; every list control derives
// from CuiControl and from this.
//
// Bars: 0 the horizontal bar along the bottom, 1 the vertical bar along the
// right edge; any other bar number changes nothing. Lookups answer false
// (out null) outside 0..count-1. The base answers nothing and changes nothing.
// UI thread only.
#pragma once

#include "client/controls/CuiListRecords.h"
#include "common/CbyteBuf.h"

class CuiScrollContainer {
 public:
  virtual ~CuiScrollContainer() = default;
  virtual int GetColumnCount() const { return 0; }
  virtual int GetRowCount() const { return 0; }
  virtual bool GetColumn(int index, CuiListColumn*& out) const {
    (void)index;
    out = nullptr;
    return false;
  }
  virtual bool GetRow(int index, CuiListRow*& out) const {
    (void)index;
    out = nullptr;
    return false;
  }
  virtual bool GetGridRow(int index, CuiTreeRow*& out) const {
    (void)index;
    out = nullptr;
    return false;
  }
  virtual bool GetItem(int index, CuiListItem*& out) const {
    (void)index;
    out = nullptr;
    return false;
  }
  // The bytes of a stored image; false when there is none.
  virtual bool GetImage(const WCHAR* name, CbyteBuf& out) {
    (void)name, (void)out;
    return false;
  }
  // Axis 0 horizontal, 1 vertical; other axes change nothing.
  virtual void SetPageStep(int axis, int pixels) { (void)axis, (void)pixels; }
  // Places the bar along the rectangle and takes it out of the rectangle.
  virtual void PlaceScrollBar(int axis, RECT& rect) { (void)axis, (void)rect; }
  virtual void SetScrollMax(int axis, int pixels) { (void)axis, (void)pixels; }
};
