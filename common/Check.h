// House helpers that keep a growing codebase safe:
//
//   VX_DCHECK(cond)          an invariant; checked in debug and sanitizer
//                            builds (abort with the place), nothing in release.
//   vx::ThreadAffinity       a member of objects that live on one thread (windows,
//                            the engine, link owners): it remembers the thread
//                            that made the object; VX_DCHECK_THREAD(m_affinity)
//                            in a method says "only from that thread".
//   vx::Guard(err, src, fn)  runs fn (which returns bool); an exception becomes
//                            false with "<src>: <what>" written into err, the
//                            object's last-error text, so no failure loses its
//                            reason. vx::Fail(err, src, text) records a failure
//                            that is not an exception and returns false.
//   vx::LogCaught(src)       in a catch block where no result is wanted (events,
//                            clean-up, destructors): "<src>: <what>" becomes one
//                            record of the error log. vx::KeepCaught(err, src)
//                            also keeps it as the object's last-error text.
//                            vx::GuardLog(src, fn) runs fn under LogCaught.
//
// Methods of this system return bool or HRESULT and never throw to callers;
// Guard and the catch helpers are the one place where "catch everything" turns
// into that answer; nowhere else has an empty catch (tests/house checks).
#pragma once

#include <string>
#include <thread>
#include <utility>

#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"

namespace vx {

[[noreturn]] void CheckFailed(const char* expr, const char* file, int line);

#if defined(NDEBUG) && !defined(VEXLO_CHECKS)
#define VX_DCHECK(cond) ((void)0)
#else
#define VX_DCHECK(cond) ((cond) ? (void)0 : ::vx::CheckFailed(#cond, __FILE__, __LINE__))
#endif

class ThreadAffinity {
 public:
  ThreadAffinity() : m_owner(std::this_thread::get_id()) {}
  bool OnOwnerThread() const { return std::this_thread::get_id() == m_owner; }
  // An object handed to another thread before it is used there (the engine
  // made by one thread and run by the client's UI thread) moves with it.
  void Rebind() { m_owner = std::this_thread::get_id(); }

 private:
  std::thread::id m_owner;
};

#define VX_DCHECK_THREAD(affinity) VX_DCHECK((affinity).OnOwnerThread())

// The text of the exception being handled ("unknown exception" for one that
// is not a std::exception). Call only inside a catch block.
std::u16string CurrentExceptionText();

// "<source>: <text>" into the error text; always false.
bool Fail(CstrBuf& error, const WCHAR* source, const WCHAR* text);
bool Fail(std::u16string& error, const WCHAR* source, const WCHAR* text);

template <class Error, class Body>
bool Guard(Error& error, const WCHAR* source, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    try {
      return Fail(error, source, CurrentExceptionText().c_str());
    } catch (...) {
      return false;  // not even the text could be kept
    }
  }
}

// Inside a catch block: the exception's text under source (followed by
// member, when given: LogCaught(u"CmEvents::", name)) as one record of the
// error log. Never throws. A failure while logging (or a failure of the error
// log's own writer reaching here again) goes to stderr instead, so the log
// never logs through itself.
void LogCaught(const WCHAR* source, const WCHAR* member = nullptr) noexcept;

// Inside a catch block: the reason kept as Guard keeps it, and logged.
template <class Error>
void KeepCaught(Error& error, const WCHAR* source) noexcept {
  Guard(error, source, []() -> bool { throw; });  // the exception being handled
  LogCaught(source);
}

template <class Body>
void GuardLog(const WCHAR* source, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    LogCaught(source);
  }
}

}  // namespace vx
