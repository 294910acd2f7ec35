/*
 * Stores values in a CmPropValue through one setter and reads them back through the others, to pin
 * down how types convert. Tables of cases cover booleans, integers, texts, doubles and arrays, and
 * later tests cover numbers in eighths, flags, rectangles and pairs. Rectangles and pairs are kept
 * as text and parsed again on reading, so a text from elsewhere goes through the same getters.
 * Flags share the word of the integer, while a text or a boolean leaves them in place. The value
 * also takes over the arrays it is given.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/CmPropValue.h"
#include "platform/base/Utf16.h"
#include "platform/com/Bstr.h"

namespace {

// Compares texts by content rather than by address, and turns a null pointer into a visible marker
// so that the check fails instead of crashing.
std::u16string S(const WCHAR* w) { return w ? std::u16string(w) : u"<null>"; }

// What every getter reads from one stored value.
struct Reading {
  const char* name;
  // A std::function is needed because the array row captures sa, which a plain function pointer
  // could not hold.
  std::function<void(CmPropValue&)> set;
  // Each kind of value reports its own number: 0 when nothing was set, 11 for a boolean, 17, 18
  // and 19 for the integers, 5 for a double, 31 for a text and 27 for an array.
  int type;
  bool b;
  // GetByte keeps the low 8 bits of the integer: 70000 is 0x11170 and gives 0x70, 300 gives 44,
  // and -2 gives 0xFE.
  BYTE byte;
  LONG l;
  double d;
  const WCHAR* text;
};

TEST(CmPropValue, ConversionsBetweenTypes) {
  // SetArray takes this array over, so the test does not free it and the array row may run only
  // once.
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, 3);
  ASSERT_NE(sa, nullptr);
  const Reading cases[] = {
      {"empty", [](CmPropValue&) {}, 0, false, 0, 0, 0.0, u"0"},
      {"bool true", [](CmPropValue& p) { p.SetBool(true); }, 11, true, 1, 1, 1.0, u"1"},
      {"bool false", [](CmPropValue& p) { p.SetBool(false); }, 11, false, 0, 0, 0.0, u"0"},
      {"VARIANT_BOOL kept", [](CmPropValue& p) { p.SetBoolValue(VARIANT_TRUE); }, 11, true, 1, 1, 1.0, u"1"},
      {"byte", [](CmPropValue& p) { p.SetByte(200); }, 17, true, 200, 200, 200.0, u"200"},
      {"ushort", [](CmPropValue& p) { p.SetUShort(0x1234); }, 18, true, 0x34, 0x1234, 4660.0, u"4660"},
      {"ulong", [](CmPropValue& p) { p.SetULong(70000); }, 19, true, 0x70, 70000, 70000.0, u"70000"},
      {"ulong 0", [](CmPropValue& p) { p.SetULong(0); }, 19, false, 0, 0, 0.0, u"0"},
      {"text 12", [](CmPropValue& p) { p.SetString(u"12"); }, 31, true, 12, 12, 12.0, u"12"},
      {"text abc", [](CmPropValue& p) { p.SetString(u"abc"); }, 31, false, 0, 0, 0.0, u"abc"},
      {"text 300", [](CmPropValue& p) { p.SetString(u"300"); }, 31, true, 44, 300, 300.0, u"300"},
      {"text 2.75", [](CmPropValue& p) { p.SetString(u"2.75"); }, 31, true, 2, 2, 2.75, u"2.75"},
      {"text empty", [](CmPropValue& p) { p.SetString(u""); }, 31, false, 0, 0, 0.0, u""},
      {"text null", [](CmPropValue& p) { p.SetString(nullptr); }, 31, false, 0, 0, 0.0, u""},
      {"double", [](CmPropValue& p) { p.SetEighths(20, true, false, false); }, 5, true, 2, 2, 2.5, u"2.5"},
      {"double negative", [](CmPropValue& p) { p.SetEighths(-20, true, false, false); }, 5, true, 0xFE, -2, -2.5,
       u"-2.5"},
      {"array", [sa](CmPropValue& p) { p.SetArray(sa); }, 27, false, 0, 0, 0.0, u""},
  };
  for (const auto& c : cases) {
    // A new value for each row keeps flags and texts of one case out of the next.
    CmPropValue p;
    c.set(p);
    EXPECT_EQ(p.GetType(), c.type) << c.name;
    EXPECT_EQ(p.GetBool(), c.b) << c.name;
    EXPECT_EQ(p.GetVariantBool(), c.b ? VARIANT_TRUE : VARIANT_FALSE) << c.name;
    EXPECT_EQ(p.GetByte(), c.byte) << c.name;
    EXPECT_EQ(p.GetLong(), c.l) << c.name;
    EXPECT_EQ(p.GetDouble(), c.d) << c.name;
    EXPECT_EQ(S(p.GetText()), S(c.text)) << c.name;
  }
}

TEST(CmPropValue, DoublesShowFourSignificantDigits) {
  struct Case {
    int eighths;
    const WCHAR* text;
  };
  CmPropValue p;
  p.SetEighths(9876536, true, false, false);  // 1234567.0
  // Only the text is rounded; the stored double keeps every digit.
  EXPECT_EQ(p.GetDouble(), 1234567.0);
  EXPECT_EQ(S(p.GetText()), u"1.235e+06");
  // 98765 eighths are 12345.625. That needs more than four digits before the point, so the text
  // changes to exponent form, while 80 eighths show as 10 without trailing zeros.
  const Case cases[] = {{1, u"0.125"}, {3, u"0.375"}, {80, u"10"}, {100, u"12.5"}, {98765, u"1.235e+04"}};
  for (const auto& c : cases) {
    p.SetEighths(c.eighths, true, false, false);
    EXPECT_EQ(S(p.GetText()), c.text) << c.eighths;
  }
}

TEST(CmPropValue, EighthsRoundTrip) {
  struct Case {
    int v;
    // With scaled set, the value is divided by 8 and stored as a double. It stays an integer if
    // fixed is set, or if it is -1 and minusOneAllowed is set: -1 then reads as -1, otherwise as
    // -0.125.
    bool scaled, fixed, minusOneAllowed;
    int type;
    double shown;  // GetDouble
    int back;      // GetEighths with the same switches
  };
  const Case cases[] = {
      {20, true, false, false, 5, 2.5, 20},   {20, false, false, false, 19, 20, 20},
      {20, true, true, false, 19, 20, 20},    {-1, true, false, true, 19, -1, -1},
      {-1, true, false, false, 5, -0.125, -1}, {0, true, false, false, 5, 0, 0},
      {7, true, false, true, 5, 0.875, 7},
  };
  for (const auto& c : cases) {
    CmPropValue p;
    p.SetEighths(c.v, c.scaled, c.fixed, c.minusOneAllowed);
    EXPECT_EQ(p.GetType(), c.type) << c.v;
    EXPECT_EQ(p.GetDouble(), c.shown) << c.v;
    // The value does not remember the switches, so a reader must pass those used for writing.
    EXPECT_EQ(p.GetEighths(c.scaled, c.fixed, c.minusOneAllowed), c.back) << c.v;
  }
  // A script's 2.5 comes back as 20 eighths; a text from a script as well.
  CmPropValue p;
  p.SetString(u"2.5");
  EXPECT_EQ(p.GetEighths(true, false, false), 20);
  EXPECT_EQ(p.GetEighths(false, false, false), 2);  // unscaled reads the integer
  p.SetString(u"-1");
  // Without the last switch this text would count as a number to scale and give -8.
  EXPECT_EQ(p.GetEighths(true, false, true), -1);
  p.SetEighths(-1, true, false, true);
  EXPECT_EQ(S(p.GetText()), u"-1");
}

TEST(CmPropValue, HugeNumbersDoNotOverflowTheIntegerGetters) {
  // Texts from scripts can hold any number; reading them as eighths clamps
  // instead of casting an out-of-range double.
  struct Case {
    const WCHAR* text;
    int eighths;
  };
  // 268435456 times 8 is 2147483648, one more than INT32_MAX, so it is the smallest whole number
  // that has to be clamped. A text that is not a number gives 0.
  const Case cases[] = {{u"1e300", INT32_MAX}, {u"-1e300", INT32_MIN}, {u"inf", INT32_MAX},
                        {u"nan", 0},           {u"268435456", INT32_MAX}, {u"99999999999", INT32_MAX}};
  for (const auto& c : cases) {
    CmPropValue p;
    p.SetString(c.text);
    EXPECT_EQ(p.GetEighths(true, false, false), c.eighths) << Utf16ToUtf8(c.text);
  }
  CmPropValue p;
  p.SetEighths(INT32_MAX, true, false, false);
  EXPECT_EQ(p.GetEighths(true, false, false), INT32_MAX);
  // INT32_MAX eighths are 268435455.875, which a double holds exactly; the integer getter drops
  // the fraction.
  EXPECT_EQ(p.GetLong(), 268435455);
  p.SetEighths(INT32_MIN, true, false, false);
  EXPECT_EQ(p.GetEighths(true, false, false), INT32_MIN);
  // The unsigned form is 0xF0000000, whose low byte is zero.
  EXPECT_EQ(p.GetByte(), 0x00);  // -268435456 as an unsigned integer, low 8 bits
}

TEST(CmPropValue, FlagsShareTheIntegerWord) {
  CmPropValue p;
  p.SetULong(5);
  p.SetFlag(2, true);
  EXPECT_EQ(p.GetLong(), 7);
  // Every bit asked for must be set: 7 contains 6, but 8 is missing from it, so 8 together with 1
  // fails.
  EXPECT_EQ(p.HasFlags(6), VARIANT_TRUE);
  EXPECT_EQ(p.HasFlags(8 | 1), VARIANT_FALSE);
  p.SetFlag(4, false);
  EXPECT_EQ(p.GetLong(), 3);
  p.SetByte(0x10);  // an integer replaces the flags
  EXPECT_EQ(p.GetFlags(), 0x10u);
  EXPECT_EQ(p.HasFlags(1), VARIANT_FALSE);
  // Flags stay under a text or a boolean, which keep their own values.
  p.SetFlag(0x100, true);
  // The word now holds 0x10 and 0x100, and storing a text does not clear it. Asking for no flags
  // at all succeeds, since none is missing.
  p.SetString(u"x");
  EXPECT_EQ(p.HasFlags(0x110), VARIANT_TRUE);
  EXPECT_EQ(p.HasFlags(0), VARIANT_TRUE);
}

TEST(CmPropValue, RectsAndPairs) {
  CmPropValue p;
  RECT r{10, -20, 300, 4000};
  ASSERT_TRUE(p.SetRect(r));
  EXPECT_EQ(p.GetType(), 31);
  EXPECT_EQ(S(p.GetText()), u"10,-20,300,4000");
  RECT back = p.GetRect();
  EXPECT_EQ(back.left, 10);
  EXPECT_EQ(back.top, -20);
  EXPECT_EQ(back.right, 300);
  EXPECT_EQ(back.bottom, 4000);

  struct RectCase {
    const WCHAR* text;
    LONG l, t, r, b;
  };
  // Missing or unreadable fields count as 0, an empty field still keeps its place, and a fifth
  // field is ignored.
  const RectCase rects[] = {{u"1,2", 1, 2, 0, 0}, {u"", 0, 0, 0, 0}, {u"1,,3,4,5", 1, 0, 3, 4}, {u"a,7", 0, 7, 0, 0}};
  for (const auto& c : rects) {
    p.SetString(c.text);
    RECT g = p.GetRect();
    EXPECT_EQ(g.left, c.l) << Utf16ToUtf8(c.text);
    EXPECT_EQ(g.top, c.t) << Utf16ToUtf8(c.text);
    EXPECT_EQ(g.right, c.r) << Utf16ToUtf8(c.text);
    EXPECT_EQ(g.bottom, c.b) << Utf16ToUtf8(c.text);
  }

  // The separator is not stored apart from the text, so GetPair has to be given the same one. The
  // minus sign belongs to the second number.
  ASSERT_TRUE(p.SetPair(320, -240, u'x'));
  EXPECT_EQ(S(p.GetText()), u"320x-240");
  int a = 0, b = 0;
  p.GetPair(u'x', a, b);
  EXPECT_EQ(a, 320);
  EXPECT_EQ(b, -240);
  p.SetString(u"15");
  // Without the separator the whole text is the first number. The second is written as 0,
  // replacing the -240 left from the call before.
  p.GetPair(u';', a, b);
  EXPECT_EQ(a, 15);
  EXPECT_EQ(b, 0);
  p.SetULong(9);
  p.GetPair(u',', a, b);  // any type reads through its text
  EXPECT_EQ(a, 9);
  EXPECT_EQ(b, 0);
}

TEST(CmPropValue, StringArgumentsAndClear) {
  CmPropValue p;
  // The index is set first to show that neither the later setters nor Clear touches it.
  p.SetIndex(3, 12);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = 42;
  ASSERT_TRUE(p.SetStringArg(&v));
  EXPECT_EQ(p.GetType(), 31);
  EXPECT_EQ(S(p.GetText()), u"42");

  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BYREF | VT_VARIANT;
  // This only points at v, so the boolean put into v below is what SetStringArg reads through the
  // reference.
  byRef.pvarVal = &v;
  v.vt = VT_BOOL;
  v.boolVal = VARIANT_TRUE;
  ASSERT_TRUE(p.SetStringArg(&byRef));
  EXPECT_EQ(S(p.GetText()), u"True");

  VARIANT missing;
  VariantInit(&missing);
  // COM passes an omitted optional argument as this error code. SetStringArg refuses it, so the
  // integer stored just before must survive.
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  p.SetULong(1);
  EXPECT_FALSE(p.SetStringArg(&missing));
  EXPECT_EQ(p.GetType(), 19);  // left as it was

  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, 4);
  p.SetArray(sa);
  p.SetArray(SafeArrayCreateVector(VT_UI1, 0, 2));  // the first array is destroyed (ASan checks)
  p.SetString(u"abc");
  p.SetBool(true);
  // An array, a text and a boolean have been stored in turn, so this shows that nothing of any of
  // them remains.
  p.Clear();
  EXPECT_EQ(p.GetType(), 0);
  EXPECT_EQ(p.GetArray(), nullptr);
  EXPECT_EQ(p.GetLong(), 0);
  EXPECT_FALSE(p.GetBool());
  EXPECT_EQ(S(p.GetText()), u"0");
  EXPECT_EQ(p.GetIndex(), 3);  // which property it is stays
  EXPECT_EQ(p.GetSubIndex(), 12);
  // An empty text reads as empty, unlike a cleared value, which reads as 0.
  p.SetString(u"");
  EXPECT_EQ(S(p.GetText()), u"");  // the text was emptied
}

}  // namespace
