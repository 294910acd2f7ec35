#include "platform/kernel/Sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/DeviceRoot.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Thread.h"

namespace vx {

namespace {

// How often a wait looks again at a named mutex that another process holds:
// nothing notifies us when that process lets go.
constexpr DWORD kNamedMutexPollMs = 2;

class EventObject : public WaitableObject {
 public:
  EventObject(bool manual, bool initial) : manual(manual), signalled(initial) {}
  bool IsSignalled(DWORD) const override { return signalled; }
  void Acquire(DWORD) override {
    if (!manual) signalled = false;
  }

  const bool manual;
  bool signalled;
};

// A named mutex is shared with other processes through one rendezvous file in
// the run folder, locked with open-file-description locks (one description per
// process, so the threads of this process share it and the owner thread is
// tracked here):
//   byte 0  held by the process whose thread owns the mutex; its content is 1
//           while owned, so a process that died holding it leaves a 1 behind
//           and the next owner learns that the mutex was abandoned;
//   byte 1  read-locked by every process that has the mutex open (a write
//           lock that succeeds means nobody else has it: the name is new);
//   byte 2  guards the test on byte 1.
constexpr off_t kHeldByte = 0;
constexpr off_t kPresenceByte = 1;
constexpr off_t kGuardByte = 2;

bool FileLock(int fd, short type, off_t byte, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  int r;
  do {
    r = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (r < 0 && errno == EINTR);
  return r == 0;
}

void WriteHeldMark(int fd, char value) {
  if (pwrite(fd, &value, 1, kHeldByte) != 1) {
    // Only the abandonment report across processes depends on the mark.
  }
}

class MutexObject;
void RememberOwned(const std::shared_ptr<MutexObject>& m);
std::string RunFolderPath(const WCHAR* name);
int OpenMutexFile(const WCHAR* name, bool* existed);
void ForgetOwned(const MutexObject* m);

// State is read and changed under WaitLock().
class MutexObject : public WaitableObject, public std::enable_shared_from_this<MutexObject> {
 public:
  MutexObject() = default;
  // A named mutex over its rendezvous file, open at `fd`.
  MutexObject(int fd, const WCHAR* name) : m_fd(fd), m_name(name) {}
  ~MutexObject() override {
    if (m_fd >= 0) close(m_fd);  // drops every lock this process had on the file
  }

  bool IsSignalled(DWORD tid) const override {
    if (m_owner) return m_owner == tid;
    // Free in this process; a named mutex must also be free in every other one.
    return m_fd < 0 || const_cast<MutexObject*>(this)->ClaimFile();
  }

  void Acquire(DWORD tid) override {
    if (m_count == 0) {
      m_owner = tid;
      RememberOwned(shared_from_this());
      if (m_fd >= 0) WriteHeldMark(m_fd, 1);
    }
    ++m_count;
  }

  bool TakeAbandoned() override {
    bool was = m_abandoned;
    m_abandoned = false;
    return was;
  }

  bool Release(DWORD tid) {
    if (m_owner != tid || m_count == 0) return false;
    if (--m_count == 0) {
      m_owner = 0;
      if (m_fd >= 0) {
        WriteHeldMark(m_fd, 0);
        UnclaimFile();
      }
      ForgetOwned(this);
    }
    return true;
  }

  // The owner thread ended holding the mutex.
  void Abandon(DWORD tid) {
    if (m_owner != tid) return;
    m_owner = 0;
    m_count = 0;
    if (m_fd >= 0)
      UnclaimFile();  // the mark stays 1: the next owner, in whatever process, sees the abandonment
    else
      m_abandoned = true;
  }

  // A wait-all that could not take everything gives back what it claimed.
  void DropUnclaimedFile() {
    if (m_fd >= 0 && m_owner == 0 && m_fileHeld) UnclaimFile();
  }

  bool IsNamed() const { return m_fd >= 0; }

 private:
  bool ClaimFile() {
    if (m_fileHeld) return true;
    FollowName();
    if (!FileLock(m_fd, F_WRLCK, kHeldByte, false)) return false;
    m_fileHeld = true;
    char mark = 0;
    if (pread(m_fd, &mark, 1, kHeldByte) == 1 && mark == 1) m_abandoned = true;
    return true;
  }

  void UnclaimFile() {
    FileLock(m_fd, F_UNLCK, kHeldByte, false);
    m_fileHeld = false;
    m_abandoned = false;  // for a named mutex the mark in the file is the truth
  }

  // A clean-up tool may move or remove the run folder while programs run:
  // another process opening the name then meets a new rendezvous file, and the
  // two would no longer exclude each other. While no thread of this process
  // holds the mutex, the file the name leads to is taken up in place of the
  // one held, the folder made again where it is missing.
  void FollowName() {
    struct stat held {}, named {};
    if (m_path.empty()) m_path = RunFolderPath(m_name.c_str());
    if (fstat(m_fd, &held) == 0 && stat(m_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return;
    bool existed = false;
    const int fd = OpenMutexFile(m_name.c_str(), &existed);
    if (fd < 0) return;  // the folder cannot be made: the old file still serves this process
    close(m_fd);
    m_fd = fd;
    m_path.clear();
  }

  int m_fd = -1;
  std::u16string m_name;
  std::string m_path;  // where the name leads, once looked up
  DWORD m_owner = 0;
  LONG m_count = 0;
  bool m_abandoned = false;
  bool m_fileHeld = false;
};

// Mutexes the calling thread owns, so that its end can abandon them.
struct OwnedMutexes {
  std::vector<std::weak_ptr<MutexObject>> list;
  ~OwnedMutexes() { AbandonMutexesOfThisThread(); }
};

OwnedMutexes& Owned() {
  thread_local OwnedMutexes owned;
  return owned;
}

void RememberOwned(const std::shared_ptr<MutexObject>& m) { Owned().list.push_back(m); }

void ForgetOwned(const MutexObject* m) {
  auto& l = Owned().list;
  l.erase(std::remove_if(l.begin(), l.end(),
                         [m](const std::weak_ptr<MutexObject>& w) {
                           auto p = w.lock();
                           return !p || p.get() == m;
                         }),
          l.end());
}

// Names of events and mutexes in this process (one namespace for both kinds).
struct NameTable {
  std::mutex lock;
  std::map<std::u16string, std::weak_ptr<WaitableObject>> objects;
};

NameTable& Names() {
  static NameTable* t = new NameTable;
  return *t;
}

// File name of a named mutex: the name's UTF-8 with everything but plain
// characters escaped, so any name maps to one file and back.
std::string MutexFileName(const WCHAR* name) {
  std::string utf8 = Utf16ToUtf8(name);
  std::string out = "mutex-";
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : utf8) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
        c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (out.size() > 200) {  // keep within the host's name length; a hash keeps long names apart
    uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : utf8) h = (h ^ c) * 1099511628211ULL;
    char tail[20];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
    out.resize(180);
    out += tail;
  }
  return out;
}

// Where the rendezvous file of a name lies (the folder made when missing).
std::string RunFolderPath(const WCHAR* name) { return DeviceRunFolder() + "/" + MutexFileName(name); }

// Opens the rendezvous file; *existed tells whether another process has it open.
int OpenMutexFile(const WCHAR* name, bool* existed) {
  std::string path = RunFolderPath(name);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return -1;
  }
  FileLock(fd, F_WRLCK, kGuardByte, true);
  bool alone = FileLock(fd, F_WRLCK, kPresenceByte, false);
  // We are the first: a mark left by a process that died holding the mutex
  // belongs to an object that no longer exists.
  if (alone) WriteHeldMark(fd, 0);
  FileLock(fd, F_RDLCK, kPresenceByte, false);
  FileLock(fd, F_UNLCK, kGuardByte, false);
  *existed = !alone;
  return fd;
}

// Looks up or creates a named object. `make` builds a new one (null on failure,
// last error set); `*existed` tells whether the name was known before.
template <class T>
std::shared_ptr<T> OpenNamed(const WCHAR* name, bool* existed,
                             const std::function<std::shared_ptr<T>(bool* existedElsewhere)>& make) {
  auto& names = Names();
  std::lock_guard<std::mutex> g(names.lock);
  std::u16string key(name);
  auto it = names.objects.find(key);
  if (it != names.objects.end()) {
    if (auto obj = it->second.lock()) {
      auto typed = std::dynamic_pointer_cast<T>(obj);
      if (!typed) SetLastError(ERROR_INVALID_HANDLE);
      *existed = true;
      return typed;
    }
  }
  auto obj = make(existed);
  if (obj) names.objects[key] = obj;
  return obj;
}

HANDLE InsertWithStatus(std::shared_ptr<KernelObject> obj, bool existed) {
  HANDLE h = InsertHandle(std::move(obj));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

}  // namespace

void AbandonMutexesOfThisThread() {
  std::vector<std::weak_ptr<MutexObject>> list;
  list.swap(Owned().list);
  if (list.empty()) return;
  DWORD tid = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> g(WaitLock());
    for (auto& w : list)
      if (auto m = w.lock()) m->Abandon(tid);
  }
  NotifyWaiters();
}

DWORD WaitForObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD ms, const std::function<bool()>& wake) {
  if (count > MAXIMUM_WAIT_OBJECTS || (count == 0 && !wake) || (count > 0 && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // The usual wait is on a handle or two, often with no time to wait at all
  // (a worker looking at its stop event between passes): no allocation then.
  constexpr DWORD kInline = 4;
  std::shared_ptr<WaitableObject> inlineObjects[kInline];
  std::vector<std::shared_ptr<WaitableObject>> moreObjects;
  if (count > kInline) moreObjects.resize(count);
  std::shared_ptr<WaitableObject>* const objects = count > kInline ? moreObjects.data() : inlineObjects;
  std::vector<MutexObject*> named;
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = LookupHandleAs<WaitableObject>(handles[i]);
    if (!objects[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (auto* m = dynamic_cast<MutexObject*>(objects[i].get()); m && m->IsNamed()) named.push_back(m);
  }
  if (waitAll) {
    // One object twice would have to be taken twice at once.
    for (DWORD i = 0; i < count; ++i)
      for (DWORD j = i + 1; j < count; ++j)
        if (objects[i] == objects[j]) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
  }
  const DWORD tid = GetCurrentThreadId();
  const uint64_t deadline = DeadlineAfter(ms);
  // Registered only once the first look has found nothing: a wait that ends
  // at once never shows up as pending.
  std::optional<ClockDeadline> registered;
  std::unique_lock<std::mutex> lk(WaitLock());
  for (;;) {
    if (waitAll) {
      bool all = true;
      for (DWORD i = 0; i < count && all; ++i) all = objects[i]->IsSignalled(tid);
      if (all && count > 0) {
        DWORD result = WAIT_OBJECT_0;
        for (DWORD i = 0; i < count; ++i) {
          if (objects[i]->TakeAbandoned() && result == WAIT_OBJECT_0) result = WAIT_ABANDONED_0 + i;
          objects[i]->Acquire(tid);
        }
        return result;
      }
      for (auto* m : named) m->DropUnclaimedFile();
    } else {
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->IsSignalled(tid)) {
          bool abandoned = objects[i]->TakeAbandoned();
          objects[i]->Acquire(tid);
          return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
      }
    }
    if (wake && wake()) return WAIT_OBJECT_0 + count;
    if (deadline != kNoDeadline && ClockNow() >= deadline) return WAIT_TIMEOUT;
    if (!registered) registered.emplace(deadline);
    ClockWaitStep(lk, deadline, named.empty() ? 0 : kNamedMutexPollMs);
  }
}

int64_t RealMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool LookBeforeSleeping(int64_t micros, const std::function<bool()>& arrived) {
  static const bool severalProcessors = std::thread::hardware_concurrency() > 1;
  if (!severalProcessors || micros <= 0 || IsVirtualClock()) return false;
  const int64_t until = RealMicros() + micros;
  do {
    if (arrived()) return true;
    std::this_thread::yield();
  } while (RealMicros() < until);
  return arrived();
}

}  // namespace vx

using vx::EventObject;
using vx::MutexObject;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  auto make = [&](bool*) { return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE); };
  if (!name || !*name) return vx::InsertWithStatus(make(nullptr), false);
  bool existed = false;
  auto obj = vx::OpenNamed<EventObject>(name, &existed, make);
  return obj ? vx::InsertWithStatus(obj, existed) : nullptr;
}

