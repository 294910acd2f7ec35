// ICMP echo for the ping helper.
//
// An IcmpSocket speaks in the shape of a raw ICMP socket whatever stands
// behind it: Send takes a whole ICMP message (header with checksum, then data)
// and Receive gives whole IPv4 datagrams (IP header, then the ICMP message).
// Behind it is an unprivileged ICMP datagram socket where the host allows one
// (net.ipv4.ping_group_range), else a raw ICMP socket (root or CAP_NET_RAW).
// A datagram socket has the kernel choose the echo identifier and deliver only
// the replies to it, without IP header; the layer adds a plain IPv4 header and
// gives an echo reply the identifier of the last request sent, so the caller
// checks replies the same way for both kinds.
//
// This header stays free of Winsock.h and of the host's socket headers, so
// that both sides of the layer can include it. Addresses are IPv4 in network
// order; results are 0 or WSA error codes. Receive never blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/WinTypes.h"

namespace vx::net {

// The Internet checksum (ones' complement of the ones'-complement sum of the
// big-endian 16-bit words; a last odd byte counts as the high byte of a word),
// to be stored big-endian.
USHORT InternetChecksum(const BYTE* bytes, size_t n);

class IcmpSocket {
 public:
  virtual ~IcmpSocket() = default;
  // Sends one ICMP message (at least its 8-byte header) to `to`.
  virtual int Send(const BYTE* message, int len, uint32_t to) = 0;
  // One waiting datagram into buf: 0 with *got and *from; WSAEWOULDBLOCK when
  // none waits; WSAEMSGSIZE when it was longer than len (buf then holds its
  // start and *got == len); other codes for errors of the socket.
  virtual int Receive(BYTE* buf, int len, int* got, uint32_t* from) = 0;
};

// Null with *error set when no socket could be had (WSAEACCES when the host
// allows neither kind).
std::unique_ptr<IcmpSocket> OpenIcmpSocket(int* error);

// ---- Seams for tests ---------------------------------------------------------
constexpr unsigned kIcmpDatagramKind = 1;
constexpr unsigned kIcmpRawKind = 2;
// Which host socket kinds OpenIcmpSocket may try (both by default).
void SetIcmpSocketKinds(unsigned kinds);
// A stand-in for the host's sockets; an empty function returns to them.
using IcmpSocketFactory = std::function<std::unique_ptr<IcmpSocket>(int* error)>;
void SetIcmpSocketFactory(IcmpSocketFactory factory);

// The raw-socket shape of a message a datagram socket received: a 20-byte
// IPv4 header (protocol ICMP, source `from`) before it, and for an echo reply
// the identifier `requestId` (checksum kept valid). Returns the bytes written
// into out (at most outLen; the message is cut when it does not fit).
int RawShapeOfDatagram(const BYTE* message, int len, uint32_t from, USHORT requestId, BYTE* out, int outLen);

}  // namespace vx::net
