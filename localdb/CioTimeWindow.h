// One processing time window of a connection: a span of minutes of the day on
// some days of the week. Text form (values separated by U+0002): start "h:mm",
// end "h:mm", then one flag per day from Sunday (above 0: the day is set).
// A window whose start lies after its end runs over midnight into the next day.
#pragma once

#include "platform/base/WinTypes.h"
#include "platform/kernel/Clock.h"

class CioTimeWindow {
 public:
  // Never fails: a text that stops early leaves the window as far as it was filled.
  void Parse(const WCHAR* text);
  bool Contains(const SYSTEMTIME& local) const;

  DWORD m_dwStart = 0;  // minute of the day
  DWORD m_dwEnd = 0;
  DWORD m_dwDays = 0;   // bit 0 Sunday .. bit 6 Saturday
};
