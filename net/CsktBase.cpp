// The link's life: construction, the worker, the states, connect waiting,
// link checks, reads and closing.
#include "net/CsktBase.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "common/Check.h"
#include "common/CmIPC.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Locale.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"

namespace {

LONG NextLinkSerial() {
  static std::atomic<LONG> serial{0};
  return ++serial;
}

}  // namespace

CsktBase::CsktBase(HWND* owner)
    : m_phOwner(owner),
      m_hProgress(nullptr),
      m_nMode(kModeRaw),
      m_bOwnWinsock(false),
      m_bSendClose(false),
      m_dwSessionNumber(0),
      m_nLinkSerial(NextLinkSerial()),
      m_nPlatform(kPlatformDevice),
      m_strProcessor(u"ARMV4I"),
      m_bBuildFamily(1),
      m_bNodeInstalled(false),
      m_bPlatformSet(false),
      m_localAddress{},
      m_dwNextAddressCheck(0),
      m_dwHelloDeadline(0),
      m_bParameterFlag(false),
      m_bPeerLevel(0),
      m_nWinsockStarts(0),
      m_adwSavedAddresses{},
      m_nSavedAddresses(0),
      m_dwWatchedCount(0),
      m_nBytesRead(0),
      m_nCarried(0),
      m_abRecv{},
      m_socket(INVALID_SOCKET),
      m_nState(kStateClosed),
      m_nKind(0),
      m_dwDeadline(0),
      m_dwLastSend(0),
      m_dwCloseDeadline(0),
      m_nBlocksInFlight(0),
      m_nBlockSize(static_cast<LONG>(kDefaultBlockSize)),
      m_bEncryptionOn(false),
      m_bClosing(false),
      m_bPeerReady(false),
      m_bFreshStart(false),
      m_bRedirected(false),
      m_bWatchAddresses(false),
      m_lcid(GetUserDefaultLCID()),
      m_nScreenWidth(0),
      m_nScreenHeight(0),
      m_bPeerBuildFamily(0),
      m_nPeerPlatform(0),
      m_bPeerUpgradeMode(0),
      m_nCloses(0),
      m_guid{},
      m_nConnectPort(0),
      m_sendBuffers(true) {
  m_incoming.SetReader(this);
  std::random_device seed;
  m_retryJitter.seed(seed() ^ static_cast<unsigned>(m_nLinkSerial));
  m_dwSession = NewSessionNumber();
}

DWORD CsktBase::NewSessionNumber() {
  // Drawn afresh each time: two sessions of two servers, or one server's
  // before and after a restart, must not name themselves alike.
  std::random_device seed;
  DWORD number = 0;
  for (int i = 0; i < 4; ++i) number = (number << 8) | (1 + seed() % 0xFE);
  return number;
}

void CsktBase::ClearCaches() {
  m_incoming.Clear();
  ReportDropped(m_outgoing.Clear());
  m_dwSession = NewSessionNumber();
}

CsktBase::~CsktBase() {
  // The worker uses every member: it stops before any of them goes.
  TerminateThread(INFINITE);
  if (m_socket != INVALID_SOCKET) {
    m_phOwner = nullptr;  // the owner may be gone already: no events from here
    Close(true, false, true);
  }
  while (m_nWinsockStarts > 0) StopWinsock();
}

bool CsktBase::Passed(DWORD deadline) { return static_cast<LONG>(GetTickCount() - deadline) >= 0; }

void CsktBase::SetRetryDeadline() {
  m_dwRetryDeadline = GetTickCount() + (m_bWatchAddresses ? kRetryWindowWatchedMs : kRetryWindowMs);
}

bool CsktBase::IsLinkUpState() const {
  LONG s = m_nState.load();
  return s == kStateHandshake || s == kStateReady || s == kStateRefusing;
}

void CsktBase::LogLinkError(const char* method, const WCHAR* text) {
  CmErrorInfo record(0, text);
  record.SetSource(u"CsktBase", method);
  g_IPC.LogError(record);
}

// ---- Worker --------------------------------------------------------------------

