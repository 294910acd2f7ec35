// Window messages between two programs, and the records that carry them.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/base/Utf16.h"
#include "platform/kernel/DeviceRoot.h"
#include "platform/window/WindowWire.h"
#include "tests/platform/window/WindowTestUtil.h"
#include "tests/support/TestSupport.h"

using namespace wintest;
namespace wire = vx::win::wire;

namespace {

// Both roles live in this source, the test as sender and ChildProc as receiver, so one set of
// numbers serves both ends.
constexpr UINT kPosted = WM_USER + 5;
constexpr UINT kFinish = WM_USER + 6;
constexpr UINT kSlow = WM_USER + 7;

// What the child saw; its exit code reports whether it was all as expected.
struct ChildState {
  // Zero start values differ from the 11 and -22 that the test posts, so a post that never arrives
  // ends in exit code 11.
  WPARAM postedW = 0;
  LPARAM postedL = 0;
  bool gotCopy = false;
};
// Global because ChildProc gets no pointer to it, while window_child reads it once its message
// loop has ended.
ChildState g_child;

// For a sent message the returned value travels back to the sender as its answer, so each case
// picks a value the test can recognise.
LRESULT CALLBACK ChildProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kPosted:
      g_child.postedW = wParam;
      g_child.postedL = lParam;
      return 0;
    case WM_COPYDATA: {
      auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lParam);
      g_child.gotCopy = true;
      // Folds number and bytes into one answer: 81 * 1000 + (1 + 2 + 3 + 250) = 81256. The bytes
      // are read unsigned, so 250 counts as 250 and not as -6.
      LRESULT sum = static_cast<LRESULT>(cds->dwData) * 1000;
      auto* p = static_cast<const BYTE*>(cds->lpData);
      for (DWORD i = 0; i < cds->cbData; ++i) sum += p[i];
      // The test passes its proxy handle as wParam, yet the child must see 0 here. Should a handle
      // get through, the answer turns into -1 and the sender's comparison fails.
      return wParam == 0 ? sum : -1;
    }
    case kFinish:
      PostQuitMessage(0);
      return 0;
    case kSlow:
      // Long enough to outlast the test's first wait, whose virtual clock is moved on by hand, and
      // well inside the 5000 ms of its second.
      Sleep(300);
      return 1;
    // No PostQuitMessage here: the loop ends through kFinish, and window_child destroys its
    // windows only after that.
    case WM_DESTROY:
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// A top-level popup of no size, which is all FindWindowW needs. The result of RegisterClassW is
// not looked at, since a missing class shows up as a null window, which the callers check.
HWND ChildWindow(const std::string& title) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = ChildProc;
  wc.lpszClassName = u"VxRemoteChild";
  RegisterClassW(&wc);
  return CreateWindowW(u"VxRemoteChild", Utf8ToUtf16(title).c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                       nullptr);
}

// Polls for a window of another program in real time (its start-up is not ours to drive).
HWND AwaitRemote(const WCHAR* cls, const WCHAR* title) {
  // With 5 ms between tries this allows up to about 4000 lookups. Null after that means the window
  // never appeared, and the test asserts on it.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (HWND h = FindWindowW(cls, title)) return h;
    usleep(5000);
  }
  return nullptr;
}

// Counts directory entries whose name starts with "wnd-". A folder that cannot be opened counts as
// 0. The tests compare with exact numbers, so another titled window published in the same folder
// would upset them.
size_t WindowFiles() {
  size_t n = 0;
  if (DIR* d = opendir(vx::DeviceRunFolder().c_str())) {
    while (dirent* e = readdir(d))
      if (std::strncmp(e->d_name, "wnd-", 4) == 0) ++n;
    closedir(d);
  }
  return n;
}

}  // namespace

