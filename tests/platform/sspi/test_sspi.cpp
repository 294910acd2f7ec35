// The security support interface: NTLMv2 against the published test vectors,
// NTLM and TLS handshakes between our client and server sides through the
// function table, certificate chains mapped to their trust bits, and hostile
// tokens.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/sspi/Ntlm.h"
#include "platform/sspi/Sspi.h"
#include "tests/support/TestCerts.h"

namespace {

using Bytes = std::vector<BYTE>;

// Reads two hex digits per byte and skips spaces between pairs, so "01 ff" gives the bytes 01 and
// ff. The loop needs two characters left, so a single trailing digit is dropped without an error.
Bytes Hex(const char* text) {
  Bytes out;
  for (const char* p = text; p[0] && p[1];) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    // std::stoi throws when a pair does not start with a hex digit, which fails the test instead
    // of yielding a wrong byte.
    out.push_back(static_cast<BYTE>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

// The NTLMv2 example of the protocol documentation: user "User", domain
// "Domain", password "Password", server challenge 0123456789abcdef, client
// challenge aa * 8, time 0, and the server's target information (domain
// "Domain", computer "Server").
TEST(NtlmVectors, ResponsesOfThePublishedExample) {
  using namespace vx::ntlm;
  const Bytes key = NtOwfV2(u"Password", u"User", u"Domain");
  EXPECT_EQ(key, Hex("0c868a403bfd7a93a3001ef22ef02e3f"));
  const Bytes server = Hex("0123456789abcdef");
  const Bytes client = Hex("aaaaaaaaaaaaaaaa");
  // The LMv2 response is a 16-byte proof followed by the 8-byte client challenge, 24 bytes in all.
  EXPECT_EQ(LmV2Response(key, server, client), Hex("86c35097ac9cec102554764a57cccc19 aaaaaaaaaaaaaaaa"));
  const Bytes targetInfo = Hex(
      "02000c0044006f006d00610069006e00"
      "01000c00530065007200760065007200"
      "00000000");
  Bytes sessionBaseKey;
  const Bytes nt = NtV2Response(key, server, client, 0, targetInfo, &sessionBaseKey);
  // The first 16 bytes are the proof; what follows is the blob the proof was computed over,
  // checked separately below.
  EXPECT_EQ(Bytes(nt.begin(), nt.begin() + 16), Hex("68cd0ab851e51c96aabc927bebef6a1c"));
  // The expected blob is a 28-byte header (version bytes, time 0, client challenge, four zero
  // bytes), then the target information, then four more zero bytes. A time other than 0 in the
  // call above would change both the blob and the proof.
  Bytes blob = Hex("0101000000000000 0000000000000000 aaaaaaaaaaaaaaaa 00000000");
  blob.insert(blob.end(), targetInfo.begin(), targetInfo.end());
  blob.insert(blob.end(), 4, 0);
  EXPECT_EQ(Bytes(nt.begin() + 16, nt.end()), blob);
  EXPECT_EQ(sessionBaseKey, Hex("8de40ccadbc14a82f15cb0ad0de95ca3"));
}

PSecurityFunctionTableW Table() { return InitSecurityInterfaceW(); }

// One end of a handshake, client or server. The flag started says that ctx holds a real context;
// Step sets it and also uses it to tell the first call from the later ones.
struct Side {
  CredHandle cred{};
  CtxtHandle ctx{};
  bool started = false;
  // The context goes before the credential it was made from. A zero dwLower is taken to mean that
  // no credential was acquired.
  ~Side() {
    if (started) Table()->DeleteSecurityContext(&ctx);
    if (cred.dwLower) Table()->FreeCredentialsHandle(&cred);
  }
};

// One step of a side: the token in, the status and the token out.
SECURITY_STATUS Step(Side& side, bool server, const Bytes& in, Bytes& out, const WCHAR* target = u"") {
  // The size given in ob is the capacity on entry and the token's length on return. The buffer is
  // filled before the input is copied, so in and out must be different objects.
  out.assign(65536, 0);
  SecBuffer ob{static_cast<ULONG>(out.size()), SECBUFFER_TOKEN, out.data()};
  SecBufferDesc od{SECBUFFER_VERSION, 1, &ob};
  Bytes copy = in;
  // SecBuffer wants a writable pointer, hence the copy. The second, empty buffer is where Schannel
  // can report input it did not consume.
  SecBuffer ib[2] = {{static_cast<ULONG>(copy.size()), SECBUFFER_TOKEN, copy.empty() ? nullptr : copy.data()},
                     {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc id{SECBUFFER_VERSION, 2, ib};
  ULONG attr = 0;
  // The first call passes a null context, and later calls pass the one already made. The client's
  // first call also passes no input descriptor, so whatever is in the input is ignored then; the
  // server gets its input every time.
  SECURITY_STATUS s =
      server ? Table()->AcceptSecurityContext(&side.cred, side.started ? &side.ctx : nullptr, &id, 0, SECURITY_NATIVE_DREP,
                                              &side.ctx, &od, &attr, nullptr)
             : Table()->InitializeSecurityContextW(&side.cred, side.started ? &side.ctx : nullptr, target, 0, 0,
                                                   SECURITY_NATIVE_DREP, side.started ? &id : nullptr, 0, &side.ctx,
                                                   &od, &attr, nullptr);
  // Success codes are zero or positive, SEC_I_CONTINUE_NEEDED among them, and errors are negative.
  // A failed first call leaves started false, so the destructor will not delete a context that was
  // never made.
  if (s >= 0) side.started = true;
  out.resize(s >= 0 ? ob.cbBuffer : 0);
  return s;
}

// The strings come by value because the identity structure takes writable pointers. Their lengths
// count UTF-16 units, not bytes. On the inbound side the identity is the account that the client's
// answer is checked against.
SECURITY_STATUS NtlmCredential(Side& side, bool inbound, std::u16string user, std::u16string domain,
                               std::u16string password) {
  SEC_WINNT_AUTH_IDENTITY_W id{user.data(),     static_cast<ULONG>(user.size()),     domain.data(),
                               static_cast<ULONG>(domain.size()), password.data(), static_cast<ULONG>(password.size()),
                               SEC_WINNT_AUTH_IDENTITY_UNICODE};
  return Table()->AcquireCredentialsHandleW(nullptr, u"NTLM", inbound ? SECPKG_CRED_INBOUND : SECPKG_CRED_OUTBOUND,
                                            nullptr, &id, nullptr, nullptr, &side.cred, nullptr);
}

TEST(Ntlm, ClientAndServerAgreeOnTheRightPasswordOnly) {
  // The result is what the server's last step must return. The client's own steps succeed in each
  // case, since only the server can compare the passwords.
  struct Case {
    const char16_t *user, *domain, *password;
    SECURITY_STATUS result;
  } cases[] = {
      {u"Anna", u"WAREHOUSE", u"s3cret!", SEC_E_OK},
      {u"ANNA", u"warehouse", u"s3cret!", SEC_E_OK},  // names ignore case
      {u"Anna", u"WAREHOUSE", u"s3cret?", SEC_E_LOGON_DENIED},
      {u"Bert", u"WAREHOUSE", u"s3cret!", SEC_E_LOGON_DENIED},
  };
  for (const Case& c : cases) {
    Side client, server;
    ASSERT_EQ(NtlmCredential(client, false, c.user, c.domain, c.password), SEC_E_OK);
    ASSERT_EQ(NtlmCredential(server, true, u"Anna", u"WAREHOUSE", u"s3cret!"), SEC_E_OK);
    Bytes negotiate, challenge, authenticate, last;
    ASSERT_EQ(Step(client, false, {}, negotiate), SEC_I_CONTINUE_NEEDED);
    ASSERT_EQ(Step(server, true, negotiate, challenge), SEC_I_CONTINUE_NEEDED);
    ASSERT_EQ(Step(client, false, challenge, authenticate), SEC_E_OK);
    EXPECT_EQ(Step(server, true, authenticate, last), c.result);
    // NTLM ends with the client's authenticate message, so the server has nothing to send back,
    // whether it accepts or refuses.
    EXPECT_TRUE(last.empty());
  }
}

TEST(Ntlm, HostileMessagesAreRefusedWithinTheirBytes) {
  Side client, server;
  ASSERT_EQ(NtlmCredential(client, false, u"u", u"d", u"p"), SEC_E_OK);
  ASSERT_EQ(NtlmCredential(server, true, u"u", u"d", u"p"), SEC_E_OK);
  Bytes negotiate, challenge;
  ASSERT_EQ(Step(client, false, {}, negotiate), SEC_I_CONTINUE_NEEDED);
  ASSERT_EQ(Step(server, true, negotiate, challenge), SEC_I_CONTINUE_NEEDED);
  // Returns a copy of the real challenge with one little-endian DWORD replaced, leaving the
  // original intact for the valid exchange further down. A challenge too short for the offset
  // gives an empty token, which must be refused as well.
  auto with32 = [&](size_t at, DWORD v) {
    Bytes b = challenge;
    if (b.size() < at + 4) return Bytes();
    for (int i = 0; i < 4; ++i) b[at + i] = BYTE(v >> (8 * i));
    return b;
  };
  // The target information's length, maximum length and offset take bytes 40 to 47, so 47 bytes
  // cut that field one short. The offset 0xFFFFFFF0 also catches a bounds check done in 32 bits:
  // adding a length of 16 wraps to 0 and would seem to fit. 0xFFFF0400 sets the length to 1024 and
  // the maximum to 65535.
  const std::vector<Bytes> bad = {
      {},
      Bytes(challenge.begin(), challenge.begin() + 47),
      with32(8, 3),            // not a challenge
      with32(44, 0xFFFFFFF0),  // target information far past the end
      with32(40, 0xFFFF0400),  // its length past the end
      with32(16, 0x7FFFFFFF),  // target name offset
  };
  // Each message needs a new client that has already sent its negotiate, because a client's first
  // call does not look at its input.
  for (const Bytes& b : bad) {
    Side fresh;
    ASSERT_EQ(NtlmCredential(fresh, false, u"u", u"d", u"p"), SEC_E_OK);
    Bytes out;
    ASSERT_EQ(Step(fresh, false, {}, out), SEC_I_CONTINUE_NEEDED);
    EXPECT_LT(Step(fresh, false, b, out), 0) << b.size();
  }
  // An authenticate message whose response field runs past it.
  Bytes authenticate;
  // The answer must be made from the untouched challenge, so that the offset changed below is the
  // only thing wrong with it.
  ASSERT_EQ(Step(client, false, challenge, authenticate), SEC_E_OK);
  // The NT response's length, maximum length and offset take bytes 20 to 27; the loop below
  // overwrites the offset at 24.
  ASSERT_GE(authenticate.size(), 28u);
  for (int i = 0; i < 4; ++i) authenticate[24 + i] = BYTE(0x7FFFFFF0u >> (8 * i));
  Bytes out;
  // The account and password match here, so SEC_E_INVALID_TOKEN shows that the message was refused
  // for its form and not as a failed logon.
  EXPECT_EQ(Step(server, true, authenticate, out), SEC_E_INVALID_TOKEN);
}

// ---- TLS -------------------------------------------------------------------------

constexpr const WCHAR* kSchannel = u"Microsoft Unified Security Protocol Provider";

// Call Credentials first, then Handshake, then ChainStatus, which reads the certificate the client
// received. An ASSERT inside Credentials leaves only that function, not the test calling it.
struct Tls : testing::Test {
  Side client, server;
  PCCERT_CONTEXT serverCert = nullptr;
  void Credentials(const certtest::Issued& issued) {
    // Manual validation lets the handshake finish even with an expired or untrusted server
    // certificate. ChainsMapToTheirTrustBits depends on this, as it judges the chain afterwards.
    SCHANNEL_CRED c{SCHANNEL_CRED_VERSION, 0, nullptr, SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT,
                    SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION};
    ASSERT_EQ(Table()->AcquireCredentialsHandleW(nullptr, kSchannel, SECPKG_CRED_OUTBOUND, nullptr, &c, nullptr,
                                                 nullptr, &client.cred, nullptr),
              SEC_E_OK);
    serverCert = vx::CertCreateServerContext(issued.chain.c_str(), issued.key.c_str());
    ASSERT_NE(serverCert, nullptr);
    SCHANNEL_CRED s{SCHANNEL_CRED_VERSION, 1, &serverCert, 0, 0};
    ASSERT_EQ(Table()->AcquireCredentialsHandleW(nullptr, kSchannel, SECPKG_CRED_INBOUND, nullptr, &s, nullptr,
                                                 nullptr, &server.cred, nullptr),
              SEC_E_OK);
  }
  void TearDown() override { CertFreeCertificateContext(serverCert); }
  // Tokens back and forth until both sides are done.
  bool Handshake() {
    Bytes toServer, toClient;
    bool clientDone = false, serverDone = false;
    // Which side finishes first depends on the protocol version, so each has its own flag and is
    // left alone once done. The limit of ten rounds keeps a stalled exchange from looping forever;
    // it then returns false.
    for (int round = 0; round < 10 && !(clientDone && serverDone); ++round) {
      if (!clientDone) {
        SECURITY_STATUS s = Step(client, false, toClient, toServer, u"127.0.0.1");
        if (s < 0) return false;
        clientDone = s == SEC_E_OK;
      }
      if (!serverDone && !toServer.empty()) {
        SECURITY_STATUS s = Step(server, true, toServer, toClient);
        if (s < 0) return false;
        serverDone = s == SEC_E_OK;
      }
    }
    return clientDone && serverDone;
  }
  // Returns the chain's error bits, or all ones when the client has no remote certificate; the two
  // outputs are then left untouched. EXPECT is used inside because ASSERT needs a function
  // returning void.
  DWORD ChainStatus(DWORD* info = nullptr, DWORD* policyError = nullptr) {
    PCCERT_CONTEXT remote = nullptr;
    if (Table()->QueryContextAttributesW(&client.ctx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote) != SEC_E_OK)
      return ~0u;
    static char kServerAuth[] = "1.3.6.1.5.5.7.3.1";
    LPSTR usage[] = {kServerAuth};
    CERT_CHAIN_PARA para{sizeof para, {USAGE_MATCH_TYPE_AND, {1, usage}}};
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    EXPECT_TRUE(CertGetCertificateChain(nullptr, remote, nullptr, nullptr, &para, 0, nullptr, &chain));
    const DWORD status = chain->TrustStatus.dwErrorStatus;
    if (info) *info = chain->TrustStatus.dwInfoStatus;
    if (policyError) {
      // The chain itself says nothing about the host name; this policy check compares it. The call
      // returns TRUE even when the policy is not met, and the verdict is in dwError.
      SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{sizeof ssl, AUTHTYPE_SERVER, 0, u"127.0.0.1"};
      CERT_CHAIN_POLICY_PARA p{sizeof p, 0, &ssl};
      CERT_CHAIN_POLICY_STATUS result{sizeof result, 0, 0, 0, nullptr};
      EXPECT_TRUE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &p, &result));
      *policyError = result.dwError;
    }
    CertFreeCertificateChain(chain);
    CertFreeCertificateContext(remote);
    return status;
  }
};

TEST_F(Tls, HandshakeThenRecordsBothWaysAndADamagedRecordFails) {
  Credentials(certtest::Certificates().good);
  ASSERT_TRUE(Handshake());
  // Starts at 1 so that the check for 0 also proves that ChainStatus wrote it.
  DWORD policy = 1;
  EXPECT_EQ(ChainStatus(nullptr, &policy), 0u);
  EXPECT_EQ(policy, 0u);
  SecPkgContext_StreamSizes sizes{};
  ASSERT_EQ(Table()->QueryContextAttributesW(&client.ctx, SECPKG_ATTR_STREAM_SIZES, &sizes), SEC_E_OK);
  EXPECT_EQ(sizes.cbHeader, 5u);
  EXPECT_EQ(sizes.cbMaximumMessage, 16384u);

  // Lays out header, plaintext and trailer in one buffer and encrypts in place. The trailer may
  // turn out shorter than the announced maximum, so the record is cut to the sizes reported back.
  auto seal = [&](Side& from, const Bytes& plain) {
    Bytes record(sizes.cbHeader + plain.size() + sizes.cbTrailer);
    std::memcpy(record.data() + sizes.cbHeader, plain.data(), plain.size());
    SecBuffer b[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                      {static_cast<ULONG>(plain.size()), SECBUFFER_DATA, record.data() + sizes.cbHeader},
                      {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes.cbHeader + plain.size()},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc d{SECBUFFER_VERSION, 4, b};
    EXPECT_EQ(Table()->EncryptMessage(&from.ctx, 0, &d, 0), SEC_E_OK);
    record.resize(b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer);
    return record;
  };
  // The record comes by value because it is decrypted in place. One buffer goes in holding the
  // whole record, and the call relabels the four, so the plaintext is found by type and not by
  // position. On failure a DATA buffer may still hold ciphertext, hence the status test.
  auto open = [&](Side& to, Bytes record, Bytes& plain) {
    SecBuffer b[4] = {{static_cast<ULONG>(record.size()), SECBUFFER_DATA, record.data()},
                      {0, SECBUFFER_EMPTY, nullptr},
                      {0, SECBUFFER_EMPTY, nullptr},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc d{SECBUFFER_VERSION, 4, b};
    SECURITY_STATUS s = Table()->DecryptMessage(&to.ctx, &d, 0, nullptr);
    plain.clear();
    for (auto& x : b)
      if (x.BufferType == SECBUFFER_DATA && s == SEC_E_OK)
        plain.assign(static_cast<BYTE*>(x.pvBuffer), static_cast<BYTE*>(x.pvBuffer) + x.cbBuffer);
    return s;
  };
  // 16000 bytes stay under the limit of 16384, so one record carries them.
  const Bytes up(16000, 0x41), down = {1, 2, 3};
  Bytes got;
  EXPECT_EQ(open(server, seal(client, up), got), SEC_E_OK);
  EXPECT_EQ(got, up);
  EXPECT_EQ(open(client, seal(server, down), got), SEC_E_OK);
  EXPECT_EQ(got, down);
  Bytes damaged = seal(client, down);
  // The flipped bit is near the end, in the protected part, and the length in the header still
  // fits. The record is also next in the client's sequence, so only the integrity check can refuse
  // it.
  damaged[damaged.size() - 3] ^= 0x10;
  EXPECT_LT(open(server, damaged, got), 0);
}

TEST_F(Tls, ChainsMapToTheirTrustBits) {
  // The policy gives TRUST_E_FAIL for expired and untrusted chains alike; the status bits tell
  // them apart. A wrong name is the reverse: the chain has no error bits and only the policy
  // objects.
  struct Case {
    const certtest::Issued* issued;
    DWORD status, info, policy;
  } cases[] = {
      {&certtest::Certificates().expired, CERT_TRUST_IS_NOT_TIME_VALID, 0, DWORD(TRUST_E_FAIL)},
      {&certtest::Certificates().untrusted, CERT_TRUST_IS_UNTRUSTED_ROOT, 0, DWORD(TRUST_E_FAIL)},
      {&certtest::Certificates().selfSigned, CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_TRUST_IS_SELF_SIGNED,
       DWORD(TRUST_E_FAIL)},
      {&certtest::Certificates().otherName, 0, 0, DWORD(CERT_E_CN_NO_MATCH)},
  };
  for (const Case& c : cases) {
    Side fresh, freshServer;
    std::swap(client, fresh);
    std::swap(server, freshServer);
    // Credentials overwrites serverCert, so the previous certificate is released first; TearDown
    // releases the last one.
    CertFreeCertificateContext(serverCert);
    Credentials(*c.issued);
    ASSERT_TRUE(Handshake());
    DWORD info = 0, policy = 0;
    EXPECT_EQ(ChainStatus(&info, &policy), c.status) << c.issued->chain;
    EXPECT_EQ(info, c.info);
    EXPECT_EQ(policy, c.policy);
  }
}

TEST_F(Tls, GarbageTokensFailTheHandshake) {
  Credentials(certtest::Certificates().good);
  Bytes hello, out;
  ASSERT_EQ(Step(client, false, {}, hello, u"127.0.0.1"), SEC_I_CONTINUE_NEEDED);
  Bytes garbage = hello;
  // Starting at 5 keeps the TLS record header valid, so the server gets past the framing and has
  // to reject the handshake body.
  for (size_t i = 5; i < garbage.size(); ++i) garbage[i] ^= 0x5A;
  EXPECT_LT(Step(server, true, garbage, out), 0);
  // Stale and forged handles.
  CtxtHandle forged{0x1234, ~ULONG_PTR(0x1234)};
  EXPECT_EQ(Table()->DeleteSecurityContext(&forged), SEC_E_INVALID_HANDLE);
  SecPkgInfoW* info = nullptr;
  EXPECT_EQ(Table()->QuerySecurityPackageInfoW(u"Kerberos", &info), SEC_E_SECPKG_NOT_FOUND);
  ASSERT_EQ(Table()->QuerySecurityPackageInfoW(u"NTLM", &info), SEC_E_OK);
  EXPECT_EQ(std::u16string(info->Name), u"NTLM");
  // The package information was allocated by the interface, so it goes back through
  // FreeContextBuffer, after the name has been read.
  Table()->FreeContextBuffer(info);
}

}  // namespace
