// Expected record bytes, laid out by hand field by field in the record
// encoding (big-endian integers, texts with a length counting the NUL).
#pragma once

#include <cstring>
#include <vector>

#include "common/CbyteBuf.h"

namespace vxtest {

using Bytes = std::vector<unsigned char>;

struct ExpectBytes {
  Bytes b;
  ExpectBytes& u8(long long v) {
    b.push_back(static_cast<unsigned char>(v));
    return *this;
  }
  ExpectBytes& i16(long long v) { return u8(v >> 8).u8(v); }
  ExpectBytes& i32(long long v) { return u8(v >> 24).u8(v >> 16).u8(v >> 8).u8(v); }
  ExpectBytes& text(const char* utf8) {
    const size_t n = std::strlen(utf8);
    if (n == 0) return i32(0);
    i32(static_cast<long long>(n) + 1);
    for (size_t i = 0; i < n; ++i) u8(static_cast<unsigned char>(utf8[i]));
    return u8(0);
  }
  ExpectBytes& raw(const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
};

inline Bytes Written(const CbyteBuf& buf) {
  const unsigned char* p = buf.GetBuffer();
  return p ? Bytes(p, p + buf.GetLength()) : Bytes();
}

}  // namespace vxtest
