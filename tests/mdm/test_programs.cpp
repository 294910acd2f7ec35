// The device-management library and the other programs of the device, across
// processes through the window layer: stopping the client and configuration
// programs by their window titles before an installation, and the debugging
// client start that posts the development environment's address to the
// engine's batch window. The programs are the stand-in client built beside
// this test (it opens its window as the client does).
#include <cstdlib>
#include <future>
#include <thread>
#include <fstream>
#include <sstream>

#include "mdm/CmdmSession.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Sync.h"
#include "platform/registry/Registry.h"
#include "platform/window/Window.h"
#include "tests/data/AppDbTestUtil.h"
#include "tests/mdm/MdmTestUtil.h"
#include "tests/support/TestSupport.h"

using namespace mdmtest;

namespace {

// A window of this program on a thread of its own that takes no messages
// until told to go (WM_QUIT stays in its queue).
struct Winthread {
  explicit Winthread(const WCHAR* title) {
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.lpszClassName = u"VexloStays";
      return RegisterClassW(&wc) != 0;
    }();
    if (!registered) return;
    std::promise<HWND> made;
    auto got = made.get_future();
    thread = std::thread([&made, title, this] {
      HWND hwnd = CreateWindowExW(0, u"VexloStays", title, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
      made.set_value(hwnd);
      go.get_future().wait();
      if (hwnd) DestroyWindow(hwnd);
    });
    window = got.get();
  }
  ~Winthread() {
    go.set_value();
    if (thread.joinable()) thread.join();
  }
  HWND window = nullptr;
  std::promise<void> go;
  std::thread thread;
};

}  // namespace

TEST(StopProgramByTitle, TheProgramIsEndedWhetherItWouldCloseOrNot) {
  EXPECT_TRUE(StopProgramByTitle(u"Vexlo Nothing Here", 0));  // no such window: nothing to stop
  // One that would close when asked, and one that answers a close with a
  // question (as the client and the configuration program do): both end.
  const std::vector<std::u16string> kinds[] = {{u"-title", u"Vexlo Stopped"},
                                               {u"-title", u"Vexlo Stopped", u"-refuse"}};
  for (const auto& args : kinds) {
    HANDLE program = StartStandIn(args);
    ASSERT_NE(program, nullptr);
    ASSERT_NE(AwaitWindow(u"Vexlo Stopped"), nullptr);
    EXPECT_TRUE(StopProgramByTitle(u"Vexlo Stopped", kProgramWaitMs));
    EXPECT_EQ(FindWindowW(nullptr, u"Vexlo Stopped"), nullptr);
    EXPECT_EQ(ExitCode(program), 0);  // the code the program is ended with
  }
}

// A window of the calling program itself is not ended with it: it is sent
// WM_QUIT, and one whose thread does not leave is reported after the time-out.
TEST(StopProgramByTitle, AWindowOfTheCallerThatStaysIsReportedAfterTheTimeOut) {
  Winthread stays(u"Vexlo Own");
  ASSERT_NE(stays.window, nullptr);
  EXPECT_FALSE(StopProgramByTitle(u"Vexlo Own", 300));
  EXPECT_TRUE(IsWindow(stays.window));
}

// The installation stops both programs first; one that will not stop fails it
// with the program's message before the data file is read.
TEST(StopProgramByTitle, InstallationStopsTheProgramsOrFailsWithTheProgramsMessage) {
  const std::string bdf = vxtest::Root() + "/stop.bdf";
  appdbtest::WriteBytes(bdf, std::string("\x01\x00\x00\x13\xd8", 5));  // the version section alone
  const Bytes request = ExpectBytes().u8(7).text("\\stop.bdf").b;

  HANDLE client = StartStandIn({u"-title", u"Vexlo Client"});
  HANDLE config = StartStandIn({u"-title", u"Vexlo Configuration"});
  ASSERT_NE(AwaitWindow(u"Vexlo Client"), nullptr);
  ASSERT_NE(AwaitWindow(u"Vexlo Configuration"), nullptr);
  Answer answer = Execute(request);
  EXPECT_EQ(*answer.reply, ExpectBytes().u8(7).u8(1).b);
  EXPECT_EQ(ExitCode(client), 0);
  EXPECT_EQ(ExitCode(config), 0);

  struct Case {
    const WCHAR* title;
    const char* message;
  } cases[] = {
      {u"Vexlo Client", "unable to stop the Vexlo client session, BDF import failed"},
      {u"Vexlo Configuration", "unable to stop the Vexlo configuration session, BDF import failed"},
  };
  for (const Case& c : cases) {
    Winthread stays(c.title);  // a window that neither ends nor leaves
    ASSERT_NE(stays.window, nullptr);
    CmdmSession session;
    session.SetStopWait(300);
    CbyteBuf bytes;
    bytes.WriteBytes(request.data(), static_cast<LONG>(request.size()));
    SAFEARRAY* reply = nullptr;
    EXPECT_FALSE(session.Dispatch(bytes, &reply));
    ASSERT_NE(reply, nullptr);
    CbyteBuf got;
    got.AttachSafeArray(reply);
    EXPECT_EQ(vxtest::Written(got), Failure(7, c.message));
    got.Detach();
    SafeArrayDestroy(reply);
  }
}

