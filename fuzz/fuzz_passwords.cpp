// Stored passwords are hex text read from the system records and the
// configuration dialog's fields: any text must decode or be refused, and what
// decodes and may be stored must decode again to the same password.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/shell/CappSysRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string hex;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t u = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (u != 0) hex += u;
  }
  CstrBuf plain;
  if (!CappSysRecords::DecodePassword(hex.c_str(), plain)) return 0;
  CstrBuf again;
  // Only passwords of characters up to U+00FF are stored; others are refused.
  if (!CappSysRecords::EncodePassword(plain.GetText(), again, nullptr)) return 0;
  CstrBuf back;
  if (!CappSysRecords::DecodePassword(again.GetText(), back) || !back.Equals(plain.GetText(), true)) __builtin_trap();
  return 0;
}
