/*
 * Passes whole messages between threads through a shared Queue, which each handle reaches through
 * a QueueEnd that is either reader or writer. Reads and writes follow one pattern: wait until the
 * queue is ready or its other side is gone, take WaitLock() again, recheck, act, then notify
 * waiters. The counts of reader and writer ends decide whether a queue is broken. System services
 * bypass the ends: QueueRef gives them the Queue itself, and PostToQueue appends without waiting.
 */
#include "platform/device/MsgQueue.h"

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/Handle.h"
#include "platform/kernel/Sync.h"

namespace {

// The state of a queue is guarded by the kernel's WaitLock(), so a reader's
// wait and a writer's post meet under one lock and no wake-up is missed.
struct Queue {
  DWORD flags = 0;
  DWORD maxMessages = 0;
  DWORD maxBytes = 0;
  std::deque<std::vector<BYTE>> messages;
  int readers = 0;
  int writers = 0;
};

// A read or write in progress holds a shared_ptr to its end, so closing the handle meanwhile
// lowers the count only once that call returns.
struct QueueEnd : vx::KernelObject {
  std::shared_ptr<Queue> queue;
  bool read = false;
  ~QueueEnd() override {
    {
      std::lock_guard<std::mutex> g(vx::WaitLock());
      (read ? queue->readers : queue->writers)--;
    }
    // A peer blocked in a read or write must look again: the last end on this side may just have
    // gone, which breaks the queue.
    vx::NotifyWaiters();
  }
};

struct Names {
  std::mutex lock;
  // Weak, so a name alone keeps no queue alive. Once the last holder is gone, the next creator
  // under that name gets a fresh queue with its own options.
  std::map<std::u16string, std::weak_ptr<Queue>> byName;
};
Names& QueueNames() {
  static Names* n = new Names;  // never destroyed: handles may close during exit
  return *n;
}

std::shared_ptr<QueueEnd> EndOf(HANDLE h) { return vx::LookupHandleAs<QueueEnd>(h); }

// Appends a message; the caller holds WaitLock(). False when it does not fit.
bool PushLocked(Queue& q, const void* bytes, DWORD size) {
  // A maxMessages of 0 means no limit. With a limit of 2 and two messages queued, a third is
  // refused.
  if (size > q.maxBytes || (q.maxMessages && q.messages.size() >= q.maxMessages)) return false;
  const BYTE* p = static_cast<const BYTE*>(bytes);
  q.messages.emplace_back(p, p + size);
  return true;
}

}  // namespace

HANDLE CreateMsgQueue(LPCWSTR name, LPMSGQUEUEOPTIONS options) {
  if (!options || options->dwSize < sizeof(MSGQUEUEOPTIONS) || options->cbMaxMessage == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    std::shared_ptr<Queue> q;
    bool existed = false;
    if (name && *name) {
      auto& n = QueueNames();
      std::lock_guard<std::mutex> g(n.lock);
      auto& slot = n.byName[name];
      q = slot.lock();
      existed = q != nullptr;
      if (!q) slot = q = std::make_shared<Queue>();
    } else {
      q = std::make_shared<Queue>();
    }
    auto end = std::make_shared<QueueEnd>();
    end->queue = q;
    end->read = options->bReadAccess != FALSE;
    {
      std::lock_guard<std::mutex> g(vx::WaitLock());
      if (!existed) {
        q->flags = options->dwFlags;
        q->maxMessages = options->dwMaxMessages;
        q->maxBytes = options->cbMaxMessage;
      }
      (end->read ? q->readers : q->writers)++;
    }
    // Should this throw, the destructor of `end` takes back the count added above.
    HANDLE h = vx::InsertHandle(end);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
  } catch (...) {
    SetLastError(ERROR_OUTOFMEMORY);
    return nullptr;
  }
}

