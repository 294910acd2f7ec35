// The calls of the two scanner library families as the client makes them:
// one home for their shapes, used by the scanner and by the stand-ins that
// tests build. The libraries are the device vendor's; only these calls,
// arguments and results are relied on. Results: family 1 returns 0 for
// success, family 2 a negative value for failure.
#pragma once

#include "platform/base/WinTypes.h"

namespace scanlib {

constexpr DWORD kFindRecordSize = 1080;  // first field the size; the device name as text from byte 4
constexpr DWORD kStatusRecordSize = 28;  // first field the size; the third the enabled state
constexpr DWORD kFindNameOffset = 4;
constexpr DWORD kStatusEnabledOffset = 8;
// Family 1 label buffer: size at byte 4, data offset at 12 (size >= 16, else
// 152), data length at 16 (size >= 20, else 0).
constexpr DWORD kLabelSizeField = 4;
constexpr DWORD kLabelOffsetField = 12;
constexpr DWORD kLabelLengthField = 16;
constexpr DWORD kLabelDefaultOffset = 152;
constexpr DWORD kReadWaitMs = 10000;
constexpr DWORD kSyncReadMs = 1000;

// Family 2 read record.
struct ItcRead {
  BYTE* buffer;
  DWORD size;
  DWORD returned;  // set by the library
  DWORD timeout;
};

extern "C" {
using ScanFindFirst = DWORD (*)(void* findRecord, void** find);
using ScanHandleCall = DWORD (*)(void* handle);
using ScanOpen = DWORD (*)(const WCHAR* device, void** handle);
using ScanGetStatus = DWORD (*)(void* handle, void* statusRecord);
using ScanSetSoftTrigger = DWORD (*)(void* handle, DWORD* flag);
using ScanAllocateBuffer = void* (*)(BOOL flag, DWORD size);
using ScanDeallocateBuffer = DWORD (*)(void* buffer);
using ScanReadLabelWait = DWORD (*)(void* handle, void* buffer, DWORD timeoutMs);

using ItcOpen = LONG (*)(INT_PTR* handle, const WCHAR* device);
using ItcClose = LONG (*)(INT_PTR handle);
using ItcSetFlag = LONG (*)(INT_PTR handle, LONG flag);
using ItcGetFlag = LONG (*)(INT_PTR handle, LONG* flag);
using ItcSyncRead = LONG (*)(INT_PTR handle, ItcRead* read);
}

}  // namespace scanlib
