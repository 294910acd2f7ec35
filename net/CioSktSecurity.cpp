/*
 * Runs an SSPI handshake and, for Schannel, then protects data blocks under the finished context.
 * Init looks up the package chosen in m_bPackage and must succeed before any step; the connecting
 * side then calls AcquireCredentials and ClientStep, while AcceptStep gets its inbound credentials
 * itself. Both meet in Step, which at the end of a Schannel handshake checks the server
 * (connecting side) and reads the stream sizes; that switches Encrypt and Decrypt on. With NTLM
 * they stay off, as it serves for authentication alone. Release drops handles and buffers but
 * keeps the package choice, the account and the loaded library, so Init can run again.
 */
#include "net/CioSktSecurity.h"

#include <cstring>
#include <string>

#include "common/CmIPC.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Library.h"

namespace {

constexpr const WCHAR* kNtlmName = u"NTLM";
constexpr const WCHAR* kSchannelName = u"Microsoft Unified Security Protocol Provider";
// TLS 1.2 and 1.3: the older protocols are broken and never negotiated.
constexpr DWORD kEnabledProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;

// Pairs one error bit of a chain's trust status with the text logged for it.
struct TrustName {
  DWORD bit;
  const WCHAR* name;
};
// Serves the log text only: a bit missing from this table still fails the chain in
// CheckChainStatus.
const TrustName kTrustNames[] = {
    {0x1, u"CERT_TRUST_IS_NOT_TIME_VALID"},
    {0x2, u"CERT_TRUST_IS_NOT_TIME_NESTED"},
    {0x4, u"CERT_TRUST_IS_REVOKED"},
    {0x8, u"CERT_TRUST_IS_NOT_SIGNATURE_VALID"},
    {0x10, u"CERT_TRUST_IS_NOT_VALID_FOR_USAGE"},
    {0x20, u"CERT_TRUST_IS_UNTRUSTED_ROOT"},
    {0x40, u"CERT_TRUST_REVOCATION_STATUS_UNKNOWN"},
    {0x80, u"CERT_TRUST_IS_CYCLIC"},
    {0x100, u"CERT_TRUST_INVALID_EXTENSION"},
    {0x200, u"CERT_TRUST_INVALID_POLICY_CONSTRAINTS"},
    {0x400, u"CERT_TRUST_INVALID_BASIC_CONSTRAINTS"},
    {0x800, u"CERT_TRUST_INVALID_NAME_CONSTRAINTS"},
};

// Revocation cannot be checked here (no lists are fetched): an unknown
// status is not a failure of the chain.
constexpr DWORD kIgnoredConditions = CERT_TRUST_REVOCATION_STATUS_UNKNOWN;

}  // namespace

CioSktSecurity::CioSktSecurity()
    : m_bInitialised(false),
      m_bSchannel(false),
      m_bEncrypting(false),
      m_bPackage(0),
      m_nMaxSize(kInitialMaxSize),
      m_dwContextFlags(0),
      m_bContextStarted(false),
      m_bAcceptSelfSigned(false),
      m_hCredentials{},
      m_hContext{},
      m_pTable(nullptr),
      m_hLibrary(nullptr),
      m_sizes{},
      m_bCanAccept(true) {}

// The context and credentials are freed through functions that live in the library, so Release
// must run before FreeLibrary.
CioSktSecurity::~CioSktSecurity() {
  Release();
  if (m_hLibrary) FreeLibrary(m_hLibrary);
}

// Acquire reads these texts when it makes a handle. AcquireInbound skips that while a handle
// exists, so a new account counts on the answering side only after Release and a new Init.
void CioSktSecurity::SetCredentials(const WCHAR* user, const WCHAR* domain, const WCHAR* password) {
  if (user) m_strUser.SetText(user);
  if (domain) m_strDomain.SetText(domain);
  if (password) m_strPassword.SetText(password);
}

