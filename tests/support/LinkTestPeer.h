// Both ends of a link on 127.0.0.1 for the link tests and the link benchmark:
// a connecting link, an answering link that takes over an accepted socket, a
// listener on a free port, a plain peer socket, and an owner window that
// records the link's events.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <functional>
#include <mutex>
#include <vector>

#include "common/CioFile.h"
#include "common/CmIPC.h"
#include "net/CsktBase.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/File.h"
#include "platform/net/Winsock.h"
#include "platform/window/TestHarness.h"
#include "platform/window/Window.h"

namespace linktest {

using Bytes = std::vector<BYTE>;

inline void StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(0x0202, &data) == 0;
  }();
  (void)started;
}

inline sockaddr_in Loopback(USHORT port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A listening socket on a port the system picks.
struct Listener {
  SOCKET s = INVALID_SOCKET;
  USHORT port = 0;
  Listener() {
    StartWinsock();
    s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(s, 4);
    int len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
  // Waits (real time) for the next connection.
  SOCKET Accept(int ms = 10000) {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(s, &r);
    TIMEVAL t{ms / 1000, (ms % 1000) * 1000};
    if (select(0, &r, nullptr, nullptr, &t) <= 0) return INVALID_SOCKET;
    return accept(s, nullptr, nullptr);
  }
};

// A loopback port nobody listens on: a connection to it is refused.
inline USHORT RefusedPort() {
  Listener gone;  // closed as it goes
  return gone.port;
}

// A blocking socket connected to a listener (the plain end of a pair).
inline SOCKET ConnectPlain(USHORT port) {
  SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(port);
  connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return c;
}

// Reads what arrives within ms (real time) on a plain socket, up to `want`
// bytes; with quietMs, it stops once nothing more came for that long after
// the first bytes.
inline Bytes ReadSome(SOCKET s, size_t want, int ms = 2000, int quietMs = 0) {
  Bytes out;
  for (int waited = 0; out.size() < want && waited < ms; waited += 20) {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(s, &r);
    TIMEVAL t{0, 20000};
    if (select(0, &r, nullptr, nullptr, &t) <= 0) {
      if (quietMs > 0 && !out.empty() && waited >= quietMs) break;
      continue;
    }
    char buf[65536];
    int n = recv(s, buf, static_cast<int>(std::min<size_t>(sizeof buf, want - out.size())), 0);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// The answering side's accept as it comes: its session record (FF F1 FF DE
// and a number none of whose four bytes is 0 or 0xFF), then FF F1 FF DD and
// the fresh-start byte. The number's bytes are turned to 0, so that a test
// compares the whole record string; a number with a 0 or 0xFF byte is left
// as it came and fails the comparison.
inline Bytes MaskSession(Bytes got) {
  const Bytes head = {0xFF, 0xF1, 0xFF, 0xDE};
  if (got.size() < 8 || !std::equal(head.begin(), head.end(), got.begin())) return got;
  for (size_t i = 4; i < 8; ++i)
    if (got[i] == 0 || got[i] == 0xFF) return got;
  std::fill(got.begin() + 4, got.begin() + 8, BYTE{0});
  return got;
}
inline const Bytes kAcceptRecords = {0xFF, 0xF1, 0xFF, 0xDE, 0, 0, 0, 0, 0xFF, 0xF1, 0xFF, 0xDD, 0};
// The accept read from a plain socket.
inline Bytes ReadAccept(SOCKET s, int ms = 300) { return MaskSession(ReadSome(s, kAcceptRecords.size(), ms)); }

// Whether bytes are waiting on a plain socket now.
inline bool Readable(SOCKET s) {
  fd_set r;
  FD_ZERO(&r);
  FD_SET(s, &r);
  TIMEVAL t{0, 0};
  return select(0, &r, nullptr, nullptr, &t) > 0;
}

// What both test ends share: bytes handed to the handshake parser as one read
// would leave them.
class TestLink : public CsktBase {
 public:
  using CsktBase::CsktBase;
  // The worker's thread while it runs (0 before).
  DWORD WorkerThreadId() const { return m_dwThreadId.load(); }
  // Hands bytes to the handshake parser as one read would leave them.
  void FeedHandshake(const Bytes& bytes) {
    size_t at = 0;
    while (at < bytes.size() && m_nCarried < kRecvAreaSize) {
      LONG take = std::min<LONG>(static_cast<LONG>(bytes.size() - at), kRecvAreaSize - m_nCarried);
      std::memcpy(m_abRecv + m_nCarried, bytes.data() + at, static_cast<size_t>(take));
      m_nBytesRead = take;
      Parse();
      at += static_cast<size_t>(take);
    }
  }
};

// The connecting end: a non-blocking connect to 127.0.0.1:port.
class ClientLink : public TestLink {
 public:
  explicit ClientLink(HWND* owner, USHORT port = 0) : TestLink(owner) {
    SetPeerAddress(u"127.0.0.1", port);
    SetKind(7);
    SetMode(kModeProtocol);
  }
  ~ClientLink() override { TerminateThread(INFINITE); }
  // Tests connect to 127.0.0.1 only; a redirect keeps the host and takes the port.
  bool Connect() override {
    m_dwDeadline = GetTickCount() + 3000;
    sockaddr_in a = Loopback(static_cast<USHORT>(GetConnectPort()));
    if (connect(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == SOCKET_ERROR && CheckSocketError())
      return false;
    SetState(kStateConnecting);
    return true;
  }
  bool Parse() override {
    ParseHandshakeReply();
    return true;
  }
  // A connection the peer made to this end's listener (a call-back): taken
  // as one this end's own connect made, so that this end says hello first.
  bool TakeConnected(SOCKET s) {
    StoreSocket(s);
    m_dwDeadline = GetTickCount() + 3000;
    if (!CreateSocket(false, true)) return false;
    SetState(kStateConnecting);
    return StartThread();
  }

  using CsktBase::m_sendLock;
  using CsktBase::PumpTransfers;
};

// The answering end: takes over an accepted socket, as a host session does.
class SessionLink : public TestLink {
 public:
  explicit SessionLink(HWND* owner) : TestLink(owner) {}
  ~SessionLink() override { TerminateThread(INFINITE); }
  // Without a handshake the peer is ready at once (modes 0 to 2); mode 3
  // says hello first (state 6) unless `ready` stands for a completed handshake.
  void Attach(SOCKET s, bool ready = false) {
    m_socket = s;
    m_dwDeadline = GetTickCount() + kKeepAliveMs;  // as the worker's start sets it
    CreateSocket(false, false);
    StoreLocalAddress();
    if (m_nMode != kModeProtocol || ready) {
      m_bPeerReady = true;
      SetState(kStateReady);
    } else {
      SetState(kStateHandshake);
    }
  }
  bool Parse() override {
    ParseHandshakeRequest();
    return true;
  }
  // Broken from the link's own thread at the start of a pass or before a read,
  // the connection goes down mid-file however quickly the loopback carries the
  // rest (one pass may read several megabytes).
  bool CheckFailure() override {
    BreakWhenDue();
    return TestLink::CheckFailure();
  }
  bool Recv() override {
    BreakWhenDue();
    return TestLink::Recv();
  }
  void BreakWhenDue() {
    const LONG at = breakAfterBlocks.load();
    if (at > 0 && GetBlocksStored() >= at && breakAfterBlocks.exchange(0) == at) shutdown(m_socket, SD_BOTH);
  }
  // When more than 0: the socket is shut once this many file blocks are stored.
  std::atomic<LONG> breakAfterBlocks{0};

  // As a host session: a plain store that only reports the closed state (a
  // failure still closes the socket here).
  void SetState(LONG state) override {
    if (m_nState.exchange(state) == state) return;
    if (state == kStateClosed) PostEvent(kEventClosed, 0);
    if (state == kStateFailure) Close(false, true, true);
  }
  bool HoldsClientProgram(SHORT platform, const WCHAR*) override { return platform == m_nUpgradePlatform; }
  SHORT m_nUpgradePlatform = -1;
  using CsktBase::m_sendLock;
  using CsktBase::PumpTransfers;
};

// A window that records the link events it gets (posted or sent).
struct EventWindow {
  HWND hwnd = nullptr;
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::pair<HWND, std::pair<LONG, LONG>>>& Seen() {
    static std::vector<std::pair<HWND, std::pair<LONG, LONG>>> v;
    return v;
  }
  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == CsktBase::kEventMessage) {
      std::lock_guard<std::mutex> g(Lock());
      Seen().push_back({h, {static_cast<LONG>(w), static_cast<LONG>(l)}});
      return 0;
    }
    return DefWindowProcW(h, msg, w, l);
  }
  EventWindow() {
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = Proc;
      wc.lpszClassName = u"VxLinkEvents";
      return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    hwnd = CreateWindowExW(0, u"VxLinkEvents", nullptr, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    Forget();
  }
  ~EventWindow() {
    DestroyWindow(hwnd);
    Forget();
  }
  // Drops what was recorded for this handle (a handle may be given again).
  void Forget() {
    std::lock_guard<std::mutex> g(Lock());
    auto& v = Seen();
    v.erase(std::remove_if(v.begin(), v.end(), [&](auto& s) { return s.first == hwnd; }), v.end());
  }
  // Whether this window has handled the event. A link shows its new state
  // before the event saying so is posted, so a test that waits for a state
  // and then reads the events waits for the event instead.
  bool Saw(LONG event) const {
    for (auto& e : Events())
      if (e.first == event) return true;
    return false;
  }
  // The (event, value) pairs this window has handled.
  std::vector<std::pair<LONG, LONG>> Events() const {
    std::lock_guard<std::mutex> g(Lock());
    std::vector<std::pair<LONG, LONG>> out;
    for (auto& s : Seen())
      if (s.first == hwnd) out.push_back(s.second);
    return out;
  }
};

// Runs the calling thread's messages until `done` holds or ms of real time
// pass (real time also while the clock is virtual: this only bounds the wait).
inline bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    vx::wintest::RunUntilIdle();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Virtual clock: moves it on by stepMs at a time, letting the workers run,
// until `done` holds (bounded by real time).
inline bool AdvanceUntil(const std::function<bool()>& done, uint64_t stepMs = 25, int realMs = 30000) {
  return PumpUntil(
      [&] {
        if (done()) return true;
        vx::AdvanceClock(stepMs);
        return false;
      },
      realMs);
}

// While it lives, the clock is virtual and a thread of its own moves it on
// to every deadline someone waits for: waits of the Part's length (the
// close's 2 s grace) pass at once while the test thread itself waits in them.
class ClockTicker {
 public:
  ClockTicker() {
    vx::SetVirtualClock(true);
    m_thread = std::thread([this] {
      while (!m_stop) {
        if (!vx::AdvanceClockToNextDeadline()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  ~ClockTicker() {
    m_stop = true;
    m_thread.join();
    vx::SetVirtualClock(false);
  }
  ClockTicker(const ClockTicker&) = delete;
  ClockTicker& operator=(const ClockTicker&) = delete;

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Every received item as its own byte string.
inline std::vector<Bytes> Items(CsktBase& link) {
  std::vector<Bytes> out;
  while (CsktHeader* item = link.Incoming().PopReceived()) {
    out.emplace_back(item->m_data.begin(), item->m_data.end());
    delete item;
  }
  return out;
}

// The bytes of every received item, in order, taken out of the cache.
inline Bytes TakeReceived(CsktBase& link) {
  Bytes out;
  for (const Bytes& item : Items(link)) out.insert(out.end(), item.begin(), item.end());
  return out;
}

// The descriptions of the error log's records, oldest first.
inline std::vector<std::u16string> LoggedErrors() {
  CstrBuf path;
  CmIPC::ErrorLogPath(path);
  CioFile f;
  std::vector<std::u16string> out;
  if (!f.Open(path.GetBuffer(), OPEN_EXISTING)) return out;
  CbyteBuf log, record;
  f.ReadToBuffer(log, 0, false);
  while (CmIPC::NextEntry(log, record)) {
    CmErrorInfo info;
    LONG date = 0, time = 0;
    if (CmIPC::ReadErrorRecord(record, info, date, time)) out.emplace_back(info.description.GetBuffer());
  }
  return out;
}

}  // namespace linktest
