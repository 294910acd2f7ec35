// The engine as a client program meets it: registered, created by its ProgID,
// started by its window's ticks on the virtual clock and shut down again.
#include "tests/engine/runtime/EngineTestUtil.h"
#include "tests/support/ClockDriver.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/runtime/CmClient.h"
#include "engine/runtime/CmEnvironment.h"
#include "engine/runtime/CmFormScreen.h"
#include "engine/runtime/CmForms.h"
#include "engine/runtime/CmMsgBox.h"
#include "engine/script/EnvExtensions.h"
#include "engine/script/classes/CvbaPrompt.h"
#include "interfaces/ScreenWire.h"
#include "interfaces/ThemeProps.h"
#include "net/CsktBase.h"

#include "platform/kernel/Library.h"
#include "platform/net/Winsock.h"
#include "platform/registry/Registry.h"

using namespace enginetest;

namespace {

// Makes `engine` of `made`, with a sink for what it sends, starts it as the
// client does and lets it run past its first screen. False when it cannot.
template <class Engine>
bool StartEngine(vx::ComPtr<Engine>& engine, vx::ComPtr<EventSink>& sink, Engine* made) {
  engine = vx::ComPtr<Engine>::Adopt(made);
  sink = vx::ComPtr<EventSink>::Adopt(new EventSink());
  if (Advise(engine->GetUnknown(), sink->GetUnknown()) == 0) return false;
  VARIANT_BOOL ok = VARIANT_FALSE;
  if (engine->Init(0, 0, &ok) != S_OK) return false;
  Tick(3);
  return true;
}

LRESULT CALLBACK SplashProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// The client's splash window, told to close once the application has started.
HWND MakeSplash() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = SplashProc;
  wc.lpszClassName = u"VxTestSplash";
  RegisterClassW(&wc);
  return CreateWindowW(u"VxTestSplash", u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

std::vector<MSG> PostsOf(const std::vector<MSG>& log, UINT message) {
  std::vector<MSG> out;
  for (const MSG& m : log)
    if (m.message == message) out.push_back(m);
  return out;
}

bool BuildLoginDb() {
  appdb::AppDbBuilder db;
  db.User(u"ann", u"secret", u"Main").EnvProp(59, u"Standard");
  std::string error;
  bool ok = db.Build(&error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

class VirtualClock : public ::testing::Test {
 protected:
  void SetUp() override { vx::SetVirtualClock(true); }
  void TearDown() override {
    vx::SetVirtualClock(false);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
};

// A host that refuses the connection (device number 0).
class RefusingEngine : public ioMC {
 public:
  STDMETHODIMP vxcConnect(LONG, LONG, LONG*, SAFEARRAY** info, SAFEARRAY**) override {
    CbyteBuf rec;
    rec.WriteLong(0);
    rec.WriteLong(kClientGraphic);
    rec.SetReadPos(0);
    if (*info) SafeArrayDestroy(*info);
    *info = rec.ToSafeArray();
    return S_OK;
  }
};

}  // namespace

TEST_F(VirtualClock, ClientCreatesTheEngineByProgIdAndRunsItFromStartToQuit) {
  ASSERT_TRUE(BuildLoginDb());
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  HMODULE lib = LoadLibraryW(u"VexloEnv.dll");
  ASSERT_NE(lib, nullptr);
  auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(lib, "DllRegisterServer"));
  ASSERT_NE(reg, nullptr);
  ASSERT_EQ(reg(), S_OK);
  std::u16string typeLib;
  EXPECT_TRUE(vx::RegGetString(HKEY_CLASSES_ROOT, u"TypeLib\\{5E2A7C31-0500-4D43-006D-000000000000}\\1.0", nullptr,
                               typeLib));
  EXPECT_EQ(typeLib, u"Vexlo Mobile Environment");  // the version key holds the library's help text
  FreeLibrary(lib);

  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"VexloEnv.ioMC", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_ioMC);
  vx::ComPtr<IioMC> engine;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IioMC, engine.PutVoid()), S_OK);
  // The object comes from the library's own code, not from this program's copy.
  const void* vtable = *reinterpret_cast<void* const*>(engine.Get());
  EXPECT_EQ(vx::ModuleFromAddress(vtable), GetModuleHandleW(u"VexloEnv.dll"));
  auto* sink = new EventSink();
  auto sinkRef = vx::ComPtr<EventSink>::Adopt(sink);
  ASSERT_NE(Advise(engine.Get(), sink->GetUnknown()), 0u);

