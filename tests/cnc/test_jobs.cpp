// The device-management library loader with the stand-in library beside the
// test program, and the jobs dropped into the transfer folder: a BDF file
// handed to the library, an application database replaced in one rename, a
// package whose installer is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cnc/CcncManager.h"
#include "cnc/CcncMdm.h"
#include "common/CioFile.h"
#include "common/CmCommon.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Path.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/support/ErrorLogLines.h"
#include "tests/support/ExpectBytes.h"
#include "tests/support/ScriptOnPath.h"
#include "tests/support/TestSupport.h"

namespace {

std::string StandInLog() {
  std::ifstream in(vxtest::Root() + "/mdm-standin.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void ClearStandInLog() { std::remove((vxtest::Root() + "/mdm-standin.log").c_str()); }

// The stand-in's notes of one request: Execute with the request in hex, then Release.
std::string CallLog(const std::vector<BYTE>& request) {
  std::string hex = "E";
  for (BYTE b : request) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  return hex + "\nR\n";
}

std::vector<BYTE> BytesOf(const CSafeArray& reply) {
  CbyteBuf b;
  if (reply.GetArray()) b.WriteSafeArrayBytes(reply.GetArray());
  return std::vector<BYTE>(b.GetBuffer(), b.GetBuffer() + b.GetLength());
}

TEST(MdmLoader, RunsTheRequestFromItsReadPositionAndReleasesTheLibrary) {
  ClearStandInLog();
  struct Case {
    std::vector<BYTE> request;
    LONG skip;  // bytes already read (record 11's type byte)
    bool replied;
    std::vector<BYTE> reply;
    const char* log;
  };
  const Case cases[] = {
      {{6}, 0, true, {6, 1}, "E06\nR\n"},
      {{11, 1, 0xFF, 0x41}, 1, true, {1, 1, 0xFF, 0x41}, "E01FF41\nR\n"},
      {{0xEE, 5}, 0, false, {}, "EEE05\nR\n"},  // no reply array: nothing to pass on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    ClearStandInLog();
    CbyteBuf request;
    request.WriteRaw(c.request.data(), static_cast<LONG>(c.request.size()));
    request.Skip(c.skip);
    CSafeArray reply;
    CcncMdm loader;
    EXPECT_EQ(loader.Execute(request, reply), c.replied);
    EXPECT_EQ(BytesOf(reply), c.reply);
    EXPECT_EQ(StandInLog(), c.log);
    EXPECT_EQ(GetModuleHandleW(CcncMdm::kLibrary), nullptr) << "unloaded after the request";
  }
}

TEST(MdmLoader, TheLibraryIsTakenFromTheProgramsOwnFolderOnly) {
  WCHAR path[MAX_PATH + 32];
  ASSERT_TRUE(CcncMdm::LibraryPath(path, MAX_PATH + 32));
  WCHAR self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::u16string folder(self);
  folder.resize(folder.rfind(u'\\') + 1);
  // A name with its folder: the loader never walks the library search path.
  EXPECT_EQ(std::u16string(path), folder + u"VexloMdm.dll");
}

// A device folder of this case's own for the loader, holding a copy of the
// host library `from` (none when empty), and the loader's device path for it.
struct LoaderFolder {
  explicit LoaderFolder(const char* name) : device(u"\\loader-" + Utf8ToUtf16(name)) {
    host = vx::DeviceToLinuxPath(device.c_str());
    std::filesystem::remove_all(host);
    std::filesystem::create_directories(host);
  }
  void Place(const char* from) const {
    std::filesystem::copy_file(from, host + "/libVexloMdm.so", std::filesystem::copy_options::overwrite_existing);
  }
  std::u16string device;
  std::string host;
};

// The loader on a thread of its own: its pauses are waits on the virtual
// clock, which the test moves a second at a time.
struct LoaderRun {
  LoaderRun(const std::u16string& folder, BYTE command) : loader(folder.c_str()) {
    request.WriteByte(command);
    request.WriteString(u"\\Temp\\x.bdf");
    thread = std::thread([this] { replied = loader.Execute(request, reply); });
  }
  void Join() { thread.join(); }
  CcncMdm loader;
  CbyteBuf request;
  CSafeArray reply;
  bool replied = false;
  std::thread thread;
};

class MdmLoaderAttempts : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::SetVirtualClock(true);
    start = vx::ClockNow();
  }
  void TearDown() override { vx::SetVirtualClock(false); }
  // Waits until the loader pauses before attempt `attempt` (2..10), then ends the pause.
  void Pause(int attempt) {
    ASSERT_TRUE(vx::AwaitDeadline(start + CcncMdm::kLoadPauseMs * static_cast<uint64_t>(attempt - 1)))
        << "no pause before attempt " << attempt;
    vx::AdvanceClock(CcncMdm::kLoadPauseMs);
  }
  uint64_t start = 0;
};

TEST_F(MdmLoaderAttempts, AnAbsentLibraryIsTriedTenTimesASecondApartThenAFailureReply) {
  ClearStandInLog();
  LoaderFolder folder("absent");
  LoaderRun run(folder.device, mdm::kInstallBdf);
  for (int attempt = 2; attempt <= CcncMdm::kLoadAttempts; ++attempt) Pause(attempt);
  run.Join();
  EXPECT_TRUE(run.replied);
  EXPECT_EQ(vx::ClockNow() - start, 9u * CcncMdm::kLoadPauseMs) << "nine pauses, none after the tenth attempt";
  vxtest::ExpectBytes expected;
  expected.u8(7).u8(0).text("Failed to load VexloMdm");
  EXPECT_EQ(BytesOf(run.reply), expected.b);
  EXPECT_EQ(StandInLog(), "") << "nothing of the program's own folder was loaded instead";
}

TEST_F(MdmLoaderAttempts, ALibraryThatAppearsDuringThePausesIsUsed) {
  ClearStandInLog();
  LoaderFolder folder("late");
  LoaderRun run(folder.device, 6);
  for (int attempt = 2; attempt <= 4; ++attempt) Pause(attempt);
  // Before attempt 5 the library is there (as an upgrade would place it).
  ASSERT_TRUE(vx::AwaitDeadline(start + 4 * CcncMdm::kLoadPauseMs));
  folder.Place(VEXLO_MDM_STANDIN);
  vx::AdvanceClock(CcncMdm::kLoadPauseMs);
  run.Join();
  EXPECT_TRUE(run.replied);
  EXPECT_EQ(vx::ClockNow() - start, 4u * CcncMdm::kLoadPauseMs);
  vxtest::ExpectBytes request, expected;
  request.u8(6).text("\\Temp\\x.bdf");
  expected.u8(6).u8(1).text("\\Temp\\x.bdf");
  EXPECT_EQ(BytesOf(run.reply), expected.b);
  EXPECT_EQ(StandInLog(), CallLog(request.b)) << "loaded once, called once, released";
}

TEST(MdmLoader, ALibraryWithoutReleaseIsNeverCalled) {
  ClearStandInLog();
  LoaderFolder folder("norelease");
  folder.Place(VEXLO_MDM_NORELEASE);
  CcncMdm loader(folder.device.c_str());
  CbyteBuf request;
  request.WriteByte(7);
  request.WriteString(u"x.bdf");
  CSafeArray reply;
  EXPECT_TRUE(loader.Execute(request, reply));
  vxtest::ExpectBytes expected;
  expected.u8(7).u8(0).text("VexloMdm entry point for 'Release' missing");
  EXPECT_EQ(BytesOf(reply), expected.b);
  EXPECT_EQ(StandInLog(), "") << "Execute was not called";
  EXPECT_EQ(GetModuleHandleW(CcncMdm::kLibrary), nullptr) << "freed before the reply";
}

class JobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::SetVirtualClock(true);
    CmCommon::SetDesktop(true);
    ClearStandInLog();
    ASSERT_TRUE(manager.Start());
    ASSERT_TRUE(manager.TempFolderUsable());
  }
  void TearDown() override {
    manager.Stop();
    vx::SetVirtualClock(false);
  }
  std::u16string Dropped(const char16_t* name, const std::string& bytes) {
    CstrBuf path;
    path.BuildPath(false, manager.GetTempDir(), name);
    std::ofstream(HostPath(path.GetText()), std::ios::binary) << bytes;
    return path.GetText();
  }
  static std::string HostPath(const std::u16string& device) { return vx::DeviceToLinuxPath(device.c_str()); }
  static bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
  void RunJobs() {
    vx::AdvanceClock(cnc::kJobsMs);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  CcncManager manager;
};

