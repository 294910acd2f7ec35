/*
 * Checks CioFile against the bytes on disk: encoding detection, line and raw reading, text
 * writing, open modes, path macros, folder creation and deletion. Put and Get reach files through
 * standard streams on the Linux path that Host returns, so input and expected output do not depend
 * on CioFile itself. Most tests reuse the single path kPath, and each case overwrites it before
 * looking at the result. Encodings are plain numbers throughout: 0 is UTF-8, 1 is ANSI, 2 is
 * UTF-16LE. The locale and the desktop flag outlive a CioFile object, so the tests that change
 * them set them again before going on.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/CioFile.h"
#include "common/CmCommon.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Locale.h"
#include "platform/kernel/Path.h"

namespace {

std::string Host(const WCHAR* devicePath) { return vx::DeviceToLinuxPath(devicePath); }

// Creates missing parent folders and replaces any old content. The stream closes on return, so the
// bytes are on disk before a test opens the file through CioFile.
void Put(const WCHAR* devicePath, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(Host(devicePath)).parent_path());
  std::ofstream out(Host(devicePath), std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Binary mode keeps CR, LF and marks as stored. A missing file gives an empty string, the same as
// an empty file.
std::string Get(const WCHAR* devicePath) {
  std::ifstream in(Host(devicePath), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const WCHAR* kPath = u"\\Temp\\file.txt";

// Each test may run alone on a fresh device root.
class CioFileTest : public testing::Test {
 protected:
  // Only makes sure the folder exists; files left by an earlier test stay. WritingLines creates
  // kPath without Put, so it relies on this folder.
  void SetUp() override { std::filesystem::create_directories(Host(u"\\Temp")); }
};

TEST_F(CioFileTest, EncodingDetection) {
  struct Case {
    const char* what;
    std::string bytes;
    int detected;  // GetEncoding(false) after opening
    int mark;
  };
  // One byte is too little to judge, so "a" falls to the default 2, while "ab" is taken as ANSI.
  // E9 74 E9 is not valid UTF-8, because E9 must be followed by two continuation bytes and 74 is
  // not one, so it counts as ANSI; C3 A9 is a valid pair and gives 0.
  const Case cases[] = {
      {"empty", "", 2, 0},  // nothing detected: UTF-16LE by default
      {"UTF-8 mark only", "\xEF\xBB\xBF", 0, 3},
      {"UTF-8 mark", "\xEF\xBB\xBFz", 0, 3},
      {"one byte", "a", 2, 0},
      {"UTF-16LE mark", "\xFF\xFE" "a\0", 2, 2},
      {"UTF-16LE no mark", std::string("a\0b\0", 4), 2, 0},
      {"ANSI", "ab", 1, 0},
      {"Western page", "\xE9t\xE9", 1, 0},
      {"UTF-8 without mark", "h\xC3\xA9llo", 0, 0},
      {"zero first", std::string("\0a", 2), 2, 0},
  };
  for (const auto& c : cases) {
    Put(kPath, c.bytes);
    CioFile f;
    ASSERT_TRUE(f.Open(kPath, OPEN_EXISTING)) << c.what;
    EXPECT_EQ(f.GetEncoding(false), c.detected) << c.what;
    EXPECT_EQ(f.GetMarkLength(), c.mark) << c.what;
    // Detection must not move the read position, not even past a mark of three bytes.
    EXPECT_EQ(f.Tell(), 0) << c.what;
  }
  // In a double-byte code page a lead byte first is taken for UTF-16LE.
  vx::SetProcessLocale(1041);
  Put(kPath, "\x82\xA0");
  CioFile f;
  ASSERT_TRUE(f.Open(kPath, OPEN_EXISTING));
  EXPECT_EQ(f.GetEncoding(false), 2);
  f.Close();
  // Back to a single-byte code page before "ab" is examined, so that the double-byte rule plays no
  // part in the next checks.
  vx::SetProcessLocale(1033);
  // The requested encoding wins where it is preferred.
  Put(kPath, "ab");
  ASSERT_TRUE(f.Open(kPath, OPEN_EXISTING, 0));
  // The file was opened asking for 0 but holds plain "ab": true returns the request, false still
  // returns the detected 1.
  EXPECT_EQ(f.GetEncoding(true), 0);
  EXPECT_EQ(f.GetEncoding(false), 1);
  vx::SetProcessLocale(0);
}

std::vector<std::u16string> Lines(const std::string& bytes) {
  Put(kPath, bytes);
  CioFile f;
  EXPECT_TRUE(f.Open(kPath, OPEN_EXISTING));
  std::vector<std::u16string> out;
  CstrBuf line;
  // The guard ends the loop if ReadLine never reports the end, so a regression fails the
  // comparison instead of hanging the run.
  for (int guard = 0; f.ReadLine(line) && guard < 10000; ++guard) out.push_back(line.GetBuffer());
  EXPECT_EQ(line.GetLength(), 0);  // a false result leaves the text empty
  return out;
}

TEST_F(CioFileTest, ReadingLines) {
  using L = std::vector<std::u16string>;
  struct Case {
    const char* what;
    std::string bytes;
    L lines;
  };
  std::string longLine(700, 'x');
  // 511 letters and the CR fill exactly 512 bytes, which leaves the LF as the first byte of the
  // next 512. The pair must still count as one line break.
  std::string crAtChunkEnd = std::string(511, 'y') + "\r\n" + "z";
  // A lone CR breaks a line only when something follows it; as the last character it stays in the
  // text. An empty last line is not reported, so "a\n\n" gives one line. A lone "a" is read as
  // UTF-16LE and holds no whole unit, hence no lines, and the fifth byte of the odd-length case is
  // dropped likewise. Explicit lengths keep NUL bytes that a plain literal would be cut at.
  const Case cases[] = {
      {"LF, CR LF and lone CR", "a\nb\r\nc\rd", {u"a", u"b", u"c", u"d"}},
      {"CR last in the file", "x\r", {u"x\r"}},
      {"empty line inside", "a\n\nb", {u"a", u"", u"b"}},
      {"empty line at the end", "a\n\n", {u"a"}},
      {"mark only", "\xEF\xBB\xBF", {}},
      {"UTF-8 with mark", "\xEF\xBB\xBF\xC3\xA9\r\nb", {u"\u00e9", u"b"}},
      {"UTF-8 without mark", "h\xC3\xA9\nw", {u"h\u00e9", u"w"}},
      {"Western page", "\xE9t\xE9\n", {u"\u00e9t\u00e9"}},
      {"one byte", "a", {}},
      {"UTF-16LE with mark", std::string("\xFF\xFE" "a\0\r\0\n\0b\0", 10), {u"a", u"b"}},
      {"UTF-16LE lone CR last", std::string("a\0\r\0", 4), {u"a\r"}},
      {"UTF-16LE odd end", std::string("a\0b\0c", 5), {u"ab"}},
      {"UTF-16LE surrogates", std::string("\xFF\xFE\x34\xD8\x1E\xDD\n\0", 8), {u"\U0001D11E"}},
      {"trailing NUL bytes dropped", std::string("ab\0\0\nc", 6), {u"ab", u"c"}},
      {"long line", longLine + "\nq", {Utf8ToUtf16(longLine), u"q"}},
      {"CR LF across chunks", crAtChunkEnd, {Utf8ToUtf16(std::string(511, 'y')), u"z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Lines(c.bytes), c.lines) << c.what;
}

TEST_F(CioFileTest, WritingLines) {
  struct Case {
    const char* what;
    int encoding;
    bool noMark;
    std::string bytes;
  };
  // The UTF-16LE size is 2 bytes of mark plus two lines of three units each: 2 + 6 + 6 = 14, or 12
  // without the mark. ANSI has no mark, so its output starts with the text even though noMark is
  // false.
  const Case cases[] = {
      {"UTF-16LE", 2, false, std::string("\xFF\xFE\xE9\0\r\0\n\0" "b\0\r\0\n\0", 14)},
      {"UTF-16LE without mark", 2, true, std::string("\xE9\0\r\0\n\0" "b\0\r\0\n\0", 12)},
      {"UTF-8", 0, false, "\xEF\xBB\xBF\xC3\xA9\r\nb\r\n"},
      {"ANSI", 1, false, "\xE9\r\nb\r\n"},
  };
  for (const auto& c : cases) {
    CioFile f;
    ASSERT_TRUE(f.Open(kPath, CREATE_ALWAYS, c.encoding)) << c.what;
    EXPECT_TRUE(f.WriteLine(u"\u00e9", c.noMark));
    EXPECT_TRUE(f.WriteLine(u"b", c.noMark));  // no second mark
    f.Close();
    EXPECT_EQ(Get(kPath), c.bytes) << c.what;
  }
  // WriteText writes the mark whenever asked; ReadAll skips it.
  CioFile f;
  ASSERT_TRUE(f.Open(kPath, CREATE_ALWAYS, 0));
  EXPECT_TRUE(f.WriteText(u"a", false));
  EXPECT_TRUE(f.WriteText(u"b", false));
  // Empty text with the mark suppressed adds no bytes but still succeeds.
  EXPECT_TRUE(f.WriteText(u"", true));
  f.Close();
  EXPECT_EQ(Get(kPath), "\xEF\xBB\xBF" "a\xEF\xBB\xBF" "b");
  ASSERT_TRUE(f.Open(kPath, OPEN_EXISTING));
  CstrBuf all;
  EXPECT_TRUE(f.ReadAll(all, true));
  // Only the mark at the start of the file is skipped; the second one is ordinary content and
  // comes back as U+FEFF.
  EXPECT_EQ(std::u16string(all.GetBuffer()), u"a\uFEFFb");
}

TEST_F(CioFileTest, Dispositions) {
  Put(kPath, "keep");
  CioFile f;
  // CREATE_NEW must fail on an existing file without touching it, and must leave the object closed
  // with the reason in LastError.
  EXPECT_FALSE(f.Open(kPath, CREATE_NEW));
  EXPECT_EQ(f.LastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(Get(kPath), "keep");
  EXPECT_FALSE(f.Open(u"\\Temp\\missing.txt", OPEN_EXISTING));
  EXPECT_FALSE(CioFile::Exists(u"\\Temp\\missing.txt"));
  EXPECT_TRUE(f.Open(u"\\Temp\\made.txt", OPEN_ALWAYS));
  EXPECT_TRUE(CioFile::Exists(u"\\Temp\\made.txt"));
  EXPECT_TRUE(f.Open(kPath, OPEN_ALWAYS));  // the open file is closed first
  EXPECT_EQ(f.GetSize(), 4);
  EXPECT_TRUE(f.Open(kPath, CREATE_ALWAYS));
  EXPECT_EQ(f.GetSize(), 0);
  EXPECT_FALSE(f.Open(nullptr, OPEN_ALWAYS));
  EXPECT_FALSE(f.Open(u"", OPEN_ALWAYS));
  // A file opened to read only refuses writes.
  Put(kPath, "abc");
  ASSERT_TRUE(f.Open(kPath, OPEN_EXISTING));
  EXPECT_FALSE(f.Write("x", 1));
  EXPECT_NE(f.LastError(), 0u);
}

// On an object that was never opened, calls report failure through their normal results: false, a
// count of 0, or -1 from Seek, where 0 would be a valid position.
TEST_F(CioFileTest, ClosedFileDoesNothing) {
  CioFile f;
  char b[4];
  BYTE one = 0;
  WCHAR unit = 0;
  CstrBuf line;
  CbyteBuf buf;
  EXPECT_FALSE(f.Write("x", 1));
  EXPECT_EQ(f.LastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(f.Read(b, 4), 0);
  EXPECT_FALSE(f.ReadByte(one));
  EXPECT_FALSE(f.ReadWChar(unit));
  EXPECT_FALSE(f.ReadLine(line));
  EXPECT_FALSE(f.WriteLine(u"x", false));
  EXPECT_FALSE(f.ReadToBuffer(buf, 0, false));
  EXPECT_EQ(f.GetSize(), 0);
  EXPECT_EQ(f.Tell(), 0);
  EXPECT_EQ(f.Remaining(), 0);
  EXPECT_EQ(f.Seek(0, 0), -1);
}

TEST_F(CioFileTest, ReadingBytes) {
  Put(kPath, "0123456789");
  CioFile f;
  ASSERT_TRUE(f.Open(kPath, OPEN_EXISTING));
  CbyteBuf buf;
  EXPECT_TRUE(f.ReadToBuffer(buf, 4, false));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.GetBuffer()), static_cast<size_t>(buf.GetLength())), "0123");
  EXPECT_TRUE(f.ReadToBuffer(buf, 0, true));  // the rest, appended
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.GetBuffer()), static_cast<size_t>(buf.GetLength())),
            "0123456789");
  EXPECT_EQ(f.Remaining(), 0);
  EXPECT_TRUE(f.ReadToBuffer(buf, 5, false));  // nothing left: an empty buffer
  EXPECT_EQ(buf.GetLength(), 0);
  // Origin 2 counts from the end: 10 - 3 = 7. ReadByte then takes '7', and ReadWChar takes '8' and
  // '9' with the low byte first, giving 0x3938. That uses up the file, so the next ReadWChar
  // fails.
  EXPECT_EQ(f.Seek(-3, 2), 7);
  BYTE b = 0;
  EXPECT_TRUE(f.ReadByte(b));
  EXPECT_EQ(b, '7');
  WCHAR w = 0;
  EXPECT_TRUE(f.ReadWChar(w));
  EXPECT_EQ(w, static_cast<WCHAR>('8' | '9' << 8));
  EXPECT_FALSE(f.ReadWChar(w));
}

TEST_F(CioFileTest, PathMacros) {
  struct Case {
    const WCHAR* path;
    const WCHAR* expanded;
  };
  // Macro names match in any case, and one path may hold several. A doubled backslash after a
  // macro is reduced to one, but a path without a macro keeps its leading pair, which marks a
  // network path.
  const Case device[] = {
      {u"%APPDATA%\\Vexlo5\\a.txt", u"\\Application Data\\Vexlo5\\a.txt"},
      {u"%appdata%\\Vexlo5\\a.txt", u"\\Application Data\\Vexlo5\\a.txt"},
      {u"%UserData%\\Vexlo5", u"\\Application Data\\Vexlo5"},
      {u"%APPDATA%\\\\x", u"\\Application Data\\x"},
      {u"\\\\srv\\x", u"\\\\srv\\x"},  // no macro: nothing changes
      {u"%APPDATA%%USERDATA%", u"\\Application Data\\Application Data"},
  };
  for (const auto& c : device) {
    CstrBuf p(c.path);
    CioFile::ExpandPath(p);
    EXPECT_EQ(std::u16string(p.GetBuffer()), c.expanded);
  }
  CmCommon::SetDesktop(true);
  // Desktop mode moves only %APPDATA%; %USERDATA% expands as it does on the device.
  const Case desktop[] = {
      {u"%APPDATA%\\Vexlo5", u"\\ProgramData\\Vexlo5"},
      {u"%userdata%\\Vexlo5", u"\\Application Data\\Vexlo5"},
  };
  for (const auto& c : desktop) {
    CstrBuf p(c.path);
    CioFile::ExpandPath(p);
    EXPECT_EQ(std::u16string(p.GetBuffer()), c.expanded);
  }
  // Must come before the file operations below, which expect %APPDATA% to mean \Application Data
  // again.
  CmCommon::SetDesktop(false);
  // Every operation that takes a path expands it.
  CstrBuf folder(u"%appdata%\\Vexlo5");
  CioFile::CreateFolders(folder);
  CioFile f;
  // The folder was made as "Vexlo5" and is opened here as "vexlo5", and M.TXT is looked up below:
  // device paths ignore case even though the files lie on a Linux path.
  ASSERT_TRUE(f.Open(u"%APPDATA%\\vexlo5\\m.txt", CREATE_ALWAYS));
  f.Close();
  EXPECT_TRUE(std::filesystem::exists(Host(u"\\Application Data\\Vexlo5\\m.txt")));
  EXPECT_TRUE(CioFile::Exists(u"%USERDATA%\\Vexlo5\\M.TXT"));
  EXPECT_TRUE(CioFile::DeleteFile(u"%appdata%\\Vexlo5\\m.txt"));
  EXPECT_FALSE(CioFile::Exists(u"%APPDATA%\\Vexlo5\\m.txt"));
}

TEST_F(CioFileTest, CreateFolders) {
  CstrBuf p(u"\\One\\Two\\Three");
  CioFile::CreateFolders(p);
  EXPECT_TRUE(std::filesystem::is_directory(Host(u"\\One\\Two\\Three")));

  // A network path: server and share are one step, never made on their own.
  CstrBuf net(u"\\\\srv\\share\\x\\y");
  // With no share present, nothing at all is created. Once the test has made server and share
  // itself, the same call adds x and y beneath them.
  CioFile::CreateFolders(net);
  EXPECT_FALSE(std::filesystem::exists(Host(u"\\srv")));
  std::filesystem::create_directories(Host(u"\\srv") + "/share");
  CioFile::CreateFolders(net);
  EXPECT_TRUE(std::filesystem::is_directory(Host(u"\\srv\\share\\x\\y")));

  // The first folder that cannot be made ends the walk.
  Put(u"\\Blocked", "a file");
  // \Blocked is a regular file, so no folder can be made at that step and Deeper must not be tried
  // elsewhere.
  CstrBuf blocked(u"\\Blocked\\Deeper");
  CioFile::CreateFolders(blocked);
  EXPECT_FALSE(std::filesystem::exists(Host(u"\\Blocked") + "/Deeper"));
  CstrBuf empty;
  // No result to check: an empty path just has to return.
  CioFile::CreateFolders(empty);
}

TEST_F(CioFileTest, DeleteReadOnly) {
  Put(u"\\Temp\\ro.txt", "x");
  ASSERT_TRUE(SetFileAttributesW(u"\\Temp\\ro.txt", FILE_ATTRIBUTE_READONLY));
  // Shows that the attribute really blocks a plain delete, so the success of CioFile::DeleteFile
  // on the next line means it copes with read-only files. Its second call returns false because
  // the file is gone.
  EXPECT_FALSE(DeleteFileW(u"\\Temp\\ro.txt"));
  EXPECT_TRUE(CioFile::DeleteFile(u"\\Temp\\ro.txt"));
  EXPECT_FALSE(CioFile::Exists(u"\\Temp\\ro.txt"));
  EXPECT_FALSE(CioFile::DeleteFile(u"\\Temp\\ro.txt"));
}

}  // namespace
