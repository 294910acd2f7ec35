// A pseudo-terminal pair standing in for a serial port: the service opens
// the terminal side by its path, the test plays the device on the other.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/WinTypes.h"
#include <gtest/gtest.h>

namespace servicetest {

// The device's end of the line.
struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = ptsname(master);
    fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  void Send(const std::vector<BYTE>& b) const {
    ASSERT_EQ(write(master, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }
  // What the service wrote: at least `expect` bytes (two seconds at most),
  // then whatever follows within a short quiet time.
  std::vector<BYTE> Received(size_t expect = 0) const {
    std::vector<BYTE> out;
    BYTE buf[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int idle = 0; idle < 20 || (out.size() < expect && std::chrono::steady_clock::now() < end);) {
      const ssize_t n = read(master, buf, sizeof(buf));
      if (n > 0) {
        out.insert(out.end(), buf, buf + n);
        idle = 0;
      } else {
        ++idle;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    return out;
  }
};

}  // namespace servicetest
