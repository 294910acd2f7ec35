/*
 * Drives a host terminal session for scripts through the connector's IioSM interface. A member
 * that needs the session calls Acquire, which finds the connection numbered m_nSession and holds
 * it through a CvbaConnUse for the length of the call. Screen input and reading then go through
 * Waiting, which repeats the connector call until it is processed or the wait is given up; Input
 * adds error reporting and the script's delay for keys, text and cursor moves. BeginTrans takes a
 * hold on the host that outlasts the call, and CommitTrans gives it back. Keys forwarded by the
 * runtime and screen captures use the same machinery for a session index they are given.
 */
#include "engine/script/classes/CvbaSM.h"

#include <algorithm>

#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "engine/screens/CmTextLayout.h"
#include "engine/script/CvbaChannel.h"
#include "engine/script/EnvTypeLib.h"
#include "platform/kernel/Clock.h"
#include "platform/window/Window.h"

namespace {

using vx::Method;
using S = CvbaSM;

// The texts must agree with the C++ parameter lists: a script Integer has 16 bits and pairs with
// SHORT, a Long has 32 and pairs with LONG. CallMacro takes the raw call instead, because its
// ParamArray has no fixed length.
constexpr vx::DispMember kMembers[] = {
    Method<&S::BeginTrans>(1, u"BeginTrans(Optional ScreenRequest As Variant) As Boolean"),
    Method<&S::CommitTrans>(2, u"CommitTrans() As Boolean"),
    Method<&S::Connected>(3, u"Connected() As Boolean"),
    Method<&S::CurScreen>(4, u"CurScreen() As String"),
    Method<&S::FindText>(5, u"FindText(Text As String, StartCol As Integer, StartRow As Integer, "
                            u"Optional ByRef FoundCol As Variant, Optional ByRef FoundRow As Variant) As Boolean"),
    Method<&S::GetArea>(6, u"GetArea(StartCol As Integer, StartRow As Integer, EndCol As Integer, EndRow As Integer, "
                           u"ByRef AreaText As Variant, Optional TrimData As Boolean = False, "
                           u"Optional AppendData As Boolean = False) As Boolean"),
    Method<&S::GetAttribute>(7, u"GetAttribute(Col As Integer, Row As Integer) As Integer"),
    Method<&S::GetBackColor>(8, u"GetBackColor(Col As Integer, Row As Integer) As Integer"),
    Method<&S::GetCursor>(9, u"GetCursor(ByRef Col As Variant, ByRef Row As Variant)"),
    Method<&S::GetForeColor>(10, u"GetForeColor(Col As Integer, Row As Integer) As Integer"),
    Method<&S::GetText>(11, u"GetText(Col As Integer, Row As Integer, Length As Integer, ByRef ScreenText As Variant, "
                            u"Optional TrimValue As Boolean = False)"),
    Method<&S::GoToScreen>(12, u"GoToScreen(ScreenName As String) As Boolean"),
    Method<&S::IsScreen>(13, u"IsScreen(ScreenName As String) As Boolean"),
    Method<&S::LogOff>(14, u"LogOff() As Boolean"),
    Method<&S::LogOn>(15, u"LogOn(Optional UserId As Variant, Optional Password As Variant, "
                          u"Optional StartMenu As Variant) As Boolean"),
    Method<&S::PadInput>(16, u"PadInput(ByRef Text As Variant, Length As Integer)"),
    Method<&S::PingHost>(17, u"PingHost() As Boolean"),
    Method<&S::ResetConnection>(18, u"ResetConnection()"),
    Method<&S::SendCTRL>(19, u"SendCTRL(Char As String) As Boolean"),
    Method<&S::SendCTRLAlt>(20, u"SendCTRLAlt(Col As Integer, Row As Integer, Char As String) As Boolean"),
    Method<&S::SendKey>(21, u"SendKey(KeyCode As Long) As Boolean"),
    Method<&S::SendKeyAlt>(22, u"SendKeyAlt(Col As Integer, Row As Integer, KeyCode As Long) As Boolean"),
    Method<&S::SendText>(23, u"SendText(Text As String, Optional PadSize As Integer = 0, "
                             u"Optional PadChar As Variant) As Boolean"),
    Method<&S::SendTextAlt>(24, u"SendTextAlt(Col As Integer, Row As Integer, Text As String, "
                                u"Optional PadSize As Integer = 0, Optional PadChar As Variant) As Boolean"),
    Method<&S::SessionId>(25, u"SessionId() As Integer"),
    Method<&S::SessionPwd>(26, u"SessionPwd() As String"),
    Method<&S::SessionUser>(27, u"SessionUser() As String"),
    Method<&S::SetBase>(28, u"SetBase(MainMenu As String) As Boolean"),
    Method<&S::SetCursor>(29, u"SetCursor(Col As Integer, Row As Integer) As Boolean"),
    Method<&S::SetDelay>(30, u"SetDelay(MilliSeconds As Long) As Boolean"),
    Method<&S::SetSession>(31, u"SetSession(Source As Variant) As Boolean"),
    Method<&S::SetTimeout>(32, u"SetTimeout(Seconds As Long) As Boolean"),
    Method<&S::WaitForCursor>(33, u"WaitForCursor(Col As Integer, Row As Integer, Seconds As Integer) As Boolean"),
    Method<&S::WaitForCursorMove>(34, u"WaitForCursorMove(Seconds As Integer) As Boolean"),
    Method<&S::WaitForHost>(35, u"WaitForHost(Seconds As Integer) As Boolean"),
    Method<&S::WaitForScreen>(36, u"WaitForScreen(ScreenName As String, Seconds As Integer) As Boolean"),
    Method<&S::WaitForText>(37, u"WaitForText(Text As String, Seconds As Integer, Optional Col As Integer = 0, "
                                u"Optional Row As Integer = 0) As Boolean"),
    Method<&S::WaitForWrite>(38, u"WaitForWrite(Col As Integer, Row As Integer, Seconds As Integer) As Boolean"),
    Method<&S::CallMacro>(39, u"CallMacro(MacroName As String, ParamArray Params()) As Long"),
};

constexpr const WCHAR* kNoHost = u"no host connection configured";

// A null BSTR stands for an empty string in COM, but building a std::u16string from a null pointer
// is undefined, hence the test.
std::u16string Bstr(BSTR b) { return b ? std::u16string(b) : std::u16string(); }

// Frees a BSTR out argument's text after reading it.
struct OutText {
  BSTR b = nullptr;
  // SysFreeString accepts null, so an argument the connector did not fill needs no check.
  ~OutText() { SysFreeString(b); }
  // Lets the holder stand where a BSTR* is expected, as with &id in CurScreen. It also means that
  // the address of the struct itself can't be taken in the usual way.
  BSTR* operator&() { return &b; }
  std::u16string Text() const { return Bstr(b); }
};

}  // namespace

