// The client's controls: one object per field of the screen the engine or the
// server describes. Controls are not windows; they paint into the canvas of
// the input window and take the keys and pen events the input window routes
// to them.
//
// Contract:
// - CreateFieldControl makes the control for a field type byte; a type with
//   no control of its own gets a placeholder (CuiPlaceholder) that says so,
//   so that no field type ends a session.
// - ReadDefinition reads the common part of a definition record (after the
//   type byte) and then the type's own data; false when the record breaks off.
// - ReadPropertyUpdate reads a property-update body (after the prompt number)
//   and applies it; false when the body breaks off (the read position then
//   stands at the end of the data) or the control does not take the property.
//   The scroll positions and the selection ends (ids 13, 14, 170, 171) are
//   taken by every control, if only to be ignored; the paired location and
//   size ids (32, 35, 53, 56) by none: their halves come on their own.
//   The prompt number (id 10) changes only when the host agrees
//   (RenumberControl), so that its later updates find the control.
// - The controls reach the main client object only through CuiControlHost:
//   the focused prompt, the reply writers, the theme and the layout size.
// - UI thread only.
#pragma once

#include <memory>

#include "client/ui/CuiTheme.h"
#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "interfaces/ScreenWire.h"
#include "platform/ui/Ui.h"

class CapiImage;
class CuiTextLayout;

// What a control asks of the main client object.
class CuiControlHost {
 public:
  virtual ~CuiControlHost() = default;
  virtual int GetFocusedPrompt() const = 0;
  virtual CuiTheme& GetTheme() = 0;
  // Reply writers (the reply records of the client).
  virtual void SendClick(int prompt, int item, int subItem, int x, int y, bool activate) = 0;
  virtual void SendKey(bool virtualKey, LONG key) = 0;
  virtual void SendFocus(int prompt) = 0;
  // The form's size in pixels, set by the form while it reads its definition.
  virtual void SetFormSize(LONG width, LONG height) = 0;
  // The size the controls lay out against (the form's, 0 by 0 before one).
  virtual SIZE GetLayoutSize() const { return SIZE{0, 0}; }
  // The visible part of the screen the form is shown in (0 by 0 without one).
  virtual SIZE GetViewSize() const { return SIZE{0, 0}; }
  // The form's scroll-bar option (bit 2 horizontal, 4 vertical).
  virtual void ShowScrollBars(int flags) { (void)flags; }
  // ---- What the list controls ask besides (bodies for hosts without lists) ----
  virtual void SendItemClick(int prompt, int item, int subItem, int x, int y, bool flag) {
    (void)prompt, (void)item, (void)subItem, (void)x, (void)y, (void)flag;
  }
  // Sent only while the server asked for remote input (records 7 and 8).
  virtual void SendSelection(int prompt, int item, int subItem, int hpos, int vpos) {
    (void)prompt, (void)item, (void)subItem, (void)hpos, (void)vpos;
  }
  virtual void SendScrollPos(int prompt, int hpos, int vpos) { (void)prompt, (void)hpos, (void)vpos; }
  virtual void SendSelectRequest(int prompt, int item, int subItem) { (void)prompt, (void)item, (void)subItem; }
  // A combo box asks the server to open (open true) or close its list (record 21).
  virtual void SendActivate(int prompt, int row, bool open) { (void)prompt, (void)row, (void)open; }
  // A tree row's expanded flag toggled (record 24).
  virtual void SendCheck(int prompt, int row, bool expanded) { (void)prompt, (void)row, (void)expanded; }
  // A stored object (kind 1: an image) of the system database; false when it
  // is not at hand (the host may ask the server for it).
  virtual bool LoadStoreObject(int kind, int prompt, const WCHAR* name, CbyteBuf& out) {
    (void)kind, (void)prompt, (void)name, (void)out;
    return false;
  }
  // The focused control's pending value (record 1) at once, the
  // replies-outstanding flag left as it was.
  virtual void SendPendingValue() {}
  // Record 6: a selected range the user changed; false when the server has
  // not asked for remote input (the range then goes with the next value).
  virtual bool SendSelectionRange(int prompt, int anchorLine, int anchor, int caretLine, int caret) {
    (void)prompt, (void)anchorLine, (void)anchor, (void)caretLine, (void)caret;
    return false;
  }
  // Record 25: a grid's edit mode entered or left at a cell.
  virtual void SendCellEvent(int prompt, int row, int column, bool editing) {
    (void)prompt, (void)row, (void)column, (void)editing;
  }
  // The strokes of a signature pad (record 22), after each stroke.
  virtual void SendSignature(int prompt, const CbyteBuf& strokes) { (void)prompt, (void)strokes; }
  // A device context of the canvas for drawing at once, outside a paint;
  // null when there is no window. The release shows what was drawn.
  virtual HDC GetCanvasDC() { return nullptr; }
  virtual void ReleaseCanvasDC(HDC dc) { (void)dc; }
  // Shows a part of the canvas drawn while the DC is still held (ink as it
  // is written).
  virtual void ShowCanvas(const RECT& rect) { (void)rect; }
  // The x of a pen message the control reads itself (a pad following its
  // stroke), as the form reads it: a right-to-left form is drawn mirrored.
  virtual int PenToFormX(int x) { return x; }
  // Repaints the canvas; `full` also repaints the background behind controls.
  virtual void RequestRepaint(bool full) { (void)full; }
  // The form's look changed the theme's default fonts: every control of the
  // screen is laid out again with its fonts resolved afresh, and the whole
  // screen repaints.
  virtual void LayoutAllControls() { RequestRepaint(true); }
  // Lets the user interface breathe during a long walk: dispatches up to 50
  // pending window messages, leaving the user's keys, characters and taps
  // queued in their order for after the walk; false when a quit message waits.
  virtual bool PumpMessages() { return true; }
  // The window the controls paint into (carets live there); null when none.
  virtual HWND GetScreenWindow() const { return nullptr; }
  // The window a focused control shows the system caret in: the screen
  // window while a form or text screen shows and the main window is active;
  // null otherwise (the caret is hidden).
  virtual HWND GetCaretWindow() const { return nullptr; }
  // The next text layout of the host's pool for a control of the screen being
  // built (the pool owns it); null when the host keeps no pool.
  virtual CuiTextLayout* NextTextLayout() { return nullptr; }
  // The focused field's value accepted (record 19: the search button).
  virtual void SendAccept() {}
  // More routing flags for the press under way (a control that follows the
  // pen's moves once it knows where the press fell).
  virtual void AddPenRouting(DWORD routing) { (void)routing; }
  // The keyboard a control wants while it has the focus (0 none, 1 the input
  // panel, 2 to 10 a layout of the on-screen keyboard, 11 hidden).
  virtual bool ShowInputPanel(int mode) {
    (void)mode;
    return false;
  }
  // A control takes another prompt number (property 10): the host finds it
  // by its new number from now on. False refuses the number (the form's 0, a
  // negative one, or one another control of the screen holds); the control
  // then keeps its own.
  virtual bool RenumberControl(int from, int to) { return to > 0 || from == to; }
};