static BOOL ChangeEvent(HANDLE h, bool signalled) {
  auto ev = vx::LookupHandleAs<EventObject>(h);
  if (!ev) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(vx::WaitLock());
    ev->signalled = signalled;
  }
  if (signalled) vx::NotifyWaiters();
  return TRUE;
}

BOOL SetEvent(HANDLE event) { return ChangeEvent(event, true); }

BOOL ResetEvent(HANDLE event) { return ChangeEvent(event, false); }

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  bool existed = false;
  std::shared_ptr<MutexObject> obj;
  if (!name || !*name) {
    obj = std::make_shared<MutexObject>();
  } else {
    obj = vx::OpenNamed<MutexObject>(name, &existed, [name](bool* existedElsewhere) -> std::shared_ptr<MutexObject> {
      int fd = vx::OpenMutexFile(name, existedElsewhere);
      return fd < 0 ? nullptr : std::make_shared<MutexObject>(fd, name);
    });
    if (!obj) return nullptr;
  }
  // Only the creator of a mutex may take it at once.
  if (initialOwner && !existed) {
    DWORD tid = GetCurrentThreadId();
    std::lock_guard<std::mutex> g(vx::WaitLock());
    if (obj->IsSignalled(tid)) {
      obj->TakeAbandoned();
      obj->Acquire(tid);
    }
  }
  return vx::InsertWithStatus(obj, existed);
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto m = vx::LookupHandleAs<MutexObject>(mutex);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  bool released;
  {
    std::lock_guard<std::mutex> g(vx::WaitLock());
    released = m->Release(GetCurrentThreadId());
  }
  if (!released) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  vx::NotifyWaiters();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return vx::WaitForObjects(1, &h, false, ms, nullptr); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  return vx::WaitForObjects(count, handles, waitAll != FALSE, ms, nullptr);
}

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->lock, &attr);
  pthread_mutexattr_destroy(&attr);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
  InitializeCriticalSection(cs);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(&cs->lock); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return pthread_mutex_trylock(&cs->lock) == 0; }

void LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(&cs->lock); }

void DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(&cs->lock); }
