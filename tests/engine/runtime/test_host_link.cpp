// The engine's host session over the answering link: a server program's
// engine takes over the socket its host accepted from a device on 127.0.0.1,
// runs the link on its ticks and closes it with the session at the shut-down;
// socket descriptions that are not four bytes of a handle are refused.
#include <chrono>
#include <tuple>

#include "engine/runtime/CmHostLink.h"
#include "tests/engine/runtime/EngineTestUtil.h"
#include "tests/support/LinkTestPeer.h"

using namespace enginetest;

namespace {

Bytes HandleBytes(SOCKET s) {
  const auto h = static_cast<uint32_t>(s);
  return {static_cast<BYTE>(h >> 24), static_cast<BYTE>(h >> 16), static_cast<BYTE>(h >> 8), static_cast<BYTE>(h)};
}

// A server's host: connects an SOA client (kind 6: no hello on its link) and
// hands the engine the socket it accepted.
class ServerHost : public ioMC {
 public:
  STDMETHODIMP vxcConnect(LONG hWnd, LONG pid, LONG* server, SAFEARRAY** info, SAFEARRAY** socket) override {
    ioMC::vxcConnect(hWnd, pid, server, info, socket);
    Bytes rec = ArrayBytes(*info);
    rec[7] = kClientSoa;  // the client kind, the second 32-bit number
    SafeArrayDestroy(*info);
    *info = MakeArray(rec);
    *socket = MakeArray(HandleBytes(accepted));
    return S_OK;
  }
  STDMETHODIMP vxcReleaseSocket(LONG, VARIANT_BOOL opened) override {
    released.push_back(opened);
    return S_OK;
  }
  SOCKET accepted = INVALID_SOCKET;
  std::vector<VARIANT_BOOL> released;
};

// Whether the other end closed the connection within 5 s of real time (what
// arrives before is read and dropped).
bool ClosedByPeer(SOCKET s) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(s, &r);
    TIMEVAL t{0, 50000};
    if (select(0, &r, nullptr, nullptr, &t) <= 0) continue;
    char buffer[256];
    if (recv(s, buffer, sizeof buffer, 0) <= 0) return true;
  }
  return false;
}

class HostLink : public ::testing::Test {
 protected:
  void SetUp() override { vx::SetVirtualClock(true); }
  void TearDown() override {
    vx::SetVirtualClock(false);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
};

}  // namespace

