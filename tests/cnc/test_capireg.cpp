// The node's registry helpers on the device registry: values as text, number
// and flag, the value listing, and registry-editor export and import.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "cnc/CapiReg.h"
#include "common/CioFile.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Path.h"
#include "platform/registry/RegistryText.h"

namespace {

// A subkey for these tests alone: the fixture deletes the whole tree under it before and after
// each test.
constexpr const WCHAR* kKey = u"SOFTWARE\\Quellhavn\\Vexlo5\\RegTest";

// Writes through the registry API and not through CapiReg, so a test chooses the exact type, bytes
// and size. The key is made when missing.
void SetRaw(const WCHAR* path, const WCHAR* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

// A missing value leaves type 0 and no data, which is also how an empty REG_NONE value reads;
// `found` tells them apart.
struct Raw {
  DWORD type = 0;
  std::vector<BYTE> data;
  bool found = false;
};
Raw GetRaw(const WCHAR* path, const WCHAR* name) {
  Raw r;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return r;
  DWORD size = 0;
  // The first query passes no buffer and yields the size, the second fetches the data. For a value
  // of size 0 the second asks for nothing more and still succeeds, so it counts as found.
  if (RegQueryValueExW(key, name, nullptr, &r.type, nullptr, &size) == ERROR_SUCCESS) {
    r.data.resize(size);
    r.found = RegQueryValueExW(key, name, nullptr, &r.type, r.data.data(), &size) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return r;
}

// The bytes of the text as stored in the registry, two per unit. NULs inside the view are kept,
// and the zero-filled buffer supplies the closing one: "in" gives 6 bytes, or 4 when not
// terminated.
std::vector<BYTE> Text16(std::u16string_view s, bool terminated = true) {
  std::vector<BYTE> b((s.size() + (terminated ? 1 : 0)) * 2, 0);
  std::memcpy(b.data(), s.data(), s.size() * 2);
  return b;
}

class CapiRegTest : public ::testing::Test {
 protected:
  // The tree may be left from a run that was cut short, so it is cleared here too. The folder is
  // for the files that the export tests write.
  void SetUp() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey);
    CstrBuf folder(u"%APPDATA%");
    CioFile::CreateFolders(folder);
  }
  void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey); }
  CapiReg reg;
};

TEST_F(CapiRegTest, NumbersAndFlagsFromTheValueText) {
  // All 32 bits set: as a signed number this is -1, both in the text and in the value.
  const DWORD all = 4294967295u;
  SetRaw(kKey, u"Big", REG_DWORD, &all, 4);
  EXPECT_EQ(std::u16string(reg.GetText(HKEY_LOCAL_MACHINE, kKey, u"Big")), u"-1");
  EXPECT_EQ(reg.GetValue(HKEY_LOCAL_MACHINE, kKey, u"Big"), -1);
  EXPECT_EQ(reg.GetValue(HKEY_LOCAL_MACHINE, kKey, u"Missing"), 0);
  struct Case {
    const char16_t* text;
    bool flag;
  };
  // Neither a test for non-empty text nor a plain number parse would pass these: "Yes" is true,
  // while "0x1" and "fALSE" are false.
  for (const Case c : {Case{u"False", false}, Case{u"fALSE", false}, Case{u"0", false}, Case{u"0x1", false},
                       Case{u"", false}, Case{u"1", true}, Case{u"Yes", true}, Case{u"True", true}}) {
    reg.SetValue(HKEY_LOCAL_MACHINE, kKey, u"Flag", c.text, REG_SZ);
    EXPECT_EQ(reg.GetBool(HKEY_LOCAL_MACHINE, kKey, u"Flag"), c.flag) << Utf16ToUtf8(c.text);
  }
  EXPECT_FALSE(reg.GetBool(HKEY_LOCAL_MACHINE, u"SOFTWARE\\NoSuchKey", u"Flag"));
  reg.SetValue(HKEY_LOCAL_MACHINE, kKey, u"Text", u"abc", REG_SZ);
  // Text that is no number gives 0, the same as a missing value, so 0 does not tell whether the
  // value exists.
  EXPECT_EQ(reg.GetValue(HKEY_LOCAL_MACHINE, kKey, u"Text"), 0);
}

TEST_F(CapiRegTest, SettingAValueOnAMissingKeyMakesTheKey) {
  // SetUp removed the tree, so both New and Deeper are missing and one SetValue has to make them.
  const std::u16string path = std::u16string(kKey) + u"\\New\\Deeper";
  EXPECT_FALSE(reg.KeyExists(HKEY_LOCAL_MACHINE, path.c_str()));
  reg.SetValue(HKEY_LOCAL_MACHINE, path.c_str(), u"N", u"42", REG_DWORD);
  // No length is passed, so the end is found in the text: the two NULs after "bc" close the list
  // and "junk" is not stored. That leaves five units and the NUL added by Text16, 12 bytes.
  reg.SetValue(HKEY_LOCAL_MACHINE, path.c_str(), u"M", u"a\0bc\0\0junk", REG_MULTI_SZ);
  EXPECT_TRUE(reg.KeyExists(HKEY_LOCAL_MACHINE, path.c_str()));
  const Raw n = GetRaw(path.c_str(), u"N");
  EXPECT_EQ(n.type, REG_DWORD);
  EXPECT_EQ(n.data, (std::vector<BYTE>{42, 0, 0, 0}));
  // Up to and including the NUL that ends the last string.
  EXPECT_EQ(GetRaw(path.c_str(), u"M").data, Text16(std::u16string_view(u"a\0bc\0", 5)));
  reg.DeleteKey(HKEY_LOCAL_MACHINE, path.c_str());
  EXPECT_FALSE(reg.KeyExists(HKEY_LOCAL_MACHINE, path.c_str()));
}

