// Whether this build runs under AddressSanitizer, for the memory keepers that
// must then keep nothing: every block its own allocation, given back when it
// is freed, so that the sanitizer still sees an overrun or a use after free.
// GCC says so with a macro, Clang with a feature test.
#pragma once

namespace vx {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace vx
