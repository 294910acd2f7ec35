/*
 * Turns window requests and replies into byte records and back. Integers are written and read byte
 * by byte, so the result depends on neither the host's byte order nor alignment. Each encoder's
 * field order must match the fixed offsets in its decoder. A decoder that refuses a record returns
 * false and leaves the caller's object untouched.
 */
#include "platform/window/WindowWire.h"

#include <cstring>

namespace vx::win::wire {

namespace {

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  // Starts at the highest byte: 78 56 34 12 gives 0x12345678.
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void PutText(std::vector<uint8_t>& b, const std::string& s) {
  // Longer text is cut to kMaxText bytes, since GetText refuses a longer one and with it the whole
  // reply.
  size_t n = s.size() > kMaxText ? kMaxText : s.size();
  Put32(b, static_cast<uint32_t>(n));
  b.insert(b.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

// Reads a length-prefixed text at *at; false when it does not fit.
bool GetText(const uint8_t* p, size_t n, size_t* at, std::string* out) {
  // Needs *at <= n, or the subtraction wraps; comparing with what is left also avoids an
  // overflowing *at + len.
  if (n - *at < 4) return false;
  uint32_t len = Get32(p + *at);
  *at += 4;
  if (len > kMaxText || n - *at < len) return false;
  out->assign(reinterpret_cast<const char*>(p + *at), len);
  *at += len;
  return true;
}

}  // namespace

std::vector<uint8_t> EncodeRequest(const Request& r) {
  std::vector<uint8_t> b;
  b.reserve(kRequestHeader + r.data.size());
  Put32(b, kMagic);
  Put32(b, r.kind);
  Put64(b, r.window);
  Put32(b, r.message);
  Put64(b, r.wParam);
  Put64(b, r.lParam);
  Put64(b, r.dwData);
  Put32(b, static_cast<uint32_t>(r.data.size()));
  b.insert(b.end(), r.data.begin(), r.data.end());
  return b;
}

bool DecodeRequest(const uint8_t* p, size_t n, Request* out) {
  if (!p || n < kRequestHeader || Get32(p) != kMagic) return false;
  uint32_t kind = Get32(p + 4);
  uint32_t len = Get32(p + 44);
  // n is at least 48 by now, so the subtraction cannot wrap; 5 data bytes need n = 53.
  if (kind < kDescribe || kind > kSend || len > kMaxData || n - kRequestHeader != len) return false;
  out->kind = kind;
  out->window = Get64(p + 8);
  out->message = Get32(p + 16);
  out->wParam = Get64(p + 20);
  out->lParam = Get64(p + 28);
  out->dwData = Get64(p + 36);
  out->data.assign(p + kRequestHeader, p + n);
  return true;
}

std::vector<uint8_t> EncodeReply(const Reply& r) {
  std::vector<uint8_t> b;
  Put32(b, kMagic);
  Put32(b, r.status);
  Put64(b, static_cast<uint64_t>(r.result));
  Put32(b, r.threadId);
  PutText(b, r.title);
  PutText(b, r.className);
  return b;
}

bool DecodeReply(const uint8_t* p, size_t n, Reply* out) {
  if (!p || n < 20 || Get32(p) != kMagic) return false;
  // Filled locally, because a bad text shows only after the fixed fields are read.
  Reply r;
  r.status = Get32(p + 4);
  r.result = static_cast<int64_t>(Get64(p + 8));
  r.threadId = Get32(p + 16);
  size_t at = 20;
  if (!GetText(p, n, &at, &r.title) || !GetText(p, n, &at, &r.className) || at != n) return false;
  *out = std::move(r);
  return true;
}

}  // namespace vx::win::wire
