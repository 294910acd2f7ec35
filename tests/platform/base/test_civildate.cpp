/*
 * Checks conversion between calendar dates and day numbers counted from 1970-01-01, with weekdays,
 * leap years and day of year. OLE dates, counted from 1899-12-30 with the time as a fraction, are
 * split into parts and joined again. Fixed cases pin the absolute values, and a walk over every
 * day of eight centuries shows that the numbering has no holes.
 */
#include <gtest/gtest.h>

#include "platform/base/CivilDate.h"

namespace {

struct Parts {
  int year, month, day, hour, minute, second;
};

TEST(CivilDate, KnownDays) {
  struct Case {
    int64_t y;
    unsigned m, d;
    int64_t days;
    unsigned weekday;  // 0 = Sunday
  };
  // The day numbers tie the two scales together: 2015-02-01 is 16467 here, and adding the 25569
  // days back to 1899-12-30 gives 42036, its OLE date below.
  const Case cases[] = {
      {1970, 1, 1, 0, 4},          {1969, 12, 31, -1, 3},        {1899, 12, 30, -25569, 6},
      {2000, 2, 29, 11016, 2},     {2015, 2, 1, 16467, 0},       {1601, 1, 1, -134774, 1},
      {100, 1, 1, -683003, 5},     {9999, 12, 31, 2932896, 5},   {0, 3, 1, -719468, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vx::DaysFromCivil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    vx::CivilDate back = vx::CivilFromDays(c.days);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.m);
    EXPECT_EQ(back.day, c.d);
    EXPECT_EQ(vx::DayOfWeek(c.days), c.weekday) << c.days;
  }
}

TEST(CivilDate, RoundTripAcrossCenturies) {
  // Starts one day before the walk, so the first comparison with prev + 1 already holds.
  int64_t prev = vx::DaysFromCivil(1599, 12, 31);
  for (int64_t y = 1600; y <= 2401; ++y)
    for (unsigned m = 1; m <= 12; ++m)
      for (unsigned d = 1; d <= vx::DaysInMonth(y, m); ++d) {
        int64_t z = vx::DaysFromCivil(y, m, d);
        ASSERT_EQ(z, prev + 1) << y << "-" << m << "-" << d;  // no gap, no overlap
        prev = z;
        vx::CivilDate c = vx::CivilFromDays(z);
        ASSERT_TRUE(c.year == y && c.month == m && c.day == d) << z;
      }
}

TEST(CivilDate, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(vx::IsLeapYear(2000));
  EXPECT_TRUE(vx::IsLeapYear(2024));
  EXPECT_FALSE(vx::IsLeapYear(1900));
  EXPECT_FALSE(vx::IsLeapYear(2023));
  EXPECT_EQ(vx::DaysInMonth(2000, 2), 29u);
  EXPECT_EQ(vx::DaysInMonth(1900, 2), 28u);
  EXPECT_EQ(vx::DaysInMonth(2023, 4), 30u);
  EXPECT_EQ(vx::DaysInMonth(2023, 12), 31u);
  EXPECT_EQ(vx::DayOfYear(vx::DaysFromCivil(2024, 12, 31)), 366u);
  // 31 + 28 + 1 = 60, so day of year counts from 1.
  EXPECT_EQ(vx::DayOfYear(vx::DaysFromCivil(2023, 3, 1)), 60u);
}

TEST(CivilDate, OleDates) {
  struct Case {
    double date;
    Parts parts;
  };
  const Case cases[] = {
      {0.0, {1899, 12, 30, 0, 0, 0}},
      {-1.25, {1899, 12, 29, 6, 0, 0}},  // the fraction counts forward from midnight
      {42036.5, {2015, 2, 1, 12, 0, 0}},
      {1.0 - 0.4 / 86400, {1899, 12, 31, 0, 0, 0}},  // 23:59:59.6 rounds into the next day
      {-657434.0, {100, 1, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Parts p{};
    // The returned day is on the 1970 scale, not the OLE one, and includes any carry from rounding
    // the seconds.
    int64_t day = vx::OleDateToParts(c.date, &p);
    EXPECT_TRUE(p.year == c.parts.year && p.month == c.parts.month && p.day == c.parts.day &&
                p.hour == c.parts.hour && p.minute == c.parts.minute && p.second == c.parts.second)
        << c.date << " -> " << p.year << "-" << p.month << "-" << p.day << " " << p.hour << ":" << p.minute << ":"
        << p.second;
    EXPECT_EQ(day, vx::DaysFromCivil(c.parts.year, c.parts.month, c.parts.day));
  }
  // For negative days the fraction is subtracted: 6:00 on day -1 is -1.25, not -0.75.
  EXPECT_EQ(vx::JoinOleDate(-1, 0.25), -1.25);
  EXPECT_EQ(vx::JoinOleDate(42036, 0.5), 42036.5);
}

}  // namespace
