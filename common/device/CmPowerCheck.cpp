#include "common/device/CmPowerCheck.h"

#include <cstring>
#include <vector>

#include "common/CmCommon.h"
#include "platform/device/MsgQueue.h"
#include "platform/device/Power.h"

namespace {

constexpr DWORD kSuspendFlag = POWER_STATE_SUSPEND;  // 0x200000 in the notice's flags
constexpr DWORD kReadWaitMs = 125;
constexpr DWORD kReadBufferBytes = 4000;

HANDLE OpenQueueEnd(bool read) {
  MSGQUEUEOPTIONS options{};
  options.dwSize = sizeof options;
  options.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  options.dwMaxMessages = 0;
  options.cbMaxMessage = 1024;
  options.bReadAccess = read ? TRUE : FALSE;
  return CreateMsgQueue(u"WarmBoot", &options);
}

}  // namespace

CmPowerCheck::CmPowerCheck() : m_hNotify(nullptr), m_hQueueRead(nullptr), m_hQueueWrite(nullptr) { Open(); }

CmPowerCheck::~CmPowerCheck() { Close(); }

bool CmPowerCheck::Open() {
  if (CmCommon::IsDesktop()) return false;
  // A second Open would otherwise lose the handles of the first.
  if (m_hNotify || m_hQueueRead || m_hQueueWrite) Close();
  m_hQueueWrite = OpenQueueEnd(false);
  m_hQueueRead = OpenQueueEnd(true);
  if (m_hQueueWrite) m_hNotify = RequestPowerNotifications(m_hQueueWrite, PBT_TRANSITION | PBT_RESUME);
  return m_hNotify != nullptr;
}

void CmPowerCheck::Close() {
  if (m_hNotify) StopPowerNotifications(m_hNotify);
  if (m_hQueueRead) CloseMsgQueue(m_hQueueRead);
  if (m_hQueueWrite) CloseMsgQueue(m_hQueueWrite);
  m_hNotify = m_hQueueRead = m_hQueueWrite = nullptr;
}

bool CmPowerCheck::CheckResumed() {
  try {
    if (CmCommon::IsDesktop() || !m_hNotify || !m_hQueueRead) return false;
    std::vector<BYTE> buffer(kReadBufferBytes);
    DWORD bytes = 0, flags = 0;
    if (!ReadMsgQueue(m_hQueueRead, buffer.data(), kReadBufferBytes, &bytes, kReadWaitMs, &flags)) return false;
    // A notice too short to hold the flags word is no suspend notice.
    if (bytes < 2 * sizeof(DWORD)) return false;
    DWORD noticeFlags = 0;
    std::memcpy(&noticeFlags, buffer.data() + sizeof(DWORD), sizeof noticeFlags);
    if (!(noticeFlags & kSuspendFlag)) return false;
    Close();
    Open();
    return true;
  } catch (...) {
    return false;
  }
}