const vx::DispInterface CvbaSM::kDispInterface{"5E2A7C31-0500-7662-6153-4D0000000000"_guid, u"_vbaSM", kMembers,
                                               &kVexloEnvLib,
                                               TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

// False tells the caller to give up at once; the loops below treat it like a stop.
bool CvbaSM::PumpMessages(DWORD ms) { return vbachannel::PumpMessages(ms, 50); }

// The threshold is in milliseconds, and Trace takes 0 as tracing switched off.
CvbaSM::CvbaSM() { m_nTraceThreshold = CmDynArray::Shared().GetGroupInt(GetEnvProps().GetText(), 94, 0); }

CvbaSM::~CvbaSM() {
  if (m_pEnv && m_pEnv->m_pScreenMapping == this) m_pEnv->m_pScreenMapping = nullptr;
}

CvbaLink& CvbaSM::Attach(CmEnvironment* env) {
  // Done while m_pEnv still names the old environment. The slot is left alone if another object
  // has taken it over.
  if (m_pEnv && m_pEnv->m_pScreenMapping == this) m_pEnv->m_pScreenMapping = nullptr;
  CvbaLink::Attach(env);
  if (env) env->m_pScreenMapping = this;
  return *this;
}

// Maps a connector error number to its text: 3 gives kPositive[2], "No input fields available",
// and -4 gives kNegative[3], "Requested item not found". Any number outside 1 to 8 and -1 to -14
// gives an empty text, not null. The bounds repeat the lengths of the two tables and have to
// change with them.
const WCHAR* CvbaSM::ErrorText(LONG number) {
  static const WCHAR* const kPositive[] = {u"Terminal keyboard is currently locked", u"Input required for current field",
                                          u"No input fields available", u"Not currently in input field",
                                          u"Action not allowed in this field", u"Not a numeric field",
                                          u"Invalid character encountered for field type",
                                          u"Text to INT32 for current field"};
  static const WCHAR* const kNegative[] = {
      u"Host session not available",     u"Host session is busy/locked",       u"Feature is not currently supported",
      u"Requested item not found",       u"scripting error",                   u"Unable to identify current screen",
      u"MenuToScreen error detected",    u"ScreenToMenu error detected",       u"AbortNavigation error detected",
      u"Session logoff error detected",  u"Unable to identify requested screen", u"Unable to save item",
      u"Host session not defined/found", u"incorrect number of parameters"};
  if (number >= 1 && number <= 8) return kPositive[number - 1];
  if (number <= -1 && number >= -14) return kNegative[-number - 1];
  return u"";
}

// ---- The frame --------------------------------------------------------------------------

void CvbaSM::Report(const WCHAR* method, const WCHAR* text, const WCHAR* parameter) {
  // Once the queue is full, further reports are dropped, so a script that loops over a dead
  // session can't grow the list without end.
  if (!m_pEnv || m_pEnv->Errors().size() >= kMaxQueuedErrors) return;
  ReportScriptError(m_pEnv, m_ErrorInfo, u"SM", method, parameter, text, false);
}

void CvbaSM::Trace(const WCHAR* method, DWORD start) {
  // The unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFFF0 and an
  // end of 0x10 give 0x20, that is 32 ms.
  DWORD elapsed = GetTickCount() - start;
  // A call that took exactly the threshold is still logged.
  if (m_nTraceThreshold == 0 || elapsed < static_cast<DWORD>(m_nTraceThreshold)) return;
  CioDataConn* conn = ConnectionAt(m_pEnv, m_nSession);
  m_TraceInfo.Clear();
  m_TraceInfo.method.SetText(u"SM.");
  m_TraceInfo.method.Append(method);
  m_TraceInfo.detailText.SetText(conn ? conn->GetSourceName() : u"");
  m_TraceInfo.detailNumber = static_cast<LONG>(elapsed);
  g_IPC.LogTrace(m_TraceInfo);
}

// Gives the session's connector, or an empty pointer when it can't be had. A missing connection is
// reported here under the caller's method name; a refusal by use.Host adds no report of its own.
// Callers declare the CvbaConnUse before the pointer, so that the pointer is released first, while
// the host is still held.
vx::ComPtr<IioSM> CvbaSM::Acquire(const WCHAR* method, CvbaConnUse& use, const WCHAR* item) {
  CioDataConn* conn = ConnectionAt(m_pEnv, m_nSession);
  if (!conn) {
    Report(method, kNoHost);
    return {};
  }
  if (!use.Host(m_nSession, item)) return {};
  return use.Other<IioSM>(IID_IioSM);
}

// Waits between two asks of Waiting: true means ask again, false means give up. It returns early
// once m_bHostInputWait has been cleared, and otherwise after a fifth of the time-out, so that a
// lost notice costs a delay and not the whole call.
bool CvbaSM::WaitForInput() {
  DWORD t0 = GetTickCount();
  for (;;) {
    // With a time-out of 10000 ms the session is asked again after a little more than 2000 ms,
    // even without a notice.
    if (GetTickCount() - t0 > static_cast<DWORD>(m_nTimeout) / 5) return true;
    // Pumping can run other code, so the environment and its stop flag are looked at afresh
    // afterwards, and the flag once more after the notices are taken.
    if (!PumpMessages(50) || !m_pEnv || m_pEnv->m_bStop) return false;
    TakeQueuedNotices(*m_pEnv);
    if (m_pEnv->m_bStop) return false;
    // The time-out bounds the whole call: a session that says it is ready and
    // then refuses again must not keep the call going for ever.
    if (GetTickCount() - m_dwInputWaitStart >= static_cast<DWORD>(m_nTimeout)) {
      Report(u"CvbaSM::WaitForInput", u"Host session is busy/locked");
      return false;
    }
    if (!m_pEnv->m_bHostInputWait) return true;
  }
}

// Makes the connector call at least once and repeats it until it sets its processed flag. False
// means that the wait was given up, through the time-out, a stop or a failed pump; results the
// call may have left are then not to be used. The start time is taken once, before the loop, so
// WaitForInput measures the time-out over all the repeats.
template <class Call>
bool CvbaSM::Waiting(IioSM* sm, Call&& call) {
  m_dwInputWaitStart = GetTickCount();
  for (;;) {
    // Armed for each ask: only a readiness reported after this refusal
    // brings the next ask forward.
    if (m_pEnv) m_pEnv->m_bHostInputWait = true;
    // Reset for each ask, so that the answer of an earlier one can't end the loop.
    VARIANT_BOOL processed = VARIANT_FALSE;
    call(sm, processed);
    if (processed) return true;
    if (!WaitForInput()) return false;
  }
}

// Holds the script for the SetDelay time after an input, in slices of up to 20 ms so that messages
// still get through. Inside an Alt member the cursor move is exempt, and the pause comes once,
// after the key or text.
void CvbaSM::PauseAfterInput() {
  if (m_nDelay <= 0 || m_bInsideAltCall) return;
  DWORD start = GetTickCount();
  while (GetTickCount() - start < static_cast<DWORD>(m_nDelay)) {
    if (!PumpMessages(20) || !m_pEnv || m_pEnv->m_bStop) return;
  }
}

// Runs an input call through Waiting and answers True just when it was processed without an error.
// An error number is reported even if the input was not processed. A processed input is followed
// by the pause even when it ended in an error. The connector's noInput flag is received but has no
// effect on the answer.
template <class Call>
bool CvbaSM::Input(const WCHAR* method, IioSM* sm, Call&& call) {
  // Declared outside the lambda, so that the number from the last ask is still there after the
  // loop.
  LONG error = 0;
  bool processed = Waiting(sm, [&](IioSM* s, VARIANT_BOOL& done) {
    VARIANT_BOOL noInput = VARIANT_FALSE;
    call(s, &error, &noInput, &done);
  });
  if (error != 0) Report(method, ErrorText(error));
  if (!processed) return false;
  PauseAfterInput();
  return error == 0;
}

// ---- Input ------------------------------------------------------------------------------

HRESULT CvbaSM::SendKey(LONG key, VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VARIANT_FALSE;
    CvbaConnUse use(m_pEnv);
    vx::ComPtr<IioSM> sm = Acquire(u"CvbaSM::SendKey", use);
    // No session is no failure of the call: the script gets False, and the reason, where there is
    // one to report, has gone to the error list. The other members do the same with their own
    // empty result.
    if (!sm) return S_OK;
    DWORD start = GetTickCount();
    bool done = Input(u"CvbaSM::SendKey", sm.Get(), [&](IioSM* s, LONG* e, VARIANT_BOOL* n, VARIANT_BOOL* p) {
      // The script passes 32 bits and the connector takes 16, so the upper half of the key code is
      // cut off.
      s->SendKey(NotifyWindow(m_pEnv), static_cast<SHORT>(key), e, n, p);
    });
    Trace(u"CvbaSM::SendKey", start);
    *ok = VBool(done);
    return S_OK;
  });
}