TEST_F(JobsTest, ABdfFileGoesToTheLibraryAndIsDeletedOnceInstalledAFailureIsLoggedAndKept) {
  const std::u16string good = Dropped(u"data.bdf", "x");
  RunJobs();
  EXPECT_FALSE(Exists(good));
  // Command 7 and the file's path as a string, byte for byte.
  vxtest::ExpectBytes expected;
  expected.u8(7).text(Utf16ToUtf8(good).c_str());
  EXPECT_EQ(StandInLog(), CallLog(expected.b));
  const std::u16string bad = Dropped(u"bad.BDF", "x");
  const std::u16string other = Dropped(u"x.bdf.tmp", "x");
  RunJobs();
  EXPECT_FALSE(Exists(bad));
  EXPECT_TRUE(Exists(bad + u".failed")) << "not installed, so kept aside";
  EXPECT_TRUE(Exists(other)) << "its extension is tmp";
  const auto log = vxtest::ErrorLogLines();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("BDF processing error: cannot read the file"), std::string::npos);
}

TEST_F(JobsTest, ADroppedDatabaseReplacesTheOldOneInOneRename) {
  CstrBuf database;
  g_Common.GetDatabasePath(database);
  CioFile::ExpandPath(database);
  std::remove(HostPath(database.GetText()).c_str());
  // Replaces the database even when there is none yet.
  const std::u16string first = Dropped(u"new.xdb", "first");
  RunJobs();
  EXPECT_FALSE(Exists(first));
  std::ifstream in(HostPath(database.GetText()));
  std::string content;
  in >> content;
  EXPECT_EQ(content, "first");
  // A move that fails keeps both files and logs the failure. The dropped file
  // is held open without leave to delete it, so the move is refused after the
  // old database could have been deleted already.
  const std::u16string second = Dropped(u"second.xdb", "second");
  HANDLE held = CreateFileW(second.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  RunJobs();
  CloseHandle(held);
  std::ifstream again(HostPath(database.GetText()));
  again >> content;
  EXPECT_EQ(content, "first") << "the old database is kept";
  EXPECT_TRUE(Exists(second)) << "the dropped one is kept";
  const auto log = vxtest::ErrorLogLines();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("Error replacing the application database"), std::string::npos);
}

