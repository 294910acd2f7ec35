// The re-entry injector: with VEXLO_REENTRY=<seed> set, every pump that runs
// while a message of the same thread is still being handled (a modal wait, a
// list's search, a progress popup, a connector's row copy...) may get one of
// the events that can really arrive at that moment, posted the way the real
// sender posts it. Which pump gets which event follows from the seed alone,
// so a failing run is repeated by running it again with the same seed.
//
// Off unless a program's main calls StartFromEnvironment (the test programs
// and the deliverables started by a test); then every area that owns a thread
// registers, for that thread, what a user, a peer or the device can deliver
// there. At exit the program prints one line: "re-entry: N events injected at
// M pump points".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vx::reentry {

// Reads VEXLO_REENTRY (a decimal seed) and VEXLO_REENTRY_ONLY (parts of the
// events' names, separated by '|': only those events are delivered, to narrow
// a failing seed down to the events that break it); true when the injector is
// now on. A program started under a named run (kRunVariable: a test program
// sets it to the name of the test under way) takes its sequence from the seed
// and that name: the programs of two tests do not meet the same event at the
// same pump point, and one test run alone under a seed gives its programs the
// sequences they had in the whole run.
bool StartFromEnvironment();
constexpr const char* kRunVariable = "VEXLO_REENTRY_RUN";
// Turns the injector on with `seed`, for the events whose names hold one of
// the '|'-separated parts of `only` (all when empty): StartFromEnvironment's
// work, which tests of chosen events call too. The exit line is printed once
// per process.
void Start(uint64_t seed, const std::string& only = {});
// Off again; the counts stay.
void Stop();
bool On();

// Posts one event the way its real sender would; false when it cannot arrive
// now (its window is gone, nothing is shown that it would answer), and then
// nothing was posted and nothing is counted.
using Event = std::function<bool()>;

// What an event does to a wait. Most only arrive; an answer is the user's
// reply to what waits for them (a tap on a box's button, the client's reply
// to a list): once a thread's share of events is spent, the waits that would
// sleep get only answers, so that what is up is ended and nothing new is
// opened over it. What waits inside an event being delivered gets only
// answers too.
enum class Kind { Arrival, Answer };

// An event registered for the thread that made it, as long as it lives; a
// window object keeps its registrations beside its handle. Made while the
// injector is off, it registers nothing and costs nothing.
class Registration {
 public:
  Registration() = default;
  Registration(const char* name, Event post, Kind kind = Kind::Arrival);
  ~Registration();
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  uint64_t m_id = 0;
};

// Several registrations of one owner, dropped together.
class Registrations {
 public:
  void Add(const char* name, Event post, Kind kind = Kind::Arrival) {
    if (On()) m_all.emplace_back(name, std::move(post), kind);
  }
  void Clear() { m_all.clear(); }

 private:
  std::vector<Registration> m_all;
};

// A call that pumps while it is under way, made from code that is not itself
// a message's handling (a test's body calling the connector, a program's
// start-up): its pumps count as nested.
class CallUnderWay {
 public:
  CallUnderWay();
  ~CallUnderWay();
  CallUnderWay(const CallUnderWay&) = delete;
  CallUnderWay& operator=(const CallUnderWay&) = delete;
};

struct Counts {
  uint64_t events = 0;  // events posted
  uint64_t points = 0;  // nested pumps seen while on
};
Counts Totals();
// The names of the events injected on this thread, in order, and the pump
// points seen on it (the injector's own tests compare two runs).
std::vector<std::string> ThreadLog();
uint64_t ThreadPoints();

// ---- Called by the message layer ----
// A window procedure or timer procedure of this thread is running.
class DispatchScope {
 public:
  DispatchScope();
  ~DispatchScope();
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;
};
// A pump (GetMessageW, PeekMessageW without a window or range filter) is
// about to look at the queue; `removes` is false for a look that leaves the
// message queued. A look followed by its taking is one pump point. True when
// an event was posted. `idle` marks a look of a wait that would otherwise
// sleep: it brings an event whenever one can arrive, and still an answer
// after the thread's ordinary share is spent, since a box shown then waits for
// the user whatever came before.
bool AtPump(bool removes, bool idle = false);

// ---- What a pumping call holds for its caller ----
// The statement a read walks, the answer a box was given, the row a grid's
// response is for: state that whatever arrives at a pump must not take. A
// broken one goes to the handler a test program sets (a failed test, which
// fails an injected run whatever the test itself asserts); without one it is
// written to stderr, and under the injector the process aborts, so that a
// deliverable started by a test fails the run too. Outside the injector a
// program goes on: the check only reports. Use VX_INVARIANT(cond).
using InvariantHandler = void (*)(const char* text, const char* file, int line);
void SetInvariantHandler(InvariantHandler handler);
bool CheckInvariant(bool holds, const char* text, const char* file, int line);

}  // namespace vx::reentry

#define VX_INVARIANT(cond) ::vx::reentry::CheckInvariant(static_cast<bool>(cond), #cond, __FILE__, __LINE__)