unsigned long CsktBase::EntryPoint() {
  m_dwDeadline = GetTickCount() + kKeepAliveMs;
  for (;;) {
    if (WaitForWork()) return 0;
    if (m_bPause || ReadTakenByOwner()) continue;
    m_dwLastPass = GetTickCount();
    std::unique_lock<std::recursive_timed_mutex> pass(m_passLock, std::defer_lock);
    if (!SpinTryLock(pass)) pass.lock();
    m_bInPass = true;
    try {
      if (m_nState == kStateHandshake) {
        if (m_dwHelloDeadline == 0) {
          m_dwHelloDeadline = GetTickCount() + kHelloTimeoutMs;
        } else if (Passed(m_dwHelloDeadline)) {
          // No accept: start over on the same socket (the owner's reconnect
          // decides what follows the failure this gives).
          SetState(kStateCreate);
        }
      }
      Step();
    } catch (...) {
      vx::LogCaught(u"CsktBase::EntryPoint");
    }
    EndPass();
  }
}

void CsktBase::EndPass() {
  // An owner that queued a message while this pass ran left it to the pass
  // (StartPump): it goes out now, not after a wake-up and another pass. The
  // flag is cleared before the look, and StartPump sets its request before
  // it looks at the flag, so one of the two always sees the other.
  m_bInPass = false;
  try {
    if (m_bPumpWanted.exchange(false) && m_nState == kStateReady) PumpTransfers();
  } catch (...) {
    vx::LogCaught(u"CsktBase::EndPass");
  }
}

bool CsktBase::WaitForWork() {
  // A pass runs at least once a round. A link that reads also runs one as
  // soon as bytes arrive or the owner queues a message: the duties of the
  // round (keep-alives, queries, deadlines) go by their own deadlines, so a
  // pass that comes sooner changes when things happen, never what happens.
  // On the virtual clock the rounds are the clock's, as the tests drive it.
  const LONG state = m_nState.load();
  if (state == kStateConnecting && !m_bPause && m_socket != INVALID_SOCKET) return WaitConnectable();
  const bool reads = state == kStateHandshake || state == kStateHandshakeRecv || state == kStateReady;
  const bool spun = m_bWokeOnSocket && !m_bReadSinceWake;
  m_bWokeOnSocket = false;
  if (!reads || spun || m_bPause || vx::IsVirtualClock() || m_socket == INVALID_SOCKET)
    return WaitForSingleObject(m_hStopEvent, kRoundMs) == WAIT_OBJECT_0;
  if (WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0) return true;
  m_nOwnerReadsAtWait = m_nOwnerReads.load();
  if (const int64_t held = OwnerPollsFor(); held > 0) {
    // The owner reads what arrives itself: a wake by every record would only
    // charge each of the peer's writes with waking this thread, which then
    // finds the bytes taken. Only the owner's queueing wakes it while the
    // owner keeps looking; then it watches the socket again.
    // (A wake that cannot be waited for leaves the socket's wait to do.)
    // Timed to the microsecond: rounded up to a whole millisecond, the hold
    // would keep the socket waiting five times as long as an owner that
    // stopped looking is still taken for a poller.
    if (const int woke = vx::net::WaitWakeMicros(m_wake, std::min<int64_t>(held, int64_t{kRoundMs} * 1000));
        woke != SOCKET_ERROR) {
      m_bHeldForOwner = woke != vx::net::kWaitWoken;
      m_bWokeOnSocket = false;
      return WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0;
    }
  }
  int woke = AwaitSocketAwake();
  if (woke == vx::net::kWaitTimeout) woke = vx::net::WaitSocketOrWake(m_socket, m_wake, kRoundMs);
  m_bWokeOnSocket = woke == vx::net::kWaitSocket;
  m_bReadSinceWake = false;
  m_bGotBytesSinceWake = false;
  return WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0;
}