BOOL ReadMsgQueue(HANDLE queue, LPVOID buffer, DWORD bufferSize, LPDWORD bytesRead, DWORD timeout, DWORD* flags) {
  auto end = EndOf(queue);
  if (!end) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!end->read) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!buffer || !bytesRead) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Queue& q = *end->queue;
  // Tested only once the queue is empty, so messages left behind by departed writers can still be
  // read.
  auto broken = [&q] { return q.writers == 0 && !(q.flags & MSGQUEUE_ALLOW_BROKEN); };
  DWORD r = vx::WaitForObjects(0, nullptr, false, timeout, [&] { return !q.messages.empty() || broken(); });
  if (r != WAIT_OBJECT_0) {
    SetLastError(r == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError());
    return FALSE;
  }
  bool room = false;
  {
    // The lock was free between the end of the wait and here, so another reader may have emptied
    // the queue; the state is checked afresh.
    std::lock_guard<std::mutex> g(vx::WaitLock());
    if (q.messages.empty()) {
      // Another reader took it, or the writers are gone.
      SetLastError(broken() ? ERROR_PIPE_NOT_CONNECTED : ERROR_TIMEOUT);
      return FALSE;
    }
    auto& m = q.messages.front();
    // The needed size is reported and the message stays: one of 300 bytes read into a 100-byte
    // buffer sets *bytesRead to 300, and a retry with 300 bytes can take it.
    if (m.size() > bufferSize) {
      *bytesRead = static_cast<DWORD>(m.size());
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    if (!m.empty()) std::memcpy(buffer, m.data(), m.size());
    *bytesRead = static_cast<DWORD>(m.size());
    q.messages.pop_front();
    // Writers wait for room only on a queue with a message limit, so an unlimited one needs no
    // wake-up here.
    room = q.maxMessages != 0;
  }
  if (flags) *flags = 0;
  if (room) vx::NotifyWaiters();  // a writer may wait for room
  return TRUE;
}

BOOL WriteMsgQueue(HANDLE queue, LPVOID buffer, DWORD bytes, DWORD timeout, DWORD /*flags*/) {
  auto end = EndOf(queue);
  if (!end) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (end->read) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!buffer && bytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Queue& q = *end->queue;
  {
    std::lock_guard<std::mutex> g(vx::WaitLock());
    // Checked before the wait, since no amount of reading makes such a message fit. It also means
    // that a refusal by PushLocked below can only be a full queue.
    if (bytes > q.maxBytes) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
  }
  // Unlike a read, a write fails on a broken queue even when there is room.
  auto broken = [&q] { return q.readers == 0 && !(q.flags & MSGQUEUE_ALLOW_BROKEN); };
  auto room = [&q] { return q.maxMessages == 0 || q.messages.size() < q.maxMessages; };
  DWORD r = vx::WaitForObjects(0, nullptr, false, timeout, [&] { return room() || broken(); });
  if (r != WAIT_OBJECT_0) {
    SetLastError(r == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError());
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(vx::WaitLock());
    if (broken()) {
      SetLastError(ERROR_PIPE_NOT_CONNECTED);
      return FALSE;
    }
    try {
      if (!PushLocked(q, buffer, bytes)) {
        SetLastError(ERROR_TIMEOUT);  // another writer filled it first
        return FALSE;
      }
    } catch (...) {
      SetLastError(ERROR_OUTOFMEMORY);
      return FALSE;
    }
  }
  vx::NotifyWaiters();
  return TRUE;
}

BOOL CloseMsgQueue(HANDLE queue) {
  if (!EndOf(queue)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(queue);
}

namespace vx::device {

// The reference keeps the Queue alive but counts as neither reader nor writer. A queue fed only by
// a service therefore looks broken to ReadMsgQueue when empty, unless it was created with
// MSGQUEUE_ALLOW_BROKEN.
std::shared_ptr<void> QueueRef(HANDLE anyEnd) {
  auto end = EndOf(anyEnd);
  return end ? std::shared_ptr<void>(end->queue) : nullptr;
}

bool PostToQueue(const std::shared_ptr<void>& queue, const void* bytes, DWORD size) {
  if (!queue) return false;
  // The cast relies on `queue` having come from QueueRef, as the void pointer carries no type to
  // check.
  auto* q = static_cast<Queue*>(queue.get());
  bool ok = false;
  {
    std::lock_guard<std::mutex> g(vx::WaitLock());
    try {
      // A queue whose every end is closed is read by nobody.
      ok = (q->readers || q->writers) && PushLocked(*q, bytes, size);
    } catch (...) {
      ok = false;
    }
  }
  if (ok) vx::NotifyWaiters();
  return ok;
}

bool IsMsgQueue(HANDLE h) { return EndOf(h) != nullptr; }

}  // namespace vx::device
