// The node program's free helpers: bounded formatting, folder paths, library
// registration, whole days between times, the clipboard and window placement.
#include <gtest/gtest.h>

#include "cnc/CncHelpers.h"
#include "common/CioFile.h"
#include "common/CstrBuf.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Library.h"
#include "platform/ui/Ui.h"
#include "platform/window/Window.h"
#include "platform/window/WindowPos.h"
#include "tests/cnc/CncTestUtil.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(NodeHelpers, FormatToBufferKeepsToItsCapacity) {
  WCHAR buffer[256 + 8];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  const std::u16string longText(600, u'x');
  // 512 bytes with the byte flag: 255 units and the terminator, nothing beyond.
  EXPECT_EQ(FormatToBuffer(buffer, 512, true, u"%s", longText.c_str()), 255);
  EXPECT_EQ(std::u16string(buffer), std::u16string(255, u'x'));
  EXPECT_EQ(buffer[256], u'#');
  EXPECT_EQ(FormatToBuffer(buffer, 256, false, u"%d-%s", 42, u"ab"), 5);
  EXPECT_EQ(std::u16string(buffer), u"42-ab");
  buffer[0] = u'#';
  EXPECT_EQ(FormatToBuffer(buffer, 256, false, nullptr), 0);
  EXPECT_EQ(buffer[0], u'#');
}

TEST(NodeHelpers, CreateFolderPathMakesEachMissingFolder) {
  CstrBuf deep(u"%USERDATA%\\helpers\\one\\two");
  CioFile::ExpandPath(deep);
  EXPECT_TRUE(CreateFolderPath(deep.GetText()));
  EXPECT_NE(GetFileAttributesW(deep.GetText()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_NE(GetFileAttributesW(deep.GetText()), INVALID_FILE_ATTRIBUTES);
  // Folders that all exist count as created.
  EXPECT_TRUE(CreateFolderPath(deep.GetText()));
  EXPECT_FALSE(CreateFolderPath(u""));
  EXPECT_FALSE(CreateFolderPath(nullptr));
  // A part that is a file stops the walk.
  CstrBuf file(u"%USERDATA%\\helpers\\plain");
  CioFile::ExpandPath(file);
  ASSERT_TRUE(cnctest::WriteBytes(file.GetText(), "x"));
  CstrBuf below(file);
  below.Append(u"\\under");
  EXPECT_FALSE(CreateFolderPath(below.GetText()));
}

using cnctest::HostFile;

TEST(NodeHelpers, CallDllRegisterServerAnswersTheEntrysResultAndUnloads) {
  struct Case {
    const char* host;
    const char16_t* name;
    bool registered;
  } cases[] = {{VEXLO_REGISTER_OK, u"RegOk.dll", true}, {VEXLO_REGISTER_FAILS, u"RegFails.dll", false}};
  CstrBuf folder(u"%USERDATA%\\registering");
  CioFile::ExpandPath(folder);
  ASSERT_TRUE(CreateFolderPath(folder.GetText()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    CstrBuf path;
    path.BuildPath(false, folder.GetText(), c.name);
    CioFile::ExpandPath(path);
    ASSERT_TRUE(cnctest::WriteBytes(path.GetText(), HostFile(c.host)));
    EXPECT_EQ(CallDllRegisterServer(path.GetText()), c.registered);
    EXPECT_EQ(GetModuleHandleW(c.name), nullptr);
  }
  // A file that is no library, and no file at all.
  CstrBuf text;
  text.BuildPath(false, folder.GetText(), u"NotALibrary.dll");
  ASSERT_TRUE(cnctest::WriteBytes(text.GetText(), "text"));
  EXPECT_FALSE(CallDllRegisterServer(text.GetText()));
  text.BuildPath(false, folder.GetText(), u"Missing.dll");
  EXPECT_FALSE(CallDllRegisterServer(text.GetText()));
}

// Year, month, day of the week (unused), day, hour, minute.
SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour, WORD minute) {
  return SYSTEMTIME{year, month, 0, day, hour, minute, 0, 0};
}

TEST(NodeHelpers, DaysBetweenCountsWholeDaysTowardZero) {
  struct Case {
    SYSTEMTIME first, second;
    LONG days;
  } cases[] = {
      {At(2024, 3, 1, 23, 59), At(2024, 3, 2, 0, 1), 0},
      {At(2024, 3, 1, 10, 0), At(2024, 3, 3, 10, 0), 2},
      {At(2024, 3, 3, 10, 0), At(2024, 3, 1, 9, 0), -2},
      {At(2024, 2, 28, 0, 0), At(2024, 3, 1, 0, 0), 2},  // a leap day between
      {At(2023, 12, 31, 12, 0), At(2024, 12, 31, 12, 0), 366},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(DaysBetween(c.first, c.second), c.days);
  }
  SYSTEMTIME now{};
  GetLocalTime(&now);
  EXPECT_EQ(DaysSince(now), 0);
}

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

HWND PlainWindow(HWND parent, int width, int height) {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = u"VxHelperPlain";
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  return CreateWindowExW(0, u"VxHelperPlain", nullptr, parent ? WS_CHILD : WS_POPUP, 0, 0, width, height, parent,
                         nullptr, nullptr, nullptr);
}

TEST(NodeHelpers, CenterWindowAndRightToLeft) {
  HWND parent = PlainWindow(nullptr, 240, 320);
  HWND child = PlainWindow(parent, 100, 50);
  ASSERT_TRUE(parent && child);
  EXPECT_TRUE(CenterWindow(parent, child));
  RECT own{};
  GetWindowRect(child, &own);
  POINT corner{own.left, own.top};
  MapWindowPoints(nullptr, parent, &corner, 1);
  EXPECT_EQ(corner.x, 70);
  EXPECT_EQ(corner.y, 135);
  EXPECT_EQ(own.right - own.left, 100);
  EXPECT_EQ(own.bottom - own.top, 50);
  SetRightToLeft(&child, true);
  EXPECT_NE(GetWindowLongW(child, GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
  SetRightToLeft(&child, false);
  EXPECT_EQ(GetWindowLongW(child, GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
  SetRightToLeft(nullptr, true);
  DestroyWindow(parent);
}

TEST(NodeHelpers, ClipboardTextRoundTrip) {
  struct Case {
    const char16_t* put;
    const char16_t* got;
  } cases[] = {{u"Grüße \u4E2D", u"Grüße \u4E2D"}, {nullptr, u""}, {u"", u""}};
  for (const Case& c : cases) {
    ASSERT_TRUE(SetClipboardText(nullptr, c.put));
    CstrBuf text(u"stale");
    EXPECT_TRUE(GetClipboardText(nullptr, text));
    EXPECT_EQ(std::u16string(text.GetText()), c.got);
  }
  // No Unicode text on the clipboard: false and an empty text.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  CstrBuf text(u"stale");
  EXPECT_FALSE(GetClipboardText(nullptr, text));
  EXPECT_EQ(text.GetLength(), 0);
}

}  // namespace
