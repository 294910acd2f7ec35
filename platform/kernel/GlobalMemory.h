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

namespace vx {
// Asks the system to back a large buffer that was allocated but not touched
// yet with large pages. A buffer of many megabytes otherwise takes a page
// fault for every 4 KB on its first touch, which costs more than the copying
// that follows on a virtual machine. Nothing happens for small buffers or
// where the system has no such pages.
void AdviseLargeBuffer(void* bytes, size_t n);
}  // namespace vx
