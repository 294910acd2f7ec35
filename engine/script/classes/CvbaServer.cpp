/*
 * Lets a script work with a remote server: run macros and SQL there, move files and tables, empty
 * the local transaction queue and synchronise applications. A request method builds a message in
 * m_Request with BeginRequest and writes, then calls Transact, which sends it through m_Link and
 * pumps window messages until an answer is in m_Reply. The answer gets there through a hidden
 * window, whose procedure hands link events to OnNotify on the pumping thread. That pumping can
 * run script code in the middle of a request, so a RequestScope lets one request through at a
 * time. A link opened by the script's Connect outlives the request; one opened for a single
 * request is closed by CloseSession.
 */
#include "engine/script/classes/CvbaServer.h"

#include <algorithm>
#include <limits>
#include <string>

#include "common/CioFile.h"
#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "data/CmDataServices.h"
#include "engine/runtime/CmClientSync.h"
#include "engine/script/CvbaConnUse.h"
#include "engine/script/CvbaChannel.h"
#include "engine/script/EnvTypeLib.h"
#include "net/CioClientSync.h"
#include "net/CioPing.h"
#include "net/CsktCache.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/File.h"

namespace {

using vx::Method;
using S = CvbaServer;
using vbachannel::ArrayArg;

// Each entry ties a method to its member number and its script declaration. The arguments stand in
// the order of the C++ parameters, and the declared return type is the trailing out pointer:
// Ping(Optional ServerName) As Boolean is Ping(VARIANT*, VARIANT_BOOL*). A change to one side
// needs the same change to the other.
constexpr vx::DispMember kMembers[] = {
    Method<&S::CallMacro>(1, u"CallMacro(MacroName As String, QueueOffline As Boolean, ByRef Params As Variant) "
                             u"As Long"),
    Method<&S::CommandTimeout>(2, u"CommandTimeout(Timeout As Long)"),
    Method<&S::Connect>(3, u"Connect() As Boolean"),
    Method<&S::Disconnect>(4, u"Disconnect() As Boolean"),
    Method<&S::ExecuteSQL>(5, u"ExecuteSQL(SQL As String, Optional ByRef Cols As Variant, "
                              u"Optional ByRef Rows As Variant) As Boolean"),
    Method<&S::GetTable>(6, u"GetTable(SQL As String, LocalTable As String, Optional KeyFields As Variant) As Boolean"),
    Method<&S::IsConnected>(7, u"IsConnected() As Boolean"),
    Method<&S::Ping>(8, u"Ping(Optional ServerName As Variant) As Boolean"),
    Method<&S::QueueMacro>(9, u"QueueMacro(MacroName As String, Optional Params As Variant) As Long"),
    Method<&S::SendQueue>(10, u"SendQueue(Optional DestQueue As Variant) As Boolean"),
    Method<&S::SendTable>(11, u"SendTable(SQL As String, RemoteTable As String, Optional KeyFields As Variant) "
                           u"As Boolean"),
    Method<&S::SetHost>(12, u"SetHost(Optional ServerName As Variant, Optional Port As Long = 0) As Boolean"),
    Method<&S::ShowProgress>(13, u"ShowProgress(ShowDialog As Boolean)"),
    Method<&S::SyncApps>(14, u"SyncApps(Optional Profile As Variant) As Boolean"),
    Method<&S::MakeList>(15, u"MakeList(SQL As String, ByRef List As String, Optional RtnAllCols As Boolean = False, "
                             u"Optional Normalize As Boolean = False) As Boolean"),
    Method<&S::WriteFile>(16, u"WriteFile(FileName As String, Data As Variant, Optional Overwrite As Boolean = False) "
                              u"As Boolean"),
    Method<&S::ReadFile>(17, u"ReadFile(FileName As String, ByRef Data As Variant) As Boolean"),
    Method<&S::SetWAN>(18, u"SetWAN(bEnabled As Boolean, WANName As String, UserId As String, Password As String)"),
    Method<&S::SetVPN>(19, u"SetVPN(bEnabled As Boolean, VPNName As String, UserId As String, Password As String)"),
    Method<&S::SetCredentials>(20, u"SetCredentials(Domain As String, UserId As String, Password As String)"),
};

constexpr const WCHAR* kWindowClass = u"VexloScriptServer";
constexpr const WCHAR* kScriptName = u"Server";
// Holds both the "Hosts" record, read by Attach and SetHost, and the "ActiveProfile" record, read
// by SyncApps.
constexpr LONG kHostsTable = 4;
constexpr LONG kQueueTable = 3;
// Rounds 0 to 3 are exchanged; if the client still has something to send at round 4, SyncApps
// gives up with an error.
constexpr int kMaxSyncRounds = 4;

using Bstr = vx::BstrText;
// The last fallback of SetHost, used when neither its Port argument nor environment setting 52
// gives a port other than 0.
constexpr LONG kDefaultScriptPort = 21097;

}  // namespace

