// The loader of the device-management library: for each request it loads
// libVexloMdm.so from the program's own folder only (never through the
// library search path, where another file of that name could stand), calls
// `Execute`, takes the reply, calls `Release` and unloads it again. Failures
// of its own become replies of the library's form (command byte, status 0,
// message), so callers always have a reply to pass on. One object per
// request, on the caller's thread.
#pragma once

#include "common/CSafeArray.h"
#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "interfaces/MdmExecute.h"
#include "platform/kernel/Library.h"

class CcncMdm {
 public:
  static constexpr int kLoadAttempts = 10;
  static constexpr DWORD kLoadPauseMs = 1000;
  static constexpr const WCHAR* kLibrary = u"VexloMdm.dll";

  // `folder`: the device folder the library is loaded from; null (the node's
  // case) takes the program's own folder. Tests give each case a folder of
  // its own, since the program's folder is shared with parallel runs.
  explicit CcncMdm(const WCHAR* folder = nullptr) : m_strFolder(folder ? folder : u"") {}
  virtual ~CcncMdm() { Unload(); }
  CcncMdm(const CcncMdm&) = delete;
  CcncMdm& operator=(const CcncMdm&) = delete;

  // The request is the bytes from its read position on. True when the reply
  // holds at least one byte (failure replies made here count).
  bool Execute(CbyteBuf& request, CSafeArray& reply);
  bool ErrorReply(CbyteBuf& request, CSafeArray& reply, const WCHAR* message);
  void Unload();

  // Whether a request is in the library further down this thread's stack: an
  // installation's progress popup dispatches messages while it works, and the
  // library's one session holds that installation's objects and popup. What
  // arrives meanwhile waits until this is false again.
  static bool InUse() { return t_nCalls > 0; }

  // The library's device path: the program's own folder and its file name.
  static bool LibraryPath(WCHAR* out, DWORD size);
  // The path this loader takes: the given folder's, else LibraryPath's.
  bool PathToLoad(WCHAR* out, DWORD size);

 private:
  static thread_local int t_nCalls;  // requests of this thread inside the library
  CstrBuf m_strFolder;
  HMODULE m_hModule = nullptr;
  mdm::ExecuteFn m_pExecute = nullptr;
  mdm::ReleaseFn m_pRelease = nullptr;
};
