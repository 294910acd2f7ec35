// Host socket calls for the Winsock layer (see NetSys.h). Winsock constants are
// spelled out here as numbers because Winsock.h cannot be included beside the
// host's headers.
#include "platform/net/NetSys.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vx::net::sys {

namespace {

// Winsock values.
constexpr int kWsSolSocket = 0xFFFF;
constexpr int kWsIpprotoTcp = 6;
constexpr int kWsIpprotoIp = 0;
constexpr int kWsMsgOob = 0x1, kWsMsgPeek = 0x2, kWsMsgDontRoute = 0x4, kWsMsgWaitAll = 0x8;

// Call it right after the failing call, before anything else can change errno.
int Err() { return WsaFromErrno(errno); }

// Winsock flags to the host's; false for flags that have no meaning here.
bool HostFlags(int ws, int* host) {
  // One unknown bit refuses the whole set; Send and Recv then answer 10045.
  if (ws & ~(kWsMsgOob | kWsMsgPeek | kWsMsgDontRoute | kWsMsgWaitAll)) return false;
  *host = ((ws & kWsMsgOob) ? MSG_OOB : 0) | ((ws & kWsMsgPeek) ? MSG_PEEK : 0) |
          ((ws & kWsMsgDontRoute) ? MSG_DONTROUTE : 0) | ((ws & kWsMsgWaitAll) ? MSG_WAITALL : 0);
  return true;
}

// The family is copied out because the caller's buffer need not be aligned. A null, short or
// non-IPv4 address all give false; Bind and Connect tell the cases apart themselves.
bool CheckAddr(const void* addr, int len) {
  if (!addr || len < kAddrLen) return false;
  uint16_t family;
  std::memcpy(&family, addr, 2);
  return family == AF_INET;
}

enum class OptKind { Int, Bool, Linger, Millis };

struct OptMap {
  int wsLevel, wsOpt;
  int level, opt;
  OptKind kind;
};

// Looked up by the first two columns; the next two are what the host call gets. Level and option
// are matched together, since number 1 stands both for SO_DEBUG and for TCP_NODELAY.
constexpr OptMap kOpts[] = {
    {kWsSolSocket, 0x0001, SOL_SOCKET, SO_DEBUG, OptKind::Bool},
    {kWsSolSocket, 0x0002, SOL_SOCKET, SO_ACCEPTCONN, OptKind::Bool},
    {kWsSolSocket, 0x0004, SOL_SOCKET, SO_REUSEADDR, OptKind::Bool},
    {kWsSolSocket, 0x0008, SOL_SOCKET, SO_KEEPALIVE, OptKind::Bool},
    {kWsSolSocket, 0x0010, SOL_SOCKET, SO_DONTROUTE, OptKind::Bool},
    {kWsSolSocket, 0x0020, SOL_SOCKET, SO_BROADCAST, OptKind::Bool},
    {kWsSolSocket, 0x0080, SOL_SOCKET, SO_LINGER, OptKind::Linger},
    {kWsSolSocket, 0x0100, SOL_SOCKET, SO_OOBINLINE, OptKind::Bool},
    {kWsSolSocket, 0x1001, SOL_SOCKET, SO_SNDBUF, OptKind::Int},
    {kWsSolSocket, 0x1002, SOL_SOCKET, SO_RCVBUF, OptKind::Int},
    {kWsSolSocket, 0x1005, SOL_SOCKET, SO_SNDTIMEO, OptKind::Millis},
    {kWsSolSocket, 0x1006, SOL_SOCKET, SO_RCVTIMEO, OptKind::Millis},
    {kWsSolSocket, 0x1007, SOL_SOCKET, SO_ERROR, OptKind::Int},
    {kWsSolSocket, 0x1008, SOL_SOCKET, SO_TYPE, OptKind::Int},
    {kWsIpprotoTcp, 0x0001, IPPROTO_TCP, TCP_NODELAY, OptKind::Bool},
    {kWsIpprotoIp, 4, IPPROTO_IP, IP_TTL, OptKind::Int},
};

const OptMap* FindOpt(int level, int opt) {
  for (auto& m : kOpts)
    if (m.wsLevel == level && m.wsOpt == opt) return &m;
  return nullptr;
}

}  // namespace

