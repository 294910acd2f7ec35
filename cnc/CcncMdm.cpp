/*
 * Loads the device-management library afresh for each request, hands it the unread bytes and
 * passes its answer back. Execute resolves the path, loads, looks up both entry points, calls them
 * and unloads; a failure before the call leaves through ErrorReply, which unloads too.
 */
#include "cnc/CcncMdm.h"

#include "platform/base/Utf16.h"
#include "platform/com/Activation.h"
#include "platform/kernel/Clock.h"

thread_local int CcncMdm::t_nCalls = 0;

bool CcncMdm::LibraryPath(WCHAR* out, DWORD size) {
  WCHAR self[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  WCHAR* slash = const_cast<WCHAR*>(WStrRChr(self, u'\\'));
  if (!slash) return false;
  // Cuts after the backslash, which stays, so the format below needs no separator.
  slash[1] = 0;
  return WFormat(out, size, u"%s%s", self, kLibrary) > 0;
}

bool CcncMdm::PathToLoad(WCHAR* out, DWORD size) {
  if (m_strFolder.IsEmpty()) return LibraryPath(out, size);
  CstrBuf path;
  path.BuildPath(false, m_strFolder.GetText(), kLibrary);
  return WFormat(out, size, u"%s", path.GetText()) > 0;
}

// Clearing the handle matters as much as freeing it: the load loop in Execute runs only while it
// is null.
void CcncMdm::Unload() {
  if (m_hModule) FreeLibrary(m_hModule);
  m_hModule = nullptr;
  m_pExecute = nullptr;
  m_pRelease = nullptr;
}

bool CcncMdm::ErrorReply(CbyteBuf& request, CSafeArray& reply, const WCHAR* message) {
  Unload();
  CbyteBuf bytes;
  bytes.WriteByte(request.ReadByte(0));
  bytes.WriteBool(false);
  bytes.WriteString(message);
  reply.Attach(bytes.ToSafeArray(), true);
  return reply.GetCount() > 0;
}

bool CcncMdm::Execute(CbyteBuf& request, CSafeArray& reply) {
  WCHAR path[MAX_PATH + 32] = {};
  if (PathToLoad(path, MAX_PATH + 32)) {
    // Ten attempts with nine pauses between them can block the calling thread for about nine
    // seconds.
    for (int attempt = 0; attempt < kLoadAttempts && !m_hModule; ++attempt) {
      if (attempt > 0) Sleep(kLoadPauseMs);
      m_hModule = LoadLibraryW(path);
    }
  }
  if (!m_hModule) return ErrorReply(request, reply, u"Failed to load VexloMdm");
  m_pExecute = reinterpret_cast<mdm::ExecuteFn>(GetProcAddress(m_hModule, mdm::kExecuteEntry));
  if (!m_pExecute) return ErrorReply(request, reply, u"VexloMdm entry point for 'Execute' missing");
  m_pRelease = reinterpret_cast<mdm::ReleaseFn>(GetProcAddress(m_hModule, mdm::kReleaseEntry));
  if (!m_pRelease) return ErrorReply(request, reply, u"VexloMdm entry point for 'Release' missing");
  // Counts down on return, after the unload, so InUse stays true until then.
  struct InLibrary {
    InLibrary() { ++t_nCalls; }
    ~InLibrary() { --t_nCalls; }
  } inLibrary;
  const bool ownApartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK;
  SAFEARRAY* array = nullptr;
  // With 20 bytes and read position 4, the library gets 16 bytes from offset 4.
  const LONG at = request.GetReadPos();
  m_pExecute(request.GetBuffer() + at, request.GetLength() - at, &array);
  if (array) reply.Attach(array, true);
  if (ownApartment) CoUninitialize();
  // Must precede Unload, since the function's code lies in the library.
  m_pRelease();
  Unload();
  return reply.GetArray() && reply.GetCount() > 0;
}
