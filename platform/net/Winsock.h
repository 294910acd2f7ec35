// The Winsock calls of the link code, over the host's BSD sockets.
//
// A SOCKET is a number looked up in the layer's socket table, never a raw file
// descriptor: a closed or forged SOCKET fails with WSAENOTSOCK. The structures
// (sockaddr_in, in_addr, hostent, linger, fd_set) have the Winsock shapes and
// constants the Winsock values; the layer translates. Only IPv4 is offered.
// Code that includes this header must not include the host's socket headers
// (<sys/socket.h>, <netinet/in.h>, <arpa/inet.h>, <netdb.h>): the names clash.
// <sys/select.h>, which the C library pulls in everywhere, is tamed here.
//
// Differences from the original, all in the direction the callers rely on:
// - errors are read with WSAGetLastError (the thread's last error), errno
//   mapped to the WSA codes; a failed non-blocking connect shows in select's
//   except set only (not as writable), as on Winsock;
// - SO_REUSEADDR has the BSD meaning (a port in TIME_WAIT can be bound again;
//   a port in active use cannot);
// - select waits in real time (it waits for the network, not for a time-out
//   of the system), and nfds is ignored;
// - send never raises SIGPIPE;
// - a datagram larger than the buffer of recvfrom fails with WSAEMSGSIZE after
//   filling the buffer;
// - WSACleanup does not close open sockets.
#pragma once

#include <sys/select.h>  // first, so that its fd_set and FD_ macros can be replaced below
#include <sys/types.h>

#include <vector>

#include "platform/base/WinTypes.h"

typedef UINT_PTR SOCKET;
#define INVALID_SOCKET (static_cast<SOCKET>(~static_cast<SOCKET>(0)))
#define SOCKET_ERROR (-1)

// ---- Start-up ------------------------------------------------------------------
#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
};
typedef WSADATA* LPWSADATA;

// Returns 0 or the error (WSAVERNOTSUPPORTED below version 1.1). Each start
// counts; sockets can be created while the count is above 0.
int WSAStartup(WORD versionRequested, LPWSADATA data);
// SOCKET_ERROR with WSANOTINITIALISED when nothing is started.
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);
// The number of WSAStartup calls not yet matched by WSACleanup (for tests).
namespace vx::net {
int WinsockStartCount();
}

// ---- Error codes ---------------------------------------------------------------
#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAENAMETOOLONG 10063
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

// ---- Constants -----------------------------------------------------------------
#define AF_UNSPEC 0
#define AF_INET 2
#define PF_INET AF_INET
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOCK_RAW 3
#define IPPROTO_IP 0
#define IPPROTO_ICMP 1
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

#define SOL_SOCKET 0xFFFF
#define SO_DEBUG 0x0001
#define SO_ACCEPTCONN 0x0002
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_DONTROUTE 0x0010
#define SO_BROADCAST 0x0020
#define SO_LINGER 0x0080
#define SO_OOBINLINE 0x0100
#define SO_DONTLINGER (static_cast<int>(~SO_LINGER))
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDTIMEO 0x1005
#define SO_RCVTIMEO 0x1006
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008
#define TCP_NODELAY 0x0001
#define IP_TTL 4

#define MSG_OOB 0x1
#define MSG_PEEK 0x2
#define MSG_DONTROUTE 0x4
#define MSG_WAITALL 0x8

#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

#define SOMAXCONN 0x7FFFFFFF
#define INADDR_ANY (static_cast<ULONG>(0x00000000))
#define INADDR_LOOPBACK 0x7F000001
#define INADDR_BROADCAST (static_cast<ULONG>(0xFFFFFFFF))
#define INADDR_NONE 0xFFFFFFFF

#define FIONBIO (static_cast<long>(0x8004667EL))
#define FIONREAD (static_cast<long>(0x4004667FL))

// ---- Addresses -----------------------------------------------------------------
struct in_addr {
  union {
    struct {
      BYTE s_b1, s_b2, s_b3, s_b4;
    } S_un_b;
    struct {
      USHORT s_w1, s_w2;
    } S_un_w;
    ULONG S_addr;
  } S_un;
};
#define s_addr S_un.S_addr
typedef in_addr IN_ADDR;

struct sockaddr {
  USHORT sa_family;
  char sa_data[14];
};
typedef sockaddr SOCKADDR;

struct sockaddr_in {
  short sin_family;
  USHORT sin_port;  // network order
  in_addr sin_addr;
  char sin_zero[8];
};
typedef sockaddr_in SOCKADDR_IN;
static_assert(sizeof(sockaddr_in) == 16 && sizeof(sockaddr) == 16);

struct linger {
  USHORT l_onoff;
  USHORT l_linger;
};

struct hostent {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;
};
#define h_addr h_addr_list[0]
typedef hostent HOSTENT;

// The host's struct timeval (seconds and microseconds) serves as it is.
typedef struct timeval TIMEVAL;

// ---- fd_set: a list of SOCKETs, as Winsock has it --------------------------------
#undef FD_SETSIZE
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#undef FD_ZERO
#define FD_SETSIZE 64
struct vx_fd_set {
  UINT fd_count;
  SOCKET fd_array[FD_SETSIZE];
};
#define fd_set vx_fd_set

