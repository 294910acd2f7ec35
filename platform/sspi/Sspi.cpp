/*
 * Implements the security function table by turning the caller's numeric handles into credential
 * and context objects and passing each call to the object's package. A credential must be acquired
 * first; RunStep then creates a context from it on the first handshake call and advances that
 * context on later calls, for the client and the server side alike. Credentials and contexts share
 * one locked table, and lookups return shared pointers, so an object in use outlives the removal
 * of its handle. Querying, encrypting and decrypting need only the context handle.
 */
#include "platform/sspi/Sspi.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/Utf16.h"
#include "platform/sspi/SspiImpl.h"

namespace vx::sspi {
namespace {

constexpr const char16_t* kNtlm = u"NTLM";
constexpr const char16_t* kSchannel = u"Microsoft Unified Security Protocol Provider";
constexpr ULONG kNtlmMaxToken = 2888;
constexpr ULONG kSchannelMaxToken = 24576;

// A stored entry has exactly one of the two pointers set, and that tells a credential handle from
// a context handle. An entry with both null means the lookup failed.
struct Entry {
  std::shared_ptr<Credential> cred;
  std::shared_ptr<Context> context;
};

// The lock guards the map and the counter only. Package calls run after it is released, so it does
// not serialize two calls on the same context.
struct Tables {
  std::mutex lock;
  ULONG_PTR next = 0x20000;
  std::map<ULONG_PTR, Entry> handles;
};

Tables& T() {
  static Tables* t = new Tables;  // never destroyed: handles may be freed during exit
  return *t;
}

// Numbers only count up, the first being 0x20004, so a freed handle does not soon come to name a
// newer object.
ULONG_PTR Insert(Entry entry) {
  std::lock_guard<std::mutex> g(T().lock);
  ULONG_PTR h = T().next += 4;
  T().handles[h] = std::move(entry);
  return h;
}

// Both halves must agree: dwLower is the key and dwUpper its bitwise complement. The entry is
// returned by copy, which keeps the object alive once the lock is dropped.
Entry Lookup(const SecHandle* handle) {
  if (!handle) return {};
  std::lock_guard<std::mutex> g(T().lock);
  auto it = T().handles.find(handle->dwLower);
  return it == T().handles.end() || handle->dwUpper != ~handle->dwLower ? Entry{} : it->second;
}

SECURITY_STATUS Remove(SecHandle* handle, bool context) {
  // Declared outside the locked block so that the object's destructor runs after the lock is
  // released.
  Entry gone;
  {
    std::lock_guard<std::mutex> g(T().lock);
    if (!handle) return SEC_E_INVALID_HANDLE;
    auto it = T().handles.find(handle->dwLower);
    // The last test compares the kind, so a credential cannot be freed as a context or the
    // reverse.
    if (it == T().handles.end() || handle->dwUpper != ~handle->dwLower || (it->second.context != nullptr) != context)
      return SEC_E_INVALID_HANDLE;
    gone = std::move(it->second);
    T().handles.erase(it);
  }
  // Clearing the caller's handle makes a second free through it fail, since 0 is never a key here.
  handle->dwLower = handle->dwUpper = 0;
  return SEC_E_OK;
}

void SetHandle(SecHandle* handle, ULONG_PTR h) {
  handle->dwLower = h;
  handle->dwUpper = ~h;
}

SecBuffer* FindBuffer(SecBufferDesc* desc, ULONG type) {
  if (!desc || !desc->pBuffers) return nullptr;
  // Only the low 16 bits are compared, so flags in the high half of BufferType don't hide a match.
  // The first match wins.
  for (ULONG i = 0; i < desc->cBuffers; ++i)
    if ((desc->pBuffers[i].BufferType & 0xFFFF) == type) return &desc->pBuffers[i];
  return nullptr;
}

// One step of either side: finds or makes the context, feeds it the input
// token and writes its output token into the caller's token buffer.
SECURITY_STATUS RunStep(const Entry& cred, PCtxtHandle context, const WCHAR* target, SecBufferDesc* input,
                        PCtxtHandle newContext, SecBufferDesc* output, bool inbound) {
  // Rejects a context handle passed as a credential and a credential acquired for the other
  // direction. newContext is required on every step, though it is written only on the first.
  if (!cred.cred || cred.context || cred.cred->inbound != inbound || !newContext) return SEC_E_INVALID_HANDLE;
  std::shared_ptr<Context> ctx;
  bool made = false;
  // A null or all-zero handle starts a new context; any other value must name an existing one.
  if (context && (context->dwLower || context->dwUpper)) {
    ctx = Lookup(context).context;
    if (!ctx) return SEC_E_INVALID_HANDLE;
  } else {
    SECURITY_STATUS status = SEC_E_INTERNAL_ERROR;
    std::unique_ptr<Context> c =
        cred.cred->package == kPackageNtlm ? NtlmContext(cred.cred, status) : TlsContext(cred.cred, target, status);
    if (!c) return status;
    ctx = std::move(c);
    made = true;
  }
  SecBuffer* in = FindBuffer(input, SECBUFFER_TOKEN);
  if (in && in->cbBuffer && !in->pvBuffer) return SEC_E_INVALID_TOKEN;
  Bytes token;
  SECURITY_STATUS status = ctx->Step(in ? static_cast<const BYTE*>(in->pvBuffer) : nullptr, in ? in->cbBuffer : 0, token);
  SecBuffer* out = FindBuffer(output, SECBUFFER_TOKEN);
  // Non-negative covers both SEC_E_OK and SEC_I_CONTINUE_NEEDED. On an error the output buffer is
  // left untouched.
  if (status >= 0) {
    // An output buffer is needed only when there is a token to send; without one, the length is
    // set to 0.
    if (!token.empty() && (!out || !out->pvBuffer || out->cbBuffer < token.size())) return SEC_E_BUFFER_TOO_SMALL;
    if (out) {
      if (!token.empty()) std::memcpy(out->pvBuffer, token.data(), token.size());
      out->cbBuffer = static_cast<ULONG>(token.size());
    }
  }
  // A new context gets its handle only after the step and the copy have succeeded. On an earlier
  // return the local pointer destroys it, leaving the caller nothing to delete.
  if (status >= 0 && made) SetHandle(newContext, Insert(Entry{nullptr, std::move(ctx)}));
  return status;
}

SECURITY_STATUS AcquireCredentialsHandleW(const WCHAR*, const WCHAR* package, ULONG use, void*, void* authData, void*,
                                          void*, PCredHandle credential, TimeStamp* expiry) {
  // The use must be exactly one direction; both bits together are refused.
  if (!credential || !package || (use != SECPKG_CRED_INBOUND && use != SECPKG_CRED_OUTBOUND))
    return SEC_E_UNKNOWN_CREDENTIALS;
  if (expiry) expiry->QuadPart = 0x7FFFFFFFFFFFFFFFLL;
  const bool inbound = use == SECPKG_CRED_INBOUND;
  SECURITY_STATUS status = SEC_E_SECPKG_NOT_FOUND;
  std::shared_ptr<Credential> cred;
  if (WStrCmpI(package, kNtlm) == 0)
    cred = NtlmCredential(inbound, static_cast<const SEC_WINNT_AUTH_IDENTITY_W*>(authData), status);
  else if (WStrCmpI(package, kSchannel) == 0)
    cred = TlsCredential(inbound, static_cast<const SCHANNEL_CRED*>(authData), status);
  if (!cred) return status;
  // RunStep compares this flag with the direction of each call, so it must be set before the
  // handle is given out.
  cred->inbound = inbound;
  SetHandle(credential, Insert(Entry{std::move(cred), nullptr}));
  return SEC_E_OK;
}

SECURITY_STATUS FreeCredentialsHandle(PCredHandle credential) { return Remove(credential, false); }

SECURITY_STATUS InitializeSecurityContextW(PCredHandle credential, PCtxtHandle context, const WCHAR* target, ULONG,
                                           ULONG, ULONG, SecBufferDesc* input, ULONG, PCtxtHandle newContext,
                                           SecBufferDesc* output, ULONG* attributes, TimeStamp* expiry) {
  if (attributes) *attributes = 0;
  if (expiry) expiry->QuadPart = 0x7FFFFFFFFFFFFFFFLL;
  return RunStep(Lookup(credential), context, target, input, newContext, output, false);
}

SECURITY_STATUS AcceptSecurityContext(PCredHandle credential, PCtxtHandle context, SecBufferDesc* input, ULONG,
                                      ULONG, PCtxtHandle newContext, SecBufferDesc* output, ULONG* attributes,
                                      TimeStamp* expiry) {
  if (attributes) *attributes = 0;
  if (expiry) expiry->QuadPart = 0x7FFFFFFFFFFFFFFFLL;
  return RunStep(Lookup(credential), context, nullptr, input, newContext, output, true);
}

// Only checks that the handle names a context; there is no work left to complete.
SECURITY_STATUS CompleteAuthToken(PCtxtHandle context, SecBufferDesc*) {
  return Lookup(context).context ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS DeleteSecurityContext(PCtxtHandle context) { return Remove(context, true); }

SECURITY_STATUS QueryContextAttributesW(PCtxtHandle context, ULONG attribute, void* buffer) {
  auto ctx = Lookup(context).context;
  if (!ctx) return SEC_E_INVALID_HANDLE;
  // Checked here because the TLS context writes through the pointer without testing it.
  if (!buffer) return SEC_E_INTERNAL_ERROR;
  return ctx->Query(attribute, buffer);
}

SECURITY_STATUS QuerySecurityPackageInfoW(const WCHAR* package, SecPkgInfoW** info) {
  if (!info) return SEC_E_INTERNAL_ERROR;
  *info = nullptr;
  const bool ntlm = package && WStrCmpI(package, kNtlm) == 0;
  const bool schannel = package && WStrCmpI(package, kSchannel) == 0;
  if (!ntlm && !schannel) return SEC_E_SECPKG_NOT_FOUND;
  const std::u16string name = ntlm ? kNtlm : kSchannel;
  // One allocation holds the record and its name, freed by FreeContextBuffer.
  const size_t bytes = sizeof(SecPkgInfoW) + (name.size() + 1) * sizeof(WCHAR);
  auto* p = static_cast<SecPkgInfoW*>(::operator new(bytes, std::nothrow));
  if (!p) return SEC_E_INSUFFICIENT_MEMORY;
  std::memset(static_cast<void*>(p), 0, bytes);
  p->wVersion = 1;
  p->cbMaxToken = ntlm ? kNtlmMaxToken : kSchannelMaxToken;
  // The name starts right after the record. For "NTLM" that adds (4 + 1) * 2 = 10 bytes to the
  // allocation.
  p->Name = reinterpret_cast<WCHAR*>(p + 1);
  std::memcpy(p->Name, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  // Points at the name's terminating null, which gives an empty comment without more storage.
  p->Comment = p->Name + name.size();
  *info = p;
  return SEC_E_OK;
}

// Pairs with the ::operator new in QuerySecurityPackageInfoW; a null pointer is harmless.
SECURITY_STATUS FreeContextBuffer(void* buffer) {
  ::operator delete(buffer);
  return SEC_E_OK;
}

SECURITY_STATUS EncryptMessage(PCtxtHandle context, ULONG, SecBufferDesc* message, ULONG) {
  auto ctx = Lookup(context).context;
  return ctx ? ctx->Encrypt(message) : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS DecryptMessage(PCtxtHandle context, SecBufferDesc* message, ULONG, ULONG* qop) {
  if (qop) *qop = 0;
  auto ctx = Lookup(context).context;
  return ctx ? ctx->Decrypt(message) : SEC_E_INVALID_HANDLE;
}

// Filled by position, so the order must match SecurityFunctionTableW. FreeCredentialsHandle and
// DeleteSecurityContext have the same signature, and swapping them would still compile.
SecurityFunctionTableW g_table = {
    1,
    AcquireCredentialsHandleW,
    FreeCredentialsHandle,
    InitializeSecurityContextW,
    AcceptSecurityContext,
    CompleteAuthToken,
    DeleteSecurityContext,
    QueryContextAttributesW,
    QuerySecurityPackageInfoW,
    FreeContextBuffer,
    EncryptMessage,
    DecryptMessage,
};

}  // namespace
}  // namespace vx::sspi

// Each call returns the same static table, which the caller must not free.
extern "C" PSecurityFunctionTableW InitSecurityInterfaceW() { return &vx::sspi::g_table; }
