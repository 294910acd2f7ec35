/*
 * Reaches the Connection Manager through entry points that Init looks up by name, so Init must run
 * before the other operations can do anything. Connect turns a description into a GUID with
 * FindDestination, asks for the connection and blocks until the library answers or the timeout
 * passes. The handle it gets is kept in m_hConnection, which GetStatus queries and Disconnect
 * gives back. Library states are reduced to four answers: connected, connecting, disconnected and
 * failed.
 */
#include "common/device/CmRemoteConnMgr.h"

#include "common/CmDynArray.h"
#include "platform/base/Utf16.h"

namespace {

// A destination's description as a bounded text: the library owns the array
// and need not terminate it.
std::u16string Description(const CONNMGR_DESTINATION_INFO& info) {
  size_t n = 0;
  while (n < CONNMGR_MAX_DESC && info.szDescription[n]) ++n;
  return std::u16string(info.szDescription, n);
}

}  // namespace

CmRemoteConnMgr::CmRemoteConnMgr(HMODULE library)
    : m_pfnEnumDestinations(nullptr),
      m_pfnConnectionStatus(nullptr),
      m_pfnReleaseConnection(nullptr),
      m_pfnEstablishConnectionSync(nullptr) {
  // The handle is a member of the base, so it cannot go in the initializer list above.
  m_hLibrary = library;
}

CmRemoteConnMgr::~CmRemoteConnMgr() {
  // The connection goes back before the base frees the library it came from.
  Disconnect();
}

bool CmRemoteConnMgr::Init() {
  if (!m_hLibrary) return false;
  m_pfnEnumDestinations =
      reinterpret_cast<PFN_ConnMgrEnumDestinations>(GetProcAddress(m_hLibrary, "ConnMgrEnumDestinations"));
  m_pfnConnectionStatus =
      reinterpret_cast<PFN_ConnMgrConnectionStatus>(GetProcAddress(m_hLibrary, "ConnMgrConnectionStatus"));
  m_pfnReleaseConnection =
      reinterpret_cast<PFN_ConnMgrReleaseConnection>(GetProcAddress(m_hLibrary, "ConnMgrReleaseConnection"));
  m_pfnEstablishConnectionSync = reinterpret_cast<PFN_ConnMgrEstablishConnectionSync>(
      GetProcAddress(m_hLibrary, "ConnMgrEstablishConnectionSync"));
  return true;
}

