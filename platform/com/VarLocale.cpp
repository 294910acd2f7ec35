#include "platform/com/VarLocale.h"

#include <atomic>
#include <string_view>
#include <vector>

#include "platform/kernel/DateFormat.h"
#include "platform/kernel/Locale.h"

namespace vx {
namespace {

std::atomic<LCID> g_pinned{0};  // 0: follow the process locale

// Where a field letter first stands in a date or time picture, outside quoted
// text; npos when it does not.
size_t FieldAt(std::u16string_view picture, char16_t letter) {
  bool quoted = false;
  for (size_t i = 0; i < picture.size(); ++i) {
    if (picture[i] == u'\'') quoted = !quoted;
    else if (!quoted && picture[i] == letter) return i;
  }
  return std::u16string_view::npos;
}

DateOrder OrderOf(std::u16string_view shortDate) {
  size_t d = FieldAt(shortDate, u'd'), m = FieldAt(shortDate, u'M'), y = FieldAt(shortDate, u'y');
  if (y < m && y < d) return DateOrder::YMD;
  return d < m ? DateOrder::DMY : DateOrder::MDY;
}

VarLocale FromRow(const LocaleRow& row) {
  const LocaleDateTime& dt = LocaleDateTimeOf(row);
  std::u16string_view shortDate = dt.shortDate;
  size_t day = FieldAt(shortDate, u'd');
  VarLocale v{};
  v.lcid = row.lcid;
  v.decimalSep = row.decimalSeparator[0];
  v.thousandSep = row.thousandSeparator[0];
  v.order = OrderOf(shortDate);
  v.dateSep = dt.dateSeparator[0] ? dt.dateSeparator[0] : u'/';
  v.twoDigitDayMonth = day != std::u16string_view::npos && shortDate.substr(day, 2) == u"dd";
  v.clock12 = FieldAt(dt.timeFormat, u'h') != std::u16string_view::npos;
  LocaleBoolNamesOf(row, &v.trueName, &v.falseName);
  return v;
}

// One entry per row of the kernel's table, in its order; built once.
const std::vector<VarLocale>& Entries() {
  static const std::vector<VarLocale>* entries = [] {
    auto* v = new std::vector<VarLocale>;  // never destroyed: conversions may run during exit
    for (const LocaleRow& row : LocaleTable()) v->push_back(FromRow(row));
    return v;
  }();
  return *entries;
}

const LocaleRow* KnownRow(LCID lcid) {
  if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lcid == LOCALE_NEUTRAL ||
      lcid == LOCALE_INVARIANT)
    return nullptr;  // only real locales are looked up here
  return FindLocale(lcid);
}

}  // namespace

const VarLocale& FindVarLocale(LCID lcid) {
  lcid &= 0xFFFF;  // sort order bits do not matter here
  if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lcid == LOCALE_NEUTRAL ||
      lcid == LOCALE_INVARIANT)
    lcid = lcid == LOCALE_INVARIANT ? 1033 : DefaultVarLocale() & 0xFFFF;
  auto table = LocaleTable();
  const LocaleRow* row = KnownRow(lcid);
  for (size_t i = 0; !row && i < table.size(); ++i)
    if (PRIMARYLANGID(table[i].lcid) == PRIMARYLANGID(lcid)) row = &table[i];
  if (!row) row = FindLocale(1033);
  return Entries()[static_cast<size_t>(row - table.data())];
}

bool SetDefaultVarLocale(LCID lcid) {
  lcid &= 0xFFFF;
  if (lcid != 0 && !KnownRow(lcid)) return false;
  g_pinned.store(lcid);
  return true;
}

LCID DefaultVarLocale() {
  LCID pinned = g_pinned.load();
  return pinned ? pinned : GetProcessLocale();
}

}  // namespace vx
