// Heap allocation with the system's retry rule, shared by the string, field and
// record buffers: a failed allocation is tried again (100 attempts, 10 ms apart)
// before the user is told that memory ran out. What happens after the message
// is the caller's choice (the string buffers fail the operation and go on).
#pragma once

#include <cstddef>

#include "platform/base/WinTypes.h"

// The text shown when memory cannot be had (passed through the message table by
// the reporter that shows it).
extern const WCHAR kCmNoMemoryText[];

// malloc with up to 100 attempts and a 10 ms pause after each failed one; after
// the last failure CmReportNoMemory() is called and null returned. Free with free().
void* CmAllocRetry(size_t bytes);

// Tells the user that memory ran out, through the installed reporter.
void CmReportNoMemory();

// The reporter receives the English text. The default writes it to stderr; the
// programs that can show message boxes install one that translates the text and
// shows it top-most with the stop icon. Passing null restores the default.
// Returns the reporter that was installed before.
typedef void (*CmNoMemoryReporter)(const WCHAR* text);
CmNoMemoryReporter CmSetNoMemoryReporter(CmNoMemoryReporter reporter);

// Test seam: the allocation and the pause between attempts. Null members restore
// malloc and the real 10 ms sleep. Returns the hooks installed before.
struct CmAllocHooks {
  void* (*alloc)(size_t bytes);
  void (*pause)(unsigned milliseconds);
};
CmAllocHooks CmSetAllocHooks(CmAllocHooks hooks);
