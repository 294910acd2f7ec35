/*
 * Gives a script a TCP or UDP socket whose traffic runs on a worker thread. Connecting opens a
 * non-blocking socket and a window timer polls it until the connect settles; only then does the
 * worker start, sending queued blocks and gathering what arrives. The script's calls and the
 * worker meet in a send cache and a receive cache under one lock, so reads and writes by the
 * script touch the caches and not the socket. The worker posts notices to the object's window
 * instead of calling the script, and the window procedure fires the events. Notices carry a
 * session number that rises when a socket is closed, so leftovers of an earlier connection are
 * dropped, errors excepted.
 */
#include "engine/script/classes/CvbaSocket.h"

#include <cstring>
#include <string>

#include "common/VarArgs.h"
#include "engine/script/EnvTypeLib.h"
#include "platform/base/SysMessage.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/CodePage.h"
#include "platform/kernel/Sync.h"
#include "platform/window/Window.h"

namespace {

using vx::Get;
using vx::Method;
using vx::Put;
using S = CvbaSocket;

constexpr vx::DispMember kMembers[] = {
    Get<&S::get_Protocol>(1, u"Protocol As Long"),
    Put<&S::put_Protocol>(1, u"Protocol As Long"),
    Get<&S::get_RemoteHost>(2, u"RemoteHost As String"),
    Put<&S::put_RemoteHost>(2, u"RemoteHost As String"),
    Get<&S::get_RemotePort>(3, u"RemotePort As Long"),
    Put<&S::put_RemotePort>(3, u"RemotePort As Long"),
    Method<&S::BytesReceived>(4, u"BytesReceived() As Long"),
    Method<&S::LocalHostName>(5, u"LocalHostName() As String"),
    Method<&S::LocalIP>(6, u"LocalIP() As String"),
    Method<&S::RemoteHostIP>(7, u"RemoteHostIP() As String"),
    Method<&S::State>(8, u"State() As Long"),
    Method<&S::sktClose>(9, u"sktClose()"),
    Method<&S::sktConnect>(10, u"sktConnect(Optional RemoteHost As Variant, Optional RemotePort As Variant)"),
    Method<&S::sktGetData>(11, u"sktGetData(ByRef vData As Variant, Optional Type As Variant, "
                               u"Optional MaxLen As Variant)"),
    Method<&S::sktSendData>(12, u"sktSendData(vData As Variant)"),
    Method<&S::sktPeekData>(13, u"sktPeekData(ByRef vData As Variant, Optional Type As Variant, "
                                u"Optional MaxLen As Variant)"),
    Method<&S::Init>(200, u"Init(pDisp As Object)"),
};

constexpr vx::DispMember kEventMembers[] = {
    {1, vx::DispKind::Method, u"OnError(Number As Long, Description As String)", nullptr},
    {2, vx::DispKind::Method, u"OnDataArrival(bytesTotal As Long)", nullptr},
    {3, vx::DispKind::Method, u"OnConnect()", nullptr},
    {4, vx::DispKind::Method, u"OnClose()", nullptr},
    {5, vx::DispKind::Method, u"OnSendProgress(bytesSent As Long, bytesRemaining As Long)", nullptr},
    {6, vx::DispKind::Method, u"OnSendComplete()", nullptr},
};

// These must equal the ids in kEventMembers, since Fire names an event by its number alone.
constexpr DISPID kOnError = 1, kOnDataArrival = 2, kOnConnect = 3, kOnClose = 4, kOnSendProgress = 5,
                 kOnSendComplete = 6;
constexpr UINT_PTR kConnectTimer = 1;
// A connect that has settled is noticed at the next poll, so OnConnect can come about this much
// later than the connection.
constexpr UINT kConnectPollMs = 50;
constexpr const WCHAR* kWindowClass = u"VexloScriptSocket";
constexpr const WCHAR* kConnectFailed = u"The socket connection request failed.\r\nReason: %s";

std::u16string Dotted(const in_addr& a) {
  const auto* b = reinterpret_cast<const BYTE*>(&a);
  return Utf8ToUtf16(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                     std::to_string(b[3]));
}

// The message with the system's text for the code in place of "%s".
std::u16string WithReason(const WCHAR* message, int code) {
  std::u16string text = message, reason;
  // A code the system has no text for still shows as its number, such as "error 10061".
  if (!SysErrorMessage(static_cast<DWORD>(code), reason)) reason = u"error " + Utf8ToUtf16(std::to_string(code));
  size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, reason);
  return text;
}

