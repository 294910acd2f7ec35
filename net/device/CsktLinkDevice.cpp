#include "net/device/CsktLinkDevice.h"

CsktLinkDevice::CsktLinkDevice() = default;

bool CsktLinkDevice::InitRemote(int which) {
  std::lock_guard<std::mutex> hold(m_remoteLock);
  return m_remote[Index(which)].Init();
}

int CsktLinkDevice::RemoteStatus(int which) {
  std::lock_guard<std::mutex> hold(m_remoteLock);
  return m_remote[Index(which)].GetStatus();
}

int CsktLinkDevice::ConnectRemote(int which, const WCHAR* name, const WCHAR* user, const WCHAR* password) {
  const int i = Index(which);
  {
    std::lock_guard<std::mutex> hold(m_remoteLock);
    m_bDialling[i] = true;
    m_bHangUpWanted[i] = false;
  }
  // No window: the link learns of a failed connection by its own connect.
  // Only this thread touches the connection while the dialling mark is set.
  int status = m_remote[i].Connect(name, user, password, nullptr);
  std::lock_guard<std::mutex> hold(m_remoteLock);
  m_bDialling[i] = false;
  if (m_bHangUpWanted[i]) {
    // The link was closed while the dial ran: what it brought up goes again.
    m_bHangUpWanted[i] = false;
    m_remote[i].Disconnect();
    status = kDisconnected;
  }
  return status;
}

void CsktLinkDevice::DisconnectRemote(int which) {
  const int i = Index(which);
  std::lock_guard<std::mutex> hold(m_remoteLock);
  if (m_bDialling[i]) {
    m_bHangUpWanted[i] = true;
    return;
  }
  m_remote[i].Disconnect();
}

// Without waiting: the link looks once a round, and a wait here would hold
// up its pass and its stop.
bool CsktLinkDevice::CheckResumed() { return m_power.CheckResumed(0); }
