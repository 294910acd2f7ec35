// The device-management library's entry: the one seam between the node agent,
// which loads the library by file name for each management request, and the
// library, which answers it. The library exports these names, unmangled.
//
// A request is bytes in the record encoding of CbyteBuf: its first byte is the
// command, the fields that follow depend on the command. The reply, handed back
// as a new one-dimensional SAFEARRAY of bytes (lower bound 0) that the caller
// owns, starts with the same command byte and a status byte (1 success, 0
// failure); a failure carries one message string. An unknown command gets no
// reply at all (the out-pointer stays null).
#pragma once

#include "platform/base/WinTypes.h"
#include "platform/com/Variant.h"

namespace mdm {

// The command bytes; 0, 8, 11, 12 and above 14 are unknown.
enum Command : BYTE {
  kRunQuery = 1,
  kListDirectory = 2,
  kGetActiveProfile = 3,
  kImportApp = 4,
  kGetSchema = 5,
  kGetReleaseNumber = 6,
  kInstallBdf = 7,
  kStartDebugClient = 9,
  kGetErrorLog = 13,
  kReadAppObject = 14,
};

enum Status : BYTE { kFailed = 0, kSucceeded = 1 };

// The entries' names and types, as the node binds them.
inline constexpr const char kExecuteEntry[] = "Execute";
inline constexpr const char kReleaseEntry[] = "Release";
using ExecuteFn = BOOL (*)(const BYTE* request, LONG length, SAFEARRAY** reply);
using ReleaseFn = void (*)();

}  // namespace mdm