HRESULT CvbaSM::SendCTRL(BSTR ch, VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VARIANT_FALSE;
    CvbaConnUse use(m_pEnv);
    vx::ComPtr<IioSM> sm = Acquire(u"CvbaSM::SendCTRL", use);
    if (!sm) return S_OK;
    // The first character alone counts. A null or empty string gives 0, which is still sent.
    WCHAR c = ch && *ch ? ch[0] : 0;
    // Raises a to z to capitals, so "c" (99) and "C" (67) send the same control key; other
    // characters pass unchanged.
    if (c >= u'a' && c <= u'z') c = static_cast<WCHAR>(c - 32);
    DWORD start = GetTickCount();
    bool done = Input(u"CvbaSM::SendCTRL", sm.Get(), [&](IioSM* s, LONG* e, VARIANT_BOOL* n, VARIANT_BOOL* p) {
      s->SendCTRL(NotifyWindow(m_pEnv), static_cast<SHORT>(c), e, n, p);
    });
    Trace(u"CvbaSM::SendCTRL", start);
    *ok = VBool(done);
    return S_OK;
  });
}

HRESULT CvbaSM::SendText(BSTR text, SHORT padSize, VARIANT* padChar, VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VARIANT_FALSE;
    CvbaConnUse use(m_pEnv);
    vx::ComPtr<IioSM> sm = Acquire(u"CvbaSM::SendText", use);
    if (!sm) return S_OK;
    CstrBuf send(TextOf(text));
    // Without a positive size the text goes out as it is, and padChar is not looked at;
    // TranslateChar relies on that when it passes null.
    if (padSize > 0) {
      CstrBuf fill;
      ArgText(padChar, fill);
      // The first character of the fill counts, with a blank when none is given. At width 5, "42"
      // becomes "00042" with a fill of "0" and "42***" with "*".
      WCHAR f = fill.IsEmpty() ? u' ' : fill.GetText()[0];
      CmTextLayout layout;
      layout.SetText(TextOf(text));
      send.Empty();
      // A fill of zeros keeps numbers right-aligned, as host fields expect them.
      layout.PadToWidth(send, 0, padSize, f == u'0' ? CmTextLayout::kAlignRight : CmTextLayout::kAlignLeft, f);
    }
    // One string serves all the repeats of the ask, so it is freed after Input has returned, not
    // inside the lambda.
    BSTR b = SysAllocString(send.GetText());
    DWORD start = GetTickCount();
    bool done = Input(u"CvbaSM::SendText", sm.Get(), [&](IioSM* s, LONG* e, VARIANT_BOOL* n, VARIANT_BOOL* p) {
      s->SendText(NotifyWindow(m_pEnv), b, e, n, p);
    });
    SysFreeString(b);
    Trace(u"CvbaSM::SendText", start);
    *ok = VBool(done);
    return S_OK;
  });
}

HRESULT CvbaSM::SetCursor(SHORT col, SHORT row, VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VARIANT_FALSE;
    CvbaConnUse use(m_pEnv);
    vx::ComPtr<IioSM> sm = Acquire(u"CvbaSM::SetCursor", use);
    if (!sm) return S_OK;
    DWORD start = GetTickCount();
    bool done = Input(u"CvbaSM::SetCursor", sm.Get(), [&](IioSM* s, LONG* e, VARIANT_BOOL* n, VARIANT_BOOL* p) {
      s->SetCursor(NotifyWindow(m_pEnv), col, row, e, n, p);
    });
    Trace(u"CvbaSM::SetCursor", start);
    *ok = VBool(done);
    return S_OK;
  });
}

// Moves the cursor and then runs the second input, given as then. If the move fails, the second
// input is not sent, since it would land wherever the cursor happens to be.
template <class Then>
HRESULT CvbaSM::Alt(const WCHAR* method, SHORT col, SHORT row, VARIANT_BOOL* ok, Then&& then) {
  return GuardMember([&] {
    *ok = VARIANT_FALSE;
    // The Alt member's own frame: a missing session is reported under its name,
    // and one use of the connector spans both calls.
    CvbaConnUse use(m_pEnv);
    if (!Acquire(method, use)) return S_OK;
    // Keeps SetCursor from pausing. The flag has to be down again before then() runs, or the
    // SetDelay pause would be lost altogether.
    m_bInsideAltCall = true;
    SetCursor(col, row, ok);
    m_bInsideAltCall = false;
    // Up to here ok holds the answer of the cursor move; then() overwrites it with that of the
    // second input, which is what the script sees.
    return *ok ? then() : S_OK;
  });
}

HRESULT CvbaSM::SendCTRLAlt(SHORT col, SHORT row, BSTR ch, VARIANT_BOOL* ok) {
  return Alt(u"CvbaSM::SendCTRLAlt", col, row, ok, [&] { return SendCTRL(ch, ok); });
}
HRESULT CvbaSM::SendKeyAlt(SHORT col, SHORT row, LONG key, VARIANT_BOOL* ok) {
  return Alt(u"CvbaSM::SendKeyAlt", col, row, ok, [&] { return SendKey(key, ok); });
}
HRESULT CvbaSM::SendTextAlt(SHORT col, SHORT row, BSTR text, SHORT padSize, VARIANT* padChar, VARIANT_BOOL* ok) {
  return Alt(u"CvbaSM::SendTextAlt", col, row, ok, [&] { return SendText(text, padSize, padChar, ok); });
}