  HWND splash = MakeSplash();
  vx::wintest::StartPostLog();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(engine->Init(0, static_cast<LONG>(reinterpret_cast<LONG_PTR>(splash)), &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);
  HWND window = FindWindowW(nullptr, u"VexloBATCH");
  ASSERT_NE(window, nullptr);

  Tick();  // the first tick only counts
  EXPECT_EQ(sink->sizeAsked, 0);
  Tick();  // the second connects to the host: the client is asked its size
  EXPECT_EQ(sink->sizeAsked, 1);
  EXPECT_TRUE(PostsOf(vx::wintest::TakePostLog(), WM_USER + 501).empty());
  Tick();  // the main loop starts the application, which closes the splash
  std::vector<MSG> started = PostsOf(vx::wintest::TakePostLog(), WM_USER + 501);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].hwnd, splash);

  // Input waits in the inbox until the engine wakes for it.
  SAFEARRAY* input = MakeArray({1, 0, 0});
  ASSERT_EQ(engine->SendData(0, &input, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  SafeArrayDestroy(input);
  Tick();

  uint64_t stopAt = vx::ClockNow();
  ASSERT_EQ(engine->Shutdown(), S_OK);
  for (int i = 0; i < 100 && !vx::wintest::QuitPending(); ++i) Tick();
  EXPECT_TRUE(vx::wintest::QuitPending());
  EXPECT_LT(vx::ClockNow() - stopAt, 100u);  // nothing held the steps at their waits
  EXPECT_EQ(FindWindowW(nullptr, u"VexloBATCH"), nullptr);
  std::vector<MSG> states = PostsOf(vx::wintest::TakePostLog(), WM_USER + 510);
  vx::wintest::StopPostLog();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].hwnd, window);
  EXPECT_EQ(states[0].wParam, 1u);  // device number
  EXPECT_EQ(states[0].lParam, 0);   // the shut-down begins
  EXPECT_EQ(states[1].lParam, 1);   // and ends
  // The started application's first screen packet with its session records,
  // then the end of the session.
  ASSERT_EQ(sink->packets.size(), 2u);
  EXPECT_EQ(sink->packets[0].first, 0);
  ASSERT_GT(sink->packets[0].second.size(), 4u);
  EXPECT_EQ(sink->packets[0].second[0], 0x2F);
  EXPECT_EQ(sink->packets[0].second[3], 0x9A);
  EXPECT_EQ(sink->packets[1].first, 0);
  EXPECT_EQ(sink->packets[1].second, (Bytes{0xFF, 0xF3}));
  EXPECT_EQ(sink->log, (std::vector<std::string>{"size", "echo", "echo"}));

  engine.Reset();
  DestroyWindow(splash);
  CoFreeUnusedLibraries();
  CoUninitialize();
}

TEST_F(VirtualClock, ShutDownWaitsTwoSecondsForTheMainLoopAndFiveForTheScriptEngine) {
  ASSERT_TRUE(BuildLoginDb());
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  vx::ClassEntry busy{&CLSID_ScriptEngine, &vx::CreateComInstance<BusyScriptEngine>};
  auto factory = vx::ComPtr<IClassFactory>::Adopt(new vx::ClassFactory(busy));
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_ScriptEngine, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            S_OK);
  BusyScriptEngine::finished = 0;
  auto e = vx::ComPtr<ioMC>::Adopt(new ioMC());
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(e->Init(0, 0, &ok), S_OK);
  CmScriptHost& host = e->Environment().m_ScriptHost;
  ASSERT_NE(host.ScriptEngine(), nullptr);
  Tick(3);
  ASSERT_TRUE(e->Environment().m_bAppInitialised);

  e->Environment().m_nMainLoopDepth = 1;  // a run of the main loop that does not come back
  e->Shutdown();
  Tick();
  ASSERT_EQ(host.GetShutdownStep(), 1);
  Tick(1998);
  EXPECT_EQ(host.GetShutdownStep(), 1);
  Tick(2);  // 2000 ms after step 0
  EXPECT_EQ(host.GetShutdownStep(), 2);
  Tick();
  EXPECT_EQ(host.GetShutdownStep(), 3);
  Tick(4998);
  EXPECT_EQ(host.GetShutdownStep(), 3);  // the script engine never reports idle
  EXPECT_FALSE(vx::wintest::QuitPending());
  Tick(3);
  EXPECT_GE(host.GetShutdownStep(), 4);
  EXPECT_EQ(BusyScriptEngine::finished, 1);
  for (int i = 0; i < 100 && !vx::wintest::QuitPending(); ++i) Tick();
  EXPECT_TRUE(vx::wintest::QuitPending());
  EXPECT_FALSE(e->Environment().m_bAppInitialised);
  EXPECT_EQ(e->Environment().m_pHost.Get(), nullptr);
  e.Reset();
  CoRevokeClassObject(cookie);
  CoUninitialize();
}

