// The dial-up implementation of RemoteBase: phone-book entries dialled
// synchronously through the RAS functions of the system library.
#pragma once

#include "common/device/RemoteBase.h"
#include "platform/device/Ras.h"

class CmRemoteRas : public RemoteBase {
 public:
  // Takes over the library handle ("Coredll.dll"); it is freed with the object.
  explicit CmRemoteRas(HMODULE library);
  // Hangs up a held connection.
  ~CmRemoteRas() override;

  int Connect(const WCHAR* entry, const WCHAR* user, const WCHAR* password, HWND owner) override;
  void Disconnect() override;
  bool EnumEntries(CstrBuf& list) override;
  bool Init() override;
  int GetStatus() override;

  // Hangs up, keeps the code's text (or "Unknown RAS error!" for 0) as the
  // error text, sets the status to 0 and tells the owner window.
  void SetError(DWORD code);
  // The text of a RAS error code (600 to 752); empty for any other code.
  static const WCHAR* ErrorText(DWORD code);

  static constexpr int kMaxEntries = 10;
  static constexpr int kMaxConnections = 5;
  static constexpr DWORD kHangUpTimeoutMs = 30000;

 private:
  // Posts the notice when the owner is still a window.
  void NotifyOwner();

  PFN_RasEnumConnections m_pfnEnumConnections;
  PFN_RasDial m_pfnDial;
  PFN_RasGetConnectStatus m_pfnGetConnectStatus;
  PFN_RasHangUp m_pfnHangUp;
  PFN_RasEnumEntries m_pfnEnumEntries;
  HWND m_hOwner;
  CstrBuf m_strEntry;  // the entry dialled or found connected
};
