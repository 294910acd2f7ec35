/*
 * Holds the claim in one atomic pointer, so claiming and releasing are each a single
 * compare-and-swap.
 */
#include "platform/device/Sip.h"

#include <atomic>

namespace vx::device {

namespace {
std::atomic<const void*> g_panelOwner{nullptr};
}  // namespace

bool ClaimInputPanel(const void* owner) {
  if (!owner) return false;
  const void* expected = nullptr;
  // A failed exchange loads the current owner into `expected`, so a repeated claim by the holder
  // still succeeds.
  return g_panelOwner.compare_exchange_strong(expected, owner) || expected == owner;
}

void ReleaseInputPanel(const void* owner) {
  const void* expected = owner;
  if (owner) g_panelOwner.compare_exchange_strong(expected, nullptr);
}

}  // namespace vx::device
