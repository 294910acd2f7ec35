#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/CioFile.h"
#include "common/CmCommon.h"
#include "common/CmIPC.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/DeviceRoot.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Path.h"
#include "platform/kernel/Sync.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<BYTE>;

const WCHAR* kLog = u"\\Application Data\\Vexlo5\\VexloErr.log";

void EnsureLogFolder() {
  CstrBuf folder(u"%APPDATA%\\Vexlo5");
  CioFile::CreateFolders(folder);
}

Bytes ReadLog() {
  std::ifstream in(vx::DeviceToLinuxPath(kLog), std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Bytes(s.begin(), s.end());
}

void RemoveLog() { std::filesystem::remove(vx::DeviceToLinuxPath(kLog)); }

void BE(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
}

void Str(Bytes& b, const std::string& utf8) {
  if (utf8.empty()) return BE(b, 0);
  BE(b, static_cast<uint32_t>(utf8.size() + 1));
  b.insert(b.end(), utf8.begin(), utf8.end());
  b.push_back(0);
}

// Sets the local time for one test.
struct LocalTime {
  LocalTime(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
    SYSTEMTIME st{y, mo, 0, d, h, mi, s, 0};
    vx::SetClockLocalTime(st);
  }
  ~LocalTime() { vx::ResetClockLocalTime(); }
};

class ErrorLog : public testing::Test {
 protected:
  void SetUp() override {
    EnsureLogFolder();
    RemoveLog();
  }
};

TEST_F(ErrorLog, NumberAndDescriptionOnly) {
  LocalTime at(2015, 3, 2, 7, 5, 9);
  CmErrorInfo e(5, u"ab\u00e9");
  g_IPC.LogError(e);
  Bytes expected;
  BE(expected, 62 + 4);  // 62 bytes plus the UTF-8 length of the description
  expected.push_back(1);
  BE(expected, 5);
  BE(expected, 20150302);
  BE(expected, 70509);
  BE(expected, 0);
  BE(expected, 0);
  Str(expected, "");
  Str(expected, "ab\xC3\xA9");
  for (int i = 0; i < 5; ++i) Str(expected, "");  // contexts 2 to 5, source
  BE(expected, 0);
  Str(expected, "");
  Str(expected, "");
  EXPECT_EQ(ReadLog(), expected);
  EXPECT_EQ(expected.size(), 4u + 62u + 4u);
  // The record was cleared.
  EXPECT_EQ(e.number, 0);
  EXPECT_TRUE(e.description.IsEmpty());
}

TEST_F(ErrorLog, MissingFolderIsCreatedAndNothingIsLost) {
  std::filesystem::remove_all(vx::DeviceToLinuxPath(u"\\Application Data\\Vexlo5"));
  CmErrorInfo e(7, u"early");
  g_IPC.LogError(e);
  Bytes log = ReadLog();
  ASSERT_GE(log.size(), 9u);
  EXPECT_EQ(log[4], 1);  // one error record
  EXPECT_EQ(log[8], 7);  // its number
}

TEST_F(ErrorLog, EveryFieldInItsPlace) {
  LocalTime at(1999, 12, 31, 23, 59, 58);
  CmErrorInfo e;
  e.number = -2;
  e.systemCode = 0x80004005;
  e.detailCode = 3;
  e.detailNumber = 4;
  e.context1.SetText(u"c1");
  e.context2.SetText(u"c2");
  e.context3.SetText(u"c3");
  e.context4.SetText(u"c4");
  e.context5.SetText(u"c5");
  e.context6.SetText(u"c6");
  e.context7.SetText(u"c7");
  e.description.SetText(u"d");
  e.SetSource(u"CmMacros", "Execute");
  g_IPC.LogError(e);
  Bytes expected;
  BE(expected, 0);  // patched below
  expected.push_back(1);
  for (uint32_t v : {uint32_t(-2), 19991231u, 235958u, 0x80004005u, 3u}) BE(expected, v);
  for (const char* s : {"c1", "d", "c2", "c3", "c4", "c5", "CmMacros.Execute"}) Str(expected, s);
  BE(expected, 4);
  Str(expected, "c6");
  Str(expected, "c7");
  uint32_t n = static_cast<uint32_t>(expected.size() - 4);
  for (int i = 0; i < 4; ++i) expected[static_cast<size_t>(i)] = static_cast<BYTE>(n >> (8 * (3 - i)));
  EXPECT_EQ(ReadLog(), expected);

  // And it reads back.
  CbyteBuf log, record;
  Bytes bytes = ReadLog();
  log.SetData(bytes.data(), static_cast<LONG>(bytes.size()));
  ASSERT_TRUE(CmIPC::NextEntry(log, record));
  CmErrorInfo back;
  LONG date = 0, time = 0;
  ASSERT_TRUE(CmIPC::ReadErrorRecord(record, back, date, time));
  EXPECT_EQ(back.number, -2);
  EXPECT_EQ(date, 19991231);
  EXPECT_EQ(time, 235958);
  EXPECT_EQ(std::u16string(back.source.GetBuffer()), u"CmMacros.Execute");
  EXPECT_EQ(std::u16string(back.context7.GetBuffer()), u"c7");
  EXPECT_FALSE(CmIPC::NextEntry(log, record));
}

TEST(CmErrorInfo, SetSource) {
  struct Case {
    const WCHAR* cls;
    const char* method;
    const char* source;
  };
  const Case cases[] = {
      {u"vbaApp", "get_Version", "vbaApp.Version"}, {u"vbaApp", "Run", "vbaApp.Run"},
      {u"vbaApp", "put_Caption", "vbaApp.Caption"}, {u"X", "get_put_Z", "X.Z"},
      {u"X", "put_get_Y", "X.get_Y"},               {u"X", "Get_Y", "X.Get_Y"},
      {u"X", "get_", "X."},                         {u"X", nullptr, "X."},
  };
  for (const auto& c : cases) {
    CmErrorInfo e;
    e.SetSource(c.cls, c.method);
    EXPECT_EQ(Utf16ToUtf8(e.source.GetBuffer()), c.source);
  }
  CmErrorInfo e;
  e.SetSource(u"vbaApp", u"get_Version");
  EXPECT_EQ(std::u16string(e.source.GetBuffer()), u"vbaApp.Version");
}

TEST(CmErrorInfo, Descriptions) {
  CmErrorInfo e;
  e.AddDescription(u"one");
  e.AddDescription(u"");
  e.AddDescription(nullptr);
  e.AddDescription(u"two");
  EXPECT_EQ(std::u16string(e.description.GetBuffer()), u"one\r\ntwo");
  e.AddDetail(u"File", u"a.txt  ", false);
  EXPECT_EQ(std::u16string(e.description.GetBuffer()), u"one\r\ntwo, File: a.txt");
  e.AddDetail(u"Line", u"3", true);
  e.AddDetail(u"", u"x", true);
  e.AddDetail(u"y", nullptr, true);
  EXPECT_EQ(std::u16string(e.description.GetBuffer()), u"one\r\ntwo, File: a.txt\r\nLine: 3");
  CmErrorInfo fresh;
  fresh.AddDetail(u"Only", u"this", true);
  EXPECT_EQ(std::u16string(fresh.description.GetBuffer()), u"Only: this");
  fresh.number = 9;
  fresh.systemCode = 1;
  fresh.context4.SetText(u"x");
  fresh.Clear();
  EXPECT_EQ(fresh.number, 0);
  EXPECT_EQ(fresh.systemCode, 0);
  EXPECT_TRUE(fresh.context4.IsEmpty());
  EXPECT_TRUE(fresh.description.IsEmpty());
}

TEST(CmErrorInfo, RecordClearedEvenWhenNotWritten) {
  // The log cannot be opened (a folder stands in its place): the record is
  // dropped, and still cleared.
  std::filesystem::remove_all(vx::DeviceToLinuxPath(u"\\Application Data\\Vexlo5"));
  std::filesystem::create_directories(vx::DeviceToLinuxPath(kLog));
  CmErrorInfo e(1, u"lost");
  g_IPC.LogError(e);
  EXPECT_EQ(e.number, 0);
  EXPECT_TRUE(e.description.IsEmpty());
  EXPECT_TRUE(std::filesystem::is_empty(vx::DeviceToLinuxPath(kLog)));
  std::filesystem::remove_all(vx::DeviceToLinuxPath(u"\\Application Data\\Vexlo5"));
}

TEST(ErrorLogReading, Entries) {
  struct Case {
    const char* what;
    Bytes log;
    int whole;
  };
  Bytes two = {0, 0, 0, 1, 'a', 0, 0, 0, 2, 'b', 'c'};
  Bytes truncated = two;
  truncated.insert(truncated.end(), {0, 0, 0, 9, 'x'});
  Bytes shortPrefix = two;
  shortPrefix.insert(shortPrefix.end(), {0, 0});
  Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 'x'};
  const Case cases[] = {
      {"empty", {}, 0},
      {"two entries", two, 2},
      {"a truncated last entry", truncated, 2},
      {"a cut length prefix", shortPrefix, 2},
      {"a length beyond all", huge, 0},
      {"an empty entry", {0, 0, 0, 0}, 1},
  };
  for (const auto& c : cases) {
    CbyteBuf log, record;
    log.SetData(c.log.data(), static_cast<LONG>(c.log.size()));
    int n = 0;
    while (CmIPC::NextEntry(log, record) && n < 100) ++n;
    EXPECT_EQ(n, c.whole) << c.what;
    EXPECT_EQ(log.Remaining(), 0) << c.what;
  }
}