// Creates the titled window, pumps until told to finish, then checks what it got.
VEXLO_TEST_CHILD(window_child) {
  HWND w = ChildWindow(args.at(0));
  // Must follow ChildWindow, which registers the class used here.
  HWND hidden =
      CreateWindowW(u"VxRemoteChild", u"VexloMessageOnly", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  // Exit codes tell the parent what went wrong: 10 no window, 11 wrong posted values, 12 no
  // WM_COPYDATA.
  if (!w || !hidden) return 10;
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  DestroyWindow(w);
  DestroyWindow(hidden);
  if (g_child.postedW != 11 || g_child.postedL != -22) return 11;
  if (!g_child.gotCopy) return 12;
  return 0;
}

// Creates the titled window and dies without cleaning up.
VEXLO_TEST_CHILD(window_crash) {
  if (!ChildWindow(args.at(0))) return 10;
  // _exit skips exit handlers and static destructors, so nothing in this process gets to remove
  // the window's file.
  _exit(0);
}

TEST(RemoteWindow, PostAndSynchronousCopyDataReachAnotherProgram) {
  // The process id keeps the title apart from those of other test runs going on at the same time.
  const std::string title = "VexloRemote-" + std::to_string(getpid());
  int pid = vxtest::SpawnChild("window_child", {title});
  ASSERT_GT(pid, 0);
  HWND proxy = AwaitRemote(nullptr, Utf8ToUtf16(title).c_str());
  ASSERT_NE(proxy, nullptr);
  EXPECT_TRUE(IsWindow(proxy));
  DWORD remotePid = 0;
  GetWindowThreadProcessId(proxy, &remotePid);
  EXPECT_EQ(remotePid, static_cast<DWORD>(pid));
  WCHAR buf[64];
  GetClassNameW(proxy, buf, 64);
  EXPECT_EQ(std::u16string(buf), u"VxRemoteChild");
  // The same proxy for the same window; by class, too; not the message-only one.
  EXPECT_EQ(FindWindowW(u"vxremotechild", Utf8ToUtf16(title).c_str()), proxy);
  EXPECT_EQ(FindWindowW(nullptr, u"VexloMessageOnly"), nullptr);

  EXPECT_TRUE(PostMessageW(proxy, kPosted, 11, -22));
  const BYTE bytes[] = {1, 2, 3, 250};
  COPYDATASTRUCT cds{81, sizeof bytes, const_cast<BYTE*>(bytes)};
  // The call returns only once ChildProc has answered, so cds and bytes may live on this stack.
  EXPECT_EQ(SendMessageW(proxy, WM_COPYDATA, reinterpret_cast<WPARAM>(proxy), reinterpret_cast<LPARAM>(&cds)),
            81 * 1000 + 256);
  // A plain send waits for the answer, too.
  EXPECT_EQ(SendMessageW(proxy, WM_NULL, 0, 0), 0);
  // Pointer arguments do not travel.
  EXPECT_FALSE(PostMessageW(proxy, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"x")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MESSAGE_SYNC_ONLY));
  // A post returns before the receiver has read anything, so a structure passed by pointer could
  // be gone by then. That is why WM_COPYDATA can only be sent.
  EXPECT_FALSE(PostMessageW(proxy, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)));

  // A send that takes longer than the caller will wait, on the caller's clock.
  vx::SetVirtualClock(true);
  // Read after the switch to the virtual clock, so that t0 + 500 is the deadline of the send
  // below.
  uint64_t t0 = vx::ClockNow();
  // The sending thread is blocked in its wait, so another thread has to move the clock past the
  // deadline.
  std::thread clock([t0] {
    EXPECT_TRUE(vx::AwaitDeadline(t0 + 500));
    vx::AdvanceClock(500);
  });
  // The child would answer 1, so a 5 that is still there shows that a timed-out send leaves the
  // result alone.
  DWORD_PTR answer = 5;
  EXPECT_FALSE(SendMessageTimeoutW(proxy, kSlow, 0, 0, SMTO_NORMAL, 500, &answer));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(answer, 5u);
  // Joined before the virtual clock is switched off, so that the helper's AdvanceClock still acts
  // on it.
  clock.join();
  vx::SetVirtualClock(false);
  EXPECT_TRUE(SendMessageTimeoutW(proxy, kSlow, 0, 0, SMTO_NORMAL, 5000, &answer));
  EXPECT_EQ(answer, 1u);

  EXPECT_TRUE(PostMessageW(proxy, kFinish, 0, 0));
  // Exit code 0 says the child's own checks held. Waiting here also ensures the process has ended
  // before the checks on its stale proxy.
  EXPECT_EQ(vxtest::WaitChild(pid), 0);
  EXPECT_FALSE(PostMessageW(proxy, kPosted, 1, 2));
  EXPECT_FALSE(IsWindow(proxy));
  EXPECT_EQ(FindWindowW(nullptr, Utf8ToUtf16(title).c_str()), nullptr);
  EXPECT_EQ(WindowFiles(), 0u);
}

TEST(RemoteWindow, FilesOfADeadProgramAreSweptAway) {
  const std::string title = "VexloCrashed-" + std::to_string(getpid());
  int pid = vxtest::SpawnChild("window_crash", {title});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(vxtest::WaitChild(pid), 0);
  EXPECT_EQ(WindowFiles(), 1u);  // left behind
  // The lookup itself does the sweeping: one file is counted before it and none after, so the
  // order of these three checks matters.
  EXPECT_EQ(FindWindowW(nullptr, Utf8ToUtf16(title).c_str()), nullptr);
  EXPECT_EQ(WindowFiles(), 0u);
}