const vx::DispInterface CvbaServer::kDispInterface{"5E2A7C31-0500-7662-6153-657200000000"_guid, u"_vbaServer",
                                                   kMembers, &kVexloEnvLib,
                                                   TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

// The slow-call threshold is read here, at construction. The link keeps working with m_LinkDevice,
// a member of this object, so the link must be stopped before the object goes.
S::CvbaServer() {
  m_nTraceThreshold = CmDynArray::Shared().GetGroupInt(GetEnvProps().GetText(), 92, 0);
  m_Link.SetDevice(&m_LinkDevice);
}

// The link is stopped first, while the window and the members it reports to still exist. The
// window's pointer to this object is cleared before DestroyWindow, because that call sends
// WM_DESTROY at once and WindowProc would otherwise call back into an object being destroyed.
S::~CvbaServer() {
  m_bExplicit = false;
  StopLink();
  if (m_hWindow) {
    SetWindowLongPtrW(m_hWindow, GWLP_USERDATA, 0);
    if (IsWindow(m_hWindow)) DestroyWindow(m_hWindow);
    m_hWindow = nullptr;
  }
}

// The base class is attached even for a null environment, but then no window is made and no host
// is read. Otherwise the window comes first, so there is something to receive link events before
// the link is given its hosts. No parent is passed, so the progress dialog is not created here.
CvbaLink& S::Attach(CmEnvironment* env) {
  CvbaLink::Attach(env);
  if (!env) return *this;
  EnsureProgressWindows(nullptr);
  CstrBuf hosts;
  env->m_Host.ReadData(kHostsTable, u"Hosts", &hosts, nullptr, nullptr);
  m_Link.Reconnect(hosts.GetText());
  return *this;
}

void S::EnsureProgressWindows(HWND parent) {
  // The handle alone is not enough: the window may have been destroyed since, and then a new one
  // is made.
  if (!m_hWindow || !IsWindow(m_hWindow)) {
    // A window class can be registered once per process under one name, so the result is kept in a
    // static and shared by later objects. If registration failed, no window is created.
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = WindowProc;
      wc.lpszClassName = kWindowClass;
      return RegisterClassW(&wc) != 0;
    }();
    // An invisible popup of zero size, there just to receive messages.
    m_hWindow = registered ? CreateWindowExW(0, kWindowClass, nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                             nullptr, nullptr)
                           : nullptr;
    // Set after creation, so messages sent during CreateWindowExW find no object and go to the
    // default procedure.
    if (m_hWindow) SetWindowLongPtrW(m_hWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  if (parent && !m_Progress.IsWindow()) m_Progress.Create(parent);
}

// Other kinds of notice change nothing that shows.
void S::OnProgress(LONG kind, LONG value) {
  if (kind == 0) m_Progress.SetPercent(value);
}

// m_turn claims m_bRequesting for the lifetime of the scope. A second request can start while the
// first one pumps messages, for instance from a script event, and does not get the turn.
S::RequestScope::RequestScope(CvbaServer& server, bool shows, const WCHAR* text)
    : m_server(server), m_turn(server.m_bRequesting) {
  // A refused scope must leave the dialog alone: its text and its cancel flag belong to the
  // request that is still running.
  if (!m_turn.Granted()) return;
  m_server.m_Progress.ClearCancelled();
  m_server.m_Progress.SetText(text);
  // Two conditions must hold: the kind of request allows the dialog, and the script switched it on
  // with ShowProgress, which sets bit 0.
  if (shows && (m_server.m_nProgressFlags & 1)) m_server.m_Progress.Show();
}

// A refused scope hides nothing, or a nested call would take away the dialog of the outer request.
S::RequestScope::~RequestScope() {
  if (m_turn.Granted()) m_server.m_Progress.Hide();
}

// Request methods call this right after making the scope and return at once on false, before they
// touch m_Request, m_Reply or the error list, which the running request still uses.
bool S::RequestScope::Granted(const WCHAR* method, const WCHAR* parameter) const {
  if (m_turn.Granted()) return true;
  m_server.QueueServerError(method, parameter, vbachannel::NestedRequestText(u"Server").GetText());
  return false;
}

// The object is found through the window's user data. It is null during creation and after the
// destructor has cleared it; messages then get default handling. Link events carry the event in
// wParam and its value in lParam.
LRESULT CALLBACK S::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CvbaServer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && message == CsktBase::kEventMessage) {
    self->OnNotify(static_cast<LONG>(wParam), static_cast<LONG>(lParam));
    return 0;
  }
  // Reached with an object when something other than the destructor destroys the window. Clearing
  // the handle lets EnsureProgressWindows make a new window later.
  if (self && message == WM_DESTROY) {
    self->m_bExplicit = false;
    self->StopLink();
    self->m_hWindow = nullptr;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void S::QueueServerError(const WCHAR* method, const WCHAR* parameter, const WCHAR* text) {
  ReportScriptError(m_pEnv, m_ErrorInfo, kScriptName, method, parameter, text, false);
}

// Runs while messages are pumped, so mostly inside the wait loops of ConnectSession, Transact and
// WaitForImportFile. It does not end those loops itself: it changes the link state, m_Reply or the
// import file, and the loops see that at their next check.
void S::OnNotify(LONG event, LONG value) {
  switch (event) {
    case CsktBase::kEventClosed:
      // ConnectSession closes the old link before it opens the new one. A close notice arriving
      // during that time must not mark the new link closed, which would end the connect wait.
      if (!m_bConnecting) m_Link.SetState(CsktBase::kStateClosed);
      break;
    case CsktBase::kEventReady:
      // Remembers that SystemConnect was raised, so the check at the end can raise one matching
      // SystemDisconnect.
      m_bConnectedEvent = true;
      if (m_pEnv) m_pEnv->m_Events.SystemConnect();
      break;
    case CsktBase::kEventNeedCredentials:
      if (!m_bCredentials)
        QueueServerError(u"CvbaServer::OnNotify", u"Authentication",
                         u"Network credentials (domain/user/password) not provided");
      break;
    case CsktBase::kEventSecurityFailed:
      QueueServerError(u"CvbaServer::OnNotify", u"Authentication",
                       u"Network credentials (domain/user/password) are invalid");
      // Rejected credentials count as not given, so the next demand for them is reported until the
      // script calls SetCredentials again.
      m_bCredentials = false;
      m_Link.SetState(CsktBase::kStateClosed);
      break;
    case CsktBase::kEventKeyExchangeFailed:
    // Refusals with an event of their own: the event is the refusal reason.
    case CsktBase::kEventRefusedOrder:
    case CsktBase::kEventRefusedVersion:
    case CsktBase::kEventRefusedNoUpgrade:
      m_Link.SetState(CsktBase::kStateClosed);
      break;
    case CsktBase::kEventReceived:
      // The reply is the last item that arrived.
      while (CsktHeader* item = m_Link.Incoming().PopReceived()) {
        // Emptied for each item, so with two items waiting the second one remains. The popped item
        // belongs to this loop and is deleted here. An item without data leaves m_Reply empty, and
        // Transact goes on waiting.
        m_Reply.Empty();
        if (!item->m_data.empty()) m_Reply.WriteRaw(item->m_data.data(), static_cast<LONG>(item->m_data.size()));
        delete item;
      }
      break;
    case CsktBase::kEventFileReceived:
      TakeReceivedFiles();
      break;
    case CsktBase::kEventSocketError:
    case CsktBase::kEventRefused:
      m_Link.SetState(CsktBase::kStateClosed);
      m_Link.ParseConnectString();
      break;
    default:
      break;
  }
  (void)value;
  // Checked after each event, whichever one took the link out of the ready state. The flag is
  // cleared before the script event is raised, so a notice handled inside that event does not
  // raise it again.
  if (m_bConnectedEvent && !Ready()) {
    m_bConnectedEvent = false;
    if (m_pEnv) m_pEnv->m_Events.SystemDisconnect();
  }
}

// The worker is told to end, with a limited wait, before the link it uses is closed.
void S::StopLink() {
  m_Link.TerminateThread(1000);
  m_Link.Close(true, false, true);
}

// Opens the link and waits for it by pumping messages, returning at once when it is already up. On
// failure it queues an error, stops the link and hides the dialog, so callers can simply return.
bool S::ConnectSession() {
  if (Ready()) return true;
  // The request's own text comes back once the link is up.
  const std::u16string requestText = m_Progress.ItemText(CATLProgressDlg::kTextId);
  m_Progress.SetText(u"connecting to server...");
  // Set before StopLink, so that a close notice from the old link is ignored by OnNotify.
  m_bConnecting = true;
  StopLink();
  // Taken after StopLink, so the time spent stopping an old worker does not count against the
  // time-out.
  const DWORD start = GetTickCount();
  // A worker that has not ended within the stop's wait still uses the link:
  // opening it again under that worker would race it, so this attempt fails
  // as a connection that does not come, and the next one tries again.
  bool ok = !m_Link.StillRunning() &&
            m_Link.Open(kLinkKind, 0, m_pEnv ? m_pEnv->m_strDeviceGuid.GetText() : u"", nullptr);
  if (ok) {
    // The state is set before the worker starts. Set afterwards, it could overwrite what the
    // worker had already reported, and a left-over closed state would end the loop below at once.
    m_Link.SetState(CsktBase::kStateConnect);
    ok = m_Link.StartThread();
  }
  // A time-out of 0 is "no limit": connecting then ends when the link is
  // ready, fails or the session ends.
  while (ok && !Ready()) {
    const LONG state = m_Link.GetState();
    if (state == CsktBase::kStateClosed || state == CsktBase::kStateFailure) break;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100
    // it gives 0x200, or 512 ms.
    if (m_nTimeoutMs > 0 && GetTickCount() - start >= static_cast<DWORD>(m_nTimeoutMs)) break;
    if (!vbachannel::SessionOpen(m_pEnv) || m_Progress.Cancelled()) break;
    if (!vbachannel::PumpMessages(25)) break;
  }
  if (!Ready()) {
    // A copy of the pair: the worker may still follow a redirect until it stops.
    CstrBuf host;
    LONG port = 0;
    m_Link.GetPeerAddress(host, port);
    const std::u16string text = u"unable to connect on port " + Utf8ToUtf16(std::to_string(port));
    QueueServerError(u"CvbaServer::Connect", host.GetText(), text.c_str());
    StopLink();
    m_Progress.Hide();
  } else {
    m_Progress.SetText(requestText.c_str());
  }
  m_bConnecting = false;
  return Ready();
}

bool S::EnsureConnected() { return Ready() || ConnectSession(); }

// Ends a request's session. A link the script opened with Connect stays up, but the transfer files
// are deleted in both cases. The emptied paths also matter to TakeReceivedFiles: with no import
// path set, a file that arrives late is thrown away.
void S::CloseSession() {
  if (!m_bExplicit) StopLink();
  m_Progress.Hide();
  for (CstrBuf* path : {&m_strExportPath, &m_strImportPath}) {
    if (!path->IsEmpty()) CioFile::DeleteFile(path->GetText());
    path->Empty();
  }
}

// Starts a message with a context number and the request code; the caller then appends its
// arguments in the order the server expects. The context is the current tick count, and Transact
// accepts an answer that repeats it.
void S::BeginRequest(BYTE code) {
  m_Request.Empty();
  m_nContext = static_cast<LONG>(GetTickCount());
  m_Request.WriteLong(m_nContext);
  m_Request.WriteRawByte(code);
}

// Sends m_Request and waits for the answer. With autoSession it also opens and closes the session;
// without it the caller must have connected and must call CloseSession after success, because it
// still needs the link for a file or a further message. A failure to send or a bad answer closes
// the session either way. On success m_Reply stands just behind the context and the success flag,
// ready for the method's own data.
bool S::Transact(const WCHAR* method, const WCHAR* parameter, bool autoSession) {
  // OnNotify fills this buffer and its length is the signal that the answer came, so an earlier
  // answer has to go before sending.
  m_Reply.Empty();
  if (autoSession && !EnsureConnected()) return false;
  if (!m_Link.Send(0, m_Request.GetBuffer(), m_Request.GetLength())) {
    CloseSession();
    return false;
  }
  const DWORD start = GetTickCount();
  // Ends on an answer, a lost link, the end of the session, a cancel or the time-out, where 0
  // means no limit. Every ending without an answer is reported below as "no server response".
  while (m_Reply.GetLength() == 0 && Ready() && vbachannel::SessionOpen(m_pEnv) && !m_Progress.Cancelled() &&
         (m_nTimeoutMs == 0 || GetTickCount() - start < static_cast<DWORD>(m_nTimeoutMs))) {
    if (!vbachannel::PumpMessages(25)) break;
  }
  const WCHAR* problem = nullptr;
  CstrBuf serverText;
  m_Reply.SetReadPos(0);
  // The order of these tests is the layout of the answer: context, success flag, then an error
  // text if the flag is false. Each read moves the position on, so a test cannot be moved or
  // repeated.
  if (m_Reply.GetLength() == 0) {
    problem = u"no server response";
  } else if (m_Reply.ReadLong() != m_nContext) {
    problem = u"invalid context returned by server";
  } else if (!m_Reply.ReadBool()) {
    // Kept in a buffer declared outside this block, because problem points into it until the error
    // is queued.
    serverText.SetText(m_Reply.ReadString(u""));
    problem = serverText.GetText();
  }
  if (problem) {
    QueueServerError(method, parameter, problem);
    CloseSession();
    return false;
  }
  // CloseSession does not touch m_Reply, so callers read their results after the link is down.
  if (autoSession) CloseSession();
  return true;
}

// ---- Members --------------------------------------------------------------------------------

HRESULT S::CommandTimeout(LONG seconds) {
  // Seconds past what 32 bits of milliseconds hold wait the longest they can.
  constexpr LONG kMaxSeconds = std::numeric_limits<LONG>::max() / 1000;
  // A negative value means no limit and 0 restores the default. 30 gives 30000 ms. The largest
  // value multiplied is 2147483, giving 2147483000; 2147484 would overflow and takes the maximum
  // instead.
  m_nTimeoutMs = seconds < 0    ? 0
                 : seconds == 0 ? kDefaultTimeoutMs
                 : seconds > kMaxSeconds ? std::numeric_limits<LONG>::max()
                                         : seconds * 1000;
  return S_OK;
}

HRESULT S::Connect(VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    if (m_pEnv) m_pEnv->ClearErrors();
    // A request cancelled earlier must not make this connect give up at once.
    m_Progress.ClearCancelled();
    // Marks the link as the script's own, so CloseSession leaves it open between requests until
    // Disconnect. A failed attempt clears the mark.
    m_bExplicit = ConnectSession();
    *result = VBool(m_bExplicit);
    return S_OK;
  });
}

