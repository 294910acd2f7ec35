// The settings the client reads from its EnvProps record when it applies
// them, shown through the window layer: a typing scanner's framing
// characters, double-tap accept in the pick list, the system key held behind
// an exit password; and what the end of a session and the display modes do
// to the windows.
#include <gtest/gtest.h>

#include <string>

#include "client/shell/CappClient.h"
#include "client/shell/CappWindows.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/client/shell/ClientTestUtil.h"

using namespace clienttest;

namespace {

// A shell whose system database holds one EnvProps record.
class SettingsShell : public RecordingShell {
 public:
  bool GetSysRecord(LONG kind, const WCHAR* id, CstrBuf& out) override {
    out.Empty();
    if (kind != 4 || std::u16string(id) != u"EnvProps") return false;
    out.SetText(env.c_str());
    return true;
  }
  // Group n (1-based) of the record set to text.
  void Set(int group, const std::u16string& text) {
    std::vector<std::u16string> groups;
    size_t start = 0;
    for (;;) {
      const size_t end = env.find(u'\x04', start);
      groups.push_back(env.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
      if (end == std::u16string::npos) break;
      start = end + 1;
    }
    if (groups.size() < static_cast<size_t>(group)) groups.resize(static_cast<size_t>(group));
    groups[static_cast<size_t>(group - 1)] = text;
    env.clear();
    for (size_t i = 0; i < groups.size(); ++i) env += (i ? u"\x04" : u"") + groups[i];
  }
  std::u16string env;
};

class ClientSettings : public ::testing::Test {
 protected:
  void TearDown() override { CloseWindowed(client); }
  void Open() {
    ASSERT_TRUE(OpenWindowed(client));
    Feed(client, LoginScreen(5));
    shell.replies.clear();
  }
  void Post(UINT msg, WPARAM wp) {
    PostMessageW(client.GetInputWindow(), msg, wp, 0);
    vx::uitest::RunUntilIdle();
  }

  SettingsShell shell;
  CappClient client{&shell};
};

TEST(ScanCharacters, AsTheSettingsWriteThem) {
  const struct {
    const char16_t* text;
    WCHAR value;
  } cases[] = {
      {u"\\x1D", 29}, {u"\\X1d", 29}, {u"\\13", 13}, {u"ab", u'a'},  {u"", 0},
      {u"\\n", 10},   {u"\\R", 13},   {u"\\t", 9},   {u"\\xZZ", u'\\'}, {u"#", u'#'},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CappClient::ParseScanChar(c.text), c.value) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
}

// A scanner that types: its characters and its final Enter arrive as the
// read thread posts them. The label between the prefix and the Enter goes
// out as one text record; a key pressed inside the label is part of it.
TEST_F(ClientSettings, APrefixedScanReachesTheServerAsOneTextRecord) {
  shell.Set(33, u"\\x1D");
  Open();
  Post(WM_CHAR, 0x1D);
  for (WCHAR ch : std::u16string(u"12")) Post(WM_CHAR, ch);
  Post(WM_KEYDOWN, VK_DELETE);  // 0x2E: collected as '.'
  Post(WM_CHAR, u'3');
  EXPECT_TRUE(shell.replies.empty());  // nothing before the label ends
  Post(WM_KEYDOWN, VK_RETURN);
  ASSERT_GE(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{17, 1, 5, 0, 1, 0, 0, 0, 5, '1', '2', '.', '3', 0}));
  for (const Reply& r : shell.replies) EXPECT_NE(r.bytes[0], 23) << "no type-ahead";
  // The field shows nothing of the label: the server decides what it means.
  EXPECT_EQ(std::u16string(client.GetControl(2)->GetValue().GetText()), u"");
}

TEST_F(ClientSettings, TheSuffixEndsTheScanWithoutAKey) {
  shell.Set(33, u"\\2");
  shell.Set(34, u"\\3");
  Open();
  for (WCHAR ch : std::u16string(u"\x02" u"AB\x03")) Post(WM_CHAR, ch);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{17, 1, 5, 0, 1, 0, 0, 0, 3, 'A', 'B', 0}));
}

// Command '9' with two columns and three rows, then display mode 2 on row 0.
Packet TwoColumns() {
  Packet p;
  p.U8('9').U8(2).U8(2).Str("Item").Str("Bin").I16(3);
  for (int i = 0; i < 3; ++i) p.Str("Item " + std::to_string(i) + "\x02" + "B" + std::to_string(i));
  return p.U8('2').U8(2).I16(0);
}

