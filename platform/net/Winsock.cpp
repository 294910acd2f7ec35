// The socket table and the Winsock calls; the host calls are in NetSys.cpp.
#include "platform/net/Winsock.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/net/NetSys.h"

namespace vx::net {

namespace {

// Owns the descriptor: the destructor closes it, so it stays open for as long as the table or a
// running call holds the shared_ptr. The two const fields can be read without the lock.
struct Socket {
  explicit Socket(int fd, int type) : fd(fd), type(type) {}
  ~Socket() { sys::CloseFd(fd); }
  const int fd;
  const int type;
  // Guarded by the table lock.
  bool nonBlocking = false;
  // Set for stream sockets only, so a datagram socket can call connect again to change its peer.
  bool connected = false;
  bool connecting = false;     // a non-blocking connect is under way
  // Reading SO_ERROR does not clear this; only the start of a new non-blocking connect does, so
  // until then later select calls keep showing the failure.
  bool connectFailed = false;  // ... and failed: select shows it in the except set only
  // select takes the pending error off the host socket, which clears it there, so the code is kept
  // here for getsockopt.
  int connectError = 0;        // reported once through SO_ERROR
  bool sendShut = false;
};

// The mutex is not recursive. Find, IoError and WinsockStartCount take it themselves and must not
// be called while it is held.
struct Table {
  std::mutex lock;
  std::map<SOCKET, std::shared_ptr<Socket>> sockets;
  // SOCKET values are never reused, so a stale one cannot reach a newer socket.
  SOCKET next = 0x100;
  int starts = 0;
  // An empty vector is still an override and gives a table without rows; only an unset optional
  // means the host's interfaces.
  std::optional<std::vector<MIB_IPADDRROW>> addressOverride;
};

// The table is allocated once and never deleted, so calls made while static objects are being
// destroyed still find it.
Table& T() {
  static Table* t = new Table;
  return *t;
}

// The returned pointer keeps the socket alive after the lock is released, so a caller can block on
// the descriptor while another thread closes the SOCKET.
std::shared_ptr<Socket> Find(SOCKET s) {
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.sockets.find(s);
  return it == t.sockets.end() ? nullptr : it->second;
}

// Lets a call store its error and return SOCKET_ERROR in one statement. It touches no table state,
// so it may be used with the lock held.
int Fail(int error) {
  SetLastError(static_cast<DWORD>(error));
  return SOCKET_ERROR;
}

// Looks the socket up or fails the call with WSAENOTSOCK.
#define VX_SOCKET_OR_FAIL(var, s) \
  auto var = Find(s);             \
  if (!var) return Fail(WSAENOTSOCK)

// A blocking socket that ran into its SO_RCVTIMEO / SO_SNDTIMEO timed out.
int IoError(const Socket& so, int error) {
  bool nonBlocking, sendShut;
  {
    // The flags are copied under the lock. A caller that already holds it would deadlock here,
    // which is why connect does its own time-out mapping.
    std::lock_guard<std::mutex> g(T().lock);
    nonBlocking = so.nonBlocking;
    sendShut = so.sendShut;
  }
  if (error == WSAEWOULDBLOCK && !nonBlocking) return WSAETIMEDOUT;
  if (error == WSAECONNRESET && sendShut) return WSAESHUTDOWN;
  return error;
}

thread_local char t_ntoa[16];

// Backing store for one gethostbyname result. The pointers in h lead into the other members, so
// those must stay unchanged for as long as the caller uses the result.
struct HostBuffer {
  hostent h{};
  std::string name;
  std::vector<ULONG> addrs;
  std::vector<char*> list;
  char* aliases[1] = {nullptr};
};
thread_local HostBuffer t_host;

}  // namespace

int WinsockStartCount() {
  std::lock_guard<std::mutex> g(T().lock);
  return T().starts;
}

// The rows are copied, so the caller's vector need not outlive the call.
void SetIpAddrTableOverride(const std::vector<MIB_IPADDRROW>* rows) {
  std::lock_guard<std::mutex> g(T().lock);
  if (rows)
    T().addressOverride = *rows;
  else
    T().addressOverride.reset();
}

}  // namespace vx::net