TEST_F(CapiRegTest, TheValueListingFormatsEachValueByTypeWithinItsSize) {
  // Three bytes with no NUL: read as a terminated text it ran on into
  // whatever the buffer held before.
  reg.SetValue(HKEY_LOCAL_MACHINE, kKey, u"Long", u"a text long enough to leave its units in the buffer", REG_SZ);
  const BYTE bin[] = {0x41, 0x00, 0x42};
  SetRaw(kKey, u"Bin", REG_BINARY, bin, 3);
  const DWORD five = 5;
  SetRaw(kKey, u"Num", REG_DWORD, &five, 4);
  const auto odd = Text16(u"xy", false);  // a string without its NUL
  SetRaw(kKey, u"Odd", REG_SZ, odd.data(), static_cast<DWORD>(odd.size()));
  CstrBuf list;
  reg.EnumValues(HKEY_LOCAL_MACHINE, kKey, list);
  // U+0002 parts a name from its value and U+0001 one entry from the next, with none after the
  // last. Binary data is listed as two hex digits per byte.
  EXPECT_EQ(std::u16string(list.GetText()),
            u"Long\u0002a text long enough to leave its units in the buffer\u0001Bin\u0002"
            u"410042\u0001Num\u00025\u0001Odd\u0002xy");
}

// Takes a raw copy of each value, exports the key, deletes it, imports the file and compares type
// and bytes with the copies.
TEST_F(CapiRegTest, ExportAndImportGiveBackEveryValueType) {
  const std::u16string sub = std::u16string(kKey) + u"\\Child";
  reg.SetValue(HKEY_LOCAL_MACHINE, kKey, u"Plain", u"text", REG_SZ);
  // Quotes and backslashes have to be escaped in the file, and the "=" signs in the data must not
  // be taken for the one after the name. The last backslash stands right before the closing quote.
  reg.SetValue(HKEY_LOCAL_MACHINE, kKey, u"Tricky \"name\"", u"a=b=c \"quoted\" C:\\Temp\\", REG_SZ);
  reg.SetValue(HKEY_LOCAL_MACHINE, kKey, u"", u"default", REG_SZ);
  const auto expand = Text16(u"%APPDATA%\\x");
  SetRaw(kKey, u"Expand", REG_EXPAND_SZ, expand.data(), static_cast<DWORD>(expand.size()));
  // The length is given because a view made from the literal alone would stop at the first NUL.
  // Eight units and the closing NUL make 18 bytes.
  const auto multi = Text16(std::u16string_view(u"one\0two\0", 8));
  SetRaw(kKey, u"Multi", REG_MULTI_SZ, multi.data(), static_cast<DWORD>(multi.size()));
  const BYTE bin[] = {0x00, 0xFF, 0x10};
  SetRaw(kKey, u"Bin", REG_BINARY, bin, 3);
  const DWORD five = 5;
  SetRaw(kKey, u"Num", REG_DWORD, &five, 4);
  // Eight different bytes, so a swapped or lost one shows.
  const unsigned long long q = 0x0102030405060708ull;
  SetRaw(kKey, u"Quad", REG_QWORD, &q, 8);
  SetRaw(kKey, u"None", REG_NONE, nullptr, 0);
  SetRaw(sub.c_str(), u"Inner", REG_SZ, Text16(u"in").data(), 6);
  const std::u16string names[] = {u"Plain", u"Tricky \"name\"", u"", u"Expand", u"Multi", u"Bin", u"Num", u"Quad",
                                  u"None"};
  std::vector<Raw> before;
  for (const auto& n : names) before.push_back(GetRaw(kKey, n.c_str()));

  const WCHAR* file = u"%APPDATA%\\export.reg";
  ASSERT_TRUE(reg.ExportKey(HKEY_LOCAL_MACHINE, kKey, nullptr, file));
  CstrBuf expanded(file);
  CioFile::ExpandPath(expanded);
  std::ifstream in(vx::DeviceToLinuxPath(expanded.GetText()), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string raw = bytes.str();
  // Guards the subtraction below: with an empty file, size / 2 - 1 would wrap round to a huge
  // length.
  ASSERT_GE(raw.size(), 2u);
  EXPECT_EQ(raw.substr(0, 2), "\xFF\xFE");
  // The unit count without the byte-order mark, which takes up the first unit.
  std::u16string text(raw.size() / 2 - 1, u'\0');
  std::memcpy(text.data(), raw.data() + 2, text.size() * 2);
  EXPECT_EQ(text.substr(0, 38), u"Windows Registry Editor Version 5.00\r\n");
  // The subkey's section comes before the key's own.
  const size_t child = text.find(u"[HKEY_LOCAL_MACHINE\\" + sub + u"]");
  const size_t own = text.find(u"[HKEY_LOCAL_MACHINE\\" + std::u16string(kKey) + u"]");
  ASSERT_NE(child, std::u16string::npos);
  ASSERT_NE(own, std::u16string::npos);
  EXPECT_LT(child, own);
  // The leading line feed pins each match to the start of a line.
  EXPECT_NE(text.find(u"\n\"Num\"=dword:00000005"), std::u16string::npos);
  EXPECT_NE(text.find(u"\n\"Bin\"=hex:00,ff,10"), std::u16string::npos);
  EXPECT_NE(text.find(u"\n@=\"default\""), std::u16string::npos);

  // Without this the old values would still be there and the comparison would pass even if the
  // import did nothing.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey);
  ASSERT_FALSE(reg.KeyExists(HKEY_LOCAL_MACHINE, kKey));
  ASSERT_TRUE(reg.ImportText(file));
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(Utf16ToUtf8(names[i]));
    const Raw after = GetRaw(kKey, names[i].c_str());
    EXPECT_TRUE(after.found);
    EXPECT_EQ(after.type, before[i].type);
    EXPECT_EQ(after.data, before[i].data);
  }
  EXPECT_EQ(GetRaw(sub.c_str(), u"Inner").data, Text16(u"in"));
}

