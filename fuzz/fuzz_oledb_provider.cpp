// The OLE DB provider's readers of texts it did not write: the provider
// string a consumer sets (its size limit) and the stored values a rowset
// converts to dates and times. Whatever the text, a reading is a clear yes or
// no; a size taken lies within the provider's bounds, and a date or time read
// from its stored form reads back the same from the text it is written as.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/FuzzText.h"
#include "platform/oledb/provider/Provider.h"
#include "platform/oledb/provider/Rowset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks what the rest is.
  const uint8_t pick = data[0] % 4;
  ++data, --size;
  const std::u16string text = fuzztext::Units(data, size);
  using namespace vx::sqlce;
  if (pick == 0) {
    long long pages = -1;
    if (ParseProviderString(text.c_str(), pages) && pages != 0 && (pages < 256 || pages > 1024 * 1024))
      __builtin_trap();
    return 0;
  }
  Cell cell;
  if (pick == 1) {
    cell = Cell::Text(text);
  } else if (pick == 2 && size >= sizeof(double)) {
    cell.kind = Cell::kReal;
    std::memcpy(&cell.r, data, sizeof(double));
  } else if (size >= sizeof(long long)) {
    cell.kind = Cell::kInt;
    std::memcpy(&cell.i, data, sizeof(long long));
  } else {
    return 0;
  }
  Stamp t;
  if (!ParseStamp(cell, t)) return 0;
  // Written in each stored form and read again: a date and time in the
  // ranges the stored form holds comes back unchanged.
  for (int form = 0; form < 3; ++form) {
    const bool date = form != 2, time = form != 1;
    const Cell stored = StampCell(t, date, time);
    Stamp back;
    if (!ParseStamp(stored, back)) continue;
    const bool inRange = t.y >= 0 && t.y <= 9999 && t.mo >= 0 && t.mo <= 99 && t.d >= 0 && t.d <= 99 && t.h >= 0 &&
                         t.h <= 99 && t.mi >= 0 && t.mi <= 99 && t.s >= 0 && t.s <= 99;
    if (!inRange) continue;
    if (date && (back.y != t.y || back.mo != t.mo || back.d != t.d)) __builtin_trap();
    if (time && (back.h != t.h || back.mi != t.mi || back.s != t.s)) __builtin_trap();
  }
  return 0;
}
