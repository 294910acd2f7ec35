/*
 * Builds small client program files in memory and checks what CmWinCE makes of them, along with
 * its platform names, processor names and paths. The helpers nest: text units form a version
 * block, the block goes into a one-entry resource table, and the table becomes a section of an ELF
 * file that is written where a device path maps on the host. Tests that touch files run on a
 * fixture that points the global install folder at a scratch folder, emptied before and after each
 * test. The remaining tests need no files.
 */
#include <gtest/gtest.h>
#include <elf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/CmCommon.h"
#include "common/CmWinCE.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Path.h"

namespace {

// ---- A client program file carrying a version resource ------------------------

void Put32(std::vector<BYTE>& b, size_t at, uint32_t v) {
  // Little-endian, low byte first: 40 becomes 28 00 00 00 in hex. The four bytes must already
  // exist, since nothing grows the vector here.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
}

// Appends UTF-16LE, two bytes per unit, embedded NULs included, because the loop goes by the
// string's length.
void PutUnits(std::vector<BYTE>& b, const std::u16string& s) {
  for (char16_t c : s) {
    b.push_back(static_cast<BYTE>(c));
    b.push_back(static_cast<BYTE>(c >> 8));
  }
}

// A version block as the client reads it: some leading data, then the key,
// its NUL, one unit of padding and the value with its NUL.
std::vector<BYTE> VersionBlock(const std::u16string& key, const std::u16string& value) {
  std::vector<BYTE> b;
  // The explicit length keeps the NULs inside the literal; built from the pointer alone, the
  // string would end at the first one. Here 2 + 15 + 2 + 14 + 1 makes 34 units.
  PutUnits(b, std::u16string(u"\x01\x02VS_VERSION_INFO\0\0StringFileInfo\0", 34));
  // Another key and value come first, so the reader has to search for its key rather than take the
  // first string.
  PutUnits(b, std::u16string(u"CompanyName\0\0Quellhavn\0", 23));
  PutUnits(b, key);
  PutUnits(b, std::u16string(2, u'\0'));
  PutUnits(b, value);
  PutUnits(b, std::u16string(1, u'\0'));
  return b;
}

std::vector<BYTE> Units(const std::u16string& s) {
  std::vector<BYTE> b;
  PutUnits(b, s);
  return b;
}

// A resource table of one entry (type, id 1) holding `data`.
std::vector<BYTE> Table(uint32_t type, const std::vector<BYTE>& data) {
  // A 16-byte header and one 24-byte entry, so the data starts at offset 40, the value stored at
  // 32. Fields not set below stay zero.
  std::vector<BYTE> t(16 + 24, 0);
  const char magic[8] = {'V', 'X', 'R', 'S', 'R', 'C', 0, 1};
  std::memcpy(t.data(), magic, 8);
  Put32(t, 8, 1);
  Put32(t, 16, type);
  Put32(t, 24, 1);
  Put32(t, 32, 40);
  Put32(t, 36, static_cast<uint32_t>(data.size()));
  t.insert(t.end(), data.begin(), data.end());
  // The total size can only be filled in once the data is appended: 26 bytes of data give 66.
  Put32(t, 12, static_cast<uint32_t>(t.size()));
  return t;
}

// The smallest 64-bit ELF file whose section "vexlo_rsrc" holds the table.
std::vector<BYTE> ElfWith(const std::vector<BYTE>& table) {
  // Section names are offsets into this string: ".shstrtab" starts at 1 and "vexlo_rsrc" at 11,
  // the two sh_name values below. Changing a name means recounting them.
  static const char kNames[] = "\0.shstrtab\0vexlo_rsrc";
  // Room for the ELF header is reserved here and filled last, when the position of the section
  // headers is known.
  std::vector<BYTE> f(sizeof(Elf64_Ehdr) + sizeof kNames, 0);
  size_t namesAt = sizeof(Elf64_Ehdr);
  std::memcpy(f.data() + namesAt, kNames, sizeof kNames);
  size_t tableAt = f.size();
  f.insert(f.end(), table.begin(), table.end());
  while (f.size() % 8) f.push_back(0);
  // The padding before this puts the section headers on an 8-byte boundary. With an empty 40-byte
  // table the contents end at 64 + 22 + 40 = 126, so the headers start at 128.
  size_t sectionsAt = f.size();
  // Entry 0 stays all zero, as ELF reserves index 0 for the null section; it still counts in
  // e_shnum.
  Elf64_Shdr sh[3]{};
  sh[1].sh_name = 1;
  sh[1].sh_type = SHT_STRTAB;
  sh[1].sh_offset = namesAt;
  sh[1].sh_size = sizeof kNames;
  sh[2].sh_name = 11;
  sh[2].sh_type = SHT_PROGBITS;
  sh[2].sh_offset = tableAt;
  sh[2].sh_size = table.size();
  f.resize(sectionsAt + sizeof sh);
  std::memcpy(f.data() + sectionsAt, sh, sizeof sh);
  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_DYN;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof eh;
  eh.e_shoff = sectionsAt;
  eh.e_shentsize = sizeof(Elf64_Shdr);
  eh.e_shnum = 3;
  // Index of the section that holds the names; without it "vexlo_rsrc" could not be found by name.
  eh.e_shstrndx = 1;
  std::memcpy(f.data(), &eh, sizeof eh);
  return f;
}

// Creates missing parent folders and replaces an existing file, so one path can serve many cases
// in turn.
void WriteHostFile(const WCHAR* devicePath, const std::vector<BYTE>& bytes) {
  std::string host = vx::DeviceToLinuxPath(devicePath);
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class WinCETest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The install folder is a global, so its old text is kept and put back in TearDown; otherwise
    // later tests would look in the scratch folder.
    saved_.SetText(g_strInstallDir.GetText());
    g_strInstallDir.SetText(u"\\Apps\\VxWinCE");
    std::filesystem::remove_all(vx::DeviceToLinuxPath(u"\\Apps\\VxWinCE"));
  }
  void TearDown() override {
    std::filesystem::remove_all(vx::DeviceToLinuxPath(u"\\Apps\\VxWinCE"));
    g_strInstallDir.SetText(saved_.GetText());
  }
  CstrBuf saved_;
};

