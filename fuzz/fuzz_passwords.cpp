// Stored passwords are hex text read from the system records and the
// configuration dialog's fields: any text must decode or be refused, and what
// decodes and may be stored must decode again to the same password.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/shell/CappSysRecords.h"
#include "fuzz/FuzzText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string hex = fuzztext::Units(data, size);
  CstrBuf plain;
  if (!CappSysRecords::DecodePassword(hex.c_str(), plain)) return 0;
  CstrBuf again;
  // Only passwords of characters up to U+00FF are stored; others are refused.
  if (!CappSysRecords::EncodePassword(plain.GetText(), again, nullptr)) return 0;
  CstrBuf back;
  if (!CappSysRecords::DecodePassword(again.GetText(), back) || !back.Equals(plain.GetText(), true)) __builtin_trap();
  return 0;
}