// Null becomes an empty name because a std::string cannot be assigned from a null pointer. The
// files are read later, in Acquire.
void CioSktSecurity::SetServerCertificate(const char* chainPemFile, const char* keyPemFile) {
  m_serverChainFile = chainPemFile ? chainPemFile : "";
  m_serverKeyFile = keyPemFile ? keyPemFile : "";
}

// The constant false lets a caller log and fail in one return statement. The detail, when given,
// becomes a second line of the kept error text.
bool CioSktSecurity::LogFailure(const char* method, LONG code, const WCHAR* text, const WCHAR* detail) {
  m_strError.SetText(text);
  CmErrorInfo record(0, text);
  record.SetSource(u"CioSktSecurity", method);
  record.systemCode = code;
  if (detail) {
    record.AddDescription(detail);
    m_strError.Append(u"\r\n");
    m_strError.Append(detail);
  }
  g_IPC.LogError(record);
  return false;
}

// Can be called repeatedly and before any Init: each handle is freed only if it is set, and is
// zeroed afterwards.
void CioSktSecurity::Release() {
  if (m_pTable) {
    if (HasContext()) m_pTable->DeleteSecurityContext(&m_hContext);
    if (HasCredentialHandle()) m_pTable->FreeCredentialsHandle(&m_hCredentials);
  }
  // Two zero halves are how HasContext and HasCredentialHandle recognise "no handle"; without this
  // a second Release would free the same handles again.
  m_hContext = {};
  m_hCredentials = {};
  m_bInitialised = false;
  m_bEncrypting = false;
  m_bContextStarted = false;
  m_token.Empty(true);
  m_message.Empty(true);
  m_scratch.Empty(true);
}

// HasCredentials is false from here until a password is set again, so NTLM cannot acquire new
// inbound credentials meanwhile.
void CioSktSecurity::Reset() { m_strPassword.Empty(); }

// The function table is fetched once and kept across Release. After a failure m_pTable is still
// null, so the next Init tries again, reusing a library that did load.
bool CioSktSecurity::LoadInterface() {
  if (m_pTable) return true;
  if (!m_hLibrary) m_hLibrary = LoadLibraryW(u"Secur32.dll");
  if (!m_hLibrary) m_hLibrary = LoadLibraryW(u"Security.dll");
  if (!m_hLibrary)
    return LogFailure("Init", static_cast<LONG>(GetLastError()), u"Secur32.dll / Security.dll not found");
  auto init = reinterpret_cast<INIT_SECURITY_INTERFACE_W>(GetProcAddress(m_hLibrary, "InitSecurityInterfaceW"));
  if (!init)
    return LogFailure("Init", static_cast<LONG>(GetLastError()), u"InitSecurityInterface entry point not found");
  m_pTable = init();
  if (!m_pTable) return LogFailure("Init", static_cast<LONG>(GetLastError()), u"Error reading security interface");
  return true;
}

// Starts from a clean state by releasing the previous context first, so it must not be called in
// the middle of a handshake.
bool CioSktSecurity::Init(const WCHAR* hostName) {
  try {
    Release();
    m_bSchannel = m_bPackage == kPackageSchannel;
    m_strPackageName.SetText(m_bPackage == kPackageNtlm ? kNtlmName : m_bSchannel ? kSchannelName : u"");
    // For NTLM a target name set earlier stays; for Schannel the host name replaces it, and
    // VerifyServerCert later compares the certificate with it.
    if (m_bSchannel) m_strTarget.SetText(hostName ? hostName : u"");
    m_dwContextFlags = m_bSchannel ? kSchannelFlags : 0;
    if (!LoadInterface()) return false;
    SecPkgInfoW* info = nullptr;
    const SECURITY_STATUS status = m_pTable->QuerySecurityPackageInfoW(m_strPackageName.GetBuffer(), &info);
    if (status != SEC_E_OK || !info)
      return LogFailure("Init", status, u"Failed to initialize requested security package");
    // Until a Schannel handshake completes this is the largest token, which Step uses to size its
    // output buffer; QueryStreamSizes then replaces it with the largest data block.
    m_nMaxSize = static_cast<LONG>(info->cbMaxToken);
    // The package information was allocated by the security library and must go back through its
    // own FreeContextBuffer.
    m_pTable->FreeContextBuffer(info);
    m_bInitialised = true;
    return true;
  } catch (...) {
    return false;
  }
}