TEST_F(VirtualClock, RefusedConnectionReportsAndShutsDown) {
  ASSERT_TRUE(BuildLoginDb());
  auto e = vx::ComPtr<ioMC>::Adopt(new RefusingEngine());
  HWND splash = MakeSplash();
  VARIANT_BOOL ok = VARIANT_FALSE;
  size_t logged = LoggedErrors().size();
  vx::wintest::StartPostLog();
  ASSERT_EQ(e->Init(0, static_cast<LONG>(reinterpret_cast<LONG_PTR>(splash)), &ok), S_OK);
  for (int i = 0; i < 100 && !vx::wintest::QuitPending(); ++i) Tick();
  EXPECT_TRUE(vx::wintest::QuitPending());
  EXPECT_TRUE(PostsOf(vx::wintest::TakePostLog(), WM_USER + 501).empty());  // never started
  vx::wintest::StopPostLog();
  std::vector<std::string> log = LoggedErrors();
  ASSERT_GT(log.size(), logged);
  EXPECT_EQ(log[logged], "Server object has rejected this connection");
  EXPECT_FALSE(e->Environment().m_bAppInitialised);
  e.Reset();
  DestroyWindow(splash);
}

namespace {

// A host session that notes what the engine asks of it.
std::vector<std::string> g_sessionCalls;

class StandInSession : public CmHostSession {
 public:
  void SetSecuritySettings(const WCHAR* text) override { g_sessionCalls.push_back("security " + Utf16ToUtf8(text)); }
  bool Open(LONG kind, HWND window) override {
    g_sessionCalls.push_back("open " + std::to_string(kind) + (window ? " window" : " none"));
    return true;
  }
  void SetDeviceAddress(const WCHAR* address) override { g_sessionCalls.push_back("address " + Utf16ToUtf8(address)); }
  void SetLocale(LCID) override { g_sessionCalls.push_back("locale"); }
  bool AttachSocket(const BYTE* d, LONG n) override {
    g_sessionCalls.push_back("attach " + std::string(reinterpret_cast<const char*>(d), static_cast<size_t>(n)));
    return true;
  }
  void Step() override { ++steps; }
  void Close() override { g_sessionCalls.push_back("close"); }
  static inline int steps = 0;
};

std::unique_ptr<CmHostSession> MakeStandIn() { return std::make_unique<StandInSession>(); }

// A server's host: connects the device and describes a socket for its session.
class ServerHost : public ioMC {
 public:
  STDMETHODIMP vxcConnect(LONG hWnd, LONG pid, LONG* server, SAFEARRAY** info, SAFEARRAY** socket) override {
    ioMC::vxcConnect(hWnd, pid, server, info, socket);
    *socket = MakeArray({'s', 'k', 't'});
    return S_OK;
  }
  STDMETHODIMP vxcReleaseSocket(LONG devNo, VARIANT_BOOL opened) override {
    released.push_back({devNo, opened});
    return S_OK;
  }
  std::vector<std::pair<LONG, VARIANT_BOOL>> released;
};

}  // namespace

TEST_F(VirtualClock, ASocketDescribedByTheHostOpensAHostSession) {
  appdb::AppDbBuilder db;
  db.Object(kObjSysFile, u"Security", u"1\x0004" u"0");
  ASSERT_TRUE(db.Build());
  CmHostSessionFactory before = SetHostSessionFactory(&MakeStandIn);
  MIB_IPADDRROW row{};
  const BYTE address[] = {10, 1, 2, 3};
  std::memcpy(&row.dwAddr, address, 4);
  std::vector<MIB_IPADDRROW> rows = {row};
  vx::net::SetIpAddrTableOverride(&rows);
  g_sessionCalls.clear();
  StandInSession::steps = 0;
  auto* host = new ServerHost();
  auto e = vx::ComPtr<ioMC>::Adopt(host);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(e->Init(0, 0, &ok), S_OK);
  Tick(2);
  EXPECT_EQ(g_sessionCalls, (std::vector<std::string>{"security 1\x04" "0", "open 1 window", "address 10.1.2.3",
                                                      "locale", "attach skt"}));
  ASSERT_EQ(host->released.size(), 1u);
  EXPECT_EQ(host->released[0], (std::pair<LONG, VARIANT_BOOL>{1, VARIANT_TRUE}));
  EXPECT_TRUE(e->Environment().m_bHostSession);
  Tick(3);
  EXPECT_GT(StandInSession::steps, 0);  // stepped by the ticks once the application runs
  // A notice that the link closed drops the session.
  SendMessageW(e->Environment().m_hEngineWnd, kMsgSessionNotice, CsktBase::kEventKeyExchangeFailed, 0);
  EXPECT_EQ(g_sessionCalls.back(), "close");
  EXPECT_FALSE(e->Environment().m_ScriptHost.HasSession());
  EXPECT_FALSE(e->Environment().m_bHostSession);
  EXPECT_TRUE(ShutDownAndDrain(e.Get()));
  e.Reset();
  SetHostSessionFactory(before);
  vx::net::SetIpAddrTableOverride(nullptr);
}

