// The power watch of the client link: the power manager's notices arrive in a
// message queue, so the link can tell when the device has been suspended and
// resumed (its socket is then dead and must be rebuilt). Desktop builds have no
// such notices: there every operation answers false.
//
// Every watcher has a queue of its own: the power manager writes each notice
// into every queue that asked for it, and a queue shared by several watchers
// would give the notice to whichever read first, leaving the others' links up
// on a dead socket.
#pragma once

#include "platform/base/WinTypes.h"

class CmPowerCheck {
 public:
  // How long CheckResumed waits for a first notice unless told otherwise.
  static constexpr DWORD kNoticeWaitMs = 125;

  CmPowerCheck();
  virtual ~CmPowerCheck();

  // Opens the watcher's queue ("WarmBoot" and the watcher's own mark; writer
  // end, then reader end) and asks the power manager for transition and
  // resume notices; true when it agreed.
  bool Open();
  void Close();
  // Waits at most waitMs for a notice, then takes the others queued by then
  // without waiting; true when one of them was of a suspend, after which the
  // queue is opened afresh (what else that suspend wrote goes with the old).
  bool CheckResumed(DWORD waitMs = kNoticeWaitMs);

  HANDLE m_hNotify;
  HANDLE m_hQueueRead;
  HANDLE m_hQueueWrite;

 private:
  // Tells this watcher's queue apart from every other's, also across a reopen.
  const LONG m_nSerial;
};
