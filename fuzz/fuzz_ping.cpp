// The ping's reply check over hostile datagrams: whatever arrives on the ICMP
// socket (IP header, options, ICMP message, cut anywhere) is read only within
// its length. The first two bytes choose the identifier the ping expects.
#include <cstdint>
#include <vector>

#include "net/CioPing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const USHORT id = static_cast<USHORT>(data[0] << 8 | data[1]);
  // A copy of exactly the datagram's size, so reading past it is caught.
  std::vector<BYTE> datagram(data + 2, data + size);
  CioPing::CheckReply(datagram.data(), static_cast<int>(datagram.size()), id);
  return 0;
}