int CsktBase::AwaitSocketAwake() {
  // Bytes came since the last wait: the link is in an exchange of messages,
  // and the next bytes, mostly the answer to what its owner just sent, come
  // moments later. An idle link, whose passes read nothing, never looks.
  int woke = vx::net::kWaitTimeout;
  if (!m_bGotBytesSinceWake) return woke;
  m_nAwakeLooks.fetch_add(1);
  vx::LookBeforeSleeping(kSocketSpinUs, [&] {
    woke = vx::net::WaitSocketOrWake(m_socket, m_wake, 0);
    return woke != vx::net::kWaitTimeout;
  });
  return woke;
}

int64_t CsktBase::SteadyMicros() {
  // Real time on purpose: it tells an owner's looks apart by microseconds,
  // and the waits it shortens do not exist on the virtual clock.
  return vx::RealMicros();
}

int64_t CsktBase::OwnerPollsFor() {
  return m_llOwnerPollsUntil.load() - SteadyMicros();
}

void CsktBase::NoteOwnerLook() {
  // An owner that acts on the received event looks once per event (its last
  // look finds nothing and ends its turn): such looks are owed to events and
  // tell nothing. Only an owner that looks unbidden, again and again moments
  // apart, polls; the worker can leave the reading to it for a while.
  LONG credit = m_nLookCredits.load();
  while (credit > 0 && !m_nLookCredits.compare_exchange_weak(credit, credit - 1)) {
  }
  if (credit > 0) {
    m_nUnbiddenLooks = 0;
    return;
  }
  const int64_t now = SteadyMicros();
  const int64_t last = m_llLastLook.exchange(now);
  const LONG looks = now - last <= kPollingGapUs ? m_nUnbiddenLooks.load() + 1 : 1;
  m_nUnbiddenLooks = looks;
  if (looks >= kPollingLooks) m_llOwnerPollsUntil = now + kPollingHoldUs;
}

bool CsktBase::ReadTakenByOwner() {
  // An owner that looks for its items reads what arrives itself, mostly
  // before this thread is even scheduled: a pass would then only take the
  // locks the owner needs next and find the socket empty. When the owner has
  // read since this wait began, the pass is left out; should bytes remain,
  // the socket wakes the next wait at once and that one finds no new read of
  // the owner's. The same holds for a wait that left the socket to a polling
  // owner and ended by its time. The round's pass still comes: its duties go
  // by their own deadlines, and a steady flow of such wakes must not starve them.
  const bool held = m_bHeldForOwner;
  m_bHeldForOwner = false;
  if (GetTickCount() - m_dwLastPass >= kRoundMs) return false;
  if (held) return true;
  if (!m_bWokeOnSocket || m_nOwnerReads.load() == m_nOwnerReadsAtWait) return false;
  m_bWokeOnSocket = false;  // read: not a wake the spin guard is for
  return true;
}

bool CsktBase::WaitConnectable() {
  // The pass that finds the connect done comes as soon as the socket can be
  // written, not at the end of the round; the round stays for the connect's
  // deadline and the owner's once-a-round checks. Neither this wait nor its
  // pass reads, so it stays out of the read waits' spin guard.
  if (WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0) return true;
  if (!vx::IsVirtualClock()) {
    vx::net::WaitSocketOrWake(m_socket, m_wake, kRoundMs, true);
    return WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0;
  }
  // On the virtual clock the round is the clock's: the socket is looked at
  // in short real steps until the clock has passed the round.
  const uint64_t end = vx::DeadlineAfter(kRoundMs);
  vx::ClockDeadline round(end);
  while (vx::ClockNow() < end) {
    if (WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0) return true;
    if (vx::net::WaitSocketOrWake(m_socket, m_wake, 1, true) != vx::net::kWaitTimeout) break;
  }
  return WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0;
}