// Builds the target from fields 3, 4 and 5: "abc", "def" and "ghi" give "abc/def@ghi". Field 4 is
// looked at only when field 3 is not empty, so without field 3 the result is "@ghi". A package
// name other than the two known ones leaves the package at 0.
bool CioSktSecurity::InitFromSettings(const WCHAR* settings) {
  CstrBuf group;
  m_bPackage = 0;
  group.GetField(settings, 2);
  if (group.Equals(u"NTLM", false)) m_bPackage = kPackageNtlm;
  if (group.Equals(u"SSL", false)) m_bPackage = kPackageSchannel;
  CstrBuf target;
  group.GetField(settings, 3);
  target.SetFromBuf(group);
  if (group.GetLength() > 0) {
    group.GetField(settings, 4);
    target.AppendChar(u'/');
    target.AddBuf(group);
  }
  group.GetField(settings, 5);
  if (group.GetLength() > 0) {
    target.AppendChar(u'@');
    target.AddBuf(group);
  }
  m_strTarget.SetFromBuf(target);
  group.GetField(settings, 6);
  m_bAcceptSelfSigned = group.IsTrue();
  return Init(u"");
}

// Clearing the flag makes the next ClientStep open a new context instead of continuing the last
// one.
bool CioSktSecurity::AcquireCredentials() {
  m_bContextStarted = false;
  return m_bInitialised && m_pTable && Acquire(SECPKG_CRED_OUTBOUND);
}

// Step calls this at every accepting step, so an existing handle is reused and the credentials are
// made once per handshake.
bool CioSktSecurity::AcquireInbound() {
  if (HasCredentialHandle()) return true;
  // NTLM proves a peer against the one account given here; without it the
  // check would be against an empty account, which a peer that names none
  // passes. No account: nobody gets in.
  if (!m_bSchannel && !HasCredentials()) return false;
  return Acquire(SECPKG_CRED_INBOUND);
}

// Fills the package's own credential structure, SCHANNEL_CRED or an account identity, and stores
// the handle in m_hCredentials. An exception, such as a failed allocation, ends as false.
bool CioSktSecurity::Acquire(ULONG use) {
  try {
    SECURITY_STATUS status;
    if (m_bSchannel) {
      SCHANNEL_CRED cred{};
      cred.dwVersion = SCHANNEL_CRED_VERSION;
      PCCERT_CONTEXT cert = nullptr;
      if (use == SECPKG_CRED_INBOUND) {
        cert = vx::CertCreateServerContext(m_serverChainFile.c_str(), m_serverKeyFile.c_str());
        if (!cert) return false;
        cred.cCreds = 1;
        cred.paCred = &cert;
      } else {
        // With manual validation Schannel does not judge the server's certificate itself: the
        // VerifyServerCert call in Step is the check. The other flag keeps Schannel from choosing
        // a client certificate on its own.
        cred.grbitEnabledProtocols = kEnabledProtocols;
        cred.dwFlags = SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION;
      }
      status = m_pTable->AcquireCredentialsHandleW(nullptr, m_strPackageName.GetBuffer(), use, nullptr, &cred, nullptr,
                                                   nullptr, &m_hCredentials, nullptr);
      // cred points at this certificate, so it is freed only after the call. On the outbound path
      // it is still null, which the function accepts.
      CertFreeCertificateContext(cert);
    } else {
      // Outbound: the user's credentials; inbound: the account to check.
      SEC_WINNT_AUTH_IDENTITY_W id{};
      // The identity holds pointers into the member texts, not copies, so these must not change
      // during the call. SSPI takes the lengths in characters.
      id.User = m_strUser.GetBuffer();
      id.UserLength = static_cast<ULONG>(m_strUser.GetLength());
      id.Domain = m_strDomain.GetBuffer();
      id.DomainLength = static_cast<ULONG>(m_strDomain.GetLength());
      id.Password = m_strPassword.GetBuffer();
      id.PasswordLength = static_cast<ULONG>(m_strPassword.GetLength());
      id.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
      status = m_pTable->AcquireCredentialsHandleW(nullptr, m_strPackageName.GetBuffer(), use, nullptr, &id, nullptr,
                                                   nullptr, &m_hCredentials, nullptr);
    }
    // SSPI errors are negative; zero and the positive informational codes count as success.
    return status >= 0;
  } catch (...) {
    return false;
  }
}

