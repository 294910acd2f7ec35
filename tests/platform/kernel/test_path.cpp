/*
 * Checks the translation between device paths, with backslashes and optional drive letters, and
 * host paths below the device root, along with wildcard matching and the calls that report the
 * temp folder and special folders. The fixture builds one small tree on the host before the first
 * of its tests, and the expected host paths are composed under the same root. The tests share that
 * tree and the current device folder, so a test that removes a file or changes the folder puts it
 * back before it ends. Refusals are checked through the last error and through output strings that
 * must keep their old value.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/Utf16.h"
#include "platform/kernel/DeviceRoot.h"
#include "platform/kernel/Path.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The empty name is handled apart so that the root comes out without a trailing slash: "" gives
// the root itself, as the cases for "\\" and "C:" expect, while "Temp/x.ini" gives the root, a
// slash and the name.
std::string Host(const std::string& rel) { return rel.empty() ? vx::DeviceRoot() : vx::DeviceRoot() + "/" + rel; }

// Makes the parent folders first, because opening an ofstream does not create them. A file that
// already exists is cut to the single byte "x".
void Touch(const std::string& rel) {
  fs::create_directories(fs::path(Host(rel)).parent_path());
  std::ofstream(Host(rel)) << "x";
}

class PathTest : public testing::Test {
 protected:
  // Runs once for the whole suite, not before each test. The lookups that ignore case need these
  // exact spellings on disk, and having both "Dup" and "dup" takes a host file system that tells
  // case apart.
  static void SetUpTestSuite() {
    Touch("Temp/a.txt");
    Touch("Docs/Report.TXT");
    fs::create_directories(Host("Dup"));
    fs::create_directories(Host("dup"));
  }
};

struct Case {
  const WCHAR* device;
  const char* host;  // relative to the device root; "" is the root itself
};

// The expected spelling depends on what the fixture put on disk: "\\docs\\report.txt" becomes
// "Docs/Report.TXT" because that file exists. In "/Temp\\sub/..\\.\\a.txt" the fixture makes no
// "sub", yet ".." still cancels it and leaves "Temp/a.txt".
TEST_F(PathTest, TranslatesDevicePaths) {
  const Case cases[] = {
      {u"\\Temp\\x.ini", "Temp/x.ini"},
      {u"\\Program Files\\Vexlo\\x.ini", "Program Files/Vexlo/x.ini"},
      {u"C:\\Temp\\a.txt", "Temp/a.txt"},                   // drive letters name the one tree
      {u"c:/temp/A.TXT", "Temp/a.txt"},                     // slashes, any case
      {u"C:Temp\\a.txt", "Temp/a.txt"},                     // drive-relative is absolute too
      {u"/Temp\\sub/..\\.\\a.txt", "Temp/a.txt"},           // mixed separators, "." and ".."
      {u"\\TEMP\\A.TXT", "Temp/a.txt"},                     // existing parts found ignoring case
      {u"\\docs\\report.txt", "Docs/Report.TXT"},
      {u"\\temp\\New File.TXT", "Temp/New File.TXT"},       // a new part keeps the case written
      {u"\\Missing\\Deeper\\File.Txt", "Missing/Deeper/File.Txt"},
      {u"\\DUP", "Dup"},                                    // two spellings: first in byte order
      {u"\\dup", "dup"},                                    // exact spelling wins
      {u"\\\\server\\share\\f", "server/share/f"},
      {u"\\..\\..\\etc\\passwd", "etc/passwd"},             // never above the root
      {u"\\Temp\\..\\..\\..\\x", "x"},
      {u"..\\..\\x", "x"},
      {u"\\", ""},
      {u"C:", ""},
      {u"\\Temp\\..", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.device));
    std::string host;
    ASSERT_TRUE(vx::DeviceToLinuxPath(c.device, host));
    EXPECT_EQ(host, Host(c.host));
  }
}

TEST_F(PathTest, RefusesBadPaths) {
  struct Bad {
    const WCHAR* device;
    DWORD error;
  } const cases[] = {
      {nullptr, ERROR_PATH_NOT_FOUND},          {u"", ERROR_PATH_NOT_FOUND},
      {u"\\Temp\\a?.txt", ERROR_INVALID_NAME},  {u"\\Temp\\*", ERROR_INVALID_NAME},
      {u"\\a<b", ERROR_INVALID_NAME},           {u"\\a:b\\c", ERROR_INVALID_NAME},
      {u"\\a|b", ERROR_INVALID_NAME},           {u"\\a\x01" u"b", ERROR_INVALID_NAME},
  };
  for (const Bad& c : cases) {
    // The null case has no text to convert, so it gets a fixed label in the trace.
    SCOPED_TRACE(c.device ? Utf16ToUtf8(c.device) : "(null)");
    // Clears the error so that the code left by the previous case cannot satisfy the check below.
    SetLastError(0);
    // A marker value: a refused path must leave the caller's string as it was, with no partial
    // result in it.
    std::string host = "unchanged";
    EXPECT_FALSE(vx::DeviceToLinuxPath(c.device, host));
    EXPECT_EQ(host, "unchanged");
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetLastError(0);
  std::string host;
  // A single part of 300 characters, longer than MAX_PATH (260) and than the 255 bytes that common
  // Linux file systems allow for one name. It fails with its own error code, not with the one for
  // bad characters.
  EXPECT_FALSE(vx::DeviceToLinuxPath((u"\\" + std::u16string(300, u'n')).c_str(), host));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

// The current folder outlives a single call, so this test expects to start at the root and returns
// there at the end.
TEST_F(PathTest, RelativePathsFollowTheCurrentFolder) {
  EXPECT_EQ(vx::CurrentDeviceFolder(), u"\\");
  ASSERT_TRUE(vx::SetCurrentDeviceFolder(u"\\TEMP"));
  EXPECT_EQ(vx::DeviceToLinuxPath(u"a.txt"), Host("Temp/a.txt"));
  EXPECT_EQ(vx::DeviceToLinuxPath(u".\\b\\..\\a.txt"), Host("Temp/a.txt"));
  // From "\\Temp" the first ".." reaches the root, the second has nowhere higher to go, and "Docs"
  // is then found from the root.
  EXPECT_EQ(vx::DeviceToLinuxPath(u"..\\..\\Docs"), Host("Docs"));
  SetLastError(0);
  // The two refusals differ: a folder that does not exist gives ERROR_PATH_NOT_FOUND, while an
  // existing file gives ERROR_DIRECTORY.
  EXPECT_FALSE(vx::SetCurrentDeviceFolder(u"\\Nowhere"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(vx::SetCurrentDeviceFolder(u"\\Temp\\a.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  // Puts the root back, since other tests in this process also resolve relative paths.
  ASSERT_TRUE(vx::SetCurrentDeviceFolder(u"\\"));
  EXPECT_EQ(vx::DeviceToLinuxPath(u"a.txt"), Host("a.txt"));
}

TEST_F(PathTest, MapsHostPathsBack) {
  EXPECT_EQ(vx::LinuxToDevicePath(Host("Temp/a.txt")), u"\\Temp\\a.txt");
  EXPECT_EQ(vx::LinuxToDevicePath(Host("")), u"\\");
  // "Temp/sub" is not part of the fixture's tree, so "sub/.." has to cancel out without the folder
  // being there.
  EXPECT_EQ(vx::LinuxToDevicePath(Host("Temp/./sub/../a.txt")), u"\\Temp\\a.txt");
  std::u16string out = u"unchanged";
  EXPECT_FALSE(vx::LinuxToDevicePath("/etc/passwd", out));
  EXPECT_FALSE(vx::LinuxToDevicePath(Host("../outside"), out));
  // The sibling's path begins with the same characters as the root but continues with "-sibling".
  // A bare prefix comparison would accept it; the match has to end at a path separator.
  EXPECT_FALSE(vx::LinuxToDevicePath(Host("") + "-sibling/x", out));
  EXPECT_FALSE(vx::LinuxToDevicePath("relative/path", out));
  EXPECT_EQ(out, u"unchanged");
}

TEST_F(PathTest, InstallFolderShowsTheProgramsFolder) {
  // The test program's own folder stands for the install folder, so the names below are mapped
  // both ways against files whose place is known.
  const std::string& install = vx::InstallFolderHost();
  std::string program = fs::path(vxtest::SelfPath()).filename().string();
  ASSERT_EQ(install, fs::path(vxtest::SelfPath()).parent_path().string());
  // Device names of the program and of a library beside it, both ways.
  std::u16string programDevice = u"\\Program Files\\Vexlo5\\" + Utf8ToUtf16(program) + u".exe";
  EXPECT_EQ(vx::LinuxToDevicePath(vxtest::SelfPath()), programDevice);
  EXPECT_EQ(vx::DeviceToLinuxPath(programDevice.c_str()), vxtest::SelfPath());
  // A library changes at both ends: "lib" and ".so" are dropped and ".dll" is added. The next
  // check goes back from a differently cased name and must find the spelling on disk.
  EXPECT_EQ(vx::LinuxToDevicePath(install + "/libVxFixture.so"), u"\\Program Files\\Vexlo5\\VxFixture.dll");
  EXPECT_EQ(vx::DeviceToLinuxPath(u"\\PROGRAM FILES\\vexlo5\\vxfixture.DLL"), install + "/libVxFixture.so");
  EXPECT_EQ(vx::LinuxToDevicePath(install), std::u16string(vx::kInstallFolder));
  // A new library or program there gets its host name; other names stay as written.
  EXPECT_EQ(vx::DeviceToLinuxPath(u"\\Program Files\\Vexlo5\\New.dll"), install + "/libNew.so");
  EXPECT_EQ(vx::DeviceToLinuxPath(u"\\Program Files\\Vexlo5\\New.exe"), install + "/New");
  // Just the final extension decides: "New.exe.upd" ends in ".upd", so the ".exe" in its middle is
  // not removed.
  EXPECT_EQ(vx::DeviceToLinuxPath(u"\\Program Files\\Vexlo5\\New.exe.upd"), install + "/New.exe.upd");
  // ".." still cannot leave the device: it climbs the device path, not the host's.
  EXPECT_EQ(vx::DeviceToLinuxPath(u"\\Program Files\\Vexlo5\\..\\..\\..\\x"), Host("x"));
}

// In "a*c*e" against "abXcYe" the stars take "bX" and "Y"; without the last "e" nothing is left
// for the pattern's end. "*a" against "banana" needs the star to grow past the earlier "a"s to the
// last one. "*.*" also matches a name without a dot, and case is ignored beyond ASCII, as the
// accented pair shows.
TEST(Wildcard, MatchesIgnoringCase) {
  struct W {
    const WCHAR* pattern;
    const WCHAR* name;
    bool match;
  } const cases[] = {
      {u"*", u"abc", true},          {u"*.txt", u"A.TXT", true},       {u"*.txt", u"a.txt.bak", false},
      {u"a?c", u"ABC", true},        {u"a?c", u"ac", false},           {u"?", u"", false},
      {u"*.*", u"noext", true},      {u"*b*", u"abc", true},           {u"a*c*e", u"abXcYe", true},
      {u"a*c*e", u"abXcY", false},   {u"report.txt", u"Report.TXT", true}, {u"*a", u"banana", true},
      {u"\u00C9*", u"\u00E9clair", true},
  };
  for (const W& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.pattern) + " / " + Utf16ToUtf8(c.name));
    EXPECT_EQ(vx::MatchWildcard(c.pattern, c.name), c.match);
  }
}

TEST_F(PathTest, TempPathIsCreated) {
  // Removes the folder so that the check below proves the call itself creates it.
  fs::remove_all(Host("Temp"));
  WCHAR buf[MAX_PATH] = {};
  // The result counts the characters of "\\Temp\\" without the terminator: 6. With a buffer that
  // is too small, the count below includes it: 7.
  EXPECT_EQ(GetTempPathW(MAX_PATH, buf), 6u);
  EXPECT_EQ(std::u16string(buf), u"\\Temp\\");
  EXPECT_TRUE(fs::is_directory(Host("Temp")));
  // Too small: the room needed, terminator included, and nothing written.
  WCHAR small[4] = {u'q', 0};
  EXPECT_EQ(GetTempPathW(4, small), 7u);
  EXPECT_EQ(small[0], u'q');
  // Restores the file deleted with the folder above; the fixture will not make it again for tests
  // that run later.
  Touch("Temp/a.txt");
}

TEST_F(PathTest, SpecialFolders) {
  WCHAR buf[MAX_PATH] = {};
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buf, CSIDL_APPDATA, TRUE));
  EXPECT_EQ(std::u16string(buf), u"\\Application Data");
  EXPECT_TRUE(fs::is_directory(Host("Application Data")));
  // With FALSE as the last argument the path is still reported, but the folder is not made, unlike
  // the TRUE call above.
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buf, CSIDL_PROGRAMS, FALSE));
  EXPECT_EQ(std::u16string(buf), u"\\Windows\\Start Menu\\Programs");
  EXPECT_FALSE(fs::exists(Host("Windows/Start Menu/Programs")));
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, buf, 0x7777, FALSE));
}

}  // namespace
