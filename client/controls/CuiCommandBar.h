// The strip of buttons along the bottom of the client's main window. It shows
// one of two sets: the server's buttons, which the screen stream adds ('h'),
// removes ('j', 'i') and shows or hides ('k'), each sending its command text
// when tapped; and the client's own menu set. The toggle at the left end
// switches between them. Buttons that do not fit scroll sideways by touch; a
// downward drag from the top edge puts the bar away.
//
// The menu set: "Keyboard" (with an input panel), "Input Mode" (with more
// than one input method: the panel controller's menu of methods), "Options"
// (a popup menu: "Reset Connection" or "Exit Session") and "Settings". Their
// pictures are the PNG resources 102 to 105, the toggle's 101; on
// high-resolution screens the twins at id + 100 (the ids follow each other,
// so the usual id + 1 would be the next button's picture). A server button's
// picture is a stored object by name; one the device does not hold yet is
// asked of the server, and the button shows it once it arrives.
//
// Contract:
// - A tap counts when the pen comes up within 250 ms of going down and no
//   drag came between; the pressed look shows at least 100 ms.
// - SetServerButton reads the 'h' record (index, command, caption, image
//   name); a record cut short answers false and changes nothing. An index of
//   -1, or one with no button, appends.
// - Changes to the buttons mark the bar for layout; ApplyPending lays it out
//   and repaints once (after each packet). The bar paints into a memory
//   bitmap that WM_PAINT copies.
// - The menu set is made without waiting for the input methods to be
//   listed: while the panel controller still lists them, "Input Mode" joins
//   the set once they are (a posted message), so the window never waits.
// - Reading right to left the bar is mirrored: the toggle at the right end,
//   buttons from right to left, pen points and drags taken in that order.
// - UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "client/controls/CuiTouchTracker.h"
#include "client/ui/CuiTheme.h"
#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "common/gdi/CapiImage.h"
#include "platform/ui/Ui.h"

class CapiSip;

struct CuiCommandButton {
  enum Type : int { kServer = 0, kKeyboard = 1, kInputMode = 2, kOptions = 4, kSettings = 5 };
  int type = kServer;
  CstrBuf command;  // server buttons only
  CstrBuf caption;
  CstrBuf imageName;  // server buttons: the stored picture, empty for none
  CapiImage image;
  RECT rect{};  // in bar coordinates before scrolling
};

class CuiCommandBar : public IuiScrollTarget {
 public:
  CuiCommandBar(HWND* parent, CuiTheme* theme) : m_phParent(parent), m_pTheme(theme) {}
  CuiCommandBar(const CuiCommandBar&) = delete;
  CuiCommandBar& operator=(const CuiCommandBar&) = delete;
  ~CuiCommandBar() override { Destroy(); }

  // The window over the parent's bottom (hidden) and the menu set: the
  // keyboard when the device has an input panel, the input mode when it has
  // more than one input method (-1: ask the panel controller), then the
  // options and the settings.
  bool Create(bool hasInputPanel, int inputMethods = -1);
  // The panel controller asked for the input methods and their menu (the
  // program's one unless a test stands in); before Create.
  void UseInputPanel(CapiSip* sip) { m_pSip = sip; }
  // Right-to-left reading order: the window's layout bit and the memory DC's.
  void SetRightToLeft(bool on);
  void Destroy();
  // The theme's values; the bar placed again.
  void ApplyTheme();
  // The bar along the bottom of `area` (the parent's client area less what
  // the keyboard covers); while shown, its height is taken off `area`.
  void Place(RECT& area);
  void Layout();
  void Paint(bool update);
  void Redraw() { Paint(true); }
  void Show(bool on);
  bool IsShown() const { return m_hWnd && m_bShown; }

  // ---- The screen stream ----
  bool SetServerButton(CbyteBuf& in);
  void ClearServerButtons();
  void RemoveServerButton(SHORT index);
  // Command 'k': the visible setting, and the bar shown or hidden.
  void SetVisible(BYTE flag);
  // What the commands of a packet changed: layout and paint once.
  void ApplyPending();

  // Performs a button: -1 the toggle, else a button of the shown set.
  void OnButton(int index);
  // A button whose answer waits for its pressed look to end answers now:
  // what the user does next must not overtake it.
  void FinishPressedLook() {
    if (m_nPressedAnswer != -2) EndPressedLook();
  }
  // The options menu at the bar's top right corner; the command chosen (0 none).
  UINT ShowOptionsMenu();
  // A stored picture arrived: the server buttons that name it show it.
  bool OnStoreObjectUpdated(const WCHAR* name);
  enum : UINT { kResetConnection = 100, kExitSession = 101 };