// Winsock code for a host errno; 0 stays 0, so it also converts a fetched SO_ERROR. EWOULDBLOCK
// needs no case of its own, being the same number as EAGAIN on Linux.
int WsaFromErrno(int e) {
  switch (e) {
    case 0:
      return 0;
    case EINTR:
      return 10004;
    case EBADF:
    case ENOTSOCK:
      return 10038;
    case EACCES:
    case EPERM:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
    case ENFILE:
      return 10024;
    case EAGAIN:
    // A non-blocking connect that has only started is reported like any call that would block, as
    // Winsock does.
    case EINPROGRESS:
      return 10035;
    case EALREADY:
      return 10037;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EPROTOTYPE:
      return 10041;
    case ENOPROTOOPT:
      return 10042;
    case EPROTONOSUPPORT:
      return 10043;
    case ESOCKTNOSUPPORT:
      return 10044;
    case EOPNOTSUPP:
      return 10045;
    case EPFNOSUPPORT:
      return 10046;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
    case EPIPE:
      return 10054;
    case ENOBUFS:
    case ENOMEM:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case ESHUTDOWN:
      return 10058;
    case ETIMEDOUT:
      return 10060;
    case ECONNREFUSED:
      return 10061;
    case ENAMETOOLONG:
      return 10063;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return 10065;
    // Codes without a case come out as an invalid argument (10022).
    default:
      return 10022;
  }
}

int Create(int type, int protocol, int* fd) {
  if (type != SOCK_STREAM && type != SOCK_DGRAM && type != SOCK_RAW) return 10044;
  int s = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
  if (s < 0) return Err();
  *fd = s;
  return 0;
}

void CloseFd(int fd) { ::close(fd); }

// Ends both directions and so wakes threads blocked on the socket, but keeps the descriptor open:
// its number can't be reused before CloseFd.
void Abort(int fd) { ::shutdown(fd, SHUT_RDWR); }

int Bind(int fd, const void* addr, int len) {
  // 10014 for a null or short address, 10047 for a full one of another family.
  if (!CheckAddr(addr, len)) return addr && len >= kAddrLen ? 10047 : 10014;
  return ::bind(fd, static_cast<const sockaddr*>(addr), sizeof(sockaddr_in)) == 0 ? 0 : Err();
}

int Listen(int fd, int backlog) {
  if (backlog < 0 || backlog > SOMAXCONN) backlog = SOMAXCONN;
  return ::listen(fd, backlog) == 0 ? 0 : Err();
}

int Accept(int fd, bool nonBlocking, int* newFd, void* addr, int* len) {
  // Checked before accepting, since a connection taken off the queue could not be put back.
  if (addr && (!len || *len < kAddrLen)) return 10014;
  sockaddr_in sin{};
  socklen_t sl = sizeof sin;
  int s;
  // Linux doesn't pass the listener's non-blocking mode on to the new socket, so it is asked for
  // here.
  do s = ::accept4(fd, reinterpret_cast<sockaddr*>(&sin), &sl, SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0));
  while (s < 0 && errno == EINTR);
  if (s < 0) return Err();
  if (addr) {
    std::memcpy(addr, &sin, kAddrLen);
    *len = kAddrLen;
  }
  *newFd = s;
  return 0;
}

// A connection still being made on a non-blocking socket returns 10035; once the socket polls
// writable, TakePendingError tells how it ended.
int Connect(int fd, const void* addr, int len) {
  if (!CheckAddr(addr, len)) return addr && len >= kAddrLen ? 10047 : 10014;
  int r;
  do r = ::connect(fd, static_cast<const sockaddr*>(addr), sizeof(sockaddr_in));
  while (r < 0 && errno == EINTR);
  return r == 0 ? 0 : Err();
}

int SetNonBlocking(int fd, bool on) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0) return Err();
  fl = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, fl) == 0 ? 0 : Err();
}

int BytesReadable(int fd, unsigned long* n) {
  int v = 0;
  // Counts what waits on a stream, but only the next datagram on a UDP socket.
  if (::ioctl(fd, FIONREAD, &v) != 0) return Err();
  *n = static_cast<unsigned long>(v);
  return 0;
}

