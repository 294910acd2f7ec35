/*
 * Checks CmFormat's conversion of values to text, under number, text, truth and date pictures,
 * against tables of expected results. A row's value and picture go through Format, and the result
 * is compared as UTF-16 text, with null kept apart from empty. Since the results depend on the
 * user locale, LC_ALL is set before a formatter is used and put back afterwards. Tests on the
 * fixture run in US English, while the last locale test switches to German and then French itself.
 * The variant helpers, the JDE day numbers and the tokenizer are also called directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/CmFormat.h"
#include "platform/base/Utf16.h"
#include "platform/com/Bstr.h"

namespace {

// A null result becomes a visible marker, so it fails against an expected empty string instead of
// passing as one or crashing the comparison.
std::u16string S(const WCHAR* w) { return w ? std::u16string(w) : u"<null>"; }

// Runs a test under one user locale and puts the environment back afterwards.
class ScopedLocale {
 public:
  // The old value is copied into m_old before setenv runs, because the pointer from getenv may
  // stop being valid once the environment changes.
  explicit ScopedLocale(const char* name) {
    const char* old = std::getenv("LC_ALL");
    m_had = old != nullptr;
    if (old) m_old = old;
    setenv("LC_ALL", name, 1);
  }
  // An LC_ALL that was absent is removed again rather than set to an empty string; m_had keeps
  // these two states apart.
  ~ScopedLocale() {
    if (m_had)
      setenv("LC_ALL", m_old.c_str(), 1);
    else
      unsetenv("LC_ALL");
  }

 private:
  bool m_had = false;
  std::string m_old;
};

struct Case {
  const WCHAR* value;
  const WCHAR* format;
  const WCHAR* result;
};

// One formatter serves all rows of a table, so a row also fails if state left by an earlier row
// leaks into it. S copies each result before the next Format call. The message is built only when
// a row fails.
void RunCases(const Case* begin, const Case* end, int firstDay = 1, int firstWeek = 1) {
  CmFormat f;
  for (const Case* c = begin; c != end; ++c)
    EXPECT_EQ(S(f.Format(c->value, c->format, firstDay, firstWeek)), S(c->result))
        << Utf16ToUtf8(c->value) << " | " << Utf16ToUtf8(c->format);
}

// Googletest builds a new fixture for each test, so the locale is set before the test body and
// restored after it, even when an assertion ends the body early.
class FormatTest : public ::testing::Test {
 protected:
  ScopedLocale m_locale{"en_US.UTF-8"};
};

// "0" forces a digit and "#" shows one only if it is there: 12 under "00000" is "00012", while 0
// under "#" is empty. Surplus decimals are rounded, so 12345.678 under "0.00" ends in .68. A value
// that is no number gives empty text, not null.
TEST_F(FormatTest, NumberPictures) {
  const Case cases[] = {
      {u"1234.5", u"#,##0.00", u"1,234.50"},
      {u"1000", u"#,##0.00", u"1,000.00"},
      {u"5", u"$#,##0.00", u"$5.00"},
      {u"-1234.5", u"#,##0.00", u"-1,234.50"},
      {u"1234567", u"#,##0", u"1,234,567"},
      {u"1.5", u"0.##", u"1.5"},
      {u"1.05", u"0.##", u"1.05"},
      {u"1", u"0.##", u"1."},
      {u"7", u"0.", u"7."},  // the point is kept, not turned into a padding zero
      {u"12", u"00000", u"00012"},
      {u"12", u"#####", u"12"},
      {u"0", u"#", u""},
      {u"0", u"#,##0", u"0"},
      {u"12345.678", u"0.00", u"12345.68"},
      {u"0.5", u"#0%", u"0%"},  // "%" after the last placeholder is written; no scaling
      {u"3", u"0 kg", u"3 kg"},
      {u"2.5", u"0.0 m", u"2.5 m"},
      {u"abc", u"0.00", u""},
      {u"", u"0.00", u""},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST_F(FormatTest, NamedNumberFormats) {
  const Case cases[] = {
      {u"5", u"Currency", u"$5.00"},
      {u"1234567.891", u"Standard", u"1,234,567.89"},
      {u"3.14159", u"Fixed", u"3.14"},
      {u"0.25", u"Percent", u"0.25%"},
      {u"0.5", u"Percent", u"0.50%"},
      {u"1234.5", u"General Number", u"1234.5"},
      {u"1234.5", u"Scientific", u"1.23E+03"},
      {u"0.05", u"Scientific", u"5.00E-02"},
      {u"0", u"Scientific", u"0.00E+00"},
      {u"9.5", u"Scientific", u"9.50E+00"},
      {u"-1234.5", u"Scientific", u"-1.23E+03"},
      {u"abc", u"Scientific", u""},
  };
  RunCases(std::begin(cases), std::end(cases));
}

// The exponent letter keeps the case used in the picture, and the exponent grows past its zeros
// when needed, as 1e100 shows. When rounding lifts the mantissa to ten it must be normalized
// again: 99999 is 9.9999E+04, which rounds to 10.0 and is shown as "1.0E+05".
TEST_F(FormatTest, ScientificPictures) {
  const Case cases[] = {
      {u"1234.5", u"0.0e+00", u"1.2e+03"},
      {u"1234.5", u"0.E+00", u"1.E+03"},
      {u"0.00012", u"0.000E-00", u"1.200E-04"},  // the picture's own sign is not used
      {u"1e100", u"0.00E+00", u"1.00E+100"},
      {u"9.999", u"0.00E+00", u"1.00E+01"},  // rounding carries into the exponent
      {u"99999", u"0.0E+00", u"1.0E+05"},
      {u"0", u"0.0E+0", u"0.0E+0"},          // zero shows the picture
      {u"1234.5", u"0E+00", u""},            // no point
      {u"1234.5", u"E0.00", u""},            // no letter after the decimals
  };
  RunCases(std::begin(cases), std::end(cases));
}

// Placeholders fill from the left, and "@" pads with a space where "&" adds nothing. A leading "!"
// fills from the right, which changes what happens to surplus text: "abcd" under "!@@@" loses its
// first letter, whereas "abcdef" under "@@" keeps everything.
TEST_F(FormatTest, TextPictures) {
  const Case cases[] = {
      {u"5551234", u"@@@-@@@@", u"555-1234"},
      {u"ab", u"&&&&", u"ab"},
      {u"abcd", u"!@@@", u"bcd"},
      {u"abc", u">", u"ABC"},
      {u"ABC", u"<", u"abc"},
      {u"ab", u"@@@@", u"ab  "},
      {u"ab", u"!@@@@", u"  ab"},
      {u"abcdef", u"@@", u"abcdef"},  // what the placeholders leave is appended
      {u"abc", u"!(@@@@)", u"( abc)"},
      {u"5551234", u"(@@@) @@@-@@@@", u"(555) 123-4   "},
      {u"xy", u">@-@", u"X-Y"},
      {u"", u"@@", u"  "},
  };
  RunCases(std::begin(cases), std::end(cases));
}

// Nonzero numbers count as true, so both -1 and 7 do, and the word "True" is accepted as well.
// Text that is neither gives empty text, and so do a null, an empty and a lone "|" picture.
TEST_F(FormatTest, TruthAndOddFormats) {
  const Case cases[] = {
      {u"1", u"Yes/No", u"Yes"},     {u"0", u"Yes/No", u"No"},     {u"True", u"True/False", u"True"},
      {u"-1", u"True/False", u"True"}, {u"0", u"On/Off", u"Off"},  {u"7", u"On/Off", u"On"},
      {u"abc", u"Yes/No", u""},      {u"1", u"|", u""},            {u"1", u"", u""},
      {u"1", nullptr, u""},
  };
  RunCases(std::begin(cases), std::end(cases));
}

// 1 February 2015 was a Sunday.
TEST_F(FormatTest, DatesAndTimes) {
  // Day and month differ and both are below 13, so a reading in the wrong order would still be a
  // valid date but would show in the results.
  const WCHAR* when = u"2/1/2015 14:30:05";
  // "mm" depends on what precedes it: minutes after an hour, otherwise the month. "y" is the day
  // of the year, 31 days of January plus 1 giving 32. "ww" is 6 because 1 January falls in week 1
  // and the Sundays 4, 11, 18 and 25 January and 1 February open weeks 2 to 6.
  const Case cases[] = {
      {when, u"Short Date", u"2/1/2015"},
      {when, u"INT32 Date", u"Sunday, February 01, 2015"},
      {when, u"INT32 Time", u"2:30:05 PM"},
      {when, u"Short Time", u"14:30"},
      {when, u"Medium Time", u"14:30 PM"},  // the designator follows the 24-hour hours
      {when, u"General Date", u"2/1/2015 2:30:05 PM"},
      {when, u"c", u"2/1/2015 2:30:05 PM"},
      {when, u"ttttt", u"2:30:05 PM"},
      {when, u"ddddd", u"2/1/2015"},
      {when, u"dddddd", u"Sunday, February 01, 2015"},
      {when, u"dd/mm/yyyy", u"01/02/2015"},
      {when, u"mmmm d, yyyy", u"February 1, 2015"},
      {when, u"dddd", u"Sunday"},
      {when, u"ddd d mmm yy", u"Sun 1 Feb 15"},
      {when, u"hh:nn:ss", u"14:30:05"},
      {when, u"h:n", u"14:30"},
      {when, u"hh:mm", u"14:30"},
      {when, u"HH:mm", u"14:30"},  // minutes after an upper-case hour too, not the month
      {when, u"mm hh:mm", u"02 14:30"},  // month before the hour, minutes after it
      {when, u"y", u"32"},
      {when, u"q", u"1"},
      {when, u"w", u"1"},
      {when, u"ww", u"6"},
      {when, u"AMPM", u"PM"},
      {when, u"AM/PM", u"PM"},
      {when, u"am/pm", u"pm"},
      {when, u"A/P", u"P"},
      {when, u"a/p", u"p"},
      {when, u"AM/PM hh:mm", u"PM 02:30"},  // after a designator "h" is the 12-hour clock
      {when, u"hh:mm AM/PM", u"14:30 PM"},
      {when, u"\\at hh", u"at 14"},
      {when, u"\\ hh", u" 14"},  // an escaped delimiter
      {when, u"hh\\", u"14\\"},
      {u"9:05:00", u"n", u"5"},
      {u"9:05:00", u"nn", u"05"},
      {u"8/15/2015", u"q", u"3"},
      {u"abc", u"dd/mm/yyyy", u""},
      {u"abc", u"Short Date", u""},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST_F(FormatTest, WeekdayAndWeekRules) {
  struct WeekCase {
    const WCHAR* value;
    const WCHAR* format;
    // firstDay runs from 1 for Sunday to 7 for Saturday. firstWeek picks week 1: 1 takes the week
    // holding 1 January, 2 the first with at least four days in the new year, 3 the first full
    // week. In 2015 the opening week has three days, Thursday to Saturday, so under 2 and 3
    // counting starts on 4 January.
    int firstDay, firstWeek;
    const WCHAR* result;
  };
  const WeekCase cases[] = {
      {u"2/1/2015", u"w", 1, 1, u"1"},  // Sunday, weeks from Sunday
      {u"2/1/2015", u"w", 2, 1, u"7"},  // weeks from Monday
      {u"2/1/2015", u"w", 0, 1, u"1"},  // 0 means Sunday
      {u"2/7/2015", u"w", 7, 1, u"1"},  // a Saturday, weeks from Saturday
      {u"2/1/2015", u"ww", 1, 1, u"6"},
      {u"2/1/2015", u"ww", 1, 2, u"5"},  // 1 January 2015 was a Thursday
      {u"2/1/2015", u"ww", 1, 3, u"5"},
      {u"1/1/2016", u"ww", 1, 1, u"1"},
      {u"1/1/2016", u"ww", 1, 2, u"52"},  // still in the last week of 2015
      {u"1/1/2016", u"ww", 1, 3, u"52"},
      {u"1/4/2015", u"ww", 1, 3, u"1"},  // the first Sunday of 2015
  };
  for (const auto& c : cases) {
    CmFormat f;
    EXPECT_EQ(S(f.Format(c.value, c.format, c.firstDay, c.firstWeek)), S(c.result))
        << Utf16ToUtf8(c.value) << " " << Utf16ToUtf8(c.format) << " " << c.firstDay << " " << c.firstWeek;
  }
}

// A JDE date is (year - 1900) * 1000 plus the day of the year: 115032 is 2015, day 32, so 1
// February. The marker needs a comma and a picture after it; alone it gives empty text.
TEST_F(FormatTest, JdeDates) {
  const Case cases[] = {
      {u"115032", u"JDEDTE, Short Date", u"2/1/2015"},
      {u"115032", u"JDEDTE,Short Date", u"2/1/2015"},
      {u"115032", u"JDEDTE,dd/mm/yyyy", u"01/02/2015"},
      {u"115366", u"JDEDTE,Short Date", u"1/1/2016"},  // day 366 of 2015 runs on into 2016
      {u"100060", u"JDEDTE,Short Date", u"2/29/2000"},
      {u"99365", u"JDEDTE,Short Date", u"12/31/1999"},
      {u"abc", u"JDEDTE,Short Date", u""},
      {u"115032", u"JDEDTE", u""},
      {u"115032", u"JDEDTEX,Short Date", u""},  // not the marker: a picture with an "E"
  };
  RunCases(std::begin(cases), std::end(cases));

  struct Jde {
    LONG value;
    bool ok;
    DATE date;
  };
  // DATE counts days from 30 December 1899. Input 0 means day 0 of 1900, which is 31 December 1899
  // and so DATE 1. 9000000 would be the year 10900, beyond the last DATE year, 9999, and is
  // refused.
  const Jde jde[] = {{115032, true, 42036}, {100001, true, 36526}, {99365, true, 36525}, {0, true, 1},
                     {9000000, false, 0}};
  for (const auto& j : jde) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = j.value;
    // No row expects -5, so a call that answers true without storing a date is caught.
    DATE d = -5;
    EXPECT_EQ(CmFormat::JdeToDate(v, d), j.ok) << j.value;
    if (j.ok) {
      EXPECT_EQ(d, j.date) << j.value;
    }
  }
}

TEST_F(FormatTest, NextToken) {
  struct Tok {
    const WCHAR* picture;
    const WCHAR* token;
    const WCHAR* rest;  // null at the end
  };
  const Tok cases[] = {
      {u"hh:mm", u"hh", u":mm"}, {u":mm", u":", u"mm"}, {u"mm", u"mm", nullptr},
      {u" x", u" ", u"x"},       {u"", u"", nullptr},   {nullptr, u"", nullptr},
  };
  for (const auto& c : cases) {
    CstrBuf token;
    // A delimiter comes back as a token of its own, so ":mm" yields ":" and leaves "mm". The rest
    // is null once the picture is used up, which is how a caller's loop can end.
    const WCHAR* rest = CmFormat::NextToken(c.picture, u" :", token);
    EXPECT_EQ(S(token.GetText()), S(c.token));
    EXPECT_EQ(rest ? S(rest) : u"<null>", c.rest ? S(c.rest) : u"<null>");
  }
}

TEST_F(FormatTest, LongOutputsStayInTheirRoom) {
  CmFormat f;
  // A date picture whose text would not fit the 256-unit date buffer gives
  // nothing rather than a cut or overrun text.
  std::u16string longPicture;
  // 60 repeats of five units make 300, over the limit; the 40 used below make 200 and fit.
  for (int i = 0; i < 60; ++i) longPicture += u"yyyy/";
  EXPECT_EQ(S(f.Format(u"2/1/2015", longPicture.c_str())), u"");
  std::u16string fits;
  for (int i = 0; i < 40; ++i) fits += u"yyyy/";
  std::u16string fitted;
  for (int i = 0; i < 40; ++i) fitted += u"2015/";
  EXPECT_EQ(S(f.Format(u"2/1/2015", fits.c_str())), fitted);

  // Numbers and texts grow as needed.
  std::u16string zeros = u"0." + std::u16string(400, u'0');
  std::u16string expect = u"1." + std::u16string(400, u'0');
  EXPECT_EQ(S(f.Format(u"1", zeros.c_str())), expect);
  std::u16string many(1000, u'@');
  EXPECT_EQ(S(f.Format(u"x", many.c_str())), u"x" + std::u16string(999, u' '));
  // 1e300 has 301 digits before the point, and grouping them in threes adds 300 / 3 = 100
  // separators.
  EXPECT_EQ(S(f.Format(u"1e300", u"#,##0")).size(), 301u + 100u);
}

// This test does without the fixture because each block sets its own locale. The blocks' braces
// matter: the German setting is undone before the French one is saved and applied.
TEST(FormatLocale, SeparatorsOfTheUserLocale) {
  {
    // Values are read in the locale's own forms, as people there type them.
    ScopedLocale de("de_DE.UTF-8");
    const Case cases[] = {
        {u"1234,5", u"#,##0.00", u"1.234,50"},
        {u"1.234,5", u"#,##0.00", u"1.234,50"},
        {u"0,25", u"Percent", u"0,25%"},  // read as 25 in the invariant form
        {u"1", u"0.##", u"1,"},
        {u"01.02.2015 14:30:05", u"Short Date", u"01.02.2015"},
        {u"01.02.2015 14:30:05", u"INT32 Date", u"Sonntag, 1. Februar 2015"},
        {u"01.02.2015 14:30:05", u"General Date", u"01.02.2015 14:30:05"},
        {u"01.02.2015 14:30:05", u"dd/mm/yyyy", u"01/02/2015"},  // a "/" inside a token is copied
        {u"01.02.2015 14:30:05", u"dd / mm / yyyy", u"01 . 02 . 2015"},
    };
    RunCases(std::begin(cases), std::end(cases));
  }
  {
    // French groups digits with a no-break space, U+00A0, not a plain one, and reads 01/02/2015
    // day first, hence February.
    ScopedLocale fr("fr_FR.UTF-8");
    const Case cases[] = {
        {u"1234,5", u"#,##0.00", u"1\u00A0234,50"},
        {u"01/02/2015", u"mmmm", u"f\u00E9vrier"},
    };
    RunCases(std::begin(cases), std::end(cases));
  }
}

TEST_F(FormatTest, HelpersTakeVariants) {
  CmFormat f;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = 0.5;
  EXPECT_EQ(S(f.FormatNumber(v, u"0.000")), u"0.500");
  // 0.5 counts as true, so the value is not cut to an integer before the test for zero.
  EXPECT_EQ(S(f.YesNo(v)), u"Yes");
  v.vt = VT_DATE;
  v.date = 42036.75;  // 1 February 2015 18:00
  EXPECT_EQ(S(f.FormatTimeLocale(v, 0, u"HH:MM")), u"18:00");  // 'M' read as minutes
  EXPECT_EQ(S(f.FormatDateLocale(v, 0, u"YYYY-mm-DD")), u"2015-02-01");
  // With a null picture the locale's own time form is used.
  EXPECT_EQ(S(f.FormatTimeLocale(v, 0, nullptr)), u"6:00:00 PM");
  EXPECT_EQ(S(f.FormatDateTime(u"ddddd", v, 1, 1)), u"2/1/2015");
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"hello");
  EXPECT_EQ(S(f.FormatText(v, u"@@@@@@@")), u"hello  ");
  EXPECT_EQ(S(f.FormatScientific(v, u"0.00E+00")), u"");
  // Only the string set last owns memory. The number and date before it could be overwritten
  // without clearing.
  VariantClear(&v);
}

}  // namespace
