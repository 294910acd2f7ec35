// The integrated scanner: stand-ins of both library families (small shared
// libraries built beside this test) are bound by name, enabled and triggered
// through the screen command '[', and the label reaches the focused text box
// and the engine as typed input. Hostile lengths from a driver are held to
// the 16384-byte buffers.
#include <cstring>
#include <string>
#include <vector>

#include "client/shell/CdevScanner.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Library.h"
#include "platform/ui/UiTestHarness.h"
#include "platform/window/Window.h"
#include <gtest/gtest.h>

#include "tests/client/shell/ClientTestUtil.h"

using namespace clienttest;

namespace {

// "<program folder>\<folder>\<name>": a device path to a stand-in.
std::u16string Beside(const char16_t* folder, const char16_t* name) {
  WCHAR self[520] = {};
  GetModuleFileNameW(nullptr, self, 519);
  std::u16string path(self);
  path.erase(path.find_last_of(u'\\') + 1);
  return path + folder + u"\\" + name;
}

const std::u16string kScan = Beside(u"scan1", u"ScnAPI32.dll");
const std::u16string kItc = Beside(u"scan2", u"itcscan.dll");
const std::u16string kNoScan = Beside(u"scan2", u"ScnAPI32.dll");  // not there

template <class Fn>
Fn Control(const std::u16string& library, const char* name) {
  HMODULE m = GetModuleHandleW(library.c_str());
  if (!m) m = LoadLibraryW(library.c_str());  // the scanner's own load is the same module
  return reinterpret_cast<Fn>(GetProcAddress(m, name));
}

using ScanSetLabel = void (*)(const BYTE*, DWORD, DWORD, DWORD, DWORD);
using ItcSetLabel = void (*)(const BYTE*, DWORD, DWORD);
using GetDword = DWORD (*)();
using GetLong = LONG (*)();

class Scanner : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::uitest::UseOffscreen();
    ASSERT_TRUE(client.CreateWindows(240, 320));
    Feed(client, LoginScreen(5));
    vx::uitest::RunUntilIdle();
    shell.replies.clear();
  }
  void TearDown() override { client.Scanner().Unload(); }
  // The '[' command through the interpreter, then the label's messages.
  void Command(int action) {
    Feed(client, Packet().U8('[').I16(action));
    client.Scanner().WaitIdle();
    vx::uitest::RunUntilIdle();
  }
  RecordingShell shell;
  CappClient client{&shell};
};

TEST_F(Scanner, WithoutALibraryEveryCommandIsIgnored) {
  EXPECT_EQ(client.Scanner().GetFamily(), CdevScanner::kNone);  // Linux has neither library
  Command(1);
  Command(3);
  EXPECT_FALSE(client.Scanner().IsEnabled());
  EXPECT_TRUE(shell.replies.empty());
}

TEST_F(Scanner, FamilyOneLabelEndsWithEnterAndReachesTheEngine) {
  ASSERT_TRUE(client.Scanner().Load(kScan.c_str(), kItc.c_str()));
  ASSERT_EQ(client.Scanner().GetFamily(), CdevScanner::kScan);
  const BYTE label[] = {'1', '2', '3', 13};
  Control<ScanSetLabel>(kScan, "ScanDouble_SetLabel")(label, 4, 20, 40, 4);
  Command(3);  // not enabled yet: no read
  EXPECT_EQ(Control<GetDword>(kScan, "ScanDouble_Triggers")(), 0u);
  Command(1);
  EXPECT_EQ(Control<GetDword>(kScan, "ScanDouble_Enabled")(), 1u);
  Command(3);
  EXPECT_EQ(Control<GetDword>(kScan, "ScanDouble_Triggers")(), 1u);
  // The text box's value (a single-line box: line 0), then the Enter key,
  // as typed input.
  ASSERT_EQ(shell.replies.size(), 2u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{1, 1, 5, 0, 1, 0, 2, 1, 0, 0, 0, 4, '1', '2', '3', 0, 0, 0, 0, 3, 0, 0, 0, 3}));
  EXPECT_EQ(shell.replies[1].bytes, (Bytes{14, 1, 5, 0, 2, 1, 0, 0, 0, 0, 13}));
  Command(2);
  EXPECT_EQ(Control<GetDword>(kScan, "ScanDouble_Enabled")(), 0u);
}

TEST_F(Scanner, FamilyTwoWhenTheFirstIsMissing) {
  ASSERT_TRUE(client.Scanner().Load(kNoScan.c_str(), kItc.c_str()));
  ASSERT_EQ(client.Scanner().GetFamily(), CdevScanner::kItcScan);
  // A CR inside a label is posted as a character, which the input window
  // takes as no input; only a last CR is the Enter key.
  const BYTE label[] = {'4', 13, '6'};
  Control<ItcSetLabel>(kItc, "ItcDouble_SetLabel")(label, 3, 3);
  Command(1);
  EXPECT_EQ(Control<GetLong>(kItc, "ItcDouble_Enabled")(), 1);
  Command(3);
  EXPECT_EQ(Control<GetLong>(kItc, "ItcDouble_Triggers")(), 1);
  EXPECT_EQ(Control<GetLong>(kItc, "ItcDouble_OpenDevices")(), 0) << "every open device was closed";
  EXPECT_EQ(std::u16string(client.GetControl(2)->GetValue().GetText()), u"46");
}