// Clears the mark set by Connect, so later requests again open and close their own session. The
// result is True even when no link was up.
HRESULT S::Disconnect(VARIANT_BOOL* result) {
  m_bExplicit = false;
  StopLink();
  *result = VARIANT_TRUE;
  return S_OK;
}

HRESULT S::IsConnected(VARIANT_BOOL* result) {
  *result = VBool(Ready());
  return S_OK;
}

HRESULT S::ShowProgress(VARIANT_BOOL show) {
  // Changes bit 0 and keeps the other bits. It is read when a request starts, so a call during a
  // request affects the next one.
  m_nProgressFlags = show != VARIANT_FALSE ? (m_nProgressFlags | 1) : (m_nProgressFlags & ~1);
  return S_OK;
}

HRESULT S::SetCredentials(BSTR domain, BSTR user, BSTR password) {
  // The link takes the user before the domain, unlike the script's argument order.
  m_Link.SetCredentials(TextOf(user), TextOf(domain), TextOf(password));
  m_bCredentials = true;
  return S_OK;
}

HRESULT S::SetHost(VARIANT* serverName, LONG port, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    CstrBuf name;
    ArgText(serverName, name);
    name.Trim();
    // A blank name returns to the hosts of the environment's record. Without an environment it
    // changes nothing and still answers True.
    if (!name.IsEmpty()) {
      LONG p = port;
      // The port is the argument, else setting 52, else the default. With Port 0 and setting 52 at
      // 5000 it is 5000; if the setting gives 0 as well, it is 21097.
      if (p == 0) {
        CstrBuf group;
        EnvProp(52, group);
        p = group.ToLong();
        if (p == 0) p = kDefaultScriptPort;
      }
      m_Link.SetFixedAddress(name.GetText(), p);
    } else if (m_pEnv) {
      CstrBuf hosts;
      m_pEnv->m_Host.ReadData(kHostsTable, u"Hosts", &hosts, nullptr, nullptr);
      m_Link.Reconnect(hosts.GetText());
    }
    *result = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT S::Ping(VARIANT* serverName, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    CstrBuf name;
    ArgText(serverName, name);
    // Without a name, the host the link is set to is pinged. No session is needed or opened.
    if (name.IsEmpty()) name.SetText(m_Link.GetConnectHost().GetText());
    // Without a window the start is the ping itself: one echo, its answer ours.
    CioPing ping;
    *result = VBool(ping.Start(name.GetText(), 5000, nullptr, 0));
    return S_OK;
  });
}

