/*
 * Picks a network back end at run time and passes calls on to it. Init has to succeed first: it
 * stores the chosen implementation in m_pImpl, and Connect, Disconnect, EnumEntries and GetStatus
 * then forward there. Until that happens Connect and GetStatus answer kFailed with a fixed text,
 * Disconnect does nothing and EnumEntries answers false.
 */
#include "common/device/RemoteBase.h"

#include "common/Check.h"
#include "common/device/CmRemoteConnMgr.h"
#include "common/device/CmRemoteRas.h"

namespace {

constexpr WCHAR kNotInitialized[] = u"RemoteBase has not been initialized successfully.";

}  // namespace

RemoteBase::RemoteBase()
    : m_pImpl(nullptr), m_hLibrary(nullptr), m_nStatus(kDisconnected), m_hConnection(nullptr) {}

RemoteBase::~RemoteBase() {
  delete m_pImpl;
  m_pImpl = nullptr;
  // In an implementation object this runs after the derived destructor, so a hang-up made there
  // still finds the library loaded.
  if (m_hLibrary) FreeLibrary(m_hLibrary);
  m_hLibrary = nullptr;
}

bool RemoteBase::Init() {
  if (m_pImpl) return true;
  try {
    // The cellular library first: where it exists it owns the connections.
    if (HMODULE cell = LoadLibraryW(u"CellCore.dll")) {
      auto* impl = new CmRemoteConnMgr(cell);
      impl->Init();
      m_pImpl = impl;
      return true;
    }
    if (HMODULE core = LoadLibraryW(u"Coredll.dll")) {
      // A loaded library may still lack dial-up support, so RasDial is looked up before an
      // implementation takes over the handle.
      if (!GetProcAddress(core, "RasDial")) {
        FreeLibrary(core);
        return false;
      }
      auto* impl = new CmRemoteRas(core);
      impl->Init();
      m_pImpl = impl;
      return true;
    }
  } catch (...) {
    vx::LogCaught(u"RemoteBase::Init");
  }
  return false;
}

int RemoteBase::Connect(const WCHAR* name, const WCHAR* user, const WCHAR* password, HWND owner) {
  if (!m_pImpl) {
    m_strError.SetText(kNotInitialized);
    return m_nStatus = kFailed;
  }
  return m_nStatus = m_pImpl->Connect(name, user, password, owner);
}

void RemoteBase::Disconnect() {
  if (m_pImpl) m_pImpl->Disconnect();
}

bool RemoteBase::EnumEntries(CstrBuf& list) { return m_pImpl && m_pImpl->EnumEntries(list); }

int RemoteBase::GetStatus() {
  // A fresh query: an error text left from an earlier call no longer applies.
  m_strError.Empty();
  if (m_pImpl) m_pImpl->m_strError.Empty();
  if (!m_pImpl) {
    m_strError.SetText(kNotInitialized);
    return kFailed;
  }
  return m_nStatus = m_pImpl->GetStatus();
}

const WCHAR* RemoteBase::GetErrorText() const { return m_pImpl ? m_pImpl->GetErrorText() : m_strError.GetText(); }