int Shutdown(int fd, int how) {
  // 0, 1 and 2 mean receive, send and both on either side, so the number passes unchanged.
  if (how < 0 || how > 2) return 10022;
  return ::shutdown(fd, how) == 0 ? 0 : Err();
}

int Send(int fd, const char* buf, int len, int flags, const void* to, int tolen, int* sent) {
  int host;
  if (len < 0 || (!buf && len > 0)) return 10014;
  if (!HostFlags(flags, &host)) return 10045;
  if (to && !CheckAddr(to, tolen)) return 10014;
  ssize_t r;
  // MSG_NOSIGNAL turns a broken connection into EPIPE, reported as 10054, where SIGPIPE would by
  // default end the process. *sent may be less than len.
  do
    r = ::sendto(fd, buf, static_cast<size_t>(len), host | MSG_NOSIGNAL, static_cast<const sockaddr*>(to),
                 to ? sizeof(sockaddr_in) : 0);
  while (r < 0 && errno == EINTR);
  if (r < 0) return Err();
  *sent = static_cast<int>(r);
  return 0;
}

int Recv(int fd, char* buf, int len, int flags, void* from, int* fromlen, int* got) {
  int host;
  if (len < 0 || (!buf && len > 0)) return 10014;
  if (from && (!fromlen || *fromlen < kAddrLen)) return 10014;
  if (!HostFlags(flags, &host)) return 10045;
  sockaddr_in sin{};
  iovec iov{buf, static_cast<size_t>(len)};
  // recvmsg rather than recvfrom because msg_flags tells whether a datagram was cut.
  msghdr mh{};
  mh.msg_name = &sin;
  mh.msg_namelen = sizeof sin;
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  ssize_t r;
  do r = ::recvmsg(fd, &mh, host);
  while (r < 0 && errno == EINTR);
  if (r < 0) return Err();
  // A connected stream gives no sender address; from and *fromlen then stay as they were.
  if (from && mh.msg_namelen >= sizeof sin) {
    std::memcpy(from, &sin, kAddrLen);
    *fromlen = kAddrLen;
  }
  *got = static_cast<int>(r);
  // A cut datagram returns 10040 with *got and buf already filled, so the caller still has its
  // start.
  return (mh.msg_flags & MSG_TRUNC) ? 10040 : 0;
}

int SetOpt(int fd, int level, int opt, const char* val, int len) {
  const OptMap* m = FindOpt(level, opt);
  if (!m) return 10042;
  if (!val) return 10014;
  switch (m->kind) {
    case OptKind::Int:
    case OptKind::Bool: {
      // Winsock takes a BOOL as any 1 to 4 bytes; a single byte is common.
      int v = 0;
      // Four bytes are read whole; a shorter value is accepted only for a Bool, from its first
      // byte, and an Int gets 10014.
      if (len >= 4)
        std::memcpy(&v, val, 4);
      else if (len >= 1 && m->kind == OptKind::Bool)
        v = static_cast<unsigned char>(val[0]);
      else
        return 10014;
      // Any non-zero value becomes 1, such as 256 or -1.
      if (m->kind == OptKind::Bool) v = v != 0;
      return ::setsockopt(fd, m->level, m->opt, &v, sizeof v) == 0 ? 0 : Err();
    }
    case OptKind::Linger: {
      if (len < 4) return 10014;
      // Winsock's linger is two 16-bit fields, the host's two ints, so the fields are copied one
      // by one.
      uint16_t on, secs;
      std::memcpy(&on, val, 2);
      std::memcpy(&secs, val + 2, 2);
      ::linger l{on ? 1 : 0, secs};
      return ::setsockopt(fd, m->level, m->opt, &l, sizeof l) == 0 ? 0 : Err();
    }
    case OptKind::Millis: {
      if (len < 4) return 10014;
      uint32_t ms;
      std::memcpy(&ms, val, 4);
      // 1500 ms become 1 s and 500000 µs. 0 means no time-out on both sides.
      timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
      return ::setsockopt(fd, m->level, m->opt, &tv, sizeof tv) == 0 ? 0 : Err();
    }
  }
  return 10042;
}