// Codes in the gaps and beyond both ends of the list, such as 23, 58 and -1, must give an empty
// name, and 100 and 101 share one.
TEST(WinCE, PlatformNames) {
  struct Case {
    int code;
    const char16_t* name;
  };
  const Case cases[] = {
      {2, u"HPC"},           {3, u"HPC2000"},       {10, u"PocketPC"},     {11, u"PocketPC2002"},
      {12, u"PocketPC2003"}, {20, u"CE400"},        {21, u"CE420"},        {22, u"CE500"},
      {24, u"CE700"},        {30, u"SmartPhone50"}, {31, u"SmartPhone60"}, {32, u"SmartPhone65"},
      {40, u"Mobile50"},     {41, u"Mobile60"},     {42, u"Mobile65"},     {50, u"VRC8900.NET"},
      {51, u"DT-X8"},        {52, u"JT-H300HT"},    {53, u"MotorolaCE60"}, {54, u"Falcon"},
      {55, u"Thor"},         {56, u"MX7T"},         {57, u"Keyence"},      {100, u"Win32"},
      {101, u"Win32"},       {23, u""},             {0, u""},              {-1, u""},
      {1, u""},              {58, u""},             {99, u""},             {102, u""},
  };
  for (const auto& c : cases) EXPECT_EQ(std::u16string(CmWinCE::PlatformName(c.code)), c.name) << c.code;
}

TEST(WinCE, ThisBuildSaysWhatItIs) {
  // No Windows CE device: the desktop code of the build's word size.
  EXPECT_EQ(CmWinCE::PlatformCode(), sizeof(void*) == 8 ? 101 : 100);
  EXPECT_EQ(std::u16string(CmWinCE::PlatformName(CmWinCE::PlatformCode())), u"Win32");
#if defined(__x86_64__)
  EXPECT_EQ(std::u16string(CmWinCE::ProcessorName()), u"X64");
#elif defined(__aarch64__)
  EXPECT_EQ(std::u16string(CmWinCE::ProcessorName()), u"ARM64");
#endif
  EXPECT_NE(std::u16string(CmWinCE::ProcessorName()), u"ARMV4I");

  struct Case {
    const char* machine;
    const char* name;
  };
  // Known machine names match by exact case: "x86_64" becomes "X64", while "X86_64" comes back
  // unchanged like any unknown name. Only an empty name gives "UNKNOWN".
  const Case cases[] = {{"x86_64", "X64"},       {"amd64", "X64"},          {"i686", "X86"},  {"i386", "X86"},
                        {"aarch64", "ARM64"},    {"riscv64", "RISCV64"},    {"", "UNKNOWN"}, {"X86_64", "X86_64"}};
  for (const auto& c : cases) EXPECT_EQ(CmWinCE::ProcessorNameOf(c.machine), c.name) << c.machine;
}

