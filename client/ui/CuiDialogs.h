// The client's own small modal dialogs, drawn over the main frame: the
// network login (domain, user, password), the password prompt that guards
// leaving and the configuration, the choice of one host server when several
// are set up, and the progress window shown while a host is connected.
//
// Contract:
// - Every dialog is a themed window with a title band, a bottom band of
//   buttons and pen and key handling of its own; Prompt runs a nested message
//   loop until the window is gone (timers and link events keep running) and
//   answers what the user chose. A window that cannot be made answers false.
// - Each dialog paints into a memory canvas of its size, which WM_PAINT and
//   WM_ERASEBKGND copy to the window; a change is drawn there once.
// - A tap counts when the pen comes up on the button it went down on within
//   250 ms (the server choice has its own rule, see there); keys: Tab moves
//   between fields, Enter accepts, Escape cancels.
// - SetShownHook: tests and the headless run see each dialog once it is shown
//   and give it their input from there (keys, characters, taps).
// - UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/ui/CuiTheme.h"
#include "common/gdi/CapiGdi.h"
#include "common/gdi/CapiImage.h"
#include "client/ui/CuiKeyboard.h"
#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "platform/ui/Ui.h"
#include "platform/window/Reentry.h"

class CapiSip;

// Windows whose messages an object of ours answers. The object sits in the
// window's user data and answers through its Handle(msg, wp, lp); a message
// for another window, or before the object is set, takes the default road.
// The window's last message lets the object go: it no longer has a window.
template <class T>
LRESULT CALLBACK ObjectWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self || self->m_hWnd != hwnd) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->m_hWnd = nullptr;
    return 0;
  }
  return self->Handle(msg, wp, lp);
}

// Makes such a window (its class registered the first time it is named) and
// hands its messages to `object`; null when the window could not be made.
HWND CreateObjectWindow(const WCHAR* className, UINT classStyle, DWORD exStyle, DWORD style, const RECT& at,
                        HWND owner, void* object, WNDPROC proc);

// A text of a screen record whose length must lie inside the data; false
// (read position at the end) for a cut or oversized one.
bool CuiReadText(CbyteBuf& in, CstrBuf& out);

// CR LF for the escapes "\r\n", "\r" and "\n" and for the record marks
// U+0001 to U+0003 that a box's title or text may hold.
void CuiBoxText(const WCHAR* in, CstrBuf& out);
// The text broken into lines no wider than `width` at the spaces (and at
// its CR LF breaks); a word wider than the width stands alone.
std::vector<std::u16string> CuiWrapLines(HDC dc, const std::u16string& text, int width);
// A step of the user's that a window answers at once (a key, a character, a
// press): what the user did before it in another window goes out first.
bool CuiIsUserStep(UINT msg);
// The hook of CuiDialogFrame::SetShownHook told that `window` shows.
void CuiNotifyShown(HWND window, const char* name);
// A picture among the program's PNG resources (RCDATA); on high-resolution
// displays its double-size twin unless `exact`: at `twinId`, or at id + 1
// when that is 0 (pictures numbered one after another keep theirs elsewhere).
bool CuiLoadImageResource(CapiImage& image, int id, bool exact = false, int twinId = 0);

// One line of typed input inside a dialog: the window layer's edit control,
// whose Tab, Enter and Escape go to the dialog instead.
class CuiEditBox {
 public:
  using KeyCallback = std::function<void(CuiEditBox& box, WCHAR key)>;
  CuiEditBox() = default;
  CuiEditBox(const CuiEditBox&) = delete;
  CuiEditBox& operator=(const CuiEditBox&) = delete;
  ~CuiEditBox() { Close(); }

  bool Create(HWND parent, KeyCallback onKey);
  void GetText(CstrBuf& out) const;
  // Sets the text, password style on or off, everything selected.
  void SetText(const WCHAR* text, bool password);
  void SetRightToLeft(bool on);
  void Close();
  HWND Handle() const { return m_hWnd; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  // The input method composes in the box's font at its start, and lists its
  // candidates under it.
  void PlaceComposition();
  void PlaceCandidates();
  HWND m_hWnd = nullptr;
  WNDPROC m_pDefault = nullptr;
  KeyCallback m_onKey;
};

// Title band, body, bottom band with buttons; the dialogs below fill in the
// body and what the buttons do.
class CuiDialogFrame {
 public:
  CuiDialogFrame(HWND* owner, CuiTheme* theme) : m_phOwner(owner), m_pTheme(theme) {}
  CuiDialogFrame(const CuiDialogFrame&) = delete;
  CuiDialogFrame& operator=(const CuiDialogFrame&) = delete;
  virtual ~CuiDialogFrame();