void CsktBase::Step() {
  try {
    if (CheckFailure()) SetState(kStateFailure);
    switch (m_nState.load()) {
      case kStateCreate:
        CreateSocket(true, true);
        break;
      case kStateConnect:
        if (ConnectDue()) Connect();
        break;
      case kStateConnecting:
        WaitConnect();
        break;
      case kStateHandshake:
      case kStateHandshakeRecv:
        if (CheckLink()) {
          if (Recv()) Parse();
          if (IsLinkUpState() || m_nState == kStateHandshakeRecv) {
            if (Passed(m_dwDeadline)) {
              static const BYTE kKeepAlive[] = {kEscape, kCmdRecordStart};
              SendRaw(kKeepAlive, sizeof kKeepAlive);
            }
          }
        }
        break;
      case kStateReady:
        if (CheckLink()) {
          ReadReady(kMaxReadsPerPass);
          if (m_nState != kStateReady) break;
          AskHeldBack();
          PumpTransfers();
          if (Passed(m_dwNextStaleLook)) {
            m_dwNextStaleLook = GetTickCount() + 1000;
            DropStaleIncoming();
          }
          if (m_nKind == 1 && m_nState == kStateReady && Passed(m_dwDeadline)) {
            static const BYTE kKeepAlive[] = {kEscape, kCmdRecordStart, kEscape, kCmdPeerReady};
            SendRaw(kKeepAlive, sizeof kKeepAlive);
          }
        }
        break;
      case kStateRefusing:
        // The refused peer had its time to read the refusal and go.
        if (Passed(m_dwCloseDeadline)) Close(true, false, true);
        break;
      default:
        break;
    }
  } catch (...) {
    vx::LogCaught(u"CsktBase::Step");
  }
}

int CsktBase::ReadReady(int reads) {
  // What is there is read, not a fixed number of reads a round. A read that
  // did not fill the room it had took all there was: the next read would
  // find the socket empty, and bytes that come later wake the worker.
  int done = 0;
  while (done < reads && m_nState == kStateReady) {
    const LONG room = kRecvAreaSize - m_nCarried;
    if (!Recv()) break;
    ++done;
    const bool emptied = m_nBytesRead < room;
    ReadDispatch();
    if (emptied) break;
  }
  return done;
}

void CsktBase::ReadOnOwner() {
  try {
    if (!StillRunning() || m_bPause || m_nState != kStateReady) return;
    // A look from within a pass (the worker's own thread) reads at the pass's
    // turn: the pass lock would let it in again, into a parse under way.
    if (GetCurrentThreadId() == m_dwThreadId.load()) return;
    std::unique_lock<std::recursive_timed_mutex> pass(m_passLock, std::try_to_lock);
    if (!pass.owns_lock() || m_nState != kStateReady || m_socket == INVALID_SOCKET) return;
    NoteOwnerLook();
    const int reads = ReadReady(kMaxOwnerReads);
    m_nOwnerReads += reads;
    // What the owner read may be an acknowledgement or the peer's ready:
    // the worker pumps at once, not at its next round (which a polling
    // owner's hold would otherwise leave it waiting for).
    if (reads > 0 && m_outgoing.GetCount() > 0) m_wake.Signal();
  } catch (...) {
    vx::LogCaught(u"CsktBase::ReadOnOwner");
  }
}

DWORD CsktBase::RetryBound(LONG attempts) {
  if (attempts <= 0) return 0;
  const LONG doublings = std::min<LONG>(attempts - 1, 16);
  return std::min<DWORD>(kRetryMaxMs, kRetryFirstMs << doublings);
}

bool CsktBase::ConnectDue() {
  const LONG level = m_nRetryLevel.load();
  if (level > 0 && !Passed(m_dwNextConnect)) return false;
  // The wait runs from the start of this attempt: a connect that itself
  // takes its full time-out is not made to wait twice.
  const DWORD bound = RetryBound(level + 1);
  const DWORD wait = bound / 2 + static_cast<DWORD>(m_retryJitter() % (bound - bound / 2 + 1));
  m_dwNextConnect = GetTickCount() + wait;
  ++m_nRetryLevel;
  ++m_nConnectAttempts;
  return true;
}

// ---- Virtual operations of the base ----------------------------------------------

bool CsktBase::CheckFailure() { return false; }

bool CsktBase::Connect() { return false; }

bool CsktBase::Parse() { return false; }