// The list is emptied first, so a failure for want of the entry point leaves it empty. The first
// index the library refuses ends the loop, and having no destinations at all still gives true. The
// destination at index 1 fills row 2: its description in field 1, its GUID in field 2.
bool CmRemoteConnMgr::EnumEntries(CstrBuf& list) {
  try {
    list.Empty();
    if (!m_pfnEnumDestinations) return false;
    CmDynArray& dyn = CmDynArray::Shared();
    for (int index = 0;; ++index) {
      CONNMGR_DESTINATION_INFO info{};
      if (FAILED(m_pfnEnumDestinations(index, &info))) break;
      // A GUID in text form takes 38 units and a NUL, 39 in all, so 40 is enough.
      WCHAR guid[40];
      if (!StringFromGUID2(info.guid, guid, 40)) guid[0] = 0;
      std::u16string description = Description(info);
      dyn.ReplaceValue(list, index + 1, 1, description.c_str());
      dyn.ReplaceValue(list, index + 1, 2, guid);
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool CmRemoteConnMgr::FindDestination(const WCHAR* name, GUID& destination) {
  // Cleared first, so the caller holds a null GUID whenever the answer is false.
  destination = GUID{};
  if (!m_pfnEnumDestinations) return false;
  bool anyName = !name || !*name;
  for (int index = 0;; ++index) {
    CONNMGR_DESTINATION_INFO info{};
    if (FAILED(m_pfnEnumDestinations(index, &info))) return false;
    if (anyName || WStrCmpI(Description(info).c_str(), name) == 0) {
      destination = info.guid;
      return true;
    }
  }
}

int CmRemoteConnMgr::Connect(const WCHAR* name, const WCHAR* /*user*/, const WCHAR* /*password*/, HWND /*owner*/) {
  try {
    if (!m_pfnEstablishConnectionSync) {
      m_strError.SetText(u"Connection Manager was not initialized completely.  ConnMgrEstablishConnectionSync=NULL");
      return m_nStatus = kFailed;
    }
    if (GetStatus() == kConnected) return m_nStatus = kConnected;
    GUID destination;
    if (!FindDestination(name, destination)) return m_nStatus = kDisconnected;
    // A connection that is held but not up is given back before a new one is
    // asked for; the handle would otherwise be lost.
    Disconnect();

    CONNMGR_CONNECTIONINFO request{};
    request.cbSize = sizeof request;
    request.dwParams = CONNMGR_PARAM_GUIDDESTNET;
    request.dwFlags = 0;
    request.dwPriority = CONNMGR_PRIORITY_USERINTERACTIVE;
    request.bExclusive = TRUE;
    request.bDisabled = FALSE;
    request.guidDestNet = destination;
    HANDLE connection = nullptr;
    // Starts as unknown, so a call that leaves it unwritten is not taken for a connection.
    DWORD status = CONNMGR_STATUS_UNKNOWN;
    HRESULT hr = m_pfnEstablishConnectionSync(&request, &connection, kConnectTimeoutMs, &status);
    // Stored before the result is judged, because Disconnect below releases what m_hConnection
    // holds.
    m_hConnection = connection;
    if (FAILED(hr) || status != CONNMGR_STATUS_CONNECTED) {
      // Whatever the library handed out for a failed attempt goes back to it.
      Disconnect();
      return m_nStatus = kDisconnected;
    }
    return m_nStatus = GetStatus();
  } catch (...) {
    return m_nStatus = kFailed;
  }
}

// Asks the library afresh and leaves m_nStatus alone; Connect does the storing. A connection on
// its way down already counts as disconnected, one on its way up as connecting. A state not
// listed, such as CONNMGR_STATUS_UNKNOWN, gives kFailed.
int CmRemoteConnMgr::GetStatus() {
  if (!m_hConnection) return kDisconnected;
  if (!m_pfnConnectionStatus) return kFailed;
  DWORD status = CONNMGR_STATUS_UNKNOWN;
  if (FAILED(m_pfnConnectionStatus(m_hConnection, &status))) return kDisconnected;
  switch (status) {
    case CONNMGR_STATUS_CONNECTED:
      return kConnected;
    case CONNMGR_STATUS_DISCONNECTED:
    case CONNMGR_STATUS_CONNECTIONFAILED:
    case CONNMGR_STATUS_CONNECTIONCANCELED:
    case CONNMGR_STATUS_CONNECTIONDISABLED:
    case CONNMGR_STATUS_NOPATHTODESTINATION:
    case CONNMGR_STATUS_WAITINGDISCONNECTION:
    case CONNMGR_STATUS_WAITINGCONNECTIONABORT:
      return kDisconnected;
    case CONNMGR_STATUS_WAITINGFORPATH:
    case CONNMGR_STATUS_WAITINGFORPHONE:
    case CONNMGR_STATUS_WAITINGCONNECTION:
    case CONNMGR_STATUS_WAITINGFORRESOURCE:
    case CONNMGR_STATUS_WAITINGFORNETWORK:
      return kConnecting;
    default:
      return kFailed;
  }
}

// May be called repeatedly: the handle is null after the first call, which makes the next one do
// nothing. The 0 asks the library not to keep the connection cached.
void CmRemoteConnMgr::Disconnect() {
  if (m_hConnection && m_pfnReleaseConnection) m_pfnReleaseConnection(m_hConnection, 0);
  m_hConnection = nullptr;
}
