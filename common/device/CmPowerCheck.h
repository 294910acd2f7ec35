// The power watch of the client link: the power manager's notices arrive in a
// message queue, so the link can tell when the device has been suspended and
// resumed (its socket is then dead and must be rebuilt). Desktop builds have no
// such notices: there every operation answers false.
#pragma once

#include "platform/base/WinTypes.h"

class CmPowerCheck {
 public:
  CmPowerCheck();
  virtual ~CmPowerCheck();

  // Opens the queue "WarmBoot" (writer end, then reader end) and asks the power
  // manager for transition and resume notices; true when it agreed.
  bool Open();
  void Close();
  // Waits at most 125 ms for a notice; true for one of a suspend, after which
  // the queue is opened afresh.
  bool CheckResumed();

  HANDLE m_hNotify;
  HANDLE m_hQueueRead;
  HANDLE m_hQueueWrite;
};