TEST_F(VirtualClock, WithoutASessionMakerADescribedSocketIsRefused) {
  ASSERT_TRUE(appdb::AppDbBuilder().Build());
  CmHostSessionFactory before = SetHostSessionFactory(nullptr);
  auto* host = new ServerHost();
  auto e = vx::ComPtr<ioMC>::Adopt(host);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(e->Init(0, 0, &ok), S_OK);
  Tick(2);
  ASSERT_EQ(host->released.size(), 1u);
  EXPECT_EQ(host->released[0].second, VARIANT_FALSE);
  EXPECT_FALSE(e->Environment().m_bHostSession);
  EXPECT_TRUE(ShutDownAndDrain(e.Get()));
  e.Reset();
  SetHostSessionFactory(before);
}

// A login form as the designer stores it: the form and two text boxes with
// their graphic design.
std::u16string LoginFormRecord() {
  return appdb::DesignedFormRecord(u"VxLogin", u"Login", {{1, u"User"}, {1, u"Password"}});
}

// The control definition record of one prompt as the screen stream carries
// it: type, number, page 1, no events, visible, z-order 0, then its blocks.
void Definition(Bytes& b, BYTE type, uint16_t number) {
  b.insert(b.end(), {type, static_cast<BYTE>(number >> 8), static_cast<BYTE>(number), 1, 0, 0, 0, 0, 1, 0, 0});
}
void Block(Bytes& b, int16_t l, int16_t t, int16_t w, int16_t h) {
  b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  for (int16_t v : {l, t, w, h, int16_t(0), int16_t(0)}) {
    b.push_back(static_cast<BYTE>(v >> 8));
    b.push_back(static_cast<BYTE>(v));
  }
  Long(b, 0);
  Long(b, 0);
  Long(b, 0);
}

TEST_F(VirtualClock, TheFirstPacketAfterTheStartRebuildsTheLoginForm) {
  appdb::AppDbBuilder db;
  db.Form(u"VxLogin", LoginFormRecord()).EnvProp(33, u"\\t").EnvProp(34, u";");
  ASSERT_TRUE(db.Build());
  vx::ComPtr<ioMC> e;
  vx::ComPtr<EventSink> sink;
  ASSERT_TRUE(StartEngine(e, sink, new ioMC()));
  ASSERT_EQ(sink->packets.size(), 1u);
  Bytes want = {0x2F, 1, 1};                   // full refresh, the login form's screen sequence
  want.insert(want.end(), {0x9A, 4, 0, 1, 0, 0});  // no host session, sequence, reply counter 0
  want.insert(want.end(), {0x9A, 5, 0, 0, 0, 0});  // the theme's text: none yet
  want.insert(want.end(), {0x9A, 25, 0, 0, 0, 0, 0x9A, 26, 0, 0, 0, 0, 0x9A, 27});
  String(want, "VxLogin");
  want.insert(want.end(), {0x9A, 6, 9, ';'});
  want.push_back('0');
  String(want, "VxLogin");
  want.insert(want.end(), {0, 3});  // the form and its two prompts
  // The form: title block and caption, form block, display-only, image alignment, image, scroll bars.
  Definition(want, 0, 0);
  Block(want, 0, 0, 240, 20);
  String(want, "Login");
  Block(want, 0, 0, 240, 320);
  want.insert(want.end(), {0, 0, 0, 0, 0, 0, 0});
  // The text boxes: label block and caption, field block, display-only, input
  // mask, SIP mode, value, selection (start row and column, end row and column).
  const struct {
    uint16_t number;
    const char* caption;
    int16_t top;
    BYTE mask;
    Bytes selection;
  } boxes[] = {{1, "User", 40, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, {2, "Password", 70, 0, {0, 0, 0, 0, 0, 0, 0, 0}}};
  for (const auto& box : boxes) {
    Definition(want, 1, box.number);
    Block(want, 10, box.top, 80, 20);
    String(want, box.caption);
    Block(want, 90, box.top, 140, 20);
    want.insert(want.end(), {0, box.mask, 0});
    String(want, "");
    want.insert(want.end(), box.selection.begin(), box.selection.end());
  }
  want.push_back('5');
  // No menu strip records: the strip is the script's strip object's to write, and this engine has none.
  want.insert(want.end(), {'2', 1, 0, 0, 0, 0, 1});  // focus on prompt 1
  EXPECT_EQ(sink->packets[0].second, want);
  EXPECT_TRUE(ShutDownAndDrain(e.Get()));
}

namespace {
Bytes Tail(const Bytes& b, size_t n) { return Bytes(b.end() - static_cast<long>(std::min(n, b.size())), b.end()); }
bool Contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}
}  // namespace