void CsktBase::SetState(LONG state) {
  VX_DCHECK(IsKnownState(state));
  try {
    // Stamped before the state shows, for whichever thread sees it leave.
    if (state == kStateReady && m_nState.load() != kStateReady) m_dwReadySince = GetTickCount();
    const LONG was = m_nState.exchange(state);
    if (was == state) return;
    // The back-off starts over when a link that held leaves the ready state,
    // not when it becomes ready: a host that accepts and drops at once is not
    // a success.
    if (was == kStateReady && GetTickCount() - m_dwReadySince >= kRetryResetMs) m_nRetryLevel = 0;
    switch (state) {
      case kStateClosed:
        if (!m_bRedirected) PostEvent(kEventClosed, 0);
        break;
      case kStateHandshake:
        SendHello();
        break;
      case kStateReady:
        m_nConnectAttempts = 0;
        PostEvent(kEventReady, 0);
        break;
      case kStateFailure:
        Close(false, true, false);
        break;
      default:
        break;
    }
  } catch (...) {
    vx::LogCaught(u"CsktBase::SetState");
  }
}

// ---- Events ----------------------------------------------------------------------

bool CsktBase::AllowRepeatedEvent(LONG event) {
  if (event != kEventUnknownCommand && event != kEventPeerReady && event != kEventEndMarker) return true;
  // A peer can send these two-byte commands as fast as the link reads: each
  // would be a message to the owner, whose queue a flood would fill faster
  // than the owner empties it. No sound peer sends more than a few a second.
  const DWORD now = GetTickCount();
  if (now - m_dwRepeatedWindowStart >= 1000) {
    m_dwRepeatedWindowStart = now;
    m_nRepeatedEvents = 0;
  }
  if (m_nRepeatedEvents >= kMaxRepeatedEventsPerSecond) {
    if (!m_bRepeatedLogged) {
      m_bRepeatedLogged = true;
      LogLinkError("PostEvent", u"Warning, the peer floods the link with commands; the surplus is not reported.");
    }
    return false;
  }
  ++m_nRepeatedEvents;
  return true;
}

void CsktBase::PostEvent(LONG event, LONG value) {
  try {
    if (!AllowRepeatedEvent(event)) return;
    HWND owner = m_phOwner ? *m_phOwner : nullptr;
    if (!owner || !IsWindow(owner)) return;
    // The owner's look that this event brings is not one of polling (owed
    // before the event goes, which the owner may handle at once).
    if (event == kEventReceived && m_nLookCredits.load() < kMaxLookCredits) ++m_nLookCredits;
    if (StillRunning())
      PostMessageW(owner, kEventMessage, static_cast<WPARAM>(event), static_cast<LPARAM>(value));
    else
      SendMessageW(owner, kEventMessage, static_cast<WPARAM>(event), static_cast<LPARAM>(value));
  } catch (...) {
    vx::LogCaught(u"CsktBase::PostEvent");
  }
}

// ---- Winsock and the socket ------------------------------------------------------

bool CsktBase::StartWinsock() {
  if (!m_bOwnWinsock) return true;
  WSADATA data;
  if (WSAStartup(0x0202, &data) != 0) return false;
  ++m_nWinsockStarts;
  return true;
}

void CsktBase::StopWinsock() {
  if (m_nWinsockStarts <= 0) return;
  if (--m_nWinsockStarts == 0) WSACleanup();
}

bool CsktBase::CreateSocket(bool setState4, bool startWinsock) {
  try {
    if (startWinsock && !StartWinsock()) return false;
    if (m_socket == INVALID_SOCKET) {
      SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
      if (s == INVALID_SOCKET) return false;
      StoreSocket(s);
    }
    // (The "WSAControl" call of the device's "ws2.dll" has nothing to do here.)
    u_long on = 1;
    ioctlsocket(m_socket, FIONBIO, &on);
    int size = 102400;
    setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
    setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    // Every record is written whole with one send: holding a small one back
    // until the previous is acknowledged (the peer's delayed acknowledgement)
    // only makes each answer wait.
    int noDelay = 1;
    setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    if (setState4) SetState(kStateConnect);
    return m_socket != INVALID_SOCKET;
  } catch (...) {
    return false;
  }
}

