// What the node's tests share: UDP sockets on 127.0.0.1, a free port, and
// waiting a bounded real time for a datagram.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/CioFile.h"
#include "platform/kernel/File.h"
#include "platform/net/Winsock.h"

namespace cnctest {

// A device file written and read whole (the path is expanded first).
inline bool WriteBytes(const WCHAR* path, const std::string& bytes) {
  CstrBuf p(path);
  CioFile::ExpandPath(p);
  CioFile f;
  return f.Open(p.GetText(), CREATE_ALWAYS) && f.Write(bytes.data(), static_cast<int>(bytes.size()));
}

inline std::string ReadBytes(const WCHAR* path) {
  CstrBuf p(path);
  CioFile::ExpandPath(p);
  CioFile f;
  CbyteBuf b;
  if (!f.Open(p.GetText(), OPEN_EXISTING) || !f.ReadToBuffer(b, 0, false)) return "";
  return std::string(reinterpret_cast<const char*>(b.GetBuffer()), static_cast<size_t>(b.GetLength()));
}

// A host file's bytes; empty when it cannot be read.
inline std::string HostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { WSACleanup(); }
};

inline sockaddr_in Loopback(USHORT port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A UDP socket bound to 127.0.0.1 on a port the system picks.
inline SOCKET UdpClient() {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a = Loopback(0);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  return s;
}

// A port free on 127.0.0.1 for UDP and TCP at the moment of asking.
inline USHORT FreePort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    SOCKET u = UdpClient();
    sockaddr_in a{};
    int n = sizeof(a);
    getsockname(u, reinterpret_cast<sockaddr*>(&a), &n);
    const USHORT port = ntohs(a.sin_port);
    SOCKET t = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in b = Loopback(port);
    const bool tcpFree = bind(t, reinterpret_cast<sockaddr*>(&b), sizeof(b)) == 0;
    closesocket(t);
    closesocket(u);
    if (tcpFree) return port;
  }
  return 0;
}

inline void SendTo(SOCKET s, USHORT port, const std::string& bytes) {
  sockaddr_in to = Loopback(port);
  sendto(s, bytes.data(), static_cast<int>(bytes.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// The next datagram within `ms` of real time; empty when none came.
inline std::vector<BYTE> Receive(SOCKET s, int ms) {
  vx_fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  TIMEVAL wait{ms / 1000, (ms % 1000) * 1000};
  if (select(0, &set, nullptr, nullptr, &wait) <= 0) return {};
  std::vector<BYTE> buffer(2048);
  const int n = recv(s, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
  if (n <= 0) return {};
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

}  // namespace cnctest
