// Movable memory blocks behind handles, as the clipboard takes and gives them.
// A block is locked to reach its bytes; the pointer stays valid until the
// block is freed (blocks never move here, so locking only counts).
#pragma once

#include "platform/base/WinTypes.h"

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

// Null with ERROR_NOT_ENOUGH_MEMORY for a size the process cannot hold. The
// bytes start zeroed whatever the flags.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);
// Null on success, the handle itself when it is not a block.
HGLOBAL GlobalFree(HGLOBAL block);
