// The NTLM package: NTLMv2 authentication in three messages (negotiate,
// challenge, authenticate). No signing or sealing is offered: the link uses
// NTLM only to prove the user to the host.
//
// Every message from the peer is read through bounds-checked field
// references: a field whose offset or length runs past the message fails the
// step with SEC_E_INVALID_TOKEN.
#include "platform/sspi/Ntlm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/base/Utf16.h"
#include "platform/sspi/SspiImpl.h"

namespace vx::ntlm {
namespace {

// The terminating zero belongs to the signature; all 8 bytes are written and compared.
constexpr BYTE kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr DWORD kUnicode = 0x00000001;
constexpr DWORD kRequestTarget = 0x00000004;
constexpr DWORD kNtlm = 0x00000200;
constexpr DWORD kAlwaysSign = 0x00008000;
constexpr DWORD kExtendedSecurity = 0x00080000;
constexpr DWORD kTargetInfo = 0x00800000;
constexpr DWORD k128 = 0x20000000;
constexpr DWORD k56 = 0x80000000;
// Everything the client offers. Authenticate later answers with the part of it that the host's
// challenge also carries.
constexpr DWORD kClientFlags = kUnicode | kRequestTarget | kNtlm | kAlwaysSign | kExtendedSecurity | kTargetInfo | k128 | k56;
// Bounds incoming messages only, in IsMessage; Writer does not check it.
constexpr size_t kMaxMessage = 8192;
constexpr size_t kNtProofLength = 16;
// 1 + 1 + 6 + 8 + 8 + 4 = 28 bytes. The target info starts right after them.
constexpr size_t kBlobFixed = 28;  // versions, reserved, time, client challenge, reserved

void Put16(Bytes& b, size_t at, unsigned v) {
  b[at] = static_cast<BYTE>(v);
  b[at + 1] = static_cast<BYTE>(v >> 8);
}
void Put32(Bytes& b, size_t at, DWORD v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
}
// The top byte is widened to DWORD first, since shifting it by 24 as an int could run into the
// sign bit.
DWORD Get32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }
unsigned Get16(const BYTE* p) { return p[0] | (p[1] << 8); }

// Writes the low byte first whatever the host's byte order: 0x0041 becomes 41 00. No terminator is
// added, because lengths travel in the message fields.
Bytes Le16(std::u16string_view s) {
  Bytes out;
  out.reserve(s.size() * 2);
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  return out;
}

// The reverse of Le16. An odd last byte is dropped.
std::u16string FromLe16(const Bytes& b) {
  std::u16string s;
  for (size_t i = 0; i + 1 < b.size(); i += 2) s.push_back(static_cast<char16_t>(b[i] | (b[i + 1] << 8)));
  return s;
}

std::u16string Upper(std::u16string_view s) {
  std::u16string u(s);
  WStrUpperInPlace(u.data());
  return u;
}

// Returns 16 bytes, or an empty vector on failure. Callers test for empty, so a failed digest must
// not come back as 16 zero bytes.
Bytes HmacMd5(const Bytes& key, const Bytes& data) {
  Bytes out(16);
  unsigned int n = 0;
  if (!HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &n) || n != 16)
    return {};
  return out;
}

// MD4 lives in OpenSSL's legacy provider, loaded into a context of its own
// so that nothing else in the process sees the legacy algorithms.
Bytes Md4(const Bytes& data) {
  // Runs once, on first use, and the outcome is kept: if the providers fail to load, every later
  // call returns empty. The default provider is loaded explicitly because loading another one into
  // a context stops OpenSSL from adding it by itself.
  static OSSL_LIB_CTX* ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (c && (!OSSL_PROVIDER_load(c, "legacy") || !OSSL_PROVIDER_load(c, "default"))) {
      OSSL_LIB_CTX_free(c);
      c = nullptr;
    }
    return c;
  }();
  if (!ctx) return {};
  EVP_MD* md = EVP_MD_fetch(ctx, "MD4", nullptr);
  Bytes out(16);
  unsigned int n = 0;
  const bool ok = md && EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr) == 1 && n == 16;
  EVP_MD_free(md);
  return ok ? out : Bytes{};
}

