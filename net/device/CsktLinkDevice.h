// The device side of a client link, over the device's own services: the two
// remote connections (dial-up entries or cellular destinations) the link
// brings up before it connects when its connection string asks for them, and
// the power watch that tells it the device resumed from suspend. The programs
// that make client links (the client's host link, the script's server link)
// make one of these with each link and keep it as long as the link.
#pragma once

#include <mutex>

#include "common/device/CmPowerCheck.h"
#include "common/device/RemoteBase.h"
#include "net/CsktClient.h"

class CsktLinkDevice : public CsktDevice {
 public:
  CsktLinkDevice();
  CsktLinkDevice(const CsktLinkDevice&) = delete;
  CsktLinkDevice& operator=(const CsktLinkDevice&) = delete;

  bool InitRemote(int which) override;
  int RemoteStatus(int which) override;
  int ConnectRemote(int which, const WCHAR* name, const WCHAR* user, const WCHAR* password) override;
  void DisconnectRemote(int which) override;
  bool CheckResumed() override;

 private:
  static int Index(int which) { return which == 0 ? 0 : 1; }

  // The link's worker dials and checks; its owner may close the link (and so
  // hang up) meanwhile. A dial may take minutes and cannot be cut short: it
  // runs without the lock, and a hang-up that comes meanwhile is left to the
  // dialling thread, which hangs up as soon as its dial returns. The owner's
  // close thus never waits for a dial. The power watch is the worker's alone.
  std::mutex m_remoteLock;
  bool m_bDialling[2] = {false, false};
  bool m_bHangUpWanted[2] = {false, false};
  CmPowerCheck m_power;
  RemoteBase m_remote[2];
};