TEST_F(VirtualClock, AValueAndEnterStoreTheValueAndMoveTheFocusStaleInputChangesNothing) {
  appdb::AppDbBuilder db;
  db.Form(u"VxLogin", LoginFormRecord());
  ASSERT_TRUE(db.Build());
  vx::ComPtr<ioMC> e;
  vx::ComPtr<EventSink> sink;
  ASSERT_TRUE(StartEngine(e, sink, new ioMC()));
  CmEnvironment& env = e->Environment();
  ASSERT_EQ(sink->packets.size(), 1u);

  // A value for the user box on the screen before: dropped, nothing stored or sent.
  Bytes stale = {1, 0, 0, 0, 5, 0, 1, 1};
  String(stale, "ann");
  stale.insert(stale.end(), {0, 0, 0, 3, 0, 0, 0, 3});
  env.m_ClientInput.WriteRaw(stale.data(), static_cast<LONG>(stale.size()));
  env.m_pClient->Run();
  EXPECT_EQ(sink->packets.size(), 1u);
  EXPECT_EQ(std::u16string(env.m_pForms->GetFieldValue(1)), u"");
  EXPECT_EQ(env.m_nCurrentPrompt, 1);

  // The same on this screen, then Enter as a plain key.
  Bytes value = stale;
  value[2] = 1;  // the screen sequence
  Bytes enter = {14, 0, 1, 0, 6, 0, 0, 0, 0, 0, 13};
  env.m_ClientInput.WriteRaw(value.data(), static_cast<LONG>(value.size()));
  env.m_pClient->Run();
  env.m_ClientInput.WriteRaw(enter.data(), static_cast<LONG>(enter.size()));
  env.m_pClient->Run();
  EXPECT_EQ(std::u16string(env.m_pForms->GetFieldValue(1)), u"ann");
  EXPECT_EQ(env.m_nCurrentPrompt, 2);
  ASSERT_GE(sink->packets.size(), 2u);
  const Bytes& last = sink->packets.back().second;
  EXPECT_EQ(Bytes(last.begin(), last.begin() + 3), (Bytes{0x2F, 0, 1}));  // an update, not a rebuild
  // The user box's value as a property update: '1', prompt 1, the value's id, index 0, sub-index 0, text.
  Bytes update = {'1', 0, 1, static_cast<BYTE>(PROP_CTL_VALUE), 0, 0, 0, static_cast<BYTE>(ScreenWire::kValueText)};
  String(update, "ann");
  bool sent = false;
  for (size_t i = 1; i < sink->packets.size(); ++i) sent = sent || Contains(sink->packets[i].second, update);
  EXPECT_TRUE(sent);
  EXPECT_EQ(Tail(last, 7), (Bytes{'2', 1, 0, 0, 6, 0, 2}));  // reply counter 6, the focus on the password
  EXPECT_TRUE(ShutDownAndDrain(e.Get()));
}