Bytes Cat(std::initializer_list<const Bytes*> parts) {
  Bytes out;
  for (const Bytes* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

}  // namespace

// Derives the NTLMv2 key: MD4 over the UTF-16LE password, then HMAC-MD5 with that hash over the
// name. Only the user is uppercased, so "ann" in "Lab" hashes "ANNLab"; the user's case does not
// matter but the domain's does. The password bytes and the hash are wiped once used. Empty means a
// digest failed.
Bytes NtOwfV2(std::u16string_view password, std::u16string_view user, std::u16string_view domain) {
  Bytes pw = Le16(password);
  Bytes hash = Md4(pw);
  OPENSSL_cleanse(pw.data(), pw.size());
  if (hash.empty()) return {};
  Bytes name = Le16(Upper(user) + std::u16string(domain));
  Bytes key = HmacMd5(hash, name);
  OPENSSL_cleanse(hash.data(), hash.size());
  return key;
}

// 16 bytes of proof followed by the 8 byte client challenge, 24 in all. The host needs the
// challenge in clear to repeat the HMAC.
Bytes LmV2Response(const Bytes& key, const Bytes& serverChallenge, const Bytes& clientChallenge) {
  Bytes proof = HmacMd5(key, Cat({&serverChallenge, &clientChallenge}));
  proof.insert(proof.end(), clientChallenge.begin(), clientChallenge.end());
  return proof;
}

// Builds the proof and, behind it, the data it covers. In temp the time sits at 8, the client
// challenge at 16 and the target info at 28, followed by four zero bytes. With 40 bytes of target
// info the response is 16 + 28 + 40 + 4 = 88 bytes.
Bytes NtV2Response(const Bytes& key, const Bytes& serverChallenge, const Bytes& clientChallenge, ULONGLONG time,
                   const Bytes& targetInfo, Bytes* sessionBaseKey) {
  Bytes temp(kBlobFixed, 0);
  temp[0] = 1;
  temp[1] = 1;
  for (int i = 0; i < 8; ++i) temp[8 + i] = static_cast<BYTE>(time >> (8 * i));
  std::memcpy(temp.data() + 16, clientChallenge.data(), std::min<size_t>(8, clientChallenge.size()));
  temp.insert(temp.end(), targetInfo.begin(), targetInfo.end());
  temp.insert(temp.end(), 4, 0);
  // The server challenge goes into the HMAC but not into the response, since the host already has
  // it. This ties the proof to one challenge.
  Bytes proof = HmacMd5(key, Cat({&serverChallenge, &temp}));
  if (sessionBaseKey) *sessionBaseKey = HmacMd5(key, proof);
  proof.insert(proof.end(), temp.begin(), temp.end());
  return proof;
}

}  // namespace vx::ntlm