int GetOpt(int fd, int level, int opt, char* val, int* len) {
  const OptMap* m = FindOpt(level, opt);
  if (!m) return 10042;
  // Every option is returned in 4 bytes, so less room is refused whatever the kind.
  if (!val || !len || *len < 4) return 10014;
  int32_t out = 0;
  switch (m->kind) {
    case OptKind::Int:
    case OptKind::Bool: {
      int v = 0;
      socklen_t sl = sizeof v;
      if (::getsockopt(fd, m->level, m->opt, &v, &sl) != 0) return Err();
      // SO_ERROR holds a host errno, so the value itself needs translating; reading it also clears
      // it.
      if (m->opt == SO_ERROR && m->level == SOL_SOCKET) v = WsaFromErrno(v);
      if (m->opt == SO_TYPE && m->level == SOL_SOCKET) v &= 0xF;
      out = v;
      break;
    }
    case OptKind::Linger: {
      ::linger l{};
      socklen_t sl = sizeof l;
      if (::getsockopt(fd, m->level, m->opt, &l, &sl) != 0) return Err();
      uint16_t parts[2] = {static_cast<uint16_t>(l.l_onoff ? 1 : 0), static_cast<uint16_t>(l.l_linger)};
      std::memcpy(&out, parts, 4);
      break;
    }
    case OptKind::Millis: {
      timeval tv{};
      socklen_t sl = sizeof tv;
      if (::getsockopt(fd, m->level, m->opt, &tv, &sl) != 0) return Err();
      out = static_cast<int32_t>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
      break;
    }
  }
  std::memcpy(val, &out, 4);
  *len = 4;
  return 0;
}

int Name(int fd, bool peer, void* addr, int* len) {
  if (!addr || !len || *len < kAddrLen) return 10014;
  sockaddr_in sin{};
  socklen_t sl = sizeof sin;
  int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&sin), &sl)
               : ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &sl);
  if (r != 0) return Err();
  std::memcpy(addr, &sin, kAddrLen);
  *len = kAddrLen;
  return 0;
}

int TakePendingError(int fd, int* error) {
  int v = 0;
  socklen_t sl = sizeof v;
  // Reading SO_ERROR clears it, so a second call reports 0 unless a new error came. The return
  // value is only about the query itself.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &v, &sl) != 0) return Err();
  *error = WsaFromErrno(v);
  return 0;
}

int Poll(std::vector<PollItem>& items, int timeoutMs, int* ready) {
  return Poll(items.data(), items.size(), timeoutMs, ready);
}

int Poll(PollItem* items, size_t n, int timeoutMs, int* ready) {
  // Widened before multiplying: 3,000,000 ms are 3,000,000,000 µs, more than an int holds. Any
  // negative time-out becomes -1, a wait without end.
  return PollMicros(items, n, timeoutMs < 0 ? -1 : int64_t{timeoutMs} * 1000, ready);
}

int PollMicros(PollItem* items, size_t n, int64_t timeoutUs, int* ready) {
  constexpr size_t kInline = 4;
  pollfd inlineFds[kInline];
  std::vector<pollfd> moreFds;
  if (n > kInline) moreFds.resize(n);
  // Up to four items are polled from the stack, without an allocation; larger sets use the vector.
  pollfd* const p = n > kInline ? moreFds.data() : inlineFds;
  for (size_t i = 0; i < n; ++i) {
    p[i].fd = items[i].fd;
    p[i].events = static_cast<short>((items[i].read ? POLLIN : 0) | (items[i].write ? POLLOUT : 0) |
                                     (items[i].except ? POLLPRI : 0));
  }
  timespec wait{static_cast<time_t>(timeoutUs / 1000000), static_cast<long>(timeoutUs % 1000000) * 1000};
  int r;
  do r = ::ppoll(p, n, timeoutUs < 0 ? nullptr : &wait, nullptr);
  while (r < 0 && errno == EINTR);
  if (r < 0) return Err();
  *ready = 0;
  for (size_t i = 0; i < n; ++i) {
    short ev = p[i].revents;
    auto& it = items[i];
    // A closed or failed connection reads (recv tells 0 or the error) and
    // writes (send tells the error) without blocking.
    it.readOk = it.read && (ev & (POLLIN | POLLHUP | POLLERR));
    it.writeOk = it.write && (ev & (POLLOUT | POLLERR | POLLHUP));
    it.exceptOk = it.except && (ev & POLLPRI);
    // Counts items with at least one answer, not ppoll's events: poll also reports a hang-up
    // nobody asked for, so *ready can be 0 before the time-out is over.
    if (it.readOk || it.writeOk || it.exceptOk) ++*ready;
  }
  return 0;
}