// Works only on a completed Schannel context, whose negotiated cipher determines the header and
// trailer sizes that Encrypt needs.
bool CioSktSecurity::QueryStreamSizes() {
  if (m_pTable->QueryContextAttributesW(&m_hContext, SECPKG_ATTR_STREAM_SIZES, &m_sizes) != SEC_E_OK) return false;
  m_bEncrypting = true;
  m_nMaxSize = static_cast<LONG>(m_sizes.cbMaximumMessage);
  return true;
}

// Feeds the peer's token to the context and returns the answer to send. The outputs are cleared
// first, so an early failure leaves no old token in them.
bool CioSktSecurity::Step(bool accepting, CbyteBuf& token, bool& done, const BYTE*& out, LONG& n) {
  done = false;
  out = nullptr;
  n = 0;
  try {
    const char* method = accepting ? "AcceptStep" : "ClientStep";
    if (!m_bInitialised || !m_pTable) return false;
    if (accepting && !AcquireInbound()) return LogFailure(method, SEC_E_NO_CREDENTIALS, u"Security handshake failed");
    if (!HasCredentialHandle()) return false;
    m_token.Empty();
    if (!m_token.EnsureRoom(m_nMaxSize)) return false;
    // The size goes in as the room available and comes back as the bytes written, which is what n
    // reports below.
    SecBuffer outBuffer{static_cast<ULONG>(m_token.GetAllocated()), SECBUFFER_TOKEN, m_token.GetBuffer()};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuffer};
    SecBuffer inBuffers[2] = {{static_cast<ULONG>(token.GetLength()), SECBUFFER_TOKEN, token.GetBuffer()},
                              {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuffers};
    ULONG attributes = 0;
    // A null context asks SSPI to create one in m_hContext; later steps pass that same context to
    // continue it.
    PCtxtHandle context = m_bContextStarted ? &m_hContext : nullptr;
    // The connecting side speaks first, so its opening call passes no input at all; the accepting
    // side has the peer's token from its first call.
    const SECURITY_STATUS status =
        accepting ? m_pTable->AcceptSecurityContext(&m_hCredentials, context, &inDesc, m_dwContextFlags,
                                                    SECURITY_NATIVE_DREP, &m_hContext, &outDesc, &attributes, nullptr)
                  : m_pTable->InitializeSecurityContextW(&m_hCredentials, context, m_strTarget.GetBuffer(),
                                                         m_dwContextFlags, 0, SECURITY_NATIVE_DREP,
                                                         context ? &inDesc : nullptr, 0, &m_hContext, &outDesc,
                                                         &attributes, nullptr);
    // From here on steps continue m_hContext, until Release or AcquireCredentials clears the flag.
    m_bContextStarted = true;
    // A TLS message received in part is an error code too, so the token must hold whole handshake
    // messages.
    if (status < 0) return LogFailure(method, status, u"Security handshake failed");
    if (accepting && (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) &&
        m_pTable->CompleteAuthToken(&m_hContext, &outDesc) < 0)
      return false;
    // The two "continue" codes mean another token is awaited. Done may come together with a last
    // token that must still be sent. It can also be true when the checks below fail the step, so
    // the return value has to be tested first.
    done = status != SEC_I_CONTINUE_NEEDED && status != SEC_I_COMPLETE_AND_CONTINUE;
    // The client checks whom it reached before a byte goes under the context.
    if (done && m_bSchannel && ((!accepting && !VerifyServerCert()) || !QueryStreamSizes())) return false;
    out = m_token.GetBuffer();
    n = static_cast<LONG>(outBuffer.cbBuffer);
    return true;
  } catch (...) {
    return false;
  }
}