// Bytes of a complete UTF-8 text: a trailing character whose bytes have not
// all arrived stays for the next read.
LONG CompleteUtf8(const BYTE* b, LONG n) {
  LONG i = n;
  LONG back = 0;
  // Steps back over continuation bytes (10xxxxxx) to the byte that leads the last character. For
  // 61 E2 82, an "a" and two of the three bytes of "€", back is 1 and the lead E2 needs 2, so the
  // result is 1 and the two bytes wait.
  while (i > 0 && back < 4 && (b[i - 1] & 0xC0) == 0x80) {
    --i;
    ++back;
  }
  // Nothing but continuation bytes is no cut character; it is taken whole, as waiting would not
  // complete it.
  if (i == 0) return n;
  const BYTE lead = b[i - 1];
  LONG need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  // An ASCII byte needs no followers, and a further continuation byte found here means the text is
  // malformed; in both cases holding bytes back would gain nothing.
  if (lead < 0x80 || need == 0) return n;
  return back < need ? i - 1 : n;
}

}  // namespace

const vx::DispInterface CvbaSocket::kDispInterface{"5E2A7C31-0500-7662-6157-4E534B000000"_guid, u"_Socket",
                                                   kMembers, &kVexloEnvLib,
                                                   TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};
const vx::DispInterface CvbaSocket::kEventInterface{"5E2A7C31-0500-7662-6157-4E534B000001"_guid, u"__Socket",
                                                    kEventMembers, &kVexloEnvLib, TYPEFLAG_FDISPATCHABLE};

// ---- The typed read ---------------------------------------------------------------------------

LONG S::DecodeCache(const BYTE* bytes, LONG length, LONG type, LONG maxLen, bool arrayWanted, UINT codePage,
                    VARIANT* out) {
  // Returns how many bytes the value used, and 0 with an empty variant when none could be made.
  // The bytes are not removed here: ReadCache erases exactly the returned count, or leaves them
  // for a peek.
  VariantClear(out);
  if (!bytes || length <= 0) return 0;
  // Without a type the script's own variable decides: one that already holds a byte array gets
  // bytes, any other gets text.
  if (type == 0) type = arrayWanted ? (VT_ARRAY | VT_UI1) : VT_BSTR;
  LONG width = 0;
  VARTYPE vt = VT_EMPTY;
  switch (type) {
    case VT_I2: width = 2; vt = VT_I2; break;
    case VT_I4: width = 4; vt = VT_I4; break;
    case VT_R4: width = 4; vt = VT_R4; break;
    case VT_ERROR: width = 4; vt = VT_ERROR; break;
    case VT_R8: width = 8; vt = VT_R8; break;
    case VT_CY: width = 8; vt = VT_CY; break;
    case VT_DATE: width = 8; vt = VT_DATE; break;
    // A Boolean is a single byte on the wire, not the two bytes of a VARIANT_BOOL, and any value
    // but 0 is True.
    case VT_BOOL: width = 1; vt = VT_BOOL; break;
    case VT_UI1: width = 1; vt = VT_UI1; break;
    case VT_BSTR: {
      // Other code pages are taken to the last byte; only UTF-8 is checked for a cut character.
      // When the cache holds just the start of one character the count is 0 and the read gives
      // nothing yet.
      const LONG n = codePage == CP_UTF8 ? CompleteUtf8(bytes, length) : length;
      if (n <= 0) return 0;
      std::u16string text(static_cast<size_t>(n), u'\0');
      // As many units as bytes are enough for UTF-8, where no character takes more UTF-16 units
      // than bytes; the text is then cut to what was really converted.
      const int units = MultiByteToWideChar(codePage, 0, reinterpret_cast<const char*>(bytes), n, text.data(), n);
      text.resize(units > 0 ? static_cast<size_t>(units) : 0);
      SetVarString(out, text.c_str());
      return n;
    }
    case VT_ARRAY | VT_UI1: {
      // With 10 bytes cached, a maxLen of 4 gives 4, while 0 or 20 gives all 10.
      const LONG n = maxLen > 0 && maxLen < length ? maxLen : length;
      SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
      // Returning 0 keeps the bytes in the cache, so a failed allocation loses no data.
      if (!a) return 0;
      std::memcpy(a->pvData, bytes, static_cast<size_t>(n));
      out->vt = VT_ARRAY | VT_UI1;
      out->parray = a;
      return n;
    }
    default:
      return 0;
  }
  // A number needs all its bytes: a short cache gives nothing and keeps them.
  if (length < width) return 0;
  out->vt = vt;
  // The members of the variant's union share one address, so copying width bytes there fills the
  // member that vt names, in the machine's byte order: 2C 01 read as VT_I2 is 300 on a
  // little-endian machine.
  if (vt == VT_BOOL)
    out->boolVal = bytes[0] ? VARIANT_TRUE : VARIANT_FALSE;
  else
    std::memcpy(&out->llVal, bytes, static_cast<size_t>(width));
  return width;
}

