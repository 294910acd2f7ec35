/*
 * Has the power manager write its notices into a named message queue and reads them back to learn
 * of a suspend. Open creates both queue ends and subscribes the write end; CheckResumed drains the
 * read end and, on a suspend notice, runs Close and then Open. The three handles are the state
 * these methods share, null while nothing is open.
 */
#include "common/device/CmPowerCheck.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "common/CmCommon.h"
#include "platform/base/Utf16.h"
#include "platform/device/MsgQueue.h"
#include "platform/device/Power.h"
#include "platform/kernel/Thread.h"

namespace {

constexpr DWORD kSuspendFlag = POWER_STATE_SUSPEND;  // 0x200000 in the notice's flags
// Larger than the 1024-byte message limit set in OpenQueueEnd, so a read does not fail for want of
// room.
constexpr DWORD kReadBufferBytes = 4000;

LONG NextSerial() {
  static std::atomic<LONG> serial{0};
  return ++serial;
}

// Queue names are the device's, shared by its processes: the process and the
// watcher both go into it.
std::u16string QueueName(LONG serial) {
  return u"WarmBoot." + Utf8ToUtf16(std::to_string(GetCurrentProcessId()) + "." + std::to_string(serial));
}

HANDLE OpenQueueEnd(const std::u16string& name, bool read) {
  MSGQUEUEOPTIONS options{};
  options.dwSize = sizeof options;
  // Lets one end exist without the other: Open creates the writer before there is a reader.
  options.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  options.dwMaxMessages = 0;
  options.cbMaxMessage = 1024;
  options.bReadAccess = read ? TRUE : FALSE;
  return CreateMsgQueue(name.c_str(), &options);
}

}  // namespace

CmPowerCheck::CmPowerCheck()
    : m_hNotify(nullptr), m_hQueueRead(nullptr), m_hQueueWrite(nullptr), m_nSerial(NextSerial()) {
  Open();
}

CmPowerCheck::~CmPowerCheck() { Close(); }

bool CmPowerCheck::Open() {
  if (CmCommon::IsDesktop()) return false;
  // A second Open would otherwise lose the handles of the first.
  if (m_hNotify || m_hQueueRead || m_hQueueWrite) Close();
  const std::u16string name = QueueName(m_nSerial);
  m_hQueueWrite = OpenQueueEnd(name, false);
  m_hQueueRead = OpenQueueEnd(name, true);
  if (m_hQueueWrite) m_hNotify = RequestPowerNotifications(m_hQueueWrite, PBT_TRANSITION | PBT_RESUME);
  return m_hNotify != nullptr;
}

void CmPowerCheck::Close() {
  // The subscription ends before its queue is closed, so no notice is sent to a closed handle.
  if (m_hNotify) StopPowerNotifications(m_hNotify);
  if (m_hQueueRead) CloseMsgQueue(m_hQueueRead);
  if (m_hQueueWrite) CloseMsgQueue(m_hQueueWrite);
  m_hNotify = m_hQueueRead = m_hQueueWrite = nullptr;
}

bool CmPowerCheck::CheckResumed(DWORD waitMs) {
  try {
    if (CmCommon::IsDesktop() || !m_hNotify || !m_hQueueRead) return false;
    std::vector<BYTE> buffer(kReadBufferBytes);
    DWORD bytes = 0, flags = 0;
    bool suspended = false;
    // The first read waits up to waitMs and later ones not at all, so the loop ends at a suspend
    // notice or an empty queue.
    for (DWORD wait = waitMs; !suspended; wait = 0) {
      if (!ReadMsgQueue(m_hQueueRead, buffer.data(), kReadBufferBytes, &bytes, wait, &flags)) break;
      // A notice too short to hold the flags word is no suspend notice.
      DWORD noticeFlags = 0;
      if (bytes >= 2 * sizeof(DWORD)) std::memcpy(&noticeFlags, buffer.data() + sizeof(DWORD), sizeof noticeFlags);
      suspended = (noticeFlags & kSuspendFlag) != 0;
    }
    if (!suspended) return false;
    Close();
    Open();
    return true;
  } catch (...) {
    return false;
  }
}