// A scanner of the keyboard-wedge kind types its label after a prefix
// character; what it types with no longer gaps than the scan time-out is one
// scan, sent as one text when the silence comes.
TEST_F(Scanner, AWedgeScanTypedWithinTheTimeOutArrivesAsOneScan) {
  Feed(client, Packet().U8(0x9A).U8(6).U8('~').U8(0));  // prefix '~', suffix Enter
  shell.replies.clear();
  vx::SetVirtualClock(true);
  ASSERT_EQ(GetFocus(), client.GetInputWindow());
  vx::uitest::Type(u"~");
  for (char16_t ch : std::u16string(u"A12")) {
    vx::AdvanceClock(30);  // within the 40 ms time-out
    vx::uitest::RunUntilIdle();
    vx::uitest::Type(std::u16string(1, ch).c_str());
  }
  vx::AdvanceClock(30);
  vx::uitest::RunUntilIdle();
  EXPECT_TRUE(shell.replies.empty()) << "the scan is still being typed";
  vx::AdvanceClock(400);  // silence: the check finds the scan over
  vx::uitest::RunUntilIdle();
  vx::SetVirtualClock(false);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{17, 1, 5, 0, 1, 0, 0, 0, 4, 'A', '1', '2', 0}));
  EXPECT_EQ(std::u16string(client.GetControl(2)->GetValue().GetText()), u"") << "the scan is not typed into the box";
}

// A window that counts the characters and keys it is sent.
std::vector<std::pair<UINT, WPARAM>> g_received;
LRESULT CALLBACK CountingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CHAR || msg == WM_KEYDOWN) g_received.push_back({msg, wp});
  return DefWindowProcW(hwnd, msg, wp, lp);
}

struct CountingWindow {
  HWND hwnd;
  CountingWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &CountingProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = u"ScannerTarget";
    RegisterClassW(&wc);
    hwnd = CreateWindowExW(0, u"ScannerTarget", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance, nullptr);
    g_received.clear();
  }
  ~CountingWindow() { DestroyWindow(hwnd); }
};

TEST(ScannerLabels, HostileLengthsAreHeldToTheBuffer) {
  vx::uitest::UseOffscreen();
  CountingWindow target;
  struct Case {
    const char* what;
    const std::u16string* library;
    DWORD sizeField, offsetField, lengthField, returned;
    size_t expected;
  };
  const Case cases[] = {
      {"family 1: a length past the buffer's end", &kScan, 100, 16380, 0xFFFF, 0, 4},
      {"family 1: an offset past the end", &kScan, 100, 0xFFFFFFF0, 8, 0, 0},
      {"family 1: a size field of 15 gives no bytes", &kScan, 15, 0, 9, 0, 0},
      {"family 2: a label of its own length", &kItc, 0, 0, 0, 5, 5},
  };
  const BYTE label[] = {'9', '8', '7', '6', '5'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CdevScanner scanner;
    scanner.SetTarget([&] { return target.hwnd; });
    ASSERT_TRUE(scanner.Load(c.library == &kScan ? kScan.c_str() : kNoScan.c_str(), kItc.c_str()));
    if (c.library == &kScan)
      Control<ScanSetLabel>(kScan, "ScanDouble_SetLabel")(label, 5, c.sizeField, c.offsetField, c.lengthField);
    else
      Control<ItcSetLabel>(kItc, "ItcDouble_SetLabel")(label, 5, c.returned);
    ASSERT_TRUE(scanner.Enable(true));
    ASSERT_TRUE(scanner.IsEnabled());
    g_received.clear();
    ASSERT_TRUE(scanner.Trigger());
    scanner.WaitIdle();
    vx::uitest::RunUntilIdle();
    EXPECT_EQ(g_received.size(), c.expected);
    for (size_t i = 0; i < g_received.size() && i < 5; ++i) {
      EXPECT_EQ(g_received[i].first, static_cast<UINT>(WM_CHAR));
      // Family 1's bytes at the end of its buffer are the label's first four.
      EXPECT_EQ(g_received[i].second, static_cast<WPARAM>(label[i]));
    }
  }
}

// The spans read from the drivers' numbers, for every kind of field.
TEST(ScannerLabels, SpansFromTheDriversNumbers) {
  struct Case {
    DWORD size, offset, length;
    DWORD wantOffset, wantLength;
  };
  const Case cases[] = {
      {20, 40, 4, 40, 4},                     // as the driver should
      {15, 40, 4, 152, 0},                    // too small for either field
      {16, 40, 4, 40, 0},                     // an offset but no length
      {0xFFFFFFFF, 16380, 0xFFFF, 16380, 4},  // a length past the end
      {100, 0xFFFFFFF0, 8, 16384, 0},         // an offset past the end
      {100, 16384, 1, 16384, 0},
      {100, 0, 0xFFFFFFFF, 0, 16384},
  };
  std::vector<BYTE> buffer(CdevScanner::kBufferSize);
  for (const Case& c : cases) {
    std::memcpy(buffer.data() + 4, &c.size, 4);
    std::memcpy(buffer.data() + 12, &c.offset, 4);
    std::memcpy(buffer.data() + 16, &c.length, 4);
    DWORD offset = 1, length = 1;
    CdevScanner::LabelSpan(buffer.data(), offset, length);
    EXPECT_EQ(offset, c.wantOffset) << c.size << " " << c.offset << " " << c.length;
    EXPECT_EQ(length, c.wantLength) << c.size << " " << c.offset << " " << c.length;
  }
  EXPECT_EQ(CdevScanner::ReadLength(5), 5u);
  EXPECT_EQ(CdevScanner::ReadLength(16384), 16384u);
  EXPECT_EQ(CdevScanner::ReadLength(16385), 16384u);
  EXPECT_EQ(CdevScanner::ReadLength(0xFFFFFFFF), 16384u);
}

}  // namespace
