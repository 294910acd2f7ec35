/*
 * Presents certificates, chains and the "ROOT" store through Win32-style calls, with OpenSSL doing
 * the parsing and verifying. A context begins as DER or PEM, becomes an X509 and is entered in a
 * process-wide registry; later calls look a handle up there before they look behind it. Building a
 * chain turns OpenSSL's errors into trust bits, and the policy call then reduces those bits and
 * the server name to one error code. One mutex that is not recursive guards the registry, the
 * reference counts and the added roots, so helpers that lock it must be called with it free.
 */
#include "platform/sspi/Cert.h"

#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/base/Utf16.h"
#include "platform/sspi/CertImpl.h"

namespace vx::sspi {
namespace {

// The chain a caller sees is the base part of this object. The base has no virtual destructor, so
// a chain must be deleted as ChainImpl or the leaf's reference would stay behind. The leaf is kept
// for the later name check, which the public struct has no field for.
struct ChainImpl : CERT_CHAIN_CONTEXT {
  X509* leaf = nullptr;
  ~ChainImpl() { X509_free(leaf); }
};

// The sets hold the addresses of live contexts and chains, so a stale or foreign pointer can be
// refused without reading through it. Each entry in roots owns one X509 reference.
struct Registry {
  std::mutex lock;
  std::set<const CERT_CONTEXT*> certs;
  std::set<const CERT_CHAIN_CONTEXT*> chains;
  std::vector<X509*> roots;  // the process's "ROOT" store
};

Registry& R() {
  static Registry* r = new Registry;  // never destroyed: contexts may be freed during exit
  return *r;
}

int g_rootStore;  // the one store handle: its address

// Maps one OpenSSL error to trust bits that callers OR together. An expired certificate under an
// unknown self-signed root gives 0x1 | 0x20 = 0x21; a missing issuer gives 0x10020. Unlisted codes
// fall to the untrusted root bit, so an unfamiliar error still counts against the chain.
DWORD TrustBit(int error) {
  switch (error) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_CERT_REVOKED:
      return CERT_TRUST_IS_REVOKED;
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_CERT_REJECTED:
      return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_INVALID_EXTENSION:
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
      return CERT_TRUST_INVALID_EXTENSION;
    case X509_V_ERR_INVALID_POLICY_EXTENSION:
    case X509_V_ERR_NO_EXPLICIT_POLICY:
      return CERT_TRUST_INVALID_POLICY_CONSTRAINTS;
    case X509_V_ERR_PERMITTED_VIOLATION:
    case X509_V_ERR_EXCLUDED_VIOLATION:
    case X509_V_ERR_SUBTREE_MINMAX:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
    case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
      return CERT_TRUST_INVALID_NAME_CONSTRAINTS;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      return CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;
    default:
      // Self-signed roots we do not trust, and anything else that keeps the
      // chain from a trusted root.
      return CERT_TRUST_IS_UNTRUSTED_ROOT;
  }
}

// Gathers every condition instead of stopping at the first.
int CollectErrors(int ok, X509_STORE_CTX* ctx) {
  // OpenSSL calls this for passing steps too, with ok set; only failures add bits.
  if (!ok) {
    auto* status = static_cast<DWORD*>(X509_STORE_CTX_get_app_data(ctx));
    if (status) *status |= TrustBit(X509_STORE_CTX_get_error(ctx));
  }
  // Returning 1 tells OpenSSL to carry on after an error. X509_verify_cert can therefore report
  // success for a bad chain, and the verdict has to be read from the gathered status.
  return 1;
}

// Asks whether the certificate could be its own issuer. X509_check_issued goes by names and
// extensions and does not verify the signature.
bool IsSelfSigned(X509* cert) { return X509_check_issued(cert, cert) == X509_V_OK; }

// FILETIME counts 100 ns ticks from 1601, time_t seconds from 1970. 116444736000000000 ticks /
// 10000000 = 11644473600 s, less the same offset gives 0, the start of 1970. Fractions of a second
// are dropped.
time_t FileTimeToTime(const FILETIME* ft) {
  const ULONGLONG ticks = (static_cast<ULONGLONG>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
  return static_cast<time_t>(ticks / 10000000ULL) - 11644473600LL;
}

}  // namespace

// Gives back the references CertFromX509 took, and the key if a server context was given one. The
// OpenSSL calls accept null, so a half-built object can be destroyed as well.
CertImpl::~CertImpl() {
  X509_free(x509);
  sk_X509_pop_free(chain, X509_free);
  EVP_PKEY_free(key);
}

// Finds the handle by address before the cast, so an unknown pointer yields null. No reference is
// added: the result lasts only as long as the caller's own hold on the context.
CertImpl* CertFromHandle(PCCERT_CONTEXT cert) {
  std::lock_guard<std::mutex> g(R().lock);
  return R().certs.count(cert) ? static_cast<CertImpl*>(const_cast<CERT_CONTEXT*>(cert)) : nullptr;
}

PCCERT_CONTEXT CertFromX509(X509* leaf, STACK_OF(X509)* chain) {
  if (!leaf) return nullptr;
  auto impl = std::make_unique<CertImpl>();
  // The first i2d_X509 call only measures. The second writes and advances its pointer, which is
  // why it gets the copy p and not the vector's own data pointer.
  const int n = i2d_X509(leaf, nullptr);
  if (n <= 0) return nullptr;
  impl->der.resize(static_cast<size_t>(n));
  BYTE* p = impl->der.data();
  i2d_X509(leaf, &p);
  X509_up_ref(leaf);
  impl->x509 = leaf;
  if (chain) {
    impl->chain = sk_X509_new_null();
    for (int i = 0; i < sk_X509_num(chain); ++i) {
      X509* c = sk_X509_value(chain, i);
      // Each issuer is held by a reference of its own; if the push fails, that reference is
      // dropped again at once.
      if (X509_up_ref(c) == 1 && !sk_X509_push(impl->chain, c)) X509_free(c);
    }
  }
  impl->dwCertEncodingType = X509_ASN_ENCODING;
  // The public fields point into der, so der must not be resized once they are set.
  impl->pbCertEncoded = impl->der.data();
  impl->cbCertEncoded = static_cast<DWORD>(impl->der.size());
  std::lock_guard<std::mutex> g(R().lock);
  R().certs.insert(impl.get());
  // Ownership passes to the caller only after the registry knows the address; the count starts at
  // 1, matched by one CertFreeCertificateContext.
  return impl.release();
}

}  // namespace vx::sspi

