/*
 * Checks how resources are found and read from the running program, from loaded libraries and from
 * files opened as data, and how damaged tables are refused. Lookups mostly go through one helper
 * that runs find, load, lock and size in turn and returns either the bytes or a text with the
 * error number, so that success and failure compare as plain strings. The version tests decode the
 * returned block as UTF-16 text. The last tests damage a library file or a hand-built table in one
 * chosen place and expect a refusal.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/Utf16.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/Path.h"
#include "platform/kernel/Resource.h"

namespace {

// The bytes of a resource, or "<missing>" with the error appended.
std::string Bytes(HMODULE module, LPCWSTR name, LPCWSTR type) {
  // A resource must be found before it can be loaded, and loaded before it can be locked. The
  // error is read right after a failed find, before another call can replace it.
  HRSRC r = FindResourceW(module, name, type);
  if (!r) return "<missing " + std::to_string(GetLastError()) + ">";
  HGLOBAL g = LoadResource(module, r);
  const void* p = LockResource(g);
  DWORD n = SizeofResource(module, r);
  if (!p) return "<unloadable>";
  // The length comes from SizeofResource and not from a terminator, because binary resources may
  // contain NUL bytes.
  return std::string(static_cast<const char*>(p), n);
}

// Has to produce the same text as the failure branch of Bytes, so a case table can hold expected
// data and expected errors in one string field.
std::string Missing(DWORD error) { return "<missing " + std::to_string(error) + ">"; }

const std::string kProgram = "resources of the program";
const std::string kLibrary = "resources of the library";
// The length is given explicitly: the first byte is NUL, so without the 4 the string would be
// empty.
const std::string kBinary("\x00\x01\x02\xff", 4);

// The error tells which step failed: the type "BCF" is absent altogether, while number 3 is absent
// within a type that exists. Text after "#" must be a whole number, so "#1x" and "#" match
// nothing.
TEST(Resource, ProgramTableByNumberAndName) {
  struct Case {
    LPCWSTR name;
    LPCWSTR type;
    std::string bytes;
  };
  const Case cases[] = {
      {MAKEINTRESOURCE(1), RT_RCDATA, kProgram},
      {MAKEINTRESOURCE(2), RT_RCDATA, kBinary},
      {MAKEINTRESOURCE(2), u"#10", kBinary},    // a type number written as text
      {MAKEINTRESOURCE(5001), u"BTF", kBinary},  // a named type
      {MAKEINTRESOURCE(5001), u"btf", kBinary},  // names ignore case
      {u"#5001", u"Btf", kBinary},
      {u"Numeric", u"KBD", kProgram},  // a named id
      {u"NUMERIC", u"kbd", kProgram},
      {MAKEINTRESOURCE(3), RT_RCDATA, Missing(ERROR_RESOURCE_NAME_NOT_FOUND)},
      {MAKEINTRESOURCE(1), u"BCF", Missing(ERROR_RESOURCE_TYPE_NOT_FOUND)},
      {u"Numeric", RT_RCDATA, Missing(ERROR_RESOURCE_NAME_NOT_FOUND)},
      {u"#1x", RT_RCDATA, Missing(ERROR_RESOURCE_NAME_NOT_FOUND)},
      {MAKEINTRESOURCE(1), u"#", Missing(ERROR_RESOURCE_TYPE_NOT_FOUND)},
      {nullptr, RT_RCDATA, Missing(ERROR_INVALID_PARAMETER)},
  };
  for (const auto& c : cases) {
    // A numeric name is a small integer stored in a pointer. It has to be printed as a number,
    // since reading it as text would access an invalid address.
    SCOPED_TRACE(IS_INTRESOURCE(c.name) ? std::to_string(reinterpret_cast<uintptr_t>(c.name))
                                        : Utf16ToUtf8(c.name ? c.name : u"(null)"));
    EXPECT_EQ(Bytes(nullptr, c.name, c.type), c.bytes);
    // The running program's own handle is the same as null.
    EXPECT_EQ(Bytes(GetModuleHandleW(nullptr), c.name, c.type), c.bytes);
  }
}

TEST(Resource, EachModuleSeesItsOwnTable) {
  // The library and the program both have an RT_RCDATA resource number 1 with different bytes, so
  // a lookup in the wrong module's table shows up at once.
  HMODULE lib = LoadLibraryW(u"VxResFixture.dll");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(Bytes(lib, MAKEINTRESOURCE(1), RT_RCDATA), kLibrary);
  EXPECT_EQ(Bytes(lib, u"numeric", u"KBD"), kLibrary);
  // The program's BTF table is not the library's.
  EXPECT_EQ(Bytes(lib, MAKEINTRESOURCE(5001), u"BTF"), Missing(ERROR_RESOURCE_TYPE_NOT_FOUND));
  // And loading the library changes nothing for the program.
  EXPECT_EQ(Bytes(nullptr, MAKEINTRESOURCE(1), RT_RCDATA), kProgram);
  // The library's module found from one of its addresses is the same module.
  auto fn = GetProcAddress(lib, "VxResFixtureId");
  ASSERT_NE(fn, nullptr);
  // Any address inside the library should lead to its module; here it is the address of an
  // exported function.
  EXPECT_EQ(Bytes(vx::ModuleFromAddress(reinterpret_cast<const void*>(fn)), MAKEINTRESOURCE(1), RT_RCDATA), kLibrary);
  EXPECT_TRUE(FreeLibrary(lib));

  // A module that carries no table at all (the C library).
  HMODULE libc = vx::ModuleFromAddress(reinterpret_cast<const void*>(&std::fopen));
  ASSERT_NE(libc, nullptr);
  EXPECT_EQ(Bytes(libc, MAKEINTRESOURCE(1), RT_RCDATA), Missing(ERROR_RESOURCE_DATA_NOT_FOUND));
}

TEST(Resource, RefusesForeignHandles) {
  // The address of a stack variable belongs to no module or resource table, so it serves as a bad
  // module handle here and as a bad resource handle below.
  int local = 0;
  EXPECT_EQ(FindResourceW(reinterpret_cast<HMODULE>(&local), MAKEINTRESOURCE(1), RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(FindResourceW(reinterpret_cast<HMODULE>(0x1235), MAKEINTRESOURCE(1), RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  EXPECT_EQ(LoadResource(nullptr, reinterpret_cast<HRSRC>(&local)), nullptr);
  EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
  // A pointer inside a table that is not an entry's start.
  HRSRC r = FindResourceW(nullptr, MAKEINTRESOURCE(1), RT_RCDATA);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(LoadResource(nullptr, reinterpret_cast<HRSRC>(reinterpret_cast<char*>(r) + 4)), nullptr);
  // The unshifted handle still loads, so the refusal above comes from the 4-byte shift and not
  // from the resource.
  EXPECT_NE(LoadResource(nullptr, r), nullptr);
}

// The value of a version text key: the key in UTF-16, its NUL, then the value
// at the next 4-byte boundary.
std::u16string VersionValue(const std::string& block, const std::u16string& key) {
  // Copies the bytes into UTF-16 units, which avoids reading the string's buffer through a wider
  // type. An odd last byte is dropped by the division.
  std::u16string units(block.size() / 2, u'\0');
  std::memcpy(units.data(), block.data(), units.size() * 2);
  // The NUL is part of the search, so a longer key that merely starts with this one is not taken
  // for it.
  size_t at = units.find(key + u'\0');
  if (at == std::u16string::npos) return u"<none>";
  // Adding the key length and 1 steps past the NUL; one more and clearing the low bit rounds up to
  // an even unit, which is a 4-byte boundary. For "VS_VERSION_INFO", 15 units long and starting at
  // unit 3, that is (3 + 15 + 2) = 20, or byte 40.
  size_t value = (at + key.size() + 2) & ~size_t{1};
  return std::u16string(units.c_str() + value);
}

// The client's version check reads "FileVersion" two units after its NUL.
std::u16string FileVersionAsTheClientReadsIt(const std::string& block) {
  std::u16string units(block.size() / 2, u'\0');
  std::memcpy(units.data(), block.data(), units.size() * 2);
  size_t at = units.find(u"FileVersion");
  if (at == std::u16string::npos) return u"<none>";
  // The key has 11 units, so this reads at + 13. It agrees with VersionValue just when the key
  // starts at an odd unit: from 3 both give 16, but from 4 this gives 17 and VersionValue 16. The
  // block's layout must keep the key at an odd unit.
  return std::u16string(units.c_str() + at + 11 + 2);
}

TEST(Resource, VersionBlockFromTheBuild) {
  HMODULE lib = LoadLibraryW(u"VxResFixture.dll");
  ASSERT_NE(lib, nullptr);
  for (HMODULE m : {static_cast<HMODULE>(nullptr), lib}) {
    std::string block = Bytes(m, MAKEINTRESOURCE(1), RT_VERSION);
    // 92 is the 40 bytes up to the end of the padded key plus the 52 bytes of VS_FIXEDFILEINFO.
    // The check also stops the test before the indexing below if Bytes returned an error text,
    // which is then printed.
    ASSERT_GT(block.size(), 92u) << block;
    // Whole-block length first, then the fixed part after "VS_VERSION_INFO".
    EXPECT_EQ(static_cast<BYTE>(block[0]) | static_cast<BYTE>(block[1]) << 8, static_cast<int>(block.size()));
    EXPECT_EQ(VersionValue(block.substr(0, 40), u"VS_VERSION_INFO"), u"") << "key in place";
    uint32_t signature = 0;
    // Copied out with memcpy because a string's buffer need not be aligned for a 32-bit read.
    std::memcpy(&signature, block.data() + 40, 4);
    EXPECT_EQ(signature, 0xFEEF04BDu);
    EXPECT_EQ(VersionValue(block, u"FileVersion"), Utf8ToUtf16(VX_TEST_VERSION_TEXT));
    EXPECT_EQ(FileVersionAsTheClientReadsIt(block), Utf8ToUtf16(VX_TEST_VERSION_TEXT));
    EXPECT_EQ(VersionValue(block, u"ProductVersion"), Utf8ToUtf16(VX_TEST_VERSION_TEXT));
    EXPECT_EQ(VersionValue(block, u"CompanyName"), u"Quellhavn");
  }
  FreeLibrary(lib);
}

TEST(Resource, DataFilesReadWithoutLoading) {
  struct Case {
    std::string path;
    std::string rcdata1;
  };
  const Case cases[] = {
      {vx::InstallFolderHost() + "/libVxResFixture.so", kLibrary},
      {"/proc/self/exe", kProgram},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The same lookups work on a file opened as data, though it is not loaded as a library.
    // "/proc/self/exe" is the Linux link to the running program's own file.
    HMODULE f = vx::OpenResourceFile(c.path);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(vx::IsResourceFile(f));
    EXPECT_EQ(Bytes(f, MAKEINTRESOURCE(1), RT_RCDATA), c.rcdata1);
    EXPECT_EQ(VersionValue(Bytes(f, MAKEINTRESOURCE(1), RT_VERSION), u"FileVersion"),
              Utf8ToUtf16(VX_TEST_VERSION_TEXT));
    EXPECT_TRUE(vx::CloseResourceFile(f));
    // Closing ends the handle's validity: it is no longer recognised, and a find through it fails
    // as it does for a foreign handle.
    EXPECT_FALSE(vx::IsResourceFile(f));
    EXPECT_EQ(FindResourceW(f, MAKEINTRESOURCE(1), RT_RCDATA), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // Truncation matters because the cases below reuse one path: a short file must not keep the tail
  // of a longer one before it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file that cannot be opened gives an empty string, which the size check in the next test
// catches.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Resource, DataFilesThatAreNotTables) {
  std::string lib = ReadFile(vx::InstallFolderHost() + "/libVxResFixture.so");
  ASSERT_GT(lib.size(), 1000u);
  std::string dir = vx::DeviceToLinuxPath(u"\\Temp");
  std::filesystem::create_directories(dir);
  struct Case {
    const char* what;
    std::string bytes;
    DWORD error;
  };
  // In a 64-bit ELF header e_shoff takes the eight bytes 0x28 to 0x2F, lowest first. Setting 0x2F,
  // the highest byte, to 0x7F makes the offset enormous while it stays positive even as a signed
  // number.
  std::string badSectionTable = lib;
  badSectionTable[0x28] = '\x7F';  // e_shoff far beyond the end
  badSectionTable[0x2F] = '\x7F';
  // The cases go from no header at all to a complete one: 64 bytes is just the ELF header, whose
  // section table then lies past the end, as it can in a file cut in half.
  const Case cases[] = {
      {"empty", "", ERROR_BAD_FORMAT},
      {"text", "hello, this is not a program at all, not even close to one", ERROR_BAD_FORMAT},
      {"header only", lib.substr(0, 64), ERROR_BAD_FORMAT},
      {"cut in half", lib.substr(0, lib.size() / 2), ERROR_BAD_FORMAT},
      {"section table out of range", badSectionTable, ERROR_BAD_FORMAT},
  };
  for (const auto& c : cases) {
    std::string path = dir + "/bad.so";
    WriteFile(path, c.bytes);
    EXPECT_EQ(vx::OpenResourceFile(path), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  EXPECT_EQ(vx::OpenResourceFile(dir + "/no-such-file"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A real library without a table.
  EXPECT_EQ(vx::OpenResourceFile(vx::InstallFolderHost() + "/libVxFixture.so"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
}

// A table of one entry, type "T" (named), id 5, data "ab", built by hand.
std::vector<BYTE> HandBuiltBlob() {
  // The header takes 16 bytes and the entry 24, so the name starts at 40. "T" with its NUL takes 4
  // bytes in UTF-16, the data starts at 44, and two bytes of padding bring the total to 48.
  // Numbers are stored lowest byte first, and offsets count from the start of the table.
  std::vector<BYTE> b = {'V', 'X', 'R', 'S', 'R', 'C', 0, 1,  // magic
                         1,   0,   0,   0,                     // one entry
                         48,  0,   0,   0,                     // total size
                         0,   0,   0,   0,                     // type number (none)
                         40,  0,   0,   0,                     // type name at 40
                         5,   0,   0,   0,                     // id 5
                         0,   0,   0,   0,                     // no id name
                         44,  0,   0,   0,                     // data at 44
                         2,   0,   0,   0,                     // two bytes
                         'T', 0,   0,   0,                     // "T"
                         'a', 'b', 0,   0};
  return b;
}

TEST(Resource, BlobChecks) {
  EXPECT_TRUE(vx::IsValidResourceBlob(HandBuiltBlob().data(), 48));
  struct Case {
    const char* what;
    size_t at;
    BYTE value;
    size_t size;
  };
  // Each row overwrites the byte at one offset of the valid table. Two entries would need 16 + 2 *
  // 24 = 64 bytes, more than 48; a data size of 47 from offset 44 would end at 91. "Short bytes"
  // changes nothing and passes 15 as the size, one less than the header.
  const Case cases[] = {
      {"magic", 6, 1, 48},
      {"total beyond the bytes", 12, 49, 48},
      {"total below the header", 12, 8, 48},
      {"too many entries", 8, 2, 48},
      {"data beyond the end", 36, 47, 48},
      {"data before the entries", 32, 8, 48},
      {"odd name offset", 20, 41, 48},
      {"name beyond the end", 20, 48, 48},
      {"name without its NUL", 42, 'x', 48},
      {"short bytes", 0, 'V', 15},
  };
  for (const auto& c : cases) {
    auto b = HandBuiltBlob();
    b[c.at] = c.value;
    // One byte is not enough here: the padding at 46 and 47 would still end the name. Filling 42
    // to 47 leaves no zero unit between the name's start at 40 and the end.
    if (c.what == std::string("name without its NUL")) b[43] = 'x', b[44] = 'x', b[45] = 'x', b[46] = 'x', b[47] = 'x';
    EXPECT_FALSE(vx::IsValidResourceBlob(b.data(), c.size)) << c.what;
  }
  EXPECT_FALSE(vx::IsValidResourceBlob(nullptr, 48));
}

}  // namespace