namespace vx::net {
inline void FdSet(SOCKET s, vx_fd_set* set) {
  for (UINT i = 0; i < set->fd_count; ++i)
    if (set->fd_array[i] == s) return;
  if (set->fd_count < FD_SETSIZE) set->fd_array[set->fd_count++] = s;
}
inline void FdClr(SOCKET s, vx_fd_set* set) {
  for (UINT i = 0; i < set->fd_count; ++i)
    if (set->fd_array[i] == s) {
      for (UINT j = i + 1; j < set->fd_count; ++j) set->fd_array[j - 1] = set->fd_array[j];
      --set->fd_count;
      return;
    }
}
}  // namespace vx::net
int __WSAFDIsSet(SOCKET s, vx_fd_set* set);
#define FD_ZERO(set) (static_cast<void>((set)->fd_count = 0))
#define FD_SET(s, set) ::vx::net::FdSet((s), (set))
#define FD_CLR(s, set) ::vx::net::FdClr((s), (set))
#define FD_ISSET(s, set) __WSAFDIsSet(static_cast<SOCKET>(s), (set))

// ---- Byte order ------------------------------------------------------------------
constexpr USHORT htons(USHORT v) {
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) return static_cast<USHORT>((v >> 8) | (v << 8));
  return v;
}
constexpr USHORT ntohs(USHORT v) { return htons(v); }
constexpr ULONG htonl(ULONG v) {
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) return __builtin_bswap32(v);
  return v;
}
constexpr ULONG ntohl(ULONG v) { return htonl(v); }

// ---- Sockets ---------------------------------------------------------------------
// socket fails with WSANOTINITIALISED while WSAStartup has not been called.
// Raw ICMP sockets need the host's permission (WSAEACCES without it).
SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int bind(SOCKET s, const sockaddr* name, int namelen);
int listen(SOCKET s, int backlog);
// The accepted socket inherits non-blocking mode from the listening one.
SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen);
// Non-blocking: SOCKET_ERROR with WSAEWOULDBLOCK; select reports the socket
// writable once connected, or in the except set when the connect failed
// (SO_ERROR then gives the reason).
int connect(SOCKET s, const sockaddr* name, int namelen);
int ioctlsocket(SOCKET s, long cmd, u_long* argp);
int shutdown(SOCKET s, int how);
int send(SOCKET s, const char* buf, int len, int flags);
int recv(SOCKET s, char* buf, int len, int flags);
int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen);
int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
int getsockname(SOCKET s, sockaddr* name, int* namelen);
int getpeername(SOCKET s, sockaddr* name, int* namelen);
// Returns the number of sockets left in the three sets. A null time-out waits
// without end. All sets empty: WSAEINVAL.
int select(int nfds, vx_fd_set* readfds, vx_fd_set* writefds, vx_fd_set* exceptfds, const TIMEVAL* timeout);

// ---- Names and addresses ---------------------------------------------------------
// Dotted IPv4 text (also the short and octal/hex forms) in network order;
// INADDR_NONE when it is none.
ULONG inet_addr(const char* cp);
// Text of an address in a buffer of the calling thread (valid until its next call).
char* inet_ntoa(in_addr in);
// IPv4 addresses of a host name or dotted text, in a structure of the calling
// thread (valid until its next call); null with WSAHOST_NOT_FOUND and friends.
hostent* gethostbyname(const char* name);
// SOCKET_ERROR with WSAEFAULT when the name does not fit.
int gethostname(char* name, int namelen);

// ---- The device's IPv4 address table -----------------------------------------------
#define MIB_IPADDR_PRIMARY 0x0001
#define MIB_IPADDR_DISCONNECTED 0x0008
struct MIB_IPADDRROW {
  DWORD dwAddr;  // network order
  DWORD dwIndex;
  DWORD dwMask;  // network order
  DWORD dwBCastAddr;
  DWORD dwReasmSize;
  USHORT unused1;
  USHORT wType;
};
struct MIB_IPADDRTABLE {
  DWORD dwNumEntries;
  MIB_IPADDRROW table[1];
};
typedef MIB_IPADDRTABLE* PMIB_IPADDRTABLE;

// The addresses of the interfaces that are up, loopback included, ascending
// by address when `order` is set. With a buffer too small (or null) the size
// needed is stored and ERROR_INSUFFICIENT_BUFFER returned; NO_ERROR on success.
DWORD GetIpAddrTable(PMIB_IPADDRTABLE table, ULONG* size, BOOL order);

namespace vx::net {
// Tests stand in a table of their own (rows as GetIpAddrTable gives them);
// null returns to the host's table.
void SetIpAddrTableOverride(const std::vector<MIB_IPADDRROW>* rows);

// What a device's Winsock does with an event selected for a socket's reads: a
// thread waits for its socket or for a wake-up from another thread, whichever
// comes first. Signals made while nobody waits are kept for the next wait.
class SocketWake {
 public:
  SocketWake();
  ~SocketWake();
  SocketWake(const SocketWake&) = delete;
  SocketWake& operator=(const SocketWake&) = delete;
  void Signal();

 private:
  friend int WaitSocketOrWake(SOCKET s, SocketWake& wake, DWORD ms, bool writable);
  friend int WaitWakeMicros(SocketWake& wake, int64_t micros);
  int m_fd;
};

enum WaitResult { kWaitTimeout = 0, kWaitSocket = 1, kWaitWoken = 2 };
// Waits at most ms real milliseconds until the socket has something to read
// (data, its peer's close or an error) or the wake was signalled (the signal
// is taken). With `writable`, waits for room to write instead, which is also
// how a connect in progress tells that it completed or failed. Returns a
// WaitResult, or SOCKET_ERROR.
int WaitSocketOrWake(SOCKET s, SocketWake& wake, DWORD ms, bool writable = false);
// Waits at most `micros` real microseconds for the wake alone (the signal is
// taken): kWaitWoken or kWaitTimeout, or SOCKET_ERROR.
int WaitWakeMicros(SocketWake& wake, int64_t micros);
}  // namespace vx::net