  HWND Handle() const { return m_hWnd; }
  // Destroys the window (ends a running prompt).
  void Close();

  // Each dialog shown (its window, a name: "login", "password", "server",
  // "connect"); null removes the hook.
  using ShownHook = std::function<void(HWND dialog, const char* name)>;
  static void SetShownHook(ShownHook hook);

  struct Button {
    std::u16string caption;
    RECT rect;
    int code;
  };
  const std::vector<Button>& Buttons() const { return m_buttons; }
  // The memory canvas everything is painted into (null without a window).
  HDC Canvas() { return m_mem.GetHandle(); }

 protected:
  // The window over the owner's client area (or `area` of it), `width` x
  // `height` design units capped by it less 20 and centred; placed again
  // when it exists.
  bool CreateWindowOver(int width, int height, bool popup, const RECT* area = nullptr);
  // The owner's client area above the input panel while that shows: a
  // dialog placed there keeps its buttons and fields within reach.
  RECT AreaAbovePanel(const CapiSip& sip) const;
  void ShowAndRun(const char* name, HWND focus);
  void Redraw();
  // The two buttons "OK" (code 1) and "Cancel" (code 2) in the bottom band.
  void PlaceOkCancel();
  // n buttons side by side in the bottom band, 2 % margins.
  void PlaceRow(const std::vector<std::pair<const WCHAR*, int>>& buttons);
  void PaintTitle(HDC dc, const WCHAR* caption);
  void PaintButtons(HDC dc);
  void PaintFieldBorder(HDC dc, const RECT& field);
  // The border of an edit child, drawn around its place in this window.
  void PaintChildBorder(HDC dc, HWND child);
  int Scale(double v) const;
  HFONT TextFont() const;
  int TextHeight() const;
  RECT Client() const;

  virtual void PaintBody(HDC dc) = 0;
  virtual void OnButton(int code) = 0;
  virtual void OnKeyDown(UINT vk) { (void)vk; }
  // A pen down outside the buttons; true when it was used.
  virtual bool OnPenDownBody(int x, int y) {
    (void)x, (void)y;
    return false;
  }
  // The pen up: `down` the index of the button it went down on (-1 none),
  // `up` the one it comes up on. A button counts when it is the one pressed
  // and the pen was down no longer than a tap.
  virtual void OnPenUp(int x, int y, DWORD heldMs, int down, int up);
  // Shown and focused, before the dialog's loop runs.
  virtual void OnShown() {}
  virtual void OnTimer() {}
  virtual void OnDestroyed() {}

  HWND m_hWnd = nullptr;
  HWND* m_phOwner;
  CuiTheme* m_pTheme;
  CapiMemDC m_mem;
  std::vector<Button> m_buttons;
  int m_nPressed = -1;  // index of the button drawn pressed
  DWORD m_dwPenDown = 0;
  bool m_bPenDown = false;

 private:
  template <class T>
  friend LRESULT CALLBACK ObjectWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  void Copy(HDC to, const RECT& r);

 protected:
  int ButtonAt(int x, int y) const;
};

// While a dialog or a box waits for its answer the user may tap any of its
// buttons: under the re-entry injector each of them in turn, at its middle.
vx::reentry::Registration CuiTapsOnButtons(HWND self, const std::vector<CuiDialogFrame::Button>& buttons);

// A row of buttons in the theme's button skin: the colours of `look`
// (exchanged while pressed), the selected one with the focus border, the
// captions in the largest of 10 to 7 points at which all fit with `inset`
// at each side.
// `fitFont` false: the captions in `font` instead (null: the DC's own).
void CuiPaintButtonRow(HDC dc, CuiTheme* theme, const std::vector<CuiDialogFrame::Button>& buttons, int pressed,
                       int selected, const CuiAppearance& look, int inset, bool fitFont = true,
                       CuiFont* font = nullptr);
// The theme's font in `style` at the largest size from `size` down to 7
// points at which every caption plus `margin` fits its button (7 points when
// none does).
CuiFont* CuiFitButtonFont(CuiTheme* theme, const std::vector<CuiDialogFrame::Button>& buttons, int margin,
                          int size, DWORD style);

// Domain, user id and password for the host server's network login.
class CuiLoginDialog : public CuiDialogFrame {
 public:
  using CuiDialogFrame::CuiDialogFrame;
  // On OK the three texts are written back (an empty domain becomes ".");
  // the caller's password is emptied in any case once the window exists.
  // While it shows, the host's keyboard input mode is 1 (the input panel);
  // it is 0 after.
  bool Prompt(CstrBuf& domain, CstrBuf& user, CstrBuf& password);
  void SetInputHost(IappInputHost* host) { m_pHost = host; }