// Works on the text alone and needs no session. The padded text goes back into the caller's
// variable: "AB" with length 4 becomes "AB" and two blanks.
HRESULT CvbaSM::PadInput(VARIANT* text, SHORT length) {
  return GuardMember([&] {
    CstrBuf in, out;
    ArgText(text, in);
    CmTextLayout layout;
    layout.SetText(in.GetText());
    layout.PadToWidth(out, 0, length, CmTextLayout::kAlignLeft, u' ');
    PutArgString(text, out.GetText());
    return S_OK;
  });
}

HRESULT CvbaSM::SetDelay(LONG ms, VARIANT_BOOL* ok) {
  // The pause follows every input: no longer than the longest wait, or one
  // keystroke would hold the engine thread for weeks.
  m_nDelay = std::clamp<LONG>(ms, 0, kMaxWaitSeconds * 1000);
  *ok = VARIANT_TRUE;
  return S_OK;
}
// The cap comes before the multiplication: 3,000,000 seconds times 1000 would not fit a 32-bit
// LONG. WaitForInput casts the result to DWORD and so depends on its not being negative.
HRESULT CvbaSM::SetTimeout(LONG seconds, VARIANT_BOOL* ok) {
  // Kept within what a wait can be: a negative time-out gives the default, a
  // huge one the longest wait, so that neither wraps into weeks of waiting.
  m_nTimeout = seconds < 0 ? kDefaultTimeoutMs : std::min(seconds, kMaxWaitSeconds) * 1000;
  *ok = VARIANT_TRUE;
  return S_OK;
}

// ---- Reading ----------------------------------------------------------------------------

HRESULT CvbaSM::CurScreen(BSTR* out) {
  return GuardMember([&] {
    // Set first, so that every early return hands the script a valid empty string.
    ResultBstr(out, u"");
    CvbaConnUse use(m_pEnv);
    vx::ComPtr<IioSM> sm = Acquire(u"CvbaSM::CurScreen", use);
    if (!sm) return S_OK;
    VARIANT_BOOL found = VARIANT_FALSE;
    OutText id;
    DWORD start = GetTickCount();
    bool processed = Waiting(sm.Get(), [&](IioSM* s, VARIANT_BOOL& p) { s->FindScreen(NotifyWindow(m_pEnv), &found, &id, &p); });
    Trace(u"CvbaSM::CurScreen", start);
    if (processed && found) ResultBstr(out, id.Text().c_str());
    // Reported just for a processed ask. When the ask ran into the time-out, WaitForInput has
    // already reported the busy session.
    if (processed && !found) Report(u"CvbaSM::CurScreen", u"cannot identify current screen", use.Conn()->GetSourceName());
    return S_OK;
  });
}

HRESULT CvbaSM::IsScreen(BSTR name, VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VARIANT_FALSE;
    std::u16string screen = Bstr(name);
    CheckName(screen, false);
    *ok = VBool(Shown(screen));
    return S_OK;
  });
}

bool CvbaSM::Shown(const std::u16string& screen) {
  // An empty name, or one that starts with "(", counts as shown without a word to the host, even
  // when there is no session.
  if (screen.empty() || screen[0] == u'(') return true;
  CvbaConnUse use(m_pEnv);
  vx::ComPtr<IioSM> sm = Acquire(u"CvbaSM::IsScreen", use);
  if (!sm) return false;
  VARIANT_BOOL match = VARIANT_FALSE;
  BSTR id = SysAllocString(screen.c_str());
  DWORD start = GetTickCount();
  bool processed = Waiting(sm.Get(), [&](IioSM* s, VARIANT_BOOL& p) { s->IsScreen(NotifyWindow(m_pEnv), id, &match, &p); });
  SysFreeString(id);
  Trace(u"CvbaSM::IsScreen", start);
  // An ask that was given up answers False, like a screen that does not match; a caller can't tell
  // the two apart from the result.
  return processed && match;
}

HRESULT CvbaSM::GetText(SHORT col, SHORT row, SHORT length, VARIANT* text, VARIANT_BOOL trim) {
  return GuardMember([&] {
    // The caller's text is emptied before the session is looked for, so after a failure it holds
    // nothing left from an earlier read.
    PutArgString(text, u"");
    CvbaConnUse use(m_pEnv);
    vx::ComPtr<IioSM> sm = Acquire(u"CvbaSM::GetText", use);
    if (!sm) return S_OK;
    OutText got;
    DWORD start = GetTickCount();
    bool processed =
        Waiting(sm.Get(), [&](IioSM* s, VARIANT_BOOL& p) { s->GetText(NotifyWindow(m_pEnv), col, row, length, &got, &p); });
    Trace(u"CvbaSM::GetText", start);
    if (!processed) return S_OK;
    std::u16string t = got.Text();
    if (trim) {
      // Blanks alone are trimmed, not tabs or other characters. For two blanks, "AB C" and one
      // blank, a is 2 and b is 5, and substr(2, 4) gives "AB C". A text of nothing but blanks has
      // no first match and becomes empty.
      size_t a = t.find_first_not_of(u' '), b = t.find_last_not_of(u' ');
      t = a == std::u16string::npos ? u"" : t.substr(a, b - a + 1);
    }
    PutArgString(text, t.c_str());
    return S_OK;
  });
}

HRESULT CvbaSM::GetArea(SHORT c1, SHORT r1, SHORT c2, SHORT r2, VARIANT* text, VARIANT_BOOL trim,
                        VARIANT_BOOL append, VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VARIANT_FALSE;
    CvbaConnUse use(m_pEnv);
    vx::ComPtr<IioSM> sm = Acquire(u"CvbaSM::GetArea", use);
    if (!sm) return S_OK;
    CstrBuf before;
    // When appending, the caller's present text goes to the connector as the starting value of
    // area. Otherwise area starts as an empty string.
    if (append) ArgText(text, before);
    OutText area;
    area.b = SysAllocString(before.GetText());
    DWORD start = GetTickCount();
    bool processed = Waiting(sm.Get(), [&](IioSM* s, VARIANT_BOOL& p) {
      s->GetArea(NotifyWindow(m_pEnv), c1, r1, c2, r2, trim, append, &area, &p);
    });
    Trace(u"CvbaSM::GetArea", start);
    // Unlike GetText, a failed read leaves the caller's variable as it was, so text gathered by
    // earlier appending calls is kept.
    if (processed) PutArgString(text, area.Text().c_str());
    *ok = VBool(processed);
    return S_OK;
  });
}