namespace {

// The engine started on the hand-made login form, its first packet taken.
struct LoginScreen {
  LoginScreen() {
    appdb::AppDbBuilder db;
    db.Form(u"VxLogin", LoginFormRecord());
    EXPECT_TRUE(db.Build());
    EXPECT_TRUE(StartEngine(e, sink, new ioMC()));
    sink->packets.clear();
  }
  ~LoginScreen() { EXPECT_TRUE(ShutDownAndDrain(e.Get())); }
  CmEnvironment& Env() { return e->Environment(); }
  void Input(const Bytes& b) {
    Env().m_ClientInput.WriteRaw(b.data(), static_cast<LONG>(b.size()));
    Env().m_pClient->Run();
  }
  std::u16string Field(LONG n) { return Env().m_pForms->GetFieldValue(n); }
  std::u16string Edit(LONG n) { return Env().m_pForms->GetPrompt(n)->EditText().GetText(); }
  vx::ComPtr<ioMC> e;
  vx::ComPtr<EventSink> sink;
};

// Records on screen 1 with reply counter 2.
Bytes Key(bool special, BYTE key) { return {14, 0, 1, 0, 2, special, 0, 0, 0, 0, key}; }
Bytes Chars(BYTE code, const std::string& text) {
  Bytes b = {code, 0, 1, 0, 2};
  String(b, text);
  return b;
}
Bytes ClickOn(BYTE prompt) { return {3, 0, 1, 0, 2, 0, prompt, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

}  // namespace

TEST_F(VirtualClock, KeysScansCharactersAndClicksTakeTheirRoutes) {
  struct Case {
    const char* name;
    std::vector<Bytes> records;
    std::u16string field1, edit1;
    LONG focus;
  } cases[] = {
      {"typed characters stay in the box", {Chars(23, "ab")}, u"", u"ab", 1},
      {"a scan with its CR fills the box and goes on", {Chars(17, "4711\r")}, u"4711", u"4711", 2},
      {"a scan without CR only fills it", {Chars(17, "4711")}, u"", u"4711", 1},
      {"the Tab key goes on with the value kept", {Chars(23, "x"), Key(true, 9)}, u"x", u"x", 2},
      {"Backspace as a character edits", {Chars(23, "xy"), Key(false, 8)}, u"", u"x", 1},
      {"a click on the password box moves there", {Chars(23, "z"), ClickOn(2)}, u"z", u"z", 2},
      {"a click on the form itself does nothing", {ClickOn(0)}, u"", u"", 1},
  };
  for (const Case& c : cases) {
    LoginScreen s;
    for (const Bytes& r : c.records) s.Input(r);
    EXPECT_EQ(s.Field(1), c.field1) << c.name;
    EXPECT_EQ(s.Edit(1), c.edit1) << c.name;
    EXPECT_EQ(s.Env().m_nCurrentPrompt, c.focus) << c.name;
    EXPECT_FALSE(s.sink->packets.empty()) << c.name;  // each answered with an update
  }
}

TEST_F(VirtualClock, BadInputOnAFormChangesNothingAndSendsNothing) {
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"cut short", {1, 0, 1, 0, 2, 0, 1, 1, 0, 0}},
      {"text length past the end", {1, 0, 1, 0, 2, 0, 1, 1, 0, 0, 0x10, 0, 'a'}},
      {"block length past the end", {1, 0, 1, 0, 2, 0, 1, 0x10, 0x7F, 0xFF, 0xFF, 0xFF, 1}},
      {"unknown code", {0x63, 0, 1, 0, 2}},
      {"unknown value kind", {1, 0, 1, 0, 2, 0, 1, 0x20}},
      {"prompt past the last", {1, 0, 1, 0, 2, 0, 3, 1, 0, 0, 0, 2, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"prompt far past the last", {9, 0, 1, 0, 2, 0xFF, 0xFF}},
      {"a stale click", {3, 0, 0, 0, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    LoginScreen s;
    s.Input(c.bytes);
    EXPECT_TRUE(s.sink->packets.empty()) << c.name;
    EXPECT_EQ(s.Field(1), u"") << c.name;
    EXPECT_EQ(s.Field(2), u"") << c.name;
    EXPECT_EQ(s.Edit(1), u"") << c.name;
    EXPECT_EQ(s.Env().m_nCurrentPrompt, 1) << c.name;
    EXPECT_EQ(s.Env().m_pForms->GetPrompt(1)->ChangeQueue().GetLength(), 0) << c.name;
    EXPECT_EQ(s.Env().m_ClientInput.GetLength(), 0) << c.name;
  }
}

TEST_F(VirtualClock, MenuCommandsAndSelectionsAct) {
  {
    LoginScreen s;  // Submit is Enter
    s.Input(Chars(23, "ann"));
    s.Input(Chars(11, "Submit"));
    EXPECT_EQ(s.Field(1), u"ann");
    EXPECT_EQ(s.Env().m_nCurrentPrompt, 2);
  }
  {
    LoginScreen s;  // refresh in any case brings the whole screen with its session records
    s.Input(Chars(11, "refresh"));
    ASSERT_FALSE(s.sink->packets.empty());
    const Bytes& p = s.sink->packets.back().second;
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 5), (Bytes{0x2F, 1, 1, 0x9A, 4}));
  }
  {
    LoginScreen s;  // a selection is answered at once with its two properties
    s.Input(Chars(23, "abcd"));
    s.sink->packets.clear();
    s.Input({6, 0, 1, 0, 1, 0, 1, 0, 2, 0, 9, 0, 3});
    ASSERT_GE(s.sink->packets.size(), 1u);  // the answer first; the prompt's queued changes follow
    const Bytes& p = s.sink->packets[0].second;
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 4), (Bytes{0x2F, 0, 1, '1'}));  // an update, the first record a property
    EXPECT_TRUE(Contains(s.sink->packets[0].second, {'1', 0, 1, BYTE(PROP_TEXT_SELSTART)}));
    EXPECT_TRUE(Contains(s.sink->packets[0].second, {'1', 0, 1, BYTE(PROP_TEXT_SELEND)}));
  }
}