HRESULT S::CallMacro(BSTR macroName, VARIANT_BOOL queueOffline, VARIANT* params, LONG* result) {
  *result = kMacroNotProcessed;
  return GuardMember([&] {
    RequestScope request(*this, true, u"executing macro...");
    if (!request.Granted(u"CvbaServer::CallMacro", TextOf(macroName))) return S_OK;
    if (m_pEnv) m_pEnv->ClearErrors();
    const ArrayArg args(params);
    // The count travels as a 16-bit value, so more than 32767 arguments cannot be sent. The result
    // then stays kMacroNotProcessed.
    if (args.size > 0x7FFF) return S_OK;
    BeginRequest(kCallMacro);
    m_Request.WriteString(TextOf(macroName));
    m_Request.WriteBool(queueOffline != VARIANT_FALSE);
    m_Request.WriteShort(args.size);
    for (LONG i = 0; i < args.size; ++i) m_Request.WriteVariant(args.At(i));
    if (!Transact(u"CvbaServer::CallMacro", TextOf(macroName), true)) return S_OK;
    const LONG code = m_Reply.ReadByte();
    *result = code;
    // With other codes the script's arguments keep the values they had.
    if (code != kMacroSucceeded && code != kMacroFailed) return S_OK;
    // The server's values go back into the arguments, never past the last one.
    for (LONG i = 0; i < args.size; ++i) {
      VARIANT v;
      VariantInit(&v);
      // A short answer ends the copying; arguments already replaced keep their new values and the
      // rest stay as they were.
      if (!m_Reply.ReadVariant(&v)) break;
      args.Put(i, v);
      VariantClear(&v);
    }
    return S_OK;
  });
}