// Serves the three members below, because the connector answers attribute, background and
// foreground in one call. The which argument picks the value and also indexes kMethods, so it must
// be 0, 1 or 2. The answer is -1 when there is no session, the ask was given up or the connector
// gave a negative value.
HRESULT CvbaSM::Colour(SHORT col, SHORT row, int which, SHORT* out) {
  return GuardMember([&] {
    *out = -1;
    static const WCHAR* const kMethods[] = {u"CvbaSM::GetAttribute", u"CvbaSM::GetBackColor", u"CvbaSM::GetForeColor"};
    CvbaConnUse use(m_pEnv);
    vx::ComPtr<IioSM> sm = Acquire(kMethods[which], use);
    if (!sm) return S_OK;
    SHORT attr = -1, back = -1, fore = -1;
    DWORD start = GetTickCount();
    bool processed =
        Waiting(sm.Get(), [&](IioSM* s, VARIANT_BOOL& p) { s->GetAttr(NotifyWindow(m_pEnv), col, row, &attr, &back, &fore, &p); });
    Trace(kMethods[which], start);
    if (!processed) return S_OK;
    // The connector's attributes carry one extra low bit; its colours count from 1.
    if (which == 0 && attr >= 0) *out = static_cast<SHORT>(attr >> 1);
    // A connector colour of 8 becomes 7. A 0 becomes -1, the same answer as for no colour at all.
    if (which == 1 && back >= 0) *out = static_cast<SHORT>(back - 1);
    if (which == 2 && fore >= 0) *out = static_cast<SHORT>(fore - 1);
    return S_OK;
  });
}
HRESULT CvbaSM::GetAttribute(SHORT col, SHORT row, SHORT* out) { return Colour(col, row, 0, out); }
HRESULT CvbaSM::GetBackColor(SHORT col, SHORT row, SHORT* out) { return Colour(col, row, 1, out); }
HRESULT CvbaSM::GetForeColor(SHORT col, SHORT row, SHORT* out) { return Colour(col, row, 2, out); }

HRESULT CvbaSM::GetCursor(VARIANT* col, VARIANT* row) {
  return GuardMember([&] {
    // Both start at -1, which the script sees whenever the position could not be read.
    PutArgLong(col, -1);
    PutArgLong(row, -1);
    CvbaConnUse use(m_pEnv);
    vx::ComPtr<IioSM> sm = Acquire(u"CvbaSM::GetCursor", use);
    if (!sm) return S_OK;
    SHORT c = -1, r = -1;
    DWORD start = GetTickCount();
    bool processed = Waiting(sm.Get(), [&](IioSM* s, VARIANT_BOOL& p) { s->GetCursor(NotifyWindow(m_pEnv), &c, &r, &p); });
    Trace(u"CvbaSM::GetCursor", start);
    if (processed) {
      PutArgLong(col, c);
      PutArgLong(row, r);
    }
    return S_OK;
  });
}

HRESULT CvbaSM::FindText(BSTR text, SHORT col, SHORT row, VARIANT* foundCol, VARIANT* foundRow, VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VARIANT_FALSE;
    // The two positions are optional, so a variable is written just when the script passed one. It
    // then holds -1 unless the text is found.
    if (Given(foundCol)) PutArgLong(foundCol, -1);
    if (Given(foundRow)) PutArgLong(foundRow, -1);
    CvbaConnUse use(m_pEnv);
    vx::ComPtr<IioSM> sm = Acquire(u"CvbaSM::FindText", use);
    if (!sm) return S_OK;
    VARIANT_BOOL found = VARIANT_FALSE;
    SHORT c = -1, r = -1;
    DWORD start = GetTickCount();
    bool processed = Waiting(sm.Get(), [&](IioSM* s, VARIANT_BOOL& p) {
      s->FindText(NotifyWindow(m_pEnv), text, col, row, &found, &c, &r, &p);
    });
    Trace(u"CvbaSM::FindText", start);
    // The connector's position counts just when the text was found; c and r are not used
    // otherwise.
    if (processed && found) {
      if (Given(foundCol)) PutArgLong(foundCol, c);
      if (Given(foundRow)) PutArgLong(foundRow, r);
    }
    *ok = VBool(processed && found);
    return S_OK;
  });
}

HRESULT CvbaSM::PingHost(VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VARIANT_FALSE;
    CvbaConnUse use(m_pEnv);
    vx::ComPtr<IioSM> sm = Acquire(u"CvbaSM::PingHost", use);
    if (!sm) return S_OK;
    DWORD start = GetTickCount();
    // Asked once and outside Waiting, because the call has no processed flag: the connector's
    // answer goes straight to the script.
    sm->ConnPing(ok);
    Trace(u"CvbaSM::PingHost", start);
    return S_OK;
  });
}

// Answers without acquiring the host, so unlike the other members it does not take a use of the
// connection, and a missing connection is plain False without a report.
HRESULT CvbaSM::Connected(VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VARIANT_FALSE;
    CioDataConn* conn = ConnectionAt(m_pEnv, m_nSession);
    if (!conn) return S_OK;
    // For a pooled connection the question goes to the environment's host object and not to a
    // connector.
    if (conn->IsPooled()) {
      *ok = VBool(m_pEnv->m_Host.ConnAvailable(m_nSession));
      return S_OK;
    }
    vx::ComPtr<IioSM> sm;
    // If the state is 4 or lower, if there is no connector object or if it lacks the interface, sm
    // stays empty and the answer remains False.
    if (conn->GetState() > 4 && conn->GetOther()) conn->GetOther()->QueryInterface(IID_IioSM, sm.PutVoid());
    if (sm) sm->ConnTest(ok);
    return S_OK;
  });
}

HRESULT CvbaSM::SessionId(SHORT* out) {
  return GuardMember([&] {
    *out = -1;
    CvbaConnUse use(m_pEnv);
    // The number comes from the connection acquired, so a session that can't be had gives -1 even
    // though m_nSession is set.
    if (Acquire(u"CvbaSM::SessionId", use)) *out = static_cast<SHORT>(use.Conn()->GetIndex());
    return S_OK;
  });
}

HRESULT CvbaSM::SessionUser(BSTR* out) {
  return GuardMember([&] {
    ResultBstr(out, u"");
    CvbaConnUse use(m_pEnv);
    vx::ComPtr<IioSM> sm = Acquire(u"CvbaSM::SessionUser", use);
    if (!sm) return S_OK;
    OutText user, password;
    // The connector hands out both values in one call; the one not asked for is freed by its
    // holder.
    sm->GetUserInfo(&user, &password);
    ResultBstr(out, user.Text().c_str());
    return S_OK;
  });
}

HRESULT CvbaSM::SessionPwd(BSTR* out) {
  return GuardMember([&] {
    ResultBstr(out, u"");
    CvbaConnUse use(m_pEnv);
    vx::ComPtr<IioSM> sm = Acquire(u"CvbaSM::SessionPwd", use);
    if (!sm) return S_OK;
    OutText user, password;
    sm->GetUserInfo(&user, &password);
    ResultBstr(out, password.Text().c_str());
    return S_OK;
  });
}

// ---- Waits ------------------------------------------------------------------------------