using namespace vx::net;

// Errors are returned directly and the thread's last error is left alone, unlike in most calls
// here.
int WSAStartup(WORD versionRequested, LPWSADATA data) {
  if (!data) return WSAEFAULT;
  // The low byte is the major version, the high byte the minor: 1.0 is refused, 1.1 passes.
  if (LOBYTE(versionRequested) < 1 || (LOBYTE(versionRequested) == 1 && HIBYTE(versionRequested) < 1))
    return WSAVERNOTSUPPORTED;
  *data = WSADATA{};
  WORD top = MAKEWORD(2, 2);
  // A major version above 2 is answered with 2.2: a request for 3.0 gets wVersion 2.2.
  data->wVersion = LOBYTE(versionRequested) > 2 ? top : versionRequested;
  data->wHighVersion = top;
  std::strcpy(data->szDescription, "Vexlo sockets 2.2");
  std::strcpy(data->szSystemStatus, "Running");
  std::lock_guard<std::mutex> g(T().lock);
  ++T().starts;
  return 0;
}

int WSACleanup() {
  std::lock_guard<std::mutex> g(T().lock);
  if (T().starts == 0) return Fail(WSANOTINITIALISED);
  --T().starts;
  return 0;
}

// Shares one per-thread value with GetLastError, so any SetLastError between a failed call and
// this one replaces the socket error.
int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