TEST_F(JobsTest, APackageWhoseInstallerIsAbsentIsDeletedWithoutAnInstall) {
  const std::u16string a = Dropped(u"x.cab", "1");
  const std::u16string b = Dropped(u"y.CAB", "2");
  RunJobs();
  EXPECT_FALSE(Exists(a));
  EXPECT_FALSE(Exists(b));
}

// A name the device's paths refuse is named once and passed over while it
// stays; once gone, a new drop of that name is a new job.
TEST_F(JobsTest, ARefusedNameIsLoggedOnceWhileItStays) {
  const std::string host = HostPath(manager.GetTempDir()) + "/jobs?.xdb";
  auto logged = [] {
    size_t n = 0;
    for (const auto& line : vxtest::ErrorLogLines()) n += line.find("jobs?.xdb") != std::string::npos;
    return n;
  };
  const size_t before = logged();
  std::ofstream(host) << "x";
  RunJobs();
  RunJobs();
  EXPECT_EQ(logged(), before + 1);
  std::remove(host.c_str());
  RunJobs();
  std::ofstream(host) << "x";
  RunJobs();
  EXPECT_EQ(logged(), before + 2);
  std::remove(host.c_str());
}

// A stand-in installer on the search path: it notes its arguments in the
// device root and rejects the first, quiet run of each package.
TEST_F(JobsTest, ARejectedPackageRunsOnceMoreWithTheInstallersDialogs) {
  vx::uitest::UseOffscreen();
  const std::u16string package = Dropped(u"app.cab", "cab");
  {
    vxtest::ScriptOnPath installer(
        "wceload", "printf '%s\\n' \"$*\" >> \"$VEXLO_ROOT/wceload.log\"\n[ \"$1\" = /noui ] && exit 1\nexit 0\n");
    RunJobs();
  }
  EXPECT_FALSE(Exists(package));
  std::ifstream in(vxtest::Root() + "/wceload.log");
  std::stringstream log;
  log << in.rdbuf();
  const std::string device = Utf16ToUtf8(package);
  EXPECT_EQ(log.str(), "/noui " + device + "\n" + device + "\n");
}

}  // namespace

// A data file that installed but cannot be deleted (read-only) is installed
// once, named in the log and set aside, not installed again every tick.
TEST_F(JobsTest, AnInstalledBdfThatCannotBeDeletedIsInstalledOnceAndSetAside) {
  const std::u16string good = Dropped(u"kept.bdf", "x");
  std::filesystem::permissions(HostPath(good), std::filesystem::perms::owner_read);
  RunJobs();
  RunJobs();
  RunJobs();
  vxtest::ExpectBytes expected;
  expected.u8(7).text(Utf16ToUtf8(good).c_str());
  EXPECT_EQ(StandInLog(), CallLog(expected.b));
  EXPECT_FALSE(Exists(good));
  EXPECT_TRUE(Exists(good + u".failed"));
  const auto log = vxtest::ErrorLogLines();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("Installation package could not be deleted"), std::string::npos);
  std::filesystem::remove(HostPath(good + u".failed"));
}
