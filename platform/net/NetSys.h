// The host side of the Winsock layer: BSD socket calls on file descriptors,
// taking Winsock constants and returning WSA error codes. It lives in a unit of
// its own because the host's socket headers and Winsock.h cannot meet in one.
// Addresses are 16-byte sockaddr_in images, whose layout both sides share.
// Every function returns 0 or a WSA error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vx::net::sys {

constexpr int kAddrLen = 16;

int WsaFromErrno(int e);

int Create(int type, int protocol, int* fd);
void CloseFd(int fd);
// Wakes other threads blocked on the socket (the socket is being closed).
void Abort(int fd);
int Bind(int fd, const void* addr, int len);
int Listen(int fd, int backlog);
int Accept(int fd, bool nonBlocking, int* newFd, void* addr, int* len);
int Connect(int fd, const void* addr, int len);
int SetNonBlocking(int fd, bool on);
int BytesReadable(int fd, unsigned long* n);
int Shutdown(int fd, int how);
// `to` null: send on the connected socket.
int Send(int fd, const char* buf, int len, int flags, const void* to, int tolen, int* sent);
// A datagram longer than `len` fills the buffer and gives WSAEMSGSIZE.
int Recv(int fd, char* buf, int len, int flags, void* from, int* fromlen, int* got);
int SetOpt(int fd, int level, int opt, const char* val, int len);
int GetOpt(int fd, int level, int opt, char* val, int* len);
int Name(int fd, bool peer, void* addr, int* len);
// The socket's pending error as a WSA code (0: none); reading it clears it.
int TakePendingError(int fd, int* error);

struct PollItem {
  int fd;
  bool read, write, except;        // asked
  bool readOk, writeOk, exceptOk;  // found
};
// timeoutMs < 0: no end. *ready: the number of items with anything found.
int Poll(std::vector<PollItem>& items, int timeoutMs, int* ready);
// The same over n items; a few need no allocation (a worker's wait each pass).
int Poll(PollItem* items, size_t n, int timeoutMs, int* ready);
// The same with the time-out in microseconds (< 0: no end).
int PollMicros(PollItem* items, size_t n, int64_t timeoutUs, int* ready);

// A descriptor another thread makes readable to end a Poll early (an eventfd):
// signals add up until drained.
int CreateWakeFd(int* fd);
void SignalWakeFd(int fd);
void DrainWakeFd(int fd);

bool ParseIPv4(const char* text, uint32_t* netOrder);
void FormatIPv4(uint32_t netOrder, char out[16]);
int Resolve(const char* name, std::string* canonical, std::vector<uint32_t>* netOrder);
int HostName(std::string* name);

struct InterfaceAddress {
  uint32_t addr, mask, broadcast;  // network order
  uint32_t index;
};
bool InterfaceAddresses(std::vector<InterfaceAddress>* out);

}  // namespace vx::net::sys