SOCKET socket(int af, int type, int protocol) {
  if (WinsockStartCount() == 0) {
    SetLastError(WSANOTINITIALISED);
    return INVALID_SOCKET;
  }
  if (af != AF_INET) {
    SetLastError(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  int fd;
  if (int e = sys::Create(type, protocol, &fd)) {
    SetLastError(static_cast<DWORD>(e));
    return INVALID_SOCKET;
  }
  // From here on the Socket owns fd and closes it when the last reference goes.
  auto so = std::make_shared<Socket>(fd, type);
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  // Handles run 0x100, 0x104, 0x108 and so on; taking the number and inserting it under one lock
  // keeps them unique between threads.
  SOCKET s = t.next;
  t.next += 4;
  t.sockets[s] = so;
  return s;
}

int closesocket(SOCKET s) {
  std::shared_ptr<Socket> so;
  {
    auto& t = T();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.sockets.find(s);
    if (it == t.sockets.end()) return Fail(WSAENOTSOCK);
    so = it->second;
    // Once erased, the SOCKET cannot be looked up by new calls. The local reference accounts for a
    // count of 1, so a higher count means some other call still holds the socket.
    t.sockets.erase(it);
  }
  // Another thread still inside a call on it is woken; the descriptor itself
  // is closed when the last user lets go, so it cannot be reused under them.
  if (so.use_count() > 1) sys::Abort(so->fd);
  return 0;
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
  VX_SOCKET_OR_FAIL(so, s);
  if (int e = sys::Bind(so->fd, name, namelen)) return Fail(e);
  return 0;
}

int listen(SOCKET s, int backlog) {
  VX_SOCKET_OR_FAIL(so, s);
  if (so->type != SOCK_STREAM) return Fail(WSAEOPNOTSUPP);
  if (int e = sys::Listen(so->fd, backlog)) return Fail(e);
  return 0;
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) {
  auto so = Find(s);
  if (!so) {
    SetLastError(WSAENOTSOCK);
    return INVALID_SOCKET;
  }
  bool nonBlocking;
  {
    std::lock_guard<std::mutex> g(T().lock);
    // Read once and used both for the host call and for the new socket's flag, so the two agree
    // even if another thread changes the listener's mode during the wait.
    nonBlocking = so->nonBlocking;
  }
  int fd;
  if (int e = sys::Accept(so->fd, nonBlocking, &fd, addr, addrlen)) {
    SetLastError(static_cast<DWORD>(IoError(*so, e)));
    return INVALID_SOCKET;
  }
  auto n = std::make_shared<Socket>(fd, SOCK_STREAM);
  n->nonBlocking = nonBlocking;
  n->connected = true;
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  SOCKET ns = t.next;
  t.next += 4;
  t.sockets[ns] = n;
  return ns;
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
  VX_SOCKET_OR_FAIL(so, s);
  {
    std::lock_guard<std::mutex> g(T().lock);
    // Catches a repeated connect without asking the host, including one whose background connect
    // select has already seen succeed.
    if (so->connected && so->type == SOCK_STREAM) return Fail(WSAEISCONN);
  }
  // Made without the lock, since a blocking connect can take long and would hold up every other
  // socket call.
  int e = sys::Connect(so->fd, name, namelen);
  std::lock_guard<std::mutex> g(T().lock);
  if (e == 0 && so->type == SOCK_STREAM) {
    so->connected = true;
    // The host reports a finished background connect once with success;
    // Winsock says the socket is connected already.
    if (so->connecting) {
      so->connecting = false;
      return Fail(WSAEISCONN);
    }
  }
  // The first non-blocking attempt marks the socket as connecting and returns WSAEWOULDBLOCK; a
  // repeat that still would block returns WSAEALREADY. Starting an attempt also clears the failure
  // left by an earlier one.
  if (e == WSAEWOULDBLOCK && so->nonBlocking && so->type == SOCK_STREAM) {
    if (so->connecting) return Fail(WSAEALREADY);
    so->connecting = true;
    so->connectFailed = false;
    so->connectError = 0;
  }
  // On a blocking socket this means the send time-out ran out. IoError has the same rule but would
  // take the lock already held here.
  if (e == WSAEWOULDBLOCK && !so->nonBlocking) e = WSAETIMEDOUT;
  return e ? Fail(e) : 0;
}

int ioctlsocket(SOCKET s, long cmd, u_long* argp) {
  VX_SOCKET_OR_FAIL(so, s);
  if (!argp) return Fail(WSAEFAULT);
  if (cmd == FIONBIO) {
    bool on = *argp != 0;
    // The host's mode is changed first and the flag follows only on success, because IoError and
    // connect use the flag to tell "would block" from a time-out.
    if (int e = sys::SetNonBlocking(so->fd, on)) return Fail(e);
    std::lock_guard<std::mutex> g(T().lock);
    so->nonBlocking = on;
    return 0;
  }
  if (cmd == FIONREAD) {
    unsigned long n;
    if (int e = sys::BytesReadable(so->fd, &n)) return Fail(e);
    *argp = n;
    return 0;
  }
  return Fail(WSAEINVAL);
}

int shutdown(SOCKET s, int how) {
  VX_SOCKET_OR_FAIL(so, s);
  if (int e = sys::Shutdown(so->fd, how)) return Fail(e);
  std::lock_guard<std::mutex> g(T().lock);
  // Recorded only after the host accepted the shutdown; IoError then turns WSAECONNRESET into
  // WSAESHUTDOWN.
  if (how == SD_SEND || how == SD_BOTH) so->sendShut = true;
  return 0;
}

int send(SOCKET s, const char* buf, int len, int flags) { return sendto(s, buf, len, flags, nullptr, 0); }

int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen) {
  VX_SOCKET_OR_FAIL(so, s);
  int sent = 0;
  if (int e = sys::Send(so->fd, buf, len, flags, to, tolen, &sent)) return Fail(IoError(*so, e));
  return sent;
}

int recv(SOCKET s, char* buf, int len, int flags) { return recvfrom(s, buf, len, flags, nullptr, nullptr); }

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen) {
  VX_SOCKET_OR_FAIL(so, s);
  int got = 0;
  if (int e = sys::Recv(so->fd, buf, len, flags, from, fromlen, &got)) return Fail(IoError(*so, e));
  return got;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  VX_SOCKET_OR_FAIL(so, s);
  // Has no host call of its own: it is turned into a linger structure and sent through this
  // function again as SO_LINGER. Only the first byte of the value is read, so a one-byte option is
  // enough.
  if (level == SOL_SOCKET && optname == SO_DONTLINGER) {
    linger l{0, 0};
    if (optlen < 1 || !optval) return Fail(WSAEFAULT);
    l.l_onoff = optval[0] ? 0 : 1;  // "don't linger" off means linger on
    return setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  }
  if (int e = sys::SetOpt(so->fd, level, optname, optval, optlen)) return Fail(e);
  return 0;
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
  VX_SOCKET_OR_FAIL(so, s);
  if (level == SOL_SOCKET && optname == SO_ERROR) {
    std::lock_guard<std::mutex> g(T().lock);
    // An error saved by select comes before the host's, which no longer has it. It is handed out
    // once; a buffer that is too small fails without losing it.
    if (so->connectError) {
      if (!optval || !optlen || *optlen < 4) return Fail(WSAEFAULT);
      int32_t v = so->connectError;
      so->connectError = 0;
      std::memcpy(optval, &v, 4);
      *optlen = 4;
      return 0;
    }
  }
  if (int e = sys::GetOpt(so->fd, level, optname, optval, optlen)) return Fail(e);
  return 0;
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
  VX_SOCKET_OR_FAIL(so, s);
  if (int e = sys::Name(so->fd, false, name, namelen)) return Fail(e);
  return 0;
}