using vx::sspi::CertFromHandle;
using vx::sspi::CertImpl;

BOOL CertGetCertificateChain(HCERTCHAINENGINE, PCCERT_CONTEXT cert, LPFILETIME time, HCERTSTORE,
                             const CERT_CHAIN_PARA* para, DWORD, void*, PCCERT_CHAIN_CONTEXT* chain) {
  if (!chain) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *chain = nullptr;
  CertImpl* c = CertFromHandle(cert);
  if (!c) {
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return FALSE;
  }
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  DWORD status = 0;
  // A failure up to here or in the init below is reported as an error of the call. A chain that
  // merely fails verification still succeeds and carries its faults in the status.
  bool ok = store && ctx && X509_STORE_set_default_paths(store) == 1;
  if (ok) {
    std::lock_guard<std::mutex> g(vx::sspi::R().lock);
    // The store takes its own reference to each root, so freeing it below leaves the registry's
    // roots alone.
    for (X509* root : vx::sspi::R().roots) X509_STORE_add_cert(store, root);
  }
  ok = ok && X509_STORE_CTX_init(ctx, store, c->x509, c->chain) == 1;
  if (ok) {
    // These settings must follow X509_STORE_CTX_init, which resets the context. The callback
    // writes to the local status through this pointer, and the context is freed before the
    // function returns.
    X509_STORE_CTX_set_app_data(ctx, &status);
    X509_STORE_CTX_set_verify_cb(ctx, vx::sspi::CollectErrors);
    if (time) X509_STORE_CTX_set_time(ctx, 0, vx::sspi::FileTimeToTime(time));
    bool serverAuth = false;
    if (para)
      for (DWORD i = 0; i < para->RequestedUsage.Usage.cUsageIdentifier; ++i)
        if (para->RequestedUsage.Usage.rgpszUsageIdentifier &&
            std::strcmp(para->RequestedUsage.Usage.rgpszUsageIdentifier[i], "1.3.6.1.5.5.7.3.1") == 0)
          serverAuth = true;
    if (serverAuth) X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
    // Covers failures that ended verification despite the callback. Should no error code be set,
    // TrustBit's default still marks the chain untrusted.
    if (X509_verify_cert(ctx) <= 0) status |= vx::sspi::TrustBit(X509_STORE_CTX_get_error(ctx));
  }
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  if (!ok) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  auto impl = std::make_unique<vx::sspi::ChainImpl>();
  impl->cbSize = sizeof(CERT_CHAIN_CONTEXT);
  impl->TrustStatus.dwErrorStatus = status;
  impl->TrustStatus.dwInfoStatus = vx::sspi::IsSelfSigned(c->x509) ? CERT_TRUST_IS_SELF_SIGNED : 0;
  // The chain holds the leaf itself, so the caller may free the certificate context first.
  X509_up_ref(c->x509);
  impl->leaf = c->x509;
  std::lock_guard<std::mutex> g(vx::sspi::R().lock);
  vx::sspi::R().chains.insert(impl.get());
  *chain = impl.release();
  return TRUE;
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain) {
  {
    std::lock_guard<std::mutex> g(vx::sspi::R().lock);
    // Erasing under the lock lets just one caller go on to delete; an unknown or already freed
    // chain is ignored.
    if (!vx::sspi::R().chains.erase(chain)) return;
  }
  delete static_cast<const vx::sspi::ChainImpl*>(chain);
}

