// A skinned scroll bar in a child window of its own: the client keeps two
// along the main window's bottom and right edges to scroll a form larger
// than the display, and the list window keeps two for its rows. Unlike the
// bars the list controls draw inside their fields, it receives real window
// messages: it handles the pen itself (arrows, page areas, thumb dragging,
// auto-repeat) and tells its owner after every move the user made.
//
// Contract:
// - The range is never negative; SetPos clamps to 0..range. A range lowered
//   below the position pulls the position down only at the next Place
//   (owner told then), so that an owner lays out before it scrolls.
// - SetPos never tells the owner (the owner moved it); Step, a thumb drag and
//   Place do (IappScrollHost::SyncScrollPosition).
// - The bar shows only while `allowed` is set.
// - Placed in a right-to-left parent the bar reads right to left too: it is
//   drawn mirrored (position 0 at its right end) and pen points are mirrored
//   to find its parts.
// UI thread only; the repeat timer is a window timer.
#pragma once

#include "client/ui/CuiSkin.h"
#include "client/ui/CuiTheme.h"
#include "common/gdi/CapiGdi.h"
#include "platform/ui/Ui.h"

// Where a child of `parent` goes for a rectangle given in its parent's reading
// order: a right-to-left parent (WS_EX_LAYOUTRTL) counts x from its right
// edge, so the rectangle is mirrored across its client width; else as given.
RECT CuiChildRect(HWND parent, const RECT& rect);

// What a scroll bar window's owner implements: the user moved a bar.
class IappScrollHost {
 public:
  virtual ~IappScrollHost() = default;
  virtual void SyncScrollPosition() = 0;
};

class CuiScrollBarWnd {
 public:
  using enum CuiScrollState::Part;
  enum : UINT_PTR { kRepeatTimer = 1 };
  // A held arrow or page area repeats after this delay, on every tick.
  static constexpr DWORD kRepeatDelayMs = 250;
  static constexpr UINT kRepeatPeriodMs = 1;

  CuiScrollBarWnd(IappScrollHost* owner, CuiTheme* theme) : m_pOwner(owner), m_pTheme(theme) {}
  CuiScrollBarWnd(const CuiScrollBarWnd&) = delete;
  CuiScrollBarWnd& operator=(const CuiScrollBarWnd&) = delete;
  ~CuiScrollBarWnd() { Destroy(); }

  // The child window (not yet visible) in the rectangle; 0 horizontal, 1 vertical.
  bool Create(HWND parent, const RECT& rect, int orientation);
  void Destroy();
  // Reset, then the skin of a scroll-bar style for the bar's orientation.
  void SetStyle(int style);
  // Pressed part, position and range to 0; the repeat stops.
  void Reset();
  LONG GetPos() const { return m_state.m_nPos; }
  LONG GetRange() const { return m_state.m_nRange; }
  void SetPos(LONG position);
  void SetRange(LONG maximum);
  LONG GetPageStep() const { return m_nPageStep; }
  void SetPageStep(LONG step) { m_nPageStep = step; }
  // Shows or hides the bar; false (nothing done) without a window or when
  // asked to show while not allowed; else whether the visible flag changed.
  bool Enable(bool show);
  // Along the rectangle's bottom (horizontal) or its end edge (vertical: the
  // right, or the left in a right-to-left parent), stopping short of the
  // other bar when it shows. The rectangle is in the parent's reading order.
  void Place(const RECT& rect, bool otherVisible, bool noRepaint = false);
  // A visible bar's strip taken off the rectangle (the parent's reading order).
  void ExcludeFromRect(RECT& rect) const;
  int Thickness() const;
  bool IsVisible() const { return m_bVisible; }
  HWND Handle() const { return m_hWnd; }
  int Orientation() const { return m_nOrientation; }
  int PressedPart() const { return m_nPart; }
  const CuiScrollState& State() const { return m_state; }
  // The part under a point of the window (page parts note the page target).
  int PartAt(int x, int y);
  LONG PageTarget() const { return m_nPageTarget; }

  bool allowed = false;

 private:
  template <class T>
  friend LRESULT CALLBACK ObjectWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  bool Vertical() const { return m_nOrientation == 1; }
  // The bar reads right to left (it takes its parent's order when placed).
  bool RightToLeft() const;
  void Render();
  void Redraw();
  void Step(int part);
  void OnLButtonDown(int x, int y);
  void OnMouseMove(int x, int y);
  void OnLButtonUp();
  void OnTimer();
  void CopyTo(HDC dc, const RECT* update);

  HWND m_hWnd = nullptr;
  int m_nOrientation = 0;
  LONG m_nPageStep = 10;
  int m_nPart = kPartNone;
  LONG m_nPageTarget = 0;
  bool m_bVisible = false;
  CuiScrollState m_state;
  IappScrollHost* m_pOwner;
  CuiTheme* m_pTheme;
  CuiScrollRenderer m_renderer;
  CapiMemDC m_dc;
  int m_nDcWidth = 0, m_nDcHeight = 0;
  DWORD m_dwPressTime = 0;
};