bool CsktBase::StoreLocalAddress() {
  int len = sizeof m_localAddress;
  return getsockname(m_socket, reinterpret_cast<sockaddr*>(&m_localAddress), &len) == 0;
}

void CsktBase::WaitConnect() {
  fd_set writable, errors;
  FD_ZERO(&writable);
  FD_ZERO(&errors);
  FD_SET(m_socket, &writable);
  FD_SET(m_socket, &errors);
  TIMEVAL zero{0, 0};
  const int n = select(0, nullptr, &writable, &errors, &zero);
  if (n > 0 && FD_ISSET(m_socket, &errors)) {
    // A refused or failed connect is a socket error now, not a silent wait
    // for the connect deadline.
    int error = 0;
    int len = sizeof error;
    getsockopt(m_socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len);
    WSASetLastError(error ? error : WSAECONNREFUSED);
    CheckSocketError();
    return;
  }
  if (n <= 0 || !FD_ISSET(m_socket, &writable)) {
    if (Passed(m_dwDeadline)) SetState(kStateFailure);
    return;
  }
  StoreLocalAddress();
  SetState(kStateHandshake);
}

bool CsktBase::CheckSocketError() {
  int error = WSAGetLastError();
  if (error == 0 || error == WSAEWOULDBLOCK) return false;
  PostEvent(kEventSocketError, error);
  SetState(kStateFailure);
  return true;
}

bool CsktBase::CheckLink() {
  try {
    fd_set writable, errors;
    FD_ZERO(&writable);
    FD_ZERO(&errors);
    FD_SET(m_socket, &writable);
    FD_SET(m_socket, &errors);
    TIMEVAL zero{0, 0};
    int n = select(0, nullptr, &writable, &errors, &zero);
    if (n == SOCKET_ERROR || (n > 0 && FD_ISSET(m_socket, &errors))) {
      if (n != SOCKET_ERROR) {
        int error = 0;
        int len = sizeof error;
        getsockopt(m_socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len);
        WSASetLastError(error);
      }
      if (CheckSocketError()) return false;
    }

    if (!Passed(m_dwNextAddressCheck)) return true;
    m_dwNextAddressCheck = GetTickCount() + kAddressCheckMs;
    ULONG size = 0;
    GetIpAddrTable(nullptr, &size, FALSE);
    if (size < sizeof(MIB_IPADDRTABLE) || !m_addressTable.Reserve(static_cast<LONG>(size), true)) return false;
    auto* table = reinterpret_cast<PMIB_IPADDRTABLE>(m_addressTable.GetBuffer());
    if (GetIpAddrTable(table, &size, FALSE) != NO_ERROR) return false;

    const DWORD count = table->dwNumEntries;
    if (m_bWatchAddresses) {
      // At most 50 addresses are kept; a longer table is watched through its
      // length and its first 50 rows (comparing the length with the 50 kept
      // would call every check a change and break the link each second).
      const DWORD kept = std::min<DWORD>(count, kMaxSavedAddresses);
      if (m_nSavedAddresses == 0) {
        m_nSavedAddresses = static_cast<LONG>(kept);
        m_dwWatchedCount = count;
        for (LONG i = 0; i < m_nSavedAddresses; ++i) m_adwSavedAddresses[i] = table->table[i].dwAddr;
      } else {
        bool changed = count != m_dwWatchedCount;
        for (DWORD i = 0; i < kept && !changed; ++i)
          changed = std::find(m_adwSavedAddresses, m_adwSavedAddresses + m_nSavedAddresses,
                              table->table[i].dwAddr) == m_adwSavedAddresses + m_nSavedAddresses;
        if (changed) {
          m_nSavedAddresses = 0;
          SetState(kStateFailure);
          return false;
        }
      }
    }
    bool found = false;
    for (DWORD i = 0; i < count && !found; ++i) found = table->table[i].dwAddr == m_localAddress.sin_addr.s_addr;
    if (!found) SetState(kStateFailure);
    return m_nState != kStateFailure && m_nState != kStateClosed;
  } catch (...) {
    return false;
  }
}

