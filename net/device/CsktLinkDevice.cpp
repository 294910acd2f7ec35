#include "net/device/CsktLinkDevice.h"

bool CsktLinkDevice::InitRemote(int which) {
  std::lock_guard<std::mutex> hold(m_remoteLock);
  return Remote(which).Init();
}

int CsktLinkDevice::RemoteStatus(int which) {
  std::lock_guard<std::mutex> hold(m_remoteLock);
  return Remote(which).GetStatus();
}

int CsktLinkDevice::ConnectRemote(int which, const WCHAR* name, const WCHAR* user, const WCHAR* password) {
  std::lock_guard<std::mutex> hold(m_remoteLock);
  // No window: the link learns of a failed connection by its own connect.
  return Remote(which).Connect(name, user, password, nullptr);
}

void CsktLinkDevice::DisconnectRemote(int which) {
  std::lock_guard<std::mutex> hold(m_remoteLock);
  Remote(which).Disconnect();
}

bool CsktLinkDevice::CheckResumed() { return m_power.CheckResumed(); }
