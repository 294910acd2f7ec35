// SM: host terminal sessions for scripts and for the engine. Keys, control
// characters and text go to the host screen, text, areas, attributes and the
// cursor come back, waits hold until a screen condition holds, screens are
// identified, and screen navigation runs the navigation functions of the
// application's screen objects in the script engine. Every host call goes to
// the screen-mapping connector (IioSM) of the current session's connection.
// No member clears the environment's error list; what it queues stops at
// kMaxQueuedErrors, since a script polling a dead session would grow it for ever.
#pragma once

#include <map>
#include <vector>

#include "engine/script/CvbaConnUse.h"
#include "engine/script/CvbaObject.h"
#include "interfaces/IioSM.h"

class CvbaSM : public vx::DispatchObject<CvbaSM>, public CvbaLink, public CmScreenMappingRoad {
 public:
  static const vx::DispInterface kDispInterface;
  static constexpr size_t kMaxQueuedErrors = 256;
  // enMacroResults.
  static constexpr LONG kMacroNotProcessed = 1;
  // Host keys of enCommandKeys used by the engine.
  enum : SHORT {
    kKeyBackspace = 2, kKeyBackTab = 3, kKeyCursorUp = 5, kKeyCursorDown = 6, kKeyCursorRight = 7,
    kKeyCursorLeft = 8, kKeyDelete = 9, kKeyEnter = 12, kKeyF1 = 13, kKeyFieldErase = 39, kKeyInsert = 46,
    kKeyPageDown = 50, kKeyPageUp = 51, kKeyTab = 52, kKeyEscape = 63,
  };
  // Re-entrancy bits of navigation.
  enum : BYTE { kNavLogOn = 1, kNavLogOff = 2, kNavGoTo = 4, kNavLogoffMenu = 8, kNavAbort = 16,
                kNavLogOnMenu = 32, kNavReturn = 64 };

  CvbaSM();
  ~CvbaSM() override;
  CvbaLink& Attach(CmEnvironment* env) override;

  HRESULT BeginTrans(VARIANT* screen, VARIANT_BOOL* ok);
  HRESULT CommitTrans(VARIANT_BOOL* ok);
  HRESULT Connected(VARIANT_BOOL* ok);
  HRESULT CurScreen(BSTR* out);
  HRESULT FindText(BSTR text, SHORT col, SHORT row, VARIANT* foundCol, VARIANT* foundRow, VARIANT_BOOL* ok);
  HRESULT GetArea(SHORT c1, SHORT r1, SHORT c2, SHORT r2, VARIANT* text, VARIANT_BOOL trim, VARIANT_BOOL append,
                  VARIANT_BOOL* ok);
  HRESULT GetAttribute(SHORT col, SHORT row, SHORT* out);
  HRESULT GetBackColor(SHORT col, SHORT row, SHORT* out);
  HRESULT GetCursor(VARIANT* col, VARIANT* row);
  HRESULT GetForeColor(SHORT col, SHORT row, SHORT* out);
  HRESULT GetText(SHORT col, SHORT row, SHORT length, VARIANT* text, VARIANT_BOOL trim);
  HRESULT GoToScreen(BSTR name, VARIANT_BOOL* ok);
  HRESULT IsScreen(BSTR name, VARIANT_BOOL* ok);
  HRESULT LogOff(VARIANT_BOOL* ok);
  HRESULT LogOn(VARIANT* user, VARIANT* password, VARIANT* menu, VARIANT_BOOL* ok);
  HRESULT PadInput(VARIANT* text, SHORT length);
  HRESULT PingHost(VARIANT_BOOL* ok);
  HRESULT ResetConnection();
  HRESULT SendCTRL(BSTR ch, VARIANT_BOOL* ok);
  HRESULT SendCTRLAlt(SHORT col, SHORT row, BSTR ch, VARIANT_BOOL* ok);
  HRESULT SendKey(LONG key, VARIANT_BOOL* ok);
  HRESULT SendKeyAlt(SHORT col, SHORT row, LONG key, VARIANT_BOOL* ok);
  HRESULT SendText(BSTR text, SHORT padSize, VARIANT* padChar, VARIANT_BOOL* ok);
  HRESULT SendTextAlt(SHORT col, SHORT row, BSTR text, SHORT padSize, VARIANT* padChar, VARIANT_BOOL* ok);
  HRESULT SessionId(SHORT* out);
  HRESULT SessionPwd(BSTR* out);
  HRESULT SessionUser(BSTR* out);
  HRESULT SetBase(BSTR menu, VARIANT_BOOL* ok);
  HRESULT SetCursor(SHORT col, SHORT row, VARIANT_BOOL* ok);
  HRESULT SetDelay(LONG ms, VARIANT_BOOL* ok);
  HRESULT SetSession(VARIANT* source, VARIANT_BOOL* ok);
  HRESULT SetTimeout(LONG seconds, VARIANT_BOOL* ok);
  HRESULT WaitForCursor(SHORT col, SHORT row, SHORT seconds, VARIANT_BOOL* ok);
  HRESULT WaitForCursorMove(SHORT seconds, VARIANT_BOOL* ok);
  HRESULT WaitForHost(SHORT seconds, VARIANT_BOOL* ok);
  HRESULT WaitForScreen(BSTR name, SHORT seconds, VARIANT_BOOL* ok);
  HRESULT WaitForText(BSTR text, SHORT seconds, SHORT col, SHORT row, VARIANT_BOOL* ok);
  HRESULT WaitForWrite(SHORT col, SHORT row, SHORT seconds, VARIANT_BOOL* ok);
  HRESULT CallMacro(vx::DispCall& call);

