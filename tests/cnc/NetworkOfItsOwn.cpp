// A network namespace of the test's own (NetworkOfItsOwn.h). Plain Linux
// calls: the platform's Winsock stands in for none of this.
#include "tests/cnc/NetworkOfItsOwn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace cnctest {

namespace {

bool Failed(std::string& why, const std::string& what) {
  why = what + ": " + std::strerror(errno);
  return false;
}

// Without root: a user namespace of its own, in which this user is root.
bool EnterAsOwnRoot(std::string& why) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return Failed(why, "no network namespace");
  std::ofstream("/proc/self/setgroups") << "deny";
  std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
  std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  return true;
}

// Sets an address on the interface `name` (when given) and brings it up.
bool BringUp(const char* name, const char* address, std::string& why) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return Failed(why, "no socket");
  ifreq request{};
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  bool ok = true;
  if (address) {
    auto* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    in->sin_family = AF_INET;
    ok = inet_pton(AF_INET, address, &in->sin_addr) == 1 && ioctl(s, SIOCSIFADDR, &request) == 0;
    if (!ok) Failed(why, std::string("no address ") + address + " on " + name);
  }
  if (ok && (ioctl(s, SIOCGIFFLAGS, &request) != 0 ||
             (request.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &request) != 0)))
    ok = Failed(why, std::string(name) + " not up");
  close(s);
  return ok;
}

}  // namespace

bool EnterNetworkOfItsOwn(std::string& why) {
  if (unshare(CLONE_NEWNET) != 0 && !EnterAsOwnRoot(why)) return false;
  return BringUp("lo", nullptr, why);
}

bool AddLocalAddress(const char* label, const char* address, std::string& why) {
  return BringUp(label, address, why);
}

}  // namespace cnctest