TEST_F(HostLink, SocketDescriptionsThatAreNotAHandleAreRefused) {
  linktest::EventWindow window;
  const Bytes cases[] = {{}, {0, 0, 1}, {0, 0, 0, 1, 0}, {0x80, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
  for (const Bytes& description : cases) {
    CmHostLink link;
    ASSERT_TRUE(link.Open(kClientSoa, window.hwnd));
    EXPECT_FALSE(link.AttachSocket(description.data(), static_cast<LONG>(description.size())))
        << description.size();
  }
  CmHostLink noWindow;
  EXPECT_FALSE(noWindow.Open(kClientSoa, nullptr));
}

TEST_F(HostLink, TheEngineRunsTheLinkOfTheSocketItsHostAcceptedUntilItShutsDown) {
  ASSERT_TRUE(appdb::AppDbBuilder().Build());
  linktest::Listener listener;
  SOCKET device = linktest::ConnectPlain(listener.port);
  auto* host = new ServerHost();
  host->accepted = listener.Accept();
  ASSERT_NE(host->accepted, INVALID_SOCKET);
  auto e = vx::ComPtr<ioMC>::Adopt(host);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(e->Init(0, 0, &ok), S_OK);
  Tick(2);
  ASSERT_EQ(host->released, std::vector<VARIANT_BOOL>{VARIANT_TRUE});
  CmEnvironment& env = e->Environment();
  EXPECT_TRUE(env.m_bHostSession);
  ASSERT_TRUE(env.m_ScriptHost.HasSession());

  for (int i = 0; i < 20; ++i) Tick(5);  // the ticks run the link's rounds
  EXPECT_TRUE(env.m_ScriptHost.HasSession());

  // The shut-down drops the session and its link closes the device's connection.
  EXPECT_TRUE(ShutDownAndDrain(e.Get()));
  EXPECT_FALSE(env.m_ScriptHost.HasSession());
  EXPECT_TRUE(ClosedByPeer(device));
  closesocket(device);
}

namespace {

// A host session whose device has sent items and asked for named items.
class QueuedSession : public CmHostSession {
 public:
  static inline QueuedSession* last = nullptr;
  QueuedSession() { last = this; }
  ~QueuedSession() override { last = nullptr; }
  void SetSecuritySettings(const WCHAR*) override {}
  bool Open(LONG, HWND) override { return true; }
  void SetDeviceAddress(const WCHAR*) override {}
  void SetLocale(LCID) override {}
  bool AttachSocket(const BYTE*, LONG) override { return true; }
  void Step() override {}
  void Close() override {}
  bool PopReceived(DWORD& type, CbyteBuf& bytes) override {
    if (items.empty()) return false;
    type = items.front().first;
    bytes.SetData(items.front().second.data(), static_cast<LONG>(items.front().second.size()));
    items.erase(items.begin());
    return true;
  }
  bool PopRequest(LONG& code, LONG& value, CstrBuf& name) override {
    if (requests.empty()) return false;
    code = std::get<0>(requests.front());
    value = std::get<1>(requests.front());
    name.SetText(std::get<2>(requests.front()).c_str());
    requests.erase(requests.begin());
    return true;
  }
  void SendNamedItem(LONG code, const WCHAR* name, CbyteBuf& data) override {
    sent.push_back({code, Utf16ToUtf8(name), Bytes(data.GetBuffer(), data.GetBuffer() + data.GetLength())});
  }
  LONG ClientVersion() const override { return version; }
  LONG version = 5000815;  // the client's hello said 5.0.8.15
  std::vector<std::pair<DWORD, Bytes>> items;
  std::vector<std::tuple<LONG, LONG, std::u16string>> requests;
  struct Sent {
    LONG code;
    std::string name;
    Bytes data;
  };
  std::vector<Sent> sent;
};

std::unique_ptr<CmHostSession> MakeQueued() { return std::make_unique<QueuedSession>(); }

// The same server host, describing any socket: the session is the stand-in.
class AnySocketHost : public ServerHost {
 public:
  STDMETHODIMP vxcConnect(LONG hWnd, LONG pid, LONG* server, SAFEARRAY** info, SAFEARRAY** socket) override {
    ServerHost::vxcConnect(hWnd, pid, server, info, socket);
    return S_OK;
  }
};

}  // namespace

TEST_F(HostLink, ReceivedItemsReachTheInputTaggedWithTheSessionAndRequestsAreAnswered) {
  appdb::AppDbBuilder db;
  db.Object(kObjSysFile, u"Hosts", u"h1");
  ASSERT_TRUE(db.Build());
  CmHostSessionFactory before = SetHostSessionFactory(&MakeQueued);
  auto* host = new AnySocketHost();
  host->accepted = 7;  // any description: the stand-in takes it
  auto e = vx::ComPtr<ioMC>::Adopt(host);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(e->Init(0, 0, &ok), S_OK);
  Tick(2);
  ASSERT_NE(QueuedSession::last, nullptr);
  CmEnvironment& env = e->Environment();
  env.m_nClientKind = kClientSoa;  // as the connect record said (the start made it 1)
  env.m_nHostSession = 0x21;
  env.m_ClientInput.Empty();

  QueuedSession& s = *QueuedSession::last;
  s.items = {{0, {0x0B, 0x01, 0x02}}, {3, {0x55}}, {0, {}}};
  EXPECT_EQ(env.m_nClientVersion, 0);
  SendMessageW(env.m_hEngineWnd, kMsgSessionNotice, CsktBase::kEventReceived, 0);
  // The client's version is known from its hello on (Device.Id asks clients by it).
  EXPECT_EQ(env.m_nClientVersion, 5000815);
  // Channel 0 items become input blocks, each led by the session's byte; channel 3 goes elsewhere.
  const Bytes want = {0, 0, 0, 4, 0x21, 0x0B, 0x01, 0x02, 0, 0, 0, 1, 0x21};
  EXPECT_EQ(Bytes(env.m_ClientInput.GetBuffer(), env.m_ClientInput.GetBuffer() + env.m_ClientInput.GetLength()),
            want);
  EXPECT_TRUE(s.items.empty());
  EXPECT_EQ(env.m_Received.GetLength(), 0);

  s.requests = {{8, kObjSysFile, u"Hosts"}, {9, kObjSysFile, u"Nothing"}};
  SendMessageW(env.m_hEngineWnd, kMsgSessionNotice, CsktBase::kEventRequest, 0);
  ASSERT_EQ(s.sent.size(), 2u);
  CbyteBuf hosts;
  env.m_Host.ReadResource(kObjSysFile, u"Hosts", hosts);
  EXPECT_GT(hosts.GetLength(), 0);
  EXPECT_EQ(s.sent[0].code, 8);
  EXPECT_EQ(s.sent[0].name, "Hosts");
  EXPECT_EQ(s.sent[0].data, Bytes(hosts.GetBuffer(), hosts.GetBuffer() + hosts.GetLength()));
  EXPECT_EQ(s.sent[1].name, "Nothing");
  EXPECT_TRUE(s.sent[1].data.empty());
  EXPECT_TRUE(ShutDownAndDrain(e.Get()));
  e.Reset();
  SetHostSessionFactory(before);
}