int getpeername(SOCKET s, sockaddr* name, int* namelen) {
  VX_SOCKET_OR_FAIL(so, s);
  if (int e = sys::Name(so->fd, true, name, namelen)) return Fail(e);
  return 0;
}

int __WSAFDIsSet(SOCKET s, vx_fd_set* set) {
  if (!set) return 0;
  // The second bound keeps the loop inside the array even if fd_count was never initialised.
  for (UINT i = 0; i < set->fd_count && i < FD_SETSIZE; ++i)
    if (set->fd_array[i] == s) return 1;
  return 0;
}

// Works in four steps: merge the three sets into poll items, wait without the lock, settle
// connects that finished, then shrink each set to its ready sockets. The sets are not changed
// until the last step, so a failing call leaves them as they were.
int select(int, vx_fd_set* readfds, vx_fd_set* writefds, vx_fd_set* exceptfds, const TIMEVAL* timeout) {
  // One poll item per distinct socket, with what each set asks of it.
  std::vector<SOCKET> ids;
  // Holding the sockets keeps their descriptors open during the poll, even if another thread
  // closes one.
  std::vector<std::shared_ptr<Socket>> socks;
  std::vector<sys::PollItem> items;
  auto add = [&](vx_fd_set* set, int which) -> bool {
    if (!set) return true;
    if (set->fd_count > FD_SETSIZE) return false;
    for (UINT i = 0; i < set->fd_count; ++i) {
      SOCKET s = set->fd_array[i];
      // A socket in both the read and the write set gets a single item with both flags, so ids,
      // socks and items share the same index.
      size_t k = std::find(ids.begin(), ids.end(), s) - ids.begin();
      if (k == ids.size()) {
        auto so = Find(s);
        if (!so) return false;
        ids.push_back(s);
        socks.push_back(so);
        items.push_back(sys::PollItem{so->fd, false, false, false, false, false, false});
      }
      (which == 0 ? items[k].read : which == 1 ? items[k].write : items[k].except) = true;
    }
    return true;
  };
  if (!add(readfds, 0) || !add(writefds, 1) || !add(exceptfds, 2)) return Fail(WSAENOTSOCK);
  // With nothing to watch the call fails at once, so it cannot serve as a sleep.
  if (items.empty()) return Fail(WSAEINVAL);
  // A connect under way is watched for writability, which tells its outcome.
  std::vector<bool> watchConnect(items.size(), false);
  {
    std::lock_guard<std::mutex> g(T().lock);
    // A socket given only in the except set is polled for writing too. That extra flag never
    // reaches the caller, as the last step looks only at the sets the socket was in.
    for (size_t k = 0; k < items.size(); ++k)
      if (socks[k]->connecting && (items[k].write || items[k].except)) watchConnect[k] = items[k].write = true;
  }
  int timeoutMs = -1;
  if (timeout) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return Fail(WSAEINVAL);
    // Rounds up so that a short wait does not become a plain poll: 1 µs gives 1 ms, 2 s and 1500
    // µs give 2002 ms, and zero stays zero.
    long long ms = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
    timeoutMs = static_cast<int>(std::min<long long>(ms, INT_MAX));
  }
  int ready = 0;
  if (int e = sys::Poll(items, timeoutMs, &ready)) return Fail(e);
  {
    std::lock_guard<std::mutex> g(T().lock);
    for (size_t k = 0; k < items.size(); ++k) {
      auto& so = *socks[k];
      // Writability only says that the connect has ended; the pending error tells how. A refused
      // one, watched in the write and except sets, yields WSAECONNREFUSED, drops out of the write
      // set, stays in the except set and counts as 1.
      if (watchConnect[k] && items[k].writeOk) {
        int err = 0;
        sys::TakePendingError(so.fd, &err);
        so.connecting = false;
        so.connected = err == 0;
        if (err) {
          so.connectFailed = true;
          so.connectError = err;
        }
      }
      if (so.connectFailed) {
        // As on Winsock: a failed connect is neither readable nor writable.
        items[k].readOk = items[k].writeOk = false;
        items[k].exceptOk = true;
      }
    }
  }
  int total = 0;
  // Compacts the set in place and keeps its order; out never passes i, so no entry is overwritten
  // before it is read. With A, B, C and only B and C ready, the set becomes B, C. After a time-out
  // with nothing found the sets end up empty.
  auto keep = [&](vx_fd_set* set, int which) {
    if (!set) return;
    UINT out = 0;
    for (UINT i = 0; i < set->fd_count; ++i) {
      size_t k = std::find(ids.begin(), ids.end(), set->fd_array[i]) - ids.begin();
      bool ok = which == 0 ? items[k].readOk : which == 1 ? items[k].writeOk : items[k].exceptOk;
      if (ok) set->fd_array[out++] = set->fd_array[i];
    }
    set->fd_count = out;
    // A socket ready in two sets counts twice.
    total += static_cast<int>(out);
  };
  keep(readfds, 0);
  keep(writefds, 1);
  keep(exceptfds, 2);
  return total;
}

