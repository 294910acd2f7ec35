// The records that carry window messages between programs over a window's
// Unix-domain socket. One connection carries one request (the sender then
// shuts down its side) and one reply (the receiver then closes). All integers
// little-endian.
//
// Request (48 bytes and the data):
//   0 u32 magic 0x4D575856 ("VXWM")   4 u32 kind (1 describe, 2 post, 3 send)
//   8 u64 window id                  16 u32 message
//  20 u64 wParam                     28 u64 lParam
//  36 u64 dwData (WM_COPYDATA)       44 u32 data length n (at most kMaxData)
//  48 n bytes of data
// Reply:
//   0 u32 magic   4 u32 status (0, or a Win32 error code)   8 u64 LRESULT
//  16 u32 thread id of the window   20 u32 title length t   24 t bytes UTF-8
//  24+t u32 class length c          28+t c bytes UTF-8   (t, c at most kMaxText)
// A record is exactly as long as its lengths say; anything else is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vx::win::wire {

constexpr uint32_t kMagic = 0x4D575856;
constexpr uint32_t kDescribe = 1;
constexpr uint32_t kPost = 2;
constexpr uint32_t kSend = 3;
constexpr size_t kRequestHeader = 48;
constexpr uint32_t kMaxData = 16u << 20;
constexpr uint32_t kMaxText = 4096;
constexpr size_t kMaxReply = 28 + 2 * kMaxText;

struct Request {
  uint32_t kind = 0;
  uint64_t window = 0;
  uint32_t message = 0;
  uint64_t wParam = 0;
  uint64_t lParam = 0;
  uint64_t dwData = 0;
  std::vector<uint8_t> data;
};

struct Reply {
  uint32_t status = 0;
  int64_t result = 0;
  uint32_t threadId = 0;
  std::string title;      // UTF-8
  std::string className;  // UTF-8
};

std::vector<uint8_t> EncodeRequest(const Request& r);
bool DecodeRequest(const uint8_t* p, size_t n, Request* out);
std::vector<uint8_t> EncodeReply(const Reply& r);
bool DecodeReply(const uint8_t* p, size_t n, Reply* out);

}  // namespace vx::win::wire
