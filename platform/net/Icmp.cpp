// The ICMP sockets behind the ping helper (see Icmp.h).
#include "platform/net/Icmp.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/net/NetSys.h"

namespace vx::net {

namespace {

constexpr int kWsaWouldBlock = 10035;
constexpr int kWsaMsgSize = 10040;
constexpr int kWsaInvalid = 10022;
constexpr int kWsaFault = 10014;
constexpr int kIpHeaderLen = 20;
constexpr BYTE kEchoReply = 0;

// Atomic because OpenIcmpSocket reads it after it has let go of FactoryLock().
std::atomic<unsigned> g_kinds{kIcmpDatagramKind | kIcmpRawKind};

std::mutex& FactoryLock() {
  static std::mutex m;
  return m;
}
// Used only under FactoryLock(). The object is never deleted, so code still running at process
// exit finds it intact.
IcmpSocketFactory& Factory() {
  static IcmpSocketFactory* f = new IcmpSocketFactory;
  return *f;
}

USHORT IdOf(const BYTE* icmp) { return static_cast<USHORT>((icmp[4] << 8) | icmp[5]); }

// Owns the descriptor and closes it. m_lastId carries the identifier of the last request sent over
// to Receive, which puts it into echo replies from a datagram socket.
class HostIcmpSocket : public IcmpSocket {
 public:
  HostIcmpSocket(int fd, bool datagram) : m_fd(fd), m_datagram(datagram) {}
  ~HostIcmpSocket() override { ::close(m_fd); }

  int Send(const BYTE* message, int len, uint32_t to) override {
    if (!message) return kWsaFault;
    if (len < 8) return kWsaInvalid;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = to;
    ssize_t r;
    do r = ::sendto(m_fd, message, static_cast<size_t>(len), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    while (r < 0 && errno == EINTR);
    if (r < 0) return sys::WsaFromErrno(errno);
    // Only after a successful send; a failed one leaves the earlier identifier in force.
    m_lastId = IdOf(message);
    return 0;
  }

  int Receive(BYTE* buf, int len, int* got, uint32_t* from) override {
    if (!buf || len < 0 || !got || !from) return kWsaFault;
    // A datagram socket's message gets a header in front: read it aside.
    BYTE spare[2048];
    // A raw socket's datagram already starts with its IP header and goes straight into buf.
    BYTE* into = m_datagram ? spare : buf;
    size_t room = m_datagram ? sizeof spare : static_cast<size_t>(len);
    sockaddr_in sin{};
    socklen_t sl = sizeof sin;
    ssize_t r;
    do r = ::recvfrom(m_fd, into, room, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&sin), &sl);
    while (r < 0 && errno == EINTR);
    if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? kWsaWouldBlock : sys::WsaFromErrno(errno);
    *from = sin.sin_addr.s_addr;
    // With MSG_TRUNC, r is the datagram's whole length.
    size_t whole = static_cast<size_t>(r);
    size_t kept = std::min(whole, room);
    if (m_datagram) {
      *got = RawShapeOfDatagram(spare, static_cast<int>(kept), *from, m_lastId, buf, len);
      // Too long for spare, or for the caller once the header is added: 40 bytes with len 50 need
      // 60, so *got is 50 and the result is kWsaMsgSize.
      return whole > room || static_cast<size_t>(*got) < kept + kIpHeaderLen ? kWsaMsgSize : 0;
    }
    *got = static_cast<int>(kept);
    return whole > room ? kWsaMsgSize : 0;
  }

 private:
  const int m_fd;
  const bool m_datagram;
  USHORT m_lastId = 0;
};

}  // namespace

// Carries are folded back in until the sum fits 16 bits: FF FF 00 02 add up to 0x10001, fold to
// 0x0002, and the complement is 0xFFFD. No bytes give 0xFFFF.
USHORT InternetChecksum(const BYTE* bytes, size_t n) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < n; i += 2) sum += static_cast<uint32_t>((bytes[i] << 8) | bytes[i + 1]);
  if (i < n) sum += static_cast<uint32_t>(bytes[i] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<USHORT>(~sum & 0xFFFF);
}

int RawShapeOfDatagram(const BYTE* message, int len, uint32_t from, USHORT requestId, BYTE* out, int outLen) {
  if (!out || outLen <= 0) return 0;
  if (!message || len < 0) len = 0;
  BYTE header[kIpHeaderLen] = {};
  const int total = kIpHeaderLen + len;
  header[0] = 0x45;  // version 4, five 32-bit words
  // The total length, big-endian and capped at what the field holds: a 40-byte message gives 60,
  // bytes 00 3C.
  header[2] = static_cast<BYTE>(std::min(total, 0xFFFF) >> 8);
  header[3] = static_cast<BYTE>(std::min(total, 0xFFFF) & 0xFF);
  header[8] = 64;  // time to live
  header[9] = 1;   // ICMP
  std::memcpy(header + 12, &from, 4);
  // Computed while the checksum field is still zero, as the sum requires.
  const USHORT hsum = InternetChecksum(header, kIpHeaderLen);
  header[10] = static_cast<BYTE>(hsum >> 8);
  header[11] = static_cast<BYTE>(hsum & 0xFF);
  // If out is shorter than the header, head uses it all up, body becomes 0 and the code below
  // never writes past it.
  const int head = std::min(outLen, kIpHeaderLen);
  std::memcpy(out, header, static_cast<size_t>(head));
  const int body = std::min(len, outLen - head);
  if (body <= 0) return head;
  BYTE* icmp = out + kIpHeaderLen;
  std::memcpy(icmp, message, static_cast<size_t>(body));
  // The kernel put its own identifier into the request, so the reply carries that one; the
  // caller's goes back in and the checksum is made again over the bytes stored.
  if (body >= 8 && icmp[0] == kEchoReply) {
    icmp[4] = static_cast<BYTE>(requestId >> 8);
    icmp[5] = static_cast<BYTE>(requestId & 0xFF);
    icmp[2] = icmp[3] = 0;
    const USHORT csum = InternetChecksum(icmp, static_cast<size_t>(body));
    icmp[2] = static_cast<BYTE>(csum >> 8);
    icmp[3] = static_cast<BYTE>(csum & 0xFF);
  }
  return head + body;
}

std::unique_ptr<IcmpSocket> OpenIcmpSocket(int* error) {
  int dummy = 0;
  if (!error) error = &dummy;
  {
    std::lock_guard<std::mutex> g(FactoryLock());
    // The factory runs with the lock held, so it must not call OpenIcmpSocket or
    // SetIcmpSocketFactory itself.
    if (Factory()) return Factory()(error);
  }
  const unsigned kinds = g_kinds.load();
  // The datagram kind first: it needs no privilege and the kernel hands it
  // only the replies to its own requests.
  int last = 10013;  // WSAEACCES: no kind allowed
  const std::pair<unsigned, int> tries[] = {{kIcmpDatagramKind, SOCK_DGRAM}, {kIcmpRawKind, SOCK_RAW}};
  for (auto [kind, type] : tries) {
    if (!(kinds & kind)) continue;
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    if (fd >= 0) {
      *error = 0;
      return std::make_unique<HostIcmpSocket>(fd, type == SOCK_DGRAM);
    }
    // When both kinds fail, the caller gets the raw socket's error.
    last = sys::WsaFromErrno(errno);
  }
  *error = last;
  return nullptr;
}

void SetIcmpSocketKinds(unsigned kinds) { g_kinds = kinds; }

void SetIcmpSocketFactory(IcmpSocketFactory factory) {
  std::lock_guard<std::mutex> g(FactoryLock());
  Factory() = std::move(factory);
}

}  // namespace vx::net