TEST_F(WinCETest, PerPlatformPaths) {
  CstrBuf path;
  ASSERT_TRUE(CmWinCE::PlatformPath(path, 56, u"Release", u"VexloClient.exe"));
  EXPECT_EQ(std::u16string(path.GetText()), u"\\Apps\\VxWinCE\\WinCE\\MX7T\\Release\\VexloClient.exe");
  // A null file name yields the folder itself, with no trailing backslash.
  ASSERT_TRUE(CmWinCE::PlatformPath(path, 22, u"Release", nullptr));
  EXPECT_EQ(std::u16string(path.GetText()), u"\\Apps\\VxWinCE\\WinCE\\CE500\\Release");
  ASSERT_TRUE(CmWinCE::GetNodePath(path));
  EXPECT_EQ(std::u16string(path.GetText()), u"\\Apps\\VxWinCE\\VexloNode.exe");

  // Holds because SetUp has just removed the whole scratch folder.
  EXPECT_FALSE(CmWinCE::NodeExists());
  WriteHostFile(u"\\Apps\\VxWinCE\\VexloNode.exe", {1, 2, 3});
  EXPECT_TRUE(CmWinCE::NodeExists());

  EXPECT_FALSE(CmWinCE::ClientExists(101, u"Release"));
  // Folder names ignore case, as on the device.
  WriteHostFile(u"\\Apps\\VxWinCE\\WinCE\\Win32\\release\\VexloClient.exe", {1});
  EXPECT_TRUE(CmWinCE::ClientExists(101, u"Release"));
  // Code 100 finds the file written for 101, as both names are "Win32" and so lead to the same
  // folder.
  EXPECT_TRUE(CmWinCE::ClientExists(100, u"RELEASE"));
  EXPECT_FALSE(CmWinCE::ClientExists(56, u"Release"));
  // A folder of that name is no program.
  std::filesystem::create_directories(vx::DeviceToLinuxPath(u"\\Apps\\VxWinCE\\WinCE\\MX7T\\Release\\VexloClient.exe"));
  EXPECT_FALSE(CmWinCE::ClientExists(56, u"Release"));
}

// The call must report the parts it read even when the version is not the wanted one, so each case
// checks the result and the four parts separately.
TEST_F(WinCETest, ClientVersion) {
  struct Case {
    const char* what;
    std::vector<BYTE> file;
    bool result;
    // In the order major, minor, build, revision.
    BYTE parts[4];
  };
  const Case cases[] = {
      {"points", ElfWith(Table(16, VersionBlock(u"FileVersion", u"5.0.8.15"))), true, {5, 0, 8, 15}},
      {"commas and spaces", ElfWith(Table(16, VersionBlock(u"FileVersion", u"5, 0, 8, 15"))), true, {5, 0, 8, 15}},
      {"key in another case", ElfWith(Table(16, VersionBlock(u"FILEVERSION", u"5.0.8.15"))), true, {5, 0, 8, 15}},
      {"older revision", ElfWith(Table(16, VersionBlock(u"FileVersion", u"5.0.8.14"))), false, {5, 0, 8, 14}},
      {"newer build", ElfWith(Table(16, VersionBlock(u"FileVersion", u"5, 0, 9, 1"))), false, {5, 0, 9, 1}},
      // Parts are 8 bits wide, but a build of 264 is not build 8.
      {"wide part", ElfWith(Table(16, VersionBlock(u"FileVersion", u"5.0.264.15"))), false, {5, 0, 8, 15}},
      {"short", ElfWith(Table(16, VersionBlock(u"FileVersion", u"5.0"))), false, {5, 0, 0, 0}},
      {"no key", ElfWith(Table(16, VersionBlock(u"ProductVersion", u"5.0.8.15"))), false, {0, 0, 0, 0}},
      {"no version resource", ElfWith(Table(10, VersionBlock(u"FileVersion", u"5.0.8.15"))), false, {0, 0, 0, 0}},
      {"not a program", {'M', 'Z', 0, 0}, false, {0, 0, 0, 0}},
      // Version data cut short anywhere is read no further than it goes.
      {"key at the very end", ElfWith(Table(16, Units(u"xxFileVersion"))), false, {0, 0, 0, 0}},
      {"key and NUL at the end", ElfWith(Table(16, Units(std::u16string(u"FileVersion\0", 12)))), false, {0, 0, 0, 0}},
      {"value without its NUL", ElfWith(Table(16, Units(std::u16string(u"FileVersion\0\0" u"5.0.8.15", 21)))), true,
       {5, 0, 8, 15}},
      {"odd byte count", ElfWith(Table(16, [] {
         auto b = Units(std::u16string(u"FileVersion\0\0" u"5.0.8.1", 20));
         b.push_back('5');
         return b;
       }())),
       false, {5, 0, 8, 1}},
      {"empty version data", ElfWith(Table(16, {})), false, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHostFile(u"\\Apps\\VxWinCE\\WinCE\\Win32\\Release\\VexloClient.exe", c.file);
    // Starting from 9 shows that the call itself writes the zeros expected of a failed read.
    BYTE major = 9, minor = 9, build = 9, revision = 9;
    EXPECT_EQ(CmWinCE::IsClientVersion(101, u"Release", major, minor, build, revision), c.result);
    EXPECT_EQ(major, c.parts[0]);
    EXPECT_EQ(minor, c.parts[1]);
    EXPECT_EQ(build, c.parts[2]);
    EXPECT_EQ(revision, c.parts[3]);
  }
  BYTE major = 9, minor = 9, build = 9, revision = 9;
  EXPECT_FALSE(CmWinCE::IsClientVersion(56, u"Release", major, minor, build, revision)) << "no file";
  // The parts are unsigned and added as int, so the sum is zero only if all four are.
  EXPECT_EQ(major + minor + build + revision, 0);
}

}  // namespace
