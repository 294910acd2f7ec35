// The locale facts the automation conversions use: how a number and a date are
// written and read, and the local names of True and False. They are read from
// the kernel's one locale table (platform/kernel/Locale.h); an LCID the table
// does not know falls back to its primary language, then to 1033.
#pragma once

#include "platform/com/ComTypes.h"

namespace vx {

enum class DateOrder : BYTE { MDY, DMY, YMD };

struct VarLocale {
  LCID lcid;
  char16_t decimalSep;
  char16_t thousandSep;
  DateOrder order;
  char16_t dateSep;
  bool twoDigitDayMonth;  // "01.02.2015" rather than "2/1/2015"
  bool clock12;           // "1:05:00 PM" rather than "13:05:00"
  const char16_t* trueName;
  const char16_t* falseName;
};

// The entry for lcid; LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT and 0 mean
// the default (DefaultVarLocale), LOCALE_INVARIANT means 1033.
const VarLocale& FindVarLocale(LCID lcid);
// Pins the locale that the default LCIDs stand for (e.g. from the device's
// locale setting). Unknown LCIDs are ignored (false); 0 returns to following
// the process locale.
bool SetDefaultVarLocale(LCID lcid);
// The pinned locale, else the kernel's process locale (which follows the
// user's default locale unless the process set its own).
LCID DefaultVarLocale();

}  // namespace vx