bool CsktBase::Recv() {
  try {
    m_nBytesRead = 0;
    m_bReadSinceWake = true;
    LONG room = kRecvAreaSize - m_nCarried;
    if (room <= 0) {
      // The parsers never leave the area full; should it happen, nothing can
      // ever complete.
      ProtocolError("Recv");
      return false;
    }
    int got = recv(m_socket, reinterpret_cast<char*>(m_abRecv + m_nCarried), room, 0);
    if (got > 0) {
      m_nBytesRead = got;
      m_bGotBytesSinceWake = true;
      return true;
    }
    if (got == 0) {
      // The peer closed its side: the link is broken now, not at the next send.
      PostEvent(kEventSocketError, WSAECONNRESET);
      SetState(kStateFailure);
      return false;
    }
    CheckSocketError();
    return false;
  } catch (...) {
    return false;
  }
}

// ---- Closing ---------------------------------------------------------------------

void CsktBase::Close(bool clearCaches, bool linger, bool noWait) {
  if (m_bClosing.exchange(true)) return;
  std::unique_lock<std::recursive_timed_mutex> pass(m_passLock, std::defer_lock);
  bool passTried = false;
  try {
    if (m_socket != INVALID_SOCKET) {
      if (IsLinkUpState() && m_bSendClose) {
        static const BYTE kClose[] = {kEscape, kCmdClose};
        SendRaw(kClose, sizeof kClose);
      }
      if (!noWait) {
        // Give the pump up to 2 s for what is queued. Only the worker (or the
        // owner when no worker runs) drives the link; otherwise its own
        // passes empty the queue meanwhile.
        const bool drive = !StillRunning() || GetCurrentThreadId() == m_dwThreadId.load();
        DWORD until = GetTickCount() + 2000;
        while (m_outgoing.GetCount() > 0 && IsLinkUpState() && !Passed(until)) {
          if (drive) Step();
          Sleep(kRoundMs);
        }
      }
      // From here on the socket and the receive state change: wait for a
      // pass of the worker in progress (a pass that hangs is not waited for
      // beyond the time-out, as before). The socket is closed under the send
      // lock, so that a writer on another thread never sends on a closed
      // (perhaps already reused) socket number.
      passTried = true;
      (void)pass.try_lock_for(std::chrono::milliseconds(kPassLockMs));
      if (linger) {
        // What the system still holds to send goes out after the close, as
        // with a linger; but the close itself never waits for a peer that
        // does not read: it may run on the owner's thread, or on the worker
        // under the caches' locks the owner takes. Reading what is still
        // arriving keeps the close from turning into a reset.
        char drop[100];
        while (recv(m_socket, drop, sizeof drop, 0) > 0) {
        }
      }
      if (!noWait && IsLinkUpState()) {
        LONG wait = static_cast<LONG>(m_dwLastSend + 2000 - GetTickCount());
        Sleep(static_cast<DWORD>(std::clamp<LONG>(wait, 0, 2000)));
      }
      StoreSocket(INVALID_SOCKET);
    }
    if (!passTried) (void)pass.try_lock_for(std::chrono::milliseconds(kPassLockMs));
    if (clearCaches) {
      ClearCaches();
    } else {
      m_incoming.ConnectionBroken();
      m_outgoing.ConnectionBroken();
    }
    ++m_nCloses;
    m_nBlocksInFlight = 0;
    m_payload.Empty();
    m_nCarried = 0;
    m_nBytesRead = 0;
    m_security.Release();
    m_crypt.Release();
    m_bEncryptionOn = false;
    StopWinsock();
    m_bPeerReady = false;
    SetState(kStateClosed);
  } catch (...) {
    vx::LogCaught(u"CsktBase::Close");
  }
  m_bClosing = false;
}

