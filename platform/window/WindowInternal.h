// What the window table, the message queues and the link to other programs
// share inside the window layer. Not for callers.
//
// Lock order: WaitLock() (the kernel's) before a queue's lock; the window
// table's lock and a queue's lock are never held together, and no lock is held
// while a window procedure runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/Clock.h"
#include "platform/kernel/ClockWaits.h"
#include "platform/window/Window.h"

namespace vx::win {

struct ClassInfo {
  std::u16string name;
  ATOM atom = 0;
  WNDPROC proc = nullptr;
  int wndExtra = 0;
  UINT style = 0;
  HINSTANCE instance = nullptr;
  HBRUSH background = nullptr;
  int windows = 0;  // guarded by the table lock
};

struct WindowObj {
  uintptr_t id = 0;
  DWORD tid = 0;
  std::shared_ptr<ClassInfo> cls;
  WNDPROC proc = nullptr;
  std::u16string title;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;  // the parent of a child window
  HWND owner = nullptr;   // the owner of a top-level window
  bool messageOnly = false;
  LONG_PTR userData = 0;
  LONG_PTR ctrlId = 0;
  HINSTANCE instance = nullptr;
  std::vector<BYTE> extra;
  RECT rect{};
  std::vector<HWND> children;
  bool created = false;     // WM_CREATE has been answered
  bool destroying = false;  // DestroyWindow has begun

  // A window of another program (a proxy from FindWindowW).
  bool remote = false;
  std::string remotePath;
  uint64_t remoteId = 0;
  DWORD remotePid = 0;
  DWORD remoteTid = 0;
  std::u16string remoteClass;

  // The rendezvous file of a window reachable from other programs.
  std::string publishedPath;
};

std::mutex& TableLock();
// The window behind a handle, or null (stale or forged handle).
std::shared_ptr<WindowObj> Lookup(HWND hwnd);
inline HWND ToHwnd(uintptr_t id) { return reinterpret_cast<HWND>(id); }
inline uintptr_t IdOf(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd); }
// Adds a window (or proxy) under a fresh id and returns its handle.
HWND InsertWindow(const std::shared_ptr<WindowObj>& w);
void EraseWindow(HWND hwnd);
// All windows and proxies (a snapshot).
std::vector<std::shared_ptr<WindowObj>> AllWindows();

// A message sent from another thread, delivered by the target's pump.
struct SentMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  std::atomic<bool> done{false};
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  uint64_t due;
  std::unique_ptr<TimerDeadline> registered;  // lets virtual time find the next due timer
  uint64_t serial = 0;                        // when it was set last, in the order of all SetTimer calls
};

// A thread's queue holds at most this many posted messages, as the platform's
// does: a poster that outruns the reader is told (ERROR_NOT_ENOUGH_QUOTA)
// instead of the queue growing without end. Sent messages, timers and the quit
// request are not counted.
constexpr size_t kPostedLimit = 10000;

struct ThreadQueue {
  DWORD tid = 0;
  std::mutex lock;
  // Each posted message with its modifier stamp (input only, see InputStamp.h).
  struct Posted {
    MSG msg;
    DWORD keys;
  };
  std::deque<Posted> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  UINT_PTR nextThreadTimer = 1;
  uint64_t timerGeneration = 0;  // changes whenever a timer is set, so waits recompute their deadline
  bool dead = false;
  DWORD lastTime = 0;  // of the message taken last (GetMessageTime)
  POINT lastPos{};     // its screen position (GetMessagePos)
  DWORD lastKeys = 0;  // its modifier stamp, which its dispatch makes the keys' state
  // Counts what other threads post or send here, read without the lock by
  // the thread's look before it sleeps.
  std::atomic<uint64_t> arrivals{0};
  // The thread's own: its last wait ended by such an arrival soon after it
  // began (a quick exchange with another thread is under way).
  bool quickExchange = false;
};

// The calling thread's queue, created on first use.
std::shared_ptr<ThreadQueue> CurrentQueue();
// The calling thread's queue when it has one, else null.
std::shared_ptr<ThreadQueue> CurrentQueueIfAny();
// The queue of a thread, or null when it has none (yet, or any more).
std::shared_ptr<ThreadQueue> QueueOf(DWORD tid);
// Runs every message other threads have sent to the calling thread.
void DeliverIncomingSends(const std::shared_ptr<ThreadQueue>& q);
// Calls a window's procedure (nothing and 0 when the window is gone).
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Removes every timer of a window from its thread's queue; returns how many.
size_t KillTimersOf(HWND hwnd, DWORD tid);
// Earliest due time of the calling thread's timers; false when there is none.
bool NextTimerDue(uint64_t* due);
void LogPosted(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Called when the windows of a thread end with it; `timers` holds the
// windows' timers that were still set.
void DropWindowsOfThread(DWORD tid, const std::vector<HWND>& timers);

// What a window's or a timer's owner left behind (TestHarness.h reads it):
// a window its thread never destroyed, a timer set where it can never fire
// for its owner.
// Recorded only while a test watches (from its first MarkLifetimes on).
enum class LeftKind { Window, Timer };
bool WatchingLeftBehind();
void NoteLeftBehind(LeftKind kind, std::string what);
std::string DescribeWindow(const WindowObj& w);
// The handle the next window gets, and the serial of the next SetTimer.
uintptr_t NextWindowId();
uint64_t NextTimerSerial();
// The calling thread's thread timers set at or after `serial`, described.
std::vector<std::string> ThreadTimersSince(uint64_t serial);

// ---- Other programs ----------------------------------------------------------
// Whether a message may travel between programs (no pointer arguments).
bool MessageCrossesProcesses(UINT msg);
// Makes a titled top-level window reachable from other programs (or drops the
// rendezvous when it no longer qualifies); called on creation and title change.
void UpdatePublication(HWND hwnd);
void Unpublish(HWND hwnd);
// Finds a titled window of another program; null when there is none.
HWND FindRemoteWindow(LPCWSTR className, LPCWSTR windowName);
bool RemotePost(const std::shared_ptr<WindowObj>& proxy, UINT msg, WPARAM wParam, LPARAM lParam);
// Waits for the answer until `deadline` on the clock (kNoDeadline: as long as it takes).
bool RemoteSend(const std::shared_ptr<WindowObj>& proxy, UINT msg, WPARAM wParam, LPARAM lParam, uint64_t deadline,
                LRESULT* result);
// Whether the program behind a proxy still has the window.
bool RemoteAlive(const std::shared_ptr<WindowObj>& proxy);

}  // namespace vx::win
