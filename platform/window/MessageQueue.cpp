// One message queue per thread: posted and sent messages, the quit flag and
// the timers, and every way of waiting for them.
#include <algorithm>
#include <map>
#include <optional>

#include "platform/kernel/Handle.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/window/InputStamp.h"
#include "platform/window/Reentry.h"
#include "platform/window/TestHarness.h"
#include "platform/window/UiHooks.h"
#include "platform/window/WindowInternal.h"

namespace vx::win {

namespace {

struct Queues {
  std::mutex lock;
  std::map<DWORD, std::shared_ptr<ThreadQueue>> byThread;
  // The log of posted messages, for tests.
  bool logging = false;
  std::vector<MSG> log;
};

Queues& Q() {
  static Queues* q = new Queues;
  return *q;
}

void EndQueue(const std::shared_ptr<ThreadQueue>& q);

// Ends the thread's queue with the thread: its windows go, and threads still
// waiting for a sent message get 0.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> q;
  ~QueueHolder() {
    if (q) EndQueue(q);
  }
};
thread_local QueueHolder t_holder;

// The stamped input the thread is dispatching (DispatchingInput).
struct DispatchedInput {
  bool active = false;
  DWORD time = 0;
  DWORD keys = 0;
};
thread_local DispatchedInput t_dispatching;

void EndQueue(const std::shared_ptr<ThreadQueue>& q) {
  {
    auto& qs = Q();
    std::lock_guard<std::mutex> g(qs.lock);
    qs.byThread.erase(q->tid);
  }
  std::deque<std::shared_ptr<SentMessage>> pending;
  std::vector<HWND> windowTimers;
  {
    std::lock_guard<std::mutex> g(q->lock);
    q->dead = true;
    pending.swap(q->sent);
    for (const Timer& t : q->timers)
      if (t.hwnd) windowTimers.push_back(t.hwnd);
    q->timers.clear();
    q->posted.clear();
  }
  for (auto& s : pending) s->done = true;
  DropWindowsOfThread(q->tid, windowTimers);
  NotifyWaiters();
}

bool RangeHas(UINT min, UINT max, UINT msg) { return (min == 0 && max == 0) || (msg >= min && msg <= max); }

// hwnd filter of Get/PeekMessage: null any, (HWND)-1 thread messages only.
bool FilterHas(HWND filter, HWND hwnd) {
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) return hwnd == nullptr;
  return filter == hwnd;
}

// A pump that takes whatever comes: the only kind the re-entry injector
// serves, since an event it posts must be one this very pump can see.
bool Unfiltered(HWND filter, UINT min, UINT max) { return !filter && min == 0 && max == 0; }

bool QuitFilter(HWND filter) { return !filter || filter == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)); }

// The timer that the pump would report next (due and matching); q->lock held.
Timer* DueTimerLocked(ThreadQueue& q, HWND filter, UINT min, UINT max, uint64_t now) {
  if (!RangeHas(min, max, WM_TIMER)) return nullptr;
  Timer* best = nullptr;
  for (auto& t : q.timers)
    if (t.due <= now && FilterHas(filter, t.hwnd) && (!best || t.due < best->due)) best = &t;
  return best;
}

// Earliest due time among matching timers; q->lock held.
bool NextDueLocked(ThreadQueue& q, HWND filter, UINT min, UINT max, uint64_t* due) {
  if (!RangeHas(min, max, WM_TIMER)) return false;
  bool any = false;
  for (auto& t : q.timers)
    if (FilterHas(filter, t.hwnd) && (!any || t.due < *due)) *due = t.due, any = true;
  return any;
}

void Reschedule(Timer& t, uint64_t due, DWORD taker) {
  t.due = due;
  t.registered = std::make_unique<TimerDeadline>(due, taker);
}

// Posted messages and WM_QUIT: fills `out` with the next one the filter lets
// through; q->lock held.
// Whether a pump asking for `kinds` (QS_ bits; 0: every kind) takes `message`.
bool KindWanted(UINT kinds, UINT message) {
  if (!kinds) return true;
  if (message == WM_PAINT) return (kinds & QS_PAINT) != 0;
  if (message == WM_TIMER) return (kinds & QS_TIMER) != 0;
  return (kinds & (IsInputMessage(message) ? QS_INPUT : QS_POSTMESSAGE)) != 0;
}