TEST_F(CapiRegTest, ExportEdgeCases) {
  const WCHAR* file = u"%APPDATA%\\edge.reg";
  CstrBuf expanded(file);
  CioFile::ExpandPath(expanded);
  // A file left by an earlier run would make the check for no file fail.
  CioFile::DeleteFile(expanded.GetText());
  // A missing value writes no file.
  reg.CreateKey(HKEY_LOCAL_MACHINE, kKey);
  EXPECT_FALSE(reg.ExportKey(HKEY_LOCAL_MACHINE, kKey, u"Missing", file));
  EXPECT_FALSE(CioFile::Exists(expanded.GetText()));
  EXPECT_FALSE(reg.ExportKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\NoSuchKey", nullptr, file));
  // A key without values or subkeys still has its section line.
  std::u16string text;
  ASSERT_TRUE(vx::RegExportKeyText(HKEY_LOCAL_MACHINE, kKey, text));
  EXPECT_EQ(text, u"[HKEY_LOCAL_MACHINE\\" + std::u16string(kKey) + u"]");
  // One value alone.
  reg.SetValue(HKEY_LOCAL_MACHINE, kKey, u"V", u"x", REG_SZ);
  // Cleared so that the exact comparison holds whether the function appends or replaces.
  text.clear();
  ASSERT_TRUE(vx::RegExportValueText(HKEY_LOCAL_MACHINE, kKey, u"V", text));
  // The text made in memory has no header line, parts its lines with a bare line feed and ends
  // without one.
  EXPECT_EQ(text, u"[HKEY_LOCAL_MACHINE\\" + std::u16string(kKey) + u"]\n\"V\"=\"x\"");
}

// Works on the parsed sections alone and leaves the registry untouched. "Before" has no section
// yet and "Lost" belongs to an unknown root, so both are dropped; "Num" and the one-digit "Bin"
// are left out too. Two sections remain, the first with two values, the second empty but kept.
TEST(RegistryText, ImportReadsOlderFilesAndSkipsWhatItCannotPlace) {
  const std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n"
      u"\"Before\"=\"ignored\"\r\n"
      u"[HKEY_NOWHERE\\A]\r\n"
      u"\"Lost\"=\"x\"\r\n"
      u"[hkey_local_machine\\SOFTWARE\\T]\r\n"
      u"\"Old\"=\"a\"b=c\"\r\n"  // an older file's unescaped quote
      u"\"Num\"=dword:0000000g\r\n"  // not a number: left out
      u"\"Bin\"=hex:0\r\n"
      u"\"Typed\"=hex(7):61,00,00,00,00,00\r\n"
      u"garbage\r\n"
      u"[HKEY_USERS\\U]\n";
  const auto sections = vx::RegParseText(text);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].root, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(sections[0].path, u"SOFTWARE\\T");
  ASSERT_EQ(sections[0].values.size(), 2u);
  EXPECT_EQ(sections[0].values[0].name, u"Old");
  // The value runs to the last quote on the line, so the inner quote and the "=" after it stay
  // part of the data.
  EXPECT_EQ(sections[0].values[0].data, Text16(u"a\"b=c"));
  EXPECT_EQ(sections[0].values[1].type, REG_MULTI_SZ);
  EXPECT_EQ(sections[0].values[1].data, (std::vector<BYTE>{0x61, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sections[1].root, HKEY_USERS);
  EXPECT_TRUE(sections[1].values.empty());
}

}  // namespace