TEST(ErrorLogReading, DamagedRecords) {
  CmErrorInfo e(7, u"desc");
  CbyteBuf good;
  ASSERT_TRUE(CmIPC::BuildErrorRecord(e, 20200101, 10203, good));
  Bytes g(good.GetBuffer(), good.GetBuffer() + good.GetLength());
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes wrongKind = g;
  wrongKind[0] = 2;
  Bytes longString = g;
  longString[25] = 0x7F;  // the description's length runs past the end
  Bytes noNul = g;
  noNul[33] = 'x';  // the description's last byte is not its NUL
  Bytes extra = g;
  extra.push_back(0);
  const Case cases[] = {
      {"truncated", Bytes(g.begin(), g.end() - 3)},
      {"wrong kind", wrongKind},
      {"string past the end", longString},
      {"string without NUL", noNul},
      {"extra byte", extra},
      {"empty", {}},
  };
  CmErrorInfo out;
  LONG date = 0, time = 0;
  CbyteBuf rec;
  rec.SetData(g.data(), static_cast<LONG>(g.size()));
  ASSERT_TRUE(CmIPC::ReadErrorRecord(rec, out, date, time));
  EXPECT_EQ(std::u16string(out.description.GetBuffer()), u"desc");
  for (const auto& c : cases) {
    CbyteBuf r;
    r.SetData(c.bytes.data(), static_cast<LONG>(c.bytes.size()));
    EXPECT_FALSE(CmIPC::ReadErrorRecord(r, out, date, time)) << c.what;
  }
}

