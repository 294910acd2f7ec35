// The security handshakes between two links on 127.0.0.1: TLS to our own
// answering side with a certificate the test makes (trusted, untrusted,
// expired, for another name, self-signed), and NTLM with the right and a
// wrong password; then data over the TLS context.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/base/Utf16.h"
#include "tests/support/LinkTestData.h"
#include "tests/support/LinkTestPeer.h"
#include "tests/support/TestCerts.h"

using namespace linktest;

namespace {

using Events = std::vector<std::pair<LONG, LONG>>;


// Both the SecurePair fixture and the loop over bad certificates build on this. The event windows
// are declared before the links because each link is given the address of its owner's hwnd;
// members go in reverse order, so the windows outlive the links.
struct SecureLinks {
  Listener listener;
  EventWindow deviceOwner, serverOwner;
  std::unique_ptr<ClientLink> device;
  std::unique_ptr<SessionLink> server;
  SecureLinks() {
    device = std::make_unique<ClientLink>(&deviceOwner.hwnd, listener.port);
    server = std::make_unique<SessionLink>(&serverOwner.hwnd);
    server->SetMode(CsktBase::kModeProtocol);
  }
  // Without these resets the reverse member order would end the server first; here the device
  // always goes first, with both windows and the listener still there.
  ~SecureLinks() {
    device.reset();
    server.reset();
  }
  // Connects, lets the owner approve, and waits until the device is ready or
  // either owner hears of a failure.
  bool Connect(const std::u16string& settings) {
    // Only the answering side gets settings, and it gets them before its worker starts.
    server->SetSecuritySettings(settings.c_str());
    device->SetState(CsktBase::kStateCreate);
    device->StartThread();
    // The device's worker makes the connection this takes, so StartThread has to come before it.
    SOCKET s = listener.Accept();
    if (s == INVALID_SOCKET) return false;
    server->Attach(s);
    server->StartThread();
    // Any event at the server's owner ends this wait; AttachPeer then gives the approval.
    if (!PumpUntil([&] { return !serverOwner.Events().empty(); })) return false;
    server->AttachPeer();
    // True means only that the wait ended, with success or with a failure. Callers therefore check
    // Ready() or the events themselves.
    return PumpUntil([&] {
      return (device->GetState() == CsktBase::kStateReady && server->IsPeerReady()) || Failed() ||
             server->GetState() == CsktBase::kStateRefusing;
    });
  }
  // Looks at the device's owner only: any event but kEventReady counts, a plain close included.
  // Trouble on the server's side is noticed in Connect through kStateRefusing.
  bool Failed() {
    for (auto& e : deviceOwner.Events())
      if (e.first != CsktBase::kEventReady) return true;
    return false;
  }
  // The two ends finish at different moments, so one of them being ready does not prove the
  // handshake complete.
  bool Ready() { return device->GetState() == CsktBase::kStateReady && server->IsPeerReady(); }
};

struct SecurePair : testing::Test, SecureLinks {};

// Written in lower case here and as "SSL" in the next test; both spellings have to select TLS.
std::u16string Tls() { return SecuritySettings({{1, u"1"}, {2, u"ssl"}}); }

TEST_F(SecurePair, TlsWithATrustedCertificateEncryptsTheBlocks) {
  const auto& certs = certtest::Certificates();
  server->Security().SetServerCertificate(certs.good.chain.c_str(), certs.good.key.c_str());
  ASSERT_TRUE(Connect(Tls()));
  ASSERT_TRUE(Ready()) << Utf16ToUtf8(device->Security().GetErrorText().GetText());
  EXPECT_TRUE(device->Security().IsEncrypting());
  EXPECT_TRUE(server->Security().IsEncrypting());
  // 16384 bytes is the most plaintext one TLS record may carry.
  EXPECT_EQ(device->GetBlockSize(), 16384);

  // 200000 bytes need at least 13 blocks of 16384. The shift term makes neighbouring blocks
  // differ: byte 0 is 0 and byte 16384 is 32, so a lost or swapped neighbour shows in the
  // comparison.
  Bytes big(200000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = BYTE(i * 31 + (i >> 9));
  ASSERT_TRUE(device->Send(3, big.data(), static_cast<LONG>(big.size())));
  const Bytes small = {0xFF, 0x00, 0xFF};
  ASSERT_TRUE(server->Send(4, small.data(), 3));
  Bytes atServer, atDevice;
  // Data may arrive in several items, so each poll appends what is there. With >= a surplus byte
  // ends the wait too and then fails the comparison.
  ASSERT_TRUE(PumpUntil([&] {
    Bytes a = TakeReceived(*server), b = TakeReceived(*device);
    atServer.insert(atServer.end(), a.begin(), a.end());
    atDevice.insert(atDevice.end(), b.begin(), b.end());
    return atServer.size() >= big.size() && atDevice.size() >= small.size();
  }));
  EXPECT_TRUE(atServer == big);
  EXPECT_EQ(atDevice, small);
}

TEST_F(SecurePair, TlsWithCryptoApiKeysToo) {
  const auto& certs = certtest::Certificates();
  server->Security().SetServerCertificate(certs.good.chain.c_str(), certs.good.key.c_str());
  ASSERT_TRUE(Connect(SecuritySettings({{1, u"1"}, {2, u"SSL"}, {11, u"1"}, {12, u"4"}, {13, u"AES128"}})));
  ASSERT_TRUE(Ready());
  EXPECT_TRUE(device->IsEncryptionOn());
  EXPECT_TRUE(server->IsEncryptionOn());
  const Bytes item = {1, 2, 3, 4, 5};
  ASSERT_TRUE(device->Send(3, item.data(), 5));
  Bytes got;
  ASSERT_TRUE(PumpUntil([&] {
    Bytes a = TakeReceived(*server);
    got.insert(got.end(), a.begin(), a.end());
    return got.size() >= item.size();
  }));
  EXPECT_EQ(got, item);
}

// A plain TEST, since every case needs a fresh pair of links and a fixture would supply just one.
TEST(SecurePairFailures, TlsFailsOnTheDeviceForEachBadCertificate) {
  const auto& certs = certtest::Certificates();
  struct Case {
    const certtest::Issued* issued;
    bool acceptSelfSigned;
    const char16_t* logged;  // nullptr: the handshake completes
  } cases[] = {
      {&certs.untrusted, false, u"CERT_TRUST_IS_UNTRUSTED_ROOT"},
      {&certs.expired, false, u"CERT_TRUST_IS_NOT_TIME_VALID"},
      {&certs.otherName, false, u"CERT_E_CN_NO_MATCH"},
      {&certs.selfSigned, false, u"CERT_TRUST_IS_UNTRUSTED_ROOT"},
      {&certs.selfSigned, true, nullptr},
      {&certs.untrusted, true, u"CERT_TRUST_IS_UNTRUSTED_ROOT"},  // signed by another: not self-signed
  };
  for (const Case& c : cases) {
    SecureLinks pair;
    pair.server->Security().SetServerCertificate(c.issued->chain.c_str(), c.issued->key.c_str());
    pair.device->Security().SetAcceptSelfSignedRoot(c.acceptSelfSigned);
    ASSERT_TRUE(pair.Connect(Tls()));
    const std::u16string error(pair.device->Security().GetErrorText().GetText());
    if (!c.logged) {
      EXPECT_TRUE(pair.Ready()) << Utf16ToUtf8(error);
    } else {
      // The whole list is compared, so a second event already there when Connect returns would
      // fail the case as well.
      EXPECT_EQ(pair.deviceOwner.Events(), (Events{{CsktBase::kEventSecurityFailed, 0}})) << c.issued->chain;
      EXPECT_NE(error.find(u"Certificate chain failed verification"), std::u16string::npos);
      EXPECT_NE(error.find(c.logged), std::u16string::npos) << Utf16ToUtf8(error);
      EXPECT_NE(pair.device->GetState(), CsktBase::kStateReady);
    }
  }
}

TEST_F(SecurePair, AnsweringSideWithoutACertificateOrAcceptingStepRefusesWithThree) {
  // The engine's build has no accepting step: every device is refused.
  const auto& certs = certtest::Certificates();
  // The certificate is the good one, which leaves the disallowed accepting step as the only reason
  // to refuse.
  server->Security().SetServerCertificate(certs.good.chain.c_str(), certs.good.key.c_str());
  server->Security().SetAcceptingAllowed(false);
  ASSERT_TRUE(Connect(Tls()));
  // The refusal goes out before the server's state says so: the device may
  // read it, and end the wait, first.
  EXPECT_TRUE(PumpUntil([&] { return server->GetState() == CsktBase::kStateRefusing; }));
  // Connect can return on the server's state alone, so the device's event needs a wait of its own
  // before the list is compared.
  ASSERT_TRUE(PumpUntil([&] { return !deviceOwner.Events().empty(); }));
  EXPECT_EQ(deviceOwner.Events(), (Events{{CsktBase::kEventRefused, 0}}));
}

// The values under 3, 4 and 5 come back joined in the device's target name: HOST, vexlo and
// WAREHOUSE give HOST/vexlo@WAREHOUSE.
std::u16string Ntlm() { return SecuritySettings({{1, u"1"}, {2, u"NTLM"}, {3, u"HOST"}, {4, u"vexlo"}, {5, u"WAREHOUSE"}}); }

TEST_F(SecurePair, NtlmWithTheRightPasswordIsAccepted) {
  // User and domain differ between the ends in case only, which must not matter; the password is
  // identical.
  server->SetCredentials(u"Anna", u"WAREHOUSE", u"s3cret!");
  device->SetCredentials(u"anna", u"warehouse", u"s3cret!");
  ASSERT_TRUE(Connect(Ntlm()));
  ASSERT_TRUE(Ready());
  EXPECT_EQ(std::u16string(device->Security().GetTargetName().GetText()), u"HOST/vexlo@WAREHOUSE");
  EXPECT_FALSE(device->Security().IsEncrypting());  // NTLM proves the user; it encrypts nothing
}

TEST_F(SecurePair, NtlmWithAWrongPasswordIsRefusedAndThePasswordDropped) {
  server->SetCredentials(u"Anna", u"WAREHOUSE", u"s3cret!");
  device->SetCredentials(u"Anna", u"WAREHOUSE", u"guess");
  ASSERT_TRUE(Connect(Ntlm()));
  // The refusal goes out before the server's state says so: the device may
  // read it first.
  EXPECT_TRUE(PumpUntil([&] { return server->GetState() == CsktBase::kStateRefusing; }));
  ASSERT_TRUE(PumpUntil([&] { return device->GetState() == CsktBase::kStateClosed && deviceOwner.Saw(CsktBase::kEventClosed); }));
  // Just the first event is compared, because the close waited for above is in the list too: the
  // refusal has to come before it.
  EXPECT_EQ(deviceOwner.Events().front(), (std::pair<LONG, LONG>{CsktBase::kEventRefused, 0}));
  // A zero first character means the stored text is empty.
  EXPECT_EQ(device->Security().Password().GetText()[0], 0);
}

}  // namespace
