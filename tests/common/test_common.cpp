/*
 * Tests the shared services of CmCommon, from the message table and translation to message boxes,
 * the device GUID, the standard folders and the fatal exit. Table tests rebuild the expected bytes
 * by hand and compare them with the embedded resource, and translation tests then look texts up
 * through the loaded language block. The locale, the desktop switch and the message box handler
 * belong to the whole process, so tests that change them put them back. Folder setup takes effect
 * once per process, so those cases run in child processes, which write their findings to a report
 * file that the parent reads and checks.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/CioFile.h"
#include "common/CioIniFile.h"
#include "common/CmCommon.h"
#include "common/CmCrc32.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Locale.h"
#include "platform/kernel/Path.h"
#include "platform/kernel/Resource.h"
#include "platform/registry/Registry.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<BYTE>;

// A null pointer becomes visible text, so an unexpected null fails a comparison instead of
// crashing the test.
std::u16string S(const WCHAR* w) { return w ? std::u16string(w) : u"<null>"; }

// Copies the embedded resource into a vector; an id that is not found gives an empty one, which
// callers must tell apart from a real table.
Bytes Resource(WORD id) {
  HRSRC r = FindResourceW(nullptr, MAKEINTRESOURCE(id), u"BTF");
  if (!r) return {};
  auto* p = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, r)));
  return Bytes(p, p + SizeofResource(nullptr, r));
}

// Appends the low width bytes of v, highest first: 0x1234 with width 2 gives 12 34.
void BE(Bytes& b, uint32_t v, int width) {
  for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// An entry is a 4-byte key, a 4-byte text length in bytes that includes the terminator, and the
// text. "Systemfehler" has 12 units, so its length field is (12 + 1) * 2 = 26 and the whole entry
// takes 34 bytes.
Bytes Entry(uint32_t key, const std::u16string& text) {
  Bytes b;
  BE(b, key, 4);
  BE(b, static_cast<uint32_t>((text.size() + 1) * 2), 4);
  // BE writes the high byte first, so the two bytes are swapped beforehand: U+00E8 becomes 0xE800
  // and is stored as E8 00.
  for (char16_t c : text) BE(b, static_cast<uint32_t>(c & 0xFF) << 8 | c >> 8, 2);  // low byte first
  BE(b, 0, 2);
  return b;
}

// The length field covers the entries but not the 6 bytes of code and length before them, so a
// block without entries is 6 bytes long with a length of zero.
Bytes Block(const char* code, const std::vector<Bytes>& entries) {
  Bytes data;
  for (const auto& e : entries) data.insert(data.end(), e.begin(), e.end());
  Bytes b;
  BE(b, static_cast<uint32_t>(code[0]) * 256 + static_cast<uint32_t>(code[1]), 2);
  BE(b, static_cast<uint32_t>(data.size()), 4);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The table the generator must make of resources/messages/test_messages.txt,
// built here by hand from the format.
Bytes ExpectedTestTable() {
  // This key is a literal while the others are computed, so a change made to the checksum in both
  // the generator and CmCrc32Text would still be noticed.
  const uint32_t kSystemError = 0x2801BE60;
  const uint32_t kVexloMessage = CmCrc32Text(u"Vexlo Message");
  const uint32_t kLineTab = CmCrc32Text(u"Line\tTab");
  const uint32_t kClef = CmCrc32Text(u"Clef \U0001D11E");
  Bytes t;
  auto add = [&](const Bytes& b) { t.insert(t.end(), b.begin(), b.end()); };
  add(Block("en", {Entry(kVexloMessage, u"Vexlo Message"), Entry(kSystemError, u"System Error"),
                   Entry(kLineTab, u"Line\tTab"), Entry(kClef, u"Clef \U0001D11E")}));
  // A language without messages still has its empty block, and the order of blocks counts because
  // the tables are compared byte for byte.
  for (const char* code : {"ar", "zc", "zt", "nl"}) add(Block(code, {}));
  // Translations carry the key of the English text, not a checksum of their own words.
  add(Block("fr", {Entry(kSystemError, u"Erreur syst\u00e8me"), Entry(kLineTab, u"Ligne\nsuivante")}));
  add(Block("de", {Entry(kSystemError, u"Systemfehler")}));
  for (const char* code : {"iw", "hi", "id", "it"}) add(Block(code, {}));
  add(Block("ja", {Entry(kClef, u"\u30c8\u97f3\u8a18\u53f7")}));
  for (const char* code : {"ko", "pl", "pt", "ru", "es", "th", "vi"}) add(Block(code, {}));
  return t;
}

TEST(MessageTable, GeneratorMatchesTheFormat) {
  Bytes table = Resource(CmCommon::kMessageTableId);
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table, ExpectedTestTable());
  // The first bytes spelled out: "en", the block length, the first key.
  ASSERT_GE(table.size(), 10u);
  EXPECT_EQ(table[0], 'e');
  EXPECT_EQ(table[1], 'n');
}

// Every block of a table: its code and entries (key -> text bytes).
struct Parsed {
  // Keeps the order of the blocks in the table, which the map below loses by sorting.
  std::vector<std::string> codes;
  std::map<std::string, std::map<uint32_t, std::u16string>> blocks;
  bool ok = true;
};

// Reads a table back into codes and texts. A header cut short or a block running past the end
// stops the walk and returns what was read so far with ok false; a repeated key clears ok but the
// walk goes on.
Parsed Parse(const Bytes& t) {
  Parsed p;
  auto be = [&](size_t at, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | t[at + static_cast<size_t>(i)];
    return v;
  };
  for (size_t at = 0; at < t.size();) {
    if (t.size() - at < 6) return p.ok = false, p;
    std::string code{static_cast<char>(t[at]), static_cast<char>(t[at + 1])};
    size_t n = be(at + 2, 4);
    at += 6;
    // Comparing with the bytes that remain, rather than adding n to at, cannot overflow; at is at
    // most t.size() here because the header was checked first.
    if (n > t.size() - at) return p.ok = false, p;
    p.codes.push_back(code);
    // Taking the reference creates the map entry even when the block is empty, so the language
    // still appears in blocks.
    auto& block = p.blocks[code];
    for (size_t e = at; e < at + n;) {
      uint32_t key = be(e, 4), len = be(e + 4, 4);
      std::u16string text;
      // The last two bytes are the terminator and are left out: with len 26, k runs from 0 to 22
      // and gives 12 units.
      for (size_t k = 0; k + 2 < len; k += 2) text += static_cast<char16_t>(t[e + 8 + k] | t[e + 9 + k] << 8);
      if (!block.emplace(key, text).second) p.ok = false;  // keys unique within a block
      e += 8 + len;
    }
    at += n;
  }
  return p;
}

TEST(MessageTable, ShippedTableIsConsistent) {
  // This is a different resource from the one under kMessageTableId, which holds the small test
  // table in this program.
  Parsed p = Parse(Resource(5002));
  ASSERT_TRUE(p.ok);
  const std::vector<std::string> order = {"en", "ar", "zc", "zt", "nl", "fr", "de", "iw", "hi", "id",
                                          "it", "ja", "ko", "pl", "pt", "ru", "es", "th", "vi"};
  // More blocks may follow the known 19; just the leading ones have to keep this order.
  ASSERT_GE(p.codes.size(), order.size());
  EXPECT_EQ(std::vector<std::string>(p.codes.begin(), p.codes.begin() + 19), order);
  // Lookup starts from the English text, so an entry whose key is not the checksum of that text
  // could not be found.
  for (const auto& [key, text] : p.blocks["en"]) EXPECT_EQ(CmCrc32Text(text.c_str()), key) << Utf16ToUtf8(text);
  for (const auto& [code, block] : p.blocks)
    for (const auto& [key, text] : block) EXPECT_TRUE(p.blocks["en"].count(key)) << code << " " << Utf16ToUtf8(text);
  EXPECT_EQ(p.blocks["fr"][0x2801BE60u], u"Erreur syst\u00e8me");
  // The same wording that vx::Guard gives for std::bad_alloc.
  EXPECT_TRUE(p.blocks["en"].count(CmCrc32Text(u"Memory allocation error; try adjusting your system memory")));
}

TEST(CmCommon, LanguageCodes) {
  struct Case {
    LCID lcid;
    const char* code;
  };
  // The whole LCID has to match, not just its language part: 1034 gives "es" but 3082 gives
  // nothing, and 0x10407 gives nothing although its low word is 1031, which is "de". English
  // locales have no code either.
  const Case cases[] = {{1036, "fr"}, {3084, "fr"}, {1031, "de"}, {2052, "zc"}, {1028, "zt"}, {4100, "zt"},
                        {1037, "iw"}, {1034, "es"}, {1033, ""},   {2057, ""},   {3082, ""},   {9999, ""},
                        {0x10407, ""}, {0, ""}};
  for (const auto& c : cases) {
    // The code packs two letters with the first in the high byte, so "fr" is 0x6672; no language
    // is 0.
    WORD expected = c.code[0] ? static_cast<WORD>(c.code[0] * 256 + c.code[1]) : 0;
    EXPECT_EQ(CmCommon::LanguageCode(c.lcid), expected) << c.lcid;
  }
}

class Translation : public testing::Test {
 protected:
  // InitLocale changes the locale of the process, which outlives the fixture's own CmCommon, so it
  // is reset for the tests that follow.
  void TearDown() override { vx::SetProcessLocale(0); }
  CmCommon common;
};

TEST_F(Translation, ByKeyWithEnglishFallBack) {
  struct Case {
    LCID lcid;
    const WCHAR* english;
    std::u16string shown;
  };
  const Case cases[] = {
      {1036, u"System Error", u"Erreur syst\u00e8me"},
      {1036, u"Line\tTab", u"Ligne\nsuivante"},
      {1036, u"Vexlo Message", u"Vexlo Message"},  // no French entry
      {1036, u"Not in the table", u"Not in the table"},
      {1031, u"System Error", u"Systemfehler"},
      {1031, u"Line\tTab", u"Line\tTab"},
      {1041, u"Clef \U0001D11E", u"\u30c8\u97f3\u8a18\u53f7"},
      {2052, u"System Error", u"System Error"},  // an empty block
      {1033, u"System Error", u"System Error"},  // English locales load nothing
      {2057, u"System Error", u"System Error"},
  };
  // One object goes through all the locales, so a block left over from the previous one would
  // show: after French, "Line\tTab" under 1031 has to fall back to English rather than give the
  // French text.
  for (const auto& c : cases) {
    common.InitLocale(c.lcid);
    EXPECT_EQ(g_lcidProcess, c.lcid);
    EXPECT_EQ(S(common.TranslateText(c.english)), c.shown) << c.lcid;
  }
  common.InitLocale(1033);
  EXPECT_FALSE(common.IsLanguageLoaded());
  const WCHAR* english = u"System Error";
  // Both sides are pointers, so this compares addresses: without a translation the caller's own
  // pointer comes back, and a null stays null.
  EXPECT_EQ(common.TranslateText(english), english);  // the very same text
  EXPECT_EQ(common.TranslateText(nullptr), nullptr);
  // The process code page follows the locale.
  common.InitLocale(1049);
  EXPECT_EQ(GetACP(), 1251u);
  EXPECT_TRUE(common.IsLanguageLoaded());  // "ru" is there, empty
  EXPECT_EQ(S(common.TranslateText(u"System Error")), u"System Error");
}

TEST_F(Translation, SwitchedOffAndLoadedElsewhere) {
  common.InitLocale(1036);
  ASSERT_TRUE(common.IsLanguageLoaded());
  common.EnableTranslation(false);
  EXPECT_EQ(S(common.TranslateText(u"System Error")), u"System Error");
  // Switching off suspends the lookup but keeps the loaded block, as French returns here without
  // another InitLocale.
  common.EnableTranslation(true);
  EXPECT_EQ(S(common.TranslateText(u"System Error")), u"Erreur syst\u00e8me");
  // A block asked for another buffer is a plain copy of the table's block.
  CbyteBuf block;
  common.LoadLanguage(1031, block);
  // The flag follows the latest load even when it went into a caller's buffer: true after German,
  // false after English, which also empties that buffer.
  EXPECT_TRUE(common.IsLanguageLoaded());
  Bytes expected = Block("de", {Entry(0x2801BE60, u"Systemfehler")});
  // Skips the 6-byte header of the expected block, since the buffer receives the entries alone.
  EXPECT_EQ(Bytes(block.GetBuffer(), block.GetBuffer() + block.GetLength()), Bytes(expected.begin() + 6, expected.end()));
  common.LoadLanguage(1033, block);
  EXPECT_EQ(block.GetLength(), 0);
  EXPECT_FALSE(common.IsLanguageLoaded());
}

struct Shown {
  std::u16string text, caption;
  UINT style = 0;
};
// Capture has no parameter for context, so it leaves what it was given here for the test to read.
Shown g_shown;
// Takes the place of the real message box and returns 7, a value the test can recognise when
// MessageBox hands it back.
int Capture(const WCHAR* text, const WCHAR* caption, UINT style) {
  g_shown = {S(text), S(caption), style};
  return 7;
}

TEST_F(Translation, MessageBoxSeam) {
  // The handler is shared by all CmCommon objects, so the old one is kept and put back at the end.
  auto old = CmCommon::SetMessageBoxHandler(Capture);
  EXPECT_EQ(common.MessageBox(u"t", 0x10, 0x4, u"c"), 7);
  // Both style arguments are combined with a fixed bit: 0x10, 0x4 and 0x40000 make 0x40014. The
  // desktop build adds 0x2000 to that fixed part, hence 0x42000 below.
  EXPECT_EQ(g_shown.style, 0x10u | 0x4u | 0x40000u);
  CmCommon::SetDesktop(true);
  common.MessageBox(u"t", 0, 0, u"c");
  EXPECT_EQ(g_shown.style, 0x42000u);
  CmCommon::SetDesktop(false);
  // The out-of-memory report goes through the global instance's table.
  g_Common.InitLocale(1036);
  CmCommon::ReportNoMemory(u"System Error");
  EXPECT_EQ(g_shown.text, u"Erreur syst\u00e8me");
  EXPECT_EQ(g_shown.caption, u"");
  EXPECT_EQ(g_shown.style, MB_ICONHAND | MB_TOPMOST);
  // The global instance outlives this test, so its French block must not stay loaded.
  g_Common.InitLocale(1033);
  CmCommon::SetMessageBoxHandler(old);
}

// ---- The device GUID ----------------------------------------------------------

void WriteIni(const WCHAR* path, const WCHAR* guid) {
  std::u16string p(path);
  // The folder is everything before the last backslash: "\Guid\Client.ini" gives "\Guid".
  CstrBuf dir(p.substr(0, p.rfind(u'\\')).c_str());
  CioFile::CreateFolders(dir);
  CioIniFile ini;
  ini.WriteString(path, u"Environment", u"GUID", guid);
}

// The empty default makes a missing GUID read as empty text, which the tests use to show that
// nothing was written.
std::u16string ReadGuid(const WCHAR* path) {
  CioIniFile ini;
  return ini.GetString(path, u"Environment", u"GUID", u"");
}

// Removing a file that does not exist is no error here, so SetUp can call this whether or not an
// earlier test left one.
void Remove(const WCHAR* path) { std::filesystem::remove(vx::DeviceToLinuxPath(path)); }

// A GUID lives on in the settings files, so both are deleted before a test; otherwise one made by
// an earlier test would be found again.
class DeviceGuid : public testing::Test {
 protected:
  void SetUp() override {
    Remove(kApp);
    Remove(kMine);
    CstrBuf dir(u"\\Guid");
    CioFile::CreateFolders(dir);
  }
  void TearDown() override { CmCommon::SetDesktop(false); }
  static constexpr const WCHAR* kApp = u"\\Application\\Client.ini";
  static constexpr const WCHAR* kMine = u"\\Guid\\Client.ini";
  CmCommon common;
};

// Accepts 8-4-4-4-12 hex digits with dashes at 8, 13, 18 and 23, 36 characters in all, without
// braces and in capitals; lower-case digits are refused.
bool IsGuidText(const std::u16string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != u'-' : !((s[i] >= u'0' && s[i] <= u'9') || (s[i] >= u'A' && s[i] <= u'F'))) return false;
  }
  return true;
}

TEST_F(DeviceGuid, CreatedOnceAndKept) {
  CstrBuf guid;
  // Neither file holds a GUID yet, so a new one is made and stored in both.
  common.GetDeviceGuid(kMine, guid);
  std::u16string made = guid.GetBuffer();
  EXPECT_TRUE(IsGuidText(made)) << Utf16ToUtf8(made);
  EXPECT_EQ(ReadGuid(kMine), made);
  EXPECT_EQ(ReadGuid(kApp), made);
  CstrBuf again;
  common.GetDeviceGuid(kMine, again);
  EXPECT_EQ(S(again.GetBuffer()), made);
  // Another settings file of the same device finds the kept one.
  common.GetDeviceGuid(u"\\Guid\\Other.ini", again);
  EXPECT_EQ(S(again.GetBuffer()), made);
  EXPECT_EQ(ReadGuid(u"\\Guid\\Other.ini"), u"");  // and is not written there
}

TEST_F(DeviceGuid, CopiesAreNotMade) {
  const WCHAR* onlyApp = u"11111111-2222-3333-4444-555555555555";
  WriteIni(kApp, onlyApp);
  CstrBuf guid;
  // A GUID found in the application file is used as it is, and the caller's own file is not even
  // created.
  common.GetDeviceGuid(kMine, guid);
  EXPECT_EQ(S(guid.GetBuffer()), onlyApp);
  EXPECT_FALSE(CioFile::Exists(kMine));

  const WCHAR* mine = u"AAAAAAAA-2222-3333-4444-555555555555";
  WriteIni(kMine, mine);
  // When both files hold a GUID the caller's own wins, and the other keeps its value.
  common.GetDeviceGuid(kMine, guid);
  EXPECT_EQ(S(guid.GetBuffer()), mine);
  EXPECT_EQ(ReadGuid(kApp), onlyApp);
}

TEST_F(DeviceGuid, DesktopUsesOnlyItsFile) {
  WriteIni(kApp, u"11111111-2222-3333-4444-555555555555");
  CmCommon::SetDesktop(true);
  CstrBuf guid;
  // In desktop mode the GUID in the application file is ignored: a new one goes into the given
  // file and the other stays as it was.
  common.GetDeviceGuid(kMine, guid);
  EXPECT_TRUE(IsGuidText(guid.GetBuffer()));
  EXPECT_NE(S(guid.GetBuffer()), u"11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(ReadGuid(kMine), S(guid.GetBuffer()));
  EXPECT_EQ(ReadGuid(kApp), u"11111111-2222-3333-4444-555555555555");
}

// ---- Folders (each run in a fresh process with a device root of its own) ------

// Runs a child on a fresh device root; the child writes what it found into
// <root>/report.txt as lines "name=value".
std::map<std::string, std::string> RunChild(const std::string& name, const std::string& root,
                                            const std::vector<std::string>& extra = {}) {
  // The folder must exist before the child starts, because opening the report file does not create
  // it.
  std::filesystem::create_directories(root);
  std::vector<std::string> args{root};
  args.insert(args.end(), extra.begin(), extra.end());
  int pid = vxtest::SpawnChild(name, args);
  EXPECT_GT(pid, 0);
  // A failing child is recorded but its report is still read, so the caller's checks also show how
  // far it got.
  EXPECT_EQ(vxtest::WaitChild(pid), 0) << name;
  std::map<std::string, std::string> report;
  std::ifstream in(root + "/report.txt");
  for (std::string line; std::getline(in, line);) {
    // Splits at the first equals sign, so a value may contain more of them. A name the child did
    // not write later reads as empty text.
    size_t eq = line.find('=');
    if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return report;
}

class Report {
 public:
  explicit Report(const std::string& root) : m_out(root + "/report.txt") {}
  // A null value is written as empty. Values must not contain a line break, as the parent reads
  // one pair per line.
  void Put(const char* name, const WCHAR* value) { m_out << name << "=" << Utf16ToUtf8(value ? value : u"") << "\n"; }
  void Put(const char* name, const std::string& value) { m_out << name << "=" << value << "\n"; }

 private:
  std::ofstream m_out;
};

const WCHAR* kProductKey = u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile";

void SetRegistryText(const WCHAR* name, const WCHAR* value) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  // The size is in bytes and includes the terminator: "\Data Dir" has 9 units, so 20 bytes are
  // stored.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                 static_cast<DWORD>((WStrLen(value) + 1) * 2));
  RegCloseKey(key);
}

bool IsFolder(const WCHAR* device) { return std::filesystem::is_directory(vx::DeviceToLinuxPath(device)); }

VEXLO_TEST_CHILD(common_folders) {
  // The root is set before any device path or registry key is used, so whatever the child creates
  // stays in its own folder.
  setenv("VEXLO_ROOT", args[0].c_str(), 1);
  Report r(args[0]);
  bool card = args.size() > 1 && args[1] == "card";
  bool registry = args.size() > 1 && args[1] == "registry";
  bool desktop = args.size() > 1 && args[1] == "desktop";
  if (desktop) {
    // The desktop build: the database folder from the registry, the locale
    // from the environment when the settings name none.
    CmCommon::SetDesktop(true);
    SetRegistryText(u"XDBDir", u"\\Data Dir");
    setenv("LANG", "de_DE.UTF-8", 1);
    // LC_ALL takes precedence over LANG, so one inherited from the parent could hide the German
    // locale.
    unsetenv("LC_ALL");
    g_Common.InitFolders(kProductKey, u"Client.ini");
    CstrBuf db;
    g_Common.GetDatabasePath(db);
    r.Put("db", db.GetBuffer());
    r.Put("settingsFile", g_strSettingsFile.GetBuffer());
    g_Common.InitLocale(0);
    r.Put("locale", std::to_string(g_lcidProcess));
    r.Put("translated", g_Common.TranslateText(u"System Error"));
    return 0;
  }
  if (card) {
    // A decoy without the attribute: a plain folder beside the card must not be taken for storage.
    CreateDirectoryW(u"\\Not A Card", nullptr);
    CreateDirectoryW(u"\\Storage Card", nullptr);
    // The attribute is what marks the folder as a card. Whether it could be stored is reported, so
    // the parent can skip the test where it could not.
    r.Put("cardAttr", SetFileAttributesW(u"\\Storage Card", FILE_ATTRIBUTE_TEMPORARY) ? "1" : "0");
  }
  // Has to be written before InitFolders; the later change to "\Changed" shows that a value set
  // afterwards is ignored.
  if (registry) SetRegistryText(u"InstallDir", u"\\Program Files\\Elsewhere");
  g_Common.InitFolders(kProductKey, u"Client.ini");
  r.Put("install", g_strInstallDir.GetBuffer());
  r.Put("settingsDir", g_strSettingsDir.GetBuffer());
  r.Put("tempDir", g_strTempDir.GetBuffer());
  r.Put("storageDir", g_strStorageDir.GetBuffer());
  r.Put("settingsFile", g_strSettingsFile.GetBuffer());
  r.Put("tempExists", IsFolder(u"\\Application Data\\Vexlo5\\Temp") ? "1" : "0");
  r.Put("cardLeftClean", CioFile::Exists(u"\\Storage Card\\TestFile") ? "0" : "1");
  CstrBuf db;
  g_Common.GetDatabasePath(db);
  r.Put("db", db.GetBuffer());
  CioIniFile ini;
  // The slash is mixed on purpose: the path reported as dbMoved has backslashes throughout and a
  // Vexlo5 folder added.
  ini.WriteString(u"\\Application Data\\Vexlo5\\Client.ini", u"Environment", u"VexloDB", u"\\Storage Card/Data");
  ini.WriteString(u"\\Application Data\\Vexlo5\\Client.ini", u"Environment", u"Locale", u"1036");
  // The settings are read again on this call, so the new database folder takes effect without
  // another InitFolders.
  g_Common.GetDatabasePath(db);
  r.Put("dbMoved", db.GetBuffer());
  // A locale of 0 asks for the one in the settings, here the 1036 just written; the desktop branch
  // has none there and takes it from LANG.
  g_Common.InitLocale(0);
  r.Put("locale", std::to_string(g_lcidProcess));
  r.Put("translated", g_Common.TranslateText(u"System Error"));
  // A second call changes nothing.
  SetRegistryText(u"InstallDir", u"\\Changed");
  g_Common.InitFolders(u"Other\\Key", u"Other.ini");
  r.Put("install2", g_strInstallDir.GetBuffer());
  r.Put("settingsFile2", g_strSettingsFile.GetBuffer());
  r.Put("key2", g_Common.GetRegistryKey());
  return 0;
}

TEST(CmCommonFolders, SetUpUnderTheDeviceRoot) {
  auto r = RunChild("common_folders", vxtest::Root() + "/plain");
  EXPECT_EQ(r["install"], "\\Program Files\\Vexlo5");  // the program's own folder
  EXPECT_EQ(r["settingsDir"], "\\Application Data\\Vexlo5");
  EXPECT_EQ(r["tempDir"], "\\Application Data\\Vexlo5\\Temp");
  EXPECT_EQ(r["tempExists"], "1");
  EXPECT_EQ(r["storageDir"], "%APPDATA%\\Vexlo5");  // no card: left unexpanded
  EXPECT_EQ(r["settingsFile"], "\\Application Data\\Vexlo5\\Client.ini");
  EXPECT_EQ(r["db"], "\\Application Data\\Vexlo5\\Vexlo.xdb");
  EXPECT_EQ(r["dbMoved"], "\\Storage Card\\Data\\Vexlo5\\Vexlo.xdb");
  EXPECT_EQ(r["locale"], "1036");
  EXPECT_EQ(r["translated"], "Erreur syst\xC3\xA8me");
  EXPECT_EQ(r["install2"], r["install"]);
  EXPECT_EQ(r["settingsFile2"], r["settingsFile"]);
  EXPECT_EQ(r["key2"], "SOFTWARE\\Quellhavn\\Vexlo5\\Mobile");
}

TEST(CmCommonFolders, InstallFolderFromTheRegistry) {
  auto r = RunChild("common_folders", vxtest::Root() + "/registry", {"registry"});
  EXPECT_EQ(r["install"], "\\Program Files\\Elsewhere");
  EXPECT_EQ(r["install2"], "\\Program Files\\Elsewhere");
}

TEST(CmCommonFolders, StorageCard) {
  auto r = RunChild("common_folders", vxtest::Root() + "/card", {"card"});
  // The skip leaves the test at once, so the card checks below run just when the attribute was
  // stored.
  if (r["cardAttr"] != "1") GTEST_SKIP() << "the host file system keeps no extended attributes";
  EXPECT_EQ(r["storageDir"], "\\Storage Card");
  EXPECT_EQ(r["cardLeftClean"], "1");
}

TEST(CmCommonFolders, DesktopBuild) {
  auto r = RunChild("common_folders", vxtest::Root() + "/desktop", {"desktop"});
  EXPECT_EQ(r["db"], "\\Data Dir\\Vexlo.xdb");
  EXPECT_EQ(r["settingsFile"], "\\ProgramData\\Vexlo5\\Client.ini");
  EXPECT_EQ(r["locale"], "1031");
  EXPECT_EQ(r["translated"], "Systemfehler");
}

VEXLO_TEST_CHILD(common_fatal_exit) {
  if (!args.empty() && args[0] == "desktop") {
    CmCommon::SetDesktop(true);
    // Static, so the lambda can set it without a capture. The start value -5 tells a handler that
    // was not called from one called with 0.
    static int quitCode = -5;
    CmCommon::SetQuitHandler([](int code) { quitCode = code; });
    g_Common.FatalExit();
    return quitCode == 0 ? 3 : 4;  // the desktop build goes on after posting its quit
  }
  g_Common.FatalExit();
  // Should FatalExit return, this 0 would reach the parent in place of the 255 it expects.
  return 0;  // never reached
}

TEST(CmCommonFolders, FatalExit) {
  int pid = vxtest::SpawnChild("common_fatal_exit");
  // The parent sees the low eight bits of the exit code, so -1 arrives as 255.
  EXPECT_EQ(vxtest::WaitChild(pid), 255);  // exit code -1
  pid = vxtest::SpawnChild("common_fatal_exit", {"desktop"});
  EXPECT_EQ(vxtest::WaitChild(pid), 3);
}

}  // namespace
