/*
 * Keeps each memory block as a byte vector in the shared handle table, which holds it until
 * GlobalFree removes it.
 */
#include "platform/kernel/GlobalMemory.h"

#include <vector>

#include "platform/kernel/Handle.h"

namespace {

struct Block : vx::KernelObject {
  std::vector<BYTE> bytes;
  int locks = 0;
};

std::shared_ptr<Block> Find(HGLOBAL h) { return vx::LookupHandleAs<Block>(h); }

}  // namespace

HGLOBAL GlobalAlloc(UINT, SIZE_T bytes) {
  try {
    auto b = std::make_shared<Block>();
    // A zero-byte request gets one byte, so GlobalSize reports 1 for it.
    b->bytes.assign(bytes ? bytes : 1, 0);
    return vx::InsertHandle(std::move(b));
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

LPVOID GlobalLock(HGLOBAL block) {
  auto b = Find(block);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++b->locks;
  return b->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL block) {
  auto b = Find(block);
  if (!b || b->locks == 0) return FALSE;
  // After two locks the first unlock gives TRUE, the second FALSE.
  return --b->locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL block) {
  auto b = Find(block);
  return b ? b->bytes.size() : 0;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  // Find runs first because RemoveHandle would remove a handle of any kind.
  if (!Find(block) || !vx::RemoveHandle(block)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return block;
  }
  return nullptr;
}
