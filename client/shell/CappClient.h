// The main client object: the screen of controls, the screen-command
// interpreter that builds and changes it, the reply records that carry the
// user's input back. The input window (CappInputWnd, its member) is the
// canvas the controls paint into and routes the form's input to them.
//
// Contract:
// - AppendInput + ProcessScreenCommands run the interpreter over the bytes
//   of service 0; it never reads past the data, and a packet it cannot parse
//   is dropped whole (AbortOnPacketError), asking for a resend or, after too
//   many serious errors, leaving the program. A command byte it does not
//   know is such a serious error (logged once per byte).
// - Controls are indexed by prompt number. A build that cannot be completed
//   (unknown control type, truncated or duplicated definitions) leaves the
//   screen that was shown.
// - Every reply record goes out at once through IappShell::SendReply.
// - UI thread only; the busy flag keeps nested message loops from running
//   the interpreter twice.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "client/controls/CuiCommandBar.h"
#include "client/controls/CuiControl.h"
#include "client/controls/CuiListWindow.h"
#include "client/controls/CuiTouchTracker.h"
#include "client/shell/CappInputWnd.h"
#include "client/shell/CappMainFrame.h"
#include "client/shell/CuiStatusPopup.h"
#include "client/shell/CappTextScreen.h"
#include "client/shell/CdevScanner.h"
#include "client/shell/IappShell.h"
#include "client/controls/CuiConfigDialog.h"
#include "client/ui/CuiDialogs.h"
#include "client/ui/CapiSip.h"
#include "client/ui/CuiKeyboard.h"
#include "client/ui/CuiMsgBox.h"
#include "client/ui/CuiScrollBarWnd.h"
#include "client/ui/CuiTheme.h"
#include "common/CbyteBuf.h"
#include "common/Check.h"
#include "common/CstrBuf.h"
#include "interfaces/IioMC.h"
#include "interfaces/ScreenWire.h"
#include "platform/window/Reentry.h"