TEST_F(ErrorLog, TwoRecordsWalkByTheirLengths) {
  CmErrorInfo a(1, u"first"), b(2, u"second");
  g_IPC.LogError(a);
  g_IPC.LogError(b);
  Bytes bytes = ReadLog();
  CbyteBuf log, record;
  log.SetData(bytes.data(), static_cast<LONG>(bytes.size()));
  std::vector<std::u16string> seen;
  CmErrorInfo r;
  LONG date, time;
  while (CmIPC::NextEntry(log, record))
    if (CmIPC::ReadErrorRecord(record, r, date, time)) seen.push_back(r.description.GetBuffer());
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"first", u"second"}));
}

TEST_F(ErrorLog, TraceRecords) {
  LocalTime at(2015, 3, 2, 7, 5, 9);
  CmTraceInfo t;
  t.SetMethod(nullptr, u"Open");
  EXPECT_EQ(std::u16string(t.method.GetBuffer()), u"DB.Open()");
  t.SetMethod(u"vbaDB", u"Open");
  EXPECT_EQ(std::u16string(t.method.GetBuffer()), u"vbaDB.Open()");
  t.detailText.SetText(u"d");
  t.detailNumber = 3;
  t.traceText2.SetText(u"t2");
  t.traceNumber2 = 4;
  // Traces go to the "Vexlo" folder, and only where it exists.
  g_IPC.LogTrace(t);
  EXPECT_FALSE(CioFile::Exists(u"%APPDATA%\\Vexlo\\VexloErr.log"));
  CstrBuf folder(u"%APPDATA%\\Vexlo");
  CioFile::CreateFolders(folder);
  g_IPC.LogTrace(t);
  EXPECT_EQ(t.detailNumber, 3);  // kept
  std::ifstream in(vx::DeviceToLinuxPath(u"\\Application Data\\Vexlo\\VexloErr.log"), std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Bytes expected;
  BE(expected, 0);
  expected.push_back(2);
  BE(expected, 20150302);
  BE(expected, 70509);
  BE(expected, 3);
  Str(expected, "d");
  Str(expected, "t2");
  Str(expected, "vbaDB.Open()");
  BE(expected, 4);
  Str(expected, "");
  expected[3] = static_cast<BYTE>(expected.size() - 4);
  EXPECT_EQ(Bytes(s.begin(), s.end()), expected);
  t.Clear();
  EXPECT_EQ(t.detailNumber, 0);
  EXPECT_TRUE(t.method.IsEmpty());
}

TEST_F(ErrorLog, DesktopFallsBackToTheFileTheDeviceProgramsWrite) {
  // No logging server is registered: the record goes to the file. A desktop
  // program (the node) and the device programs of one root keep one log.
  CmCommon::SetDesktop(true);
  CstrBuf desktopPath;
  CmIPC::ErrorLogPath(desktopPath);
  CmErrorInfo e(3, u"no logger here");
  g_IPC.LogError(e);
  CmCommon::SetDesktop(false);
  CstrBuf devicePath;
  CmIPC::ErrorLogPath(devicePath);
  EXPECT_EQ(std::u16string(desktopPath.GetText()), std::u16string(devicePath.GetText()));
  std::ifstream in(vx::DeviceToLinuxPath(u"\\Application Data\\Vexlo5\\VexloErr.log"), std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CbyteBuf log, record;
  log.SetData(s.data(), static_cast<LONG>(s.size()));
  ASSERT_TRUE(CmIPC::NextEntry(log, record));
  CmErrorInfo back;
  LONG date, time;
  ASSERT_TRUE(CmIPC::ReadErrorRecord(record, back, date, time));
  EXPECT_EQ(back.number, 3);
}

// ---- Several processes -------------------------------------------------------------

VEXLO_TEST_CHILD(errorlog_writer) {
  int base = std::stoi(args[0]);
  for (int i = 0; i < 200; ++i) {
    CmErrorInfo e(base + i, u"a description long enough to take a while to write, again and again");
    e.context5.SetText(u"more text so that records are not all tiny");
    g_IPC.LogError(e);
  }
  return 0;
}

std::vector<LONG> Numbers(bool* allWhole) {
  Bytes bytes = ReadLog();
  CbyteBuf log, record;
  log.SetData(bytes.data(), static_cast<LONG>(bytes.size()));
  std::vector<LONG> numbers;
  *allWhole = true;
  CmErrorInfo r;
  LONG date, time;
  while (CmIPC::NextEntry(log, record)) {
    if (CmIPC::ReadErrorRecord(record, r, date, time))
      numbers.push_back(r.number);
    else
      *allWhole = false;
  }
  if (log.GetReadPos() != static_cast<LONG>(bytes.size())) *allWhole = false;
  return numbers;
}

// One record, the first this process writes: the write that walks the log.
// A second argument sets the log's size cap first.
VEXLO_TEST_CHILD(errorlog_one) {
  if (args.size() > 1) CmIPC::SetLogLimit(std::stoll(args[1]));
  CmErrorInfo e(std::stoi(args[0]), u"written after the damage");
  g_IPC.LogError(e);
  return 0;
}

// A log of 20 entries with a bit of the length of its 10th flipped: the
// numbers of the entries left whole, and where the damaged one starts.
Bytes WriteDamagedLog(int byte, BYTE bit, std::vector<LONG>& expected, size_t& at) {
  RemoveLog();
  for (LONG n = 1; n <= 20; ++n) {
    if (n == 10) at = ReadLog().size();
    CmErrorInfo e(n, u"a refused quantity on the count form");
    g_IPC.LogError(e);
    if (n != 10) expected.push_back(n);
  }
  Bytes log = ReadLog();
  log[at + static_cast<size_t>(byte)] ^= bit;
  std::ofstream(vx::DeviceToLinuxPath(kLog), std::ios::binary).write(reinterpret_cast<const char*>(log.data()),
                                                                    static_cast<std::streamsize>(log.size()));
  return log;
}

// A flipped bit in the length of one entry in the middle of the log (the
// card, or another tool): the next process's first write keeps every other
// entry readable in the log, and the bytes from the damage on beside it.
TEST_F(ErrorLog, ADamagedLengthInTheMiddleCostsOnlyItsOwnEntry) {
  const std::string damaged = vx::DeviceToLinuxPath(kLog) + ".damaged";
  // Which byte of the length and which bit: a high one runs past the end, a
  // low one lands inside the entries after it.
  const std::pair<int, BYTE> flips[] = {{0, 0x80}, {1, 0x04}, {3, 0x80}, {3, 0x02}, {3, 0x01}};
  for (const auto& [byte, bit] : flips) {
    SCOPED_TRACE(testing::Message() << "byte " << byte << " bit " << int(bit));
    std::filesystem::remove(damaged);
    std::vector<LONG> expected;
    size_t at = 0;
    const Bytes log = WriteDamagedLog(byte, bit, expected, at);
    EXPECT_EQ(vxtest::WaitChild(vxtest::SpawnChild("errorlog_one", {"99"})), 0);
    expected.push_back(99);
    bool whole = false;
    EXPECT_EQ(Numbers(&whole), expected);
    EXPECT_TRUE(whole);
    std::ifstream in(damaged, std::ios::binary);
    const Bytes aside((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(aside, Bytes(log.begin() + static_cast<std::ptrdiff_t>(at), log.end())) << "kept from the damage on";
  }
  std::filesystem::remove(damaged);
}

// A long log whose first length is damaged and whose last entry is torn (a
// card pulled in the middle of a write): the next process's first write keeps
// every whole entry between them readable in the log, not only the new one.
TEST_F(ErrorLog, ADamagedFirstLengthAndATornTailKeepEveryWholeEntryBetween) {
  RemoveLog();
  CmErrorInfo first(1, u"a refused quantity on the count form");
  g_IPC.LogError(first);
  const Bytes one = ReadLog();
  ASSERT_GT(one.size(), 9u);
  // 40,000 entries of that record with their own numbers: a log of about 4 MB.
  constexpr LONG kEntries = 40000;
  Bytes log;
  log.reserve(one.size() * kEntries);
  for (LONG n = 1; n <= kEntries; ++n) {
    Bytes entry = one;
    for (int i = 0; i < 4; ++i) entry[5 + i] = static_cast<BYTE>(static_cast<uint32_t>(n) >> (24 - 8 * i));
    log.insert(log.end(), entry.begin(), entry.end());
  }
  log[0] ^= 0x80;                // the first entry's length runs far past the end
  log.resize(log.size() - 10);   // the last entry is torn
  std::ofstream(vx::DeviceToLinuxPath(kLog), std::ios::binary)
      .write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(log.size()));
  EXPECT_EQ(vxtest::WaitChild(vxtest::SpawnChild("errorlog_one", {"99", std::to_string(64 << 20)}), 120000), 0);
  std::vector<LONG> expected;
  for (LONG n = 2; n < kEntries; ++n) expected.push_back(n);
  expected.push_back(99);
  bool whole = false;
  EXPECT_EQ(Numbers(&whole), expected);
  EXPECT_TRUE(whole);
  std::filesystem::remove(vx::DeviceToLinuxPath(kLog) + ".damaged");
}

// Where the damaged bytes cannot be set aside (a folder stands in the way),
// the log still takes the records that come: none is dropped for it.
TEST_F(ErrorLog, ADamagedLogWhoseBytesCannotBeSetAsideStillTakesRecords) {
  const std::string damaged = vx::DeviceToLinuxPath(kLog) + ".damaged";
  std::filesystem::remove(damaged);
  std::filesystem::create_directories(damaged + "/in-the-way");
  std::vector<LONG> expected;
  size_t at = 0;
  WriteDamagedLog(0, 0x80, expected, at);
  EXPECT_EQ(vxtest::WaitChild(vxtest::SpawnChild("errorlog_one", {"99"})), 0);
  expected.push_back(99);
  bool whole = false;
  EXPECT_EQ(Numbers(&whole), expected);
  std::filesystem::remove_all(damaged);
}

TEST_F(ErrorLog, TwoProcessesAtOnce) {
  int a = vxtest::SpawnChild("errorlog_writer", {"1000"});
  int b = vxtest::SpawnChild("errorlog_writer", {"5000"});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(vxtest::WaitChild(a, 120000), 0);
  EXPECT_EQ(vxtest::WaitChild(b, 120000), 0);
  bool whole = false;
  std::vector<LONG> numbers = Numbers(&whole);
  EXPECT_TRUE(whole);
  std::set<LONG> unique(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers.size(), 400u);
  EXPECT_EQ(unique.size(), 400u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(unique.count(1000 + i));
    EXPECT_TRUE(unique.count(5000 + i));
  }
}

// Writes args[1] records numbered from args[0]: half of them, then says so in
// the file args[2] and waits for the file args[3] before the other half, so
// that two writers are sure to write at once.
VEXLO_TEST_CHILD(errorlog_paced) {
  const int base = std::stoi(args[0]), count = std::stoi(args[1]);
  for (int i = 0; i < count; ++i) {
    if (i == count / 2) {
      std::ofstream(args[2]) << "half";
      for (int waited = 0; !std::filesystem::exists(args[3]); waited += 5) {
        if (waited > 60000) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    CmErrorInfo e(base + i, u"a scan refused at the dock door, written while a clean-up tool ran");
    g_IPC.LogError(e);
  }
  return 0;
}

bool WaitForFile(const std::string& path) {
  for (int waited = 0; waited < 60000; waited += 5) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A run folder that cannot be made (a file in its place that cannot be moved
// aside, since a folder holds the name it would take) costs no record.
TEST_F(ErrorLog, ARunFolderThatCannotBeMadeCostsNoRecord) {
  namespace fs = std::filesystem;
  const std::string run = vx::DeviceRunFolder(), aside = run + ".aside", kept = run + ".kept";
  fs::remove_all(kept);
  fs::rename(run, kept);
  fs::remove_all(aside);
  fs::create_directories(aside + "/in-the-way");
  std::ofstream(run) << "left by a tool";
  const int child = vxtest::SpawnChild("errorlog_writer", {"3000"});
  const int code = vxtest::WaitChild(child, 120000);
  const bool stillAFile = fs::is_regular_file(run);
  fs::remove(run);
  fs::remove_all(aside);
  fs::rename(kept, run);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(stillAFile);
  bool whole = false;
  const std::vector<LONG> numbers = Numbers(&whole);
  EXPECT_TRUE(whole);
  ASSERT_EQ(numbers.size(), 200u);
  EXPECT_EQ(numbers.front(), 3000);
  EXPECT_EQ(numbers.back(), 3199);
}

// The error log and the trace log, first written at once by two threads of a
// fresh process: each is walked once and both take every record whole.
VEXLO_TEST_CHILD(errorlog_and_trace_threads) {
  CstrBuf traceFolder(u"%APPDATA%\\Vexlo");
  CioFile::CreateFolders(traceFolder);
  std::atomic<int> ready{0};
  auto start = [&] {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
  };
  std::thread errors([&] {
    start();
    for (int i = 0; i < 100; ++i) {
      CmErrorInfo e(i, u"error");
      g_IPC.LogError(e);
    }
  });
  std::thread traces([&] {
    start();
    CmTraceInfo t;
    t.SetMethod(nullptr, u"Open");
    for (int i = 0; i < 100; ++i) g_IPC.LogTrace(t);
  });
  errors.join();
  traces.join();
  return 0;
}

TEST_F(ErrorLog, ErrorAndTraceLogsAtOnceInOneProcess) {
  std::filesystem::remove(vx::DeviceToLinuxPath(u"\\Application Data\\Vexlo\\VexloErr.log"));
  int child = vxtest::SpawnChild("errorlog_and_trace_threads");
  ASSERT_GT(child, 0);
  EXPECT_EQ(vxtest::WaitChild(child, 120000), 0);
  bool whole = false;
  EXPECT_EQ(Numbers(&whole).size(), 100u);
  EXPECT_TRUE(whole);
  std::ifstream in(vx::DeviceToLinuxPath(u"\\Application Data\\Vexlo\\VexloErr.log"), std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CbyteBuf log, record;
  log.SetData(s.data(), static_cast<LONG>(s.size()));
  int traces = 0;
  while (CmIPC::NextEntry(log, record)) ++traces;
  EXPECT_EQ(traces, 100);
  EXPECT_EQ(log.GetReadPos(), static_cast<LONG>(s.size()));
}

// A writer that dies halfway through an entry, holding the log's lock.
VEXLO_TEST_CHILD(errorlog_crasher) {
  HANDLE log = CreateFileW(kLog, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(CmIPC::kLockByte);
  at.OffsetHigh = static_cast<DWORD>(static_cast<ULONGLONG>(CmIPC::kLockByte) >> 32);
  if (log == INVALID_HANDLE_VALUE || !LockFileEx(log, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return 2;
  std::ofstream out(vx::DeviceToLinuxPath(kLog), std::ios::binary | std::ios::app);
  out.write("\0\0\0\x40" "torn", 8);
  out.close();
  _exit(0);
}

TEST_F(ErrorLog, TornEntryIsCutOff) {
  CmErrorInfo first(1, u"before");
  g_IPC.LogError(first);
  // A torn entry left by a process that died holding the lock: this process
  // learns it from the lock and cuts the entry off before appending.
  int pid = vxtest::SpawnChild("errorlog_crasher");
  EXPECT_EQ(vxtest::WaitChild(pid), 0);
  CmErrorInfo second(2, u"after");
  g_IPC.LogError(second);
  bool whole = false;
  EXPECT_EQ(Numbers(&whole), (std::vector<LONG>{1, 2}));
  EXPECT_TRUE(whole);

  // A torn entry found by a process's first write.
  {
    std::ofstream out(vx::DeviceToLinuxPath(kLog), std::ios::binary | std::ios::app);
    out.write("\0\0", 2);
  }
  pid = vxtest::SpawnChild("errorlog_writer", {"7000"});
  EXPECT_EQ(vxtest::WaitChild(pid, 120000), 0);
  std::vector<LONG> numbers = Numbers(&whole);
  EXPECT_TRUE(whole);
  ASSERT_EQ(numbers.size(), 202u);
  EXPECT_EQ(numbers[2], 7000);
}

}  // namespace

namespace {

// The error numbers of a log file's records in order; false when any entry
// is not a whole error record.
bool Numbers(const std::string& linuxPath, std::vector<LONG>& out) {
  out.clear();
  std::ifstream in(linuxPath, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CbyteBuf log, record;
  log.SetData(reinterpret_cast<const BYTE*>(s.data()), static_cast<LONG>(s.size()));
  while (CmIPC::NextEntry(log, record)) {
    CmErrorInfo e;
    LONG date = 0, time = 0;
    if (!CmIPC::ReadErrorRecord(record, e, date, time)) return false;
    out.push_back(e.number);
  }
  return log.Remaining() == 0;
}

struct LogLimit {
  explicit LogLimit(LONGLONG bytes) { CmIPC::SetLogLimit(bytes); }
  ~LogLimit() { CmIPC::SetLogLimit(0); }
};

}  // namespace

TEST_F(ErrorLog, CappedKeepingTheNewestWithTheOlderGenerationBeside) {
  const std::string path = vx::DeviceToLinuxPath(kLog), old = path + ".old";
  std::filesystem::remove(old);
  constexpr LONGLONG kCap = 1000;
  LogLimit cap(kCap);
  constexpr LONG kRecords = 60;  // about 70 bytes each: several generations
  for (LONG i = 1; i <= kRecords; ++i) {
    CmErrorInfo e(i, u"refused quantity");
    g_IPC.LogError(e);
    ASSERT_LE(std::filesystem::file_size(path), static_cast<uintmax_t>(kCap)) << i;
  }
  std::vector<LONG> current, older;
  ASSERT_TRUE(Numbers(path, current));
  ASSERT_TRUE(Numbers(old, older));
  ASSERT_FALSE(current.empty());
  ASSERT_FALSE(older.empty());
  EXPECT_LE(std::filesystem::file_size(old), static_cast<uintmax_t>(kCap));
  // The newest record is last in the log, the older file ends where it starts,
  // and nothing between is missing.
  std::vector<LONG> both = older;
  both.insert(both.end(), current.begin(), current.end());
  std::vector<LONG> expected;
  for (LONG n = kRecords - static_cast<LONG>(both.size()) + 1; n <= kRecords; ++n) expected.push_back(n);
  EXPECT_EQ(expected, both);
  EXPECT_GT(both.size(), current.size());
  std::filesystem::remove(old);
}

// A clean-up tool moves the run folder away while one writer runs; a second
// writer starts after it, in a run folder made anew. Both then write at once,
// and every record of each is in the log, whole.
TEST_F(ErrorLog, TheRunFolderMovedAwayWhileTwoProcessesWriteLosesNoRecord) {
  namespace fs = std::filesystem;
  const std::string run = vx::DeviceRunFolder(), moved = run + ".moved", half = run + "-half", go = run + "-go";
  fs::remove_all(moved);
  fs::remove(vx::DeviceToLinuxPath(kLog) + ".old");
  for (const std::string& f : {half + "A", half + "B", go}) fs::remove(f);
  const int a = vxtest::SpawnChild("errorlog_paced", {"10000", "1500", half + "A", go});
  ASSERT_GT(a, 0);
  ASSERT_TRUE(WaitForFile(half + "A"));
  fs::rename(run, moved);
  const int b = vxtest::SpawnChild("errorlog_paced", {"20000", "1500", half + "B", go});
  ASSERT_GT(b, 0);
  ASSERT_TRUE(WaitForFile(half + "B"));
  std::ofstream(go) << "go";
  EXPECT_EQ(vxtest::WaitChild(a, 120000), 0);
  EXPECT_EQ(vxtest::WaitChild(b, 120000), 0);
  // 3,000 records fill the log past its cap once: the older part lies beside it.
  const std::string path = vx::DeviceToLinuxPath(kLog);
  std::vector<LONG> numbers, current;
  EXPECT_TRUE(Numbers(path + ".old", numbers));
  EXPECT_TRUE(Numbers(path, current));
  numbers.insert(numbers.end(), current.begin(), current.end());
  const std::set<LONG> unique(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers.size(), 3000u);
  EXPECT_EQ(unique.size(), 3000u);
  EXPECT_EQ(unique.count(10000) + unique.count(11499) + unique.count(20000) + unique.count(21499), 4u);
  fs::remove_all(moved);
  fs::remove(path + ".old");
  for (const std::string& f : {half + "A", half + "B", go}) fs::remove(f);
}