HRESULT S::QueueMacro(BSTR macroName, VARIANT* params, LONG* result) {
  *result = 0;
  return GuardMember([&] {
    RequestScope request(*this, true, u"queueing macro...");
    if (!request.Granted(u"CvbaServer::QueueMacro", TextOf(macroName))) return S_OK;
    if (m_pEnv) m_pEnv->ClearErrors();
    std::u16string joined;
    const ArrayArg args(params);
    if (args.array) {
      for (LONG i = 0; i < args.size; ++i) {
        CstrBuf t;
        ArgText(args.At(i), t);
        // The separator goes before every element but the first, so an empty element keeps its
        // place: A, empty, C becomes A, two separators, C. A single value that is not an array is
        // sent as it is.
        if (i) joined += u'\x0006';
        joined += t.GetText();
      }
    } else {
      CstrBuf t;
      ArgText(params, t);
      joined = t.GetText();
    }
    BeginRequest(kQueueMacro);
    m_Request.WriteString(TextOf(macroName));
    m_Request.WriteString(joined.c_str());
    // Without an environment empty strings are written, not left out, so the number and order of
    // the fields stay the same.
    m_Request.WriteString(m_pEnv ? m_pEnv->m_strFormName.GetText() : u"");
    m_Request.WriteString(m_pEnv ? m_pEnv->m_strUserId.GetText() : u"");
    m_Request.WriteString(m_pEnv ? m_pEnv->m_strDeviceAddress.GetText() : u"");
    m_Request.WriteString(m_pEnv ? m_pEnv->m_strDeviceGuid.GetText() : u"");
    if (Transact(u"CvbaServer::QueueMacro", TextOf(macroName), true)) *result = m_Reply.ReadLong();
    return S_OK;
  });
}

// A request's SQL with the environment's %-tokens replaced, as the server must see it.
CstrBuf S::Substituted(BSTR sql) const {
  // Works on a copy; the script's own string keeps its tokens.
  CstrBuf statement(TextOf(sql));
  if (m_pEnv) m_pEnv->SubstituteValues(statement);
  return statement;
}

HRESULT S::ExecuteSQL(BSTR sql, VARIANT* cols, VARIANT* rows, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    RequestScope request(*this, true, u"executing sql...");
    if (!request.Granted(u"CvbaServer::ExecuteSQL", TextOf(sql))) return S_OK;
    // Emptied before the request, so a failure leaves no earlier result behind. The arguments are
    // optional, hence the test before each write.
    if (Given(cols)) PutArgString(cols, u"");
    if (Given(rows)) PutArgString(rows, u"");
    if (m_pEnv) m_pEnv->ClearErrors();
    const CstrBuf statement = Substituted(sql);
    BeginRequest(kExecuteSql);
    m_Request.WriteString(statement.GetText());
    if (!Transact(u"CvbaServer::ExecuteSQL", statement.GetText(), true)) return S_OK;
    CstrBuf c, r;
    // Both texts are read before either is handed back, so a cut-off answer does not fill Cols and
    // leave Rows empty.
    if (!vbachannel::ReadText(m_Reply, c) || !vbachannel::ReadText(m_Reply, r)) {
      QueueServerError(u"CvbaServer::ExecuteSQL", statement.GetText(), u"invalid server response");
      return S_OK;
    }
    if (Given(cols)) PutArgString(cols, c.GetText());
    if (Given(rows)) PutArgString(rows, r.GetText());
    *result = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT S::MakeList(BSTR sql, BSTR* list, VARIANT_BOOL allColumns, VARIANT_BOOL normalize, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    RequestScope request(*this, true, u"executing sql statement...");
    if (!request.Granted(u"CvbaServer::MakeList", TextOf(sql))) return S_OK;
    // An earlier list is removed first, so the script does not take it for this statement's result
    // when the request fails.
    ResultBstr(list, u"");
    if (m_pEnv) m_pEnv->ClearErrors();
    const CstrBuf statement = Substituted(sql);
    BeginRequest(kMakeList);
    m_Request.WriteString(statement.GetText());
    m_Request.WriteBool(allColumns != VARIANT_FALSE);
    m_Request.WriteBool(normalize != VARIANT_FALSE);
    if (!Transact(u"CvbaServer::MakeList", statement.GetText(), true)) return S_OK;
    CstrBuf text;
    if (!vbachannel::ReadText(m_Reply, text)) {
      QueueServerError(u"CvbaServer::MakeList", statement.GetText(), u"invalid server response");
      return S_OK;
    }
    ResultBstr(list, text.GetText());
    *result = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT S::WriteFile(BSTR fileName, VARIANT* data, VARIANT_BOOL overwrite, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    RequestScope request(*this, false, u"transferring file...");
    if (!request.Granted(u"CvbaServer::WriteFile", TextOf(fileName))) return S_OK;
    if (m_pEnv) m_pEnv->ClearErrors();
    // The type of Data decides the transfer: a byte array goes as binary, anything else as text,
    // and the flag byte tells the server which.
    const bool binary = VarIsByteArray(data);
    BeginRequest(kWriteFile);
    m_Request.WriteString(TextOf(fileName));
    m_Request.WriteRawByte(binary ? 1 : 0);
    // VARIANT_TRUE is -1, so the byte sent is 0xFF for True and 0 for False.
    m_Request.WriteRawByte(overwrite & 0xFF);
    // Data that cannot be written to the message is rejected here, before a connection is made.
    if (!vbachannel::WriteData(m_Request, data)) return E_INVALIDARG;
    *result = VBool(Transact(u"CvbaServer::WriteFile", TextOf(fileName), true));
    return S_OK;
  });
}

