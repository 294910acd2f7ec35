// The re-entry injector (Reentry.h).
#include "platform/window/Reentry.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace vx::reentry {

namespace {

// One nested pump in this many gets an event, and every look of a wait that
// would sleep; a thread gets at most kMostPerThread, so that a loop that pumps
// for ever still ends. The looks of a wait that would sleep go on to
// kMostIdle with answers alone: each comes only when the thread has nothing
// else to do and ends what waits, so they cannot keep a loop from ending nor
// open one wait over another.
constexpr uint64_t kOneIn = 4;
constexpr uint64_t kMostPerThread = 200;
constexpr uint64_t kMostIdle = 2000;

std::atomic<bool> g_on{false};
std::atomic<uint64_t> g_seed{0};
std::atomic<uint64_t> g_events{0};
std::atomic<uint64_t> g_points{0};
std::atomic<uint64_t> g_nextId{1};
std::once_flag g_exitLine;
pid_t g_owner = 0;

struct Entry {
  uint64_t id;
  std::string name;
  // Shared, so that a call runs outside the table's lock on the registered
  // event itself (what it keeps from one call to the next, such as which
  // button is tapped next, stays with it) and outlives an unregistering
  // meanwhile.
  std::shared_ptr<Event> post;
  Kind kind;
};

struct Table {
  std::mutex lock;
  std::map<std::thread::id, std::vector<Entry>> byThread;
  std::vector<std::string> only;  // parts of the names of the events delivered (all when none)
};

// Whether an event of that name is delivered: its name holds one of the parts.
bool Offered(const Table& t, const std::string& name) {
  if (t.only.empty()) return true;
  for (const std::string& part : t.only)
    if (name.find(part) != std::string::npos) return true;
  return false;
}

Table& T() {
  static Table* t = new Table;  // used by threads that end after the exit handlers
  return *t;
}

struct ThreadState {
  int depth = 0;        // window and timer procedures running
  int calls = 0;        // CallUnderWay scopes
  bool looked = false;  // a look that left its message queued, not yet followed by a dispatch
  bool injecting = false;
  bool seeded = false;
  uint64_t prng = 0;
  uint64_t points = 0;
  uint64_t injected = 0;
  std::vector<std::string> log;
};
thread_local ThreadState t_state;

// splitmix64: one state word per thread, started from the seed, so the n-th
// pump point of a thread decides alike in every run of the same seed.
uint64_t Next(ThreadState& s) {
  if (!s.seeded) {
    s.prng = g_seed.load();
    s.seeded = true;
  }
  uint64_t z = (s.prng += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void PrintExitLine() {
  if (getpid() != g_owner) return;  // a forked child that did not start its own program
  std::fprintf(stderr, "re-entry: %llu events injected at %llu pump points\n",
               static_cast<unsigned long long>(g_events.load()), static_cast<unsigned long long>(g_points.load()));
  std::fflush(stderr);
}

void Unregister(uint64_t id) {
  if (!id) return;
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  for (auto& [tid, list] : t.byThread)
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->id == id) {
        list.erase(it);
        return;
      }
}

// The seed a program of the named run starts from: FNV-1a of the name folded
// into the seed (the seed itself without a name).
uint64_t MixRun(uint64_t seed, const char* run) {
  if (!run || !*run) return seed;
  uint64_t h = 0xCBF29CE484222325ull;
  for (const char* c = run; *c; ++c) h = (h ^ static_cast<unsigned char>(*c)) * 0x100000001B3ull;
  return seed ^ h;
}

}  // namespace

bool StartFromEnvironment() {
  const char* text = std::getenv("VEXLO_REENTRY");
  if (!text || !*text) return false;
  char* end = nullptr;
  const unsigned long long seed = std::strtoull(text, &end, 10);
  if (!end || *end) {
    std::fprintf(stderr, "re-entry: VEXLO_REENTRY=%s is not a seed (a decimal number); the injector stays off\n",
                 text);
    return false;
  }
  const char* only = std::getenv("VEXLO_REENTRY_ONLY");
  Start(MixRun(seed, std::getenv(kRunVariable)), only ? only : "");
  return true;
}

void Start(uint64_t seed, const std::string& only) {
  {
    auto& t = T();
    std::lock_guard<std::mutex> g(t.lock);
    t.only.clear();
    for (size_t start = 0; start <= only.size();) {
      const size_t end = std::min(only.find('|', start), only.size());
      if (end > start) t.only.push_back(only.substr(start, end - start));
      start = end + 1;
    }
  }
  g_seed = seed;
  t_state.seeded = false;
  g_on = true;
  std::call_once(g_exitLine, [] {
    g_owner = getpid();
    std::atexit(PrintExitLine);
  });
}

void Stop() { g_on = false; }

bool On() { return g_on.load(std::memory_order_relaxed); }

Registration::Registration(const char* name, Event post, Kind kind) {
  if (!On()) return;
  m_id = g_nextId++;
  auto& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  t.byThread[std::this_thread::get_id()].push_back(Entry{m_id, name, std::make_shared<Event>(std::move(post)), kind});
}

Registration::~Registration() { Unregister(m_id); }

Registration::Registration(Registration&& other) noexcept : m_id(other.m_id) { other.m_id = 0; }

Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Unregister(m_id);
    m_id = other.m_id;
    other.m_id = 0;
  }
  return *this;
}