// ---- Life ---------------------------------------------------------------------------------------

S::CvbaSocket() {
  AddConnectionPoint(&m_Events);
  WSADATA data;
  // The outcome is kept because each successful WSAStartup must be matched by one WSACleanup, and
  // a failed one by none.
  m_bWinsock = WSAStartup(0x0202, &data) == 0;
  m_hSendEvent = m_Worker.CreateEventW(nullptr, false, false, nullptr);
  m_cacheLock.Create();
  m_remote.sin_family = AF_INET;
}

S::~CvbaSocket() {
  // The registered callbacks hold this object's pointer, so they go before anything they use is
  // torn down.
  m_reentry.Clear();
  CloseSocket();
  if (m_hWindow) {
    // Cleared before the window is destroyed: messages sent during the destruction then go to the
    // default procedure and not into an object that is half gone.
    SetWindowLongPtrW(m_hWindow, GWLP_USERDATA, 0);
    if (IsWindow(m_hWindow)) DestroyWindow(m_hWindow);
  }
  m_Events.UnadviseAll();
  m_Worker.CloseEvent(&m_hSendEvent);
  // Last, since closing the socket still needs Winsock.
  if (m_bWinsock) WSACleanup();
}

CvbaLink& S::Attach(CmEnvironment* env) {
  // The window is made on the first call that brings an environment and kept by later ones. Its
  // messages are dispatched on the thread that makes this call, which is therefore the thread the
  // events run on.
  CvbaLink::Attach(env);
  if (env && !m_hWindow) {
    // A window class can be registered only once under its name in a process, so the result is
    // shared by all objects of this class.
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = WindowProc;
      wc.lpszClassName = kWindowClass;
      return RegisterClassW(&wc) != 0;
    }();
    std::u16string name = u"Socket" + Utf8ToUtf16(std::to_string(GetTickCount()));
    if (registered)
      m_hWindow = CreateWindowExW(0, kWindowClass, name.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr);
    // Messages that arrive while the window is being created find no object pointer yet and get
    // the default handling.
    if (m_hWindow) SetWindowLongPtrW(m_hWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (m_hWindow) RegisterArrivals();
  }
  return *this;
}

void S::RegisterArrivals() {
  // The worker's notices of the session under way, as it posts them, and the
  // connect timer's poll while a connect is pending.
  m_reentry.Add("engine: the Socket object's data notice (1283)", [this] {
    if (m_nState != kConnected) return false;
    LONG cached = 0;
    // If the lock cannot be had in time the notice goes out with a count of 0.
    if (CacheLock lock{m_cacheLock, kReceiveLockWait}) cached = static_cast<LONG>(m_RecvCache.size());
    Notify(kMsgNotice, kNoticeData, cached);
    return true;
  });
  // A datagram peer cannot close this end: only a stream hears of a close.
  m_reentry.Add("engine: the Socket object's peer closed (1283)", [this] {
    // The exchange is tested last, so the flag is taken only when the notice will be posted. The
    // worker uses the same flag, and whichever comes first tells of the close, so a session tells
    // of it once.
    if (m_nState != kConnected || m_bDatagram || m_bClosing.exchange(true)) return false;
    Notify(kMsgNotice, kNoticeClosed);
    return true;
  });
  m_reentry.Add("engine: the Socket object's send progress (1284)", [this] {
    if (m_nState != kConnected) return false;
    Notify(kMsgProgress, 1, 1);
    return true;
  });
  m_reentry.Add("engine: the Socket object's connect timer", [this] {
    return m_bTimer && PostMessageW(m_hWindow, WM_TIMER, kConnectTimer, 0) != FALSE;
  });
}

HRESULT S::Init(IDispatch* engine) {
  if (CmEnvironment* env = EnvironmentOf(engine)) Attach(env);
  return S_OK;
}

// UTF-8 serves both an object without an environment and an environment whose code page is 0.
UINT S::CodePage() const { return m_pEnv && m_pEnv->m_nCodePage ? m_pEnv->m_nCodePage : CP_UTF8; }

// ---- Properties -----------------------------------------------------------------------------------