// Returns the same pointer with its count raised, not a copy. The count is a plain int because it
// changes only under the registry lock.
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT cert) {
  std::lock_guard<std::mutex> g(vx::sspi::R().lock);
  if (!vx::sspi::R().certs.count(cert)) return nullptr;
  ++static_cast<CertImpl*>(const_cast<CERT_CONTEXT*>(cert))->refs;
  return cert;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT cert) {
  if (!cert) return TRUE;
  CertImpl* gone = nullptr;
  {
    std::lock_guard<std::mutex> g(vx::sspi::R().lock);
    if (!vx::sspi::R().certs.count(cert)) return TRUE;
    auto* impl = static_cast<CertImpl*>(const_cast<CERT_CONTEXT*>(cert));
    if (--impl->refs == 0) {
      vx::sspi::R().certs.erase(cert);
      // The address leaves the registry while the lock is held, so no lookup can find it any more;
      // the delete itself can then wait until the lock is released.
      gone = impl;
    }
  }
  delete gone;
  return TRUE;
}

BOOL CertVerifyCertificateChainPolicy(LPCSTR policy, PCCERT_CHAIN_CONTEXT chain, const CERT_CHAIN_POLICY_PARA* para,
                                      CERT_CHAIN_POLICY_STATUS* status) {
  // The policy is the number 4 cast to a pointer, not text, so it is compared as a pointer and
  // must not be read as a string.
  if (!status || policy != CERT_CHAIN_POLICY_SSL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  X509* leaf = nullptr;
  {
    std::lock_guard<std::mutex> g(vx::sspi::R().lock);
    if (!vx::sspi::R().chains.count(chain)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    leaf = static_cast<const vx::sspi::ChainImpl*>(chain)->leaf;
  }
  // From here the call returns TRUE even for a bad chain. Callers must read dwError as well as the
  // return value.
  status->dwError = 0;
  status->lChainIndex = status->lElementIndex = -1;
  DWORD conditions = chain->TrustStatus.dwErrorStatus;
  // The flag forgives only the two root bits. A status of 0x10021 becomes 0x1, so an expired
  // certificate is still refused.
  if (para && (para->dwFlags & CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG))
    conditions &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN);
  if (conditions) status->dwError = static_cast<DWORD>(TRUST_E_FAIL);
  const auto* ssl = para ? static_cast<const SSL_EXTRA_CERT_CHAIN_POLICY_PARA*>(para->pvExtraPolicyPara) : nullptr;
  // The name is looked at only when the trust conditions passed, so a trust failure is reported
  // ahead of a name mismatch. A null or empty name skips this check.
  if (!status->dwError && ssl && ssl->pwszServerName && *ssl->pwszServerName) {
    const std::string name = Utf16ToUtf8(ssl->pwszServerName);
    // Text that is no IP address fails the first test and goes on to the host name test. There a
    // wildcard must be a whole label: * can match, w* cannot.
    const bool match = X509_check_ip_asc(leaf, name.c_str(), 0) == 1 ||
                       X509_check_host(leaf, name.c_str(), name.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
    if (!match) status->dwError = static_cast<DWORD>(CERT_E_CN_NO_MATCH);
  }
  return TRUE;
}

HCERTSTORE CertOpenSystemStoreW(ULONG_PTR, const WCHAR* name) {
  if (!name || WStrCmpI(name, u"ROOT") != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // A fixed address serves as the handle, so opening allocates nothing and closing has nothing to
  // release. Added roots outlive any close.
  return &vx::sspi::g_rootStore;
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* der, DWORD n, DWORD,
                                      PCCERT_CONTEXT* added) {
  if (added) *added = nullptr;
  if (store != &vx::sspi::g_rootStore || !(encoding & X509_ASN_ENCODING) || !der || n == 0 || n > 0x100000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const BYTE* p = der;
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(n));
  // d2i_X509 moves p past what it parsed. Anything but the exact end means trailing bytes, and the
  // input is refused.
  if (!cert || p != der + n) {
    X509_free(cert);
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return FALSE;
  }
  // Must come before the lock below, because CertFromX509 takes the same mutex. The new context
  // holds its own reference; the one from parsing passes to roots.
  if (added) *added = vx::sspi::CertFromX509(cert, nullptr);
  std::lock_guard<std::mutex> g(vx::sspi::R().lock);
  vx::sspi::R().roots.push_back(cert);
  return TRUE;
}

BOOL CertCloseStore(HCERTSTORE, DWORD) { return TRUE; }

namespace vx {

PCCERT_CONTEXT CertCreateFromDer(const BYTE* der, DWORD n) {
  if (!der || n == 0) return nullptr;
  const BYTE* p = der;
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(n));
  PCCERT_CONTEXT out = cert && p == der + n ? sspi::CertFromX509(cert, nullptr) : nullptr;
  // CertFromX509 took its own reference, so the parsed one is dropped whether or not a context was
  // made.
  X509_free(cert);
  return out;
}

PCCERT_CONTEXT CertCreateServerContext(const char* chainPemFile, const char* keyPemFile) {
  if (!chainPemFile || !keyPemFile) return nullptr;
  FILE* f = std::fopen(chainPemFile, "rb");
  if (!f) return nullptr;
  X509* leaf = PEM_read_X509(f, nullptr, nullptr, nullptr);
  STACK_OF(X509)* chain = sk_X509_new_null();
  // Each read goes on where the last one stopped, so the order in the file decides: first the
  // leaf, then its issuers. The first read that yields no certificate ends the loop.
  while (X509* issuer = PEM_read_X509(f, nullptr, nullptr, nullptr))
    if (!sk_X509_push(chain, issuer)) X509_free(issuer);
  std::fclose(f);
  EVP_PKEY* key = nullptr;
  if (FILE* k = std::fopen(keyPemFile, "rb")) {
    key = PEM_read_PrivateKey(k, nullptr, nullptr, nullptr);
    std::fclose(k);
  }
  PCCERT_CONTEXT out = nullptr;
  if (leaf && key && X509_check_private_key(leaf, key) == 1) {
    out = sspi::CertFromX509(leaf, chain);
    if (out) {
      sspi::CertFromHandle(out)->key = key;
      // The context owns the key now; clearing the local pointer keeps the free below from
      // releasing it a second time.
      key = nullptr;
    }
  }
  EVP_PKEY_free(key);
  X509_free(leaf);
  sk_X509_pop_free(chain, X509_free);
  return out;
}

void CertClearAddedRoots() {
  std::lock_guard<std::mutex> g(sspi::R().lock);
  // Drops only the registry's references. Contexts handed out when the roots were added hold their
  // own and stay usable.
  for (X509* root : sspi::R().roots) X509_free(root);
  sspi::R().roots.clear();
}

}  // namespace vx
