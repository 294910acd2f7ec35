// Conversion between UTF-16 and the multibyte code pages the system uses.
// Same contract as the platform calls the callers were written against:
// a byte count of -1 means NUL-terminated (and the result then counts the NUL);
// with a zero output size the call returns the size needed.
#pragma once

#include "platform/base/WinTypes.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001

// Returns the UTF-16 units written (or needed), 0 on failure (last error set).
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* bytes, int byteCount, WCHAR* out, int outUnits);
// Returns the bytes written (or needed), 0 on failure (last error set).
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* text, int unitCount, char* out, int outBytes,
                        const char* defaultChar, BOOL* usedDefault);