HRESULT S::get_Protocol(LONG* v) {
  *v = m_nProtocol;
  return S_OK;
}
// Takes effect at the next sktConnect, where 0 means TCP, 1 means UDP and anything else is
// refused.
HRESULT S::put_Protocol(LONG v) {
  m_nProtocol = v;
  return S_OK;
}
HRESULT S::get_RemoteHost(BSTR* v) {
  ResultBstr(v, m_strRemoteHost.GetBuffer());
  return S_OK;
}

// The name is looked up here, on the caller's thread, and not when connecting, so a slow lookup
// holds up the script at this call. The first IPv4 address found is copied as it is, already in
// network order. An empty name ends in E_FAIL.
HRESULT S::put_RemoteHost(BSTR v) {
  return GuardMember([&] {
    m_strRemoteHost.SetText(TextOf(v));
    std::string name = Utf16ToUtf8(TextOf(v));
    hostent* h = name.empty() ? nullptr : gethostbyname(name.c_str());
    if (!h || !h->h_addr_list || !h->h_addr_list[0]) return E_FAIL;
    std::memcpy(&m_remote.sin_addr, h->h_addr_list[0], 4);
    return S_OK;
  });
}

HRESULT S::get_RemotePort(LONG* v) {
  *v = ntohs(m_remote.sin_port);
  return S_OK;
}
// Kept in network byte order, as connect and sendto expect it; get_RemotePort turns it back.
HRESULT S::put_RemotePort(LONG v) {
  m_remote.sin_port = htons(static_cast<USHORT>(v));
  return S_OK;
}

// The answer is also 0 when the lock cannot be had in time, so 0 does not prove that the cache is
// empty.
HRESULT S::BytesReceived(LONG* v) {
  CacheLock lock(m_cacheLock, kReceiveLockWait);
  *v = lock ? static_cast<LONG>(m_RecvCache.size()) : 0;
  return S_OK;
}

HRESULT S::LocalHostName(BSTR* v) {
  // One byte more than gethostname may fill, so the name stays terminated.
  char name[256] = {};
  ResultBstr(v, gethostname(name, 255) == 0 ? Utf8ToUtf16(name).c_str() : u"");
  return S_OK;
}

HRESULT S::LocalIP(BSTR* v) {
  sockaddr_in a{};
  int n = sizeof(a);
  const SOCKET s = m_socket;
  const bool known = s != INVALID_SOCKET && getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0;
  ResultBstr(v, known ? Dotted(a.sin_addr).c_str() : u"");
  return S_OK;
}

// A socket whose connect has not completed has no peer, so the text is empty until then.
HRESULT S::RemoteHostIP(BSTR* v) {
  sockaddr_in a{};
  int n = sizeof(a);
  const SOCKET s = m_socket;
  const bool known = s != INVALID_SOCKET && getpeername(s, reinterpret_cast<sockaddr*>(&a), &n) == 0;
  ResultBstr(v, known ? Dotted(a.sin_addr).c_str() : u"");
  return S_OK;
}

HRESULT S::State(LONG* v) {
  *v = m_nState;
  return S_OK;
}

// ---- Connecting and closing ------------------------------------------------------------------------

void S::CloseSocket() {
  // The worker uses the handle and the caches, so it is stopped before the handle is taken away.
  // The timer goes next, so no poll looks at a closed socket.
  m_Worker.TerminateThread(5000);
  if (m_bTimer && m_hWindow) KillTimer(m_hWindow, kConnectTimer);
  m_bTimer = false;
  // The exchange hands the handle to one caller only: a second close finds INVALID_SOCKET, closes
  // nothing and leaves the session number alone.
  const SOCKET s = m_socket.exchange(INVALID_SOCKET);
  m_nState = kClosed;
  if (s == INVALID_SOCKET) return;
  closesocket(s);
  ++m_nSession;  // the worker has stopped: no notice of this session follows
  // What was queued in this session is for its host only: left in the cache,
  // the next connect would deliver it to another.
  CacheLock lock(m_cacheLock, kSendLockWait);
  // Swapping with an empty vector also gives back the memory, which clear would keep.
  if (lock) std::vector<BYTE>().swap(m_SendCache);
}

HRESULT S::sktClose() {
  return GuardMember([&] {
    CloseSocket();
    return S_OK;
  });
}

