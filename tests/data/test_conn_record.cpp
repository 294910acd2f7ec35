/*
 * Checks a connection record, a text whose fields are split by U+0004 and reached by number. Typed
 * getters and setters work on that one text, so a value written as a number, flag or hex string
 * reads back through the matching getter. Reads past the last field give defaults, while writes
 * there lengthen the text.
 */
#include <gtest/gtest.h>

#include <string>

#include "data/CDBConnRecord.h"

namespace {

// A null pointer becomes an empty text, since building a std::u16string from null is undefined.
std::u16string S(const WCHAR* t) { return t ? t : u""; }

TEST(CDBConnRecord, ReadsNumberedFields) {
  // kind 2, subtype 6, source "Orders", field 4 "0", user "sa", password "pw" in hex.
  CDBConnRecord rec(u"2\u00046\u0004Orders\u00040\u0004sa\u0004" u"7077\u0004\u00041\u00040");
  CstrBuf out;
  EXPECT_EQ(rec.GetKind(), 2);
  EXPECT_EQ(rec.GetSubtype(), 6);
  EXPECT_TRUE(rec.GetField(CDBConnRecord::kSourceName, out));
  EXPECT_EQ(S(out.GetBuffer()), u"Orders");
  EXPECT_TRUE(rec.GetPassword(out));
  EXPECT_EQ(S(out.GetBuffer()), u"pw");
  EXPECT_EQ(rec.GetOpenOption(), 1);
  EXPECT_FALSE(rec.IsPooled());
  // Fields the record does not hold read as empty, 0 and false; the time-out defaults to 10.
  EXPECT_FALSE(rec.GetField(40, out));
  // out still held "pw" from the password read, so a failed read has to empty the buffer.
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_EQ(rec.GetEngineType(), 0);
  EXPECT_FALSE(rec.GetCreateMissing());
  EXPECT_EQ(rec.GetTimeout(), 10);
}

TEST(CDBConnRecord, WritesFieldsAndKeepsOthers) {
  CDBConnRecord rec(u"1\u0004\u0004\u0004keep");
  rec.SetInt(CDBConnRecord::kSubtype, 6);
  rec.SetField(CDBConnRecord::kDatabaseFile, u"\\x\\Vexlo.xdb");
  rec.SetBool(CDBConnRecord::kCreateMissing, true);
  // Each character becomes two upper-case hex digits: K is 4B and U+00FF is FF.
  rec.SetHexText(CDBConnRecord::kScramblerKey, u"K\u00ff");
  std::u16string expected = u"1\u00046\u0004\u0004keep";
  // "keep" is the fourth field, so 36 separators lead to the fortieth; the fields between stay
  // empty.
  expected.append(36, u'\u0004');
  expected += u"\\x\\Vexlo.xdb";
  expected.append(37, u'\u0004');
  expected += u"1";
  expected.append(7, u'\u0004');
  expected += u"4BFF";
  EXPECT_EQ(S(rec.GetText()), expected);
  CstrBuf key;
  EXPECT_TRUE(rec.GetHexText(CDBConnRecord::kScramblerKey, key));
  EXPECT_EQ(S(key.GetBuffer()), u"K\u00ff");
  EXPECT_TRUE(rec.GetCreateMissing());
  EXPECT_EQ(rec.GetInt(88), 0);
  rec.SetInt(CDBConnRecord::kTimeout, 30);
  EXPECT_EQ(rec.GetTimeout(), 30);
}

// "00" is false and "true" is true, so neither a comparison with "0" nor a number conversion alone
// gives these answers.
TEST(CDBConnRecord, FlagsReadAsTheSystemWritesThem) {
  struct {
    const char16_t* field;
    bool value;
  } cases[] = {{u"", false}, {u"0", false}, {u"1", true}, {u"true", true}, {u"-1", true}, {u"00", false}};
  for (auto& c : cases) {
    CDBConnRecord rec;
    rec.SetField(CDBConnRecord::kPooled, c.field);
    EXPECT_EQ(rec.IsPooled(), c.value) << (int)c.field[0];
  }
}

// A number without a name, such as subtype 8, gives an empty text.
TEST(CDBConnRecord, Names) {
  EXPECT_EQ(S(CDBConnRecord::KindName(1)), u"Application Database");
  EXPECT_EQ(S(CDBConnRecord::KindName(4)), u"Screen Mapping Connection");
  EXPECT_EQ(S(CDBConnRecord::KindName(6)), u"WEB Service");
  EXPECT_EQ(S(CDBConnRecord::KindName(7)), u"");
  EXPECT_EQ(S(CDBConnRecord::SubtypeName(6)), u"SQLite");
  EXPECT_EQ(S(CDBConnRecord::SubtypeName(7)), u"SQL Server");
  EXPECT_EQ(S(CDBConnRecord::SubtypeName(31)), u"JDE Enterprise One");
  EXPECT_EQ(S(CDBConnRecord::SubtypeName(50)), u"Web Services");
  EXPECT_EQ(S(CDBConnRecord::SubtypeName(8)), u"");
}

}  // namespace
