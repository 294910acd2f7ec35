// The configuration program as a person starts it, without a display: the
// database made on a fresh root, the password asked, settings edited and read
// back by the client's own reader, a second start ending at once, an outdated
// database kept aside, and leaving with the database closed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "client/shell/CappSysRecords.h"
#include "common/CioIniFile.h"
#include "common/CmCommon.h"
#include "common/CmDynArray.h"
#include "config/CvxConfigApp.h"
#include "platform/gdi/Gdi.h"
#include "platform/kernel/Path.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ProgramRun {
  pid_t pid = -1;
  std::string outPath;
};

// The program, headless, with a session script (none: it waits for messages).
ProgramRun Start(const std::string& name, const std::string& script) {
  ProgramRun r;
  const std::string dir = vxtest::Root() + "/runs";
  fs::create_directories(dir);
  r.outPath = dir + "/" + name + ".out";
  const std::string scriptPath = dir + "/" + name + ".txt";
  std::ofstream(scriptPath) << script;
  const std::string shots = std::string(VEXLO_SHOT_DIR) + "/" + name;
  fs::create_directories(shots);
  r.pid = fork();
  if (r.pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (!script.empty()) setenv("VEXLO_CONFIG_SCRIPT", scriptPath.c_str(), 1);
    else unsetenv("VEXLO_CONFIG_SCRIPT");
    setenv("VEXLO_CONFIG_SHOTS", shots.c_str(), 1);
    const int fd = open(r.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    execl(VEXLO_CONFIG_PROGRAM, VEXLO_CONFIG_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }
  return r;
}

// The exit code within `ms` (-1 after killing a process that did not end).
int Wait(const ProgramRun& r, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    int status = 0;
    if (waitpid(r.pid, &status, WNOHANG) == r.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(r.pid, SIGKILL);
  waitpid(r.pid, nullptr, 0);
  return -1;
}

bool WaitForText(const ProgramRun& r, const std::string& text, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (Slurp(r.outPath).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string DatabaseFile() {
  g_Common.InitFolders(u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", u"Client.ini");
  CstrBuf path;
  g_Common.GetDatabasePath(path);
  return vx::DeviceToLinuxPath(path.GetText());
}

// The settings a device might have: a configuration password ("Cfg") and a host.
void WriteDemoSettings(const WCHAR* passwordHex) {
  CvxConfigApp app;
  CvxConfigApp::InitSettings();
  ASSERT_TRUE(app.OpenDatabase());
  CstrBuf env;
  env.SetField(27, passwordHex);
  env.SetField(59, u"Standard");
  app.Database().WriteObject(kObjSysFile, u"EnvProps", env.GetText(), nullptr, nullptr, nullptr, nullptr);
  app.Database().WriteObject(kObjSysFile, u"Hosts", u"demo-host", nullptr, nullptr, nullptr, nullptr);
}

void WriteScale(const WCHAR* factor) {
  CvxConfigApp app;
  CvxConfigApp::InitSettings();
  ASSERT_TRUE(app.OpenDatabase());
  CstrBuf env;
  env.SetField(29, factor);
  app.Database().WriteObject(kObjSysFile, u"EnvProps", env.GetText(), nullptr, nullptr, nullptr, nullptr);
}

class ConfigProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every run starts in English (one test changes the language).
    CvxConfigApp::InitSettings();
    CioIniFile ini;
    ini.WriteString(g_strSettingsFile.GetBuffer(), u"Environment", u"Locale", u"1033");
    fs::remove(DatabaseFile());
    for (auto& e : fs::directory_iterator(fs::path(DatabaseFile()).parent_path()))
      if (e.path().filename().string().rfind("Vexlo-", 0) == 0) fs::remove(e.path());
  }
};

TEST_F(ConfigProgram, CreatesTheDatabaseOnAFreshRootAndLeavesWithItClosed) {
  ASSERT_FALSE(fs::exists(DatabaseFile()));
  const ProgramRun r = Start("fresh", "shot root\nleave\n");
  // Leaving ends the process with -1, after the database was closed.
  EXPECT_EQ(Wait(r, 60000), 255) << Slurp(r.outPath);
  EXPECT_NE(Slurp(r.outPath).find("Left the configuration; the database is closed."), std::string::npos);
  ASSERT_TRUE(fs::exists(DatabaseFile()));
  // A second program opens it at once.
  CappSysRecords records;
  ASSERT_TRUE(records.OpenSystemDatabase());
  EXPECT_FALSE(records.Created());
}

TEST_F(ConfigProgram, AsksThePasswordAndTheClientReadsWhatWasEdited) {
  WriteDemoSettings(u"436667");
  // A wrong password ends the program without opening the dialog.
  const ProgramRun wrong = Start("wrong-password", "password cfg\nshot never\n");
  EXPECT_EQ(Wait(wrong, 60000), 0);
  const std::string wrongOut = Slurp(wrong.outPath);
  EXPECT_NE(wrongOut.find("Invalid Password"), std::string::npos) << wrongOut;
  EXPECT_NE(wrongOut.find("The configuration did not open."), std::string::npos) << wrongOut;

  const ProgramRun r = Start("demo",
                      "password Cfg\nshot root\nopen Server Connections\nshot servers\nopen demo-host\n"
                      "edit Server Name = 10.20.30.40\nshot server-entry\nback\nback\nopen Mobile Settings\n"
                      "shot device-settings\nopen Full Screen\nopen Language Set\nopen 1036 - French, France\n"
                      "shot languages\nback\nshot device-settings-french\nback\nshot root-french\n"
                      "open Base de données locale\nshot local-database\nback\n"
                      "open Propriétés système\nshot system-properties\nback\nleave\n");
  EXPECT_EQ(Wait(r, 120000), 255) << Slurp(r.outPath);
  const std::string out = Slurp(r.outPath);
  EXPECT_NE(out.find("The password prompt is shown."), std::string::npos) << out;
  // The client's own reader of the system records sees each change.
  CappSysRecords records;
  ASSERT_TRUE(records.OpenSystemDatabase());
  CstrBuf group, hosts;
  ASSERT_TRUE(records.GetEnvGroup(CappSysRecords::kEnvFullScreen, group));
  EXPECT_EQ(std::u16string(group.GetText()), u"1");
  ASSERT_TRUE(records.GetEnvGroup(30, group));
  EXPECT_EQ(std::u16string(group.GetText()), u"1036");
  ASSERT_TRUE(records.GetRecord(kObjSysFile, u"Hosts", hosts));
  EXPECT_EQ(std::u16string(CmDynArray::Shared().Extract(hosts.GetText(), 1, 1, 0)), u"10.20.30.40");
  // The password is as it was and was never written out.
  ASSERT_TRUE(records.GetEnvGroup(CappSysRecords::kEnvConfigPassword, group));
  EXPECT_EQ(std::u16string(group.GetText()), u"436667");
  EXPECT_EQ(out.find("Cfg"), std::string::npos) << out;
}

// EnvProps group 29 scales the program from its start: a title bar of 57
// pixels at 1.5.
TEST_F(ConfigProgram, StartsAtTheScaleOfTheSettings) {
  WriteScale(u"1.5");
  const ProgramRun r = Start("scaled", "shot root\nleave\n");
  EXPECT_EQ(Wait(r, 60000), 255) << Slurp(r.outPath);
  const std::string png = Slurp(std::string(VEXLO_SHOT_DIR) + "/scaled/01-root.png");
  vx::Image shot;
  ASSERT_TRUE(vx::DecodeImage(png.data(), png.size(), shot));
  auto rgb = [&](int x, int y) { return shot.pixels[static_cast<size_t>(y) * static_cast<size_t>(shot.width) + x] & 0xFFFFFF; };
  EXPECT_EQ(rgb(120, 50), 0x517088u);
  EXPECT_EQ(rgb(120, 58), 0x000000u);
  // Letters in the text: the scale of 1.0 a text with letters gives.
  WriteScale(u"1.5x");
  const ProgramRun plain = Start("unscaled", "shot root\nleave\n");
  EXPECT_EQ(Wait(plain, 60000), 255) << Slurp(plain.outPath);
  const std::string png1 = Slurp(std::string(VEXLO_SHOT_DIR) + "/unscaled/01-root.png");
  ASSERT_TRUE(vx::DecodeImage(png1.data(), png1.size(), shot));
  EXPECT_EQ(rgb(120, 37), 0x517088u);
  EXPECT_EQ(rgb(120, 39), 0x000000u);
}

// A file that is no database is told about and left as it was: it is not
// replaced by a new, empty database.
TEST_F(ConfigProgram, AFileThatDoesNotOpenIsLeftAsItWas) {
  const std::string garbage = "not a database\x01\x02 at all";
  fs::create_directories(fs::path(DatabaseFile()).parent_path());
  std::ofstream(DatabaseFile(), std::ios::binary) << garbage;
  const ProgramRun r = Start("garbage", "shot never\n");
  EXPECT_EQ(Wait(r, 60000), 0);
  const std::string out = Slurp(r.outPath);
  EXPECT_NE(out.find("System Error: Unable to open system database at "), std::string::npos) << out;
  EXPECT_EQ(Slurp(DatabaseFile()), garbage);
}

TEST_F(ConfigProgram, ASecondStartBringsTheFirstToTheFrontAndEnds) {
  const ProgramRun first = Start("first", "");
  ASSERT_TRUE(WaitForText(first, "Vexlo Configuration is open.", 60000)) << Slurp(first.outPath);
  const ProgramRun second = Start("second", "");
  EXPECT_EQ(Wait(second, 30000), 0);
  EXPECT_NE(Slurp(second.outPath).find("runs already; it was brought to the front"), std::string::npos)
      << Slurp(second.outPath);
  EXPECT_TRUE(WaitForText(first, "A second start brought this window to the front.", 10000)) << Slurp(first.outPath);
  // The first still runs; it is ended here by its process id.
  EXPECT_EQ(waitpid(first.pid, nullptr, WNOHANG), 0);
  kill(first.pid, SIGKILL);
  waitpid(first.pid, nullptr, 0);
}

TEST_F(ConfigProgram, AnOutdatedDatabaseIsKeptAsideAndTheMessageSaysWhere) {
  WriteDemoSettings(u"");
  {
    // Another release made this file.
    CvxConfigApp app;
    ASSERT_TRUE(app.OpenDatabase());
    ASSERT_TRUE(app.Database().SetRootValue(nullptr, u"RelNo", u"5.0.3.0", false));
  }
  const std::string before = Slurp(DatabaseFile());
  const ProgramRun r = Start("outdated", "shot never\n");
  EXPECT_EQ(Wait(r, 60000), 0);
  const std::string out = Slurp(r.outPath);
  EXPECT_NE(out.find("The system database requires upgrading, please redeploy applications"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(DatabaseFile()));
  std::vector<fs::path> kept;
  for (auto& e : fs::directory_iterator(fs::path(DatabaseFile()).parent_path()))
    if (e.path().filename().string().rfind("Vexlo-", 0) == 0) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  // The old file, byte for byte, and its name in the message.
  EXPECT_EQ(Slurp(kept[0].string()), before);
  EXPECT_NE(out.find("The old database was kept as"), std::string::npos) << out;
  EXPECT_NE(out.find(kept[0].filename().string()), std::string::npos) << out;
  // The next start makes a new database.
  const ProgramRun next = Start("after-outdated", "leave\n");
  EXPECT_EQ(Wait(next, 60000), 255) << Slurp(next.outPath);
  EXPECT_TRUE(fs::exists(DatabaseFile()));
}

}  // namespace
