// What reaches the engine window from outside its timer: records copied by
// other programs, coded notices, received data of every channel, module text
// requests of the script engine, and the error report.
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "net/CsktBase.h"
#include "tests/engine/runtime/EngineTestUtil.h"
#include "tests/support/TestSupport.h"

using namespace enginetest;

namespace {

constexpr UINT kChildDone = WM_USER + 40;
bool g_childDone = false;

LRESULT CALLBACK DoneProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == kChildDone) {
    g_childDone = true;
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

std::u16string DoneTitle(int pid) { return Utf8ToUtf16("VexloTestDone-" + std::to_string(pid)); }

// Polls for a window of another program in real time (its start is not ours to drive).
HWND AwaitWindow(const std::u16string& title) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (HWND h = FindWindowW(nullptr, title.c_str())) return h;
    usleep(5000);
  }
  return nullptr;
}

LRESULT Copy(HWND to, ULONG_PTR code, const Bytes& bytes) {
  COPYDATASTRUCT cds{code, static_cast<DWORD>(bytes.size()), bytes.empty() ? nullptr : const_cast<BYTE*>(bytes.data())};
  return SendMessageW(to, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
}

CmEnvironment& Env(ioMC* e) { return e->Environment(); }

}  // namespace

// Another program: finds the engine by its title and copies records to it,
// the hostile ones first, then tells the test it is done.
VEXLO_TEST_CHILD(engine_copydata) {
  HWND engine = AwaitWindow(kEngineWindowTitle);
  HWND done = AwaitWindow(DoneTitle(std::stoi(args.at(0))));
  if (!engine || !done) return 10;
  Copy(engine, kSysMsgPromptData, {});                                   // nothing at all
  Copy(engine, kSysMsgPromptData, {2, 0, 1, 0});                         // shorter than its head
  Copy(engine, kSysMsgEndSession, {0, 0, 0, 0, 0, 0});                   // another code: not the session's end
  Copy(engine, kSysMsgDataWaiting, {0, 0, 0, 0, 0});                     // nor data waiting
  Copy(engine, kSysMsgPromptData, {2, 0, 9, 0, 1, 'b', 'a', 'd'});        // prompt past the form's last one
  Copy(engine, kSysMsgPromptData, {1, 0, 1, 0, 1, 'z', 'z'});             // another kind: skipped
  Copy(engine, kSysMsgPromptData, {2, 0, 2, 0x12, 0x34, 'A', 'B', 'C'});  // the one that counts
  PostMessageW(done, kChildDone, 0, 0);
  return 0;
}