// The install folder the library reads, set for the whole program: the library
// reads it once per process (a library loaded again may keep its globals), so
// it must be in place before the first request of any test. A folder of the
// device root, so that the files the library checks for are the test's own
// (the program itself is found beside this test, as the platform finds programs).
class InstallFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string folder = u"\\Install";
    RegSetValueExW(key, u"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    CreateDirectoryW(folder.c_str(), nullptr);
  }
};
[[maybe_unused]] const auto* g_installFolder = ::testing::AddGlobalTestEnvironment(new InstallFolder);

class DebugClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const WCHAR* file : {kClient, kEngine}) DeleteFileW(file);
    std::remove((vxtest::Root() + "/batch.txt").c_str());
  }
  static void Touch(const WCHAR* device) { appdbtest::WriteBytes(vx::DeviceToLinuxPath(device), "program"); }
  static constexpr const WCHAR* kClient = u"\\Install\\VexloClient.exe";
  static constexpr const WCHAR* kEngine = u"\\Install\\VexloEnv.dll";
  // 09, address, port.
  const Bytes request = ExpectBytes().u8(9).text("127.0.0.1").i32(4321).b;
  // What the batch window got: 1575 with the address in network byte order, 1576 the port, 1577.
  const std::string posted = "1575 0 " + std::to_string(0x0100007F) + "\n1576 0 4321\n1577 0 0\n";
};

TEST_F(DebugClientTest, MissingProgramsAreNamed) {
  EXPECT_EQ(*Execute(request).reply, Failure(9, "Vexlo mobile client not installed on this device!"));
  Touch(kEngine);
  EXPECT_EQ(*Execute(request).reply, Failure(9, "Vexlo mobile client not installed on this device!"));
  DeleteFileW(kEngine);
  Touch(kClient);
  EXPECT_EQ(*Execute(request).reply, Failure(9, "Vexlo mobile engine not installed on this device!"));
  EXPECT_EQ(BatchLog(), "");
}

TEST_F(DebugClientTest, TheClientStartsInBatchModeAndItsBatchWindowGetsTheAddressPortAndStartInOrder) {
  Touch(kClient);
  Touch(kEngine);
  Answer answer = Execute(request);
  EXPECT_TRUE(answer.result);
  EXPECT_EQ(*answer.reply, ExpectBytes().u8(9).u8(1).b);
  // The stand-in opens the batch window only when started with "-batch", and
  // ends after the start message.
  for (int i = 0; i < 4000 && BatchLog().size() < posted.size(); ++i) Sleep(5);
  EXPECT_EQ(BatchLog(), posted);
}

TEST_F(DebugClientTest, ARunningBatchWindowGetsTheMessagesAndNothingIsStarted) {
  Touch(kClient);
  Touch(kEngine);
  HANDLE running = StartStandIn({u"-batch"});
  ASSERT_NE(AwaitWindow(u"VexloBATCH"), nullptr);
  EXPECT_EQ(*Execute(request).reply, ExpectBytes().u8(9).u8(1).b);
  EXPECT_EQ(ExitCode(running), 0);  // it had the start message
  EXPECT_EQ(BatchLog(), posted);    // from one program only
  EXPECT_EQ(FindWindowW(nullptr, u"VexloBATCH"), nullptr);
}

// A client that never opens its batch window: the command gives up after its
// wait (ten seconds on the clock) with the failure, and nothing is posted.
TEST_F(DebugClientTest, AClientThatNeverOpensItsBatchWindowFailsTheCommand) {
  Touch(kClient);
  Touch(kEngine);
  setenv("VEXLO_STANDIN_NO_WINDOW", "1", 1);
  Answer answer = Execute(request);
  unsetenv("VEXLO_STANDIN_NO_WINDOW");
  EXPECT_FALSE(answer.result);
  EXPECT_EQ(*answer.reply, Failure(9, "Debugging session could not be started"));
  EXPECT_EQ(BatchLog(), "");
}