int CreateWakeFd(int* fd) {
  *fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return *fd < 0 ? Err() : 0;
}

void SignalWakeFd(int fd) {
  const uint64_t one = 1;
  ssize_t r;
  // Each write adds one to the counter, so signals before the next drain merge into one wake-up. A
  // full counter makes the write fail, but the descriptor is readable then anyway.
  do r = ::write(fd, &one, sizeof one);
  while (r < 0 && errno == EINTR);
}

void DrainWakeFd(int fd) {
  uint64_t count;
  ssize_t r;
  // One read takes the whole count and sets it to 0; with nothing signalled it fails at once, as
  // CreateWakeFd makes the descriptor non-blocking.
  do r = ::read(fd, &count, sizeof count);
  while (r < 0 && errno == EINTR);
}

bool ParseIPv4(const char* text, uint32_t* netOrder) {
  in_addr a{};
  // inet_aton also takes short forms, so 10.1 parses as 10.0.0.1.
  if (!text || !::inet_aton(text, &a)) return false;
  *netOrder = a.s_addr;
  return true;
}

void FormatIPv4(uint32_t netOrder, char out[16]) {
  const auto* b = reinterpret_cast<const unsigned char*>(&netOrder);
  std::snprintf(out, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

int Resolve(const char* name, std::string* canonical, std::vector<uint32_t>* addrs) {
  if (!name) return 10014;
  addrs->clear();
  uint32_t a;
  // An address in text form needs no lookup and is its own canonical name.
  if (ParseIPv4(name, &a)) {
    *canonical = name;
    addrs->push_back(a);
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One socket type, or getaddrinfo would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  int r = ::getaddrinfo(*name ? name : "localhost", nullptr, &hints, &res);
  switch (r) {
    case 0:
      break;
    case EAI_AGAIN:
      return 11002;
    case EAI_FAIL:
      return 11003;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return 11004;
#endif
    default:
      // Whatever else goes wrong is reported as host not found.
      return 11001;
  }
  *canonical = res->ai_canonname ? res->ai_canonname : name;
  for (addrinfo* p = res; p; p = p->ai_next) {
    if (p->ai_family != AF_INET || !p->ai_addr) continue;
    uint32_t v = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
    bool seen = false;
    for (uint32_t x : *addrs) seen = seen || x == v;
    if (!seen) addrs->push_back(v);
  }
  ::freeaddrinfo(res);
  return addrs->empty() ? 11004 : 0;
}

int HostName(std::string* name) {
  char buf[256] = {};
  // One byte less than the buffer, so the last zero ends the text even if the name is cut.
  if (::gethostname(buf, sizeof buf - 1) != 0) return Err();
  *name = buf;
  return 0;
}

bool InterfaceAddresses(std::vector<InterfaceAddress>* out) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  out->clear();
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    // The list has an entry per address, not per interface: one with two IPv4 addresses appears
    // twice. Entries may come without an address, hence the null check before the family.
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || !(p->ifa_flags & IFF_UP)) continue;
    InterfaceAddress a{};
    a.addr = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr;
    if (p->ifa_netmask) a.mask = reinterpret_cast<const sockaddr_in*>(p->ifa_netmask)->sin_addr.s_addr;
    // The flag comes first because ifa_broadaddr shares its storage with the peer address of a
    // point-to-point link.
    if ((p->ifa_flags & IFF_BROADCAST) && p->ifa_broadaddr)
      a.broadcast = reinterpret_cast<const sockaddr_in*>(p->ifa_broadaddr)->sin_addr.s_addr;
    a.index = ::if_nametoindex(p->ifa_name);
    out->push_back(a);
  }
  ::freeifaddrs(list);
  return true;
}

}  // namespace vx::net::sys