// Success means only that the attempt has begun; the outcome comes later as OnConnect or OnError.
// Arguments given here replace the stored host and port, and those left out, or a port of 0, keep
// the property's value.
HRESULT S::sktConnect(VARIANT* remoteHost, VARIANT* remotePort) {
  return GuardMember([&] {
    CstrBuf host;
    ArgText(remoteHost, host);
    if (!host.IsEmpty()) {
      BSTR b = SysAllocString(host.GetBuffer());
      put_RemoteHost(b);
      SysFreeString(b);
    }
    LONG port = 0;
    bool missing = false;
    if (GetArgLong(remotePort, port, &missing) && port > 0) put_RemotePort(port);
    CloseSocket();
    // Reset only after the close above has stopped the old worker, which could otherwise set the
    // flag again and end the new session.
    m_bClosing = false;
    // A new session: what the last peer sent and the script left unread is
    // not this peer's. (Kept at the close: a script reads after the peer closes.)
    {
      CacheLock lock(m_cacheLock, kReceiveLockWait);
      if (lock) std::vector<BYTE>().swap(m_RecvCache);
    }
    SOCKET s = INVALID_SOCKET;
    // An unknown protocol sets the error code by hand, because ReportError below takes its reason
    // from WSAGetLastError.
    if (m_nProtocol == 0)
      s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    else if (m_nProtocol == 1)
      s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    else
      WSASetLastError(WSAEPROTONOSUPPORT);
    if (s == INVALID_SOCKET) {
      ReportError(kConnectFailed, true);
      return E_FAIL;
    }
    // Non-blocking keeps connect from holding up the script, and the worker's receive and send
    // loops depend on it: they stop or pause at WSAEWOULDBLOCK where a blocking socket would hang.
    u_long on = 1;
    if (ioctlsocket(s, FIONBIO, &on) != 0) {
      ReportError(u"The socket connection request failed while attempting to set the socket in non-blocking "
                  u"mode.\r\nReason: %s",
                  true);
      closesocket(s);
      return E_FAIL;
    }
    m_socket = s;
    // Fixed for the session, so a script that changes Protocol while connected does not alter how
    // the worker reads and sends.
    m_bDatagram = m_nProtocol == 1;
    m_nState = kConnecting;
    // The timer's message waits until the thread dispatches messages again. A connect that
    // succeeds at once, as a datagram socket's does, is therefore also told from the timer and not
    // from inside this call.
    if (m_hWindow) m_bTimer = SetTimer(m_hWindow, kConnectTimer, kConnectPollMs, nullptr) != 0;
    if (connect(s, reinterpret_cast<const sockaddr*>(&m_remote), sizeof(m_remote)) != 0 &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
      // Reported before the close, whose own socket calls could replace the error code.
      ReportError(kConnectFailed, true);
      CloseSocket();
      return E_FAIL;
    }
    return S_OK;
  });
}

void S::OnTimer() {
  // A WM_TIMER already queued when the timer was killed still arrives; it must not start a second
  // worker or repeat the event.
  if (!m_bTimer) return;
  const SOCKET s = m_socket;
  if (s == INVALID_SOCKET) return;
  vx_fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  TIMEVAL zero{0, 0};
  // The zero time-out makes this a look and not a wait. Winsock marks a finished connect as
  // writable and a refused one in the exception set, so both sets are needed.
  const int n = select(0, nullptr, &writable, &failed, &zero);
  if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
    ReportError(kConnectFailed, true);
    CloseSocket();
    return;
  }
  if (n <= 0) return;  // not yet: there is no connect time-out
  int error = 0;
  int len = sizeof(error);
  // select only says that the connect has settled; SO_ERROR tells how, with 0 for a connection and
  // otherwise the reason.
  getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len);
  KillTimer(m_hWindow, kConnectTimer);
  m_bTimer = false;
  if (error != 0) {
    ReportError(kConnectFailed, true, error);
    CloseSocket();
    // Set after the close, which puts the state to kClosed, so that State tells a failed connect
    // from an ended one.
    m_nState = kError;
    return;
  }
  m_nState = kConnected;
  // The state and the worker come before the event, so a script that sends from its OnConnect
  // handler finds both ready. Blocks queued while the connect was pending are waiting for the
  // worker's first rounds.
  m_Worker.StartThread();
  Fire(kOnConnect);
}

// ---- Errors ---------------------------------------------------------------------------------------------

void S::ReportError(const WCHAR* message, bool withSystem, int code) {
  {
    // Both threads report errors, and a posted message carries only numbers, so the text is left
    // here under the lock for OnNotice to fetch.
    std::lock_guard<std::mutex> lock(m_errorLock);
    if (withSystem) {
      // Winsock keeps the last error per thread, so it is read here, on the thread whose call
      // failed.
      m_nLastError = code ? code : WSAGetLastError();
      m_strLastError = WithReason(message, m_nLastError);
    } else {
      m_nLastError = 0;
      m_strLastError = message;
    }
  }
  Notify(kMsgNotice, kNoticeError);
}

