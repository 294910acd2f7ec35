#include "platform/window/PumpingCall.h"

namespace vx {

namespace {

struct Calls {
  uint64_t begun = 0;      // calls begun on this thread so far
  uint64_t innermost = 0;  // the number of the innermost one under way (0: none)
};

Calls& ThreadCalls() {
  thread_local Calls calls;
  return calls;
}

}  // namespace

PumpingCall::PumpingCall() : m_outer(ThreadCalls().innermost) { ThreadCalls().innermost = ++ThreadCalls().begun; }

PumpingCall::~PumpingCall() { ThreadCalls().innermost = m_outer; }

uint64_t PumpingCall::Begun() { return ThreadCalls().begun; }

bool PumpingCall::InsideCallAfter(uint64_t begun) { return ThreadCalls().innermost > begun; }

}  // namespace vx