bool CioSktSecurity::ClientStep(CbyteBuf& token, bool& done, const BYTE*& out, LONG& n) {
  return Step(false, token, done, out, n);
}

bool CioSktSecurity::AcceptStep(CbyteBuf& token, bool& done, const BYTE*& out, LONG& n) {
  // Cleared here as well, because Step is never reached when accepting is switched off.
  done = false;
  out = nullptr;
  n = 0;
  // The engine's build carries no accepting side.
  return m_bCanAccept && Step(true, token, done, out, n);
}

// Removes the ignored bits, then fails on whatever is left. For example 0x40 alone gives 0, while
// 0x61 becomes 0x21 and is logged as "CERT_TRUST_IS_NOT_TIME_VALID|CERT_TRUST_IS_UNTRUSTED_ROOT".
LONG CioSktSecurity::CheckChainStatus(DWORD status) {
  status &= ~kIgnoredConditions;
  if (status == 0) return 0;
  CstrBuf names;
  for (const TrustName& t : kTrustNames) {
    if (!(status & t.bit)) continue;
    if (names.GetLength() > 0) names.AppendChar(u'|');
    names.Append(t.name);
  }
  // A condition without a name here still fails the chain.
  if (names.GetLength() == 0) names.AppendHex(status);
  LogFailure("VerifyServerCert", TRUST_E_FAIL, u"Certificate chain failed verification", names.GetBuffer());
  return TRUST_E_FAIL;
}

// Judges the certificate in two stages: first the chain's trust conditions, then the name and the
// SSL policy. The certificate and chain contexts are owned here and freed on every return path
// after they are obtained.
bool CioSktSecurity::VerifyServerCert() {
  PCCERT_CONTEXT cert = nullptr;
  if (m_pTable->QueryContextAttributesW(&m_hContext, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK || !cert)
    return LogFailure("VerifyServerCert", SEC_E_NO_CREDENTIALS, u"Certificate chain failed verification");
  // The object identifier of server authentication; the array is writable because the usage list
  // takes LPSTR.
  static char kServerAuth[] = "1.3.6.1.5.5.7.3.1";
  LPSTR usages[] = {kServerAuth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // Success means only that a chain was built, even for an untrusted certificate; the verdict is
  // in TrustStatus.
  if (!CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para, 0, nullptr, &chain)) {
    // Saved before the certificate is freed, since that call may change the last error.
    const LONG code = static_cast<LONG>(GetLastError());
    CertFreeCertificateContext(cert);
    return LogFailure("VerifyServerCert", code, u"Certificate chain failed verification");
  }
  DWORD status = chain->TrustStatus.dwErrorStatus;
  // Applies only if self-signed is the sole information bit. With the option on, an error status
  // of 0x20 (untrusted root) becomes 0 and passes, but 0x21 keeps 0x1, so an expired certificate
  // still fails.
  if (chain->TrustStatus.dwInfoStatus == CERT_TRUST_IS_SELF_SIGNED && m_bAcceptSelfSigned)
    status &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN);
  bool ok = CheckChainStatus(status) == 0;
  // The chain alone says nothing of whom it names: a certificate of another
  // server, trusted as it may be, must not pass for the one we called.
  if (ok) {
    // The target name goes in as the server name that the certificate must match.
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{sizeof ssl, AUTHTYPE_SERVER, 0, m_strTarget.GetBuffer()};
    // The trust conditions were judged above, with the self-signed exception.
    CERT_CHAIN_POLICY_PARA policy{sizeof policy, CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG, &ssl};
    CERT_CHAIN_POLICY_STATUS result{sizeof result, 0, -1, -1, nullptr};
    // The return value tells whether the policy could be evaluated, and dwError what it found;
    // both must be good.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result) || result.dwError != 0)
      ok = LogFailure("VerifyServerCert", static_cast<LONG>(result.dwError), u"Certificate chain failed verification",
                      result.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH) ? u"CERT_E_CN_NO_MATCH" : nullptr);
  }
  CertFreeCertificateChain(chain);
  CertFreeCertificateContext(cert);
  return ok;
}