// `keys` (when given) gets the message's modifier stamp (kKeysStamped set
// for the user's input).
bool PeekPostedLocked(ThreadQueue& q, MSG* out, HWND filter, UINT min, UINT max, bool remove, UINT kinds,
                      DWORD* keys = nullptr) {
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    const MSG& m = it->msg;
    if (!FilterHas(filter, m.hwnd) || !RangeHas(min, max, m.message) || !KindWanted(kinds, m.message)) continue;
    if (out) *out = m;
    if (keys) *keys = it->keys;
    if (remove) {
      q.lastKeys = it->keys;
      q.posted.erase(it);
    }
    return true;
  }
  if (q.quit && QuitFilter(filter) && RangeHas(min, max, WM_QUIT) && KindWanted(kinds, WM_QUIT)) {
    if (out) *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {}};
    if (remove) q.quit = false, q.lastKeys = 0;
    return true;
  }
  return false;
}

// A due timer's WM_TIMER; q->lock held.
bool PeekTimerLocked(ThreadQueue& q, MSG* out, HWND filter, UINT min, UINT max, bool remove, UINT kinds) {
  uint64_t now = ClockNow();
  if (!KindWanted(kinds, WM_TIMER)) return false;
  if (Timer* t = DueTimerLocked(q, filter, min, max, now)) {
    if (out) *out = MSG{t->hwnd, WM_TIMER, t->id, reinterpret_cast<LPARAM>(t->proc), static_cast<DWORD>(now), {}};
    // One WM_TIMER however often the timer came due: the next is one period
    // after this one was taken.
    if (remove) Reschedule(*t, now + t->elapse, q.tid), q.lastKeys = 0;
    return true;
  }
  return false;
}

bool PeekLocked(ThreadQueue& q, MSG* out, HWND filter, UINT min, UINT max, bool remove) {
  return PeekPostedLocked(q, out, filter, min, max, remove, 0) || PeekTimerLocked(q, out, filter, min, max, remove, 0);
}

std::atomic<const UiHooks*> g_uiHooks{nullptr};

// The pen's and the buttons' messages, WM_MOUSEMOVE to the middle button's
// double click (0x0209); not the wheel's, whose point is the screen's.
bool IsPenMessage(UINT msg) { return msg >= WM_MOUSEFIRST && msg <= 0x0209; }

// The client point of a pen message given by the user, read from the screen
// point it was given at and the window as it lies now, when the message is
// taken: a drag moves the window it drags (a form scrolled by moving its
// window), so a point worked out when the pen was there would carry the
// scroll of every point queued before it.
void ReadPenPoint(MSG& m) {
  const UiHooks* h = g_uiHooks.load();
  if (!h || !h->screenToClient || !IsPenMessage(m.message)) return;
  POINT client = m.pt;
  if (h->screenToClient(m.hwnd, &client))
    m.lParam = MAKELONG(static_cast<WORD>(client.x), static_cast<WORD>(client.y));
}

// Numbers every SetTimer call, so a test can tell the timers set during it.
std::atomic<uint64_t> g_timerSerial{1};

uint64_t PaintGeneration() {
  const UiHooks* h = g_uiHooks.load();
  return h && h->paintGeneration ? h->paintGeneration() : 0;
}