// A character typed as a surrogate pair arrives as two units, one message
// each. The first half is held until the second comes, so that the pair is
// taken whole and once; half a character is never taken.
class CuiTypedChar {
 public:
  // The typed unit in; true with the whole character in `out` (one or two
  // units, NUL-terminated), false while it is incomplete or was half of one.
  bool Take(WCHAR unit, WCHAR (&out)[3]);

 private:
  WCHAR m_chHigh = 0;
};

// Routing flags a control answers from RouteHit: what the input window passes
// it for the press that hit it.
enum : DWORD {
  kRoutePen = 1,      // press and release go to the control
  kRouteTouch = 2,    // the touch tracker follows the stroke
  kRouteRepeat = 4,   // the 200 ms press-and-hold timer runs
  kRouteMoves = 8,    // pen moves go to the control until the release
};

// Events mask bits the client itself interprets.
enum : DWORD {
  kEventsAllKeys = 0x02,
  kEventsEditKeys = 0x04,
  kEventsEscape = 0x10,
  kEventsSelectRequest = 0x20,
};

// State flags of a paint.
enum : DWORD { kPaintFocused = 1, kPaintPressed = 2 };

class CuiControl {
 public:
  CuiControl(int type, CuiControlHost* host) : m_nType(type), m_pHost(host) {}
  CuiControl(const CuiControl&) = delete;
  CuiControl& operator=(const CuiControl&) = delete;
  virtual ~CuiControl() = default;

