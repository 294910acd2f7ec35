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

TEST(CodePage, Utf8IntoEveryBufferSize) {
  // The UTF-8 page converts straight into the caller's buffer: every size from
  // none to ample gives the whole text or ERROR_INSUFFICIENT_BUFFER with the
  // buffer left as it was, never a part.
  const std::string bytes = "A\xC3\xA9\xF0\x9F\x98\x80z";  // A, e acute, a pair, z
  const std::u16string wide = u"A\u00E9\U0001F600z";
  for (int room = 0; room <= 10; ++room) {
    std::u16string w(10, u'#');
    SetLastError(0);
    int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), room ? w.data() : nullptr,
                                room);
    if (room == 0 || room >= static_cast<int>(wide.size())) {
      EXPECT_EQ(n, static_cast<int>(wide.size())) << room;
      if (room) {
        EXPECT_EQ(w.substr(0, wide.size()), wide) << room;
      }
    } else {
      EXPECT_EQ(n, 0) << room;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << room;
      EXPECT_EQ(w, std::u16string(10, u'#')) << room;
    }
  }
  for (int room = 0; room <= 12; ++room) {
    std::string b(12, '#');
    SetLastError(0);
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), room ? b.data() : nullptr,
                                room, nullptr, nullptr);
    if (room == 0 || room >= static_cast<int>(bytes.size())) {
      EXPECT_EQ(n, static_cast<int>(bytes.size())) << room;
      if (room) {
        EXPECT_EQ(b.substr(0, bytes.size()), bytes) << room;
      }
    } else {
      EXPECT_EQ(n, 0) << room;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << room;
      EXPECT_EQ(b, std::string(12, '#')) << room;
    }
  }
}
