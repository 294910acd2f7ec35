/*
 * Checks printf-style formatting into UTF-16, through a formatter that returns a string and one
 * that writes to a buffer of given room. Both take the same format language; the bounded one
 * returns the full length needed, without the NUL, even when it had to cut the output.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/base/Utf16.h"

namespace {
std::u16string F(const WCHAR* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::u16string s = WFormatStringV(fmt, ap);
  va_end(ap);
  return s;
}
}  // namespace

TEST(Format, Conversions) {
  EXPECT_EQ(F(u"%d|%i|%u", -42, 7, 4000000000u), u"-42|7|4000000000");
  EXPECT_EQ(F(u"%x|%X|%#x|%o", 255, 255, 255, 8), u"ff|FF|0xff|10");
  EXPECT_EQ(F(u"%5d|%-5d|%05d|%+d|% d", 42, 42, -42, 42, 42), u"   42|42   |-0042|+42| 42");
  EXPECT_EQ(F(u"%.3d|%.0d|", 7, 0), u"007||");
  EXPECT_EQ(F(u"%ld|%lu|%lld|%I64d", -5, 5u, -9000000000LL, 9000000000LL), u"-5|5|-9000000000|9000000000");
  // The h prefix keeps the low 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(F(u"%hd|%hu", 70000, 70000), u"4464|4464");
  EXPECT_EQ(F(u"%s|%S|%c|%%", u"wide", "narrow \xC3\xA9", u'Z'), u"wide|narrow \u00E9|Z|%");
  EXPECT_EQ(F(u"[%6s][%-6s][%.2s]", u"ab", u"ab", u"abcdef"), u"[    ab][ab    ][ab]");
  EXPECT_EQ(F(u"[%*d][%-*d][%.*f]", 4, 1, 4, 1, 2, 3.14159), u"[   1][1   ][3.14]");
  // 2.25 is exact in binary, so %.1f meets a true tie and rounds to the even digit, 2.2.
  EXPECT_EQ(F(u"%f|%.1f|%e|%g|%g", 1.5, 2.25, 1234.5, 0.0001, 1e20), u"1.500000|2.2|1.234500e+03|0.0001|1e+20");
  EXPECT_EQ(F(u"%s", static_cast<const WCHAR*>(nullptr)), u"(null)");
  EXPECT_EQ(F(u"100%"), u"100%");      // a trailing percent sign stands as it is
  EXPECT_EQ(F(u"%q|%d", 3), u"%q|3");  // unknown conversions consume nothing
}

TEST(Format, NeverWritesPastTheRoom) {
  std::u16string longArg(5000, u'x');
  WCHAR buf[16];
  for (auto& c : buf) c = u'#';
  // The full text is 5000 + 1 + 5 = 5006 units.
  int need = WFormat(buf, 8, u"%s-%d", longArg.c_str(), 12345);
  EXPECT_EQ(need, 5006);
  EXPECT_EQ(std::u16string(buf), u"xxxxxxx");  // room 8 = 7 units and the NUL
  for (int i = 8; i < 16; ++i) EXPECT_EQ(buf[i], u'#') << i;

  // Room 0 writes nothing at all but still reports the size.
  WCHAR one = u'#';
  EXPECT_EQ(WFormat(&one, 0, u"%s", u"abc"), 3);
  EXPECT_EQ(one, u'#');
  EXPECT_EQ(WFormat(nullptr, 0, u"%d", 123456), 6);

  // Huge widths are counted, not written.
  EXPECT_EQ(WFormat(buf, 16, u"%999999999d", 1), 999999999);
  // Cut to the 15 units that fit before the NUL.
  EXPECT_EQ(WStrLen(buf), 15u);
}

TEST(Format, GrowingFormatterMatchesBoundedOne) {
  std::u16string arg(1000, u'\u00E9');
  std::u16string s = F(u"<%s>%08.3f", arg.c_str(), -1.5);
  // 1000 letters and two brackets, then a field padded to eight with zeros after the sign.
  EXPECT_EQ(s.size(), 1002u + 8u);
  EXPECT_EQ(s.substr(1002), u"-001.500");
}