TEST(EngineWindow, AnotherProgramFindsItByTitleAndOnlySoundPromptDataCounts) {
  auto e = vx::ComPtr<ioMC>::Adopt(new ioMC());
  ASSERT_TRUE(Env(e.Get()).m_ScriptHost.Create());
  Env(e.Get()).m_nPromptCount = 3;
  WNDCLASSW wc{};
  wc.lpfnWndProc = DoneProc;
  wc.lpszClassName = u"VxTestDone";
  RegisterClassW(&wc);
  HWND done = CreateWindowW(u"VxTestDone", DoneTitle(getpid()).c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            nullptr, nullptr);
  ASSERT_NE(done, nullptr);
  g_childDone = false;
  int pid = vxtest::SpawnChild("engine_copydata", {std::to_string(getpid())});
  ASSERT_GT(pid, 0);
  MSG m;
  while (!g_childDone && GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  EXPECT_EQ(vxtest::WaitChild(pid), 0);
  CmEnvironment& env = Env(e.Get());
  // Without a form to show it the data goes nowhere, and nothing breaks.
  EXPECT_FALSE(env.m_ScriptHost.IsStopRequested());
  EXPECT_FALSE(env.m_bStop);
  DestroyWindow(done);
}

TEST(EngineWindow, CodedNoticesTakeTheirEffect) {
  auto e = vx::ComPtr<ioMC>::Adopt(new ioMC());
  CmEnvironment& env = Env(e.Get());
  ASSERT_TRUE(env.m_ScriptHost.Create());
  HWND w = env.m_ScriptHost.GetHwnd();
  env.m_hHostWnd = w;
  env.m_nDeviceNo = 7;
  vx::wintest::StartPostLog();
  SendMessageW(w, EngineMessage(kSysMsgSuspendCollection), 1, 0);
  SendMessageW(w, EngineMessage(kSysMsgCommandByte), 0, 0xF3);
  SendMessageW(w, EngineMessage(kSysMsgClientActive), 0, 0);  // inactive
  SendMessageW(w, kEngineMsgLast, 5, 5);  // no such code: nothing
  PostMessageW(w, EngineMessage(kSysMsgDebugAddress), 0, 0x0A000001);
  PostMessageW(w, EngineMessage(kSysMsgDebugPort), 0, 21097);
  PostMessageW(w, EngineMessage(kSysMsgDebugConnect), 0, 0);
  vx::wintest::RunUntilIdle();
  std::vector<MSG> posted = vx::wintest::TakePostLog();
  vx::wintest::StopPostLog();
  EXPECT_TRUE(env.m_bSuspended);
  EXPECT_EQ(env.m_nCommandByte, 0xF3);
  EXPECT_FALSE(env.m_bClientActive);
  EXPECT_EQ(env.ScreenState().Refresh(), kRefreshRebuild | kRefreshEnd);
  EXPECT_EQ(env.m_nDebugHost, 0x0A000001);
  EXPECT_EQ(env.m_nDebugPort, 21097);
  EXPECT_TRUE(env.m_bDebugConnectRequest);
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(posted[0].message, kMsgCollection);
  EXPECT_EQ(posted[0].wParam, 7u);
  EXPECT_EQ(posted[0].lParam, 3);
  EXPECT_FALSE(env.m_bStop);
  SendMessageW(w, kMsgSessionNotice, CsktBase::kEventUnknownCommand, 0xF5);  // the host session's command byte
  EXPECT_EQ(env.m_nCommandByte, 0xF5);
  SendMessageW(w, EngineMessage(kSysMsgEndSession), 0, 0);
  EXPECT_TRUE(env.m_bStop);
  EXPECT_TRUE(env.m_ScriptHost.IsStopRequested());
}

TEST(EngineReceived, ChannelZeroBecomesClientInputAndBadLengthsEndTheWalk) {
  struct Case {
    const char* name;
    LONG kind;
    Bytes received;
    Bytes input;
  } cases[] = {
      {"graphic: bare bytes", kClientGraphic, {0, 0, 0, 0, 2, 'a', 'b', 3, 0, 0, 0, 1, 'x', 0, 0, 0, 0, 1, 'c'},
       {'a', 'b', 'c'}},
      {"voice: length blocks", kClientVoice, {0, 0, 0, 0, 1, 'a'}, {0, 0, 0, 1, 'a'}},
      {"length past the end", kClientGraphic, {0, 0, 0, 0, 1, 'a', 0, 0x7F, 0xFF, 0xFF, 0xFF, 'b'}, {'a'}},
      {"negative length", kClientGraphic, {0, 0xFF, 0xFF, 0xFF, 0xFE, 'b', 'c'}, {}},
      {"cut in its head", kClientGraphic, {0, 0, 0, 0, 1, 'a', 0, 0, 0}, {'a'}},
  };
  for (const Case& c : cases) {
    CmEnvironment env;
    env.m_nClientKind = c.kind;
    env.m_Received.SetData(c.received.data(), static_cast<LONG>(c.received.size()));
    env.ProcessReceived(false);
    Bytes got(env.m_ClientInput.GetBuffer(), env.m_ClientInput.GetBuffer() + env.m_ClientInput.GetLength());
    EXPECT_EQ(got, c.input) << c.name;
    EXPECT_EQ(env.m_Received.GetLength(), 0) << c.name;
  }
}

TEST(EngineReceived, InputSentBeforeTheStartIsCollectedByIt) {
  ASSERT_TRUE(appdb::AppDbBuilder().Build());
  auto e = vx::ComPtr<ioMC>::Adopt(new ioMC());
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(e->Init(0, 0, &ok), S_OK);
  SAFEARRAY* data = MakeArray({18, 0, 0, 0, 1, 0xE0, 0, 0, 2, 0x80});  // the client's screen: 480 x 640
  e->SendData(0, &data, &ok);
  SafeArrayDestroy(data);
  vx::SetVirtualClock(true);
  vx::wintest::RunUntilIdle();  // 1531 arrives before the start: the data stays at the host
  EXPECT_EQ(e->Inbox().GetLength(), 15);
  Tick(3);
  EXPECT_TRUE(Env(e.Get()).m_bAppInitialised);
  EXPECT_EQ(e->Inbox().GetLength(), 0);
  Tick();  // the main loop takes the record
  EXPECT_EQ(Env(e.Get()).m_nScreenWidth, 480);
  EXPECT_EQ(Env(e.Get()).m_nScreenHeight, 640);
  EXPECT_TRUE(ShutDownAndDrain(e.Get()));
  vx::SetVirtualClock(false);
}

TEST(EngineModules, OfferedTextsStoredModulesAndTheDefault) {
  appdb::AppDbBuilder db;
  db.Module(u"Common", u"Public X");
  ASSERT_TRUE(db.Build());
  auto e = vx::ComPtr<ioMC>::Adopt(new ioMC());
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(e->Init(0, 0, &ok), S_OK);
  CmScriptHost& host = Env(e.Get()).m_ScriptHost;
  CstrBuf text;
  host.GetModuleText(u"**Main", text);
  EXPECT_EQ(std::u16string(text.GetBuffer()), u"Option Explicit");
  host.GetModuleText(u"**Common", text);
  EXPECT_EQ(std::u16string(text.GetBuffer()), u"Public X");
  host.SetValue(u"Main", u"Dim A");
  host.SetValue(u"Other", u"Dim O");
  host.SetValue(u"MAIN", u"Dim B");  // replaces the earlier offer of the same name
  host.GetModuleText(u"**main", text);
  EXPECT_EQ(std::u16string(text.GetBuffer()), u"Dim B");
  host.GetModuleText(u"**Other", text);
  EXPECT_EQ(std::u16string(text.GetBuffer()), u"Dim O");
  host.SetValue(u"Common", u"");
  host.GetModuleText(u"**Common", text);
  EXPECT_EQ(std::u16string(text.GetBuffer()), u"Option Explicit");  // offered empty
  EXPECT_TRUE(ShutDownAndDrain(e.Get()));
}

TEST(EngineErrors, ReportErrorFormatsTextsAndNumbersOnly) {
  CmEnvironment env;
  env.m_strUserId.SetText(u"ann");
  size_t before = LoggedErrors().size();
  env.ReportError(u"Qty %d of %s (%x) %s", 7, u"Qty", 255, reinterpret_cast<const WCHAR*>(12));
  std::vector<std::string> log = LoggedErrors();
  ASSERT_EQ(log.size(), before + 1);
  EXPECT_EQ(log.back(), "Qty 7 of Qty (255) ");  // %x is decimal; a small number is no text
}

TEST(EngineEnvironment, ScreenSequenceWrapsAfter254) {
  CmEnvironment env;
  SetScreenSequence(env.ScreenState(), 253);
  env.ScreenState().NextSequence();
  EXPECT_EQ(env.ScreenState().Sequence(), 254);
  env.ScreenState().NextSequence();
  EXPECT_EQ(env.ScreenState().Sequence(), 0);
}
