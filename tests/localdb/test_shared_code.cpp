// The shared members the connector's call log and readers use: a flag field
// of a field text, a byte buffer written to a file, and the date and time
// text of a log entry.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "common/CbyteBuf.h"
#include "common/CdynBuf.h"
#include "common/CioFile.h"
#include "common/CmFormat.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/DateFormat.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Path.h"

TEST(SharedCode, GetFieldBoolCountsFromTheFieldAlreadyRead) {
  CdynBuf fields(u"1\u00040\u00047\u0004x\u0004\u00040", 4);
  EXPECT_TRUE(fields.GetFieldBool(1));
  EXPECT_EQ(fields.GetFieldCounter(), 1);
  EXPECT_TRUE(fields.GetFieldBool(3));         // skips field 2 (a 0) first
  EXPECT_FALSE(fields.GetFieldBool(4, true));   // not a number reads as 0, as NextBool has it
  EXPECT_TRUE(fields.GetFieldBool(5, true));    // empty: the default
  EXPECT_FALSE(fields.GetFieldBool(6, true));   // 0
  EXPECT_TRUE(fields.GetFieldBool(7, true));    // none left: the default
  EXPECT_FALSE(fields.GetFieldBool(8, false));
}

TEST(SharedCode, WriteBufferWritesTheWholeBufferFromItsStart) {
  CreateDirectoryW(u"\\data", nullptr);
  const WCHAR* path = u"\\data\\buffer.bin";
  CbyteBuf buffer;
  buffer.WriteByte(0xAB);
  buffer.WriteShort(0x0102);
  buffer.SetReadPos(2);  // a read position part-way does not shorten the write
  CioFile file;
  EXPECT_FALSE(file.WriteBuffer(buffer));  // closed
  ASSERT_TRUE(file.Open(path, 4, -1, 0));
  ASSERT_TRUE(file.WriteBuffer(buffer));
  file.Close();
  std::ifstream in(vx::DeviceToLinuxPath(path), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string("\xAB\x01\x02", 3));
}

TEST(SharedCode, ADateAndTimeTextDropsATimeThatDoesNotFit) {
  struct Case {
    const char16_t* date;
    const char16_t* time;
    size_t limit;
    const char16_t* text;
  } cases[] = {
      {u"13.12.2026", u"04:53:06", 24, u"13.12.2026  04:53:06"},
      {u"Sunday, 13 December 2026", u"04:53", 24, u"Sunday, 13 December 2026"},  // date cut to 24, no time
      {u"Sun, 13 December 2026", u"04:53:06", 24, u"Sun, 13 December 2026  "},   // time left out whole
      {u"13.12.2026", u"04:53:06 AM", 0, u"13.12.2026  04:53:06 AM"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CmFormat::JoinDateTime(c.date, c.time, u"  ", c.limit), std::u16string(c.text));
}

TEST(SharedCode, NowTextIsTheSystemsDateAndTime) {
  vx::SetVirtualClock(true);
  SYSTEMTIME at{};
  at.wYear = 2026;
  at.wMonth = 12;
  at.wDay = 13;
  at.wDayOfWeek = 0;
  at.wHour = 4;
  at.wMinute = 53;
  at.wSecond = 6;
  vx::SetClockLocalTime(at);
  WCHAR date[64] = {}, time[64] = {};
  GetDateFormatW(LOCALE_USER_DEFAULT, 0, &at, nullptr, date, 64);
  GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &at, nullptr, time, 64);
  CmFormat format;
  EXPECT_EQ(std::u16string(format.NowText()), CmFormat::JoinDateTime(date, time, u"  ", 24));
  EXPECT_EQ(std::u16string(format.NowText(u" ")), std::u16string(date) + u" " + time);
  vx::ResetClockLocalTime();
  vx::SetVirtualClock(false);
}
