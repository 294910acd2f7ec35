// The Connection Manager implementation of RemoteBase: destinations by
// description, connected synchronously (up to three minutes).
#pragma once

#include "common/device/RemoteBase.h"
#include "platform/device/ConnMgr.h"

class CmRemoteConnMgr : public RemoteBase {
 public:
  // Takes over the library handle ("CellCore.dll"); it is freed with the object.
  explicit CmRemoteConnMgr(HMODULE library);
  ~CmRemoteConnMgr() override;

  int Connect(const WCHAR* name, const WCHAR* user, const WCHAR* password, HWND owner) override;
  void Disconnect() override;
  bool EnumEntries(CstrBuf& list) override;
  // Looks up the entry points; true (the library is usable even when some are missing).
  bool Init() override;
  int GetStatus() override;

  // The first destination whose description equals the name (without case),
  // or the first destination when no name is given; false when none.
  bool FindDestination(const WCHAR* name, GUID& destination);

  static constexpr DWORD kConnectTimeoutMs = 180000;

 private:
  PFN_ConnMgrEnumDestinations m_pfnEnumDestinations;
  PFN_ConnMgrConnectionStatus m_pfnConnectionStatus;
  PFN_ConnMgrReleaseConnection m_pfnReleaseConnection;
  PFN_ConnMgrEstablishConnectionSync m_pfnEstablishConnectionSync;
};