void S::Notify(UINT message, WPARAM what, LONG value) {
  static_assert(sizeof(LPARAM) >= 8, "a notice carries its value and its session");
  // The session fills the upper 32 bits and the value the lower: session 3 with value 10 is
  // 0x000000030000000A. The step through uint32_t keeps a negative value's sign bits out of the
  // session.
  const uint64_t tagged = (uint64_t{m_nSession} << 32) | static_cast<uint32_t>(value);
  if (m_hWindow) PostMessageW(m_hWindow, message, what, static_cast<LPARAM>(tagged));
}

// ---- The worker -------------------------------------------------------------------------------------------

unsigned long S::Worker::EntryPoint() {
  while (m_owner.WorkerRound()) {
  }
  return 0;
}

// One turn of the worker; false ends the thread. A turn sends at most one block, so blocks that
// shared one wake-up are sent by later turns, when the 50 ms wait runs out. The same wait sets how
// often arriving data is looked for.
bool S::WorkerRound() {
  HANDLE handles[2] = {m_Worker.StopEvent(), m_hSendEvent};
  if (m_Worker.Wait(handles, 2, 50) == WAIT_OBJECT_0) return false;
  SendPending();
  const SOCKET s = m_socket;
  if (s == INVALID_SOCKET) return false;
  vx_fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  TIMEVAL zero{0, 0};
  const int n = select(0, &readable, nullptr, nullptr, &zero);
  if (n < 0) {
    if (WSAGetLastError() == WSAEWOULDBLOCK) return false;
    ReportError(u"socket error.\r\nReason: %s", true);
    if (!m_bClosing.exchange(true)) Notify(kMsgNotice, kNoticeClosed);
    return false;
  }
  if (n > 0) ReceiveAll();
  // The flag is up once the peer's close has been announced; nothing more is to be read then, and
  // the thread ends by itself.
  return !m_bClosing;
}

void S::ReceiveAll() {
  const SOCKET s = m_socket;
  // A stream is read in small pieces; a datagram must be taken in one read,
  // or the rest of it is lost and the read fails as "message too long".
  std::vector<BYTE> piece(m_bDatagram ? kDatagramMax : kReceivePiece);
  LONG total = 0;
  bool closed = false;
  for (;;) {
    // Taken before the receive: a lock that cannot be had stops the reading
    // until the next round, and nothing received is dropped.
    CacheLock lock(m_cacheLock, kReceiveLockWait);
    if (!lock) break;
    const int got = recv(s, reinterpret_cast<char*>(piece.data()), static_cast<int>(piece.size()), 0);
    if (got > 0) {
      m_RecvCache.insert(m_RecvCache.end(), piece.data(), piece.data() + got);
      // The count is of everything unread and not just of this arrival: with 100 bytes left from
      // before and 50 new ones, the event says 150.
      total = static_cast<LONG>(m_RecvCache.size());
      continue;
    }
    // A datagram socket has no connection to lose: 0 is an empty datagram (a
    // keep-alive), taken like any other, and the next one is read.
    if (got == 0 && m_bDatagram) continue;
    const int error = got < 0 ? WSAGetLastError() : 0;
    // The normal end of the loop: everything that has arrived has been read.
    if (error == WSAEWOULDBLOCK) break;
    // A failed read is told and ends this read. On a stream it, like 0 (the
    // peer closed its end), ends the connection, and the script hears of the
    // close: a peer that left unnoticed would leave it waiting for data that
    // never comes. A datagram socket stays open: its error belongs to one
    // datagram (a peer not yet listening answers "port unreachable"), and the
    // peer may be there for the next.
    if (error) ReportError(u"socket error.\r\nReason: %s", true, error);
    closed = !m_bDatagram;
    break;
  }
  // Posted before the close notice, so the script hears of the last data before it hears that the
  // peer has gone.
  if (total > 0) Notify(kMsgNotice, kNoticeData, total);
  if (closed && !m_bClosing.exchange(true)) Notify(kMsgNotice, kNoticeClosed);
}