// Retrieval order: posted messages and WM_QUIT, then WM_PAINT of windows
// waiting to be painted, then due timers. The paint hook runs with no lock of
// ours held (it looks up windows).
bool PeekQueue(const std::shared_ptr<ThreadQueue>& q, MSG* out, HWND filter, UINT min, UINT max, bool remove,
               UINT kinds = 0) {
  DeliverIncomingSends(q);
  MSG m;
  bool found;
  DWORD keys = 0;
  {
    std::lock_guard<std::mutex> g(q->lock);
    found = PeekPostedLocked(*q, &m, filter, min, max, remove, kinds, &keys);
  }
  if (found && (keys & kKeysStamped)) ReadPenPoint(m);
  const UiHooks* h = g_uiHooks.load();
  if (!found && h && h->nextPaint && RangeHas(min, max, WM_PAINT) && KindWanted(kinds, WM_PAINT)) {
    found = h->nextPaint(filter, &m);
    if (found && remove) {
      std::lock_guard<std::mutex> g(q->lock);
      q->lastKeys = 0;
    }
  }
  if (!found) {
    std::lock_guard<std::mutex> g(q->lock);
    found = PeekTimerLocked(*q, &m, filter, min, max, remove, kinds);
  }
  if (!found) return false;
  if (remove) {
    std::lock_guard<std::mutex> g(q->lock);
    q->lastTime = m.time;
    q->lastPos = m.pt;
  }
  if (out) *out = m;
  return true;
}

DWORD QueueBitsLocked(ThreadQueue& q) {
  DWORD bits = 0;
  if (!q.posted.empty() || q.quit) bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (!q.sent.empty()) bits |= QS_SENDMESSAGE;
  uint64_t now = ClockNow();
  for (auto& t : q.timers)
    if (t.due <= now) bits |= QS_TIMER;
  for (const ThreadQueue::Posted& p : q.posted)
    if (p.msg.message >= WM_KEYFIRST && p.msg.message <= WM_KEYLAST) bits |= QS_KEY;
    else if (p.msg.message >= WM_MOUSEFIRST && p.msg.message <= WM_MOUSELAST) bits |= QS_MOUSEBUTTON;
  return bits;
}

bool InvalidFilter(HWND filter) {
  if (!filter || filter == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) return false;
  auto w = Lookup(filter);
  return !w || w->remote;
}

DWORD MsUntil(uint64_t at) {
  if (at == kNoDeadline) return INFINITE;
  uint64_t now = ClockNow();
  if (at <= now) return 0;
  return static_cast<DWORD>(std::min<uint64_t>(at - now, INFINITE - 1));
}

// Waits until the sent message is answered or `deadline` passes, delivering
// messages sent to this thread meanwhile. False on time-out.
bool AwaitAnswer(const std::shared_ptr<SentMessage>& s, uint64_t deadline) {
  auto me = CurrentQueue();
  for (;;) {
    DeliverIncomingSends(me);
    if (s->done) return true;
    DWORD r = WaitForObjects(0, nullptr, false, MsUntil(deadline), [&] {
      if (s->done) return true;
      std::lock_guard<std::mutex> g(me->lock);
      return !me->sent.empty();
    });
    if (r == WAIT_TIMEOUT && !s->done) return false;
  }
}

// Sends to a window of this process; false when it is gone or the time ran out.
bool SendLocal(const std::shared_ptr<WindowObj>& w, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
               uint64_t deadline, LRESULT* result) {
  if (w->tid == GetCurrentThreadId()) {
    *result = CallProc(hwnd, msg, wParam, lParam);
    return true;
  }
  auto q = QueueOf(w->tid);
  if (!q) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  auto s = std::make_shared<SentMessage>();
  s->hwnd = hwnd;
  s->msg = msg;
  s->wParam = wParam;
  s->lParam = lParam;
  {
    std::lock_guard<std::mutex> g(q->lock);
    if (q->dead) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    q->sent.push_back(s);
  }
  ++q->arrivals;
  NotifyWaiters();
  if (!AwaitAnswer(s, deadline)) {
    SetLastError(ERROR_TIMEOUT);
    return false;
  }
  *result = s->result;
  return true;
}

// Posts into a queue; on failure the last error is `goneError` when the queue
// has ended, ERROR_NOT_ENOUGH_QUOTA when it is full. Input carries the time
// and screen position it happened at.
bool PostToQueue(const std::shared_ptr<ThreadQueue>& q, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                 DWORD goneError, DWORD time = GetTickCount(), POINT pt = {}, DWORD keys = 0) {
  {
    std::lock_guard<std::mutex> g(q->lock);
    if (q->dead) {
      SetLastError(goneError);
      return false;
    }
    if (q->posted.size() >= kPostedLimit) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return false;
    }
    q->posted.push_back(ThreadQueue::Posted{MSG{hwnd, msg, wParam, lParam, time, pt}, keys});
  }
  ++q->arrivals;
  LogPosted(hwnd, msg, wParam, lParam);
  // Only the queue's own thread waits for what is posted to it.
  NotifyThread(q->tid);
  return true;
}

}  // namespace