  virtual void InsertChar(WCHAR ch) { (void)ch; }
  virtual void Backspace() {}
  virtual void Delete() {}
  // True when the point (canvas pixels) lies on the shown label or field.
  virtual bool HitTest(int x, int y) const;
  // Up and Down go to the server as key events.
  virtual void OnKeyDown(UINT vk);
  virtual void Paint(HDC dc, DWORD state);
  bool ReadDefinition(CbyteBuf& in);
  bool ReadPropertyUpdate(CbyteBuf& in);
  // A 16-bit property set by the client itself (a row index the server sent
  // apart from a property update); marks the control for repaint.
  void ApplyShortProperty(int id, USHORT value);
  // Appends the value data of a value-changed reply and clears the modified
  // flag; false when the control has no value to report.
  virtual bool WriteValue(CbyteBuf& out);
  virtual void OnPenDown(int x, int y) { (void)x, (void)y; }
  virtual void OnPenUp(int x, int y) { (void)x, (void)y; }
  // A second tap in quick succession (only for a press routed without the
  // hold timer or pen moves).
  virtual void OnDoubleClick(int x, int y) { (void)x, (void)y; }
  virtual void OnGotFocus() {}
  // Asks for the keyboard this control wants while focused: none, unless
  // the control has a keyboard mode of its own.
  virtual void ApplyKeyboardMode() {
    if (m_pHost) m_pHost->ShowInputPanel(0);
  }
  // Enter goes to a control that takes it (the data grid toggles its edit
  // mode) instead of the server; OnEnter answers the control's new mode.
  virtual bool TakesEnter() const { return false; }
  virtual bool OnEnter() { return false; }
  // The focus moved to another control.
  virtual void OnLostFocus() {}
  // Painted after every other control, over them (an open drop-down list);
  // only the focused control is asked.
  virtual void PaintOverlay(HDC dc) { (void)dc; }
  // True while the focused control must see the pen before the controls
  // drawn above it (its drop-down covers them).
  virtual bool WantsPointerFirst() const { return false; }
  // ---- Pen routing of the list controls (bases for the others) ----
  // Hit test with the routing flags for the press; the base routes press and
  // release to a control the point lies on.
  virtual bool RouteHit(int x, int y, DWORD& routing) {
    routing = kRoutePen;
    return HitTest(x, y);
  }
  virtual void OnPenMove(int x, int y) { (void)x, (void)y; }
  // The release with whether the touch tracker dragged or flicked the stroke.
  virtual void OnPenRelease(int x, int y, bool dragged) {
    (void)dragged;
    OnPenUp(x, y);
  }
  // The press-and-hold timer; false stops it.
  virtual bool OnHoldTimer() { return false; }
  // Touch scrolling; false when nothing moved.
  virtual bool ScrollBy(int dx, int dy) {
    (void)dx, (void)dy;
    return false;
  }
  // A scroll bar of the control moved.
  virtual void OnScroll() {}
  virtual int GetSelectedIndex() const { return 0; }
  // A stored image arrived that the control may show.
  virtual void OnStoreObjectUpdated(const WCHAR* name) { (void)name; }
  // The selected text (copy), or with `cut` the selected text removed as by
  // Delete; false for a control without text.
  virtual bool GetText(CstrBuf& out, bool cut) {
    (void)out, (void)cut;
    return false;
  }
  // The screen's size changed: the form, and the parts that fill or are
  // anchored to its right or bottom edge, are laid out again.
  void OnResize();
  // Lays both parts out again, whatever changed (the theme's fonts).
  void LayoutAgain() { Layout(); }
  // Sets the repaint flags of both parts.
  void Invalidate() { m_bRepaint = true; }
  // Repaints the field on the screen at once (a pressed look seen before the
  // pen lifts), not at the next paint.
  void ShowFieldNow();

  int GetType() const { return m_nType; }
  int GetPromptNumber() const { return m_def.promptNumber; }
  int GetPage() const { return m_def.page; }
  int GetZOrder() const { return m_def.zOrder; }
  DWORD GetEvents() const { return m_def.events; }
  bool IsVisible() const { return m_def.visible; }
  bool IsDisplayOnly() const { return m_def.displayOnly; }
  bool IsModified() const { return m_bModified; }
  void SetModified(bool on) { m_bModified = on; }
  bool NeedsRepaint() const { return m_bRepaint; }
  const CstrBuf& GetCaption() const { return m_def.caption; }
  const CstrBuf& GetValue() const { return m_value; }
  const RECT& GetFieldRect() const { return m_rcField; }
  const RECT& GetLabelRect() const { return m_rcLabel; }
  const ScreenWire::ScreenDefinition& Definition() const { return m_def; }
  // The field part's font and draw style as the theme resolves them: what a
  // system window over the field (the input method, an edit child) takes.
  CuiFont* FieldFont() const { return BlockFont(m_def.field); }
  void ResolveFieldStyle(CuiDrawStyle& out) const;
  // The stroke that pressed the control was taken for a gesture of the screen
  // (the pull down from the top edge): what the press showed ends, and no
  // click comes of it. Controls without a pressed look keep nothing to end.
  virtual void CancelPen() {}