HRESULT S::ReadFile(BSTR fileName, VARIANT* data, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    RequestScope request(*this, false, u"requesting file...");
    if (!request.Granted(u"CvbaServer::ReadFile", TextOf(fileName))) return S_OK;
    if (m_pEnv) m_pEnv->ClearErrors();
    // What the script's variable holds at the call chooses the format: a byte array asks for
    // binary, anything else for text. It has to be read before the variable is emptied below.
    const bool binary = VarIsByteArray(data);
    // The bytes of an earlier read go, so a failed read leaves none to be taken for the file's.
    if (binary)
      vbachannel::ClearArg(data);
    else
      PutArgString(data, u"");
    BeginRequest(kReadFile);
    m_Request.WriteString(TextOf(fileName));
    m_Request.WriteRawByte(binary ? 1 : 0);
    if (!Transact(u"CvbaServer::ReadFile", TextOf(fileName), true)) return S_OK;
    if (!vbachannel::ReadData(m_Reply, data, binary)) {
      QueueServerError(u"CvbaServer::ReadFile", TextOf(fileName), u"invalid server response");
      return S_OK;
    }
    *result = VARIANT_TRUE;
    return S_OK;
  });
}

// ---- Dial-up settings -----------------------------------------------------------------------

HRESULT S::SetDial(int which, VARIANT_BOOL enabled, BSTR name, BSTR user, BSTR password) {
  // The index picks the set of settings: 0 from SetWAN, 1 from SetVPN.
  return GuardMember([&] {
    m_Link.SetDialSettings(which, enabled != VARIANT_FALSE, TextOf(name), TextOf(user), TextOf(password));
    return S_OK;
  });
}
HRESULT S::SetWAN(VARIANT_BOOL enabled, BSTR name, BSTR user, BSTR password) {
  return SetDial(0, enabled, name, user, password);
}
HRESULT S::SetVPN(VARIANT_BOOL enabled, BSTR name, BSTR user, BSTR password) {
  return SetDial(1, enabled, name, user, password);
}

// ---- Table transfers ------------------------------------------------------------------------

void S::SetTransferPath(CstrBuf& path, const WCHAR* extension) {
  // Gives temp folder, backslash, device id and extension, so a folder C:\Temp and an id ABC make
  // C:\Temp\ABC.tmp. The name is the same for each request of a device, so a left-over file can be
  // in the way; the import and export extensions differ, so those two do not collide.
  CsktCache::GetTempFolder(path);
  path.Append(u"\\");
  path.Append(m_pEnv ? m_pEnv->m_strDeviceGuid.GetText() : u"");
  path.Append(extension);
}

// Builds the record that describes a transfer: table name in attribute 3, statement in 10, key
// fields in 13. GetTable sends it to the server, while SendTable gives it to the local export, so
// a change to the layout affects both.
void S::TableInfo(CstrBuf& out, const WCHAR* table, const WCHAR* sql, const VARIANT* keyFields) {
  CstrBuf keys;
  ArgText(keyFields, keys);
  CmDynArray& da = CmDynArray::Shared();
  out.Empty();
  da.ReplaceAttr(out, 3, table);
  da.ReplaceAttr(out, 4, u"0");
  da.ReplaceAttr(out, 5, u"2");
  da.ReplaceAttr(out, 10, sql);
  da.ReplaceAttr(out, 13, keys.GetText());
}

// The server names its file transfer as it likes: whatever file arrives
// during a table request is the import file; any other is not kept.
void S::TakeReceivedFiles() {
  CstrBuf path;
  while (m_Link.Incoming().PopReceivedFile(path)) {
    // An empty import path means no table request is waiting. A file that cannot be moved is
    // deleted too, and if several arrive the last one replaces the others.
    if (m_strImportPath.IsEmpty() ||
        !MoveFileExW(path.GetText(), m_strImportPath.GetText(), MOVEFILE_REPLACE_EXISTING))
      CioFile::DeleteFile(path.GetText());
  }
}

// The answer and the file arrive as separate events, so the file may still be on its way when
// Transact returns. The sign of its arrival is that it exists at the import path, which is why
// GetTable deletes an old one first. The time-out starts afresh: with 30 seconds, GetTable can
// wait 30 for the answer and 30 more for the file.
bool S::WaitForImportFile() {
  const DWORD start = GetTickCount();
  while (!CioFile::Exists(m_strImportPath.GetText()) && Ready() && vbachannel::SessionOpen(m_pEnv) &&
         !m_Progress.Cancelled() &&
         (m_nTimeoutMs == 0 || GetTickCount() - start < static_cast<DWORD>(m_nTimeoutMs))) {
    if (!vbachannel::PumpMessages(25)) break;
  }
  // Looked up once more, since the file may have come in just as the link dropped or the time ran
  // out.
  return CioFile::Exists(m_strImportPath.GetText());
}

// Runs one call on a local database, holding the connection until the call is done. The time is
// measured and traced for failed calls as well. Success needs both a good HRESULT and the call's
// own done flag; a failed call queues no error here.
template <class Call>
bool S::OnDatabase(int index, const WCHAR* method, const WCHAR* trace, const WCHAR* parameter, const WCHAR* sql,
                   Call&& call) {
  CvbaConnUse use(m_pEnv);
  if (!use.Database(index) || !use.DB()) {
    QueueServerError(method, parameter, u"database unavailable");
    return false;
  }
  const DWORD start = GetTickCount();
  VARIANT_BOOL done = VARIANT_FALSE;
  const HRESULT hr = call(use.DB(), done);
  m_nLastElapsed = static_cast<LONG>(GetTickCount() - start);
  TraceSlowCall(m_TraceInfo, kScriptName, trace, sql, m_nLastElapsed, m_nTraceThreshold);
  return SUCCEEDED(hr) && done != VARIANT_FALSE;
}