void S::SendPending() {
  // The block is copied out so that the lock is free during the sending, which may take long with
  // a slow peer.
  std::vector<BYTE> block;
  {
    CacheLock lock(m_cacheLock, kSendLockWait);
    if (!lock) {
      // The block is still in the cache, so a later round tries it again.
      ReportError(u"Socket error when sending.\r\nReason: the send cache stayed locked.", false);
      return;
    }
    if (m_SendCache.size() < 4) return;
    // Each block starts with its length in 4 bytes, highest first: 00 00 01 2C is 300, so the data
    // are bytes 4 to 303 and 304 bytes leave the cache. A length of 0 sends nothing and still ends
    // in OnSendComplete.
    const size_t n = (size_t{m_SendCache[0]} << 24) | (size_t{m_SendCache[1]} << 16) | (size_t{m_SendCache[2]} << 8) |
                     m_SendCache[3];
    const size_t end = std::min(m_SendCache.size(), 4 + n);
    block.assign(m_SendCache.begin() + 4, m_SendCache.begin() + static_cast<std::ptrdiff_t>(end));
    m_SendCache.erase(m_SendCache.begin(), m_SendCache.begin() + static_cast<std::ptrdiff_t>(end));
  }
  const SOCKET s = m_socket;
  size_t sent = 0;
  HANDLE stop[1] = {m_Worker.StopEvent()};
  while (sent < block.size()) {
    // Looked at before each piece, so a peer that has stopped reading cannot hold up a close.
    if (m_Worker.Wait(stop, 1, 0) == WAIT_OBJECT_0) {
      SetEvent(stop[0]);  // the round's own wait sees the stop too
      return;
    }
    const char* p = reinterpret_cast<const char*>(block.data() + sent);
    const int left = static_cast<int>(block.size() - sent);
    const int n = m_bDatagram
                      ? sendto(s, p, left, 0, reinterpret_cast<const sockaddr*>(&m_remote), sizeof(m_remote))
                      : send(s, p, left, 0);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      // Only a block taken in parts is told of: if 600 of 1000 bytes went out, the event says 600
      // sent and 400 remaining.
      if (sent < block.size()) Notify(kMsgProgress, sent, static_cast<LONG>(block.size() - sent));
      continue;
    }
    // The rest of this block is given up, as it has already left the cache; blocks queued after it
    // are still tried.
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      ReportError(u"Socket error when sending.\r\nReason: %s", true);
      return;
    }
    // With no handles and no message mask this is a pause of 1 ms, so a full send buffer does not
    // keep the processor busy.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, 0);
  }
  // One notice for each block handed over whole to the system; it does not mean that the peer has
  // received it.
  Notify(kMsgNotice, kNoticeSent);
}

// Only queues the data, so success does not mean it was sent. A byte array goes out unchanged and
// anything else as text in the object's code page. A lock that times out is told through OnError,
// while the call itself returns S_OK.
HRESULT S::sktSendData(VARIANT* data) {
  return GuardMember([&] {
    CbyteBuf bytes;
    if (VarIsByteArray(data)) {
      if (!GetArgBytes(data, bytes)) return E_FAIL;
    } else {
      CstrBuf text;
      if (!GetArgString(data, text)) return E_FAIL;
      bytes.WriteText(CodePage(), text.GetBuffer());
    }
    const auto n = static_cast<uint32_t>(bytes.GetLength());
    {
      CacheLock lock(m_cacheLock, kSendLockWait);
      if (!lock) {
        ReportError(u"socket error.\r\nReason: Send mutex timed out while trying to cache data to send.", false);
        return S_OK;
      }
      // The length in front keeps the calls apart in the shared cache, so that on a datagram
      // socket the data of one call are sent as one datagram.
      const BYTE head[4] = {BYTE(n >> 24), BYTE(n >> 16), BYTE(n >> 8), BYTE(n)};
      m_SendCache.insert(m_SendCache.end(), head, head + 4);
      if (n) m_SendCache.insert(m_SendCache.end(), bytes.GetBuffer(), bytes.GetBuffer() + n);
    }
    // Signalled after the lock is released, so the woken worker does not run straight into it.
    SetEvent(m_hSendEvent);
    return S_OK;
  });
}

// ---- Reading the cache -------------------------------------------------------------------------------------