HRESULT CvbaSM::WaitFor(const WCHAR* method, LONG condition, SHORT col, SHORT row, const WCHAR* text, SHORT seconds,
                        VARIANT_BOOL* ok) {
  // Looks at the condition about every 50 ms until it holds or the caller's seconds have passed.
  // These seconds are the only limit here; the SetTimeout value plays no part. The test comes
  // before the time check, so a condition that already holds gives True even with 0 seconds.
  return GuardMember([&] {
    *ok = VARIANT_FALSE;
    CvbaConnUse use(m_pEnv);
    vx::ComPtr<IioSM> sm = Acquire(method, use);
    if (!sm) return S_OK;
    BSTR b = SysAllocString(text ? text : u"");
    DWORD start = GetTickCount();
    // A condition that never holds is no error: the answer is just False.
    for (;;) {
      VARIANT_BOOL passed = VARIANT_FALSE;
      sm->WaitForCondition(NotifyWindow(m_pEnv), condition, col, row, b, &passed);
      if (passed) {
        *ok = VARIANT_TRUE;
        break;
      }
      if (!PumpMessages(50)) break;
      // A negative wait is no wait: the condition is looked at once.
      const DWORD limit = seconds > 0 ? static_cast<DWORD>(seconds) * 1000 : 0;
      // The environment is checked after the pump and before the next round uses it. The largest
      // SHORT, 32767 seconds, makes 32,767,000 ms and fits a DWORD.
      if (!m_pEnv || m_pEnv->m_bStop || GetTickCount() - start > limit) break;
    }
    SysFreeString(b);
    Trace(method, start);
    return S_OK;
  });
}

HRESULT CvbaSM::WaitForCursor(SHORT col, SHORT row, SHORT seconds, VARIANT_BOOL* ok) {
  return WaitFor(u"CvbaSM::WaitForCursor", kSmWaitCursor, col, row, u"", seconds, ok);
}
HRESULT CvbaSM::WaitForCursorMove(SHORT seconds, VARIANT_BOOL* ok) {
  return WaitFor(u"CvbaSM::WaitForCursorMove", kSmWaitCursorMove, 0, 0, u"", seconds, ok);
}
HRESULT CvbaSM::WaitForHost(SHORT seconds, VARIANT_BOOL* ok) {
  return WaitFor(u"CvbaSM::WaitForHost", kSmWaitHost, 0, 0, u"", seconds, ok);
}
HRESULT CvbaSM::WaitForScreen(BSTR name, SHORT seconds, VARIANT_BOOL* ok) {
  std::u16string screen = Bstr(name);
  // The name is checked before WaitFor runs, and the wait uses the string as CheckName leaves it.
  CheckName(screen, false);
  return WaitFor(u"CvbaSM::WaitForScreen", kSmWaitScreen, 0, 0, screen.c_str(), seconds, ok);
}
HRESULT CvbaSM::WaitForText(BSTR text, SHORT seconds, SHORT col, SHORT row, VARIANT_BOOL* ok) {
  return WaitFor(u"CvbaSM::WaitForText", kSmWaitText, col, row, TextOf(text), seconds, ok);
}
HRESULT CvbaSM::WaitForWrite(SHORT col, SHORT row, SHORT seconds, VARIANT_BOOL* ok) {
  return WaitFor(u"CvbaSM::WaitForWrite", kSmWaitWrite, col, row, u"", seconds, ok);
}

// ---- Sessions and locks -----------------------------------------------------------------

HRESULT CvbaSM::SetSession(VARIANT* source, VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VARIANT_FALSE;
    // Stays -1 when there is no data environment, and the check on the index below then ends the
    // call with a report.
    int index = -1;
    CioDataEnv* data = DataEnvOf(m_pEnv);
    const VARIANT* name = VarDeref(source);
    CstrBuf text;
    if (name) ArgText(name, text);
    if (data) {
      CmDataServices services(data);
      // A connection or a host (screen object) name; an unknown name keeps the current session.
      int named = -1;
      // A first look that does not touch index: an empty text, a connection name or a host that
      // resolves counts as known. The second ResolveHost then sets the index to switch to.
      const bool known = text.IsEmpty() || services.FindConnection(text.GetText()) >= 0 ||
                         services.ResolveHost(text.GetText(), named, true);
      if (known) services.ResolveHost(text.GetText(), index, false);
      else index = m_nSession;
    }
    // Checked before anything changes, so a failed switch leaves the current session in place.
    if (!ConnectionAt(m_pEnv, index)) {
      Report(u"CvbaSM::SetSession", kNoHost);
      return S_OK;
    }
    if (index != m_nSession) {
      // The old connection is let go just when the session really changes; naming the current
      // session again releases nothing.
      if (CioDataConn* old = ConnectionAt(m_pEnv, m_nSession)) old->Release();
    }
    m_nSession = index;
    *ok = VBool(m_nSession >= 0);
    return S_OK;
  });
}

bool CvbaSM::TrySetSession(LONG index) {
  VARIANT v;
  VariantInit(&v);
  // The index goes in as a script's number would, so that runtime and script share one road. A
  // VT_I4 owns no memory and needs no VariantClear.
  v.vt = VT_I4;
  v.lVal = index;
  VARIANT_BOOL ok = VARIANT_FALSE;
  SetSession(&v, &ok);
  return ok != VARIANT_FALSE;
}

bool CvbaSM::TryLogOn(const WCHAR* user, const WCHAR* password, const WCHAR* menu) {
  auto text = [](const WCHAR* s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s ? s : u"");
    return v;
  };
  // A null pointer becomes an empty string. If just one of user and password is given, the other
  // therefore goes to LogOn empty and is not taken from the connector.
  VARIANT u = text(user), p = text(password), m = text(menu);
  // Neither given: the session logs on with the values its connector holds,
  // which an empty user and password would otherwise overwrite.
  if (!user && !password) {
    SessionUser(&u.bstrVal);
    SessionPwd(&p.bstrVal);
  }
  VARIANT_BOOL ok = VARIANT_FALSE;
  LogOn(&u, &p, &m, &ok);
  // The three strings were allocated here and are freed here, whatever LogOn answered.
  VariantClear(&u);
  VariantClear(&p);
  VariantClear(&m);
  return ok != VARIANT_FALSE;
}

bool CvbaSM::TryLogOff() {
  VARIANT_BOOL ok = VARIANT_FALSE;
  LogOff(&ok);
  return ok != VARIANT_FALSE;
}

// Opens a level that holds the host until CommitTrans, and with a screen name also goes to that
// screen. The hold taken by AcquireHost and the count in m_nOpenTrans go up together and must come
// down together. Levels nest: two calls need two CommitTrans.
HRESULT CvbaSM::BeginTrans(VARIANT* screen, VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VARIANT_FALSE;
    CstrBuf request;
    ArgText(screen, request);
    CioDataConn* conn = ConnectionAt(m_pEnv, m_nSession);
    if (!conn) {
      Report(u"CvbaSM::BeginTrans", kNoHost);
      return S_OK;
    }
    if (!conn->AcquireHost(false, request.GetText())) return S_OK;
    ++conn->m_nOpenTrans;  // the level keeps its use until CommitTrans
    if (request.IsEmpty()) {
      *ok = VARIANT_TRUE;
      return S_OK;
    }
    BSTR name = SysAllocString(request.GetText());
    GoToScreen(name, ok);
    SysFreeString(name);
    // The screen was not reached, so both the count and the hold are taken back. After a False the
    // script owes no CommitTrans.
    if (!*ok) {
      --conn->m_nOpenTrans;
      conn->Release();
    }
    return S_OK;
  });
}

