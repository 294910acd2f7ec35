// Date and time values of provider columns as automation dates.
#include <cstring>

#include "platform/oledb/OleDb.h"

namespace vx {

bool DbTimeToVariantDate(DBTYPE type, const void* value, double& date) {
  SYSTEMTIME st{1899, 12, 0, 30, 0, 0, 0, 0};  // a time alone stands on day 0
  if (type == DBTYPE_DBDATE) {
    DBDATE d;
    std::memcpy(&d, value, sizeof d);
    st.wYear = static_cast<WORD>(d.year), st.wMonth = d.month, st.wDay = d.day;
  } else if (type == DBTYPE_DBTIME) {
    DBTIME t;
    std::memcpy(&t, value, sizeof t);
    st.wHour = t.hour, st.wMinute = t.minute, st.wSecond = t.second;
  } else if (type == DBTYPE_DBTIMESTAMP) {
    DBTIMESTAMP t;
    std::memcpy(&t, value, sizeof t);
    st.wYear = static_cast<WORD>(t.year), st.wMonth = t.month, st.wDay = t.day;
    st.wHour = t.hour, st.wMinute = t.minute, st.wSecond = t.second;
  } else {
    return false;
  }
  return SystemTimeToVariantTime(&st, &date) != 0;
}

}  // namespace vx