std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (!t_holder.q) {
    auto q = std::make_shared<ThreadQueue>();
    q->tid = GetCurrentThreadId();
    {
      auto& qs = Q();
      std::lock_guard<std::mutex> g(qs.lock);
      qs.byThread[q->tid] = q;
    }
    t_holder.q = q;
  }
  return t_holder.q;
}

std::shared_ptr<ThreadQueue> CurrentQueueIfAny() { return t_holder.q; }

std::shared_ptr<ThreadQueue> QueueOf(DWORD tid) {
  auto& qs = Q();
  std::lock_guard<std::mutex> g(qs.lock);
  auto it = qs.byThread.find(tid);
  return it == qs.byThread.end() ? nullptr : it->second;
}

void DeliverIncomingSends(const std::shared_ptr<ThreadQueue>& q) {
  if (!q) return;
  for (;;) {
    std::shared_ptr<SentMessage> s;
    {
      std::lock_guard<std::mutex> g(q->lock);
      if (q->sent.empty()) return;
      s = q->sent.front();
      q->sent.pop_front();
    }
    s->result = CallProc(s->hwnd, s->msg, s->wParam, s->lParam);
    s->done = true;
    NotifyWaiters();
  }
}

LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    auto w = Lookup(hwnd);
    if (!w || w->remote) return 0;
    std::lock_guard<std::mutex> g(TableLock());
    proc = w->proc;
  }
  vx::reentry::DispatchScope handling;
  // A window procedure that throws must not unwind through the pump.
  try {
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
  } catch (...) {
    return 0;
  }
}

size_t KillTimersOf(HWND hwnd, DWORD tid) {
  auto q = QueueOf(tid);
  if (!q) return 0;
  std::lock_guard<std::mutex> g(q->lock);
  return std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd; });
}

uint64_t NextTimerSerial() { return g_timerSerial.load(); }

std::vector<std::string> ThreadTimersSince(uint64_t serial) {
  std::vector<std::string> r;
  auto q = CurrentQueueIfAny();
  if (!q) return r;
  std::lock_guard<std::mutex> g(q->lock);
  for (const Timer& t : q->timers)
    if (!t.hwnd && t.serial >= serial)
      r.push_back("thread timer " + std::to_string(t.id) + " (every " + std::to_string(t.elapse) + " ms" +
                  (t.proc ? ", with a timer procedure" : "") + ") still set");
  return r;
}

bool NextTimerDue(uint64_t* due) {
  auto q = CurrentQueueIfAny();
  if (!q) return false;
  std::lock_guard<std::mutex> g(q->lock);
  return NextDueLocked(*q, nullptr, 0, 0, due);
}

void LogPosted(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto& qs = Q();
  std::lock_guard<std::mutex> g(qs.lock);
  if (qs.logging) qs.log.push_back(MSG{hwnd, msg, wParam, lParam, GetTickCount(), {}});
}

void SetUiHooks(const UiHooks* hooks) { g_uiHooks = hooks; }
void ClearUiHooks(const UiHooks* hooks) { g_uiHooks.compare_exchange_strong(hooks, nullptr); }
const UiHooks* GetUiHooks() { return g_uiHooks.load(); }

void NotifyWindowChanged(HWND hwnd, WindowChange what, HWND insertAfter) {
  const UiHooks* h = g_uiHooks.load();
  if (h && h->changed) h->changed(hwnd, what, insertAfter);
}

bool PostInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD time, POINT pt, DWORD keys) {
  auto w = Lookup(hwnd);
  auto q = w && !w->remote ? QueueOf(w->tid) : nullptr;
  if (!q) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return PostToQueue(q, hwnd, msg, wParam, lParam, ERROR_INVALID_WINDOW_HANDLE, time, pt, keys | kKeysStamped);
}

}  // namespace vx::win

