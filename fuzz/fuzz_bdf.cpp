// Data files (.bdf) over hostile bytes: the bytes become a file, read as table
// records one after the other until one is refused. No read may go outside
// the file or make room for more than the file holds, and every record taken
// must have had its rows' values read whole.
#include <cstdint>
#include <cstdio>
#include <string>

#include "data/CfileBuf.h"
#include "data/CmImpExp.h"
#include "fuzz/FuzzRoot.h"
#include "platform/kernel/Path.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzroot::UseTemporaryRoot("bdf");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string host = vx::DeviceToLinuxPath(u"\\fuzz.bdf");
  FILE* f = std::fopen(host.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  CfileBuf file;
  if (!file.Open(u"\\fuzz.bdf", CfileBuf::kOpenExisting)) return 0;
  CmImpExp::Table table;
  while (CmImpExp::ReadTableRecord(file, table)) {
    for (const auto& row : table.rows)
      if (row.size() != table.columns.size()) __builtin_trap();
  }
  return 0;
}
