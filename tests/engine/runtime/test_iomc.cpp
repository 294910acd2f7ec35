// The engine object: its inbox and outbox, the start of Init on good and bad
// databases, the connect records it builds and the address it reports.
#include "common/CioIniFile.h"
#include "common/CmCommon.h"
#include "platform/net/Winsock.h"
#include "tests/engine/runtime/EngineTestUtil.h"

using namespace enginetest;

namespace {

vx::ComPtr<ioMC> NewEngine() { return vx::ComPtr<ioMC>::Adopt(new ioMC()); }

// Turns the engine's own database path into a Linux path, so that the tests can read, overwrite
// and remove the file with plain file calls.
std::string DatabaseFile() {
  CstrBuf path;
  g_Common.GetDatabasePath(path);
  return vx::DeviceToLinuxPath(path.GetBuffer());
}

// The two properties come back in the connect record: group 8 as the byte 1 and group 59 as the
// closing string "Blue". Googletest's fatal assertions need a void function, so a failed build is
// reported with EXPECT and the result is left to the caller's ASSERT_TRUE.
bool BuildDefaultDb() {
  appdb::AppDbBuilder db;
  db.EnvProp(8, u"1").EnvProp(59, u"Blue");
  std::string error;
  bool ok = db.Build(&error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

// A row of the address table as the platform gives it (network order).
MIB_IPADDRROW Row(BYTE a, BYTE b, BYTE c, BYTE d) {
  MIB_IPADDRROW r{};
  // Writing the bytes through memory gives network order whatever the machine's own byte order:
  // Row(10, 1, 2, 3) lies in memory as 0A 01 02 03.
  BYTE* p = reinterpret_cast<BYTE*>(&r.dwAddr);
  p[0] = a, p[1] = b, p[2] = c, p[3] = d;
  return r;
}

}  // namespace

TEST(ioMCInbox, SendDataQueuesWholeEntriesAndAnswersTrue) {
  auto e = NewEngine();
  SAFEARRAY* data = MakeArray({0x10, 0xFF, 0x20});
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(e->SendData(3, &data, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);  // the result is written
  SAFEARRAY* none = nullptr;
  ok = VARIANT_FALSE;
  EXPECT_EQ(e->SendData(0, &none, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // The caller's array is gone before the inbox is read, so the entry must hold its own copy of
  // the bytes.
  SafeArrayDestroy(data);

  // Both entries in order, no 0xFF doubling; a null array is a 0 length.
  SAFEARRAY* got = MakeArray({9});  // an array passed in is replaced
  e->vxcRecvData(1, &got);
  // An entry is one destination byte, a four-byte length with the high byte first, then the data.
  // Destination 3 with three bytes takes 8 bytes, and destination 0 with no array takes 5, so one
  // call hands over 13 bytes.
  EXPECT_EQ(ArrayBytes(got), (Bytes{3, 0, 0, 0, 3, 0x10, 0xFF, 0x20, 0, 0, 0, 0, 0}));
  SafeArrayDestroy(got);
  got = nullptr;
  // The first call emptied the inbox, so the second one gives an empty array. It also shows that a
  // null array pointer is accepted on the way in.
  e->vxcRecvData(1, &got);
  EXPECT_TRUE(ArrayBytes(got).empty());
  SafeArrayDestroy(got);
}

TEST(ioMCInbox, SendDataRefusesWhatCannotTravelAsAnEntry) {
  auto e = NewEngine();
  SAFEARRAY* data = MakeArray({1, 2});
  SAFEARRAY* longs = SafeArrayCreateVector(VT_I4, 0, 2);
  struct Case {
    LONG dest;
    SAFEARRAY** array;
  } cases[] = {{-1, &data}, {256, &data}, {0, &longs}};
  // The destination has to fit in one byte, so -1 and 256 lie just outside the range at either
  // end. The third case has a good destination but an array of 32-bit numbers instead of bytes. A
  // refusal shows in the result flag only; the call itself still returns S_OK.
  for (const Case& c : cases) {
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(e->SendData(c.dest, c.array, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE) << c.dest;
  }
  // A refused call must not leave half an entry behind, as the reader finds each next entry by the
  // length of the one before.
  EXPECT_EQ(e->Inbox().GetLength(), 0);
  SafeArrayDestroy(data);
  SafeArrayDestroy(longs);
}

TEST(ioMCInbox, GetDataAlwaysAnswersTrueWithNoEntry) {
  auto e = NewEngine();
  // The 77 and the one-byte array are marks: if GetData wrote to either argument, the checks below
  // would see it.
  LONG dest = 77;
  SAFEARRAY* buffer = MakeArray({5});
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(e->GetData(&dest, &buffer, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(dest, 77);
  EXPECT_EQ(ArrayBytes(buffer), Bytes{5});  // untouched
  SafeArrayDestroy(buffer);
}

TEST(ioMCInit, RefusesBadDatabasesWithTheTextsAndLeavesThemUntouched) {
  const std::string invalid = "Invalid Vexlo database.  The Mobile client could not initialize successfully.";
  ASSERT_TRUE(BuildDefaultDb());
  const std::string file = DatabaseFile();
  ASSERT_FALSE(file.empty());
  // Kept in memory because the cases run in order on the same file, and the earlier ones remove or
  // overwrite it.
  const std::string good = appdbtest::ReadBytes(file);

  const std::string version = "Invalid Vexlo database version, please rebuild and redeploy the application files.";
  struct Case {
    const char* name;
    std::function<void()> spoil;
    const std::string& text;
  } cases[] = {
      {"missing", [&] { std::remove(file.c_str()); }, invalid},
      {"damaged", [&] { appdbtest::WriteBytes(file, "SQLite format 3\0 but cut short and scribbled over"); }, invalid},
      {"empty", [&] { appdbtest::WriteBytes(file, ""); }, invalid},
      {"other release",
       [&] {
         // The case before left the file empty, so the good database is put back first; then the
         // release number is the one thing wrong with it.
         appdbtest::WriteBytes(file, good);
         ASSERT_TRUE(appdbtest::Sql(file, "update SysRoot set RootValue = '5.0.7.1' where Id = 'RelNo'"));
       },
       version},
  };
  for (const Case& c : cases) {
    c.spoil();
    // Taken after the spoiling, so for "missing" it is false and the later check proves that Init
    // does not create a file.
    bool existed = std::ifstream(file).good();
    std::string before = appdbtest::ReadBytes(file);
    // The count before Init makes sure that the last logged text comes from this case, since three
    // of the cases share one text.
    size_t logged = LoggedErrors().size();
    auto e = NewEngine();
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(e->Init(0, 0, &ok), E_FAIL) << c.name;
    EXPECT_EQ(ok, VARIANT_FALSE) << c.name;
    std::vector<std::string> log = LoggedErrors();
    ASSERT_GT(log.size(), logged) << c.name;
    EXPECT_EQ(log.back(), c.text) << c.name;
    EXPECT_EQ(std::ifstream(file).good(), existed) << c.name;
    EXPECT_EQ(appdbtest::ReadBytes(file), before) << c.name;
    EXPECT_EQ(FindWindowW(nullptr, kEngineWindowTitle), nullptr) << c.name;
  }
}

TEST(ioMCInit, GoodDatabaseCreatesTheHiddenEngineWindow) {
  ASSERT_TRUE(BuildDefaultDb());
  auto e = NewEngine();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(e->Init(0, 0, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // The title is spelled out instead of taken from kEngineWindowTitle, so that a change to the
  // title is noticed here.
  HWND w = FindWindowW(nullptr, u"VexloBATCH");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w, e->Environment().m_hEngineWnd);
  EXPECT_EQ(GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE, 0);
  // Init leaves the project's start pending; no tick has run yet in this test.
  EXPECT_TRUE(e->Environment().m_ScriptHost.IsStartPending());
  // The engine holds itself as its host until its shut-down ends.
  EXPECT_EQ(e->Environment().m_pHost.Get(), static_cast<IioMC*>(e.Get()));
  EXPECT_TRUE(ShutDownAndDrain(e.Get()));
}

TEST(ioMCRecords, ConnectRecordByteForByte) {
  ASSERT_TRUE(BuildDefaultDb());
  std::vector<MIB_IPADDRROW> rows = {Row(10, 1, 2, 3)};
  vx::net::SetIpAddrTableOverride(&rows);
  auto e = NewEngine();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(e->Init(0, 0, &ok), S_OK);
  auto* sink = new EventSink();
  sink->width = 480;
  sink->height = 640;
  vx::ComPtr<EventSink> holder = vx::ComPtr<EventSink>::Adopt(sink);
  ASSERT_NE(Advise(e->GetUnknown(), sink->GetUnknown()), 0u);

  LONG server = 0;
  SAFEARRAY* info = nullptr;
  // A filled array goes in, so the null found after the call proves that it was replaced and not
  // just left alone.
  SAFEARRAY* socket = MakeArray({1});
  EXPECT_EQ(e->vxcConnect(0, 0, &server, &info, &socket), S_OK);
  EXPECT_EQ(sink->sizeAsked, 1);
  EXPECT_EQ(socket, nullptr);  // no server session
  EXPECT_EQ(server, static_cast<LONG>(reinterpret_cast<LONG_PTR>(e->Environment().m_hEngineWnd)));

  // The GUID belongs to the user's profile and cannot be written into the test, so it is read from
  // the ini file. Its 36 characters are 32 hex digits and four hyphens, without braces.
  CstrBuf iniPath(u"%USERDATA%\\Vexlo5\\Client.ini");
  CioFile::ExpandPath(iniPath);
  CioIniFile ini;
  std::string guid = appdbtest::U8(ini.GetString(iniPath.GetBuffer(), u"Environment", u"GUID", u""));
  ASSERT_EQ(guid.size(), 36u);

  Bytes want;
  Long(want, 1);  // device number
  Long(want, 1);  // client kind: graphic
  Long(want, 0);  // reserved
  Long(want, 0);  // host session value
  String(want, "10.1.2.3");
  String(want, guid);
  Long(want, static_cast<uint32_t>(g_lcidProcess));
  want.push_back(1);  // EnvProps group 8
  Long(want, 1);      // platform class
  Long(want, 480);
  Long(want, 640);
  String(want, "Blue");  // EnvProps group 59
  EXPECT_EQ(ArrayBytes(info), want);

  // The attach record: from the host session value on, without the theme, a 4-byte 0 at the end.
  SAFEARRAY* attach = nullptr;
  SAFEARRAY* none = nullptr;
  EXPECT_EQ(e->vxcAttach(1, &attach, &none), S_OK);
  // Skips the three leading 4-byte numbers (device number, client kind, reserved) and cuts the
  // last 9 bytes, which are the theme string "Blue" as String writes it. Another theme name needs
  // another count here.
  Bytes attachWant(want.begin() + 12, want.end() - 9);
  // With this number added, the 8 bytes before the last 4 are the width and height, which are
  // zeroed below.
  Long(attachWant, 0);
  // The attach record carries the engine's known size (none yet: 0 by 0).
  std::fill(attachWant.end() - 12, attachWant.end() - 4, 0);
  EXPECT_EQ(ArrayBytes(attach), attachWant);
  EXPECT_EQ(sink->sizeAsked, 1);  // attach does not ask the client
  SafeArrayDestroy(info);
  SafeArrayDestroy(attach);
  vx::net::SetIpAddrTableOverride(nullptr);
  EXPECT_TRUE(ShutDownAndDrain(e.Get()));
}

TEST(ioMCRecords, LocalAddressSkipsLoopbackOnlyWhenAnotherExists) {
  struct Case {
    std::vector<MIB_IPADDRROW> rows;
    const char16_t* want;
  } cases[] = {
      {{}, u"127.0.0.1"},
      {{Row(127, 0, 0, 1)}, u"127.0.0.1"},
      {{Row(127, 0, 0, 1), Row(192, 168, 7, 9)}, u"192.168.7.9"},
      {{Row(10, 0, 0, 5), Row(127, 0, 0, 1)}, u"10.0.0.5"},
  };
  // The loopback row comes first in one case and last in another, so the result cannot depend on
  // its position. With no rows at all the answer is still 127.0.0.1.
  for (const Case& c : cases) {
    vx::net::SetIpAddrTableOverride(&c.rows);
    CstrBuf got;
    ioMC::LocalAddress(got);
    EXPECT_EQ(std::u16string(got.GetBuffer()), std::u16string(c.want));
  }
  vx::net::SetIpAddrTableOverride(nullptr);
}

TEST(ioMCRecords, ConnectWithoutASinkSendsSizeZero) {
  auto e = NewEngine();
  LONG server = 0;
  SAFEARRAY* info = nullptr;
  SAFEARRAY* socket = nullptr;
  e->vxcConnect(0, 0, &server, &info, &socket);
  CbyteBuf rec;
  rec.WriteSafeArrayBytes(info);
  // Reads the record back into the environment of the engine that built it, which checks writer
  // and reader against each other without Init having run.
  CioHost host(&e->Environment());
  host.ReadConnectRecord(rec, true, true);
  EXPECT_EQ(e->Environment().m_nDeviceNo, 1);
  EXPECT_EQ(e->Environment().m_nScreenWidth, 0);
  EXPECT_EQ(e->Environment().m_nScreenHeight, 0);
  SafeArrayDestroy(info);
}

TEST(ioMCRecords, TerminalConnectRecordKeepsTheLaterMembers) {
  CmEnvironment env;
  // These three values stand in members that a graphic client's record would fill, so they show
  // whether reading went on past the address.
  env.m_strDeviceGuid.SetText(u"kept");
  env.m_nScreenWidth = 33;
  env.m_strThemeName.SetText(u"Kept");
  CbyteBuf rec;
  rec.WriteLong(4);
  rec.WriteLong(kClientTerminal);
  rec.WriteLong(9);
  rec.WriteLong(12);
  rec.WriteString(u"10.9.8.7");
  // In a graphic client's record the GUID follows the address, so reading on would replace "kept"
  // with this text.
  rec.WriteString(u"ignored");  // not read for a terminal
  env.m_Host.ReadConnectRecord(rec, true, true);
  EXPECT_EQ(env.m_nDeviceNo, 4);
  EXPECT_EQ(env.m_nClientKind, kClientTerminal);
  EXPECT_EQ(env.m_nReservedConnect, 9);
  EXPECT_EQ(env.m_nHostSession, 12);
  EXPECT_EQ(std::u16string(env.m_strDeviceAddress.GetBuffer()), u"10.9.8.7");
  EXPECT_EQ(std::u16string(env.m_strDeviceGuid.GetBuffer()), u"kept");
  EXPECT_EQ(env.m_nScreenWidth, 33);
  EXPECT_EQ(std::u16string(env.m_strThemeName.GetBuffer()), u"Kept");
}

TEST(ioMCHostRoad, ObjectsTravelBothWaysThroughTheHostRoad) {
  ASSERT_TRUE(BuildDefaultDb());
  auto e = NewEngine();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(e->Init(0, 0, &ok), S_OK);
  CioHost& host = e->Environment().m_Host;
  CbyteBuf blob;
  blob.WriteRaw("\x01\x02\xFF", 3);
  host.WriteData(kObjModules, u"Main", u"Main\x0004", u"Sub A()\r\nEnd Sub", nullptr);
  CstrBuf record, code;
  host.ReadData(kObjModules, u"Main", &record, &code, nullptr);
  EXPECT_EQ(std::u16string(code.GetBuffer()), u"Sub A()\r\nEnd Sub");
  EXPECT_EQ(std::u16string(record.GetBuffer()).substr(0, 4), u"Main");
  // Both start at 5, so the zeros show that GetType writes them for an unknown id.
  LONG type = 5, table = 5;
  host.GetType(u"no such id", type, table);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(table, 0);
  CstrBuf list;
  e->Environment().m_strUserId.SetText(u"ann");
  host.GetUserList(list);
  // The literal is cut after some escapes because a hex escape takes in every hex digit that
  // follows: the "1", the "a" of "ann" and the "A" of "Application" would otherwise become part of
  // the character before them.
  EXPECT_EQ(std::u16string(list.GetBuffer()),
            u"1\x0002"
            u"1\x0002"
            u"ann\x0002\x0004###\x0001Users\x0001"
            u"Application");
  EXPECT_TRUE(ShutDownAndDrain(e.Get()));
}
