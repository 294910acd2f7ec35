// The scroll bar a list control draws inside its own field: one horizontal
// (orientation 0, along the bottom) and one vertical (orientation 1, along the
// right edge) per control. It is not a window: it paints into the owner's
// canvas, keeps its position in pixels of the owner's content, hit-tests a
// press, steps by arrow and page, follows a dragged thumb and tells its owner
// (CuiControl::OnScroll) whenever a step, a drag or a new rectangle moves it.
//
// Contract: 0 <= position <= maximum after every operation that changes
// either. The geometry of arrows, track and thumb is the renderer's and is
// written into the scroll state each time the bar paints, so hits read the
// geometry of the last paint. UI thread only.
#pragma once

#include "client/ui/CuiSkin.h"
#include "platform/ui/Ui.h"

class CuiControl;

class CuiScrollBar {
 public:
  // Parts under the pen.
  using enum CuiScrollState::Part;
  static constexpr int kLineStep = 22;

  // `window`: address of the owner's window handle (it may change later).
  CuiScrollBar(CuiControl* owner, HWND* window, int orientation);
  CuiScrollBar(const CuiScrollBar&) = delete;
  CuiScrollBar& operator=(const CuiScrollBar&) = delete;
  virtual ~CuiScrollBar() = default;

  // Loads the bar's skin of a style for its orientation (theme byte THM_STYLE_SCROLLBAR).
  void SetOrientation(int style, int orientation);
  // Shown when the scroll-bars option has the bar's bit (2 horizontal, 4 vertical).
  void SetMode(int mode);
  bool IsShown() const { return m_bShown; }
  // Places the bar along the rectangle's bottom or right edge; a horizontal
  // bar with `leaveCorner` stops short of the vertical bar. Unless told not
  // to repaint, a position beyond the maximum is pulled back (owner told).
  void SetRect(const RECT& rect, bool leaveCorner, bool noRepaint = false);
  // When shown, moves the client rectangle's bottom or right edge to one
  // pixel before the bar where the bar overlaps it.
  void ExcludeFromClient(RECT& client) const;
  void SetRange(LONG maximum);
  void SetPos(LONG position);
  LONG GetPos() const { return m_state.m_nPos; }
  LONG GetRange() const { return m_state.m_nRange; }
  void SetPageStep(LONG step) { m_nPageStep = step; }
  LONG GetPageStep() const { return m_nPageStep; }
  void SetSuspended(bool on) { m_bSuspended = on; }
  void Paint(HDC dc);
  void Repaint();
  // The part under a point; routing flags 9 for the thumb, 5 for the others.
  bool HitTest(int x, int y, DWORD& routing);
  // One step of the pressed part; true when the position changed.
  bool Step();
  // Follows the pen with the thumb (x low 16 bits, y high 16 bits, signed).
  void Drag(LPARAM packedPoint);
  void Release();
  void Reset();

  int GetPressedPart() const { return m_nPart; }
  bool IsPressed() const { return m_bPressed; }
  void SetPressed(bool on) { m_bPressed = on; }
  LONG GetPageTarget() const { return m_nPageTarget; }
  int Thickness() const;
  const RECT& GetRect() const { return m_rcBar; }
  const CuiScrollState& State() const { return m_state; }
  int Orientation() const { return m_nOrientation; }

 private:
  bool Vertical() const { return m_nOrientation == 1; }
  // Sets the position and, when it changed, tells the owner and repaints.
  bool MoveTo(LONG position);

  int m_nPart = kPartNone;
  LONG m_nPageStep = 10;
  int m_nOrientation;
  bool m_bPressed = false;
  bool m_bSuspended = false;
  bool m_bShown = false;
  CuiScrollState m_state;
  RECT m_rcBar{};
  CuiControl* m_pOwner;
  HWND* m_phWnd;
  CuiScrollRenderer m_renderer;
  LONG m_nPageTarget = 0;
  int m_nDragX = 0, m_nDragY = 0;
};