namespace vx::net {

// m_fd starts at -1, the value the other members and both wait functions test for to see that
// there is no wake descriptor.
SocketWake::SocketWake() : m_fd(-1) { sys::CreateWakeFd(&m_fd); }

SocketWake::~SocketWake() {
  if (m_fd >= 0) sys::CloseFd(m_fd);
}

void SocketWake::Signal() {
  if (m_fd >= 0) sys::SignalWakeFd(m_fd);
}

// Polls the socket and the wake descriptor together; the socket reference is held for the whole
// wait, so its descriptor cannot be closed and reused meanwhile.
int WaitSocketOrWake(SOCKET s, SocketWake& wake, DWORD ms, bool writable) {
  auto so = Find(s);
  if (!so) return Fail(WSAENOTSOCK);
  sys::PollItem items[2] = {sys::PollItem{so->fd, !writable, writable, false, false, false, false},
                            sys::PollItem{wake.m_fd, true, false, false, false, false, false}};
  // Without a wake descriptor only the socket is polled, and the wait ends by the socket or the
  // time-out.
  const size_t n = wake.m_fd >= 0 ? 2 : 1;
  int ready = 0;
  // The cap keeps a large ms from turning negative, which Poll takes as no end: 0xFFFFFFFF becomes
  // 2147483647 ms, about 24.8 days.
  if (int e = sys::Poll(items, n, static_cast<int>(std::min<DWORD>(ms, INT_MAX)), &ready)) return Fail(e);
  // The wake wins when both are ready. Nothing is read from the socket, so its data is still there
  // for the next wait. Draining takes all signals made so far, so several of them end one wait.
  if (n > 1 && items[1].readOk) {
    sys::DrainWakeFd(wake.m_fd);
    return kWaitWoken;
  }
  return items[0].readOk || items[0].writeOk ? kWaitSocket : kWaitTimeout;
}

int WaitWakeMicros(SocketWake& wake, int64_t micros) {
  if (wake.m_fd < 0) return Fail(WSAEINVAL);
  sys::PollItem items[1] = {sys::PollItem{wake.m_fd, true, false, false, false, false, false}};
  int ready = 0;
  // A negative time would mean no end to PollMicros, so it is raised to 0, which only checks for a
  // signal.
  if (int e = sys::PollMicros(items, 1, std::max<int64_t>(micros, 0), &ready)) return Fail(e);
  if (!items[0].readOk) return kWaitTimeout;
  sys::DrainWakeFd(wake.m_fd);
  return kWaitWoken;
}

}  // namespace vx::net