// ---- The whole engine with its script objects and the Basic engine -------------------------

namespace {

// The engine of the library with its script objects, on a device whose
// connect record names the platform class given.
class DeviceEngine : public ioMC {
 public:
  explicit DeviceEngine(LONG platformClass) : m_nPlatformClass(platformClass) {
    Environment().m_pMakeExtension = &vexloenv::MakeExtension;
    Environment().m_pMakePromptObject = &CvbaPrompt::Make;
  }
  STDMETHODIMP vxcConnect(LONG window, LONG process, LONG* hServer, SAFEARRAY** info, SAFEARRAY** socket) override {
    HRESULT hr = ioMC::vxcConnect(window, process, hServer, info, socket);
    if (FAILED(hr) || !info || !*info) return hr;
    // The platform class follows the session value, the address, the GUID,
    // the locale and the environment flag.
    CbyteBuf rec;
    rec.SetData(static_cast<const BYTE*>((*info)->pvData), static_cast<LONG>((*info)->rgsabound[0].cElements));
    for (int i = 0; i < 4; ++i) rec.ReadLong();
    rec.ReadString(u"");
    rec.ReadString(u"");
    rec.ReadLong();
    rec.ReadByte();
    auto* at = static_cast<BYTE*>((*info)->pvData) + rec.GetReadPos();
    for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(m_nPlatformClass >> (24 - 8 * i));
    return hr;
  }

 private:
  LONG m_nPlatformClass;
};

class EngineWorld : public EngineWorldTest {};

}  // namespace

// The application's start shows or hides the menu strip by the device: the
// client hears it, and the screen size the engine answers follows.
TEST_F(EngineWorld, TheStartShowsTheMenuStripOnADeviceOfPlatformClassFour) {
  struct Case {
    LONG platformClass;
    bool shown;
  } cases[] = {{4, true}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platformClass);
    appdb::AppDbBuilder db;
    // The login form's block grows with the screen's height: the strip takes its share.
    std::u16string login = LoginFormRecord();
    const std::u16string fixed = appdb::DesignBlock(0, 0, 240, 320, u"0");
    std::u16string grows = fixed;
    grows[4] = u'4';  // sized to the screen's height
    login.replace(login.find(fixed), fixed.size(), grows);
    db.Form(u"VxLogin", login).EnvProp(83, u"Home\x01Go\x01house").EnvProp(59, u"Standard");
    ASSERT_TRUE(db.Build());
    vx::ComPtr<DeviceEngine> e;
    vx::ComPtr<EventSink> sink;
    ASSERT_TRUE(StartEngine(e, sink, new DeviceEngine(c.platformClass)));
    CmEnvironment& env = e->Environment();
    ASSERT_EQ(env.m_nPlatformClass, c.platformClass);
    ASSERT_EQ(std::u16string(env.m_pForms->FormName()), u"VxLogin");
    ASSERT_FALSE(sink->packets.empty());
    EXPECT_TRUE(Contains(sink->packets.front().second, {ScreenWire::kCmdBarShow, BYTE(c.shown)}));
    EXPECT_FALSE(Contains(sink->packets.front().second, {ScreenWire::kCmdBarShow, BYTE(!c.shown)}));
    EXPECT_EQ(env.m_pClient->MenuStripShown(), c.shown);
    LONG w = 0, h = 0;
    env.m_pForms->Screen().GetScreenSize(w, h);
    EXPECT_EQ(h, 320 - (c.shown ? env.m_pForms->Screen().GetTheme().GetLong(THM_STRIP_HEIGHT) : 0));
    // The form fills what the strip leaves, on the client as in the engine.
    EXPECT_EQ(env.m_pForms->GetPrompt(0)->FieldBlock().height, h);
    Bytes form;
    Block(form, 0, 0, 240, static_cast<int16_t>(h));
    form[2] = 4;  // the block's sizing
    EXPECT_TRUE(Contains(sink->packets.front().second, form));
    // The Menu key on the form then changes it the other way, and says so.
    sink->packets.clear();
    SendClientRecord(env, KeyRecord(true, 0x12));
    ASSERT_FALSE(sink->packets.empty());
    EXPECT_TRUE(Contains(sink->packets.back().second, {ScreenWire::kCmdBarShow, BYTE(!c.shown)}));
    EXPECT_EQ(env.m_pClient->MenuStripShown(), !c.shown);
    EXPECT_TRUE(ShutDownAndDrain(e.Get()));
  }
}