HRESULT CvbaSM::CommitTrans(VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VARIANT_FALSE;
    CioDataConn* conn = ConnectionAt(m_pEnv, m_nSession);
    if (!conn) {
      Report(u"CvbaSM::CommitTrans", kNoHost);
      return S_OK;
    }
    // Without this check a surplus CommitTrans would release a use that some other holder still
    // counts on.
    if (conn->m_nOpenTrans <= 0) {
      Report(u"CvbaSM::CommitTrans", u"not in a BeginTrans block");
      return S_OK;
    }
    --conn->m_nOpenTrans;
    conn->Release();
    *ok = VARIANT_TRUE;
    return S_OK;
  });
}

// ---- Keys the runtime forwards ----------------------------------------------------------

// A handler cancels by stopping what runs (a form called, the form closed).
bool CvbaSM::EventCancelled() const { return m_pEnv && m_pEnv->m_bStop; }

// Sends a typed character to the session: four control characters become keys, the others below 32
// are dropped, and the rest goes out as text of one character. The outcome is not passed back to
// the caller.
void CvbaSM::TranslateChar(WCHAR c) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  switch (c) {
    case 8: SendKey(kKeyBackspace, &ok); return;
    case 9: SendKey(kKeyTab, &ok); return;
    case 13: SendKey(kKeyEnter, &ok); return;
    case 27:
      // The script's handler runs first and can cancel, in which case the host does not see the
      // key.
      if (m_pEnv) m_pEnv->m_Events.OnEscape();
      if (!EventCancelled()) SendKey(kKeyEscape, &ok);
      return;
    default:
      break;
  }
  if (c < 32) return;
  // Characters arrive as characters: '-' (45, the Insert key's code) is text;
  // the Insert key itself comes through TranslateKey.
  WCHAR text[2] = {c, 0};
  BSTR b = SysAllocString(text);
  SendText(b, 0, nullptr, &ok);
  SysFreeString(b);
}

// Maps a key number to a host key or to an action of the form. The numbers are 0x10000 plus a key
// code: 0x1002D is 0x10000 plus 45, the Insert code that TranslateChar mentions. Numbers that
// match no branch are ignored. Cursor and function keys raise an event first, and a handler can
// cancel them.
void CvbaSM::TranslateKey(LONG key, bool modifier) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  if (key == 0x10003) {
    if (m_pEnv) m_pEnv->RequestCloseForm();
  } else if (key == 0x10009) {
    SendKey(modifier ? kKeyBackTab : kKeyTab, &ok);
  } else if (key == 0x1000C) {
    SendKey(kKeyFieldErase, &ok);
  } else if (key >= 0x10021 && key <= 0x10028) {
    // The order follows the key numbers, as the index is the distance from 0x10021: key 0x10026
    // gives index 5, "U".
    static const WCHAR* const kCursor[] = {u"PU", u"PD", u"E", u"H", u"L", u"U", u"R", u"D"};
    CstrBuf cursor(kCursor[key - 0x10021]);
    if (m_pEnv) m_pEnv->m_Events.OnCursor(cursor);
    if (EventCancelled()) return;
    // Read back after the event, so the text that cursor holds now decides which key is sent.
    std::u16string t = cursor.GetText();
    // The two-letter names are compared whole, the others by their first letter. An empty text is
    // ruled out before t[0] is read. "E" and "H" come out as 0, so they raise the event but send
    // nothing.
    SHORT send = t == u"PU" ? kKeyPageUp : t == u"PD" ? kKeyPageDown : t.empty() ? 0
               : t[0] == u'D' ? kKeyCursorDown : t[0] == u'L' ? kKeyCursorLeft : t[0] == u'R' ? kKeyCursorRight
               : t[0] == u'U' ? kKeyCursorUp : 0;
    if (send) SendKey(send, &ok);
  } else if (key == 0x1002A) {
    if (m_pEnv) m_pEnv->ScreenState().MarkEndRecord();
  } else if (key == 0x1002D) {
    SendKey(kKeyInsert, &ok);
  } else if (key == 0x1002E) {
    SendKey(kKeyDelete, &ok);
  } else if (key >= 0x10070 && key <= 0x10087) {
    // 0x10070 gives 1 and 0x10087 gives 24. The host key is n plus 12, so the keys go out as 13 to
    // 36.
    LONG n = key - 0x10070 + 1;
    if (m_pEnv) m_pEnv->m_Events.OnFkey(n);
    if (!EventCancelled() && n >= 1 && n <= 24) SendKey(n + 12, &ok);
  }
}

// Runs a call with m_nSession set to another index and puts the script's own session back
// afterwards. The index is not checked here; the members called find out whether it has a
// connection. A session switch made inside the call does not last, because the kept value
// overwrites it.
template <class Call>
void CvbaSM::InSession(LONG index, Call&& call) {
  const LONG keep = m_nSession;
  m_nSession = index;
  call();
  m_nSession = keep;
}

void CvbaSM::ForwardChar(LONG index, WCHAR c) {
  InSession(index, [&] { TranslateChar(c); });
}

void CvbaSM::ForwardKey(LONG index, LONG key, bool modifier) {
  InSession(index, [&] { TranslateKey(key, modifier); });
}

// ---- The screen of a host-screen prompt ---------------------------------------------------

namespace {

// A screen as the connector hands it back, taken over and destroyed: only a
// one-dimensional array of bytes is a screen stream.
bool TakeScreen(SAFEARRAY*& array, CbyteBuf& stream) {
  stream.Empty();
  bool ok = false;
  // More than one dimension or elements wider than a byte are refused, since the count of elements
  // is used below as a length in bytes.
  if (array && array->cDims == 1 && array->cbElements == 1) {
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
      const LONG n = SafeArrayCount(array);
      // An empty array is a valid screen with an empty stream, so true does not promise any bytes.
      ok = n == 0 || (data && stream.SetData(data, n));
      // Must come before the destroy below, which fails on an array that is still locked.
      SafeArrayUnaccessData(array);
    }
  }
  // Destroyed whether or not it was usable, and the caller's pointer is set to null so that it
  // can't be used again.
  if (array) SafeArrayDestroy(array);
  array = nullptr;
  if (!ok) stream.Empty();
  return ok;
}

}  // namespace

vx::ComPtr<IioSM> CvbaSM::ScreenConnector(LONG index, CvbaConnUse& use) {
  // The prompt asks at every full send: a source that is not a host session
  // is no screen, not an error for the script's list.
  CioDataConn* conn = ConnectionAt(m_pEnv, index);
  // The tests run from left to right, so the host is acquired just for a connection of kind 4.
  if (!conn || conn->GetKind() != 4 || !use.Host(index, nullptr)) return {};
  return use.Other<IioSM>(IID_IioSM);
}

