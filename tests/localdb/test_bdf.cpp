// Data files (.bdf): the typed file buffer's bytes, a table exported and
// imported back byte for byte, and damaged files refused with nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "common/CmCrc32.h"
#include "common/CmIPC.h"
#include "data/CfileBuf.h"
#include "data/CmImpExp.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Path.h"
#include "tests/localdb/CallArgs.h"
#include "tests/localdb/EngineHost.h"
#include "tests/localdb/LocalDbTestUtil.h"
#include "tests/support/ExpectBytes.h"

using namespace localdbtest;
using vxtest::Bytes;
using vxtest::ExpectBytes;

namespace {

Bytes FileBytes(const std::u16string& devicePath) {
  std::ifstream in(vx::DeviceToLinuxPath(devicePath.c_str()), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::u16string& devicePath, const Bytes& b) {
  std::ofstream out(vx::DeviceToLinuxPath(devicePath.c_str()), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace

TEST(FileBuf, WritesTheRecordEncodingAndReadsDefaultsAtTheEnd) {
  CreateDirectoryW(u"\\data", nullptr);
  const std::u16string path = u"\\data\\values.bdf";
  {
    CfileBuf f;
    ASSERT_TRUE(f.Open(path.c_str(), CfileBuf::kCreateAlways));
    VARIANT t;
    VariantInit(&t);
    t.vt = VT_BOOL;
    t.boolVal = VARIANT_TRUE;
    EXPECT_TRUE(f.WriteString(u"") && f.WriteString(u"abc") && f.WriteByte(0xFF) && f.WriteShort(-2) &&
                f.WriteInt(0x01020304) && f.WriteVariant(&t));
  }
  EXPECT_EQ(FileBytes(path),
            ExpectBytes{}.i32(0).text("abc").u8(0xFF).i16(-2).i32(0x01020304).i16(VT_BOOL).u8(1).b);
  CfileBuf f;
  ASSERT_TRUE(f.Open(path.c_str(), CfileBuf::kOpenExisting));
  CstrBuf s;
  EXPECT_TRUE(f.ReadString(s));
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_TRUE(f.ReadString(s));
  EXPECT_EQ(std::u16string(s.GetText()), u"abc");
  EXPECT_EQ(f.PeekByte(), 0xFF);
  EXPECT_EQ(f.ReadByte(), 0xFF);
  EXPECT_EQ(f.ReadShort(), -2);
  EXPECT_EQ(f.ReadInt(), 0x01020304);
  VARIANT v;
  VariantInit(&v);
  EXPECT_TRUE(f.ReadVariant(&v));
  EXPECT_EQ(v.vt, VT_BOOL);
  EXPECT_EQ(v.boolVal, 1);
  EXPECT_FALSE(f.HasMore());
  EXPECT_EQ(f.PeekByte(), 0);
  EXPECT_EQ(f.ReadInt(), 0);
  EXPECT_FALSE(f.ReadString(s));
}

TEST(FileBuf, LengthsBeyondTheFileAreNotBelieved) {
  const std::u16string path = u"\\data\\lengths.bdf";
  CreateDirectoryW(u"\\data", nullptr);
  for (const Bytes& bytes : {ExpectBytes{}.i32(0x7FFFFFF0).u8('a').b, ExpectBytes{}.i16(VT_BSTR).i32(100).u8('a').b,
                             ExpectBytes{}.i16(VT_ARRAY | VT_UI1).i32(-5).b, ExpectBytes{}.i16(0x7777).i32(1).b}) {
    WriteFile(path, bytes);
    CfileBuf f;
    ASSERT_TRUE(f.Open(path.c_str(), CfileBuf::kOpenExisting));
    CbyteBuf block;
    VARIANT v;
    VariantInit(&v);
    if (bytes[0] == 0x7F) {
      EXPECT_FALSE(f.ReadBlock(block));
      EXPECT_EQ(block.GetLength(), 0);
    } else {
      EXPECT_FALSE(f.ReadVariant(&v));
    }
    VariantClear(&v);
  }
}

// The signature of columns of these data types as SQLite describes them
// (no size, flags, precision or scale; nullable): a CRC-32 over six
// little-endian 32-bit values per column.
DWORD Signature(std::initializer_list<LONG> types) {
  DWORD crc = 0;
  for (LONG t : types) {
    const LONG values[] = {t, 0, 0, 0, 0, 1};
    for (LONG v : values) {
      const BYTE le[4] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                          static_cast<BYTE>(v >> 24)};
      crc = CmCrc32(le, 4, crc);
    }
  }
  return crc;
}

class Bdf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(RegisterConnector(), S_OK); }
  void SetUp() override { vx::SetVirtualClock(true); }
  void TearDown() override {
    for (HWND w : windows) Engine::End(w);
    vx::SetVirtualClock(false);
  }
  vx::ComPtr<IioDB> Open(const std::u16string& name, const char* sql) {
    EXPECT_TRUE(MakeDb(name, sql));
    HWND w = nullptr;
    auto db = engine.Connect(Record(2, name), static_cast<LONG>(windows.size() + 1), &w);
    windows.push_back(w);
    LONG state = 0;
    db->ConnOpen(&state);
    EXPECT_EQ(state, kIoStateOpen);
    return db;
  }
  Engine engine;
  std::vector<HWND> windows;
};

TEST_F(Bdf, ATableExportedAndImportedBackGivesTheSameBytes) {
  auto a = Open(u"bdfa", "create table Items (Code text primary key, Qty integer, Price real);"
                         "insert into Items values ('A''1', 3, 1.5); insert into Items values ('B', -1, 0)");
  auto b = Open(u"bdfb", "pragma user_version = 1");
  VARIANT_BOOL ok = VARIANT_FALSE;
  const std::u16string info = u"\u0001Items\u0001Items\u00012\u00011\u0001\u0001\u0001\u0001\u0001\u0001\u0001\u0001Code";
  ASSERT_EQ(a->ExportData(B(info).b, B(u"\\data\\items.bdf").b, VARIANT_FALSE, 0, &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);
  Bytes first = FileBytes(u"\\data\\items.bdf");
  // The record laid out by hand: header, full column definitions (create mode
  // 2) with their signature, two rows, ends. SQLite describes text, int and
  // real columns as the data types 201, 3 and 4, nullable, with no sizes.
  // The engine reads a real column as an 8-byte double, held little-endian.
  const Bytes p1{0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, p0{0, 0, 0, 0, 0, 0, 0, 0};
  ExpectBytes expect;
  expect.u8(1).text("Items").u8(2).u8(1).u8(2).i32(static_cast<LONG>(Signature({201, 3, 4}))).i16(3);
  expect.text("Code").i16(4095).i16(201).i16(0).i16(0).i16(0).i16(0).i16(1).u8(0).u8(1);
  expect.text("Qty").i16(VT_I4).i16(3).i16(0).i16(0).i16(0).i16(0).i16(1).u8(0).u8(0);
  expect.text("Price").i16(VT_R4).i16(4).i16(0).i16(0).i16(0).i16(0).i16(1).u8(0).u8(0);
  expect.u8(4).u8(6).i16(VT_BSTR).text("A'1").i16(VT_I4).i32(3).i16(VT_R8).raw(p1);
  expect.u8(6).i16(VT_BSTR).text("B").i16(VT_I4).i32(-1).i16(VT_R8).raw(p0).u8(5).u8(7);
  EXPECT_EQ(first, expect.b);
  ASSERT_EQ(b->ImportData(B(u"\\data\\items.bdf").b, 0, B(u"").b, B(u"").b, &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE) << Utf16ToUtf8(ErrMsg(b.Get()).c_str());
  ASSERT_EQ(b->ExportData(B(info).b, B(u"\\data\\again.bdf").b, VARIANT_FALSE, 0, &ok), S_OK);
  EXPECT_EQ(FileBytes(u"\\data\\again.bdf"), first);
  // Appending puts a second record after the first.
  ASSERT_EQ(a->ExportData(B(info).b, B(u"\\data\\items.bdf").b, VARIANT_TRUE, 0, &ok), S_OK);
  Bytes twice = first;
  twice.insert(twice.end(), first.begin(), first.end());
  EXPECT_EQ(FileBytes(u"\\data\\items.bdf"), twice);
}

namespace {

// A value's bytes as the data file holds it: VARIANT type, then the value as held in memory.
template <typename T>
Bytes HeldValue(VARTYPE vt, T value) {
  Bytes b = ExpectBytes{}.i16(vt).b;
  const BYTE* p = reinterpret_cast<const BYTE*>(&value);
  b.insert(b.end(), p, p + sizeof value);
  return b;
}

}  // namespace

// Numbers a single cannot hold keep every digit: read, exported, installed and
// queried, and a numeric column keeps its precision and scale.
TEST_F(Bdf, NumbersKeepEveryDigitThroughExportAndImport) {
  auto a = Open(u"bdfn", "create table Sums (Id integer primary key, R real, Cash money, Num numeric(10,2));"
                         "insert into Sums values (1, 0.1, 12.34, 12345.67);"
                         "insert into Sums values (2, 123456789.125, 5, 0.1)");
  auto b = Open(u"bdfo", "pragma user_version = 1");
  EXPECT_EQ(Read(a.Get(), u"select R, Cash, Num from Sums where Id = 1"), u"0.1\u000112.34\u000112345.67");
  EXPECT_EQ(Read(a.Get(), u"select R, Cash, Num from Sums where Id = 2"), u"123456789.125\u00015\u00010.1");
  VARIANT_BOOL ok = VARIANT_FALSE;
  const std::u16string info = u"\u0001Sums\u0001Sums\u00012\u00011\u0001\u0001\u0001\u0001\u0001\u0001\u0001\u0001Id";
  ASSERT_EQ(a->ExportData(B(info).b, B(u"\\data\\sums.bdf").b, VARIANT_FALSE, 0, &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);
  const Bytes file = FileBytes(u"\\data\\sums.bdf");
  // The first row's values: 8-byte reals, the money as currency (ten-thousandths).
  ExpectBytes row;
  row.u8(6).i16(VT_I4).i32(1).raw(HeldValue(VT_R8, 0.1)).raw(HeldValue(VT_CY, LONGLONG{123400}))
      .raw(HeldValue(VT_R8, 12345.67));
  EXPECT_NE(std::search(file.begin(), file.end(), row.b.begin(), row.b.end()), file.end());
  // The numeric column's definition carries precision 10 and scale 2.
  const Bytes num = ExpectBytes{}.text("Num").i16(4).i16(131).i16(0).i16(0).i16(10).i16(2).b;
  EXPECT_NE(std::search(file.begin(), file.end(), num.begin(), num.end()), file.end());
  ASSERT_EQ(b->ImportData(B(u"\\data\\sums.bdf").b, 0, B(u"").b, B(u"").b, &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE) << Utf16ToUtf8(ErrMsg(b.Get()).c_str());
  EXPECT_EQ(Read(b.Get(), u"select count(*) from Sums where (Id = 1 and R = 0.1 and Cash = 12.34 and Num = 12345.67)"
                          u" or (Id = 2 and R = 123456789.125 and Cash = 5 and Num = 0.1)"),
            u"2");
  EXPECT_EQ(Read(b.Get(), u"select sql like '%\"Cash\" money%' and sql like '%\"Num\" numeric(10,2)%'"
                          u" from sqlite_master where name = 'Sums'"),
            u"1");
}

// A names-only record cannot make a table: its create mode leaves the table and
// its rows alone, and one with no names at all (as an export of a query without
// rows writes it) is read and changes nothing.
TEST_F(Bdf, ANamesOnlyRecordNeverDropsATable) {
  auto a = Open(u"bdfg", "create table Other (k text)");
  auto b = Open(u"bdfh", "create table t (k text, extra text); insert into t values ('5', 'keep me')");
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The export itself writes the empty names-only section: 01 "t" 00 00 03 00 00 07.
  const std::u16string info = u"\u0001Other\u0001t\u00010\u00010";
  ASSERT_EQ(a->ExportData(B(info).b, B(u"\\data\\empty.bdf").b, VARIANT_FALSE, 0, &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);
  const Bytes empty = ExpectBytes{}.u8(1).text("t").u8(0).u8(0).u8(3).i16(0).u8(7).b;
  EXPECT_EQ(FileBytes(u"\\data\\empty.bdf"), empty);
  const Bytes drop = ExpectBytes{}.u8(1).text("t").u8(2).u8(0).u8(3).i16(1).text("k").i16(VT_BSTR).u8(1).u8(7).b;
  const Bytes dropWithRow = ExpectBytes{}.u8(1).text("t").u8(2).u8(1).u8(3).i16(1).text("k").i16(VT_BSTR).u8(1)
                                .u8(4).u8(6).i16(VT_BSTR).text("6").u8(5).u8(7).b;
  for (const Bytes& bytes : {empty, drop, dropWithRow}) {
    WriteFile(u"\\data\\names.bdf", bytes);
    ASSERT_EQ(b->ImportData(B(u"\\data\\names.bdf").b, 0, B(u"").b, B(u"").b, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE) << Utf16ToUtf8(ErrMsg(b.Get()).c_str());
    EXPECT_EQ(Read(b.Get(), u"select k, extra from t where k = '5'"), u"5\u0001keep me") << bytes.size();
  }
  EXPECT_EQ(Read(b.Get(), u"select group_concat(k) from (select k from t order by k)"), u"5,6");
}

// A row keyed on a date is found again on the next import and updated in place.
TEST_F(Bdf, ATableKeyedOnADateIsImportedTwice) {
  auto a = Open(u"bdfi", "create table Days (Day datetime primary key, Qty integer);"
                         "insert into Days values (45000.5, 1); insert into Days values (45001.25, 2)");
  auto b = Open(u"bdfj", "pragma user_version = 1");
  VARIANT_BOOL ok = VARIANT_FALSE;
  const std::u16string info = u"\u0001Days\u0001Days\u00011\u00011\u0001\u0001\u0001\u0001\u0001\u0001\u0001\u0001Day";
  ASSERT_EQ(a->ExportData(B(info).b, B(u"\\data\\days.bdf").b, VARIANT_FALSE, 0, &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(b->ImportData(B(u"\\data\\days.bdf").b, 0, B(u"").b, B(u"").b, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE) << round << " " << Utf16ToUtf8(ErrMsg(b.Get()).c_str());
    if (round == 0) {
      ASSERT_EQ(Execute(b.Get(), u"update Days set Qty = Qty + 10"), S_OK);
    }
  }
  // The file's quantities won over the ones changed after the first import.
  EXPECT_EQ(Read(b.Get(), u"select group_concat(Day || ':' || Qty) from (select * from Days order by Day)"),
            u"45000.5:1,45001.25:2");
}

TEST_F(Bdf, ADamagedFileIsRefusedWithNothingWritten) {
  auto a = Open(u"bdfc", "create table Items (Code text primary key, Qty integer);"
                         "insert into Items values ('A', 3); insert into Items values ('B', 4)");
  auto b = Open(u"bdfd", "create table Items (Code text primary key, Qty integer); insert into Items values ('Z', 9)");
  VARIANT_BOOL ok = VARIANT_FALSE;
  const std::u16string info = u"\u0001Items\u0001Items\u00010\u00011\u0001\u0001\u0001\u0001\u0001\u0001\u0001\u0001Code";
  ASSERT_EQ(a->ExportData(B(info).b, B(u"\\data\\good.bdf").b, VARIANT_FALSE, 0, &ok), S_OK);
  const Bytes good = FileBytes(u"\\data\\good.bdf");
  ASSERT_GT(good.size(), 20u);
  // Every cut short, and wrong structure bytes: refused, the table as it was.
  std::vector<Bytes> damaged;
  for (size_t n = 0; n < good.size(); ++n) damaged.emplace_back(good.begin(), good.begin() + static_cast<long>(n));
  Bytes wrongEnd = good;
  wrongEnd.back() = 9;
  damaged.push_back(wrongEnd);
  Bytes wrongRow = good;
  wrongRow[good.size() - 2] = 8;  // the data end mark
  damaged.push_back(wrongRow);
  for (const Bytes& bytes : damaged) {
    WriteFile(u"\\data\\bad.bdf", bytes);
    ASSERT_EQ(b->ImportData(B(u"\\data\\bad.bdf").b, 0, B(u"").b, B(u"").b, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE) << bytes.size();
    EXPECT_EQ(Read(b.Get(), u"select group_concat(Code) from Items"), u"Z") << bytes.size();
  }
  ASSERT_EQ(b->ImportData(B(u"\\data\\good.bdf").b, 0, B(u"").b, B(u"").b, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Read(b.Get(), u"select count(*) from Items"), u"3");
  EXPECT_EQ(b->ImportData(B(u"\\data\\missing.bdf").b, 0, B(u"").b, B(u"").b, &ok), E_FAIL);
}

TEST_F(Bdf, CheckModeKeepsAMatchingTableAndRemakesAnotherWithItsIndexesAndTrimmedValues) {
  auto a = Open(u"bdfe", "create table Items (Code text primary key, Qty integer, Note varchar(20));"
                         "insert into Items values ('A', 3, '  left  ');");
  auto b = Open(u"bdff", "create table Items (Code text primary key, Qty integer, Note varchar(20));"
                         "insert into Items values ('Z', 9, 'kept');"
                         "create table Other (Code text primary key, Qty integer, Note varchar(20), Extra int);"
                         "insert into Other values ('Z', 9, 'gone', 1);");
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Create mode 1, rows, Qty indexed, Code the key, Note trimmed; written as Items and as Other.
  for (const char16_t* dest : {u"Items", u"Other"}) {
    const std::u16string info = std::u16string(u"\u0001Items\u0001") + dest +
                                u"\u00011\u00011\u0001\u0001\u0001\u0001\u0001\u0001\u0001Qty\u0001Code\u0001Note";
    ASSERT_EQ(a->ExportData(B(info).b, B(u"\\data\\check.bdf").b, VARIANT_FALSE, 0, &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    const Bytes file = FileBytes(u"\\data\\check.bdf");
    // The trimmed column's value: a text without its blanks.
    const Bytes left = ExpectBytes{}.i16(VT_BSTR).text("left").b;
    EXPECT_NE(std::search(file.begin(), file.end(), left.begin(), left.end()), file.end());
    ASSERT_EQ(b->ImportData(B(u"\\data\\check.bdf").b, 0, B(u"").b, B(u"").b, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE) << Utf16ToUtf8(ErrMsg(b.Get()).c_str());
  }
  // Items matched the file's layout: kept with its row, the file's row added.
  EXPECT_EQ(Read(b.Get(), u"select group_concat(Code || Note) from (select * from Items order by Code)"),
            u"Aleft,Zkept");
  // Other had a column more: made anew from the file, with the index on Qty.
  EXPECT_EQ(Read(b.Get(), u"select group_concat(Code || Note) from Other"), u"Aleft");
  EXPECT_EQ(Read(b.Get(), u"select count(*) from sqlite_master where type = 'index' and name = 'INDEX_Other_Qty'"),
            u"1");
  EXPECT_EQ(Read(b.Get(), u"select count(*) from sqlite_master where type = 'index' and name = 'INDEX_Items_Qty'"),
            u"0");
  // Made anew, it now matches: a second import keeps it.
  ASSERT_EQ(Execute(b.Get(), u"insert into Other values ('Y', 1, 'stays')"), S_OK);
  ASSERT_EQ(b->ImportData(B(u"\\data\\check.bdf").b, 0, B(u"").b, B(u"").b, &ok), S_OK);
  EXPECT_EQ(Read(b.Get(), u"select count(*) from Other where Code = 'Y'"), u"1");
}

namespace {

// The error log's records, oldest first.
std::vector<CmErrorInfo> ErrorLogRecords() {
  CstrBuf path;
  CmIPC::ErrorLogPath(path);
  std::ifstream in(vx::DeviceToLinuxPath(path.GetText()), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CbyteBuf log;
  log.WriteRaw(bytes.data(), static_cast<LONG>(bytes.size()));
  log.SetReadPos(0);
  std::vector<CmErrorInfo> out;
  CbyteBuf record;
  while (CmIPC::NextEntry(log, record)) {
    CmErrorInfo e;
    LONG date = 0, time = 0;
    if (CmIPC::ReadErrorRecord(record, e, date, time)) out.push_back(e);
  }
  return out;
}

}  // namespace

// A missing file is told to the user in a box, not only written to the log.
TEST_F(Bdf, ImportOfAMissingFileAnswersErrorOpening) {
  auto b = Open(u"bdfm", "pragma user_version = 1");
  VARIANT_BOOL ok = VARIANT_TRUE;
  testing::internal::CaptureStderr();
  EXPECT_EQ(b->ImportData(B(u"\\data\\missing.bdf").b, 0, B(u"").b, B(u"").b, &ok), E_FAIL);
  const std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ok, VARIANT_FALSE);
  // Without a window layer the box goes to the standard error as "caption: text".
  EXPECT_NE(shown.find("Vexlo: Error opening \\data\\missing.bdf\n"), std::string::npos) << shown;
  EXPECT_EQ(ErrMsg(b.Get()), u"Error opening \\data\\missing.bdf");
}

// An export's error records say where they were made: the source text and a line.
TEST_F(Bdf, ExportFailuresAreLoggedWithTheirSourceAndLine) {
  CstrBuf path;
  CmIPC::ErrorLogPath(path);
  std::remove(vx::DeviceToLinuxPath(path.GetText()).c_str());
  auto a = Open(u"bdfx", "create table Items (Code text)");
  VARIANT_BOOL ok = VARIANT_TRUE;
  CreateDirectoryW(u"\\data\\folder.bdf", nullptr);
  EXPECT_EQ(a->ExportData(B(u"Items").b, B(u"\\data\\folder.bdf").b, VARIANT_FALSE, 0, &ok), E_FAIL);
  EXPECT_EQ(ok, VARIANT_FALSE);
  // A connection never opened.
  HWND w = nullptr;
  auto closed = engine.Connect(Record(2, u"bdfx"), 9, &w);
  windows.push_back(w);
  ok = VARIANT_TRUE;
  EXPECT_EQ(closed->ExportData(B(u"Items").b, B(u"\\data\\x.bdf").b, VARIANT_FALSE, 0, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  const auto records = ErrorLogRecords();
  ASSERT_EQ(records.size(), 2u);
  const char16_t* descriptions[] = {u"Export failed. The database export file could not be opened.",
                                    u"Export failed. The database connection is closed."};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(std::u16string(records[i].description.GetText()), descriptions[i]);
    EXPECT_EQ(std::u16string(records[i].source.GetText()), u"Server.CioDB::ExportData");
    EXPECT_EQ(std::u16string(records[i].context3.GetText()), u"..\\..\\..\\ioDB");
    EXPECT_GT(records[i].detailNumber, 0);
  }
  EXPECT_NE(records[0].detailNumber, records[1].detailNumber);
}

// An export that stops on a row it cannot read (row 150 of 450, past the
// first pump) fails, and says why: the caller can tell it from a table that
// could not be found or a file that could not be written.
TEST_F(Bdf, AnExportThatStopsOnARowItCannotReadFailsWithTheReason) {
  auto a = Open(u"bdfbad", "create table Items (Code text primary key, Raw text);"
                           "with recursive n(i) as (select 1 union all select i + 1 from n where i < 450) "
                           "insert into Items select printf('%04d', i), case i when 150 then '{bad' else '{}' end from n;"
                           "alter table Items add column Checked as (json(Raw));");
  VARIANT_BOOL ok = VARIANT_TRUE;
  const std::u16string info = u"\u0001Items\u0001Items\u00012\u00011\u0001\u0001\u0001\u0001\u0001\u0001\u0001\u0001Code";
  const HRESULT hr = a->ExportData(B(info).b, B(u"\\data\\bad.bdf").b, VARIANT_FALSE, 0, &ok);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_NE(ErrMsg(a.Get()).find(u"malformed JSON"), std::u16string::npos) << Utf16ToUtf8(ErrMsg(a.Get()).c_str());
}