HRESULT S::GetTable(BSTR sql, BSTR localTable, VARIANT* keyFields, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&]() -> HRESULT {
    RequestScope request(*this, true, u"Retrieving table data...");
    if (!request.Granted(u"CvbaServer::GetTable", TextOf(localTable))) return S_OK;
    if (m_pEnv) m_pEnv->ClearErrors();
    const WCHAR* table = TextOf(localTable);
    CioDataEnv* data = DataEnvOf(m_pEnv);
    // The resolver gets a copy, because the name as the script wrote it is needed again for the
    // database and owner parts.
    CstrBuf reference(table);
    int index = -1;
    // The local target is checked before connecting, so a bad table name costs no session. The
    // order of the tests matters: the data environment must exist before it is used, and the index
    // must be resolved before its connection is looked up.
    if (!data || !CmDataServices(data).ResolveDatabase(reference, index) || !ConnectionAt(m_pEnv, index)) {
      QueueServerError(u"CvbaServer::GetTable", table, u"invalid source specified");
      return E_INVALIDARG;
    }
    CstrBuf statement = Substituted(sql);
    if (!EnsureConnected()) return S_OK;
    CstrBuf info;
    TableInfo(info, table, statement.GetText(), keyFields);
    // Must be set before the request goes out, since TakeReceivedFiles discards files while the
    // path is empty.
    SetTransferPath(m_strImportPath, u".tmp");
    CioFile::DeleteFile(m_strImportPath.GetText());
    BeginRequest(kGetTable);
    m_Request.WriteString(info.GetText());
    // The session is kept open after the answer, because the file still has to come over the same
    // link.
    if (Transact(u"CvbaServer::GetTable", statement.GetText(), false) && WaitForImportFile()) {
      m_Progress.SetText(u"importing results...");
      CmDynArray& da = CmDynArray::Shared();
      // The parts are counted from the end of the name: in stock.dbo.items the third from the end
      // is stock, the database, and the second is dbo, the owner.
      CstrBuf database(da.FieldFromEnd(table, u'.', 3, 1)), owner(da.FieldFromEnd(table, u'.', 2, 1));
      const LONG window = static_cast<LONG>(reinterpret_cast<LONG_PTR>(m_pEnv->m_hEngineWnd));
      *result = VBool(OnDatabase(index, u"CvbaServer::GetTable", u"GetTable", table, statement.GetText(),
                                 [&](IioDB* db, VARIANT_BOOL& done) {
                                   Bstr path(m_strImportPath.GetText()), d(database.GetText()),
                                       o(owner.GetText());
                                   return db->ImportData(path.Get(), window, d.Get(), o.Get(), &done);
                                 }));
    } else if (Ready() && !CioFile::Exists(m_strImportPath.GetText())) {
      QueueServerError(u"CvbaServer::GetTable", statement.GetText(), u"no server response");
    }
    // Comes after the import, because it deletes the file that the import reads.
    CloseSession();
    return S_OK;
  });
}

HRESULT S::SendTable(BSTR sql, BSTR remoteTable, VARIANT* keyFields, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&]() -> HRESULT {
    RequestScope request(*this, true, u"executing sql...");
    if (!request.Granted(u"CvbaServer::SendTable", TextOf(remoteTable))) return S_OK;
    if (m_pEnv) m_pEnv->ClearErrors();
    const WCHAR* table = TextOf(remoteTable);
    CioDataEnv* data = DataEnvOf(m_pEnv);
    // The export runs the statement on the local database, without the
    // connection prefix that chose it.
    CstrBuf statement = Substituted(sql);
    int index = -1;
    if (!data || !CmDataServices(data).ResolveSQL(statement, index) || !ConnectionAt(m_pEnv, index)) {
      QueueServerError(u"CvbaServer::SendTable", table, u"invalid source specified");
      return E_INVALIDARG;
    }
    SetTransferPath(m_strExportPath, u".wrk");
    CstrBuf info;
    TableInfo(info, table, statement.GetText(), keyFields);
    const LONG window = static_cast<LONG>(reinterpret_cast<LONG_PTR>(m_pEnv->m_hEngineWnd));
    // The export runs before the connection is made, so a failing statement opens no session and a
    // long one does not keep the server waiting.
    const bool exported = OnDatabase(index, u"CvbaServer::SendTable", u"SendTable", table, statement.GetText(),
                                     [&](IioDB* db, VARIANT_BOOL& done) {
                                       Bstr i(info.GetText()), path(m_strExportPath.GetText());
                                       return db->ExportData(i.Get(), path.Get(), VARIANT_FALSE, window, &done);
                                     });
    if (!exported) {
      // An error already reported by the database says more than the general text, which is added
      // when there is none.
      if (m_pEnv->Errors().empty())
        QueueServerError(u"CvbaServer::SendTable", statement.GetText(), u"database export failed");
      CioFile::DeleteFile(m_strExportPath.GetText());
      m_strExportPath.Empty();
      return S_OK;
    }
    m_Progress.SetText(u"uploading data...");
    if (!EnsureConnected()) {
      // Called although the connection failed, since it also deletes the export file.
      CloseSession();
      return S_OK;
    }
    // The file goes ahead of the request that names its table, over the same session.
    if (!m_Link.SendFile(m_strExportPath.GetText(), false)) {
      QueueServerError(u"CvbaServer::SendTable", table, u"database export failed");
      CloseSession();
      return S_OK;
    }
    BeginRequest(kSendTable);
    m_Request.WriteString(table);
    *result = VBool(Transact(u"CvbaServer::SendTable", table, false));
    CloseSession();
    return S_OK;
  });
}

// ---- The transaction queue ------------------------------------------------------------------

void S::ReadTakenIds(CbyteBuf& reply, const std::vector<std::u16string>& sent, std::vector<std::u16string>& taken) {
  // Collects the ids the server confirms, keeping those that were really sent, once each. If A and
  // B were sent and the answer lists A, A, X, the result is A.
  taken.clear();
  while (reply.Remaining() > 0) {
    const WCHAR* id = reply.ReadString(nullptr);
    if (!id) break;
    if (std::find(sent.begin(), sent.end(), id) != sent.end() &&
        std::find(taken.begin(), taken.end(), id) == taken.end())
      taken.emplace_back(id);
  }
}