class CappClient : public CuiControlHost,
                   public CuiConfigHost,
                   public IappInputHost,
                   public IappScrollHost,
                   public IappThemeHost {
 public:
  explicit CappClient(IappShell* shell);
  ~CappClient() override;
  CappClient(const CappClient&) = delete;
  CappClient& operator=(const CappClient&) = delete;

  // ---- Windows ----
  // The main frame, the background window and the input window (canvas).
  bool CreateWindows(int width, int height);
  void DestroyWindows();
  HWND GetMainWindow() const { return m_hMain; }
  HWND GetInputWindow() const { return m_inputWnd.Handle(); }
  // The canvas of the form, which takes the form's keys and pen.
  CappInputWnd& Input() { return m_inputWnd; }
  HWND GetBackgroundWindow() const { return m_hBackground; }
  // The settings of the system records that shape the windows: reading
  // order right to left (EnvProps 8) on every client window and the theme,
  // the display scale (29, outside (0, 10] the display's own) and full
  // screen (64: no frame, the whole screen). After the windows exist and
  // again when the configuration was saved.
  void ApplySettings();
  // A scan prefix or suffix as the settings hold it: "\\n", "\\r", "\\t", "\\x"
  // with hexadecimal digits, a backslash with decimal digits, or the
  // character itself; 0 for an empty text.
  static WCHAR ParseScanChar(const WCHAR* text);
  // The system key (the Windows key with its modifier) held by the main
  // window while an exit password is set.
  static constexpr int kSystemHotKey = 0;
  static constexpr UINT kSystemHotKeyModifiers = 8;
  static constexpr UINT kSystemHotKeyVk = 91;
  // The display scale of the settings (group 29), 1 when none or out of range.
  void ApplyDisplayScale();
  bool IsRightToLeft() const { return m_bRightToLeft; }
  bool IsFullScreen() const { return m_bFullScreen; }
  // The screen size the engine asks for (client area / display scale).
  void GetScreenSize(LONG& width, LONG& height) const;

  // ---- Scrolling of a form larger than the view ----
  // The scroll bars take their strips off the frame (each shown when the
  // form's option allows it and the form is larger than the frame along its
  // axis), the background window takes the rest, which is the view; the
  // canvas is sized to the form and placed at minus the scroll position; the
  // ranges are the form's size minus the view's.
  void Layout();
  // The view's size changed: the controls that follow the form's edges are
  // laid out again.
  void OnViewResized();
  // The form's scroll-bar option: bit 2 allows the horizontal bar, bit 4 the
  // vertical one; 0 (the default) allows both, 1 none. A change lays out.
  void ShowScrollBars(int flags) override;
  // A scroll bar the user moved: the canvas follows its positions.
  void SyncScrollPosition() override;
  CuiScrollBarWnd& HorizontalBar() { return m_hbar; }
  CuiScrollBarWnd& VerticalBar() { return m_vbar; }
  // Moves the view's top-left to the form's point, within the ranges; true
  // when the position changed.
  bool ScrollTo(LONG x, LONG y);
  // The focused control's caption and field scrolled into view, by as little as needed.
  void ScrollToFocus();
  LONG GetScrollX() const { return m_nScrollX; }
  LONG GetScrollY() const { return m_nScrollY; }
  LONG GetScrollMaxY() const { return m_nScrollMaxY; }

  // ---- Interpreter ----
  void AppendInput(const BYTE* bytes, LONG n);
  void ProcessScreenCommands();
  // A tick of the main window's heartbeat: the interpreter runs over screen
  // data left behind while it was held, and once none is left the heartbeat
  // stops, so an idle client sleeps until the next data is held back.
  void OnHeartbeat();
  // The end of a session (command 255 243, or an application message).
  void EscapeCommand(BYTE code);
  // Back to the state of no session: sequence, counter, flags, screen.
  void Reset();
  // The theme named in the settings (EnvProps group 59, "Standard" when
  // empty) read from the system database into the theme; the screen repaints.
  void ReloadTheme();
  // Gives the canvas the keyboard focus when the main window is active.
  void RestoreFocus();
  // A stored object (an image) the server pushed is in the system database:
  // target -1 loads the theme's picture again and repaints, -2 tells every
  // control, any other target the control of that prompt when there is one.
  enum : int { kStoreTargetTheme = -1, kStoreTargetAll = -2 };
  void OnStoreRecordUpdated(int target, const WCHAR* name);

  // ---- Replies ----
  void SendFlush();
  void SendClick(int prompt, int item, int subItem, int x, int y, bool activate) override;
  void SendKey(bool virtualKey, LONG key) override;
  void SendFocus(int prompt) override;
  void SendSignature(int prompt, const CbyteBuf& strokes) override;
  HDC GetCanvasDC() override;
  int PenToFormX(int x) override;
  void ReleaseCanvasDC(HDC dc) override;
  HWND GetScreenWindow() const override { return m_inputWnd.Handle(); }
  HWND GetCaretWindow() const override;
  CuiTextLayout* NextTextLayout() override;
  void AddPenRouting(DWORD routing) override { m_inputWnd.AddPenRouting(routing); }
  void ShowCanvas(const RECT& rect) override { m_inputWnd.ShowCanvas(rect); }
  void SendAccept() override;
  // With no text the typed-text buffer is sent (and the wedge scan ends).
  void SendText(const WCHAR* text);
  // Typed text from another program: the changed value of the focused
  // control is sent, then the text when there is one.
  void SendTypedText(const WCHAR* text);
  void SendScreenSize();
  // Record 13: the terminal input field's text as it ended.
  void SendTerminalText(BYTE fieldId, const WCHAR* text);
  const CappTextScreen& TextScreen() const { return m_textScreen; }
  // Record 12: the server message box's answer (box id, button index, action).
  void SendMsgBoxResult(BYTE boxId, SHORT index, LONG action);
  CuiServerMsgBox& ServerMessageBox() { return m_msgBox; }
  // Record 20: the list window reports a row with the key that chose it; a
  // plain move (key 0) only while the server handles the input itself.
  void SendListEvent(BYTE listId, SHORT row, LONG key);
  // Record 11: a command text for the server (a command bar button's).
  void SendCommand(const WCHAR* text);
  CuiListWindow& ListWindow() { return m_list; }
  CuiCommandBar& CommandBar() { return m_commandBar; }

  // ---- Painting ----
  void Repaint(bool dirty);
  // The screen drawn onto `dc` (the input window's canvas, when it paints).
  void PaintCanvas(HDC dc, const RECT& clip);

  // ---- CuiControlHost ----
  int GetFocusedPrompt() const override { return m_nFocusedPrompt; }
  CuiTheme& GetTheme() override { return m_theme; }
  void SetFormSize(LONG width, LONG height) override;
  SIZE GetLayoutSize() const override { return SIZE{m_nFormWidth, m_nFormHeight}; }
  SIZE GetViewSize() const override;
  void SendItemClick(int prompt, int item, int subItem, int x, int y, bool flag) override;
  void SendSelection(int prompt, int item, int subItem, int hpos, int vpos) override;
  void SendScrollPos(int prompt, int hpos, int vpos) override;
  void SendSelectRequest(int prompt, int item, int subItem) override;
  void SendCheck(int prompt, int row, bool expanded) override;
  void SendActivate(int prompt, int row, bool open) override;
  void SendPendingValue() override;
  // Images (kind 1) by name from the system database's image store.
  bool LoadStoreObject(int kind, int prompt, const WCHAR* name, CbyteBuf& out) override;
  bool SendSelectionRange(int prompt, int anchorLine, int anchor, int caretLine, int caret) override;
  void SendCellEvent(int prompt, int row, int column, bool editing) override;
  // Property 10: the screen's control list is keyed by the new number.
  bool RenumberControl(int from, int to) override;
  void RequestRepaint(bool full) override { Repaint(full); }
  void LayoutAllControls() override;
  bool PumpMessages() override;
  // An application message of the frame that comes while a control handles
  // the user's input (a list's search lets messages through) waits until
  // that handling returns: the session's end, a switch of mode or a new
  // connection would free the control under it. True when it was kept.
  bool HoldAppMessage(UINT msg, LPARAM lp);

  // ---- State read by the shell, the frame and the tests ----
  CuiControl* GetControl(int prompt) const;
  size_t GetControlCount() const { return m_controls.size(); }
  const std::vector<CuiControl*>& GetDrawOrder() const { return m_drawOrder; }
  BYTE GetScreenSequence() const { return m_nSequence; }
  SHORT GetReplyCounter() const { return m_nReplyCounter; }
  bool RepliesOutstanding() const { return m_bOutstanding; }
  bool RemoteInput() const { return m_bRemoteInput; }
  int GetDisplayMode() const { return m_nDisplayMode; }
  int GetErrorCount() const { return m_nErrorCount; }
  int GetCurrentPage() const { return m_nCurrentPage; }
  const CstrBuf& GetFormName() const { return m_form; }
  const CstrBuf& GetUser() const { return m_user; }
  const CstrBuf& GetMenu() const { return m_menu; }
  CuiStatusPopup& StatusPopup() { return m_statusPopup; }
  LONG PendingInput() const { return m_input.GetLength() - m_input.GetReadPos(); }
  void SetCameraHold(bool on) { m_bCameraHold = on; }
  // Screens built so far (each command '0' that completed).
  int GetBuildCount() const { return m_nBuilds; }
  // Runs of the interpreter that found data (packets processed).
  int GetPacketCount() const { return m_nPackets; }

  // The client's own message box (CuiMsgBox) over the main frame, with the
  // question picture for MB_ICONQUESTION and the error picture otherwise; a
  // tap of a script or a person answers it, and the input aids hide under it.
  int ShowMessage(const WCHAR* text, const WCHAR* caption, UINT type);
  // The network login dialog over the main frame: on OK the three texts are
  // written back (an empty domain becomes ".").
  bool ShowLoginDialog(CstrBuf& domain, CstrBuf& user, CstrBuf& password);
  // The exit password prompt; an empty password passes without a prompt.
  bool AskExitPassword(const WCHAR* password);
  // The main window's close: "Do you want to exit?" when no exit password is
  // set (No keeps the session), else the shell's password prompt.
  void RequestExit();
  // The configuration dialog behind the configuration password (asked unless
  // `force`); a wrong or cancelled password restarts the session instead.
  // The connection dialog is hidden and the link held from the start; the
  // dialog's close resumes connecting (the main frame's WM_APP_RECONNECT).
  void ConfigureWithPassword(bool force);
  CuiConfigDialog& ConfigDialog() { return m_config; }

  // ---- CuiConfigHost ----
  void Leave() override;
  bool ReadRecord(LONG kind, const WCHAR* id, CstrBuf& out) override;
  void ListObjects(LONG kind, CstrBuf& out) override;
  bool WriteRecord(LONG kind, const WCHAR* id, const WCHAR* text) override;
  bool EncodePassword(const WCHAR* plain, CstrBuf& hex, CstrBuf& error) override;
  bool DecodePassword(const WCHAR* hex, CstrBuf& plain) override;
  bool IsEngineInstalled() const override { return m_pShell && m_pShell->IsEngineInstalled(); }

  // The device's own camera takes the screen: the input window, background
  // window and server message box hide (screen commands held meanwhile), come
  // back as they were, and the interpreter runs once.
  void StepAsideForCamera();
  // The integrated scanner (bound at construction when the device has one).
  CdevScanner& Scanner() { return m_scanner; }

  // ---- IappInputHost (the on-screen keyboard; controls ask through it too) ----
  // A mode other than the keyboard's own, unlocked.
  bool ShowInputPanel(int mode) override;
  // The window of the display mode: the input window, the list window or the
  // server message box.
  bool GetKeyTarget(HWND& target) override;
  // The view follows the keyboard, and the focus stays in sight above it.
  void InputAreaChanged() override;
  // Stored layouts are system records of kind 4.
  bool ReadStoredText(const WCHAR* name, CstrBuf& out) override;
  CuiKeyboard& Keyboard() { return m_keyboard; }

  // What starts the programs of command 'b' (program, show command; 0 or
  // the system error): the process service unless one is set here (a
  // program that must not start what its input names sets its own).
  using ProgramStarter = std::function<DWORD(const WCHAR* program, LONG show)>;
  void SetProgramStarter(ProgramStarter starter) { m_startProgram = std::move(starter); }

  // The slot of the main frame's handle, for the dialogs placed over it.
  HWND* MainWindowSlot() { return &m_hMain; }

 private:
  // The input panel and the task bar, as the heartbeat keeps them; true when
  // the panel reported a change of the area it covers.
  void FollowInputPanel(bool areaChanged);
  friend class CappClientTest;
  // The input window routes the form's input through the screen's state.
  friend class CappInputWnd;
  using Command = ScreenWire::Command;

  // The bars shown by the option and the form's size placed along the
  // area's right and bottom edges; the area keeps what they leave.
  void PlaceScrollBars(RECT& area);
  bool DispatchCommand(BYTE command);
  void CheckSequence();
  bool BuildScreen();
  // One record of the error log per value (a field type shown as a
  // placeholder, a command not known): "<before><value><after>".
  static void ReportOnce(std::set<int>& reported, int value, const WCHAR* before, const WCHAR* after,
                         const WCHAR* source);
  void UpdateControl();
  void SetDisplayMode();
  // The background window and the canvas on it (display modes 1 and 3).
  void ShowFormWindows();
  void SetFocusPrompt();
  void SetRowIndex();
  // Commands 'E' and 'G': a text, and a line or box, at cells of the text screen.
  void AddScreenText();
  // Commands '5', 'B', 'C' and 'D': the text screen emptied or erased in part.
  void ClearText(BYTE command);
  void AddScreenBox();
  void SessionCommand();
  // Commands 'p', 'q' and 'r': the input panel's methods chosen, listed and
  // reported (replies 113 and 114 on the panel's service).
  void SelectInputPanel();
  void SendInputPanelReply(BYTE kind);
  // The '[' command: 1 enables, 2 disables, 3 triggers one read when enabled.
  enum ScannerAction : SHORT { kScannerEnable = 1, kScannerDisable = 2, kScannerTrigger = 3 };
  void ScannerCommand(SHORT action);
  // Commands 'a', 'b' and 'n': a sound file played, a program started (a
  // failure is logged, never shown), the input method's conversion mode set.
  void PlaySoundFile();
  void RunProgram();
  void SetConversionMode();
  static DWORD StartProgram(const WCHAR* program, LONG show);
  ProgramStarter m_startProgram;
  void SortDrawOrder();
  // The bar along the frame's bottom, its requests answered by the client.
  void CreateCommandBar();
  // Registers, for the re-entry injector, what the user and the host can
  // deliver to the client's windows at any moment.
  void RegisterArrivals();
  void AbortOnPacketError(bool serious);
  // After a box or dialog of the client: connecting resumes (IappShell::
  // GoConnect) unless the configuration, or its password, still holds it.
  void ResumeConnecting();
  // Runs a control's handling of a key with the interpreter held busy: a
  // screen that arrives meanwhile (a control may pump messages) is applied
  // after it, never under it.
  template <class F>
  void WithControlBusy(F&& handle);
  // The frame's messages held while a control handled input, in their order.
  void RunHeldAppMessages();
  void ClearScreen();
  // The theme's own background picture (THM_FORM_IMAGE) from the image store.
  void LoadThemeImage();
  // The theme's pictures come from the store, requested from the server
  // when the device lacks them.
  void LoadThemeObject(const WCHAR* name, CbyteBuf& out) override;
  // Both form scroll bars take the theme's scroll-bar skin style.
  void LoadScrollBarStyle();
  // The text of an EnvProps group; false (empty) when there is none.
  bool EnvGroup(int group, CstrBuf& out);
  // A password of an EnvProps group (stored encoded), empty when none.
  void StoredPassword(int group, CstrBuf& plain);

  // Reply head: kind, link mode, sequence, and for counted kinds the counter.
  void BeginReply(BYTE kind, bool counted, bool setOutstanding = true);
  void EndReply(BYTE service = kChanScreen, bool raw = false);
  // Records 2 and 3: prompt, item, sub-item, the terminal cell under the pen, flag.
  void SendClickRecord(BYTE kind, int prompt, int item, int subItem, int x, int y, bool activate);

  IappShell* m_pShell;
  CuiTheme m_theme;

  CappMainFrame m_frame;
  CuiBackgroundWnd m_background{this};
  CuiStatusPopup m_statusPopup{this};
  HWND m_hMain = nullptr;
  HWND m_hBackground = nullptr;
  vx::reentry::Registrations m_reentry;
  CdevScanner m_scanner;  // the integrated scanner, when the device has one

  CbyteBuf m_input;
  CbyteBuf m_event;
  std::map<int, std::unique_ptr<CuiControl>> m_controls;  // by prompt number
  std::vector<CuiControl*> m_drawOrder;                   // not owning

  bool m_bBusy = false;
  int m_nControlBusy = 0;  // controls handling the user's input (nested through a pump)
  std::vector<std::pair<UINT, LPARAM>> m_heldAppMessages;
  bool m_bCameraHold = false;
  bool m_bHeartbeatWoken = false;  // armed again for held data since its last tick
  BYTE m_nSequence = 0;
  SHORT m_nReplyCounter = 0;
  bool m_bOutstanding = false;
  bool m_bRemoteInput = false;
  BYTE m_nLinkMode = ScreenWire::kLinkModeLocal;
  int m_nFocusedPrompt = 0;
  int m_nCurrentPage = 1;
  int m_nDisplayMode = ScreenWire::kModeForm;
  int m_nErrorCount = 0;
  bool m_bDirty = true;
  bool m_bLayoutPending = false;
  LONG m_nFormWidth = 0, m_nFormHeight = 0;
  // The view the controls were last laid out in: a new one lays them out again.
  SIZE m_viewSize{0, 0};
  bool m_bReadingScreen = false;  // a build-screen command is reading its definitions
  LONG m_nScrollX = 0, m_nScrollY = 0;
  LONG m_nScrollMaxX = 0, m_nScrollMaxY = 0;
  bool m_bRightToLeft = false, m_bFullScreen = false;
  // The handheld's screen in design pixels, as the frame was made; a frame
  // that is no full screen shows it at the display scale.
  int m_nDesignWidth = 0, m_nDesignHeight = 0;
  int m_nBuilds = 0;
  int m_nPackets = 0;
  std::set<int> m_reportedTypes;     // field types already logged as missing
  std::set<int> m_reportedCommands;  // command bytes already logged as unknown
  bool m_bExitRequested = false;
  bool m_bAskingConfigPassword = false;  // the configuration's password prompt is up
  // Text layouts of the text boxes: reused by later screens, never freed
  // before the client (a screen's boxes take them in order).
  std::vector<std::unique_ptr<CuiTextLayout>> m_layoutPool;
  size_t m_nNextLayout = 0;
  CappTextScreen m_textScreen{&m_theme};
  CappInputWnd m_inputWnd{this};

  CstrBuf m_user, m_menu, m_form, m_theme_name;
  CstrBuf m_typeAhead;
  CstrBuf m_typedText;
  bool m_bWedgeScan = false;
  WCHAR m_chScanPrefix = 0, m_chScanSuffix = 13;
  bool m_bDoubleTapAccept = false;

  CuiLoginDialog m_loginDialog{&m_hMain, &m_theme};
  CuiPasswordDialog m_passwordDialog{&m_hMain, &m_theme};
  CuiConfigDialog m_config{this, &m_theme};
  CuiServerMsgBox m_msgBox{&m_hMain, &m_theme};
  CuiListWindow m_list{&m_hMain, &m_theme};
  CuiScrollBarWnd m_hbar{this, &m_theme}, m_vbar{this, &m_theme};
  int m_nScrollBarOption = 0;
  CuiKeyboard m_keyboard{&m_hMain, this, &m_theme, &g_apiSip};
  CuiCommandBar m_commandBar{&m_hMain, &m_theme};
  // The UI thread, which made the client: its windows, input and the screen
  // stream are handled there only.
  vx::ThreadAffinity m_affinity;
};

template <class F>
void CappClient::WithControlBusy(F&& handle) {
  const bool wasBusy = m_bBusy;
  m_bBusy = true;
  ++m_nControlBusy;
  handle();
  --m_nControlBusy;
  m_bBusy = wasBusy;
  if (m_nControlBusy == 0 && !wasBusy) RunHeldAppMessages();
  if (!wasBusy) ProcessScreenCommands();
}
