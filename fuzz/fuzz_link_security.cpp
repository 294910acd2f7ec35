// The link's security and key exchange over hostile bytes: the decrypt path
// of a data block (CioSktCrypt::Decrypt), the peer's public key blob
// (ImportPublicKeys), the NTLM challenge and authenticate messages as the
// connecting and the answering side read them, and the DF and E0 records of
// both handshake parsers with security and session keys configured.
//
// Input: byte 0 picks the target; the rest is the blob, the token or, for
// the handshake parsers, a byte whose low bit picks the answering side and
// then the reads (one length byte n, then up to n + 1 bytes). The key pairs are made
// once; no socket is open, so every reply goes nowhere.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/FuzzRoot.h"
#include "net/CioSktCrypt.h"
#include "net/CsktBase.h"
#include "platform/crypt/Crypt.h"
#include "platform/sspi/Sspi.h"

namespace {

CioSktCrypt& Keyed() {
  static CioSktCrypt* c = [] {
    auto* crypt = new CioSktCrypt;
    CioSktCrypt peer;
    crypt->Init(4, 0x660E);
    peer.Init(4, 0x660E);
    const BYTE* p = nullptr;
    LONG n = 0;
    CbyteBuf keys;
    peer.ExportPublicKeys(p, n);
    keys.SetData(p, n);
    crypt->ImportPublicKeys(keys);
    return crypt;
  }();
  return *c;
}

class FuzzLink : public CsktBase {
 public:
  explicit FuzzLink(bool answering) : CsktBase(nullptr), m_bAnswering(answering) {
    SetMode(kModeProtocol);
    SetCredentials(u"user", u"domain", u"password");
    if (answering) {
      const char16_t settings[] = u"1\x4NTLM\x4host\x4svc\x4realm\x4\x4\x4\x4\x4\x4\x31\x4\x34\x4\x41\x45S128";
      SetSecuritySettings(settings);
      StartSecurity();
    }
  }
  // Back to the start of a handshake, keeping the keys made so far.
  void Reset() {
    m_nCarried = 0;
    m_nBytesRead = 0;
    m_payload.Empty();
    m_incoming.Clear();
    m_outgoing.Clear();
    SetCredentials(u"user", u"domain", u"password");
    SetState(kStateHandshake);
  }
  void FeedOne(const BYTE* bytes, LONG n) {
    LONG take = n < kRecvAreaSize - m_nCarried ? n : kRecvAreaSize - m_nCarried;
    if (take <= 0) return;
    std::memcpy(m_abRecv + m_nCarried, bytes, static_cast<size_t>(take));
    m_nBytesRead = take;
    if (m_bAnswering)
      ParseHandshakeRequest();
    else
      ParseHandshakeReply();
    if (m_nCarried < 0 || m_nCarried >= kRecvAreaSize || m_payload.GetLength() > kRecvAreaSize) __builtin_trap();
  }

 private:
  bool m_bAnswering;
};

PSecurityFunctionTableW Table() { return InitSecurityInterfaceW(); }

void NtlmSide(bool server, const uint8_t* data, size_t size) {
  std::u16string user = u"user", domain = u"domain", password = u"password";
  SEC_WINNT_AUTH_IDENTITY_W id{user.data(),     4, domain.data(), 6, password.data(), 8,
                               SEC_WINNT_AUTH_IDENTITY_UNICODE};
  CredHandle cred{};
  CtxtHandle ctx{};
  if (Table()->AcquireCredentialsHandleW(nullptr, u"NTLM", server ? SECPKG_CRED_INBOUND : SECPKG_CRED_OUTBOUND,
                                         nullptr, &id, nullptr, nullptr, &cred, nullptr) != SEC_E_OK)
    return;
  BYTE out[4096];
  auto step = [&](bool first, const uint8_t* in, size_t n) {
    std::vector<BYTE> copy(in, in + n);
    SecBuffer ob{sizeof out, SECBUFFER_TOKEN, out};
    SecBufferDesc od{SECBUFFER_VERSION, 1, &ob};
    SecBuffer ib[2] = {{static_cast<ULONG>(copy.size()), SECBUFFER_TOKEN, copy.empty() ? nullptr : copy.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc id2{SECBUFFER_VERSION, 2, ib};
    ULONG attr = 0;
    return server ? Table()->AcceptSecurityContext(&cred, first ? nullptr : &ctx, &id2, 0, SECURITY_NATIVE_DREP, &ctx,
                                                   &od, &attr, nullptr)
                  : Table()->InitializeSecurityContextW(&cred, first ? nullptr : &ctx, u"", 0, 0,
                                                        SECURITY_NATIVE_DREP, first ? nullptr : &id2, 0, &ctx, &od,
                                                        &attr, nullptr);
  };
  static const uint8_t kNegotiate[32] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 1, 0, 0, 0, 0x05, 0x82, 0x88, 0xA0};
  if (step(true, kNegotiate, sizeof kNegotiate) >= 0) {
    step(false, data, size);
    Table()->DeleteSecurityContext(&ctx);
  }
  Table()->FreeCredentialsHandle(&cred);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzroot::UseTemporaryRoot("security");
  // Key pairs are made again and again here: short ones keep the runs quick.
  vx::SetDefaultRsaBits(1024);
  Keyed();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int target = data[0] % 5;
  ++data;
  --size;
  if (size > 1 << 16) return 0;
  switch (target) {
    case 0: {
      CbyteBuf block;
      block.SetData(data, static_cast<LONG>(size));
      const BYTE* out = nullptr;
      LONG n = 0;
      if (Keyed().Decrypt(block, out, n) && (n < 0 || out < block.GetBuffer() || out + n > block.GetBuffer() + size))
        __builtin_trap();
      break;
    }
    case 1: {
      static CioSktCrypt* importer = [] {
        auto* c = new CioSktCrypt;
        c->Init(4, 0x660E);
        return c;
      }();
      CbyteBuf blob;
      blob.SetData(data, static_cast<LONG>(size));
      importer->ImportPublicKeys(blob);
      break;
    }
    case 2:
    case 3:
      NtlmSide(target == 3, data, size);
      break;
    default: {
      if (size < 1) break;
      // The connecting side keeps its link (and so its key pairs, made once)
      // from input to input; the answering side's is made afresh.
      static FuzzLink* connecting = new FuzzLink(false);
      std::unique_ptr<FuzzLink> answering;
      FuzzLink* link = connecting;
      if (data[0] & 1) {
        answering = std::make_unique<FuzzLink>(true);
        link = answering.get();
      } else {
        connecting->Reset();
      }
      size_t at = 1;
      while (at < size) {
        size_t n = static_cast<size_t>(data[at++]) + 1;
        if (n > size - at) n = size - at;
        if (n == 0) break;
        link->FeedOne(data + at, static_cast<LONG>(n));
        at += n;
      }
      break;
    }
  }
  return 0;
}