  HWND Handle() const { return m_hWnd; }
  bool InMenuMode() const { return m_bMenuMode; }
  const std::vector<std::unique_ptr<CuiCommandButton>>& ServerButtons() const { return m_server; }
  const std::vector<std::unique_ptr<CuiCommandButton>>& MenuButtons() const { return m_menu; }
  const RECT& ToggleRect() const { return m_toggle.rect; }
  const CapiImage& ToggleImage() const { return m_toggle.image; }
  int ScrollOffset() const { return m_nScroll; }
  int MaxScroll() const { return m_nMaxScroll; }
  int PressedIndex() const { return m_nPressed; }
  int BarHeight() const { return m_nHeight; }

  // ---- What the bar asks of its owner ----
  std::function<void(const WCHAR* command)> sendCommand;
  // Told before the bar handles a press (CuiIsUserStep): what the user did
  // before it elsewhere, still showing its pressed look, goes out first.
  std::function<void()> beforeInput;
  // The screen laid out again (the bar came or went).
  std::function<void()> layoutScreen;
  // A stored picture by name; false when it is not there (yet).
  std::function<bool(const WCHAR* name, CbyteBuf& bytes)> loadImage;
  std::function<void()> toggleKeyboard;
  std::function<void()> openSettings;
  std::function<void()> resetConnection;
  // Leaves the session, asking first.
  std::function<void()> exitSession;
  // Taps are ignored while the server's message box is up.
  std::function<bool()> modalShown;

  // ---- IuiScrollTarget (sideways scrolling) ----
  bool ScrollBy(int dx, int dy) override;
  bool StartMomentum(bool flick) override;
  void MomentumStep() override;

  static constexpr UINT_PTR kMomentumTimer = 101, kPressedTimer = 102;
  // Posted by the panel controller once the input methods are listed.
  static constexpr UINT kMethodsListed = WM_APP + 39;
  static constexpr DWORD kTapMs = 250, kPressedMs = 100;

 private:
  template <class T>
  friend LRESULT CALLBACK ObjectWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  std::vector<std::unique_ptr<CuiCommandButton>>& Shown() { return m_bMenuMode ? m_menu : m_server; }
  void AddMenuButton(int type, const WCHAR* caption);
  int HitTest(int x, int y);
  void PaintButton(HDC dc, CuiCommandButton& b, const RECT& r, bool pressed);
  // The pressed look: the bar's skin in the pressed draw style.
  void PaintPressed(HDC dc, const RECT& r);
  void ShowInputMethodMenu(const CuiCommandButton& b);
  // "Input Mode" joins the menu set (after "Keyboard") when there is more
  // than one method and it is not there yet.
  void AddInputModeButton(int methods);
  // A pen point of the window in the bar's reading order.
  int ReadingX(int x) const;
  // A menu's anchor in screen coordinates for a point in the bar's reading
  // order, and its alignment flag for the side it opens from.
  POINT MenuAnchor(int x, int y) const;
  void OnPenDown(int x, int y);
  void OnPenUp(int x, int y);
  void OnDoubleClick(int x, int y);
  // The pressed look ends after ms, and then the button (-2: none) answers.
  void AnswerAfterPressedLook(int button, DWORD ms);
  void EndPressedLook();
  CuiFont* CaptionFont();

  HWND* m_phParent;
  CuiTheme* m_pTheme;
  CapiSip* m_pSip = nullptr;  // the program's one when none was given
  bool m_bAwaitingMethods = false;
  bool m_bRightToLeft = false;
  HWND m_hWnd = nullptr;
  std::vector<std::unique_ptr<CuiCommandButton>> m_menu, m_server;
  CuiCommandButton m_toggle;
  bool m_bMenuMode = false;
  // Theme values, scaled.
  int m_nHeight = 0, m_nStyle = 0, m_nImageWidth = 16, m_nImageHeight = 16, m_nMinWidth = 75;
  COLORREF m_crFill = 0, m_crCaption = 0, m_crLine = 0, m_crPressed1 = 0, m_crPressed2 = 0, m_crPressedText = 0;
  BYTE m_nPressedFill = 0;
  CuiSkin m_skin;  // the pressed look's frame
  signed char m_nVisible = -1;  // -1 not yet decided, else 0 hidden, 1 shown
  bool m_bShown = false;
  int m_nScroll = 0, m_nMaxScroll = 0;
  int m_nPressed = -2;  // -2 none, -1 the toggle, else a button of the shown set
  DWORD m_dwPressTick = 0;
  bool m_bTap = false;  // a tap in progress: pressed, not dragged
  int m_nPressedAnswer = -2;  // the button that answers once its pressed look has shown, -2 none
  CuiTouchTracker m_tracker{this, &m_hWnd};
  bool m_bMomentum = false;
  bool m_bEdgeDrag = false;
  POINT m_edgeStart{};
  bool m_bLayoutDirty = false, m_bRedraw = false;
  HDC m_hMemDC = nullptr;
  HBITMAP m_hBitmap = nullptr;
  HGDIOBJ m_hOldBitmap = nullptr;
  int m_nWidth = 0, m_nBitmapHeight = 0;  // of the memory bitmap
};
