// The error log is read back by the device-management side and by tools: a
// file of length-prefixed records that may be truncated or damaged.
#include <cstddef>
#include <cstdint>

#include "common/CbyteBuf.h"
#include "common/CmIPC.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CbyteBuf log, record;
  if (!log.SetData(data, static_cast<LONG>(size))) return 0;
  CmErrorInfo info;
  CmTraceInfo trace;
  LONG date = 0, time = 0;
  while (CmIPC::NextEntry(log, record)) {
    // A record is one kind or the other, never both.
    const bool error = CmIPC::ReadErrorRecord(record, info, date, time);
    if (CmIPC::ReadTraceRecord(record, trace, date, time) && error) __builtin_trap();
  }
  return 0;
}
