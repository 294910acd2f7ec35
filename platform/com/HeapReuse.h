// Whether the COM layer may keep memory for reuse: a freed text block kept for
// the next text of its size, an array's elements in its descriptor's block.
// Under AddressSanitizer nothing is kept or shared: every block is its own
// allocation and goes back when it is freed, so the sanitizer still catches a
// use after free or an overrun. Internal to platform/com.
#pragma once

namespace vx::heap {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kReuseBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kReuseBlocks = false;
#else
inline constexpr bool kReuseBlocks = true;
#endif
#else
inline constexpr bool kReuseBlocks = true;
#endif

}  // namespace vx::heap