ULONG inet_addr(const char* cp) {
  uint32_t a;
  if (!cp || !sys::ParseIPv4(cp, &a)) return INADDR_NONE;
  return a;
}

char* inet_ntoa(in_addr in) {
  sys::FormatIPv4(in.s_addr, t_ntoa);
  return t_ntoa;
}

hostent* gethostbyname(const char* name) {
  if (WinsockStartCount() == 0) {
    SetLastError(WSANOTINITIALISED);
    return nullptr;
  }
  auto& b = t_host;
  std::vector<uint32_t> addrs;
  if (int e = sys::Resolve(name, &b.name, &addrs)) {
    SetLastError(static_cast<DWORD>(e));
    return nullptr;
  }
  // All addresses are stored before any pointer to them is taken, since a growing vector would
  // move them.
  b.addrs.assign(addrs.begin(), addrs.end());
  b.list.clear();
  for (auto& a : b.addrs) b.list.push_back(reinterpret_cast<char*>(&a));
  // Callers walk h_addr_list up to this null entry.
  b.list.push_back(nullptr);
  b.h.h_name = b.name.data();
  b.h.h_aliases = b.aliases;
  b.h.h_addrtype = AF_INET;
  b.h.h_length = 4;
  b.h.h_addr_list = b.list.data();
  return &b.h;
}

int gethostname(char* name, int namelen) {
  std::string host;
  if (int e = sys::HostName(&host)) return Fail(e);
  // The terminator must fit as well: a 7-letter name needs 8 bytes. A name that does not fit is
  // not copied in part.
  if (!name || namelen <= 0 || host.size() + 1 > static_cast<size_t>(namelen)) return Fail(WSAEFAULT);
  std::memcpy(name, host.c_str(), host.size() + 1);
  return 0;
}

// Returns its error code directly instead of setting the last error.
DWORD GetIpAddrTable(PMIB_IPADDRTABLE table, ULONG* size, BOOL order) {
  if (!size) return ERROR_INVALID_PARAMETER;
  std::vector<MIB_IPADDRROW> rows;
  std::optional<std::vector<MIB_IPADDRROW>> stand;
  {
    std::lock_guard<std::mutex> g(T().lock);
    // Copied under the lock, so the interface scan and the sort run without it.
    stand = T().addressOverride;
  }
  if (stand) {
    rows = *stand;
  } else {
    std::vector<sys::InterfaceAddress> found;
    if (!sys::InterfaceAddresses(&found)) return ERROR_NOT_SUPPORTED;
    for (auto& a : found) {
      MIB_IPADDRROW r{};
      r.dwAddr = a.addr;
      r.dwIndex = a.index;
      r.dwMask = a.mask;
      r.dwBCastAddr = a.broadcast;
      r.dwReasmSize = 65535;
      r.wType = MIB_IPADDR_PRIMARY;
      rows.push_back(r);
    }
  }
  if (order)
    std::stable_sort(rows.begin(), rows.end(),
                     [](const MIB_IPADDRROW& a, const MIB_IPADDRROW& b) { return ntohl(a.dwAddr) < ntohl(b.dwAddr); });
  // Room for one row is asked for even when there are none, matching the one-element array in the
  // structure. With 24-byte rows, three addresses need 4 + 72 = 76 bytes, and none need 28.
  const size_t need = offsetof(MIB_IPADDRTABLE, table) + std::max<size_t>(rows.size(), 1) * sizeof(MIB_IPADDRROW);
  // Callers may pass a null table first to learn the size, then call again. The address list is
  // read anew each time, so the second call can ask for more.
  if (!table || *size < need) {
    *size = static_cast<ULONG>(need);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  if (!rows.empty()) std::memcpy(table->table, rows.data(), rows.size() * sizeof(MIB_IPADDRROW));
  return NO_ERROR;
}