namespace {

constexpr char kLoginBox[] = "Scripting error in form 'VxLogin' - unable to initialize application!";

// A login form whose own module does not compile, with the Basic engine's start.
void BuildBrokenLoginDb() {
  appdb::AppDbBuilder db;
  db.Form(u"VxLogin", LoginFormRecord(), u"Option Explicit\r\nSub (\r\n");
  std::string error;
  ASSERT_TRUE(db.Build(&error)) << error;
}

bool IsBox(const Bytes& p) { return p.size() > 4 && p[0] == 0x2F && p[3] == CmMsgBox::kRecordBox; }

// The engine over that login form, not yet started, with a sink for what it
// sends the client.
class BrokenLogin : public EngineWorldTest {
 protected:
  void SetUp() override {
    EngineWorldTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(BuildBrokenLoginDb());
    ASSERT_EQ(vexloenv::CreateEngineObject(nullptr, IID_IioMC, e.PutVoid()), S_OK);
    env = EnvironmentOf(e.Get());
    sink = vx::ComPtr<EventSink>::Adopt(new EventSink());
    ASSERT_NE(Advise(e.Get(), sink->GetUnknown()), 0u);
  }
  // The engine goes before its world does.
  void TearDown() override {
    sink.Reset();
    e.Reset();
    EngineWorldTest::TearDown();
  }

  vx::ComPtr<IioMC> e;
  CmEnvironment* env = nullptr;
  vx::ComPtr<EventSink> sink;
};

}  // namespace

// The user hears of a login form whose modules fail as of any form; the
// login form stays, for the user to try again.
TEST_F(BrokenLogin, ItsBoxShowsAndTheLoginFormStays) {
  CmEnvironment& env = *this->env;
  std::set<BYTE> boxes;  // by their counters: a box may be drawn again
  sink->onEcho = [&](const Bytes& p) {
    if (!IsBox(p) || !boxes.insert(p[4]).second) return;
    const Bytes ok = {ScreenWire::kReplyMsgBox, 1, p[4], 0, 0, 0, 1, 0, 3};
    env.m_ClientInput.WriteRaw(ok.data(), static_cast<LONG>(ok.size()));
  };
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(e->Init(0, 0, &ok), S_OK);
  Tick(3);
  sink->onEcho = nullptr;
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Utf16ToUtf8(env.m_MsgBox.Text()), kLoginBox);
  EXPECT_TRUE(Logged("Failed: LoadModule VxLogin"));
  EXPECT_TRUE(env.m_bAppActive);
  EXPECT_EQ(Utf16ToUtf8(env.m_strFormName.GetBuffer()), "VxLogin");
  EXPECT_NE(env.m_nPendingAction, kActCloseForm);
  EXPECT_EQ(env.m_nDisplayMode, 1);
  EXPECT_TRUE(ShutDownAndDrain(e.Get()));
}

// The client shuts the engine down while the box of the start is still open:
// the box is answered by the session's end, and the shut-down runs to its end.
TEST_F(BrokenLogin, AShutDownWithItsBoxOpenEnds) {
  CmEnvironment& env = *this->env;
  std::set<BYTE> boxes;
  sink->onEcho = [&](const Bytes& p) {
    if (IsBox(p) && boxes.insert(p[4]).second && boxes.size() == 1) e->Shutdown();
  };
  vx::wintest::StartPostLog();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(e->Init(0, 0, &ok), S_OK);
  HWND window = env.m_ScriptHost.GetHwnd();
  const uint64_t start = vx::ClockNow();
  {
    vxtest::ClockDriver driver;  // the box waits on the clock
    for (int i = 0; i < 400 && !vx::wintest::QuitPending(); ++i) Tick(10);
  }
  sink->onEcho = nullptr;
  std::vector<MSG> states = PostsOf(vx::wintest::TakePostLog(), WM_USER + 510);
  vx::wintest::StopPostLog();
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(vx::wintest::QuitPending());
  EXPECT_LT(vx::ClockNow() - start, 4000u);  // no wait of the shut-down ran to its end
  EXPECT_FALSE(IsWindow(window));
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1].lParam, 1);  // the shut-down ended
  ASSERT_FALSE(sink->packets.empty());
  EXPECT_EQ(sink->packets.back().second, (Bytes{0xFF, 0xF3}));
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}
