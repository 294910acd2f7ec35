// Caps on what one script may build, so that a runaway or hostile program
// fails with "Out of memory" (7) or "Out of string space" (14) instead of
// taking the process down. Process-wide; the fuzzer lowers them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::script {

struct ScriptLimits {
  uint64_t maxArrayElements = 16u * 1024u * 1024u;  // elements of one array
  size_t maxText = 64u * 1024u * 1024u;             // UTF-16 units of one string
};

ScriptLimits& Limits();

}  // namespace vx::script
