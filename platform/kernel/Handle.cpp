#include "platform/kernel/Handle.h"

#include <unordered_map>
#include <vector>

#include "platform/kernel/Thread.h"

namespace vx {

namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  uintptr_t next = 0x100;
};

HandleTable& Table() {
  static HandleTable* t = new HandleTable;  // never destroyed: workers may close handles during exit
  return *t;
}

}  // namespace

std::mutex& WaitLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::condition_variable& WaitCondition() {
  static std::condition_variable* c = new std::condition_variable;
  return *c;
}

namespace {

// A thread's own condition for its waits. Shared, so that a waker may notify
// it after letting go of WaitLock(): the woken thread then does not wake
// only to find that lock still held and sleep on it again.
struct WaitSlot {
  DWORD tid = 0;
  std::condition_variable cv;
};

// The slots of the threads blocked in a wait step now; under WaitLock().
std::vector<std::shared_ptr<WaitSlot>>& BlockedSlots() {
  static auto* v = new std::vector<std::shared_ptr<WaitSlot>>;  // never destroyed: threads wait during exit
  return *v;
}

thread_local std::shared_ptr<WaitSlot> t_slot;

}  // namespace

BlockedWait::BlockedWait() {
  if (!t_slot) {
    t_slot = std::make_shared<WaitSlot>();
    t_slot->tid = GetCurrentThreadId();
  }
  BlockedSlots().push_back(t_slot);
}

BlockedWait::~BlockedWait() {
  auto& v = BlockedSlots();
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] == t_slot) {
      v[i] = std::move(v.back());
      v.pop_back();
      break;
    }
}

std::condition_variable& BlockedWait::Condition() { return t_slot->cv; }

void NotifyWaitersLocked() {
  ForgetBlockedWaiters();
  for (auto& slot : BlockedSlots()) slot->cv.notify_one();
  WaitCondition().notify_all();
}

void NotifyWaiters() {
  // Copied under the lock, notified after it: a handful at most, so the
  // usual case needs no allocation.
  constexpr size_t kInline = 16;
  std::shared_ptr<WaitSlot> inlineSlots[kInline];
  std::vector<std::shared_ptr<WaitSlot>> moreSlots;
  size_t n = 0;
  {
    std::lock_guard<std::mutex> g(WaitLock());
    ForgetBlockedWaiters();
    const auto& blocked = BlockedSlots();
    if (blocked.size() > kInline) {
      moreSlots = blocked;
    } else {
      for (const auto& slot : blocked) inlineSlots[n++] = slot;
    }
  }
  for (size_t i = 0; i < n; ++i) inlineSlots[i]->cv.notify_one();
  for (auto& slot : moreSlots) slot->cv.notify_one();
  WaitCondition().notify_all();
}

void NotifyThread(DWORD tid) {
  std::shared_ptr<WaitSlot> slot;
  {
    // A thread not blocked now looks at its state under this lock before it
    // blocks again, and so sees the change made before this call.
    std::lock_guard<std::mutex> g(WaitLock());
    ForgetBlockedWaiter(tid);
    for (const auto& s : BlockedSlots())
      if (s->tid == tid) {
        slot = s;
        break;
      }
  }
  if (slot) slot->cv.notify_one();
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> obj) {
  if (!obj) return nullptr;
  auto& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  uintptr_t id = t.next;
  t.next += 4;
  if (t.next >= UINTPTR_MAX - 8) t.next = 0x100;
  t.objects[id] = std::move(obj);
  return reinterpret_cast<HANDLE>(id);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
  auto& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
  return it == t.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE h) {
  std::shared_ptr<KernelObject> victim;  // destroyed outside the table lock
  auto& t = Table();
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.objects.end()) return false;
    victim = std::move(it->second);
    t.objects.erase(it);
  }
  return true;
}

size_t OpenHandleCount() {
  auto& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  return t.objects.size();
}

}  // namespace vx

BOOL CloseHandle(HANDLE h) {
  if (vx::RemoveHandle(h)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}
