// The asset identifier: its text form, where it is read from, and when it is
// made anew, on the files of a fresh device root.
#include <gtest/gtest.h>

#include <string>

#include "cnc/CceAssetId.h"
#include "common/CioFile.h"
#include "common/CioIniFile.h"
#include "common/CmCommon.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/File.h"

namespace {

// ExpandPath rewrites its buffer in place, so the constant path is copied into a CstrBuf and the
// result handed back as a string of its own.
std::u16string Expanded(const WCHAR* path) {
  CstrBuf p(path);
  CioFile::ExpandPath(p);
  return p.GetText();
}

const std::u16string kSettings = u"%APPDATA%\\Vexlo5\\Client.ini";

class AssetIdTest : public ::testing::Test {
 protected:
  // Takes away both the tag and the settings, so each test begins as a first start. The results go
  // unchecked because either file may be missing.
  void SetUp() override {
    CstrBuf folder(u"%APPDATA%\\Vexlo5");
    CioFile::CreateFolders(folder);
    CioFile::DeleteFile(Expanded(CceAssetId::kDefaultTag).c_str());
    CioFile::DeleteFile(Expanded(kSettings.c_str()).c_str());
  }
  // Returns void because the ASSERT macros need it; a failure there leaves this helper, not the
  // calling test. Empty bytes still leave a file, of length zero.
  static void Write(const WCHAR* path, const std::string& bytes) {
    CioFile file;
    ASSERT_TRUE(file.Open(Expanded(path).c_str(), CREATE_ALWAYS));
    if (!bytes.empty()) {
      ASSERT_TRUE(file.Write(bytes.data(), static_cast<int>(bytes.size())));
    }
  }
  static std::string Read(const WCHAR* path) {
    CioFile file;
    if (!file.Open(Expanded(path).c_str(), OPEN_EXISTING)) return "<none>";
    CbyteBuf b;
    file.ReadToBuffer(b, 0, false);
    return std::string(reinterpret_cast<const char*>(b.GetBuffer()), static_cast<size_t>(b.GetLength()));
  }
  static std::u16string IniKey() {
    CioIniFile ini;
    return ini.GetString(Expanded(kSettings.c_str()).c_str(), u"Environment", u"AssetId", u"");
  }
  // Each call uses a new CceAssetId, so an equal text on a second call has to come from the files
  // and not from a kept object.
  static std::u16string Text() {
    CceAssetId id;
    CstrBuf text;
    EXPECT_TRUE(id.GetText(text));
    return text.GetText();
  }
};

TEST_F(AssetIdTest, TheTextIsTheCrcOfTheTagBytes) {
  struct Case {
    std::string bytes;
    const char16_t* text;
  };
  // The text is A, three digits, a dash and five digits. The single zero byte gives eight zeros
  // but is still a tag: it is kept, while a file of no bytes is replaced.
  const Case cases[] = {
      {"abc", u"ACA6-598D0"},
      {"\xFF\xFE" "abc", u"A66B-83EC8"},  // a byte-order mark counts like any bytes
      {std::string(1, '\0'), u"A000-00000"},
  };
  for (const Case& c : cases) {
    Write(CceAssetId::kDefaultTag, c.bytes);
    EXPECT_EQ(Text(), c.text);
    EXPECT_EQ(Read(CceAssetId::kDefaultTag), c.bytes) << "a tag placed by hand is taken unchanged";
  }
}

TEST_F(AssetIdTest, AFirstStartMakesASixteenByteTagAndNamesItInTheSettings) {
  const std::u16string text = Text();
  EXPECT_EQ(text.size(), 10u);
  EXPECT_EQ(text[0], u'A');
  EXPECT_EQ(text[4], u'-');
  const std::string tag = Read(CceAssetId::kDefaultTag);
  ASSERT_EQ(tag.size(), 16u);
  EXPECT_EQ(IniKey(), CceAssetId::kDefaultTag);
  CstrBuf again;
  // Computes the text again from the bytes on disk, which ties the identifier handed out to the
  // tag that was saved.
  CceAssetId::TextOf(reinterpret_cast<const BYTE*>(tag.data()), tag.size(), again);
  EXPECT_EQ(std::u16string(again.GetText()), text);
  // Stable from then on.
  EXPECT_EQ(Text(), text);
}

TEST_F(AssetIdTest, TheSettingsMayNameAnotherTagFile) {
  const WCHAR* elsewhere = u"%APPDATA%\\elsewhere.tag";
  Write(elsewhere, "abc");
  CioIniFile ini;
  // The path is stored with %APPDATA% unexpanded, and the later check expects the setting back in
  // just that form.
  ini.WriteString(Expanded(kSettings.c_str()).c_str(), u"Environment", u"AssetId", elsewhere);
  EXPECT_EQ(Text(), u"ACA6-598D0");
  EXPECT_EQ(Read(CceAssetId::kDefaultTag), "<none>") << "nothing is written";
  EXPECT_EQ(IniKey(), elsewhere);
  // Named but missing: the default tag is made and named again.
  CioFile::DeleteFile(Expanded(elsewhere).c_str());
  // This call makes the new tag and rewrites the setting, so it has to come before the two checks
  // that read them.
  const std::u16string made = Text();
  EXPECT_EQ(Read(CceAssetId::kDefaultTag).size(), 16u);
  EXPECT_EQ(IniKey(), CceAssetId::kDefaultTag);
  EXPECT_NE(made, u"ACA6-598D0");
}

TEST_F(AssetIdTest, AnEmptyTagIsReplacedByANewIdentifier) {
  Write(CceAssetId::kDefaultTag, "");
  CceAssetId id;
  // Load alone replaces the empty tag, without a call to GetText; the object and the file must
  // both end up with 16 bytes.
  ASSERT_TRUE(id.Load());
  EXPECT_EQ(id.Bytes().GetLength(), 16);
  EXPECT_EQ(Read(CceAssetId::kDefaultTag).size(), 16u);
}

}  // namespace