// Takes at most cbMaximumMessage bytes, so a caller with more has to split it. An empty block is
// refused.
bool CioSktSecurity::Encrypt(const BYTE* bytes, LONG n, const BYTE*& out, LONG& outLength) {
  out = nullptr;
  outLength = 0;
  try {
    if (!m_bEncrypting || !bytes || n <= 0 || n > static_cast<LONG>(m_sizes.cbMaximumMessage)) return false;
    const LONG header = static_cast<LONG>(m_sizes.cbHeader);
    const LONG trailer = static_cast<LONG>(m_sizes.cbTrailer);
    m_message.Empty();
    if (!m_message.EnsureRoom(header + n + trailer)) return false;
    // Header, data and trailer lie back to back so the result can be sent as one piece. With a
    // header of 5, 100 data bytes and a trailer of 36, room for 141 is reserved and the data
    // starts at offset 5.
    BYTE* p = m_message.GetBuffer();
    // Encryption works in place, so it is done on a copy and the caller's bytes stay as they were.
    std::memcpy(p + header, bytes, static_cast<size_t>(n));
    SecBuffer buffers[4] = {{static_cast<ULONG>(header), SECBUFFER_STREAM_HEADER, p},
                            {static_cast<ULONG>(n), SECBUFFER_DATA, p + header},
                            {static_cast<ULONG>(trailer), SECBUFFER_STREAM_TRAILER, p + header + n},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    if (m_pTable->EncryptMessage(&m_hContext, 0, &desc, 0) < 0) return false;
    out = p;
    // Added up from the returned sizes because the trailer may come out shorter than its reserved
    // room: 5, 100 and 20 give 125, not 141.
    outLength = static_cast<LONG>(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    return true;
  } catch (...) {
    return false;
  }
}

// The result points into the caller's buffer, so it lasts only as long as that buffer is left
// unchanged.
bool CioSktSecurity::Decrypt(CbyteBuf& buffer, const BYTE*& out, LONG& outLength) {
  out = nullptr;
  outLength = 0;
  try {
    if (!m_bEncrypting || buffer.GetLength() <= 0) return false;
    SecBuffer buffers[4] = {{static_cast<ULONG>(buffer.GetLength()), SECBUFFER_DATA, buffer.GetBuffer()},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = m_pTable->DecryptMessage(&m_hContext, &desc, 0, nullptr);
    // Informational codes, such as the peer closing the context or asking to renegotiate, are
    // refused here too.
    if (status != SEC_E_OK) return false;
    // DecryptMessage rewrites the descriptors to show where header, data and trailer lie. The
    // search starts at 1 because descriptor 0 described the whole encrypted input.
    for (int i = 1; i < 4; ++i) {
      if (buffers[i].BufferType != SECBUFFER_DATA) continue;
      // With 120 bytes received and the data at offset 5, at most 115 bytes are accepted.
      const BYTE* start = buffer.GetBuffer();
      const BYTE* data = static_cast<const BYTE*>(buffers[i].pvBuffer);
      // The plain bytes must lie inside what was received.
      if (!data || data < start || buffers[i].cbBuffer > static_cast<ULONG>(start + buffer.GetLength() - data))
        return false;
      out = data;
      outLength = static_cast<LONG>(buffers[i].cbBuffer);
      return true;
    }
    return false;
  } catch (...) {
    return false;
  }
}
