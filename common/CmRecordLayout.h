// Whether bytes hold exactly one record of a given layout, in the record
// encoding of CbyteBuf. Every length is checked before a field is taken, so a
// reader of files written by another program (the error log, the queue) can
// tell a damaged or cut-off record from one whose fields are merely empty:
// CbyteBuf's readers yield defaults for both.
//
// Layout letters: B byte, H 2-byte integer, I 4-byte integer, S string (a
// 4-byte big-endian length counting a terminating NUL, then the bytes; 0 for
// an empty text).
#pragma once

#include <cstddef>

#include "platform/base/WinTypes.h"

bool CmFitsLayout(const BYTE* bytes, size_t n, const char* layout);
