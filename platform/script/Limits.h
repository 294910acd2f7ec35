// Caps on what one script may build, so that a runaway or hostile program
// fails with "Out of memory" (7) or "Out of string space" (14) instead of
// taking the process down. Process-wide; the fuzzer lowers them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::script {

// The longest String * n a declaration may name, as in VBA.
constexpr int kMaxFixedText = 65526;

struct ScriptLimits {
  uint64_t maxArrayElements = 16u * 1024u * 1024u;  // elements of one array
  size_t maxText = 64u * 1024u * 1024u;             // UTF-16 units of one string
};

ScriptLimits& Limits();

// Work a statement does beyond its one instruction: text built or copied and
// array elements made or copied, in units of roughly one loop iteration. The
// evaluator counts it against its periodic checks, so that a loop of heavy
// statements yields to the host and meets the instruction budget as soon as a
// loop of light ones would, instead of running for minutes between checks.
void ChargeWork(uint64_t units);
inline void ChargeText(size_t units16) { ChargeWork((units16 + 63) / 64); }

// While alive, the work charged on this thread counts down *ticks (the
// running evaluator's countdown to its next check); the previous meter comes
// back when it ends, so an engine called from another's host object keeps
// its own count.
class WorkMeter {
 public:
  explicit WorkMeter(int* ticks);
  ~WorkMeter();
  WorkMeter(const WorkMeter&) = delete;
  WorkMeter& operator=(const WorkMeter&) = delete;

 private:
  int* previous_;
};

}  // namespace vx::script