HRESULT S::ReadCache(VARIANT* data, VARIANT* type, VARIANT* maxLen, bool remove) {
  return GuardMember([&] {
    LONG t = 0, max = 0;
    bool missing = false;
    GetArgLong(type, t, &missing);
    GetArgLong(maxLen, max, &missing);
    // Asked before the variable is overwritten, because its present content chooses between bytes
    // and text when no type is given.
    const bool arrayWanted = VarIsByteArray(data);
    VARIANT value;
    VariantInit(&value);
    {
      CacheLock lock(m_cacheLock, kReceiveLockWait);
      if (!lock) {
        ReportError(u"Error.  A mutex timed out while attempting to get data", false);
        return S_OK;
      }
      // Decoded under the lock, since the pointer leads into the cache's own storage, which the
      // worker may move when it appends.
      const LONG used = DecodeCache(m_RecvCache.data(), static_cast<LONG>(m_RecvCache.size()), t, max, arrayWanted,
                                    CodePage(), &value);
      // A peek skips this, so the next read sees the same bytes. A read that gave no value has
      // used 0 and erases nothing.
      if (remove && used > 0) m_RecvCache.erase(m_RecvCache.begin(), m_RecvCache.begin() + used);
    }
    VARIANT* target = VarDeref(data);
    // A plain variant is overwritten even when there was nothing to read, so old content cannot
    // pass for new data. Otherwise the variable is assigned only when there is a value, and keeps
    // its content if not.
    if (target && !(target->vt & VT_BYREF)) {
      VariantClear(target);
      VariantCopy(target, &value);
    } else if (value.vt != VT_EMPTY) {
      PutArgVariant(data, &value);
    }
    VariantClear(&value);
    return S_OK;
  });
}

HRESULT S::sktGetData(VARIANT* data, VARIANT* type, VARIANT* maxLen) { return ReadCache(data, type, maxLen, true); }
HRESULT S::sktPeekData(VARIANT* data, VARIANT* type, VARIANT* maxLen) { return ReadCache(data, type, maxLen, false); }

// ---- Events on the script's thread --------------------------------------------------------------------------

LRESULT CALLBACK S::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CvbaSocket*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self) return self->ProcessWindowMessage(message, wParam, lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT S::ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER && wParam == kConnectTimer) {
    OnTimer();
    return 0;
  }
  if (message == kMsgNotice) {
    // An error is told whatever its session: it says what went wrong there
    // (a refused connect ends its session before its notice is read).
    if (wParam == kNoticeError || OfThisSession(lParam)) OnNotice(wParam, NoticeValue(lParam));
    return 0;
  }
  if (message == kMsgProgress) {
    if (!OfThisSession(lParam)) return 0;
    // Filled in the order in which kEventMembers declares the parameters: bytes sent, then bytes
    // remaining.
    VARIANT args[2];
    SetVarLong(&args[0], static_cast<LONG>(wParam));
    SetVarLong(&args[1], NoticeValue(lParam));
    Fire(kOnSendProgress, args, 2);
    return 0;
  }
  return DefWindowProcW(m_hWindow, message, wParam, lParam);
}

void S::Fire(DISPID id, VARIANT* args, UINT count) {
  // The object stays alive while its own event runs, whatever the script does
  // with it; once the script let go, the environment's object list releases
  // it at its next runtime step, outside the window message that fired.
  vx::ComPtr<CvbaSocket> self(this);
  if (m_pEnv) m_pEnv->KeepUntilFinished(GetUnknown());
  // A counter and not a flag, because a handler that dispatches messages can bring in another
  // event before its own has returned.
  ++m_nDispatchDepth;
  m_Events.FireInOrder(id, args, count);
  --m_nDispatchDepth;
  // The event's script may have left the engine work, and the object is kept
  // for the tick to release.
  if (m_pEnv) m_pEnv->m_ScriptHost.ScheduleTick();
}

void S::OnNotice(WPARAM notice, LPARAM value) {
  switch (notice) {
    case kNoticeError: {
      VARIANT args[2];
      {
        // The lock covers only the copying. Held during the event, it would deadlock as soon as
        // the handler made a call that reports an error, since this mutex cannot be taken twice by
        // one thread.
        std::lock_guard<std::mutex> lock(m_errorLock);
        SetVarLong(&args[0], m_nLastError);
        SetVarString(&args[1], m_strLastError.c_str());
      }
      Fire(kOnError, args, 2);
      // The variant owns its string, which is needed until the event has returned.
      VariantClear(&args[1]);
      break;
    }
    case kNoticeData: {
      VARIANT arg;
      SetVarLong(&arg, static_cast<LONG>(value));
      Fire(kOnDataArrival, &arg, 1);
      break;
    }
    case kNoticeConnected:
      Fire(kOnConnect);
      break;
    case kNoticeClosed:
      // The peer's end is closed: this end closes too and the script is told.
      if (m_nState != kClosed) {
        // Closed before the event, so the handler finds the state closed and can connect again at
        // once; closing afterwards would end that new connection. Data not yet read stays in the
        // receive cache for the handler.
        CloseSocket();
        Fire(kOnClose);
      }
      break;
    case kNoticeSent:
      Fire(kOnSendComplete);
      break;
    default:
      break;
  }
}