namespace vx::sspi {
namespace {

using namespace vx::ntlm;

struct NtlmCred : Credential {
  std::u16string user, domain, password;
  // Wipes the password when the last owner lets go; contexts share the credential, so that may be
  // after its handle is freed. The length is in bytes, two for each character.
  ~NtlmCred() override { OPENSSL_cleanse(password.data(), password.size() * sizeof(char16_t)); }
};

// A field reference of a message: length, room, offset; its bytes must lie
// inside the message.
bool Field(const BYTE* msg, size_t n, size_t at, Bytes& out) {
  if (at + 8 > n) return false;
  const size_t length = Get16(msg + at);
  const size_t offset = Get32(msg + at + 4);
  // An empty field is accepted whatever its offset says, as nothing is read from it.
  if (length == 0) {
    out.clear();
    return true;
  }
  // Testing the offset first keeps n - offset from wrapping. With n = 100 and offset 90, a length
  // of 20 exceeds the 10 bytes left and is refused.
  if (offset > n || length > n - offset) return false;
  out.assign(msg + offset, msg + offset + length);
  return true;
}

// The size test comes before the reads, so `header` must be at least 12 to cover the signature and
// type. Once this passes, callers may read the fixed part directly, up to the header size they
// asked for.
bool IsMessage(const BYTE* msg, size_t n, DWORD type, size_t header) {
  return msg && n >= header && n <= kMaxMessage && std::memcmp(msg, kSignature, 8) == 0 && Get32(msg + 8) == type;
}

// Lays out a message: fixed part of `header` bytes, then the payloads, each
// referenced by the field at its offset.
class Writer {
 public:
  Writer(DWORD type, size_t header) : m_msg(header, 0) {
    std::memcpy(m_msg.data(), kSignature, 8);
    Put32(m_msg, 8, type);
  }
  // The offset is the message's size before the bytes are appended, so payloads lie in the order
  // of the calls. After a 64 byte header, a 24 byte payload gets offset 64 and the next one 88.
  // Length and room are 16 bit fields, so a payload must stay below 65536 bytes.
  void Payload(size_t field, const Bytes& bytes) {
    Put16(m_msg, field, static_cast<unsigned>(bytes.size()));
    Put16(m_msg, field + 2, static_cast<unsigned>(bytes.size()));
    Put32(m_msg, field + 4, static_cast<DWORD>(m_msg.size()));
    m_msg.insert(m_msg.end(), bytes.begin(), bytes.end());
  }
  void Long(size_t at, DWORD v) { Put32(m_msg, at, v); }
  // Overwrites bytes in place and does not grow the message; the range must already lie inside it.
  void Raw(size_t at, const Bytes& bytes) { std::memcpy(m_msg.data() + at, bytes.data(), bytes.size()); }
  Bytes& Done() { return m_msg; }

 private:
  Bytes m_msg;
};

// Empty when the generator fails, which callers treat as an internal error instead of going on
// with a predictable challenge.
Bytes Random(size_t n) {
  Bytes b(n);
  if (RAND_bytes(b.data(), static_cast<int>(n)) != 1) b.clear();
  return b;
}

// Microseconds since 1970 times 10 give 100 ns ticks; the constant moves the start back to 1601.
// It is the inverse of the offset used for certificate times.
ULONGLONG FileTimeNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::microseconds>(since).count()) * 10 +
         116444736000000000ULL;
}

// A two byte id, a two byte length, then the value. AvPair(0, {}) is four zero bytes and ends a
// list.
Bytes AvPair(unsigned id, const Bytes& value) {
  Bytes pair(4);
  Put16(pair, 0, id);
  Put16(pair, 2, static_cast<unsigned>(value.size()));
  pair.insert(pair.end(), value.begin(), value.end());
  return pair;
}

// One side of one exchange. The client sends its negotiate message and then answers the challenge;
// the host issues a challenge and then checks the answer. m_stage tells the first step from the
// second, and m_done closes the context to further steps.
class Ntlm : public Context {
 public:
  explicit Ntlm(std::shared_ptr<NtlmCred> cred) : m_cred(std::move(cred)) {}

  SECURITY_STATUS Step(const BYTE* in, size_t n, Bytes& token) override {
    // Cleared first, so a step that fails or has nothing to send leaves no older token behind.
    token.clear();
    if (m_done) return SEC_E_INVALID_HANDLE;
    if (m_cred->inbound) return m_stage == 0 ? Challenge(in, n, token) : Verify(in, n);
    return m_stage == 0 ? Negotiate(token) : Authenticate(in, n, token);
  }
  SECURITY_STATUS Query(ULONG, void*) override { return SEC_E_UNSUPPORTED_FUNCTION; }
  SECURITY_STATUS Encrypt(SecBufferDesc*) override { return SEC_E_UNSUPPORTED_FUNCTION; }
  SECURITY_STATUS Decrypt(SecBufferDesc*) override { return SEC_E_UNSUPPORTED_FUNCTION; }