  // ---- For the runtime ----
  bool TrySetSession(LONG index) override;
  bool RunGoToScreen(const WCHAR* screen) override;
  bool TryLogOn(const WCHAR* user, const WCHAR* password, const WCHAR* menu) override;
  bool TryLogOff() override;
  // A character or key the runtime forwards to the session of a connection.
  void ForwardChar(LONG index, WCHAR c) override;
  void ForwardKey(LONG index, LONG key, bool modifier) override;
  bool CaptureScreen(LONG index, CbyteBuf& stream) override;
  // Scraping holds one BeginTrans level on the connection until it stops;
  // starting again while it runs only takes the screen anew.
  bool Scrape(LONG index, bool start, CbyteBuf& stream) override;
  // BeginTrans without a screen request and CommitTrans, on the current session.
  bool TryBeginTrans();
  bool TryCommitTrans();
  // OnEscape, OnCursor and OnFkey cancel the key when their handler stops
  // what runs (the stop flag): nothing goes to the host then.
  void TranslateChar(WCHAR c);
  void TranslateKey(LONG key, bool modifier);
  static const WCHAR* ErrorText(LONG number);
  // Runs a macro of a session's connector with n values; the values it hands
  // back (at most n) are appended to `back`, which the caller clears. The
  // connector's result code (enMacroResults).
  static LONG RunConnectorMacro(IioSM* sm, BSTR name, const VARIANT* values, LONG n, std::vector<VARIANT>& back);
  static constexpr LONG kMacroSucceeded = 8;

  LONG Session() const { return m_nSession; }
  void SetSessionIndex(LONG index) override { m_nSession = index; }
  // Milliseconds a host call may wait for the session to take it.
  LONG Timeout() const { return m_nTimeout; }
  // Milliseconds of the pause after each input.
  LONG Delay() const { return m_nDelay; }
  // The longest wait a script can ask for, in seconds (the largest Integer).
  static constexpr LONG kMaxWaitSeconds = 32767;
  static constexpr LONG kDefaultTimeoutMs = 5000;

 private:
  // The common frame: a configured session and one use of its connector.
  vx::ComPtr<IioSM> Acquire(const WCHAR* method, CvbaConnUse& use, const WCHAR* item = nullptr);
  void Report(const WCHAR* method, const WCHAR* text, const WCHAR* parameter = u"");
  void Trace(const WCHAR* method, DWORD start);
  // Calls until the session takes the call; false when it never did.
  template <class Call>
  bool Waiting(IioSM* sm, Call&& call);
  bool WaitForInput();
  // Waits up to ms for messages, then works through at most 50 of them;
  // false when the program is quitting (the quit stays for the outer loop,
  // and the wait ends).
  static bool PumpMessages(DWORD ms);
  // SetCursor as an Alt member does it, then the rest when it worked.
  template <class Then>
  HRESULT Alt(const WCHAR* method, SHORT col, SHORT row, VARIANT_BOOL* ok, Then&& then);
  void PauseAfterInput();
  bool EventCancelled() const;
  // SendCTRL, SendKey, SendText and SetCursor after the frame.
  template <class Call>
  bool Input(const WCHAR* method, IioSM* sm, Call&& call);
  HRESULT WaitFor(const WCHAR* method, LONG condition, SHORT col, SHORT row, const WCHAR* text, SHORT seconds,
                  VARIANT_BOOL* ok);
  HRESULT Colour(SHORT col, SHORT row, int which, SHORT* out);
  // Resolves "Base" and "This"; store: the target becomes "This".
  void CheckName(std::u16string& name, bool store);
  bool Shown(const std::u16string& screen);
  bool RunNavigation(BYTE bit, const std::u16string& screen, const WCHAR* function);
  bool NavigateTo(IioSM* sm, CioDataConn* conn, const std::u16string& target);
  bool ReturnToMainMenu(const std::u16string& menu);
  bool AbortNavigation(const std::u16string& menu);
  bool LogOnToMainMenu(std::u16string menu);
  std::u16string BaseMenu(IioSM* sm);
  // Runs a call with the session of that connection, then the session before.
  template <class Call>
  void InSession(LONG index, Call&& call);
  // The connector of a screen-mapping connection, for the runtime's screen
  // calls: null, with nothing reported, when the connection is none of that.
  vx::ComPtr<IioSM> ScreenConnector(LONG index, CvbaConnUse& use);

  LONG m_nSession = -1;
  BYTE m_nNavigationFlags = 0;
  LONG m_nNavigationDepth = 0;
  LONG m_nTimeout = kDefaultTimeoutMs;
  LONG m_nDelay = 0;
  DWORD m_dwInputWaitStart = 0;
  LONG m_nTraceThreshold = 0;
  bool m_bInsideAltCall = false;
  std::u16string m_strThisScreen;
  std::map<LONG, bool> m_Scraping;  // connections being scraped: whether the scraping holds a lock level
  CmErrorInfo* ErrorRecord() override { return &m_ErrorInfo; }
  CmErrorInfo m_ErrorInfo;
  CmTraceInfo m_TraceInfo;
};
