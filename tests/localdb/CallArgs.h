// Arguments of IioDB calls in tests: a BSTR owned for one call, and byte
// arrays made from and read back into expected bytes.
#pragma once

#include <string>

#include "common/CbyteBuf.h"
#include "platform/com/Com.h"
#include "tests/support/ExpectBytes.h"

namespace localdbtest {

struct B {
  explicit B(const std::u16string& s) : b(SysAllocString(s.c_str())) {}
  ~B() { SysFreeString(b); }
  B(const B&) = delete;
  B& operator=(const B&) = delete;
  operator BSTR() const { return b; }
  BSTR b;
};

inline SAFEARRAY* ArrayOf(const vxtest::Bytes& bytes) {
  CbyteBuf buf;
  buf.WriteRaw(bytes.data(), static_cast<LONG>(bytes.size()));
  return buf.ToSafeArray();
}

inline vxtest::Bytes BytesOf(SAFEARRAY* sa) {
  if (!sa) return {};
  CbyteBuf buf;
  buf.WriteSafeArrayBytes(sa);
  return vxtest::Written(buf);
}

}  // namespace localdbtest