 private:
  void OnShown() override;
  void PaintBody(HDC dc) override;
  void OnButton(int code) override;
  void OnKey(CuiEditBox& box, WCHAR key);
  void OnDestroyed() override;
  int Height() const;

  CuiEditBox m_boxes[3];  // domain, user, password
  IappInputHost* m_pHost = nullptr;
  bool m_bAccepted = false;
  CstrBuf m_results[3];
};

// Whether two passwords are equal unit for unit, compared in a time that
// depends on their lengths only.
bool SamePassword(const WCHAR* typed, const WCHAR* expected);

// The typed text must equal the expected password, unit for unit.
class CuiPasswordDialog : public CuiDialogFrame {
 public:
  using CuiDialogFrame::CuiDialogFrame;
  // Caption null: "Exit Password". A wrong entry is answered with "Invalid
  // Password" and the prompt stays for another try.
  bool Prompt(const WCHAR* expected, const WCHAR* caption);
  // The message box a wrong entry shows (the client's own message box).
  std::function<void(const WCHAR* text, const WCHAR* caption)> showMessage;

 private:
  void PaintBody(HDC dc) override;
  void OnButton(int code) override;
  void OnKey(CuiEditBox& box, WCHAR key);
  void Verify();
  void OnDestroyed() override;

  CuiEditBox m_box;
  CstrBuf m_expected, m_caption;
  bool m_bResult = false;
};

// One host server out of the Hosts record (attribute 1 holds the names).
class CuiServerSelectDialog : public CuiDialogFrame {
 public:
  using CuiDialogFrame::CuiDialogFrame;
  // True when an entry was accepted; Result() then holds it as a one-entry
  // Hosts record (attributes 1, 3, 4, 5, 10-13, 20-23 of the entry).
  bool Prompt(const WCHAR* hosts, const WCHAR* caption);
  const CstrBuf& Result() const { return m_result; }
  int Selected() const { return m_nSelected; }
  const std::vector<RECT>& Rows() const { return m_rows; }
  // The one-entry record of entry `index` (0-based).
  static void EntryRecord(const WCHAR* hosts, int index, CstrBuf& out);
  // The input panel shown (3) while the dialog is up and hidden (0) after;
  // the program's own panel unless one is given.
  void SetInputPanel(CapiSip* sip) { m_pSip = sip; }

 private:
  void OnShown() override;
  void PaintBody(HDC dc) override;
  void OnButton(int code) override;
  void OnKeyDown(UINT vk) override;
  bool OnPenDownBody(int x, int y) override;
  // Any release is a tap here: the first one held longer than a tap only
  // starts the clock; a release within 750 ms of the last one is a double
  // tap, which accepts the selected row. Otherwise the button the pen comes
  // up on decides: Cancel cancels, OK accepts.
  void OnPenUp(int x, int y, DWORD heldMs, int down, int up) override;
  void Accept();
  // Window, rows and buttons in the owner's client area above the input
  // panel when it shows.
  bool Layout();
  CapiSip* Sip() const;

  std::vector<std::u16string> m_names;
  std::vector<RECT> m_rows;
  int m_nSelected = 0;
  DWORD m_dwLastTap = 0;
  bool m_bTapped = false;  // a last tap time exists
  CapiSip* m_pSip = nullptr;
  bool m_bAccepted = false;
  CstrBuf m_hosts, m_caption, m_result;
};

// "Connecting to Host": the host tried and the seconds the attempt lasts,
// with "Settings", "Offline" (the engine installed) and "Cancel", each of
// which posts WM_USER + 500 + its code (59, 58, 1) to the owner.
class CuiConnectDialog : public CuiDialogFrame {
 public:
  enum : int { kCancel = 1, kOffline = 58, kSettings = 59 };
  using CuiDialogFrame::CuiDialogFrame;
  void SetHost(const WCHAR* host) { m_host.SetText(host ? host : u""); }
  void SetEngineInstalled(bool on) { m_bEngine = on; }
  // Shows (after the first second of a first attempt) and counts seconds.
  void Show();
  // Hidden, the seconds kept.
  void Hide();
  // Destroyed, the seconds back to 0.
  void CloseAndReset();
  void ResetSeconds() { m_nSeconds = 0; }
  void SetCancelled(bool on) { m_bCancelled = on; }
  bool IsCancelled() const { return m_bCancelled; }
  LONG Seconds() const { return m_nSeconds; }
  bool IsVisible() const;