 private:
  SECURITY_STATUS Negotiate(Bytes& token) {
    // Only signature, type and flags are filled in; bytes 16 to 31 stay zero.
    Writer w(1, 32);
    w.Long(12, kClientFlags);
    token = w.Done();
    m_stage = 1;
    return SEC_I_CONTINUE_NEEDED;
  }

  SECURITY_STATUS Authenticate(const BYTE* msg, size_t n, Bytes& token) {
    Bytes targetName, targetInfo;
    // The target name is read only to refuse a malformed field. The target info goes back to the
    // host inside the response, where the proof covers it.
    if (!IsMessage(msg, n, 2, 48) || !Field(msg, n, 12, targetName) || !Field(msg, n, 40, targetInfo))
      return SEC_E_INVALID_TOKEN;
    const DWORD flags = Get32(msg + 20);
    if (!(flags & kUnicode) || !(flags & kNtlm)) return SEC_E_UNSUPPORTED_FUNCTION;
    const Bytes serverChallenge(msg + 24, msg + 32);
    const Bytes key = NtOwfV2(m_cred->password, m_cred->user, m_cred->domain);
    const Bytes clientChallenge = Random(8);
    // Checked before anything is built: an empty key or challenge would otherwise still yield a
    // well-formed message.
    if (key.empty() || clientChallenge.empty()) return SEC_E_INTERNAL_ERROR;
    const Bytes nt = NtV2Response(key, serverChallenge, clientChallenge, FileTimeNow(), targetInfo, nullptr);
    const Bytes lm = LmV2Response(key, serverChallenge, clientChallenge);
    Writer w(3, 64);
    // The numbers are the offsets of the field references in the 64 byte header; the payloads
    // follow it in this order.
    w.Payload(12, lm);
    w.Payload(20, nt);
    w.Payload(28, Le16(m_cred->domain));
    w.Payload(36, Le16(m_cred->user));
    w.Payload(44, Le16(u"VEXLO"));
    w.Payload(52, {});
    // Keeps only the flags both sides named.
    w.Long(60, kClientFlags & flags);
    token = w.Done();
    m_done = true;
    return SEC_E_OK;
  }

  SECURITY_STATUS Challenge(const BYTE* msg, size_t n, Bytes& token) {
    // Only 16 bytes are asked for, enough for signature, type and flags.
    if (!IsMessage(msg, n, 1, 16)) return SEC_E_INVALID_TOKEN;
    // Kept in the context, because Verify needs the very bytes that were sent out.
    m_challenge = Random(8);
    if (m_challenge.empty()) return SEC_E_INTERNAL_ERROR;
    const Bytes domain = Le16(Upper(m_cred->domain));
    Bytes info = AvPair(2, domain);
    const Bytes computer = AvPair(1, Le16(u"VEXLO"));
    Bytes stamp(8);
    const ULONGLONG now = FileTimeNow();
    for (int i = 0; i < 8; ++i) stamp[i] = static_cast<BYTE>(now >> (8 * i));
    const Bytes time = AvPair(7, stamp);
    const Bytes end = AvPair(0, {});
    // The end pair must come last. For a domain of three letters and a computer name of five this
    // is 10 + 14 + 12 + 4 = 40 bytes.
    info = Cat({&info, &computer, &time, &end});
    Writer w(2, 48);
    w.Payload(12, domain);
    // kAlwaysSign is not among these, so a client that intersects flags as Authenticate does will
    // drop it.
    w.Long(20, kUnicode | kRequestTarget | kNtlm | kExtendedSecurity | kTargetInfo | k128 | k56 | 0x00010000);
    w.Raw(24, m_challenge);
    w.Payload(40, info);
    token = w.Done();
    // Set only on success; after a failed first step the context still expects a negotiate
    // message.
    m_stage = 1;
    return SEC_I_CONTINUE_NEEDED;
  }