TEST(RemoteWindow, OwnTitledWindowsAreFoundLocallyAndPublishedUnderTheirTitle) {
  HWND w = MakeWindow(u"VexloLocalTitled");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(FindWindowW(nullptr, u"VexloLocalTitled"), w);
  EXPECT_EQ(WindowFiles(), 1u);
  SetWindowTextW(w, u"");  // no title: not reachable from outside
  EXPECT_EQ(WindowFiles(), 0u);
  SetWindowTextW(w, u"VexloAgain");
  EXPECT_EQ(WindowFiles(), 1u);
  DestroyWindow(w);
  EXPECT_EQ(WindowFiles(), 0u);
}

TEST(WindowWire, RequestBytesAreAsDocumented) {
  wire::Request r;
  r.kind = wire::kSend;
  // Eight different bytes, so any swap in the byte order shows up in the comparison.
  r.window = 0x0102030405060708ull;
  r.message = WM_COPYDATA;
  r.wParam = 0;
  r.lParam = 0xFFFFFFFFFFFFFFFEull;  // -2
  r.dwData = 81;
  r.data = {0xAA, 0xBB};
  const std::vector<uint8_t> expected = {0x56, 0x58, 0x57, 0x4D, 3,    0,    0,    0,     // magic, kind
                                         0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // window
                                         0x4A, 0,    0,    0,                             // message
                                         0,    0,    0,    0,    0,    0,    0,    0,     // wParam
                                         0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // lParam
                                         81,   0,    0,    0,    0,    0,    0,    0,     // dwData
                                         2,    0,    0,    0,    0xAA, 0xBB};             // length, data
  auto bytes = wire::EncodeRequest(r);
  // The fixed part takes 48 bytes, with the data length at offset 44 and the data from 48 on, low
  // byte first throughout. Two data bytes make 50.
  EXPECT_EQ(bytes, expected);
  wire::Request back;
  ASSERT_TRUE(wire::DecodeRequest(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(back.window, r.window);
  EXPECT_EQ(back.lParam, r.lParam);
  EXPECT_EQ(back.data, r.data);
}

TEST(WindowWire, MalformedRequestsAreRefused) {
  wire::Request r;
  r.kind = wire::kPost;
  r.data = {1, 2, 3};
  const auto good = wire::EncodeRequest(r);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
  };
  // Each entry spoils a single thing in a good record of 51 bytes. Byte 47 is the top byte of the
  // length, so 3 becomes 0xFF000003, far more than the record holds.
  const Case cases[] = {
      {"truncated header", [](auto& b) { b.resize(20); }},
      {"truncated data", [](auto& b) { b.pop_back(); }},
      {"trailing byte", [](auto& b) { b.push_back(0); }},
      {"wrong magic", [](auto& b) { b[0] ^= 1; }},
      {"kind 0", [](auto& b) { b[4] = 0; }},
      {"kind 4", [](auto& b) { b[4] = 4; }},
      {"huge length", [](auto& b) { b[47] = 0xFF; }},
      {"empty", [](auto& b) { b.clear(); }},
  };
  wire::Request out;
  // The untouched record has to decode first, otherwise the refusals below would prove nothing.
  ASSERT_TRUE(wire::DecodeRequest(good.data(), good.size(), &out));
  for (const auto& c : cases) {
    auto b = good;
    c.spoil(b);
    EXPECT_FALSE(wire::DecodeRequest(b.data(), b.size(), &out)) << c.what;
  }
}

TEST(WindowWire, RepliesRoundTripAndMalformedOnesAreRefused) {
  wire::Reply r;
  r.status = 0;
  r.result = -7;
  r.threadId = 1234;
  r.title = "VexloCNC";
  r.className = "Node";
  auto b = wire::EncodeReply(r);
  // 20 fixed bytes, then each string behind its 4-byte length: 8 for the title and 4 for the class
  // name, 40 in all.
  ASSERT_EQ(b.size(), 20u + 4 + 8 + 4 + 4);
  wire::Reply back;
  ASSERT_TRUE(wire::DecodeReply(b.data(), b.size(), &back));
  EXPECT_EQ(back.result, -7);
  EXPECT_EQ(back.threadId, 1234u);
  EXPECT_EQ(back.title, "VexloCNC");
  EXPECT_EQ(back.className, "Node");
  // Tries every shorter length from 0 to 39, so a cut inside a number, a length or a string is
  // refused alike.
  for (size_t cut = 0; cut < b.size(); ++cut) EXPECT_FALSE(wire::DecodeReply(b.data(), cut, &back)) << cut;
  auto longTitle = b;
  // The length goes from 8 to 255 while only 16 bytes follow it.
  longTitle[20] = 0xFF;  // title length far beyond the record
  EXPECT_FALSE(wire::DecodeReply(longTitle.data(), longTitle.size(), &back));
}
