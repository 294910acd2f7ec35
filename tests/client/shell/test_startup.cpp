// Start-up pieces: the command line, passwords of the records, the system
// database's open, WM_COPYDATA text, the node agent's upgrade.
#include <filesystem>
#include <fstream>
#include <chrono>
#include <thread>

#include "client/shell/CappStartup.h"
#include "client/shell/CappSysRecords.h"
#include "client/shell/CappWindows.h"
#include "common/CmCommon.h"
#include "common/CmIPC.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Path.h"
#include "platform/base/Utf16.h"
#include <gtest/gtest.h>

#include "tests/client/shell/ClientTestUtil.h"
#include "tests/support/TestSupport.h"

namespace {

// Each case pins one parsing rule. Case does not matter and either - or / opens a switch. A switch
// that takes a value uses up the next word whatever it looks like, so "-s -batch" gives s "-batch"
// and leaves batch off. Quotes do not group words and stay in them: "-s \"a b\" -batch" gives s
// the two characters "a, the rest of the quoted text is skipped and -batch still counts, while a
// word that starts with a quote is no switch.
TEST(CommandLine, SwitchesAsTheyAreParsed) {
  struct Case {
    const char16_t* line;
    bool batch, ignore;
    // Stays 0 when -i ends the line without a number.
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
  // Two hex digits for each character: a is 61, b is 62, c is 63.
  EXPECT_EQ(std::u16string(hex.GetText()), u"616263");
  ASSERT_TRUE(CappSysRecords::DecodePassword(u"616263", plain));
  EXPECT_EQ(std::u16string(plain.GetText()), u"abc");
  // A character that does not fit the stored form is refused, not cut.
  EXPECT_FALSE(CappSysRecords::EncodePassword(u"a\u0142", hex, &error));
  // hex still held "616263" from the first call, so being empty here shows that a refusal clears
  // the output instead of leaving an older password in it.
  EXPECT_TRUE(hex.IsEmpty());
  EXPECT_FALSE(error.IsEmpty());
}

TEST(SysRecords, AnExistingFileThatDoesNotOpenIsNeitherRemadeNorDeleted) {
  g_Common.InitFolders(u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", u"Client.ini");
  CstrBuf path;
  g_Common.GetDatabasePath(path);
  // The client works with device paths, while the standard streams and std::remove need the host's
  // own path to the same file.
  const std::string host = vx::DeviceToLinuxPath(path.GetBuffer());
  const std::string junk = "not a database, but somebody's file";
  { std::ofstream(host, std::ios::binary) << junk; }
  CappSysRecords records;
  EXPECT_FALSE(records.OpenSystemDatabase());
  std::ifstream in(host, std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, junk);
  // With the junk gone, the next open takes the path that creates the database. It uses the same
  // object, so a failed open must leave it fit for another try.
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
  // Closed before a second object opens the same file, which now exists and therefore must not
  // count as created.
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
  // 5 + 6 + 1 = 12 bytes: the text starts at byte 5, which leaves 7 bytes, or three whole units
  // and one byte over. The array itself goes on to "def", so a reader that looked for a NUL
  // instead of the count would return too much.
  cds.cbData = 5 + 3 * sizeof(char16_t) + 1;  // an odd byte count keeps whole units only
  cds.lpData = const_cast<BYTE*>(record);
  CstrBuf out;
  ASSERT_TRUE(CappMainFrame::CopyDataText(&cds, out));
  EXPECT_EQ(std::u16string(out.GetText()), u"abc");
  // Only the type byte is left. That is still a valid text record, and its empty text must replace
  // the "abc" that out holds from the call before.
  cds.cbData = 1;
  ASSERT_TRUE(CappMainFrame::CopyDataText(&cds, out));
  EXPECT_EQ(std::u16string(out.GetText()), u"");
  // The same layout with type 4 is refused, although dwData still says text.
  const BYTE other[] = {4, 0, 0, 0, 0, 'a', 0, 0, 0};
  cds.lpData = const_cast<BYTE*>(other);
  cds.cbData = sizeof other;
  EXPECT_FALSE(CappMainFrame::CopyDataText(&cds, out));
}

// An agent that writes its name into "started" when it runs.
void WriteAgent(const std::string& path, const std::string& name, const std::string& marker) {
  { std::ofstream(path) << "#!/bin/sh\necho " << name << " > '" << marker << ".tmp' && mv '" << marker << ".tmp' '" << marker << "'\n"; }
  // A file made by a stream has no execute permission, and without it the script could not be
  // started as an agent.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
}

// The started agent's name, waited for as the agent runs in a process of its own.
std::string StartedAgent(const std::string& marker) {
  // Waits at most 1000 times 10 ms, about ten seconds of real time, since the virtual clock has no
  // hold on another process. The script writes a .tmp file and renames it, so once the marker
  // exists it holds the whole name.
  for (int i = 0; i < 1000 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(marker);
  std::string name;
  in >> name;
  // Empty when no agent ran in time, which then fails the caller's comparison.
  return name;
}

TEST(NodeAgent, UpgradeReplacesTheAgentAndKeepsNothingAside) {
  g_Common.InitFolders(u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", u"Client.ini");
  vx::SetVirtualClock(true);
  const std::string dir = vxtest::Root() + "/agent";
  std::filesystem::create_directories(dir);
  WriteAgent(dir + "/VexloNode.exe", "old", dir + "/started");
  WriteAgent(dir + "/VexloNode.exe.upd", "new", dir + "/started");
  const std::u16string device = vx::LinuxToDevicePath(dir);
  // The pause only moves the virtual clock on, so waiting inside the upgrade costs the test no
  // real time.
  EXPECT_TRUE(CappStartup::UpdateNodeAgent(device.c_str(), [](DWORD ms) { vx::AdvanceClock(ms); }));
  EXPECT_EQ(StartedAgent(dir + "/started"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir + "/VexloNode.exe.upd"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/VexloNode.exe.old"));
  // Without an upgrade nothing happens.
  EXPECT_FALSE(CappStartup::UpdateNodeAgent(device.c_str(), [](DWORD ms) { vx::AdvanceClock(ms); }));
  vx::SetVirtualClock(false);
}

// The error log's records as (event code, source, description).
struct LoggedFailure {
  LONG code;
  std::string source, description;
};

// Reads the log by the fixed order of its fields. A log that does not exist reads as empty and
// gives no records, which is what the cases without failures expect.
std::vector<LoggedFailure> ReadFailures() {
  CstrBuf path;
  CmIPC::ErrorLogPath(path);
  std::ifstream in(vx::DeviceToLinuxPath(path.GetBuffer()), std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 0;
  auto longAt = [&]() -> LONG {
    // Caught below, where it becomes a test failure; the records read whole before it are still
    // returned.
    if (at + 4 > b.size()) throw 0;
    uint32_t v = 0;
    // The most significant byte comes first: 00 00 00 90 is 144.
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(b[at++]);
    return static_cast<LONG>(v);
  };
  auto text = [&]() {
    const LONG n = longAt();
    if (n == 0) return std::string();
    // The sign is tested first, because a negative n added to the unsigned at would wrap around.
    if (n < 0 || at + n > b.size()) throw 0;
    // The stored length counts one closing byte that is not part of the text: a length of 4 yields
    // three characters and moves on by four. A length of 0 has no bytes after it at all.
    std::string t = b.substr(at, n - 1);
    at += n;
    return t;
  };
  std::vector<LoggedFailure> out;
  try {
    while (at < b.size()) {
      longAt();  // the entry's length
      ++at;      // record kind
      for (int i = 0; i < 5; ++i) longAt();
      text();
      LoggedFailure f;
      // The order of these reads is the record's layout: nine texts in all, of which the second is
      // the description and the seventh the source, with the code right after the source. Leaving
      // out a skipped field would shift all that follow.
      f.description = text();
      for (int i = 0; i < 4; ++i) text();
      f.source = text();
      f.code = longAt();
      text();
      text();
      out.push_back(f);
    }
  } catch (int) {
    ADD_FAILURE() << "the error log ends inside a record";
  }
  return out;
}

// Whatever step fails, one agent must end up in place and running, and the log must tell which
// step it was. Each case sets up one obstacle, runs the upgrade once, then compares the return
// value, the agent that started, the files left behind and the logged records.
TEST(NodeAgent, WhicheverAgentIsInPlaceRunsAfterTheUpgrade) {
  g_Common.InitFolders(u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", u"Client.ini");
  vx::SetVirtualClock(true);
  const std::string kDeleted = "The VexloNode.exe file could not be deleted.";
  const std::string kRenamed = "The VexloNode.exe file could not be renamed.  The MDM could not be updated.";
  const std::string kNotStarted = "The new VexloNode.exe did not start.  The MDM could not be updated.";
  const std::string kTimedOut = "A timeout occurred while waiting for MDM process to exit.";
  enum Block { kNothing, kAsideTaken, kAgentHeld, kUpgradeHeld, kUpgradeNoProgram, kAgentStaysUpgradeFails };
  struct Case {
    const char* what;
    Block block;
    const char* started;
    bool replaced;
    // Expected code and description in the order they are logged. An agent that can be neither
    // moved nor deleted gives 138 first and then 144, as its file still occupies the name the
    // upgrade needs.
    std::vector<std::pair<LONG, std::string>> logged;
  } cases[] = {
      {"the old agent moved aside", kNothing, "new", true, {}},
      {"the old agent cannot be moved aside but is deleted", kAsideTaken, "new", true, {}},
      {"the old agent can be neither moved nor deleted", kAgentHeld, "old", false, {{138, kDeleted}, {144, kRenamed}}},
      {"the upgrade cannot be renamed", kUpgradeHeld, "old", false, {{144, kRenamed}}},
      {"the upgrade is no program that can start", kUpgradeNoProgram, "old", false, {{144, kNotStarted}}},
      // The running agent's window is no sign that the new one runs.
      {"the running agent stays past the wait and the upgrade fails as it starts", kAgentStaysUpgradeFails, "old",
       false, {{128, kTimedOut}, {144, kNotStarted}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder for each case, so that no marker or leftover file of an earlier case can pass for a
    // result of this one.
    const std::string dir = vxtest::Root() + "/agents" + std::to_string(n++);
    std::filesystem::create_directories(dir);
    const std::string marker = dir + "/started";
    WriteAgent(dir + "/VexloNode.exe", "old", marker);
    WriteAgent(dir + "/VexloNode.exe.upd", "new", marker);
    if (c.block == kUpgradeNoProgram) {
      // Torn on its way: neither a program nor allowed to run.
      { std::ofstream(dir + "/VexloNode.exe.upd") << "#!/bin/sh\necho new"; }
      // Without perm_options::add this replaces the whole mode. Rewriting the file kept the
      // execute permission that WriteAgent gave it, and this takes it away.
      std::filesystem::permissions(dir + "/VexloNode.exe.upd", std::filesystem::perms::owner_read |
                                                                   std::filesystem::perms::owner_write);
    }
    HWND running = nullptr;
    if (c.block == kAgentStaysUpgradeFails) {
      // Busy, the old agent has not yet taken the quit message when the wait
      // ends; the upgrade ends with a failure as soon as it runs.
      { std::ofstream(dir + "/VexloNode.exe.upd") << "#!/bin/sh\nexit 3\n"; }
      std::filesystem::permissions(dir + "/VexloNode.exe.upd", std::filesystem::perms::owner_all);
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.lpszClassName = u"StartupTestBusyNode";
      RegisterClassW(&wc);
      running = CreateWindowExW(0, u"StartupTestBusyNode", u"VexloCNC", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                nullptr);
      ASSERT_NE(running, nullptr);
    }
    const std::u16string device = vx::LinuxToDevicePath(dir);
    if (c.block == kAsideTaken) {
      // A folder of that name is not the agent's to remove.
      std::filesystem::create_directories(dir + "/VexloNode.exe.old");
      { std::ofstream(dir + "/VexloNode.exe.old/keep") << "x"; }
    }
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.block == kAgentHeld || c.block == kUpgradeHeld) {
      const std::u16string file = device + (c.block == kAgentHeld ? u"\\VexloNode.exe" : u"\\VexloNode.exe.upd");
      // Sharing is for reading only, without FILE_SHARE_DELETE, so the file can be neither renamed
      // nor deleted while this handle is open.
      held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    CstrBuf log;
    CmIPC::ErrorLogPath(log);
    // Every case starts with no log, so the count of records below is its own. Removing a log that
    // is not there is no error.
    std::filesystem::remove(vx::DeviceToLinuxPath(log.GetBuffer()));

    // The agents are processes of their own on the real clock: each pause
    // gives them a fifth of its time for real.
    const auto pause = [](DWORD ms) {
      vx::AdvanceClock(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms / 5));
    };
    EXPECT_EQ(CappStartup::UpdateNodeAgent(device.c_str(), pause), c.replaced);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (running) {
      DestroyWindow(running);
      MSG quit;
      // A quit message left in this thread's queue would end the message loop of a later test.
      while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
      }
    }

    // An upgrade that could not start, or that ended with code 3, writes no marker, so "old" here
    // means that the old agent was really started again.
    EXPECT_EQ(StartedAgent(marker), c.started);
    std::ifstream in(dir + "/VexloNode.exe");
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file under the agent's name must also be the one that ran, so after a failed upgrade the
    // old agent has to be back in its place.
    EXPECT_NE(body.find(std::string("echo ") + c.started), std::string::npos);
    // A waiting upgrade that did not take the agent's place stays for the next start.
    EXPECT_EQ(std::filesystem::exists(dir + "/VexloNode.exe.upd"), !c.replaced);
    // The only .old that may remain is the folder this test made itself; an agent moved aside is
    // either deleted or moved back.
    EXPECT_EQ(std::filesystem::exists(dir + "/VexloNode.exe.old"), c.block == kAsideTaken);
    std::vector<LoggedFailure> logged = ReadFailures();
    // Stops here when the counts differ, because the loop below uses one index for both lists.
    ASSERT_EQ(logged.size(), c.logged.size());
    for (size_t i = 0; i < logged.size(); ++i) {
      EXPECT_EQ(logged[i].code, c.logged[i].first);
      EXPECT_EQ(logged[i].description, c.logged[i].second);
      EXPECT_EQ(logged[i].source, "VexloClient.__FUNCTION__ unsupported on this platform");
    }
  }
  vx::SetVirtualClock(false);
}

}  // namespace