 private:
  void PaintBody(HDC dc) override;
  void OnButton(int code) override;
  void OnTimer() override;

  CstrBuf m_host;
  LONG m_nSeconds = 0;
  bool m_bEngine = false;
  bool m_bCancelled = false;
};

// The message box the server (or the engine) puts up: a title with an icon,
// a wrapped text and a bar of buttons, a child of the main frame drawn in the
// theme's message-box colours. Read takes the ':' record; the answer (box
// id, the chosen button's index, 0x10003 for a choice or 27 for Escape) goes
// to `answer`.
class CuiServerMsgBox {
 public:
  static constexpr LONG kChosen = 0x10003;
  static constexpr LONG kEscaped = 27;
  // The pictures of the box's title band by the icon value it is given.
  enum : int { kIconCritical = 700, kIconExclamation = 702, kIconInformation = 704, kIconQuestion = 706,
               kSeparator = 708 };
  CuiServerMsgBox(HWND* owner, CuiTheme* theme) : m_phOwner(owner), m_pTheme(theme) {}
  CuiServerMsgBox(const CuiServerMsgBox&) = delete;
  CuiServerMsgBox& operator=(const CuiServerMsgBox&) = delete;
  ~CuiServerMsgBox() { Destroy(); }

  // The box's own captions: the message table of that locale (0: none, the
  // process's translation then serves).
  void SetLocale(LCID locale);
  // Told with keyboard mode 0 when a box is read.
  void SetInputHost(IappInputHost* host) { m_pHost = host; }
  // Reads a box from the stream; false when the record is cut short (the
  // shown box stays as it was).
  bool Read(CbyteBuf& in);
  // Display mode 4: the default button selected, the box shown with the focus.
  void Show(int defaultButton);
  // Selects a button (an index past the buttons highlights none) and shows
  // the button bar again at once.
  void SelectButton(int index);
  // Everything drawn again and shown at once.
  void Redraw();
  void Hide();
  void Destroy();
  bool IsVisible() const;
  HWND Handle() const { return m_hWnd; }
  int Selected() const { return m_nSelected; }
  BYTE BoxId() const { return m_nId; }
  int IconId() const { return m_nIconId; }
  // The buttons' font (null: the drawing context's own, before any theme size above 6).
  CuiFont* ButtonFont() const { return m_pButtonFont; }
  CuiFont* TextFont() const { return m_pTextFont; }
  const std::vector<CuiDialogFrame::Button>& Buttons() const { return m_buttons; }
  const CstrBuf& Title() const { return m_title; }
  const CstrBuf& Text() const { return m_text; }

  std::function<void(BYTE id, SHORT index, LONG action)> answer;
  // Told before the box handles a key or a press (CuiIsUserStep).
  std::function<void()> beforeInput;

 private:
  template <class T>
  friend LRESULT CALLBACK ObjectWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  bool Create();
  const WCHAR* Caption(const WCHAR* english) const;
  void Layout();
  void FitButtonFont();
  void Draw();
  void DrawButtons();
  void Copy(HDC to, const RECT& r);
  void ShowPressedFor(DWORD ms);
  void EndPress();
  void Answer(LONG action);
  int Scale(double v) const;

  HWND* m_phOwner;
  CuiTheme* m_pTheme;
  IappInputHost* m_pHost = nullptr;
  HWND m_hWnd = nullptr;
  BYTE m_nId = 0;
  int m_nIconId = kIconInformation;
  CapiMemDC m_mem;
  CapiImage m_separator, m_icon;
  CuiFont* m_pTextFont = nullptr;
  CuiFont* m_pButtonFont = nullptr;
  CbyteBuf m_table;
  CstrBuf m_title, m_text;
  std::vector<CuiDialogFrame::Button> m_buttons;
  int m_nSelected = 0;
  bool m_bPressed = false;
  bool m_bPenDown = false;
  DWORD m_dwPenDown = 0;
  LONG_PTR m_nPending = 0;  // what the running pressed look ends in
};
