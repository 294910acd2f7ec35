// The device's error log read back: its records, or "<source>: <description>"
// lines, oldest first, for tests that show a failure left its reason there. Header-only: a suite that
// includes it links vx_common already.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/CbyteBuf.h"
#include "common/CmIPC.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Path.h"

namespace vxtest {

// Every error record of the log, oldest first.
inline std::vector<CmErrorInfo> ErrorLogRecords() {
  CstrBuf path;
  CmIPC::ErrorLogPath(path);
  std::ifstream in(vx::DeviceToLinuxPath(path.GetBuffer()), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string all = bytes.str();
  CbyteBuf log, entry;
  log.SetData(all.data(), static_cast<LONG>(all.size()));
  std::vector<CmErrorInfo> out;
  while (CmIPC::NextEntry(log, entry)) {
    CmErrorInfo info;
    LONG date = 0, time = 0;
    if (CmIPC::ReadErrorRecord(entry, info, date, time)) out.push_back(info);
  }
  return out;
}

inline std::vector<std::string> ErrorLogLines() {
  std::vector<std::string> out;
  for (const CmErrorInfo& info : ErrorLogRecords())
    out.push_back(Utf16ToUtf8(info.source.GetText()) + ": " + Utf16ToUtf8(info.description.GetText()));
  return out;
}

}  // namespace vxtest
