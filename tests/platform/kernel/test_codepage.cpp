#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/CodePage.h"

namespace {
std::u16string ToWide(UINT cp, const std::string& bytes, int count) {
  int n = MultiByteToWideChar(cp, 0, bytes.data(), count, nullptr, 0);
  std::u16string w(static_cast<size_t>(n), u'\0');
  if (n > 0) {
    EXPECT_EQ(MultiByteToWideChar(cp, 0, bytes.data(), count, w.data(), n), n);
  }
  return w;
}
}  // namespace

TEST(CodePage, Utf8BothWays) {
  EXPECT_EQ(ToWide(CP_UTF8, "A\xC3\xA9", 3), u"A\u00E9");
  // -1 converts the terminator as well and counts it.
  EXPECT_EQ(ToWide(CP_UTF8, "A\xC3\xA9", -1), std::u16string(u"A\u00E9\0", 3));
  char out[8] = {};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, out, 8, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(out), "\xC3\xA9");
}

TEST(CodePage, AnsiPages) {
  // 0x80 is the euro sign in the Western page and 0xE9 is e acute.
  EXPECT_EQ(ToWide(1252, "\x80\xE9", 2), u"\u20AC\u00E9");
  EXPECT_EQ(ToWide(CP_ACP, "\x80", 1), u"\u20AC");
  char out[4] = {};
  EXPECT_EQ(WideCharToMultiByte(1250, 0, u"\u0161", 1, out, 4, nullptr, nullptr), 1);  // s caron
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x9A);
}

TEST(CodePage, Errors) {
  WCHAR w[2];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, w, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, w, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MultiByteToWideChar(99999, 0, "abc", 3, w, 2), 0);  // no such page
}
