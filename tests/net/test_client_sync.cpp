// Client synchronization: the four records byte for byte between a device
// and a host over roads of their own, the once-a-day start, the missing
// profile, and damaged records.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/CioFile.h"
#include "net/CioClientSync.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "tests/support/LinkTestPeer.h"

using namespace linktest;

namespace {

void Put32(Bytes& b, DWORD v) { b.insert(b.end(), {BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v)}); }

// WriteString's form: length counting the NUL, UTF-8, NUL.
Bytes Str(const std::string& s) {
  Bytes out;
  Put32(out, static_cast<DWORD>(s.size() + 1));
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
  return out;
}

Bytes Entry(BYTE kind, const std::string& name, int crc = -1) {
  Bytes out = Cat({{kind}, Str(name)});
  if (crc >= 0) Put32(out, static_cast<DWORD>(crc));
  return out;
}

Bytes Object(const std::string& name, const Bytes& bytes) {
  Bytes out = Str(name);
  Put32(out, static_cast<DWORD>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// An application database in memory.
struct Road : CioSyncRoad {
  std::map<BYTE, std::vector<Entry>> lists;
  std::map<std::u16string, std::u16string> records;  // kind 12 objects
  std::map<std::u16string, Bytes> objects;
  std::vector<std::pair<std::u16string, Bytes>> written;
  std::u16string theme;

  bool SelectCRC(BYTE kind, std::vector<Entry>& out) override {
    auto it = lists.find(kind);
    if (it != lists.end()) out = it->second;
    return true;
  }
  bool ReadObject(BYTE kind, const WCHAR* name, CstrBuf& record) override {
    auto it = records.find(name);
    if (kind != 12 || it == records.end()) return false;
    record.SetText(it->second.c_str());
    return true;
  }
  bool ReadResource(BYTE, const WCHAR* name, CbyteBuf& bytes) override {
    auto it = objects.find(name);
    if (it == objects.end()) return false;
    return bytes.WriteRaw(it->second.data(), static_cast<LONG>(it->second.size()));
  }
  bool WriteResource(const WCHAR* name, const BYTE* bytes, LONG n) override {
    written.push_back({name, Bytes(bytes, bytes + n)});
    return true;
  }
  bool CurrentTheme(CstrBuf& name) override { return name.SetText(theme.c_str()); }
};

Bytes Reply(CioClientSync& sync) {
  return Bytes(sync.Reply().GetBuffer(), sync.Reply().GetBuffer() + sync.Reply().GetLength());
}

Bytes Answer(CioClientSync& sync, const Bytes& record) {
  sync.ProcessBytes(record.data(), static_cast<LONG>(record.size()));
  return Reply(sync);
}

// A profile record: attribute 59 lists the forms.
std::u16string Profile(const std::u16string& forms) {
  std::u16string text;
  for (int a = 1; a < 59; ++a) text += u'\x0001';
  return text + forms;
}

struct ClientSyncTest : testing::Test {
  Road deviceRoad, hostRoad;
  CioClientSync device, host;
  void SetUp() override {
    device.Init(&deviceRoad, nullptr);
    host.Init(&hostRoad, nullptr);
    hostRoad.records[u"Field"] = Profile(u"F1\x0002" u"F2\x0002" u"Missing");
    hostRoad.lists[7] = {{u"F1", 0x11}, {u"F2", 0x22}, {u"F3", 0x33}};
    hostRoad.lists[15] = {{u"Blue", 0x44}, {u"Red", 0x55}};
    hostRoad.objects = {{u"F2", {2, 2}}, {u"Red", {0xFF, 0}}};  // "Blue" cannot be read
    deviceRoad.lists[7] = {{u"F1", 0x11}, {u"F2", 0}};
    deviceRoad.lists[15] = {{u"Red", 0x99}};
  }
};

TEST_F(ClientSyncTest, TheFourRecordsBringTheDeviceUpToDate) {
  EventWindow window;
  device.Init(&deviceRoad, window.hwnd);
  deviceRoad.theme = u"RED";
  device.CheckLastSync(u"Field", true);
  const Bytes profile = Reply(device);
  EXPECT_EQ(profile, Cat({{18}, Str("Field")}));

  // The host offers the profile's forms it holds, in the profile's order, and all its themes.
  const Bytes offer = Answer(host, profile);
  EXPECT_EQ(offer, Cat({{19}, Entry(7, "F1", 0x11), Entry(7, "F2", 0x22), Entry(15, "Blue", 0x44),
                        Entry(15, "Red", 0x55)}));

  // The device asks for what it lacks or holds otherwise (a CRC of 0 always).
  const Bytes wanted = Answer(device, offer);
  EXPECT_EQ(wanted, Cat({{20}, Entry(7, "F2"), Entry(15, "Blue"), Entry(15, "Red")}));

  // An object that cannot be read goes with no bytes.
  const Bytes items = Answer(host, wanted);
  EXPECT_EQ(items, Cat({{21}, Object("F2", {2, 2}), Object("Blue", {}), Object("Red", {0xFF, 0})}));

  EXPECT_TRUE(Answer(device, items).empty());
  EXPECT_EQ(deviceRoad.written, (std::vector<std::pair<std::u16string, Bytes>>{
                                    {u"F2", {2, 2}}, {u"Blue", {}}, {u"Red", {0xFF, 0}}}));
  // The current theme was replaced: its window hears of it once.
  int posted = 0;
  MSG msg;
  while (PeekMessageW(&msg, window.hwnd, CioClientSync::kThemeReplacedMessage,
                      CioClientSync::kThemeReplacedMessage, PM_REMOVE))
    ++posted;
  EXPECT_EQ(posted, 1);
}

TEST_F(ClientSyncTest, ADeviceWhoseObjectsAllMatchAnswersNothing) {
  deviceRoad.lists[7] = {{u"F1", 0x11}, {u"F2", 0x22}};
  deviceRoad.lists[15] = {{u"Blue", 0x44}, {u"red", 0x55}};
  EXPECT_TRUE(Answer(device, Answer(host, Cat({{18}, Str("Field")}))).empty());
}

TEST_F(ClientSyncTest, WithoutAProfileOnlyThemesAreComparedAndTheReasonIsLogged) {
  CstrBuf folder(u"%APPDATA%\\Vexlo5");
  CioFile::CreateFolders(folder);
  const Bytes themes = Cat({{19}, Entry(15, "Blue", 0x44), Entry(15, "Red", 0x55)});
  EXPECT_EQ(Answer(host, Cat({{18}, Bytes(4, 0)})), themes);
  EXPECT_EQ(Answer(host, Cat({{18}, Str("Nope")})), themes);
  auto logged = LoggedErrors();
  ASSERT_GE(logged.size(), 2u);
  EXPECT_EQ(logged[logged.size() - 2],
            u"The Client Synchronization Profile was not specified.\r\nClient synchronization will only synchronize themes.");
  EXPECT_EQ(logged.back(),
            u"The Client Synchronization Profile Nope could not be found.\r\nClient synchronization will only synchronize themes.");
}

TEST_F(ClientSyncTest, AnUnforcedStartIsMadeOnceADay) {
  // The day of the last start is kept in "Client.ini", whose folder the
  // program's start-up makes.
  CstrBuf folder(u"%USERDATA%\\Vexlo5");
  CioFile::CreateFolders(folder);
  SYSTEMTIME day{2026, 3, 0, 14, 9, 0, 0, 0};
  vx::SetClockLocalTime(day);
  device.CheckLastSync(u"Field", false);
  EXPECT_EQ(Reply(device), Cat({{18}, Str("Field")}));
  device.CheckLastSync(u"Field", false);
  EXPECT_TRUE(Reply(device).empty());
  device.CheckLastSync(u"Field", true);
  EXPECT_EQ(Reply(device), Cat({{18}, Str("Field")}));
  day.wDay = 15;
  vx::SetClockLocalTime(day);
  device.CheckLastSync(u"Other", false);
  EXPECT_EQ(Reply(device), Cat({{18}, Str("Other")}));
  vx::ResetClockLocalTime();
}

TEST_F(ClientSyncTest, DamagedRecordsEndWhereTheyStopMakingSense) {
  struct Case {
    const char* what;
    Bytes record;
    Bytes reply;
    size_t written;
  } cases[] = {
      // Kinds beyond the device's lists are not looked up nor asked for.
      {"kind beyond the lists", Cat({{19}, Entry(200, "X", 1), Entry(16, "Y", 1), Entry(7, "F3", 3)}),
       Cat({{20}, Entry(7, "F3")}), 0},
      {"truncated entry", Cat({{19}, Entry(7, "F3", 3), {7, 0, 0}}), Cat({{20}, Entry(7, "F3")}), 0},
      {"string longer than the record", Cat({{19}, {7, 0x7F, 0xFF, 0xFF, 0xFF, 'a'}}), {}, 0},
      {"object longer than the record", Cat({{21}, Object("F1", {1}), Str("F2"), {0x7F, 0, 0, 0, 1}}), {}, 1},
      {"negative object length", Cat({{21}, Str("F2"), {0xFF, 0xFF, 0xFF, 0xFF}}), {}, 0},
      {"unknown type", {99, 18}, {}, 0},
      {"empty", {}, {}, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    deviceRoad.written.clear();
    EXPECT_EQ(Answer(device, c.record), c.reply);
    EXPECT_EQ(deviceRoad.written.size(), c.written);
  }
}

// A record 20 that names one object again and again (in another case too)
// gets it once: a device cannot make the host's answer, and the memory it
// takes, grow by a whole object per repeated name. Each kind is its own.
TEST_F(ClientSyncTest, ARepeatedNameIsAnsweredOnce) {
  const Bytes module(64 * 1024, 0x4D);
  hostRoad.objects[u"Mod"] = module;
  Bytes wanted{20};
  for (int i = 0; i < 4000; ++i) {
    const Bytes entry = Entry(11, i % 2 ? "MOD" : "Mod");
    wanted.insert(wanted.end(), entry.begin(), entry.end());
  }
  const Bytes other = Entry(9, "Mod");
  wanted.insert(wanted.end(), other.begin(), other.end());
  EXPECT_EQ(Answer(host, wanted), Cat({{21}, Object("Mod", module), Object("Mod", module)}));
}

// One answer carries at most a bounded number of object bytes (one object
// always); the device asks again for what it still lacks.
TEST_F(ClientSyncTest, AnAnswerHoldsBoundedObjectBytes) {
  const Bytes half(static_cast<size_t>(CioClientSync::kMaxAnswerBytes / 2), 1);
  const Bytes whole(static_cast<size_t>(CioClientSync::kMaxAnswerBytes + 1), 2);
  hostRoad.objects = {{u"A", half}, {u"B", half}, {u"C", half}, {u"Big", whole}};
  EXPECT_EQ(Answer(host, Cat({{20}, Entry(7, "A"), Entry(7, "B"), Entry(7, "C")})),
            Cat({{21}, Object("A", half), Object("B", half)}));
  EXPECT_EQ(Answer(host, Cat({{20}, Entry(7, "Big"), Entry(7, "A")})), Cat({{21}, Object("Big", whole)}));
}

}  // namespace