HRESULT S::SendQueue(VARIANT* destQueue, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&]() -> HRESULT {
    RequestScope request(*this, true, u"sending transactions...");
    if (!request.Granted(u"CvbaServer::SendQueue", u"Export")) return S_OK;
    if (!m_pEnv) return S_OK;
    m_pEnv->ClearErrors();
    CstrBuf list, dest;
    ArgText(destQueue, dest);
    m_pEnv->m_Host.Select(kQueueTable, u"", true, list);
    const std::vector<std::u16string> ids = CmDynArray::SplitList(list.GetText(), CmDynArray::kAttrMark);
    // An empty queue counts as success and needs no connection.
    if (ids.empty()) {
      *result = VARIANT_TRUE;
      return S_OK;
    }
    // Needs no CloseSession: a failed connect has already stopped the link, and no transfer file
    // exists yet.
    if (!EnsureConnected()) return S_OK;
    BeginRequest(kQueueExport);
    m_Request.WriteString(m_pEnv->m_strDeviceGuid.GetText());
    // An item the host cannot read is not sent: sent empty, the server would
    // take it and the purge would delete the real one. It stays queued.
    std::vector<std::u16string> sent;
    for (const std::u16string& id : ids) {
      CstrBuf queue;
      CbyteBuf bytes;
      if (!m_pEnv->m_Host.ReadQueue(id.c_str(), queue, bytes)) {
        QueueServerError(u"CvbaServer::SendQueue", id.c_str(), u"queue item unavailable");
        continue;
      }
      sent.push_back(id);
      m_Request.WriteString(id.c_str());
      // A destination given by the script replaces the queue stored with each item.
      m_Request.WriteString(dest.IsEmpty() ? queue.GetText() : dest.GetText());
      m_Request.WriteBlock(bytes.GetBuffer(), bytes.GetLength());
    }
    // The session stays open for the purge that follows.
    if (!Transact(u"CvbaServer::SendQueue", u"Export", false)) return S_OK;
    // The purge answers the export: it keeps its context. Only items this
    // export sent are taken off the local queue, whatever else the server names.
    const LONG context = m_nContext;
    std::vector<std::u16string> taken;
    ReadTakenIds(m_Reply, sent, taken);
    // Written by hand because BeginRequest would choose a new context. m_nContext is unchanged, so
    // Transact still checks the purge's answer against the right number.
    m_Request.Empty();
    m_Request.WriteLong(context);
    m_Request.WriteRawByte(kQueuePurge);
    m_Request.WriteString(m_pEnv->m_strDeviceGuid.GetText());
    for (const std::u16string& id : taken) {
      // Removed locally before the purge is sent, so an item the server has taken is not exported
      // again if the purge fails.
      m_pEnv->m_Host.Delete(kQueueTable, id.c_str());
      m_Request.WriteString(id.c_str());
    }
    if (!Transact(u"CvbaServer::SendQueue", u"Purge", false)) return S_OK;
    // The result below is True when every queued item could be read and sent. Items the server did
    // not confirm stay in the local queue for the next call.
    CloseSession();
    *result = VBool(sent.size() == ids.size());
    return S_OK;
  });
}

// ---- Application synchronisation ------------------------------------------------------------

HRESULT S::SyncApps(VARIANT* profile, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&]() -> HRESULT {
    RequestScope request(*this, false, u"requesting profile...");
    if (!request.Granted(u"CvbaServer::SyncApps", u"")) return S_OK;
    if (!m_pEnv) return S_OK;
    m_pEnv->ClearErrors();
    CstrBuf name;
    // A profile given by the script wins, even an empty one, which then ends in the error below;
    // otherwise the device's active profile is used.
    if (Given(profile) && !VarIsMissing(profile))
      ArgText(profile, name);
    else
      m_pEnv->m_Host.ReadData(kHostsTable, u"ActiveProfile", &name, nullptr, nullptr);
    if (name.IsEmpty()) {
      QueueServerError(u"CvbaServer::SyncApps", u"", u"device active profile not found");
      return E_INVALIDARG;
    }
    if (!EnsureConnected()) return S_OK;
    CmHostSyncRoad road(*m_pEnv);
    CioClientSync sync;
    sync.Init(&road, m_pEnv->m_hEngineWnd);
    // Prepares the first message. sync.Reply() holds what the client wants to send, not what the
    // server answered, and the loop runs until it is empty. If it is empty from the start, the
    // call succeeds without an exchange.
    sync.CheckLastSync(name.GetText(), true);
    // The conversation is the profile and the wanted list; a server that keeps
    // it going past a few rounds would hold the script for ever.
    for (int round = 0; sync.Reply().GetLength() > 0; ++round) {
      if (round == 1) m_Progress.SetText(u"synchronizing applications...");
      if (round == kMaxSyncRounds) {
        QueueServerError(u"CvbaServer::SyncApps", name.GetText(), u"invalid server response");
        CloseSession();
        return S_OK;
      }
      // Each round gets a new context. No request code is written here: the bytes from sync follow
      // the context directly.
      m_Request.Empty();
      m_nContext = static_cast<LONG>(GetTickCount());
      m_Request.WriteLong(m_nContext);
      m_Request.WriteRaw(sync.Reply().GetBuffer(), sync.Reply().GetLength());
      if (!Transact(u"CvbaServer::SyncApps", name.GetText(), false)) return S_OK;
      // Transact has read past the context and the flag, so what remains is the server's part of
      // the conversation. Handling it sets what sync.Reply() holds for the next round.
      sync.ProcessBytes(m_Reply.ReadPtr(), m_Reply.Remaining());
    }
    CloseSession();
    *result = VARIANT_TRUE;
    return S_OK;
  });
}
