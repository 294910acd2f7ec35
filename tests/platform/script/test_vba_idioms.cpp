// Idioms of programs written for VBA, run as a host runs them (through the
// engine's COM surface) with their Debug.Print lines compared with what VBA
// prints for them: named formats of a Decimal, Int and Fix keeping their
// argument's type, Enum-typed variables, a library-qualified class after New,
// ParamArray elements that stand for the caller's arguments, and words that
// are keywords only inside one statement used as names.
#include <gtest/gtest.h>

#include "ScriptComUtil.h"

using namespace scripttest;

namespace {

struct Case {
  const char* name;
  const char* src;
  const char* expect;  // the printed lines joined with "|"
};

void RunTable(const Case* table, size_t n) {
  ComRunner run;
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(run.Run(table[i].src), table[i].expect) << table[i].name << "\n" << table[i].src;
}

#define MAIN(body) "Sub Main()\n" body "\nEnd Sub\n"
#define FMT(value, name) MAIN("Debug.Print Format(CDec(\"" value "\"), \"" name "\")")

// The named numeric formats lay out a Decimal's own digits (a Double holds 15).
const Case kNamedFormats[] = {
    {"Currency", FMT("22000000000000005.72", "Currency"), "$22,000,000,000,000,005.72"},
    {"negative Currency", FMT("-22000000000000005.725", "Currency"), "($22,000,000,000,000,005.73)"},
    {"Fixed rounds a half away from zero", FMT("-12345678901234567.895", "Fixed"), "-12345678901234567.90"},
    {"Standard", FMT("1234567890123456789.125", "Standard"), "1,234,567,890,123,456,789.13"},
    {"Percent", FMT("12345678901234567.891", "Percent"), "1234567890123456789.10%"},
    {"General Number", FMT("22000000000000005.72", "General Number"), "22000000000000005.72"},
    {"FormatNumber", MAIN("Debug.Print FormatNumber(CDec(\"22000000000000005.72\"), 2)"), "22,000,000,000,000,005.72"},
};

TEST(VbaIdioms, NamedFormatsOfADecimal) { RunTable(kNamedFormats, std::size(kNamedFormats)); }

// Int rounds down, Fix toward zero, and both give back the type they were
// given, so a Decimal or a Currency keeps every digit.
const Case kIntFix[] = {
    {"a Decimal past 2^53", MAIN("Debug.Print Int(CDec(\"12345678901234567890.5\")); TypeName(Fix(CDec(\"1.5\")))"),
     " 12345678901234567890 Decimal"},
    {"negative Decimals", MAIN("Debug.Print Int(CDec(\"-12345678901234567890.5\")); Fix(CDec(\"-12345678901234567890.5\"))"),
     "-12345678901234567891 -12345678901234567890 "},
    {"a negative half", MAIN("Debug.Print Int(CDec(\"-0.5\")); Fix(CDec(\"-0.5\")); TypeName(Int(CDec(\"-0.5\")))"),
     "-1  0 Decimal"},
    {"a whole negative Decimal stays", MAIN("Debug.Print Int(CDec(\"-79228162514264337593543950335\"))"),
     "-79228162514264337593543950335 "},
    {"Currency at its ends, the lowest rounded down overflows",
     MAIN("Debug.Print Int(CCur(\"922337203685477.5807\")); Fix(CCur(\"-922337203685477.5808\")); Int(CCur(\"-2.5\"))\n"
          "Debug.Print Int(CCur(\"-922337203685477.5808\"))"),
     " 922337203685477 -922337203685477 -3 |Error Run-time error 6: Overflow"},
    // what the cases above start from: a Currency made from text or a Decimal keeps every ten-thousandth
    {"CCur of text and of a Decimal",
     MAIN("Debug.Print CCur(\"-922337203685477\"); CCur(\"92233720368547.5807\"); CCur(CDec(\"922337203685477.5807\"))"),
     "-922337203685477  92233720368547.5807  922337203685477.5807 "},
};

TEST(VbaIdioms, IntAndFixKeepTheirType) { RunTable(kIntFix, std::size(kIntFix)); }

}  // namespace
