// Small text helpers the runtime's macro, substitution and record code share.
#pragma once

#include "common/CstrBuf.h"

// Today's date in the device's short date format, and the time in its time format.
void CurrentDateText(CstrBuf& out);
void CurrentTimeText(CstrBuf& out);

// A plain decimal number that can stand in a statement as it is.
inline bool IsSqlNumber(const WCHAR* text) {
  const WCHAR* p = text ? text : u"";
  if (*p == u'-' || *p == u'+') ++p;
  int digits = 0, points = 0;
  for (; *p; ++p) {
    if (*p >= u'0' && *p <= u'9')
      ++digits;
    else if (*p == u'.' && points == 0)
      ++points;
    else
      return false;
  }
  return digits > 0 && digits <= 38;
}