  SECURITY_STATUS Verify(const BYTE* msg, size_t n) {
    m_done = true;  // one answer only: a failed proof is not tried again
    Bytes lm, nt, domain, user;
    // The LM response is only checked for its bounds; the decision rests on the NT response.
    if (!IsMessage(msg, n, 3, 64) || !Field(msg, n, 12, lm) || !Field(msg, n, 20, nt) || !Field(msg, n, 28, domain) ||
        !Field(msg, n, 36, user))
      return SEC_E_INVALID_TOKEN;
    // At least 16 + 28 + 4 = 48 bytes, so the slicing and comparing below stay in range.
    if (nt.size() < kNtProofLength + kBlobFixed + 4 || nt[kNtProofLength] != 1) return SEC_E_LOGON_DENIED;
    const std::u16string userName = FromLe16(user);
    const std::u16string domainName = FromLe16(domain);
    // An unknown user, a wrong domain and a wrong password all end in the same code, so the answer
    // does not tell which was wrong.
    if (WStrCmpI(userName.c_str(), m_cred->user.c_str()) != 0 ||
        WStrCmpI(domainName.c_str(), m_cred->domain.c_str()) != 0)
      return SEC_E_LOGON_DENIED;
    // Uses the names as the client spelled them. The comparison above ignores case but the key
    // depends on the domain's case: a client that hashed "LAB" would fail against a key made from
    // "Lab".
    const Bytes key = NtOwfV2(m_cred->password, userName, domainName);
    if (key.empty()) return SEC_E_INTERNAL_ERROR;
    // Taken over byte for byte, since the client's HMAC covered exactly these bytes; rebuilding
    // them from parsed values could change the proof.
    const Bytes temp(nt.begin() + kNtProofLength, nt.end());
    const Bytes proof = HmacMd5(key, Cat({&m_challenge, &temp}));
    // The size test catches a failed HMAC before its bytes are read. CRYPTO_memcmp takes the same
    // time wherever the first difference lies, so timing does not show how much of a guess was
    // right.
    if (proof.size() != kNtProofLength || CRYPTO_memcmp(proof.data(), nt.data(), kNtProofLength) != 0)
      return SEC_E_LOGON_DENIED;
    return SEC_E_OK;
  }

  std::shared_ptr<NtlmCred> m_cred;
  int m_stage = 0;
  bool m_done = false;
  Bytes m_challenge;
};

}  // namespace

std::shared_ptr<Credential> NtlmCredential(bool inbound, const SEC_WINNT_AUTH_IDENTITY_W* id,
                                           SECURITY_STATUS& status) {
  // Set in advance, so the early return below reports missing credentials.
  status = SEC_E_NO_CREDENTIALS;
  if (!id || !(id->Flags & SEC_WINNT_AUTH_IDENTITY_UNICODE) || !id->User || !id->Password) return nullptr;
  auto c = std::make_shared<NtlmCred>();
  c->package = kPackageNtlm;
  // Copied by length, so the caller's strings need no terminator and may go away afterwards. A
  // missing domain becomes an empty one.
  c->user.assign(id->User, id->UserLength);
  c->domain.assign(id->Domain ? id->Domain : u"", id->Domain ? id->DomainLength : 0);
  c->password.assign(id->Password, id->PasswordLength);
  (void)inbound;
  // NTLM needs MD4; without OpenSSL's legacy provider the package is absent.
  if (NtOwfV2(u"", u"", u"").empty()) {
    status = SEC_E_SECPKG_NOT_FOUND;
    return nullptr;
  }
  status = SEC_E_OK;
  return c;
}

std::unique_ptr<Context> NtlmContext(const std::shared_ptr<Credential>& cred, SECURITY_STATUS& status) {
  // A credential of another package, or a null one, gives null here and is refused. On success
  // status is left as the caller had it.
  auto ntlm = std::dynamic_pointer_cast<NtlmCred>(cred);
  if (!ntlm) {
    status = SEC_E_INVALID_HANDLE;
    return nullptr;
  }
  return std::make_unique<Ntlm>(ntlm);
}

}  // namespace vx::sspi
