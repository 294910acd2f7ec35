#include "platform/kernel/Handle.h"

#include <unordered_map>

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

void NotifyWaiters() {
  {
    std::lock_guard<std::mutex> g(WaitLock());
    ForgetBlockedWaiters();
  }
  WaitCondition().notify_all();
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