namespace vx::wintest {

using namespace vx::win;

void StartPostLog() {
  auto& qs = Q();
  std::lock_guard<std::mutex> g(qs.lock);
  qs.logging = true;
  qs.log.clear();
}

std::vector<MSG> TakePostLog() {
  auto& qs = Q();
  std::lock_guard<std::mutex> g(qs.lock);
  std::vector<MSG> r;
  r.swap(qs.log);
  return r;
}

void StopPostLog() {
  auto& qs = Q();
  std::lock_guard<std::mutex> g(qs.lock);
  qs.logging = false;
  qs.log.clear();
}

}  // namespace vx::wintest

using namespace vx::win;

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!hwnd) return PostToQueue(CurrentQueue(), nullptr, msg, wParam, lParam, ERROR_INVALID_THREAD_ID) ? TRUE : FALSE;
  if (hwnd == HWND_BROADCAST) {
    // The top-level windows of this process (other programs are not asked).
    std::vector<std::pair<HWND, DWORD>> targets;
    auto all = AllWindows();
    {
      std::lock_guard<std::mutex> g(TableLock());
      for (auto& w : all)
        if (!w->remote && !w->messageOnly && !(w->style & WS_CHILD) && w->created && !w->destroying)
          targets.emplace_back(ToHwnd(w->id), w->tid);
    }
    for (auto& [h, tid] : targets)
      if (auto q = QueueOf(tid)) PostToQueue(q, h, msg, wParam, lParam, ERROR_INVALID_WINDOW_HANDLE);
    return TRUE;
  }
  auto w = Lookup(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->remote) {
    LogPosted(hwnd, msg, wParam, lParam);
    return RemotePost(w, msg, wParam, lParam) ? TRUE : FALSE;
  }
  auto q = QueueOf(w->tid);
  if (!q) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return PostToQueue(q, hwnd, msg, wParam, lParam, ERROR_INVALID_WINDOW_HANDLE) ? TRUE : FALSE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto q = QueueOf(threadId);
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return PostToQueue(q, nullptr, msg, wParam, lParam, ERROR_INVALID_THREAD_ID) ? TRUE : FALSE;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto w = Lookup(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LRESULT r = 0;
  if (w->remote) {
    RemoteSend(w, msg, wParam, lParam, vx::kNoDeadline, &r);
    return r;
  }
  SendLocal(w, hwnd, msg, wParam, lParam, vx::kNoDeadline, &r);
  return r;
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT, UINT timeout, DWORD_PTR* result) {
  auto w = Lookup(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  LRESULT r = 0;
  bool ok = w->remote ? RemoteSend(w, msg, wParam, lParam, vx::DeadlineAfter(timeout), &r)
                      : SendLocal(w, hwnd, msg, wParam, lParam, vx::DeadlineAfter(timeout), &r);
  if (!ok) return FALSE;
  if (result) *result = static_cast<DWORD_PTR>(r);
  return TRUE;
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (InvalidFilter(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (Unfiltered(hwnd, filterMin, filterMax)) vx::reentry::AtPump((removeFlags & PM_REMOVE) != 0);
  return PeekQueue(CurrentQueue(), msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, removeFlags >> 16)
             ? TRUE
             : FALSE;
}

namespace {

// How long a thread in a quick exchange (its last wait was ended by an
// arrival soon after it began) looks for the next message before it sleeps,
// and how soon after a wait began its arrival makes the exchange a quick one.
// An idle thread, and one woken by its timers, never looks.
constexpr int64_t kArrivalSpinUs = 200;
constexpr int64_t kQuickExchangeUs = 1000;
// Looks of the re-entry injector at a nested wait that would sleep.
constexpr int kIdleLooks = 32;

// The injector's looks of a wait that would sleep, taken from `left` until one
// brings an event; true when one did.
bool IdleLook(int& left, bool removes) {
  while (left > 0) {
    --left;
    if (vx::reentry::AtPump(removes, true)) return true;
  }
  return false;
}

}  // namespace

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg || InvalidFilter(hwnd)) {
    SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto q = CurrentQueue();
  const bool unfiltered = Unfiltered(hwnd, filterMin, filterMax);
  if (unfiltered) vx::reentry::AtPump(true);
  // A nested wait with nothing to take is where the user, the host or a peer
  // goes on: under the re-entry injector the looks come one after another
  // before the thread first sleeps, and each brings an event when one can
  // arrive. A box nobody answered would otherwise wait for ever, and on a
  // test's virtual clock the timers it sleeps for never come either.
  // An event that brought nothing after all (a tap on a window that takes no
  // input) leaves the rest of the looks to go on with.
  int idleLooks = unfiltered ? kIdleLooks : 0;
  for (;;) {
    // Counted before the look: what comes after it is what the look missed.
    const uint64_t arrived = q->arrivals.load();
    if (PeekQueue(q, msg, hwnd, filterMin, filterMax, true)) return msg->message == WM_QUIT ? 0 : 1;
    if (idleLooks > 0 && vx::reentry::On() && IdleLook(idleLooks, true)) continue;
    uint64_t due = vx::kNoDeadline, generation;
    {
      std::lock_guard<std::mutex> g(q->lock);
      NextDueLocked(*q, hwnd, filterMin, filterMax, &due);
      generation = q->timerGeneration;
    }
    const uint64_t paints = PaintGeneration();
    vx::WaitTakesTimers pump;
    auto woken = [&] {
      if (PaintGeneration() != paints) return true;
      std::lock_guard<std::mutex> g(q->lock);
      return !q->sent.empty() || q->timerGeneration != generation ||
             PeekLocked(*q, nullptr, hwnd, filterMin, filterMax, false);
    };
    if (q->quickExchange &&
        vx::LookBeforeSleeping(kArrivalSpinUs, [&] { return q->arrivals.load() != arrived; }))
      continue;
    const uint64_t arrivals = q->arrivals.load();
    const int64_t slept = vx::RealMicros();
    // By reference: a std::function would copy the test to the heap on every wait.
    vx::WaitForObjects(0, nullptr, false, MsUntil(due), std::ref(woken));
    q->quickExchange = q->arrivals.load() != arrivals && vx::RealMicros() - slept <= kQuickExchangeUs;
  }
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    // Only a TIMERPROC that a live timer of this thread names is called: the
    // lParam of a posted message is anybody's number.
    auto q = CurrentQueue();
    TIMERPROC proc = nullptr;
    {
      std::lock_guard<std::mutex> g(q->lock);
      for (auto& t : q->timers)
        if (t.hwnd == msg->hwnd && t.id == msg->wParam && reinterpret_cast<LPARAM>(t.proc) == msg->lParam)
          proc = t.proc;
    }
    if (proc) {
      vx::reentry::DispatchScope handling;
      try {
        proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
      } catch (...) {
        // Not through the pump; the caller may ask what happened.
        SetLastError(ERROR_UNHANDLED_EXCEPTION);
      }
    }
    return 0;
  }
  if (!msg->hwnd) return 0;
  if (!IsInputMessage(msg->message)) return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  // While the input is handled, the keys' state and the input's time are
  // its own (the message just taken; an outer one's again after it).
  const DWORD keys = CurrentQueue()->lastKeys;
  const DispatchedInput outer = t_dispatching;
  t_dispatching = DispatchedInput{true, msg->time, keys};
  const LRESULT result = CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  t_dispatching = outer;
  return result;
}

bool vx::win::IsInputMessage(UINT msg) {
  return (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) || (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST);
}

bool vx::win::DispatchingInput(DWORD* time, DWORD* keys) {
  if (!t_dispatching.active) return false;
  if (time) *time = t_dispatching.time;
  if (keys) *keys = t_dispatching.keys;
  return true;
}

DWORD vx::win::InputTime() {
  DWORD time = 0;
  return DispatchingInput(&time, nullptr) ? time : GetTickCount();
}

LONG GetMessageTime() { return static_cast<LONG>(CurrentQueue()->lastTime); }

DWORD GetMessagePos() {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(q->lock);
  return MAKELONG(static_cast<WORD>(q->lastPos.x), static_cast<WORD>(q->lastPos.y));
}

void PostQuitMessage(int exitCode) {
  auto q = CurrentQueue();
  {
    std::lock_guard<std::mutex> g(q->lock);
    q->quit = true;
    q->quitCode = exitCode;
  }
  vx::NotifyWaiters();
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD wakeMask) {
  auto q = CurrentQueue();
  // A modal wait that would sleep is where the user or the host goes on, as
  // at GetMessageW: under the re-entry injector its looks come first, and the
  // event one of them posts is what the wait wakes for.
  if (vx::reentry::On() && ms != 0 && (wakeMask & QS_POSTMESSAGE)) {
    bool queued;
    {
      std::lock_guard<std::mutex> g(q->lock);
      queued = (QueueBitsLocked(*q) & wakeMask) != 0;
    }
    int looks = kIdleLooks;
    if (!queued && IdleLook(looks, false)) return WAIT_OBJECT_0 + count;
  }
  const uint64_t deadline = vx::DeadlineAfter(ms);
  for (;;) {
    uint64_t until = deadline, generation;
    {
      std::lock_guard<std::mutex> g(q->lock);
      uint64_t due;
      if ((wakeMask & QS_TIMER) && NextDueLocked(*q, nullptr, 0, 0, &due)) until = std::min(until, due);
      generation = q->timerGeneration;
    }
    bool timersChanged = false;
    const uint64_t paints = PaintGeneration();
    std::optional<vx::WaitTakesTimers> pump;
    if (wakeMask & QS_TIMER) pump.emplace();
    auto woken = [&] {
      if ((wakeMask & QS_PAINT) && PaintGeneration() != paints) return true;
      std::lock_guard<std::mutex> g(q->lock);
      if (QueueBitsLocked(*q) & wakeMask) return true;
      timersChanged = q->timerGeneration != generation;
      return timersChanged;
    };
    DWORD r = vx::WaitForObjects(count, handles, waitAll != FALSE, MsUntil(until), std::ref(woken));
    if (r == WAIT_OBJECT_0 + count && timersChanged) continue;
    if (r == WAIT_TIMEOUT && vx::ClockNow() < deadline) continue;  // a timer came due: look again
    return r;
  }
}

DWORD GetQueueStatus(UINT flags) {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(q->lock);
  DWORD bits = QueueBitsLocked(*q) & flags;
  return (bits << 16) | bits;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  std::shared_ptr<ThreadQueue> q;
  if (hwnd) {
    auto w = Lookup(hwnd);
    if (!w || w->remote || !(q = QueueOf(w->tid))) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  } else {
    q = CurrentQueue();
  }
  if (elapse == 0) elapse = 1;
  {
    std::lock_guard<std::mutex> g(q->lock);
    if (!hwnd) {
      // A thread timer gets a fresh id unless it names one of its own.
      auto owned = [&](UINT_PTR i) {
        return std::any_of(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return !t.hwnd && t.id == i; });
      };
      if (!id || !owned(id)) {
        do id = q->nextThreadTimer++;
        while (!id || owned(id));
      }
    }
    auto it =
        std::find_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == q->timers.end()) it = q->timers.insert(q->timers.end(), Timer{hwnd, id, 0, nullptr, 0, nullptr});
    it->elapse = elapse;
    it->proc = proc;
    it->serial = g_timerSerial++;
    Reschedule(*it, vx::ClockNow() + elapse, q->tid);
    ++q->timerGeneration;
  }
  // The window may have gone (from another thread) since it was looked up:
  // its timers went with it, and this one must not outlive it either.
  if (hwnd && !Lookup(hwnd)) {
    KillTimersOf(hwnd, q->tid);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  vx::NotifyWaiters();
  return hwnd && !id ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::shared_ptr<ThreadQueue> q;
  if (hwnd) {
    auto w = Lookup(hwnd);
    if (!w || w->remote || !(q = QueueOf(w->tid))) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
  } else {
    q = CurrentQueue();
  }
  std::lock_guard<std::mutex> g(q->lock);
  auto n = std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (!n) SetLastError(ERROR_INVALID_PARAMETER);
  return n ? TRUE : FALSE;
}
