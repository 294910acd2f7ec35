// The host's error numbers as the WSA codes the link code compares against.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/net/NetSys.h"

TEST(WinsockErrors, HostErrorsMapToWsaCodes) {
  struct Case {
    int host;
    int wsa;
  };
  // The mapping is not one to one: EAGAIN and EINPROGRESS share 10035, ENOTSOCK and EBADF share
  // 10038, EPIPE and ECONNRESET share 10054. The last row checks the fallback, which gives the
  // same 10022 as EINVAL.
  const Case cases[] = {
      {0, 0},
      {EAGAIN, 10035},
      {EINPROGRESS, 10035},
      {EALREADY, 10037},
      {ENOTSOCK, 10038},
      {EBADF, 10038},
      {EMSGSIZE, 10040},
      {ENOPROTOOPT, 10042},
      {EAFNOSUPPORT, 10047},
      {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049},
      {ENETDOWN, 10050},
      {ENETUNREACH, 10051},
      {ECONNABORTED, 10053},
      {ECONNRESET, 10054},
      {EPIPE, 10054},
      {ENOBUFS, 10055},
      {EISCONN, 10056},
      {ENOTCONN, 10057},
      {ETIMEDOUT, 10060},
      {ECONNREFUSED, 10061},
      {EHOSTUNREACH, 10065},
      {EINVAL, 10022},
      {EACCES, 10013},
      {EINTR, 10004},
      {EMFILE, 10024},
      {ENOSYS, 10022},  // anything else
  };
  // The host number is printed on failure, since the compared codes alone do not tell which row
  // broke.
  for (const auto& c : cases) EXPECT_EQ(vx::net::sys::WsaFromErrno(c.host), c.wsa) << c.host;
}