void CsktBase::StoreSocket(SOCKET socket) {
  // Under the send lock: a writer on another thread never sends on a closed
  // (perhaps already reused) socket number.
  const bool sendLocked = m_sendLock.Lock(kSendLockMs);
  const SOCKET old = m_socket.exchange(socket);
  if (old != INVALID_SOCKET && old != socket) closesocket(old);
  // Gathered control records belong to the connection whose read called for
  // them: a new one starts with its handshake.
  if (old != socket && sendLocked) m_gatheredControls.Empty();
  if (sendLocked) m_sendLock.Unlock();
}

std::unique_lock<std::recursive_timed_mutex> CsktBase::PassLock() {
  std::unique_lock<std::recursive_timed_mutex> pass(m_passLock, std::defer_lock);
  (void)pass.try_lock_for(std::chrono::milliseconds(kPassLockMs));
  return pass;
}

void CsktBase::SetCredentials(const WCHAR* user, const WCHAR* domain, const WCHAR* password) {
  VX_DCHECK_THREAD(m_ownerThread);
  // The security context is the worker's: no pass may read it meanwhile.
  auto pass = PassLock();
  m_security.SetCredentials(user, domain, password);
}

// ---- The owner's configuration ----------------------------------------------------

void CsktBase::SetKind(LONG kind) {
  VX_DCHECK_THREAD(m_ownerThread);
  m_nKind = kind;
}

void CsktBase::SetMode(LONG mode) {
  VX_DCHECK_THREAD(m_ownerThread);
  m_nMode = mode;
}

void CsktBase::SetSendClose(bool on) {
  VX_DCHECK_THREAD(m_ownerThread);
  m_bSendClose = on;
}

void CsktBase::SetProgressWindow(HWND window) {
  VX_DCHECK_THREAD(m_ownerThread);
  m_hProgress = window;
}

void CsktBase::SetHostText(const WCHAR* text) {
  VX_DCHECK_THREAD(m_ownerThread);
  m_strHost.SetText(text ? text : u"");
}

void CsktBase::SetScreenSize(LONG width, LONG height) {
  VX_DCHECK_THREAD(m_ownerThread);
  m_nScreenWidth = width;
  m_nScreenHeight = height;
}

void CsktBase::SetGuid(const GUID& guid) {
  VX_DCHECK_THREAD(m_ownerThread);
  StoreGuid(guid);
}

GUID CsktBase::GetGuid() const {
  std::lock_guard<std::mutex> lock(m_valueLock);
  return m_guid;
}

CstrBuf CsktBase::GetGuidText() const {
  std::lock_guard<std::mutex> lock(m_valueLock);
  return m_strGuid;
}

void CsktBase::SetTheme(const WCHAR* theme) {
  VX_DCHECK_THREAD(m_ownerThread);
  std::lock_guard<std::mutex> lock(m_valueLock);
  m_strTheme.SetText(theme ? theme : u"");
}

CstrBuf CsktBase::GetTheme() const {
  std::lock_guard<std::mutex> lock(m_valueLock);
  return m_strTheme;
}

void CsktBase::SetPeerProcessor(const CstrBuf& processor) {
  std::lock_guard<std::mutex> lock(m_valueLock);
  m_strPeerProcessor.SetFromBuf(processor);
}

CstrBuf CsktBase::GetPeerProcessor() const {
  std::lock_guard<std::mutex> lock(m_valueLock);
  return m_strPeerProcessor;
}

void CsktBase::SetPeerAddress(const WCHAR* host, LONG port) {
  VX_DCHECK_THREAD(m_ownerThread);
  std::lock_guard<std::mutex> lock(m_valueLock);
  m_strConnectHost.SetText(host ? host : u"");
  m_nConnectPort = port;
}

void CsktBase::GetPeerAddress(CstrBuf& host, LONG& port) const {
  std::lock_guard<std::mutex> lock(m_valueLock);
  host.SetFromBuf(m_strConnectHost);
  port = m_nConnectPort;
}

CstrBuf CsktBase::GetConnectHost() const {
  std::lock_guard<std::mutex> lock(m_valueLock);
  return m_strConnectHost;
}

LONG CsktBase::GetConnectPort() const {
  std::lock_guard<std::mutex> lock(m_valueLock);
  return m_nConnectPort;
}
