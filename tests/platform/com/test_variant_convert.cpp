/*
 * Checks VARIANT conversion and comparison by turning values into short text such as "I4:2" and
 * comparing that text. A table of rows drives one parameterised test: each row builds its source,
 * VariantChangeTypeEx converts it, and the HRESULT and described result are matched with the row.
 * Separate tests cover what the table can't express: conversion in place or through references,
 * the typed Var functions, locale lookup, SYSTEMTIME and VarCmp. Two tests change the process-wide
 * default locale and set it back to 0 before they end, since later tests may depend on the
 * default.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/com/VarLocale.h"
#include "platform/kernel/Locale.h"
#include "tests/platform/com/VarTestUtil.h"

using namespace vxcomtest;

namespace {

// A DATE counts days, with day 0 at 30 December 1899, and the fraction is the time of day. Rows
// derive other dates by arithmetic: kFeb1 - 19 is 13 January 2015.
constexpr double kFeb1 = 42036.0;                             // 2015-02-01
// The divisor has to be a double: 13:05 is 47100 seconds, and 47100 / 86400 in integers would be 0
// instead of about 0.545.
constexpr double k1305 = (13 * 3600 + 5 * 60) / 86400.0;     // 13:05:00

// One table row. The source is kept as a function rather than a VARIANT, so a run of the row gets
// a fresh value it may clear, and copying a row never duplicates ownership of a BSTR.
struct Case {
  // Serves as failure message and, with punctuation replaced, as part of the test's name.
  const char* what;
  std::function<VARIANT()> from;
  VARTYPE to;
  USHORT flags;
  LCID lcid;
  // The text carries the type as well as the value, so a right number in the wrong type fails too.
  // CY shows its raw integer, scaled by 10000: 1.23456 becomes 12345.6, rounds to 12346 and reads
  // "CY:12346".
  std::string expect;  // Describe() of the result; ignored on failure
  // Matched exactly, so a row tells DISP_E_OVERFLOW (a number that doesn't fit) from
  // DISP_E_TYPEMISMATCH (no such conversion, or text that doesn't parse).
  HRESULT hr;
};

// Takes over its argument: the value is described, then cleared, so the caller must not clear it
// again. Date rows use it to build their expected text from the same constants, which avoids
// spelling out a long fraction by hand.
std::string D(VARIANT v) {
  std::string s = Describe(v);
  VariantClear(&v);
  return s;
}

// Initialised at run time before main, so Describe and the Make functions used through D must work
// that early. Rounding happens before the range check, with halves going to the even neighbour:
// 32767.5 becomes 32768 and overflows an I2, while -32768.5 becomes -32768 and fits. The same rule
// takes date 42036.5 to 42036. True is -1, which as a UI1 reads 255, yet I4 -1 to UI1 overflows,
// so booleans need their own path. New rows are best added at the end, because a row's index is
// part of its test name.
const Case kCases[] = {
    // Banker's rounding to integers.
    {"2.5 to I2", [] { return MakeR8(2.5); }, VT_I2, 0, 1033, "I2:2", S_OK},
    {"3.5 to I2", [] { return MakeR8(3.5); }, VT_I2, 0, 1033, "I2:4", S_OK},
    {"-2.5 to I2", [] { return MakeR8(-2.5); }, VT_I2, 0, 1033, "I2:-2", S_OK},
    {"-3.5 to I4", [] { return MakeR8(-3.5); }, VT_I4, 0, 1033, "I4:-4", S_OK},
    {"0.5 to I4", [] { return MakeR8(0.5); }, VT_I4, 0, 1033, "I4:0", S_OK},
    {"2.5000001 to I4", [] { return MakeR8(2.5000001); }, VT_I4, 0, 1033, "I4:3", S_OK},
    {"R4 1.5 to UI1", [] { return MakeR4(1.5f); }, VT_UI1, 0, 1033, "UI1:2", S_OK},
    {"CY 2.5 to I4", [] { return MakeCy(25000); }, VT_I4, 0, 1033, "I4:2", S_OK},
    {"CY 3.5 to I4", [] { return MakeCy(35000); }, VT_I4, 0, 1033, "I4:4", S_OK},
    {"DEC 2.5 to I4", [] { return MakeDec(25, 1); }, VT_I4, 0, 1033, "I4:2", S_OK},
    {"DEC -3.5 to I8", [] { return MakeDec(35, 1, true); }, VT_I8, 0, 1033, "I8:-4", S_OK},
    {"text 2.5 to I4", [] { return MakeStr(u"2.5"); }, VT_I4, 0, 1033, "I4:2", S_OK},
    {"text 3.5 to I4", [] { return MakeStr(u"3.5"); }, VT_I4, 0, 1033, "I4:4", S_OK},
    // Ranges.
    {"I4 40000 to I2", [] { return MakeI4(40000); }, VT_I2, 0, 1033, "", DISP_E_OVERFLOW},
    {"R8 32767.5 to I2", [] { return MakeR8(32767.5); }, VT_I2, 0, 1033, "", DISP_E_OVERFLOW},
    {"R8 -32768.5 to I2", [] { return MakeR8(-32768.5); }, VT_I2, 0, 1033, "I2:-32768", S_OK},
    {"I4 -1 to UI1", [] { return MakeI4(-1); }, VT_UI1, 0, 1033, "", DISP_E_OVERFLOW},
    {"I4 255 to UI1", [] { return MakeI4(255); }, VT_UI1, 0, 1033, "UI1:255", S_OK},
    {"R8 1e10 to I4", [] { return MakeR8(1e10); }, VT_I4, 0, 1033, "", DISP_E_OVERFLOW},
    {"R8 1e300 to R4", [] { return MakeR8(1e300); }, VT_R4, 0, 1033, "", DISP_E_OVERFLOW},
    {"I8 max from text", [] { return MakeStr(u"9223372036854775807"); }, VT_I8, 0, 1033, "I8:9223372036854775807",
     S_OK},
    {"I8 max+1 from text", [] { return MakeStr(u"9223372036854775808"); }, VT_I8, 0, 1033, "", DISP_E_OVERFLOW},
    {"text 1e400 to R8", [] { return MakeStr(u"1e400"); }, VT_R8, 0, 1033, "", DISP_E_OVERFLOW},
    {"R8 1e10 to DATE", [] { return MakeR8(1e10); }, VT_DATE, 0, 1033, "", DISP_E_OVERFLOW},
    // Text and numbers, with the locale's separators.
    {"text 1.5 (1033)", [] { return MakeStr(u"1.5"); }, VT_R8, 0, 1033, "R8:1.5", S_OK},
    {"text 1,5 (1031)", [] { return MakeStr(u"1,5"); }, VT_R8, 0, 1031, "R8:1.5", S_OK},
    {"text 1.234,5 (1031)", [] { return MakeStr(u"1.234,5"); }, VT_R8, 0, 1031, "R8:1234.5", S_OK},
    {"text 1,234 (1033)", [] { return MakeStr(u"1,234"); }, VT_I4, 0, 1033, "I4:1234", S_OK},
    {"text blanks", [] { return MakeStr(u"  42 "); }, VT_I4, 0, 1033, "I4:42", S_OK},
    {"text (5)", [] { return MakeStr(u"(5)"); }, VT_I4, 0, 1033, "I4:-5", S_OK},
    {"text 5-", [] { return MakeStr(u"5-"); }, VT_I4, 0, 1033, "I4:-5", S_OK},
    {"text &HFF", [] { return MakeStr(u"&HFF"); }, VT_I4, 0, 1033, "I4:255", S_OK},
    {"text 1.5E3", [] { return MakeStr(u"1.5E3"); }, VT_I4, 0, 1033, "I4:1500", S_OK},
    {"text abc", [] { return MakeStr(u"abc"); }, VT_I4, 0, 1033, "", DISP_E_TYPEMISMATCH},
    {"text empty", [] { return MakeStr(u""); }, VT_R8, 0, 1033, "", DISP_E_TYPEMISMATCH},
    {"text 1.2.3", [] { return MakeStr(u"1.2.3"); }, VT_R8, 0, 1033, "", DISP_E_TYPEMISMATCH},
    {"R8 1.5 to text (1033)", [] { return MakeR8(1.5); }, VT_BSTR, 0, 1033, "BSTR:1.5", S_OK},
    {"R8 1.5 to text (1031)", [] { return MakeR8(1.5); }, VT_BSTR, 0, 1031, "BSTR:1,5", S_OK},
    {"R8 0.1 to text", [] { return MakeR8(0.1); }, VT_BSTR, 0, 1033, "BSTR:0.1", S_OK},
    {"R8 1e20 to text", [] { return MakeR8(1e20); }, VT_BSTR, 0, 1033, "BSTR:1E+20", S_OK},
    {"R8 1e-5 to text", [] { return MakeR8(1e-5); }, VT_BSTR, 0, 1033, "BSTR:1E-05", S_OK},
    {"R8 15 digits to text", [] { return MakeR8(123456789012345.0); }, VT_BSTR, 0, 1033, "BSTR:123456789012345",
     S_OK},
    {"R8 -0 to text", [] { return MakeR8(-0.0); }, VT_BSTR, 0, 1033, "BSTR:0", S_OK},
    {"R4 0.1 to text", [] { return MakeR4(0.1f); }, VT_BSTR, 0, 1033, "BSTR:0.1", S_OK},
    {"I4 to text", [] { return MakeI4(-42); }, VT_BSTR, 0, 1033, "BSTR:-42", S_OK},
    {"CY 1.2345 to text", [] { return MakeCy(12345); }, VT_BSTR, 0, 1033, "BSTR:1.2345", S_OK},
    {"CY 1.5 to text", [] { return MakeCy(15000); }, VT_BSTR, 0, 1031, "BSTR:1,5", S_OK},
    {"DEC 12.5 to text", [] { return MakeDec(125, 1); }, VT_BSTR, 0, 1033, "BSTR:12.5", S_OK},
    {"text to DEC", [] { return MakeStr(u"-12.50"); }, VT_DECIMAL, 0, 1033, "DEC:-125e-1", S_OK},
    {"R8 0.1 to DEC", [] { return MakeR8(0.1); }, VT_DECIMAL, 0, 1033, "DEC:1e-1", S_OK},
    {"R8 1.23456 to CY", [] { return MakeR8(1.23456); }, VT_CY, 0, 1033, "CY:12346", S_OK},
    {"text to CY", [] { return MakeStr(u"2.00005"); }, VT_CY, 0, 1033, "CY:20000", S_OK},
    // Booleans.
    {"True to text ALPHABOOL", [] { return MakeBool(true); }, VT_BSTR, VARIANT_ALPHABOOL, 1033, "BSTR:True", S_OK},
    {"False to text ALPHABOOL", [] { return MakeBool(false); }, VT_BSTR, VARIANT_ALPHABOOL, 1033, "BSTR:False",
     S_OK},
    {"True to text plain", [] { return MakeBool(true); }, VT_BSTR, 0, 1033, "BSTR:-1", S_OK},
    {"True to text LOCALBOOL", [] { return MakeBool(true); }, VT_BSTR, VARIANT_LOCALBOOL, 1031, "BSTR:Wahr", S_OK},
    {"text True", [] { return MakeStr(u"True"); }, VT_BOOL, 0, 1033, "BOOL:-1", S_OK},
    {"text false", [] { return MakeStr(u" false "); }, VT_BOOL, 0, 1033, "BOOL:0", S_OK},
    {"text Wahr (1031)", [] { return MakeStr(u"Wahr"); }, VT_BOOL, 0, 1031, "BOOL:-1", S_OK},
    {"text 0", [] { return MakeStr(u"0"); }, VT_BOOL, 0, 1033, "BOOL:0", S_OK},
    {"text 5", [] { return MakeStr(u"5"); }, VT_BOOL, 0, 1033, "BOOL:-1", S_OK},
    {"text yes", [] { return MakeStr(u"yes"); }, VT_BOOL, 0, 1033, "", DISP_E_TYPEMISMATCH},
    {"True to I4", [] { return MakeBool(true); }, VT_I4, 0, 1033, "I4:-1", S_OK},
    {"True to UI1", [] { return MakeBool(true); }, VT_UI1, 0, 1033, "UI1:255", S_OK},
    {"False to R8", [] { return MakeBool(false); }, VT_R8, 0, 1033, "R8:0", S_OK},
    {"I4 0 to BOOL", [] { return MakeI4(0); }, VT_BOOL, 0, 1033, "BOOL:0", S_OK},
    {"R8 0.1 to BOOL", [] { return MakeR8(0.1); }, VT_BOOL, 0, 1033, "BOOL:-1", S_OK},
    // EMPTY and NULL.
    {"EMPTY to I4", [] { return MakeEmpty(); }, VT_I4, 0, 1033, "I4:0", S_OK},
    {"EMPTY to text", [] { return MakeEmpty(); }, VT_BSTR, 0, 1033, "BSTR:", S_OK},
    {"EMPTY to BOOL", [] { return MakeEmpty(); }, VT_BOOL, 0, 1033, "BOOL:0", S_OK},
    {"EMPTY to DATE", [] { return MakeEmpty(); }, VT_DATE, 0, 1033, "DATE:0", S_OK},
    {"EMPTY to NULL", [] { return MakeEmpty(); }, VT_NULL, 0, 1033, "NULL", S_OK},
    {"NULL to I4", [] { return MakeNull(); }, VT_I4, 0, 1033, "", DISP_E_TYPEMISMATCH},
    {"NULL to text", [] { return MakeNull(); }, VT_BSTR, 0, 1033, "", DISP_E_TYPEMISMATCH},
    {"NULL to NULL", [] { return MakeNull(); }, VT_NULL, 0, 1033, "NULL", S_OK},
    {"I4 to NULL", [] { return MakeI4(1); }, VT_NULL, 0, 1033, "", DISP_E_TYPEMISMATCH},
    {"anything to EMPTY", [] { return MakeStr(u"x"); }, VT_EMPTY, 0, 1033, "EMPTY", S_OK},
    // Dates both ways.
    {"date to text", [] { return MakeDate(kFeb1); }, VT_BSTR, 0, 1033, "BSTR:2/1/2015", S_OK},
    {"date time to text", [] { return MakeDate(kFeb1 + k1305); }, VT_BSTR, 0, 1033, "BSTR:2/1/2015 1:05:00 PM",
     S_OK},
    {"time to text", [] { return MakeDate(k1305); }, VT_BSTR, 0, 1033, "BSTR:1:05:00 PM", S_OK},
    {"zero date to text", [] { return MakeDate(0); }, VT_BSTR, 0, 1033, "BSTR:12:00:00 AM", S_OK},
    {"date time to text (1031)", [] { return MakeDate(kFeb1 + k1305); }, VT_BSTR, 0, 1031,
     "BSTR:01.02.2015 13:05:00", S_OK},
    {"date to text (2057)", [] { return MakeDate(kFeb1); }, VT_BSTR, 0, 2057, "BSTR:01/02/2015", S_OK},
    {"pre-epoch date to text", [] { return MakeDate(-1.25); }, VT_BSTR, 0, 1033, "BSTR:12/29/1899 6:00:00 AM",
     S_OK},
    {"ISO text", [] { return MakeStr(u"2015-02-01"); }, VT_DATE, 0, 1033, D(MakeDate(kFeb1)), S_OK},
    {"US text", [] { return MakeStr(u"2/1/2015"); }, VT_DATE, 0, 1033, D(MakeDate(kFeb1)), S_OK},
    {"US text with time", [] { return MakeStr(u"2/1/2015 13:05:00"); }, VT_DATE, 0, 1033,
     D(MakeDate(kFeb1 + k1305)), S_OK},
    {"ISO text with T", [] { return MakeStr(u"2015-02-01T13:05"); }, VT_DATE, 0, 1033, D(MakeDate(kFeb1 + k1305)),
     S_OK},
    {"time alone", [] { return MakeStr(u"13:05"); }, VT_DATE, 0, 1033, D(MakeDate(k1305)), S_OK},
    {"time with PM", [] { return MakeStr(u"1:05 PM"); }, VT_DATE, 0, 1033, D(MakeDate(k1305)), S_OK},
    {"German text", [] { return MakeStr(u"1.2.2015"); }, VT_DATE, 0, 1031, D(MakeDate(kFeb1)), S_OK},
    {"UK text", [] { return MakeStr(u"1/2/2015"); }, VT_DATE, 0, 2057, D(MakeDate(kFeb1)), S_OK},
    {"month name", [] { return MakeStr(u"Feb 1, 2015"); }, VT_DATE, 0, 1033, D(MakeDate(kFeb1)), S_OK},
    {"day month name", [] { return MakeStr(u"1 February 2015"); }, VT_DATE, 0, 1031, D(MakeDate(kFeb1)), S_OK},
    {"two-digit year", [] { return MakeStr(u"2/1/15"); }, VT_DATE, 0, 1033, D(MakeDate(kFeb1)), S_OK},
    {"swapped day and month", [] { return MakeStr(u"13/1/2015"); }, VT_DATE, 0, 1033, D(MakeDate(kFeb1 - 19)),
     S_OK},
    {"30 February", [] { return MakeStr(u"2/30/2015"); }, VT_DATE, 0, 1033, "", DISP_E_TYPEMISMATCH},
    {"25 o'clock", [] { return MakeStr(u"25:00"); }, VT_DATE, 0, 1033, "", DISP_E_TYPEMISMATCH},
    {"not a date", [] { return MakeStr(u"tomorrow"); }, VT_DATE, 0, 1033, "", DISP_E_TYPEMISMATCH},
    {"a number is no date", [] { return MakeStr(u"42036"); }, VT_DATE, 0, 1033, "", DISP_E_TYPEMISMATCH},
    {"date to R8", [] { return MakeDate(kFeb1 + 0.5); }, VT_R8, 0, 1033, "R8:42036.5", S_OK},
    {"R8 to date", [] { return MakeR8(kFeb1); }, VT_DATE, 0, 1033, "DATE:42036", S_OK},
    {"date to I4 rounds", [] { return MakeDate(kFeb1 + 0.5); }, VT_I4, 0, 1033, "I4:42036", S_OK},
    // Errors and objects.
    {"ERROR to text", [] { return MakeError(DISP_E_PARAMNOTFOUND); }, VT_BSTR, 0, 1033, "", DISP_E_TYPEMISMATCH},
    {"ERROR to I4", [] { return MakeError(5); }, VT_I4, 0, 1033, "I4:5", S_OK},
    {"I4 to ERROR", [] { return MakeI4(5); }, VT_ERROR, 0, 1033, "ERROR:5", S_OK},
    {"I4 to DISPATCH", [] { return MakeI4(1); }, VT_DISPATCH, 0, 1033, "", DISP_E_TYPEMISMATCH},
    {"to a by-reference type", [] { return MakeI4(1); }, VT_BYREF | VT_I4, 0, 1033, "", DISP_E_BADVARTYPE},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// Holds no state of its own; the row arrives through GetParam().
class Convert : public testing::TestWithParam<Case> {};

TEST_P(Convert, Row) {
  const Case& c = GetParam();
  VARIANT src = c.from();
  VARIANT dst;
  // The destination must be a valid VARIANT before the call, because a conversion releases what it
  // held. Starting as VT_EMPTY also gives the failure check below a known value to look for.
  VariantInit(&dst);
  HRESULT hr = VariantChangeTypeEx(&dst, &src, c.lcid, c.flags, c.to);
  EXPECT_EQ(hr, c.hr) << c.what << " gave " << Describe(dst);
  // The text is compared when success was both expected and obtained. Otherwise dst holds no
  // result, or the row has no meaningful text, and the HRESULT check above has already reported
  // any difference.
  if (SUCCEEDED(c.hr) && SUCCEEDED(hr)) {
    EXPECT_EQ(Describe(dst), c.expect) << c.what;
  }
  // Tests the actual result, not the expected one, so a row that fails unexpectedly is held to
  // this rule as well.
  if (FAILED(hr)) {
    EXPECT_EQ(dst.vt, VT_EMPTY) << c.what << ": a failed conversion leaves dest alone";
  }
  // Either variant may own a BSTR. Clearing one that is still VT_EMPTY does nothing, so the
  // failure path needs no special case.
  VariantClear(&dst);
  VariantClear(&src);
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique.
INSTANTIATE_TEST_SUITE_P(Table, Convert, testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = info.param.what;
  // isalnum is undefined for negative values, hence the cast to unsigned char before the call.
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  // The index keeps names apart when labels differ only in punctuation. The first row, "2.5 to
  // I2", becomes "2_5_to_I2_0".
  return n + "_" + std::to_string(info.index);
});

TEST(ConvertMore, InPlaceAndThroughReference) {
  VARIANT v = MakeStr(u"12");
  // Source and destination are the same variant, so the string has to be read before it is
  // released. Afterwards v holds a plain I4 and needs no clearing.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(Describe(v), "I4:12");

  // A by-reference source is read through; the result is a plain value and the
  // referenced variable stays as it was.
  LONG target = 7;
  VARIANT ref = MakeEmpty();
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &target;
  VARIANT out = MakeEmpty();
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Describe(out), "BSTR:7");
  VariantClear(&out);

  VARIANT inner = MakeR8(2.5);
  VARIANT vref = MakeEmpty();
  // A reference to a whole VARIANT takes two steps: follow pvarVal, then convert the value found
  // there by its own type.
  vref.vt = VT_BYREF | VT_VARIANT;
  vref.pvarVal = &inner;
  // The result replaces the reference inside vref and must not be written through it: 2.5 rounds
  // to 2 in vref, while inner keeps R8 2.5.
  ASSERT_EQ(VariantChangeType(&vref, &vref, 0, VT_I2), S_OK);
  EXPECT_EQ(Describe(vref), "I2:2");
  EXPECT_EQ(Describe(inner), "R8:2.5");

  // Failure leaves the destination untouched.
  VARIANT keep = MakeI4(3);
  VARIANT bad = MakeStr(u"x");
  // The destination starts with a real value here, so this catches a conversion that clears it
  // before knowing whether the source can be converted.
  EXPECT_EQ(VariantChangeType(&keep, &bad, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Describe(keep), "I4:3");
  VariantClear(&bad);
}

TEST(ConvertMore, IntegerOfTheWantedTypeIsCopied) {
  // Held, referenced, and the reference converted in place: each a plain copy
  // of the value, the referenced variable as it was, a string destination freed.
  SHORT i2 = -5;
  LONG i4 = -70000;
  BYTE u1 = 200;
  // The values are picked to expose a copy of the wrong width or sign: -70000 needs more than 16
  // bits, -2^40 more than 32, and 200 would read as -56 in a signed byte.
  LONGLONG i8 = -(1LL << 40);
  // Hides the table's Case inside this test; the two types are unrelated.
  struct Case {
    VARTYPE vt;
    void* where;
    const char* expect;
  } cases[] = {{VT_I2, &i2, "I2:-5"}, {VT_I4, &i4, "I4:-70000"}, {VT_UI1, &u1, "UI1:200"}, {VT_I8, &i8, "I8:-1099511627776"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    VARIANT ref = MakeEmpty();
    ref.vt = static_cast<VARTYPE>(VT_BYREF | c.vt);
    // byref is the untyped pointer member of the union, which lets one loop serve four pointer
    // types.
    ref.byref = c.where;
    // Begins with a string so that the integer copy has to release a BSTR before overwriting it.
    VARIANT out = MakeStr(u"old");
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, c.vt), S_OK);
    EXPECT_EQ(Describe(out), c.expect);
    VARIANT again = MakeEmpty();
    // Here the source holds the value itself instead of pointing to it.
    ASSERT_EQ(VariantChangeType(&again, &out, 0, c.vt), S_OK);
    EXPECT_EQ(Describe(again), c.expect);
    // Comes last because it turns ref into a plain value, after which it no longer refers to the
    // variable.
    ASSERT_EQ(VariantChangeType(&ref, &ref, 0, c.vt), S_OK);
    EXPECT_EQ(Describe(ref), c.expect);
  }
  EXPECT_EQ(i2, -5);
  EXPECT_EQ(i4, -70000);
  // A null reference is refused, as before.
  VARIANT nullRef = MakeEmpty();
  nullRef.vt = VT_BYREF | VT_I4;
  nullRef.plVal = nullptr;
  VARIANT out = MakeEmpty();
  // Pins down only that the call doesn't succeed, not which error it returns.
  EXPECT_NE(VariantChangeType(&out, &nullRef, 0, VT_I4), S_OK);
}

// Calls the typed functions directly. They return an HRESULT and write through the last argument,
// so the variables are reused from check to check, and a BSTR must be freed before its pointer is
// overwritten by the next call.
TEST(ConvertMore, PointFunctions) {
  double d = 0;
  EXPECT_EQ(VarR8FromStr(u"1,25", 1031, 0, &d), S_OK);
  EXPECT_EQ(d, 1.25);
  LONG l = 0;
  EXPECT_EQ(VarI4FromStr(u"-2.5", 1033, 0, &l), S_OK);
  EXPECT_EQ(l, -2);
  // 3000000000 is valid text but exceeds the LONG maximum of 2147483647, so this is an overflow
  // and not a type mismatch.
  EXPECT_EQ(VarI4FromStr(u"3000000000", 1033, 0, &l), DISP_E_OVERFLOW);
  DATE dt = 0;
  EXPECT_EQ(VarDateFromStr(u"2015-02-01 13:05:00", 1033, 0, &dt), S_OK);
  EXPECT_DOUBLE_EQ(dt, kFeb1 + k1305);
  BSTR b = nullptr;
  EXPECT_EQ(VarBstrFromR8(1234.5, 1031, 0, &b), S_OK);
  // The locale supplies the decimal comma, but no thousands separator is inserted, although 1031
  // accepts one when reading.
  EXPECT_EQ(std::u16string(b), u"1234,5");
  SysFreeString(b);
  // The flag drops the time from a value that has both parts; VAR_TIMEVALUEONLY below drops the
  // date.
  EXPECT_EQ(VarBstrFromDate(kFeb1 + k1305, 1033, VAR_DATEVALUEONLY, &b), S_OK);
  EXPECT_EQ(std::u16string(b), u"2/1/2015");
  SysFreeString(b);
  EXPECT_EQ(VarBstrFromDate(kFeb1 + k1305, 1033, VAR_TIMEVALUEONLY, &b), S_OK);
  EXPECT_EQ(std::u16string(b), u"1:05:00 PM");
  SysFreeString(b);
  EXPECT_EQ(VarBstrFromBool(VARIANT_TRUE, 1033, VARIANT_ALPHABOOL, &b), S_OK);
  EXPECT_EQ(std::u16string(b), u"True");
  SysFreeString(b);
  CY cy{};
  EXPECT_EQ(VarCyFromR8(-2.00005, &cy), S_OK);
  EXPECT_EQ(cy.int64, -20000);  // half to even at the fourth decimal
  DECIMAL dec{};
  EXPECT_EQ(VarDecFromStr(u"79228162514264337593543950335", 1033, 0, &dec), S_OK);  // 2^96 - 1
  // 2^96 - 1 sets all 96 bits of the integer part: 32 in Hi32 and 64 in Lo64. The next number up
  // would need a 97th bit, hence the overflow below.
  EXPECT_EQ(dec.Hi32, 0xFFFFFFFFu);
  EXPECT_EQ(dec.Lo64, ~0ull);
  EXPECT_EQ(VarDecFromStr(u"79228162514264337593543950336", 1033, 0, &dec), DISP_E_OVERFLOW);
  // The text has 29 decimals. Excess decimals are rounded away and the call still succeeds, unlike
  // excess digits before the point.
  EXPECT_EQ(VarDecFromStr(u"0.12345678901234567890123456789", 1033, 0, &dec), S_OK);
  EXPECT_EQ(dec.scale, 28);  // rounded to the 28 decimals a DECIMAL holds
}

TEST(ConvertMore, DefaultLocaleFollowsSetting) {
  // An unknown locale is refused here, whereas FindVarLocale below falls back to a known one.
  EXPECT_FALSE(vx::SetDefaultVarLocale(9999));
  ASSERT_TRUE(vx::SetDefaultVarLocale(1031));
  double d = 0;
  // LOCALE_USER_DEFAULT is resolved at the time of the call, so the same text gives 2.5 under 1031
  // and 25 under 1033.
  EXPECT_EQ(VarR8FromStr(u"2,5", LOCALE_USER_DEFAULT, 0, &d), S_OK);
  EXPECT_EQ(d, 2.5);
  ASSERT_TRUE(vx::SetDefaultVarLocale(1033));
  EXPECT_EQ(VarR8FromStr(u"2,5", LOCALE_USER_DEFAULT, 0, &d), S_OK);
  EXPECT_EQ(d, 25.0);  // ',' separates thousands in 1033
  // 0 removes the pinned locale. Left in place, it would affect later tests that use the default.
  ASSERT_TRUE(vx::SetDefaultVarLocale(0));
  // An unknown sublanguage falls back to its primary language, an unknown
  // language to 1033.
  EXPECT_EQ(vx::FindVarLocale(0x1C07).lcid, 1031u);
  EXPECT_EQ(vx::FindVarLocale(0x0C07).lcid, 3079u);  // de-AT is a locale of its own
  EXPECT_EQ(vx::FindVarLocale(0x03FF).lcid, 1033u);
}

TEST(ConvertMore, DefaultLocaleFollowsProcessLocale) {
  // Needs a process with no pinned locale left by an earlier test.
  ASSERT_EQ(vx::DefaultVarLocale(), 1033u);  // the tests run with LC_ALL=C
  vx::SetProcessLocale(1031);
  double d = 0;
  EXPECT_EQ(VarR8FromStr(u"2,5", LOCALE_USER_DEFAULT, 0, &d), S_OK);
  EXPECT_EQ(d, 2.5);
  ASSERT_TRUE(vx::SetDefaultVarLocale(1033));  // a pinned locale wins over the process locale
  EXPECT_EQ(VarR8FromStr(u"2,5", LOCALE_USER_DEFAULT, 0, &d), S_OK);
  EXPECT_EQ(d, 25.0);
  // Both settings have to be undone: with the pin gone, the process locale of 1031 would take
  // effect again.
  ASSERT_TRUE(vx::SetDefaultVarLocale(0));
  vx::SetProcessLocale(0);
  EXPECT_EQ(vx::DefaultVarLocale(), 1033u);
}

// The facts come from the kernel's locale table: separators as they are,
// date order, day padding and clock read from the locale's pictures.
TEST(ConvertMore, LocaleFactsFromKernelTable) {
  struct Case {
    LCID lcid;
    char16_t decimalSep, thousandSep;
    vx::DateOrder order;
    char16_t dateSep;
    // twoDigit pads day and month, as in 01/02/2015 for 2057 against 2/1/2015 for 1033. clock12
    // selects 1:05:00 PM over 13:05:00.
    bool twoDigit, clock12;
    // The word that VARIANT_LOCALBOOL writes for True and that text is matched against when
    // converted to a boolean.
    const char16_t* trueName;
  };
  const Case cases[] = {
      {1033, u'.', u',', vx::DateOrder::MDY, u'/', false, true, u"True"},
      {2057, u'.', u',', vx::DateOrder::DMY, u'/', true, false, u"True"},
      {1031, u',', u'.', vx::DateOrder::DMY, u'.', true, false, u"Wahr"},
      {1036, u',', u'\u00A0', vx::DateOrder::DMY, u'/', true, false, u"Vrai"},
      {1040, u',', u'.', vx::DateOrder::DMY, u'/', true, false, u"Vero"},
      {3082, u',', u'.', vx::DateOrder::DMY, u'/', true, false, u"Verdadero"},
      {1043, u',', u'.', vx::DateOrder::DMY, u'-', false, false, u"Waar"},
      {1053, u',', u'\u00A0', vx::DateOrder::YMD, u'-', true, false, u"Sant"},
      {3079, u',', u'\u00A0', vx::DateOrder::DMY, u'.', true, false, u"Wahr"},  // de-AT: own separators, de-DE dates
  };
  for (const auto& c : cases) {
    const vx::VarLocale& l = vx::FindVarLocale(c.lcid);
    // Shows that the locale itself was found: a fallback from 3079 to its primary language would
    // report 1031.
    EXPECT_EQ(l.lcid, c.lcid);
    EXPECT_EQ(l.decimalSep, c.decimalSep) << c.lcid;
    EXPECT_EQ(l.thousandSep, c.thousandSep) << c.lcid;
    EXPECT_EQ(l.order, c.order) << c.lcid;
    EXPECT_EQ(l.dateSep, c.dateSep) << c.lcid;
    EXPECT_EQ(l.twoDigitDayMonth, c.twoDigit) << c.lcid;
    EXPECT_EQ(l.clock12, c.clock12) << c.lcid;
    // Building a string makes this compare the characters; two pointers would be compared by
    // address.
    EXPECT_EQ(std::u16string(l.trueName), c.trueName) << c.lcid;
  }
}

TEST(SystemTime, RoundTripAndWeekday) {
  SYSTEMTIME st{};
  ASSERT_TRUE(VariantTimeToSystemTime(kFeb1 + k1305, &st));
  EXPECT_EQ(st.wYear, 2015);
  EXPECT_EQ(st.wMonth, 2);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wDayOfWeek, 0);  // a Sunday
  EXPECT_EQ(st.wHour, 13);
  EXPECT_EQ(st.wMinute, 5);
  double back = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &back));
  // Allows a few units in the last place, because the time of day is a fraction that a double
  // can't hold exactly.
  EXPECT_DOUBLE_EQ(back, kFeb1 + k1305);

  // For a negative DATE the whole part counts days backwards but the fraction still runs forwards:
  // -1 is 29 December 1899 and .25 adds six hours, giving 06:00 on that day and not 18:00 the day
  // before.
  ASSERT_TRUE(VariantTimeToSystemTime(-1.25, &st));
  EXPECT_EQ(st.wDay, 29);
  EXPECT_EQ(st.wHour, 6);
  EXPECT_EQ(st.wDayOfWeek, 5);  // 29 Dec 1899 was a Friday
  // 23:59:59.6 rounds up into the next day.
  ASSERT_TRUE(VariantTimeToSystemTime(kFeb1 + (86399.6 / 86400.0), &st));
  EXPECT_EQ(st.wDay, 2);
  EXPECT_EQ(st.wHour, 0);

  // 3e6 days lies beyond 31 December 9999, day 2958465, the last a DATE can hold.
  EXPECT_FALSE(VariantTimeToSystemTime(3e6, &st));
  // The third field is the weekday and the fourth the day, so this is 29 February 2015, which
  // doesn't exist. It must be refused, not carried over into March.
  SYSTEMTIME bad{2015, 2, 0, 29, 0, 0, 0, 0};
  EXPECT_FALSE(SystemTimeToVariantTime(&bad, &back));
}

TEST(VarCmpTest, OrderAcrossTypes) {
  VARIANT a = MakeI4(2), b = MakeR8(2.5), c = MakeCy(25000), s1 = MakeStr(u"abc"), s2 = MakeStr(u"ABD"),
          n = MakeNull(), e = MakeEmpty();
  // Mixed numeric types compare by value. Converting 2.5 to the other side's I4 would round it to
  // 2 and wrongly report equality.
  EXPECT_EQ(VarCmp(&a, &b, 1033, 0), VARCMP_LT);
  EXPECT_EQ(VarCmp(&b, &c, 1033, 0), VARCMP_EQ);
  EXPECT_EQ(VarCmp(&c, &a, 1033, 0), VARCMP_GT);
  EXPECT_EQ(VarCmp(&s1, &s2, 1033, 0), VARCMP_GT);  // 'a' > 'A' by code unit
  // With case ignored, the first difference is 'c' against 'D', so the order turns round.
  EXPECT_EQ(VarCmp(&s1, &s2, 1033, NORM_IGNORECASE), VARCMP_LT);
  // A number sorts before a string that isn't numeric, instead of the comparison failing.
  EXPECT_EQ(VarCmp(&a, &s1, 1033, 0), VARCMP_LT);
  // NULL has no order, so the answer is a separate code that callers must handle apart from less,
  // equal and greater.
  EXPECT_EQ(VarCmp(&a, &n, 1033, 0), VARCMP_NULL);
  EXPECT_EQ(VarCmp(&e, &a, 1033, 0), VARCMP_LT);
  // As doubles both values would round to 2^63 and compare equal, so I8 operands have to be
  // compared as integers.
  VARIANT big = MakeI8(INT64_MAX), big2 = MakeI8(INT64_MAX - 1);
  EXPECT_EQ(VarCmp(&big2, &big, 1033, 0), VARCMP_LT);  // no loss through doubles
  // The two strings are the only variants here that own memory.
  VariantClear(&s1);
  VariantClear(&s2);
}

}  // namespace
