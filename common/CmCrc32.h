// The system's checksum: CRC-32 with the reflected polynomial 0xEDB88320, but
// starting from 0 and without the final inversion (so it is not the zlib value).
// Application objects, message-table keys and socket data blocks all use it;
// stored files and peers rely on these exact values, so there is one
// implementation and every caller goes through it.
#pragma once

#include <cstddef>

#include "platform/base/WinTypes.h"

// CRC of n bytes. Passing the result of an earlier call as `crc` continues the
// sum over data that arrives in pieces (no inversion, so nothing to undo).
DWORD CmCrc32(const void* bytes, size_t n, DWORD crc = 0);

// CRC of a text over its UTF-16LE bytes (two per unit, low byte first), without
// the terminating NUL. units < 0: up to the NUL. A null or empty text gives 0
// (or crc). Passing an earlier result as `crc` continues the sum, as for bytes.
DWORD CmCrc32Text(const WCHAR* text, int units = -1, DWORD crc = 0);

// The same sum by table look-ups alone, the road CmCrc32 takes for short
// buffers and on CPUs without carry-less multiplication. Named so that tests
// and the benchmark can hold the two roads side by side; callers use CmCrc32.
DWORD CmCrc32Tables(const void* bytes, size_t n, DWORD crc = 0);
