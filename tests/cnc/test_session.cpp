// Management sessions end to end over 127.0.0.1: the node's manager with its
// listener on the test thread, a management server on the other end of the
// link, the stand-in device-management library beside the test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "cnc/CapiReg.h"
#include "cnc/CcncManager.h"
#include "cnc/CncAccess.h"
#include "common/CioFile.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/File.h"
#include "platform/sspi/Sspi.h"
#include "tests/cnc/CncTestUtil.h"
#include "tests/support/ErrorLogLines.h"
#include "tests/support/LinkTestData.h"
#include "tests/support/MgmtTestServer.h"
#include "tests/support/TestSupport.h"

namespace {

using linktest::Bytes;
using mgmttest::StringField;

using cnctest::HostFile;

std::string StandInLog() { return HostFile(vxtest::Root() + "/mdm-standin.log"); }
void ClearStandInLog() { std::remove((vxtest::Root() + "/mdm-standin.log").c_str()); }

using cnctest::ReadBytes;
using cnctest::WriteBytes;

bool Exists(const WCHAR* path) {
  CstrBuf p(path);
  CioFile::ExpandPath(p);
  return CioFile::Exists(p.GetText());
}

// Whether the error log holds a record whose text contains `part`.
bool Logged(const std::string& part) {
  for (const auto& line : vxtest::ErrorLogLines())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

TEST(NodeAccess, AllowListNamesAndFolders) {
  const ULONG loop = inet_addr("127.0.0.1"), loop2 = inet_addr("127.0.0.9"), far = inet_addr("10.1.2.3");
  struct Allow {
    const char16_t* list;
    ULONG address;
    bool allowed;
  } allows[] = {
      {u"", loop, true},          {u"", loop2, true},        {u"", far, false},
      {u"10.1.2.3", far, true},   {u"10.1.2.3", loop, false},  // a list replaces the loopback default
      {u" 10.9.9.9; 10.1.2.3,", far, true}, {u"nonsense", far, false}, {u"nonsense", loop, false},
      {u"255.255.255.255", INADDR_NONE, false},
  };
  for (const Allow& c : allows) {
    SCOPED_TRACE(testing::Message() << "allow case " << (&c - allows));
    EXPECT_EQ(cnc::IsPeerInList(c.list, c.address), c.allowed);
  }
  struct Name {
    const char16_t* name;
    bool bare;
  } names[] = {{u"a.cab", true},   {u"x.bdf.tmp", true}, {u"", false},         {u".", false},
               {u"..", false},     {u"..\\a", false},    {u"a\\b", false},     {u"a/b", false},
               {u"C:a", false},    {u"a*", false},       {u"a\tb", false},     {u"...", true}};
  for (const Name& c : names) {
    SCOPED_TRACE(testing::Message() << "name case " << (&c - names));
    EXPECT_EQ(cnc::IsBareFileName(c.name), c.bare);
  }
  struct Dest {
    const char16_t* path;
    bool allowed;
  } dests[] = {{u"%USERDATA%\\Vexlo5\\x.txt", true},        {u"%APPDATA%\\Vexlo5\\sub\\x.txt", true},
               {u"%USERDATA%\\Vexlo5", false},              {u"%USERDATA%\\Vexlo5\\..\\x.txt", false},
               {u"%USERDATA%\\Vexlo5x\\a.txt", false},      {u"\\etc\\passwd", false},
               {u"%APPDATA%\\Vexlo5\\a/../../b", false},    {u"%USERDATA%\\Other\\a.txt", false}};
  for (const Dest& c : dests) {
    SCOPED_TRACE(testing::Message() << "destination case " << (&c - dests));
    EXPECT_EQ(cnc::IsDeviceFolderPath(c.path), c.allowed);
  }
}

// A management server's hello made by hand.
namespace hello {
Bytes Level5() { return {0xFF, 0xF1, 0xFF, 0xE5, 0x05}; }
// Version bytes, platform code 101, "X64", flag.
Bytes Platform(BYTE minor) {
  return Bytes{0xFF, 0xF1, 0xFF, 0xE4, 0, 0, 0, 15, 5, 0, minor, 15, 0, 101, 0, 0, 0, 4, 'X', '6', '4', 0, 1};
}
// Kind, GUID, parameter flag, locale, fresh start 0, build family 2, 0 x 0, no theme, not redirected.
Bytes Parameters() {
  return linktest::Cat({{0xFF, 0xF1, 0xFF, 0xE2, 0, 0, 0, 33, 7},
                        Bytes(16, 0x5A),
                        {1, 0, 0, 0x04, 0x09, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
}
Bytes Whole() { return linktest::Cat({Level5(), Platform(8), Parameters()}); }
}  // namespace hello

// What a plain socket receives while the node runs on this thread, until
// `enough` says so (or the wait ends).
Bytes PumpRead(SOCKET s, const std::function<bool(const Bytes&)>& enough) {
  Bytes got;
  linktest::PumpUntil([&] {
    while (linktest::Readable(s)) {
      char b[4096];
      const int n = recv(s, b, sizeof b, 0);
      if (n <= 0) return true;
      got.insert(got.end(), b, b + n);
    }
    return enough(got);
  });
  return got;
}

// Where `tail` ends in `bytes` (0 when it is not there).
size_t EndOf(const Bytes& bytes, const Bytes& tail) {
  auto at = std::search(bytes.begin(), bytes.end(), tail.begin(), tail.end());
  return at == bytes.end() ? 0 : static_cast<size_t>(at - bytes.begin()) + tail.size();
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearStandInLog();
    port = cnctest::FreePort();
    ASSERT_NE(port, 0);
    CapiReg reg;
    reg.SetDword(HKEY_LOCAL_MACHINE, kProductKey, u"CNCPort", port);
    reg.DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, cnc::kAllowValue);
    reg.DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, cnc::kSecurityValue);
    manager.SetBindAddress(htonl(INADDR_LOOPBACK));
  }
  void Start() { ASSERT_TRUE(manager.Start()); }
  void TearDown() override { manager.Stop(); }
  // The node's listener takes connections on its 100 ms poll.
  std::unique_ptr<mgmttest::Server> ReadyServer() {
    auto server = std::make_unique<mgmttest::Server>(port);
    server->Connect();
    EXPECT_TRUE(server->WaitReady());
    return server;
  }

  USHORT port = 0;
  CcncManager manager;
};

TEST_F(SessionTest, ARequestGoesToTheLibraryAndItsReplyComesBackByteForByte) {
  Start();
  auto server = ReadyServer();
  // Record 11, then a request; the bytes after the request's command belong to it.
  ASSERT_TRUE(server->SendItem({11, 0x05, 0xAA, 0xFF, 16, 0x00}));
  EXPECT_EQ(server->NextItem(), (Bytes{0x05, 0x01, 0xAA, 0xFF, 16, 0x00}));
  EXPECT_EQ(StandInLog(), "E05AAFF1000\nR\n");
  // A type outside the table is skipped and the next byte read as a type.
  ASSERT_TRUE(server->SendItem({0x63, 11, 0x02}));
  EXPECT_EQ(server->NextItem(), (Bytes{0x02, 0x01}));
  // Record 16 closes the session and the sweep removes it.
  ASSERT_TRUE(server->SendItem({16}));
  EXPECT_TRUE(linktest::PumpUntil([&] { return manager.SessionCount() == 0; }));
}

TEST_F(SessionTest, NothingIsAcceptedBeforeTheHello) {
  Start();
  SOCKET plain = linktest::ConnectPlain(port);
  ASSERT_TRUE(linktest::PumpUntil([&] { return manager.SessionCount() == 1; }));
  // The old node accepted at once; this one waits for the server's hello.
  linktest::PumpUntil([] { return false; }, 400);
  EXPECT_FALSE(linktest::Readable(plain));
  closesocket(plain);
}

// What the node answers a hello made by hand, byte for byte: a hello out of
// order or at another level is refused with 11 (0x0B), another version with
// 12; the accept asks the server to start afresh (01) whatever it sent, as
// each connection is a new session that holds nothing to resume.
TEST_F(SessionTest, TheNodesRefusalsAndAcceptAreItsOwnByteForByte) {
  Start();
  const Bytes level5 = hello::Level5();
  auto platform = hello::Platform;
  const Bytes parameters = hello::Parameters();
  const struct {
    const char* what;
    Bytes hello;
    Bytes answer;
  } cases[] = {
      {"parameters first", parameters, {0xFF, 0xF1, 0xFF, 0xE1, 0x0B}},
      {"level 4", {0xFF, 0xF1, 0xFF, 0xE5, 0x04}, {0xFF, 0xF1, 0xFF, 0xE1, 0x0B}},
      {"version 5.0.7", linktest::Cat({level5, platform(7)}), {0xFF, 0xF1, 0xFF, 0xE1, 0x0C}},
      {"whole hello asking no fresh start", linktest::Cat({level5, platform(8), parameters}),
       linktest::Cat({Bytes(linktest::kAcceptRecords.begin(), linktest::kAcceptRecords.end() - 1), {0x01}})},
  };
  for (const auto& c : cases) {
    SOCKET plain = linktest::ConnectPlain(port);
    send(plain, reinterpret_cast<const char*>(c.hello.data()), static_cast<int>(c.hello.size()), 0);
    Bytes got;
    linktest::PumpUntil([&] {
      if (linktest::Readable(plain)) {
        char b[64];
        const int n = recv(plain, b, static_cast<int>(std::min(sizeof b, c.answer.size() - got.size())), 0);
        if (n <= 0) return true;
        got.insert(got.end(), b, b + n);
      }
      return got.size() >= c.answer.size();
    });
    EXPECT_EQ(linktest::MaskSession(got), c.answer) << c.what;
    closesocket(plain);
  }
}

TEST_F(SessionTest, ReceivedFilesAreRenamedAndCopiedOnlyWithinTheDevicesFolders) {
  Start();
  auto server = ReadyServer();
  ASSERT_TRUE(WriteBytes(u"%APPDATA%\\Vexlo5\\payload.bin", "first file"));
  ASSERT_TRUE(server->SendFile(u"%APPDATA%\\Vexlo5\\payload.bin"));
  // Copy to a folder of the device, refusals, then the rename into the transfer folder.
  Bytes item;
  for (const char* destination : {"%USERDATA%\\Vexlo5\\copied.txt", "%USERDATA%\\Vexlo5\\..\\escaped.txt",
                                  "\\tmp\\outside.txt"}) {
    item.push_back(13);
    const Bytes s = StringField(destination);
    item.insert(item.end(), s.begin(), s.end());
  }
  for (const char* name : {"..\\up.txt", "a/b.txt", "kept.txt"}) {
    item.push_back(12);
    const Bytes s = StringField(name);
    item.insert(item.end(), s.begin(), s.end());
  }
  ASSERT_TRUE(server->SendItem(item));
  ASSERT_TRUE(linktest::PumpUntil([] { return Exists(u"%APPDATA%\\Vexlo5\\Temp\\kept.txt"); }));
  EXPECT_EQ(ReadBytes(u"%APPDATA%\\Vexlo5\\Temp\\kept.txt"), "first file");
  EXPECT_EQ(ReadBytes(u"%USERDATA%\\Vexlo5\\copied.txt"), "first file");
  EXPECT_FALSE(Exists(u"%USERDATA%\\escaped.txt"));
  EXPECT_FALSE(Exists(u"\\tmp\\outside.txt"));
  EXPECT_FALSE(Exists(u"%APPDATA%\\Vexlo5\\up.txt"));
  EXPECT_TRUE(Logged("Refused copy destination"));
  EXPECT_TRUE(Logged("Refused file name"));
  // A second file may not replace a job of the same name.
  ASSERT_TRUE(WriteBytes(u"%APPDATA%\\Vexlo5\\payload.bin", "second file"));
  ASSERT_TRUE(server->SendFile(u"%APPDATA%\\Vexlo5\\payload.bin"));
  Bytes again{12};
  const Bytes s = StringField("kept.txt");
  again.insert(again.end(), s.begin(), s.end());
  ASSERT_TRUE(server->SendItem(again));
  ASSERT_TRUE(linktest::PumpUntil([] { return Logged("Error renaming temp file"); }));
  EXPECT_EQ(ReadBytes(u"%APPDATA%\\Vexlo5\\Temp\\kept.txt"), "first file");
  DeleteFileW(u"%APPDATA%\\Vexlo5\\Temp\\kept.txt");
}

TEST_F(SessionTest, ADroppedBdfFileIsHandedToTheLibrary) {
  Start();
  auto server = ReadyServer();
  ASSERT_TRUE(WriteBytes(u"%APPDATA%\\Vexlo5\\data.bin", "BDF bytes"));
  ASSERT_TRUE(server->SendFile(u"%APPDATA%\\Vexlo5\\data.bin"));
  Bytes item{12};
  const Bytes s = StringField("orders.bdf");
  item.insert(item.end(), s.begin(), s.end());
  ASSERT_TRUE(server->SendItem(item));
  // The transfer-folder job of the next second hands it over (command 7 and its path) and deletes it.
  ASSERT_TRUE(linktest::PumpUntil([] { return StandInLog().find("\nR\n") != std::string::npos; }, 15000));
  EXPECT_EQ(StandInLog().substr(0, 3), "E07");
  EXPECT_NE(StandInLog().find("6F72646572732E626466"), std::string::npos);  // "orders.bdf"
  EXPECT_TRUE(linktest::PumpUntil([] { return !Exists(u"%APPDATA%\\Vexlo5\\Temp\\orders.bdf"); }));
}

TEST_F(SessionTest, APeerOutsideTheAllowListIsClosedBeforeAnythingRuns) {
  CapiReg reg;
  reg.SetValue(HKEY_LOCAL_MACHINE, kProductKey, cnc::kAllowValue, u"10.9.9.9", REG_SZ);
  Start();
  SOCKET plain = linktest::ConnectPlain(port);
  // The whole hello and a request, at once.
  const Bytes hello = linktest::Cat({{0xFF, 0xE5, 0x05}, {0xFF, 0xF1, 0xFF, 0xD2, 11, 0x05}});
  send(plain, reinterpret_cast<const char*>(hello.data()), static_cast<int>(hello.size()), 0);
  // Closed without a byte: no accept, no session.
  Bytes got;
  ASSERT_TRUE(linktest::PumpUntil([&] {
    char b[16];
    vx_fd_set r;
    FD_ZERO(&r);
    FD_SET(plain, &r);
    TIMEVAL t{0, 0};
    if (select(0, &r, nullptr, nullptr, &t) <= 0) return false;
    const int n = recv(plain, b, sizeof b, 0);
    if (n > 0) got.insert(got.end(), b, b + n);
    return n <= 0;
  }));
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(manager.SessionCount(), 0u);
  EXPECT_TRUE(Logged("Management connection refused"));
  EXPECT_EQ(StandInLog(), "");
  closesocket(plain);
  // A listed server gets in.
  reg.SetValue(HKEY_LOCAL_MACHINE, kProductKey, cnc::kAllowValue, u"10.9.9.9;127.0.0.1", REG_SZ);
  auto server = ReadyServer();
  EXPECT_EQ(server->Link().GetState(), CsktBase::kStateReady);
}

// A hello block that claims more than any could hold, and bytes piled up
// before the accept, both end the session; a silent peer is timed out.
TEST_F(SessionTest, OversizedHelloFloodAndSilenceCloseTheSession) {
  Start();
  const Bytes hugeBlock = {0xFF, 0xE5, 0x05, 0xFF, 0xE4, 0x7F, 0xFF, 0xFF, 0xFF, 5, 0, 8, 1};
  const Bytes flood(60000, 'A');
  for (const Bytes* bytes : {&hugeBlock, &flood}) {
    SCOPED_TRACE(bytes == &flood ? "flood" : "huge block");
    SOCKET plain = linktest::ConnectPlain(port);
    send(plain, reinterpret_cast<const char*>(bytes->data()), static_cast<int>(bytes->size()), 0);
    ASSERT_TRUE(linktest::PumpUntil([&] { return manager.SessionCount() == 1; }));
    EXPECT_TRUE(linktest::PumpUntil([&] { return manager.SessionCount() == 0; }));
    closesocket(plain);
  }
  vx::SetVirtualClock(true);
  SOCKET silent = linktest::ConnectPlain(port);
  ASSERT_TRUE(linktest::AdvanceUntil([&] { return manager.SessionCount() == 1; }, 50));
  vx::AdvanceClock(CcncLink::kHandshakeLimitMs / 2);
  linktest::PumpUntil([] { return false; }, 300);
  EXPECT_EQ(manager.SessionCount(), 1u);  // not yet
  vx::AdvanceClock(CcncLink::kHandshakeLimitMs / 2);
  EXPECT_TRUE(linktest::AdvanceUntil([&] { return manager.SessionCount() == 0; }, 250, 5000));
  closesocket(silent);
  manager.Stop();
  vx::SetVirtualClock(false);
}

TEST_F(SessionTest, SessionKeysAreAgreedBeforeTheAcceptWhenTheSettingsAskForThem) {
  CapiReg reg;
  reg.SetValue(HKEY_LOCAL_MACHINE, kProductKey, cnc::kSecurityValue,
               linktest::SecuritySettings({{11, u"1"}, {12, u"4"}, {13, u"AES256"}}).c_str(), REG_SZ);
  Start();
  auto server = ReadyServer();
  EXPECT_TRUE(server->Link().IsEncryptionOn());
  ASSERT_TRUE(server->SendItem({11, 0x09, 0x42}));
  EXPECT_EQ(server->NextItem(), (Bytes{0x09, 0x01, 0x42}));
}

// A management server that runs NTLM by hand through the security
// interface, naming any account: also the empty one, which the link's own
// connecting side never offers.
class NtlmPeer {
 public:
  NtlmPeer(std::u16string user, std::u16string domain, std::u16string password) {
    SEC_WINNT_AUTH_IDENTITY_W id{user.data(),     static_cast<ULONG>(user.size()),
                                 domain.data(),   static_cast<ULONG>(domain.size()),
                                 password.data(), static_cast<ULONG>(password.size()),
                                 SEC_WINNT_AUTH_IDENTITY_UNICODE};
    m_ok = Table()->AcquireCredentialsHandleW(nullptr, u"NTLM", SECPKG_CRED_OUTBOUND, nullptr, &id, nullptr, nullptr,
                                              &m_cred, nullptr) == SEC_E_OK;
  }
  ~NtlmPeer() {
    if (m_started) Table()->DeleteSecurityContext(&m_ctx);
    if (m_ok) Table()->FreeCredentialsHandle(&m_cred);
  }
  // The token to send after `in` (empty at first).
  Bytes Step(Bytes in) {
    Bytes out(65536);
    SecBuffer ob{static_cast<ULONG>(out.size()), SECBUFFER_TOKEN, out.data()};
    SecBufferDesc od{SECBUFFER_VERSION, 1, &ob};
    SecBuffer ib[2] = {{static_cast<ULONG>(in.size()), SECBUFFER_TOKEN, in.data()}, {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc id{SECBUFFER_VERSION, 2, ib};
    ULONG attributes = 0;
    const SECURITY_STATUS status = Table()->InitializeSecurityContextW(
        &m_cred, m_started ? &m_ctx : nullptr, u"HOST/vexlo@WAREHOUSE", 0, 0, SECURITY_NATIVE_DREP,
        m_started ? &id : nullptr, 0, &m_ctx, &od, &attributes, nullptr);
    m_started = m_started || status >= 0;
    out.resize(status >= 0 ? ob.cbBuffer : 0);
    return out;
  }
  // A token in its security record: FF F1, the token with each FF doubled, FF DF and the kind 1.
  static Bytes Record(const Bytes& token) {
    Bytes out{0xFF, 0xF1};
    for (BYTE b : token) {
      out.push_back(b);
      if (b == 0xFF) out.push_back(0xFF);
    }
    out.insert(out.end(), {0xFF, 0xDF, 0x01});
    return out;
  }
  bool Ready() const { return m_ok; }

 private:
  static PSecurityFunctionTableW Table() { return InitSecurityInterfaceW(); }
  CredHandle m_cred{};
  CtxtHandle m_ctx{};
  bool m_ok = false;
  bool m_started = false;
};

// The node holds no account of its own to prove an NTLM peer against: a
// server naming the empty account, which the node once checked the peer
// against and let in, is refused with 3 as a named one is, and nothing the
// server sends afterwards runs.
TEST_F(SessionTest, NtlmOnTheNodeWithoutAnAccountRefusesEveryPeer) {
  CapiReg reg;
  reg.SetValue(HKEY_LOCAL_MACHINE, kProductKey, cnc::kSecurityValue,
               linktest::SecuritySettings({{1, u"1"}, {2, u"NTLM"}, {3, u"HOST"}, {4, u"vexlo"}, {5, u"WAREHOUSE"}})
                   .c_str(),
               REG_SZ);
  Start();
  const struct {
    const char* what;
    const char16_t *user, *domain, *password;
  } peers[] = {{"empty account", u"", u"", u""}, {"named account", u"Anna", u"WAREHOUSE", u"s3cret!"}};
  const Bytes refusal = {0xFF, 0xF1, 0xFF, 0xE1, 0x03};
  for (const auto& peer : peers) {
    SCOPED_TRACE(peer.what);
    NtlmPeer ntlm(peer.user, peer.domain, peer.password);
    ASSERT_TRUE(ntlm.Ready());
    SOCKET plain = linktest::ConnectPlain(port);
    const Bytes helloBytes = hello::Whole();
    send(plain, reinterpret_cast<const char*>(helloBytes.data()), static_cast<int>(helloBytes.size()), 0);
    // The node's security request: FF F1 FF DF and its block.
    const Bytes request = PumpRead(plain, [](const Bytes& got) {
      return got.size() >= 8 && got.size() >= 8 + ((size_t{got[6]} << 8) | got[7]);
    });
    ASSERT_GE(request.size(), 8u);
    ASSERT_EQ(Bytes(request.begin(), request.begin() + 4), (Bytes{0xFF, 0xF1, 0xFF, 0xDF}));
    Bytes send1 = NtlmPeer::Record(ntlm.Step({}));
    send(plain, reinterpret_cast<const char*>(send1.data()), static_cast<int>(send1.size()), 0);
    // The node's challenge (FF F1, the token, FF DF and its answer block),
    // or its refusal at once when it has no account to check.
    const Bytes answerEnd = {0xFF, 0xDF, 0, 0, 0, 2, 1, 0};
    Bytes verdict = PumpRead(plain, [&](const Bytes& got) { return EndOf(got, answerEnd) || EndOf(got, refusal); });
    if (const size_t end = EndOf(verdict, answerEnd)) {
      Bytes challenge;
      for (size_t i = 2; i < end - answerEnd.size(); ++i) {
        challenge.push_back(verdict[i]);
        if (verdict[i] == 0xFF) ++i;
      }
      Bytes send2 = NtlmPeer::Record(ntlm.Step(challenge));
      send(plain, reinterpret_cast<const char*>(send2.data()), static_cast<int>(send2.size()), 0);
      verdict = PumpRead(plain, [&](const Bytes& got) { return got.size() >= refusal.size(); });
    }
    EXPECT_EQ(verdict, refusal);
    EXPECT_EQ(EndOf(verdict, {0xFF, 0xDD}), 0u) << "accepted";
    closesocket(plain);
  }
}

TEST_F(SessionTest, ACallBackReachesOnlyAnAllowedServer) {
  Start();
  linktest::Listener other;  // stands for a server on 127.0.0.1
  CapiReg reg;
  reg.SetValue(HKEY_LOCAL_MACHINE, kProductKey, cnc::kAllowValue, u"10.9.9.9", REG_SZ);
  PostMessageW(manager.GetHwnd(), cnc::kMsgCallback, inet_addr("127.0.0.1"), other.port);
  linktest::PumpUntil([] { return false; }, 300);
  EXPECT_EQ(manager.SessionCount(), 0u);
  EXPECT_EQ(other.Accept(200), INVALID_SOCKET);
  reg.DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, cnc::kAllowValue);
  PostMessageW(manager.GetHwnd(), cnc::kMsgCallback, inet_addr("127.0.0.1"), other.port);
  linktest::PumpUntil([&] { return manager.SessionCount() == 1; });
  SOCKET s = other.Accept(3000);
  EXPECT_NE(s, INVALID_SOCKET);
  if (s != INVALID_SOCKET) closesocket(s);
}

}  // namespace