  static bool Contains(const RECT* r, POINT p) {
    return p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
  }
  static void Inflate(RECT* r, int dx, int dy) { r->left -= dx, r->right += dx, r->top -= dy, r->bottom += dy; }
  // `text` made to read on what is drawn at the middle of `r` (for a part
  // whose colours the theme leaves open: a skin or the screen under it).
  static COLORREF ReadableOnCanvas(HDC dc, COLORREF text, const RECT& r);

 protected:
  // The type's own definition data after the common part.
  virtual bool ReadTypeData(CbyteBuf& in) {
    (void)in;
    return true;
  }
  // A property of the control; the base handles the common ids.
  virtual bool SetProperty(const ScreenWire::PropertyUpdate& update);
  // The value's length in characters (a surrogate pair is one): the range
  // of every caret and selection position.
  LONG ValueChars() const { return const_cast<CstrBuf&>(m_value).CharCount(); }
  virtual void Layout();
  // A block's rectangle on the screen: its design values converted, then
  // filled and anchored to the form; `label` lets a caption size it. A
  // `square` part ignores autosize, and a side stretched between two edges
  // gives the other side too.
  RECT BlockRect(const ScreenWire::ScreenBlock& block, bool label, bool square = false);
  // Design values to screen pixels: pixels at the display scale, or the
  // theme's character cells where the theme lays out in cells.
  LONG DesignToX(LONG value) const;
  LONG DesignToY(LONG value) const;
  // Paints the label part (caption in the label block).
  // The caption in the label rectangle; a title bar draws it from the top
  // rather than centred, so a font taller than the bar keeps its first line.
  void PaintLabel(HDC dc, bool centred = true);
  // The theme's element (skin or fill) for the block in the rectangle; false
  // when the style draws nothing. `inner` is the room left for the content.
  bool PaintBackground(HDC dc, int element, const ScreenWire::ScreenBlock& block, const RECT& rect, DWORD state,
                       CuiDrawStyle& style, RECT* inner);
  // A caption in the selected font and colour: U+0003 breaks the line of a
  // multiline text, alignment 4 stacks the characters, otherwise the text is
  // centred on its height when `centred`.
  static void DrawCaption(HDC dc, const CstrBuf& caption, BYTE align, bool multiline, BYTE autosize, RECT r,
                          bool centred = true);
  // Paints a part's background and frame by its draw style; the style's
  // text colour and font in `font`, `textColor`.
  // `inner` (when given) receives the renderer's inner rectangle, or the
  // part's rectangle when no skin frames it.
  void PaintPart(HDC dc, const ScreenWire::ScreenBlock& block, const RECT& rect, DWORD state, HFONT& font,
                 COLORREF& textColor, RECT* inner = nullptr);
  static CuiAppearance ToAppearance(const ScreenWire::ScreenBlock& block, const RECT& rect);
  // The block's font as the theme resolves it: its size and style, the
  // theme's defaults (the title's with `title`) for 0.
  CuiFont* BlockFont(const ScreenWire::ScreenBlock& block, bool title = false) const;
  // Property 25's text: the engine writes a line break as a literal backslash-r.
  static void SetCaptionText(CstrBuf& caption, const WCHAR* text);
  // The stored picture of that name from the client (empty when there is no
  // name or no such object); shared by every control that shows one by name.
  void LoadStoredImage(const CstrBuf& name, CapiImage& image);
  // The stored object's bytes (empty and false when there is none).
  bool LoadStoredBytes(const CstrBuf& name, CbyteBuf& bytes);
  // After a stored picture changed: a control without a drawn background lets
  // the old picture show through, so the whole screen repaints.
  void RepaintForNewImage();
  // Whether the theme draws the field's box: one it does not draw shows the
  // canvas under it, so its repaint must take the whole canvas.
  bool DrawStyleVisible();
  bool HasFocus() const { return m_pHost && m_pHost->GetFocusedPrompt() == m_def.promptNumber; }

  int m_nType;
  CuiControlHost* m_pHost;
  ScreenWire::ScreenDefinition m_def;
  CstrBuf m_value;
  RECT m_rcLabel{};
  RECT m_rcField{};
  bool m_bModified = false;
  bool m_bRepaint = true;
};

// The control for a field type; a placeholder for a type the client cannot show.
std::unique_ptr<CuiControl> CreateFieldControl(int type, CuiControlHost* host);
