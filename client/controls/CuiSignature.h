// The signature pad: the user signs on the field with the pen. The pen's path
// is kept as line segments after a header of the drawing area's size:
//   int16 width, int16 height, then per segment int16 x1, y1, x2, y2
// (big-endian, pixels from the drawing area's top-left). Strokes are not
// delimited: a stroke is the run of segments from a press to its release.
// The pad takes the pen's moves itself while a stroke is down, draws each
// segment at once, and after the release sends the whole buffer (event 22).
// The engine can give strokes to show in the definition or by property.
#pragma once

#include "client/controls/CuiTapControl.h"

// Its pen is routed as the tap controls route theirs: never while
// display-only or hidden, on the label only while the pad is not focused.
class CuiSignature : public CuiTapControl {
 public:
  // A stroke stops recording past this many segments in the buffer (64 KiB
  // of strokes): a pen left moving cannot grow the value without end.
  static constexpr LONG kMaxSegments = 8192;
  static constexpr LONG kHeaderBytes = 4;
  static constexpr LONG kSegmentBytes = 8;

  explicit CuiSignature(CuiControlHost* host) : CuiTapControl(vxSignature, host) {}
  void Paint(HDC dc, DWORD state) override;
  // Byte 16, then the strokes buffer as a block.
  bool WriteValue(CbyteBuf& out) override;
  // Captures a stroke: takes the thread's pen messages until the release.
  void OnPenDown(int x, int y) override;
  // After a label hit: a focus request for the pad.
  void OnPenUp(int x, int y) override;
  // A double tap is two taps on the pad, not a click.
  void OnDoubleClick(int x, int y) override { (void)x, (void)y; }

  const CbyteBuf& Strokes() const { return m_strokes; }
  LONG GetSegmentCount() const;
  // The rectangle strokes are drawn in: the field's content rectangle.
  RECT DrawingArea() const;

 protected:
  bool ReadTypeData(CbyteBuf& in) override;
  bool SetProperty(const ScreenWire::PropertyUpdate& update) override;

 private:
  // Appends one segment relative to the drawing area; false at the cap.
  bool AddSegment(const RECT& area, POINT from, POINT to);
  // A solid pen in the ink colour, one display pixel wide.
  static void PrepareDC(HDC dc, COLORREF colour, HPEN& pen, HGDIOBJ& oldPen);
  static void RestoreDC(HDC dc, HPEN pen, HGDIOBJ oldPen);
  COLORREF InkColour() const;

  CbyteBuf m_strokes;
};
