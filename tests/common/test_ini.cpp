/*
 * Checks how CioIniFile reads and rewrites settings files, down to the exact bytes. Most tests put
 * raw bytes in one shared file, call the class on its device path, then compare the answer or the
 * bytes left on disk. This covers encodings, byte order marks, line ends and writes that must be
 * refused with the file unchanged. The later tests start child processes that write to the same
 * file, either under a size limit or all at once. Those children report through exit codes and
 * shared slots, which the parent compares with the file afterwards.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/CioIniFile.h"
#include "platform/kernel/Path.h"
#include "platform/base/Utf16.h"
#include "tests/support/StartLine.h"
#include "tests/support/TestSupport.h"

namespace {

// This is a device path, for CioIniFile. Code that touches the file directly must pass it through
// DeviceToLinuxPath first. Parent and child processes both use it, so they meet on one file.
const WCHAR* kIni = u"\\Temp\\test.ini";

// Binary mode keeps CR LF, marks and NUL bytes as given. The stream closes on return, so the bytes
// are written out before a CioIniFile opens the file.
void Put(const std::string& bytes) {
  std::string host = vx::DeviceToLinuxPath(kIni);
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A missing file also reads as an empty string, so comparing with "" would not prove that the file
// exists.
std::string Get() {
  std::ifstream in(vx::DeviceToLinuxPath(kIni), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test may run alone on a fresh device root.
class CioIniFileTest : public testing::Test {
 protected:
  // The folder has to be there first, since a write does not create it; FilesThatCannotBeWritten
  // relies on that.
  void SetUp() override { std::filesystem::create_directories(vx::DeviceToLinuxPath(u"\\Temp")); }
};

// Puts the low byte first, so 'A' becomes 41 00. This holds for ASCII input only, including NUL.
// No mark is added; callers prepend FF FE where they want one.
std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

TEST_F(CioIniFileTest, Reading) {
  struct Case {
    const char* what;
    std::string file;
    const WCHAR* section;
    const WCHAR* key;
    std::u16string value;
  };
  // "def" appears as no value in these files, so getting it back means the key was not found or
  // had nothing after its "=". Only the first section with a matching name is searched, and the
  // search stops at the next header.
  const Case cases[] = {
      {"names without case, trimmed", "[Environment]\r\nGUID = abc \r\n", u"environment", u"guid", u"abc"},
      {"only the first section of a name", "[A]\r\nx=1\r\n[A]\r\ny=2\r\n", u"A", u"y", u"def"},
      {"key without =", "[A]\r\nName\r\n", u"A", u"Name", u"def"},
      {"empty value", "[A]\r\nk = \r\n", u"A", u"k", u"def"},
      {"further = kept", "[A]\r\na=b=c\r\n", u"A", u"a", u"b=c"},
      {"before any header", "k=1\r\n[A]\r\nj=2\r\n", u"A", u"k", u"def"},
      {"not past the next header", "[A]\r\nx=1\r\n[B]\r\nk=2\r\n", u"A", u"k", u"def"},
      {"comments and blank lines", "[A]\r\n;k=no\r\n\r\nk=yes\r\n", u"A", u"k", u"yes"},
      {"header without ]", "[Open\r\nk=1\r\n", u"open", u"k", u"1"},
      {"header name not trimmed", "[ A ]\r\nk=1\r\n", u"A", u"k", u"def"},
      {"LF only", "[A]\nk=v\n", u"A", u"k", u"v"},
      {"UTF-8 with mark", "\xEF\xBB\xBF[A]\r\nk=\xC3\xA9\r\n", u"A", u"k", u"\u00e9"},
      {"UTF-16LE with mark", "\xFF\xFE" + Utf16("[A]\r\nk=w\r\n"), u"A", u"k", u"w"},
      {"UTF-16LE without mark", Utf16("[A]\r\nk=w\r\n"), u"A", u"k", u"w"},
  };
  for (const auto& c : cases) {
    Put(c.file);
    // A new object for each row means nothing remembered from the previous file can answer for
    // this one.
    CioIniFile ini;
    EXPECT_EQ(std::u16string(ini.GetString(kIni, c.section, c.key, u"def")), c.value) << c.what;
  }
  CioIniFile ini;
  EXPECT_EQ(std::u16string(ini.GetString(u"\\Temp\\missing.ini", u"A", u"k", u"def")), u"def");
  // A null default comes back as empty text.
  EXPECT_EQ(std::u16string(ini.GetString(u"\\Temp\\missing.ini", u"A", u"k", nullptr)), u"");
}

TEST_F(CioIniFileTest, TypedReading) {
  Put("[A]\r\nn=12abc\r\nw=abc\r\nneg=-5\r\nz=0\r\nb=yes\r\nbig=300\r\n");
  CioIniFile ini;
  // Leading digits count and the rest is ignored, so "12abc" is 12. A key that is present but
  // holds no number gives 0, as "abc" does; the default 7 is for a missing key.
  EXPECT_EQ(ini.GetInt(kIni, u"A", u"n", 7), 12);
  EXPECT_EQ(ini.GetInt(kIni, u"A", u"w", 7), 0);
  EXPECT_EQ(ini.GetInt(kIni, u"A", u"neg", 7), -5);
  EXPECT_EQ(ini.GetInt(kIni, u"A", u"none", 7), 7);
  EXPECT_FALSE(ini.GetBool(kIni, u"A", u"z", true));
  EXPECT_TRUE(ini.GetBool(kIni, u"A", u"b", false));
  EXPECT_TRUE(ini.GetBool(kIni, u"A", u"none", true));
  // Narrow types keep the low bits instead of clamping: 300 becomes 44 as a byte, and -5 becomes
  // 65531 as an unsigned short.
  EXPECT_EQ(ini.GetByte(kIni, u"A", u"big", 0), 300 & 0xFF);
  EXPECT_EQ(ini.GetUShort(kIni, u"A", u"neg", 0), static_cast<USHORT>(-5));
}

TEST_F(CioIniFileTest, Section) {
  Put("[S]\r\na = 1\r\n;c\r\n\r\nb=2\r\nc\r\n[T]\r\nd=3\r\n");
  CioIniFile ini;
  // \x02 ends each key and \x01 each value; a line without "=" yields its name and \x02 alone. The
  // literals must stay split, because a hex escape takes in every hex digit after it: "\x01b"
  // would be one character.
  EXPECT_EQ(std::u16string(ini.GetSection(kIni, u"s")), u"a\x02" u"1\x01" u"b\x02" u"2\x01" u"c\x02");
  EXPECT_EQ(std::u16string(ini.GetSection(kIni, u"none")), u"");
}

TEST_F(CioIniFileTest, Rewriting) {
  struct Case {
    const char* what;
    std::string before;
    const WCHAR* section;
    const WCHAR* key;
    const WCHAR* value;
    std::string after;
  };
  // The new text keeps the encoding found in the file. Valid UTF-8 bytes such as C3 A9 mark a file
  // as UTF-8 even without a mark, while pure ASCII counts as ANSI, so there U+00E9 is written as
  // the single byte E9. A new key goes at the end of its section, ahead of the next header.
  const Case cases[] = {
      {"value changed, comments kept", "[S]\r\n;c\r\nk=1\r\nj=2\r\n", u"S", u"k", u"9", "[S]\r\n;c\r\nk=9\r\nj=2\r\n"},
      {"key as given replaces the old line", "[S]\r\nKey = 1\r\n", u"s", u"KEY", u"2", "[S]\r\nKEY=2\r\n"},
      {"key added to the last section", "[S]\r\nk=1\r\n", u"S", u"n", u"v", "[S]\r\nk=1\r\nn=v\r\n"},
      {"key added to a middle section", "[A]\r\na=1\r\n[B]\r\nb=2\r\n", u"A", u"n", u"v",
       "[A]\r\na=1\r\nn=v\r\n[B]\r\nb=2\r\n"},
      {"section added at the end", "[A]\r\na=1\r\n", u"C", u"k", u"v", "[A]\r\na=1\r\n[C]\r\nk=v\r\n"},
      {"blank lines before the key dropped, others kept", "\r\n[A]\r\n\r\nk=1\r\n\r\nz=2\r\n", u"A", u"k", u"3",
       "\r\n[A]\r\nk=3\r\n\r\nz=2\r\n"},
      {"line ends become CR LF", "[A]\nk=1\nz=2", u"A", u"k", u"3", "[A]\r\nk=3\r\nz=2\r\n"},
      {"UTF-8 loses its mark", "\xEF\xBB\xBF[S]\r\nk=\xC3\xA9\r\n", u"S", u"k", u"\u00fc", "[S]\r\nk=\xC3\xBC\r\n"},
      {"UTF-16LE loses its mark", "\xFF\xFE" + Utf16("[S]\r\nk=1\r\n"), u"S", u"k", u"2", Utf16("[S]\r\nk=2\r\n")},
      {"UTF-8 without mark stays", "[S]\r\nk=\xC3\xA9\r\n", u"S", u"j", u"\u00e9",
       "[S]\r\nk=\xC3\xA9\r\nj=\xC3\xA9\r\n"},
      {"ANSI stays", "[S]\r\nk=1\r\n", u"S", u"j", u"\u00e9", "[S]\r\nk=1\r\nj=\xE9\r\n"},
      {"an empty file becomes UTF-16LE", "", u"A", u"k", u"v", Utf16("[A]\r\nk=v\r\n")},
  };
  for (const auto& c : cases) {
    Put(c.before);
    CioIniFile ini;
    EXPECT_TRUE(ini.WriteString(kIni, c.section, c.key, c.value)) << c.what;
    EXPECT_EQ(Get(), c.after) << c.what;
  }
}

// A value is always one line: a line break in a section, key or value is
// refused with the file left as it was, so no line of it can be forged.
TEST_F(CioIniFileTest, LineBreaksAreNeverWritten) {
  struct Case {
    const char* what;
    const WCHAR* section;
    const WCHAR* key;
    const WCHAR* value;
  };
  const Case cases[] = {
      {"a value forging a section", u"A", u"k", u"x\r\n[B]\r\nz=forged"},
      {"a value with LF alone", u"A", u"k", u"x\nz=forged"},
      {"a value with CR alone", u"A", u"k", u"x\rz=forged"},
      {"a key holding CR", u"A", u"k\r", u"v"},
      {"a section holding LF", u"N\n", u"k", u"v"},
  };
  // Section B has its own z so that a value breaking out of section A would show. A second [B]
  // written above the real one would be found first, and z would no longer read as 2.
  const std::string before = "[A]\r\nk=1\r\n[B]\r\nz=2\r\n";
  for (const auto& c : cases) {
    Put(before);
    CioIniFile ini;
    EXPECT_FALSE(ini.WriteString(kIni, c.section, c.key, c.value)) << c.what;
    EXPECT_EQ(Get(), before) << c.what;
    EXPECT_EQ(std::u16string(ini.GetString(kIni, u"B", u"z", u"")), u"2") << c.what;
  }
}

// A file whose lines do not come back whole as text is never written back:
// its other lines would be lost. The write is refused and the file stays.
TEST_F(CioIniFileTest, AFileNotReadWholeIsNeverWrittenBack) {
  using namespace std::string_literals;
  // Big-endian units have the high byte first, so each ASCII character becomes a zero byte
  // followed by itself, the reverse of what Utf16 builds.
  std::string bigEndian = "\xFE\xFF";
  for (char c : std::string("[A]\r\nk=1\r\n[S]\r\nName=x\r\n")) bigEndian += std::string{'\0', c};
  // The s suffix in the table keeps the text after an embedded \0; a plain literal would turn into
  // a string ending at "ab". The lone "z" leaves an odd byte count, so the last UTF-16 unit is
  // incomplete.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"UTF-16 with the big-endian mark", bigEndian},
      {"a NUL inside a line", "[A]\r\nk=1\r\n[S]\r\nName=ab\0cd\r\n"s},
      {"a NUL inside a UTF-16 line", Utf16("[S]\r\nName=ab\0cd\r\n"s)},
      {"half a UTF-16 character at the end", Utf16("[S]\r\nName=x\r\n") + "z"},
      {"bytes that are not UTF-8 in a UTF-8 file", "\xEF\xBB\xBF[S]\r\nName=\xC3\xA9\xFF\r\n"},
  };
  for (const auto& c : cases) {
    Put(c.bytes);
    CioIniFile ini;
    EXPECT_FALSE(ini.WriteString(kIni, u"S", u"Other", u"1")) << c.what;
    EXPECT_EQ(Get(), c.bytes) << c.what;
  }
}

TEST_F(CioIniFileTest, NewFilesMarksAndForcedEncodings) {
  // The file has to be absent here, so that the write creates it and picks the encoding itself.
  std::filesystem::remove(vx::DeviceToLinuxPath(kIni));
  CioIniFile ini;
  EXPECT_TRUE(ini.WriteString(kIni, u"Environment", u"GUID", u"x"));
  EXPECT_EQ(Get(), Utf16("[Environment]\r\nGUID=x\r\n"));  // UTF-16LE without mark
  EXPECT_EQ(std::u16string(ini.GetString(kIni, u"Environment", u"GUID", u"")), u"x");

  Put("\xEF\xBB\xBF[S]\r\nk=1\r\n");
  CioIniFile keep;
  // By default a rewrite drops the byte order mark; with false it is kept.
  keep.SetOmitMark(false);
  EXPECT_TRUE(keep.WriteString(kIni, u"S", u"k", u"2"));
  EXPECT_EQ(Get(), "\xEF\xBB\xBF[S]\r\nk=2\r\n");

  Put(Utf16("[S]\r\nk=1\r\n"));
  CioIniFile forced;
  // A forced encoding overrides the one found in the file: the UTF-16LE text comes back with one
  // byte per character.
  forced.SetForcedEncoding(0);
  EXPECT_TRUE(forced.WriteString(kIni, u"S", u"k", u"2"));
  EXPECT_EQ(Get(), "[S]\r\nk=2\r\n");

  Put("[S]\r\n");
  // This object last worked on a UTF-16LE file, yet the result is single-byte text, so the
  // encoding is taken from the file on each write. The keys are new, so they line up in the order
  // of the calls.
  EXPECT_TRUE(ini.WriteInt(kIni, u"S", u"i", -42));
  EXPECT_TRUE(ini.WriteBool(kIni, u"S", u"b", true));
  EXPECT_TRUE(ini.WriteByte(kIni, u"S", u"y", 200));
  EXPECT_TRUE(ini.WriteShort(kIni, u"S", u"h", -3));
  EXPECT_EQ(Get(), "[S]\r\ni=-42\r\nb=1\r\ny=200\r\nh=-3\r\n");
}

TEST_F(CioIniFileTest, FilesThatCannotBeWritten) {
  CioIniFile ini;
  // The write fails without creating the folder, and a read from the same place falls back to the
  // default.
  EXPECT_FALSE(ini.WriteString(u"\\NoSuchFolder\\x.ini", u"A", u"k", u"v"));
  EXPECT_FALSE(std::filesystem::exists(vx::DeviceToLinuxPath(u"\\NoSuchFolder")));
  EXPECT_EQ(std::u16string(ini.GetString(u"\\NoSuchFolder\\x.ini", u"A", u"k", u"d")), u"d");
}

// Rewrites the ini file under a file-size limit that the new text exceeds, as
// a full disk would stop it; exit code 0 when the write reported failure.
VEXLO_TEST_CHILD(ini_write_past_limit) {
  std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
  // The old file is 22 bytes and the new text, with 200 characters in place of one, is 221, so a
  // limit of 40 lies between them. The limit holds for the whole process, which is why this runs
  // in a child and not in the test itself.
  struct rlimit limit = {40, 40};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  CioIniFile ini;
  std::u16string longValue(200, u'v');
  // The result is turned round on purpose: a refused write is the success here. Code 2 is kept for
  // a limit that could not be set, so the parent can tell the cases apart.
  return ini.WriteString(kIni, u"S", u"k", longValue.c_str()) ? 1 : 0;
}

TEST_F(CioIniFileTest, AWriteThatCannotFinishLeavesTheOldFileWhole) {
  const std::string before = "[S]\r\n;keep\r\nk=1\r\nj=2\r\n";
  Put(before);
  EXPECT_EQ(vxtest::WaitChild(vxtest::SpawnChild("ini_write_past_limit")), 0);
  EXPECT_EQ(Get(), before);
  // Nothing is left beside it, and the next write works.
  for (const auto& entry : std::filesystem::directory_iterator(vx::DeviceToLinuxPath(u"\\Temp")))
    EXPECT_FALSE(entry.path().filename().string().rfind("test.ini", 0) == 0 && entry.path().filename() != "test.ini")
        << entry.path();
  // The parent has no size limit, so this write must succeed, and the comment line from the old
  // file must still be there.
  CioIniFile ini;
  EXPECT_TRUE(ini.WriteString(kIni, u"S", u"k", u"3"));
  EXPECT_EQ(Get(), "[S]\r\n;keep\r\nk=3\r\nj=2\r\n");
}

// Programs writing keys of their own into one settings file at once (the node
// its AssetId, the client LastSync, the configuration program Locale): each
// writes 30 keys, and slot i*30+k tells whether its write of key k answered true.
constexpr int kKeysEach = 30;

VEXLO_TEST_CHILD(ini_write_keys) {
  // args: start-line file, processes, process number
  const int processes = std::stoi(args.at(1)), me = std::stoi(args.at(2));
  vxtest::StartLine line(args.at(0), processes, false);
  // Each child passes Meet before its first write, so the time spent starting up is not part of
  // the contest. Exit code 2 tells the parent that the start itself failed.
  if (!line.Ok() || !line.Meet(0)) return 2;
  CioIniFile ini;
  for (int k = 0; k < kKeysEach; ++k) {
    const std::u16string key = u"p" + Utf8ToUtf16(std::to_string(me)) + u"k" + Utf8ToUtf16(std::to_string(k));
    // Every child has its own range of slots, so none overwrites another's: process 2, key 5 uses
    // 2 * 30 + 5 = 65. A refused write leaves its slot as it was.
    if (ini.WriteString(kIni, u"Environment", key.c_str(), u"v")) line.Slot(me * kKeysEach + k) = 1;
  }
  return 0;
}

TEST_F(CioIniFileTest, EveryWriteOfProgramsWritingOneFileAtOnceIsInTheFile) {
  for (int processes : {2, 4}) {
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(testing::Message() << processes << " processes, run " << run);
      Put("[Environment]\r\nGUID=kept\r\n");
      const std::string startLine = vx::DeviceToLinuxPath(u"\\Temp\\ini.line");
      // The parent sets up the line with true before it starts any child; the children open the
      // same file with false.
      vxtest::StartLine line(startLine, processes, true);
      ASSERT_TRUE(line.Ok());
      std::vector<int> children;
      for (int i = 0; i < processes; ++i)
        children.push_back(vxtest::SpawnChild("ini_write_keys", {startLine, std::to_string(processes), std::to_string(i)}));
      // Waiting starts only after all children are running. Waiting inside the loop above would
      // run them one after another, with no conflict to test.
      for (int pid : children) EXPECT_EQ(vxtest::WaitChild(pid, 120000), 0);
      int answeredTrue = 0, lost = 0;
      CioIniFile ini;
      for (int i = 0; i < processes; ++i) {
        for (int k = 0; k < kKeysEach; ++k) {
          // Only writes answered true can count as lost. Refused ones are skipped here and show up
          // in the total, which must be 60 for two processes and 120 for four.
          if (!line.Slot(i * kKeysEach + k).load()) continue;
          ++answeredTrue;
          const std::u16string key = u"p" + Utf8ToUtf16(std::to_string(i)) + u"k" + Utf8ToUtf16(std::to_string(k));
          lost += std::u16string(ini.GetString(kIni, u"Environment", key.c_str(), u"")) != u"v";
        }
      }
      EXPECT_EQ(lost, 0) << "of " << answeredTrue << " writes answered true";
      // A moment's conflict with another writer is waited for, not refused.
      EXPECT_EQ(answeredTrue, processes * kKeysEach);
      // The key written before the start belongs to no child, so its survival shows that no
      // rewrite began from an empty or partial reading.
      EXPECT_EQ(std::u16string(ini.GetString(kIni, u"Environment", u"GUID", u"")), u"kept");
    }
  }
}

// Programs writing their first keys into a settings file that does not
// exist yet (a fresh device: the node, the client and the configuration
// program at once), each key by one road: "write" (WriteString) or "add"
// (AddString, which keeps a value already there). Slot i tells whether
// program i's write answered with its value.
VEXLO_TEST_CHILD(ini_first_key) {
  // args: start-line file, processes, process number, road
  const int processes = std::stoi(args.at(1)), me = std::stoi(args.at(2));
  vxtest::StartLine line(args.at(0), processes, false);
  if (!line.Ok() || !line.Meet(0)) return 2;
  CioIniFile ini;
  const std::u16string key = u"p" + Utf8ToUtf16(std::to_string(me));
  // AddString returns the value now in force, not a success flag, so the answer is compared with
  // the value asked for. No other child uses this key.
  const bool kept = args.at(3) == "write" ? ini.WriteString(kIni, u"Environment", key.c_str(), u"v")
                                          : std::u16string(ini.AddString(kIni, u"Environment", key.c_str(), u"v")) == u"v";
  line.Slot(me) = kept ? 1 : 0;
  return 0;
}

TEST_F(CioIniFileTest, ProgramsWritingTheirFirstKeysIntoAMissingFileAllKeepThem) {
  constexpr int kProcesses = 3;
  // An instrumented build runs slower, so it does fewer rounds.
  const int rounds = vxtest::Instrumented() ? 10 : 40;
  for (const char* road : {"write", "add"}) {
    int refused = 0, lost = 0;
    for (int round = 0; round < rounds; ++round) {
      // Each round removes the file again, because only the moment of its creation is under test;
      // after that the writers would merely be updating it.
      std::filesystem::remove(vx::DeviceToLinuxPath(kIni));
      const std::string startLine = vx::DeviceToLinuxPath(u"\\Temp\\ini.first");
      vxtest::StartLine line(startLine, kProcesses, true);
      ASSERT_TRUE(line.Ok());
      std::vector<int> children;
      for (int i = 0; i < kProcesses; ++i)
        children.push_back(
            vxtest::SpawnChild("ini_first_key", {startLine, std::to_string(kProcesses), std::to_string(i), road}));
      for (int pid : children) ASSERT_EQ(vxtest::WaitChild(pid, 120000), 0);
      CioIniFile ini;
      for (int i = 0; i < kProcesses; ++i) {
        const std::u16string key = u"p" + Utf8ToUtf16(std::to_string(i));
        // A write counts as refused or as lost, not both: only a slot set to 1 is looked up in the
        // file. The sums run over all rounds and are checked once for each road.
        refused += line.Slot(i).load() == 0;
        lost += line.Slot(i).load() && std::u16string(ini.GetString(kIni, u"Environment", key.c_str(), u"")) != u"v";
      }
    }
    EXPECT_EQ(refused, 0) << road << ": writes refused in " << rounds << " rounds";
    EXPECT_EQ(lost, 0) << road << ": writes answered true and not in the file";
  }
}

}  // namespace
