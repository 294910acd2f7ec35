// Start-up pieces: the command line, passwords of the records, the system
// database's open, WM_COPYDATA text, the node agent's upgrade.
#include <filesystem>
#include <fstream>

#include "client/shell/CappStartup.h"
#include "client/shell/CappSysRecords.h"
#include "client/shell/CappWindows.h"
#include "common/CmCommon.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Path.h"
#include "platform/base/Utf16.h"
#include <gtest/gtest.h>

#include "tests/client/shell/ClientTestUtil.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(CommandLine, SwitchesAsTheyAreParsed) {
  struct Case {
    const char16_t* line;
    bool batch, ignore;
    LONG i;
    const char16_t* s;
  } cases[] = {
      {u"-batch", true, false, 0, u""},
      {u"/BATCH", true, false, 0, u""},
      {u"-s -batch", false, false, 0, u"-batch"},
      {u"  -i 42   -IgnoreGuid", false, true, 42, u""},
      {u"-i", false, false, 0, u""},
      {u"\"-batch -s x", false, false, 0, u"x"},
      {u"-s \"a b\" -batch", true, false, 0, u"\"a"},
  };
  for (const Case& c : cases) {
    CappCommandLine cl;
    CappStartup::ParseCommandLine(c.line, cl);
    EXPECT_EQ(cl.batch, c.batch) << Utf16ToUtf8(c.line);
    EXPECT_EQ(cl.ignoreGuid, c.ignore) << Utf16ToUtf8(c.line);
    EXPECT_EQ(cl.i, c.i) << Utf16ToUtf8(c.line);
    EXPECT_EQ(std::u16string(cl.s.GetText()), c.s) << Utf16ToUtf8(c.line);
  }
}

TEST(SysRecords, PasswordsKeepEveryCharacterOrAreRefused) {
  CstrBuf hex, plain, error;
  ASSERT_TRUE(CappSysRecords::EncodePassword(u"abc", hex, &error));
  EXPECT_EQ(std::u16string(hex.GetText()), u"616263");
  ASSERT_TRUE(CappSysRecords::DecodePassword(u"616263", plain));
  EXPECT_EQ(std::u16string(plain.GetText()), u"abc");
  // A character that does not fit the stored form is refused, not cut.
  EXPECT_FALSE(CappSysRecords::EncodePassword(u"a\u0142", hex, &error));
  EXPECT_TRUE(hex.IsEmpty());
  EXPECT_FALSE(error.IsEmpty());
}

TEST(SysRecords, AnExistingFileThatDoesNotOpenIsNeitherRemadeNorDeleted) {
  g_Common.InitFolders(u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", u"Client.ini");
  CstrBuf path;
  g_Common.GetDatabasePath(path);
  const std::string host = vx::DeviceToLinuxPath(path.GetBuffer());
  const std::string junk = "not a database, but somebody's file";
  { std::ofstream(host, std::ios::binary) << junk; }
  CappSysRecords records;
  EXPECT_FALSE(records.OpenSystemDatabase());
  std::ifstream in(host, std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, junk);
  std::remove(host.c_str());
  // A missing file is made, and a missing record is reported as missing.
  ASSERT_TRUE(records.OpenSystemDatabase());
  EXPECT_TRUE(records.Created());
  CbyteBuf image;
  EXPECT_FALSE(records.ReadSysRecord(u"NoSuchImage", image));
  CstrBuf text;
  EXPECT_FALSE(records.GetRecord(kObjSysFile, u"Hosts", text));
  ASSERT_TRUE(records.WriteRecord(kObjSysFile, u"Hosts", u"server"));
  EXPECT_TRUE(records.GetRecord(kObjSysFile, u"Hosts", text));
  records.Close();
  CappSysRecords again;
  ASSERT_TRUE(again.OpenSystemDatabase());
  EXPECT_FALSE(again.Created());
}

TEST(CopyData, TextFollowsTheTypeAndTheHeadAndIsBoundedByTheByteCount) {
  // Type 5, three unused bytes, then "abcdef" with no NUL in the first 3 units.
  const BYTE record[] = {5, 0, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 'f', 0};
  COPYDATASTRUCT cds{};
  cds.dwData = kCopyDataText;
  cds.cbData = 5 + 3 * sizeof(char16_t) + 1;  // an odd byte count keeps whole units only
  cds.lpData = const_cast<BYTE*>(record);
  CstrBuf out;
  ASSERT_TRUE(CappWindows::CopyDataText(&cds, out));
  EXPECT_EQ(std::u16string(out.GetText()), u"abc");
  cds.cbData = 1;
  ASSERT_TRUE(CappWindows::CopyDataText(&cds, out));
  EXPECT_EQ(std::u16string(out.GetText()), u"");
  const BYTE other[] = {4, 0, 0, 0, 0, 'a', 0, 0, 0};
  cds.lpData = const_cast<BYTE*>(other);
  cds.cbData = sizeof other;
  EXPECT_FALSE(CappWindows::CopyDataText(&cds, out));
}

TEST(NodeAgent, UpgradeReplacesTheAgentAndKeepsNothingAside) {
  g_Common.InitFolders(u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", u"Client.ini");
  vx::SetVirtualClock(true);
  const std::string dir = vxtest::Root() + "/agent";
  std::filesystem::create_directories(dir);
  { std::ofstream(dir + "/VexloNode.exe") << "old"; }
  { std::ofstream(dir + "/VexloNode.exe.upd") << "new"; }
  const std::u16string device = vx::LinuxToDevicePath(dir);
  EXPECT_TRUE(CappStartup::UpdateNodeAgent(device.c_str(), [](DWORD ms) { vx::AdvanceClock(ms); }));
  std::ifstream in(dir + "/VexloNode.exe");
  std::string now;
  in >> now;
  EXPECT_EQ(now, "new");
  EXPECT_FALSE(std::filesystem::exists(dir + "/VexloNode.exe.upd"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/VexloNode.exe.old"));
  // Without an upgrade nothing happens.
  EXPECT_FALSE(CappStartup::UpdateNodeAgent(device.c_str(), [](DWORD ms) { vx::AdvanceClock(ms); }));
  vx::SetVirtualClock(false);
}

}  // namespace
