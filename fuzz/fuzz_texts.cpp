// Texts from outside the process: values typed into prompts or read by a
// scanner reach the variant conversions and the value formatter; pictures,
// settings and connection records come from application objects that other
// programs write and are read as structured texts and field buffers. Any text,
// in any locale, must convert, format and split cleanly or fail cleanly.
//
// Input: the first byte picks the locale and the week rules, the rest is read
// as UTF-16 units; the first unit 0x0001 splits the value from the picture,
// and the whole text is also read as a record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/CdynBuf.h"
#include "common/CmDynArray.h"
#include "common/CmFormat.h"
#include "common/CstrBuf.h"
#include "platform/com/Variant.h"

namespace {

// Reads and edits a record the ways stored objects are read: by attribute,
// value and sub-value, by group, and field by field. Positions come from the
// first units so that the fuzzer steers them, kept small so that a replace
// does not legitimately grow the text by millions of marks.
void ReadRecord(const WCHAR* text, uint8_t pick) {
  const int a = (text[0] & 15) - 1, b = (text[0] >> 4 & 7) - 1, c = (text[0] >> 7 & 3) - 1;
  CmDynArray d;
  d.DCount(text, 1);
  d.Extract(text, a, b, c);
  d.ExtractGroup(text, (b + 1) * 65536 + a, b, c);
  d.GetInt(text, a, 0);
  d.GetString(text, a, u"");
  d.Locate(u"a", text, a, b, (pick & 1) != 0, (pick & 2) != 0);
  d.LocateSorted(u"m", text, (pick & 4) != 0, false);
  CstrBuf edit(text);
  d.Replace(edit, a, b, c, u"t");
  d.Insert(edit, a, b, u"i");
  d.InsertSubValue(edit, a, b, c, u"s");
  d.ReplaceSegment(edit, static_cast<WCHAR>(1 + (pick & 3)), a, u"g");
  d.DCount(edit.GetBuffer(), 4);

  CdynBuf fields(text, static_cast<WCHAR>(1 + (pick & 3)));
  fields.FieldCount();
  for (int i = 0; i < 64 && fields.Next(nullptr); ++i) {
    fields.NextLong(0);
    fields.NextDouble(0.0);
    fields.NextHex(0);
    fields.EndGroup(2);
  }
  fields.GetField(a + 2, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const LCID kLocales[] = {1033, 1031, 1036, 2057};
  const uint8_t pick = data[0];
  ++data;
  --size;
  std::vector<WCHAR> units(size / 2 + 2, 0);
  if (size >= 2) std::memcpy(units.data(), data, size / 2 * 2);
  const std::vector<WCHAR> record = units;  // the whole text, before the split
  ReadRecord(record.data(), pick);
  // Value and picture, both NUL-terminated in the same array.
  WCHAR* value = units.data();
  WCHAR* picture = units.data() + units.size() - 1;  // the empty text
  for (size_t i = 0; i + 1 < units.size() && units[i]; ++i) {
    if (units[i] == 1) {
      units[i] = 0;
      picture = units.data() + i + 1;
      break;
    }
  }

  VARIANT src;
  VariantInit(&src);
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocString(value);
  static const VARTYPE kTypes[] = {VT_I1, VT_I2, VT_I4, VT_I8, VT_UI1, VT_UI2, VT_UI4, VT_UI8, VT_INT, VT_UINT,
                                   VT_R4, VT_R8, VT_CY, VT_DATE, VT_BOOL, VT_DECIMAL, VT_BSTR};
  const LCID lcid = kLocales[pick & 3];
  for (VARTYPE vt : kTypes) {
    VARIANT dest, back;
    VariantInit(&dest);
    VariantInit(&back);
    if (SUCCEEDED(VariantChangeTypeEx(&dest, &src, lcid, 0, vt))) {
      // Whatever converted must print again.
      VariantChangeTypeEx(&back, &dest, lcid, VARIANT_ALPHABOOL, VT_BSTR);
    }
    VariantClear(&dest);
    VariantClear(&back);
  }
  VariantClear(&src);

  CmFormat format;
  format.Format(value, picture, (pick >> 2) & 7, (pick >> 5) & 3);
  return 0;
}
