/*
 * Reads a window's text into two minute counts and a day mask, then tests a local time against
 * them to the minute, both ends included.
 */
#include "localdb/CioTimeWindow.h"

#include "common/CmDynArray.h"
#include "common/CstrBuf.h"

namespace {
// "h:mm" as minutes of the day; parts without digits count 0.
DWORD MinuteOfDay(CmDynArray& da, const WCHAR* text) {
  int hours = da.GetInt(da.FieldText(text, u':', 1, 1), 1, 0);
  int minutes = da.GetInt(da.FieldText(text, u':', 2, 1), 1, 0);
  return static_cast<DWORD>(hours * 60 + minutes);
}
}  // namespace

void CioTimeWindow::Parse(const WCHAR* text) {
  CmDynArray da;
  const WCHAR* t = text ? text : u"";
  int values = da.DCountIn(t, 1, CmDynArray::kValueMark);
  m_dwStart = MinuteOfDay(da, da.Extract(t, 1, 1, 0));
  m_dwEnd = MinuteOfDay(da, da.Extract(t, 1, 2, 0));
  // The third value is Sunday's, so k = 3 gives bit 0; the limit of 32 keeps the shift inside the
  // mask.
  for (int k = 3; k <= values && k - 3 < 32; ++k) {
    DWORD bit = 1u << (k - 3);
    if (da.GetInt(da.Extract(t, 1, k, 0), 1, 0) > 0)
      m_dwDays |= bit;
    else
      m_dwDays &= ~bit;
  }
}

bool CioTimeWindow::Contains(const SYSTEMTIME& local) const {
  DWORD now = static_cast<DWORD>(local.wHour) * 60 + local.wMinute;
  DWORD today = 1u << (local.wDayOfWeek % 7);
  // Adding 6 steps back one day without going negative: Sunday, 0, gives Saturday, 6.
  DWORD yesterday = 1u << ((local.wDayOfWeek + 6) % 7);
  if (m_dwStart <= m_dwEnd) return m_dwStart <= now && now <= m_dwEnd && (m_dwDays & today);
  // For 22:00 to 6:00 (1320 to 360) on Monday alone, Monday 23:00 matches through today's bit and
  // Tuesday 5:00 (300) through yesterday's.
  return (now >= m_dwStart && (m_dwDays & today)) || (now <= m_dwEnd && (m_dwDays & yesterday));
}