TEST_F(ClientSettings, DoubleTapAcceptMakesASingleTapOnlySelect) {
  for (bool doubleTap : {false, true}) {
    SCOPED_TRACE(doubleTap);
    shell.Set(12, doubleTap ? u"1" : u"0");
    client.ApplySettings();
    if (!client.GetMainWindow()) Open();
    Feed(client, TwoColumns());
    shell.replies.clear();
    HWND list = client.ListWindow().Handle();
    ASSERT_TRUE(client.ListWindow().IsVisible());
    RECT rc{};
    GetClientRect(list, &rc);
    // The first row, under the heading.
    const int x = rc.right / 2, y = client.ListWindow().HeadingHeight() + 4;
    vx::uitest::Tap(list, x, y, 50);
    vx::AdvanceClock(600);
    vx::uitest::RunUntilIdle();
    if (!doubleTap) {
      ASSERT_EQ(shell.replies.size(), 1u);
      EXPECT_EQ(shell.replies[0].bytes, (Bytes{20, 1, 2, 0, 0, 0, 0, 0, 13}));
      continue;
    }
    EXPECT_TRUE(shell.replies.empty());
    vx::uitest::Tap(list, x, y, 20);
    vx::uitest::Tap(list, x, y, 20);
    vx::uitest::RunUntilIdle();
    ASSERT_EQ(shell.replies.size(), 1u);
    EXPECT_EQ(shell.replies[0].bytes, (Bytes{20, 1, 2, 0, 0, 0, 0, 0, 13}));
  }
}

TEST(SystemKey, HeldByTheMainWindowOnlyBehindAnExitPassword) {
  for (bool password : {false, true}) {
    SCOPED_TRACE(password);
    SettingsShell shell;
    if (password) shell.Set(37, u"616263");
    CappClient client(&shell);
    ASSERT_TRUE(OpenWindowed(client));
    // Another window asking for the same key finds it taken or free.
    const BOOL other = RegisterHotKey(client.GetInputWindow(), 7, CappClient::kSystemHotKeyModifiers,
                                      CappClient::kSystemHotKeyVk);
    EXPECT_EQ(other == FALSE, password);
    if (other) UnregisterHotKey(client.GetInputWindow(), 7);
    CloseWindowed(client);
  }
}

TEST_F(ClientSettings, TheEndOfASessionHidesTheScreenAndStartsTheCountsAgain) {
  Open();
  ASSERT_TRUE(IsWindowVisible(client.GetInputWindow()));
  ASSERT_EQ(client.GetDisplayMode(), 1);
  // A screen that breaks off counts against the session.
  Feed(client, Packet().Build("Broken", 3));
  ASSERT_GT(client.GetErrorCount(), 0);
  Packet end;
  end.U8(0xFF).U8(0xF3);
  Feed(client, end);
  EXPECT_EQ(client.GetDisplayMode(), 0);
  EXPECT_EQ(client.GetErrorCount(), 0);
  EXPECT_FALSE(IsWindowVisible(client.GetInputWindow()));
  EXPECT_FALSE(client.ListWindow().IsVisible());
  EXPECT_EQ(shell.exits, std::vector<bool>{true});
  // The next session's screen shows them again.
  Feed(client, LoginScreen(6));
  EXPECT_TRUE(IsWindowVisible(client.GetInputWindow()));
  EXPECT_EQ(client.GetDisplayMode(), 1);
}

TEST_F(ClientSettings, TheListTheTerminalFieldAndTheServerBoxTakeTheStatusPopupAway) {
  Open();
  const struct {
    const char* name;
    Packet mode;
  } cases[] = {
      {"list", TwoColumns()},
      {"terminal", Packet().U8('2').U8(3).U8(1).I16(0).I16(2).I16(0).Str("")},
      {"message box", Packet().U8('2').U8(4).U8(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Feed(client, Packet().U8(';').Str("Working").I16(30));
    ASSERT_NE(client.StatusPopup().Handle(), nullptr);
    Feed(client, c.mode);
    EXPECT_EQ(client.StatusPopup().Handle(), nullptr);
  }
  // Over a form it stays, the keyboard held back.
  Feed(client, Packet().U8(';').Str("Working").I16(30));
  Feed(client, Packet().Focus(1, client.GetReplyCounter(), 2));
  EXPECT_EQ(client.GetDisplayMode(), 1);
  EXPECT_NE(client.StatusPopup().Handle(), nullptr);
  EXPECT_TRUE(client.Keyboard().IsSuspended());
}

}  // namespace