bool CvbaSM::CaptureScreen(LONG index, CbyteBuf& stream) {
  stream.Empty();
  bool ok = false;
  GuardMember([&] {
    CvbaConnUse use(m_pEnv);
    vx::ComPtr<IioSM> sm = ScreenConnector(index, use);
    if (!sm) return S_OK;
    SAFEARRAY* screen = nullptr;
    const HRESULT hr = sm->CaptureScreen(&screen);
    // TakeScreen stands on the left so that it runs, and destroys the array, even when hr is a
    // failure.
    ok = TakeScreen(screen, stream) && SUCCEEDED(hr);
    return S_OK;
  });
  // A failed call may still have delivered bytes; they are dropped, so that false goes with an
  // empty stream.
  if (!ok) stream.Empty();
  return ok;
}

// Starts or stops the following of a session's screen. m_Scraping holds an entry for each index
// being followed, whose value says whether the start also got a transaction level. A start answers
// with the first screen in the stream; a stop leaves the stream empty and tells its success by the
// return value alone.
bool CvbaSM::Scrape(LONG index, bool start, CbyteBuf& stream) {
  stream.Empty();
  bool ok = false;
  GuardMember([&] {
    const auto running = m_Scraping.find(index);
    // Stopping what never started would end a lock level the script holds.
    if (!start && running == m_Scraping.end()) return S_OK;
    // Copied before the erase below, which makes running invalid.
    const bool locked = running != m_Scraping.end() && running->second;
    if (!start) m_Scraping.erase(running);
    CvbaConnUse use(m_pEnv);
    vx::ComPtr<IioSM> sm = ScreenConnector(index, use);
    if (!sm) return S_OK;
    if (start) {
      SAFEARRAY* screen = nullptr;
      const HRESULT hr = sm->ScrapeSession(NotifyWindow(m_pEnv), &screen);
      // A start that brings no usable screen returns before anything is recorded or locked, so no
      // stop is due for it.
      if (!TakeScreen(screen, stream) || FAILED(hr)) return S_OK;
      ok = true;
      if (running != m_Scraping.end()) return S_OK;  // a form attached again: one level is enough
      bool level = false;
      // The level is taken through BeginTrans, which works on m_nSession, hence the switch to
      // index.
      InSession(index, [&] { level = TryBeginTrans(); });
      // The entry is made even when the level was refused: a later stop then still reaches
      // StopScraping but commits nothing.
      m_Scraping[index] = level;
      return S_OK;
    }
    ok = SUCCEEDED(sm->StopScraping());
    // The connection's levels may have been let go as a whole meanwhile.
    if (locked && use.Conn()->m_nOpenTrans > 0) InSession(index, [&] { TryCommitTrans(); });
    return S_OK;
  });
  if (!ok) stream.Empty();
  return ok;
}

bool CvbaSM::TryBeginTrans() {
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Without a screen, BeginTrans takes the level and goes nowhere.
  BeginTrans(nullptr, &ok);
  return ok != VARIANT_FALSE;
}

bool CvbaSM::TryCommitTrans() {
  VARIANT_BOOL ok = VARIANT_FALSE;
  CommitTrans(&ok);
  return ok != VARIANT_FALSE;
}

// ---- Macros of the connector --------------------------------------------------------------

// The values travel as a 2-byte count and typed values; the connector's answer
// comes back the same way, at most one value for each sent.
LONG CvbaSM::RunConnectorMacro(IioSM* sm, BSTR name, const VARIANT* values, LONG n, std::vector<VARIANT>& back) {
  // Packs the values, calls the macro and unpacks the answer into back. The VARIANTs in back
  // belong to the caller, who must clear them.
  CbyteBuf out;
  out.WriteShort(static_cast<SHORT>(n));
  for (LONG i = 0; i < n; ++i) out.WriteVariant(&values[i]);
  SAFEARRAY* blob = out.ToSafeArray();
  // Set beforehand, so a connector that leaves the code alone counts as not having processed the
  // macro.
  LONG code = kMacroNotProcessed;
  // The array goes in and out through the same pointer; whatever array is there after the call is
  // read and then destroyed here.
  sm->CallMacro(name, &blob, &code);
  CbyteBuf reply;
  if (blob && SafeArrayCount(blob) > 0) reply.SetData(blob->pvData, SafeArrayCount(blob));
  if (blob) SafeArrayDestroy(blob);
  // An answer of fewer than 2 bytes holds no count and brings no values.
  LONG count = reply.GetLength() >= 2 ? reply.ReadShort(0) : 0;
  // The limit n matters to CallMacro, which uses the position in back as an index into the
  // script's parameters. A larger count from the connector is cut off.
  for (LONG i = 0; i < count && i < n; ++i) {
    VARIANT v;
    VariantInit(&v);
    // A value that can't be read ends the list; those read before it are kept.
    if (!reply.ReadVariant(&v)) break;
    back.push_back(v);
  }
  return code;
}

// Each value the connector hands back goes back to its parameter, as the
// parameter's type where it converts.
HRESULT CvbaSM::CallMacro(vx::DispCall& call) {
  return GuardMember([&] {
    VARIANT& result = call.Result();
    SetVarLong(&result, kMacroNotProcessed);
    CvbaConnUse use(m_pEnv);
    vx::ComPtr<IioSM> sm = Acquire(u"CvbaSM::CallMacro", use);
    if (!sm) return S_OK;
    // The macro's parameters arrive as one array in the second argument. If it is something else,
    // n is 0, and values is null but is not indexed, since back then stays empty.
    SAFEARRAY* params = call.Arg(1).vt == (VT_ARRAY | VT_VARIANT) ? call.Arg(1).parray : nullptr;
    LONG n = params ? SafeArrayCount(params) : 0;
    auto* values = params ? static_cast<VARIANT*>(params->pvData) : nullptr;
    VARIANT& name = call.Arg(0);
    std::vector<VARIANT> back;
    DWORD start = GetTickCount();
    // A name that is not a string goes to the connector as null; it is not converted.
    LONG code = RunConnectorMacro(sm.Get(), name.vt == VT_BSTR ? name.bstrVal : nullptr, values, n, back);
    Trace(u"CvbaSM::CallMacro", start);
    SetVarLong(&result, code);
    for (size_t i = 0; i < back.size(); ++i) {
      VARTYPE type = values[i].vt;
      // A parameter holding the Long 5 that gets "12" back becomes the Long 12. If it gets "abc",
      // the conversion fails and the parameter takes the string as it is. An empty parameter has
      // no type to keep and takes the value unchanged.
      if (type == VT_EMPTY || FAILED(VariantChangeType(&values[i], &back[i], 0, type))) VariantCopy(&values[i], &back[i]);
      VariantClear(&back[i]);
    }
    return S_OK;
  });
}
