// The engine's Device and DeviceObject objects and the client's services in
// one process (mobile mode): the engine created by its ProgID, a user who
// logs in, opens a form and enters a value, and the form's Basic script that
// then asks GPS, writes and reads a file, opens and writes a serial port (a
// pseudo-terminal pair) and creates, calls and releases an object installed
// on the device. The script shows what it got in the engine's message box.
#include <sstream>
#include <string>

#include "client/shell/CappHeadless.h"
#include "client/shell/CappWindows.h"
#include "common/CmCommon.h"
#include "interfaces/EngineWindow.h"
#include "platform/com/Activation.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Library.h"
#include "tests/client/services/PtyPair.h"
#include "tests/client/services/ServiceTestUtil.h"
#include "tests/support/appdb/AppDbFixture.h"
#include "tests/support/TestSupport.h"

using namespace servicetest;

namespace {

constexpr const char16_t* kScript =
    u"Option Explicit\r\n"
    u"Private Sub Item_OnEnter(Rsp, Cancel, ErrMsg)\r\n"
    u"  Dim r, lo, la, he, al, sp, d, o, sums, texts\r\n"
    u"  r = \"gps=\" & Device.GetGPSInfo(lo, la, he, al, sp) & \":\" & lo\r\n"
    u"  Device.EnableGPS True\r\n"
    u"  r = r & \"|write=\" & Device.WriteFile(\"%APPDATA%\\scan.txt\", \"label \" & Rsp, True)\r\n"
    u"  r = r & \"|read=\" & Device.ReadFile(\"%APPDATA%\\scan.txt\", d) & \":\" & d\r\n"
    u"  r = r & \"|open=\" & Device.SetCommPort(True, 3, 9600, 8, 1, 3, 0, 10)\r\n"
    u"  r = r & \"|send=\" & Device.SendCommPort(\"ping \" & Rsp, 3)\r\n"
    u"  Set o = New DeviceObject\r\n"
    u"  o.Name = \"VexloTest.Hosted\"\r\n"
    u"  r = r & \"|create=\" & o.Create()\r\n"
    u"  sums = Array(20, 22)\r\n"
    u"  r = r & \"|add=\" & o.Execute(\"Add\", sums) & \":\" & o.ReturnValue\r\n"
    u"  texts = Array(Rsp)\r\n"
    u"  r = r & \"|stamp=\" & o.Execute(\"Stamp\", texts) & \":\" & texts(0)\r\n"
    u"  r = r & \"|fire=\" & o.Execute(\"Fire\", Array(Rsp, 2))\r\n"
    u"  r = r & \"|wrong=\" & o.Execute(\"Add\", Array(1, 2, 3))\r\n"
    u"  r = r & \"|release=\" & o.Release()\r\n"
    u"  r = r & \"|close=\" & Device.SetCommPort(False, 3)\r\n"
    u"  Cancel = True\r\n"
    u"  ErrMsg = r\r\n"
    u"End Sub\r\n";

bool BuildDb() {
  appdb::AppDbBuilder db;
  db.User(u"demo", u"demo", u"Main").EnvProp(59, u"Standard").EnvProp(35, u"1");
  db.Menu(u"Main", u"Main Menu", {{u"Devices", u"Devices"}});
  db.Form(u"Devices", appdb::DesignedFormRecord(u"Devices", u"Device services", {{1, u"Item", u"Item"}}, u"FFFFFF"),
          kScript);
  std::string error;
  const bool ok = db.Build(&error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

HRESULT RegisterServer(const char16_t* module) {
  HMODULE lib = LoadLibraryW(module);
  if (!lib) return E_FAIL;
  auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(lib, "DllRegisterServer"));
  const HRESULT hr = reg ? reg() : E_FAIL;
  FreeLibrary(lib);
  return hr;
}

class EngineDevices : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    vx::SetVirtualClock(true);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    g_Common.InitFolders(u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", u"Client.ini");
    ASSERT_TRUE(BuildDb());
    // The engine, its script engine and the object installed on the device.
    for (const char16_t* module : {u"VexloEnv.dll", u"vx_script.dll", u"VxHostedFixture.dll"})
      ASSERT_EQ(RegisterServer(module), S_OK);
  }
  void TearDown() override {
    // The shell's end lets the engine run its shut-down to the end (a quit
    // in the queue, which the re-entry injector may post, is no sign of it).
    shell.Shutdown();
    EXPECT_EQ(FindWindowW(nullptr, kEngineWindowTitle), nullptr) << "the engine ended with the shell";
    vx::SetVirtualClock(false);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    CoUninitialize();
  }
};

TEST_F(EngineDevices, AFormsScriptUsesTheDevicesServices) {
  Pty port;
  ASSERT_FALSE(port.slave.empty());
  shell.PortService().SetDevicePath(3, port.slave);
  // The port's pauses after a write would wait for a clock only the session
  // moves, between its steps: they are counted instead.
  std::vector<DWORD> pauses;
  shell.PortService().SetPause([&pauses](DWORD ms) { pauses.push_back(ms); });
  CappStartOptions options;
  options.batch = true;
  ASSERT_TRUE(shell.Init(u"00000000-0000-0000-0000-000000000040", options));
  g_splashWnd.Release(true);
  ASSERT_TRUE(shell.IsMobileMode());

  std::ostringstream out;
  const CappHeadlessResult r = RunHeadlessScript(
      shell,
      "wait 3000\ntype demo\nkey tab\nwait 200\ntype demo\nkey enter\nwait 3000\nexpect VxMenu\nkey enter\n"
      "wait 3000\nexpect Devices\ndialog key enter\ntype A-1\nkey enter\nwait 500\n",
      vxtest::Root() + "/vexlo-devices", out, 20);
  EXPECT_TRUE(r.ok) << out.str();
  // GPS refuses positions on this client; the rest answered as asked. The
  // call with more arguments than the method takes is refused.
  EXPECT_NE(out.str().find("\"Vexlo Message\": gps=False:0|write=True|read=True:label A-1|open=True|send=True|"
                           "create=True|add=True:42|stamp=True:stamped:A-1|fire=True|wrong=False|release=True|"
                           "close=True"),
            std::string::npos)
      << out.str();
  // What the script sent through the port reached the device's end.
  const Bytes sent = port.Received(8);
  EXPECT_EQ(std::string(sent.begin(), sent.end()), "ping A-1");

  // The object's event went to the engine on the hosted-object channel,
  // ahead of the release's reply.
  const Bytes event = ExpectBytes().i32(0).u8(4).text("Scanned").text("Code\x01Qty").u8(2)
                          .i16(VT_BSTR).text("A-1").i16(VT_I4).i32(2).b;
  size_t eventAt = replies.size(), releaseAt = replies.size();
  for (size_t i = 0; i < replies.size(); ++i) {
    const Bytes& b = replies[i].bytes;
    if (replies[i].service != kChanDeviceObject || b.empty()) continue;
    if (Bytes(b.begin() + 1, b.end()) == event) eventAt = i;
    if (b.size() == 5 && b[1] == 3 && b[4] == 1) releaseAt = i;
  }
  ASSERT_LT(eventAt, replies.size());
  ASSERT_LT(releaseAt, replies.size());
  EXPECT_LT(eventAt, releaseAt);
  EXPECT_EQ(shell.ComHost().ObjectCount(), 0u);
}

}  // namespace