CallUnderWay::CallUnderWay() { ++t_state.calls; }
CallUnderWay::~CallUnderWay() { --t_state.calls; }

DispatchScope::DispatchScope() {
  ++t_state.depth;
  t_state.looked = false;
}
DispatchScope::~DispatchScope() { --t_state.depth; }

Counts Totals() { return Counts{g_events.load(), g_points.load()}; }

std::vector<std::string> ThreadLog() { return t_state.log; }
uint64_t ThreadPoints() { return t_state.points; }

bool AtPump(bool removes, bool idle) {
  ThreadState& s = t_state;
  if (!On() || (s.depth == 0 && s.calls == 0)) return false;
  // An event being delivered may wait itself (a script event's log-on, a box
  // it shows): that wait gets only answers, at its looks that would sleep, so
  // that it ends as the real one does, and nothing else nests in it.
  const bool nested = s.injecting;
  if (nested && !idle) return false;
  // Taking the message a look has just seen is the same pump point.
  if (s.looked && removes) {
    s.looked = false;
    return false;
  }
  s.looked = !removes;
  ++s.points;
  ++g_points;
  const uint64_t r = Next(s);
  const bool shareSpent = s.injected >= kMostPerThread;
  // A look of a wait that would sleep always brings what can arrive: the
  // user does not leave a box up for ever.
  if ((!idle && r % kOneIn != 0) || (shareSpent && (!idle || s.injected >= kMostIdle))) return false;
  std::vector<std::pair<std::string, std::shared_ptr<Event>>> offered;
  {
    auto& t = T();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.byThread.find(std::this_thread::get_id());
    if (it == t.byThread.end()) return false;
    for (const Entry& e : it->second)
      if (Offered(t, e.name) && ((!shareSpent && !nested) || e.kind == Kind::Answer))
        offered.emplace_back(e.name, e.post);
  }
  // The seed chooses the first to try; one that cannot arrive now gives way
  // to the next, so that a chosen look is not lost to a window that is gone.
  const size_t first = offered.empty() ? 0 : static_cast<size_t>((r >> 32) % offered.size());
  std::string name;
  bool posted = false;
  s.injecting = true;
  for (size_t i = 0; i < offered.size() && !posted; ++i) {
    const auto& [candidate, post] = offered[(first + i) % offered.size()];
    try {
      posted = (*post)();
    } catch (...) {
      posted = false;
    }
    if (posted) name = candidate;
  }
  s.injecting = nested;
  if (!posted) return false;
  ++s.injected;
  ++g_events;
  // VEXLO_REENTRY_TRACE names each event as it goes, for the run that crashed
  // before its exit line.
  static const bool trace = std::getenv("VEXLO_REENTRY_TRACE") != nullptr;
  if (trace) std::fprintf(stderr, "re-entry: %s at pump point %llu\n", name.c_str(), static_cast<unsigned long long>(s.points));
  s.log.push_back(name);
  return true;
}

}  // namespace vx::reentry

namespace vx::reentry {

namespace {
std::atomic<InvariantHandler> g_invariantHandler{nullptr};
}  // namespace

void SetInvariantHandler(InvariantHandler handler) { g_invariantHandler = handler; }

bool CheckInvariant(bool holds, const char* text, const char* file, int line) {
  if (holds) return true;
  if (InvariantHandler handler = g_invariantHandler.load()) {
    handler(text, file, line);
    return false;
  }
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, text);
  if (On()) std::abort();
  return false;
}

}  // namespace vx::reentry
