// Certificates and their chains, for the TLS handshake's server check.
//
// Trusted roots are the host's (OpenSSL's default paths) and those added to
// this process's "ROOT" store with CertAddEncodedCertificateToStore, which
// live in memory only. A chain's trust conditions map OpenSSL's verification
// errors to the CERT_TRUST_* bits: expired or not yet valid -> NOT_TIME_VALID,
// bad signature -> NOT_SIGNATURE_VALID, revoked -> REVOKED, wrong purpose ->
// NOT_VALID_FOR_USAGE, constraint failures -> the INVALID_*_CONSTRAINTS bits,
// a chain that does not end in a trusted root -> UNTRUSTED_ROOT (with
// PARTIAL_CHAIN when no root was found at all). The chain's info status is
// CERT_TRUST_IS_SELF_SIGNED exactly when the certificate signs itself.
#pragma once

#include "platform/base/WinTypes.h"

typedef void* HCERTSTORE;
typedef void* HCERTCHAINENGINE;

struct CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;  // DER
  DWORD cbCertEncoded;
};
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

struct CERT_TRUST_STATUS {
  DWORD dwErrorStatus;
  DWORD dwInfoStatus;
};
struct CERT_CHAIN_CONTEXT {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
};
typedef const CERT_CHAIN_CONTEXT* PCCERT_CHAIN_CONTEXT;

struct CERT_ENHKEY_USAGE {
  DWORD cUsageIdentifier;
  LPSTR* rgpszUsageIdentifier;
};
struct CERT_USAGE_MATCH {
  DWORD dwType;
  CERT_ENHKEY_USAGE Usage;
};
struct CERT_CHAIN_PARA {
  DWORD cbSize;
  CERT_USAGE_MATCH RequestedUsage;
};
#define USAGE_MATCH_TYPE_AND 0

struct SSL_EXTRA_CERT_CHAIN_POLICY_PARA {
  DWORD cbSize;
  DWORD dwAuthType;
  DWORD fdwChecks;
  const WCHAR* pwszServerName;
};
#define AUTHTYPE_SERVER 2
struct CERT_CHAIN_POLICY_PARA {
  DWORD cbSize;
  DWORD dwFlags;
  void* pvExtraPolicyPara;
};
struct CERT_CHAIN_POLICY_STATUS {
  DWORD cbSize;
  DWORD dwError;
  LONG lChainIndex;
  LONG lElementIndex;
  void* pvExtraPolicyStatus;
};
#define CERT_CHAIN_POLICY_SSL (reinterpret_cast<LPCSTR>(4))
#define CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG 0x00000010

#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000
#define CERT_STORE_ADD_REPLACE_EXISTING 3

#define CERT_TRUST_NO_ERROR 0x00000000
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001
#define CERT_TRUST_IS_NOT_TIME_NESTED 0x00000002
#define CERT_TRUST_IS_REVOKED 0x00000004
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x00000010
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020
#define CERT_TRUST_REVOCATION_STATUS_UNKNOWN 0x00000040
#define CERT_TRUST_IS_CYCLIC 0x00000080
#define CERT_TRUST_INVALID_EXTENSION 0x00000100
#define CERT_TRUST_INVALID_POLICY_CONSTRAINTS 0x00000200
#define CERT_TRUST_INVALID_BASIC_CONSTRAINTS 0x00000400
#define CERT_TRUST_INVALID_NAME_CONSTRAINTS 0x00000800
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000
#define CERT_TRUST_IS_SELF_SIGNED 0x00000008

#define TRUST_E_FAIL static_cast<LONG>(0x800B010B)
#define CERT_E_CN_NO_MATCH static_cast<LONG>(0x800B010F)
#define CRYPT_E_NOT_FOUND static_cast<LONG>(0x80092004)

// Builds and checks the chain of a certificate now (time null) or at a
// given time; the usage identifiers must all be allowed (AND match).
BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT cert, LPFILETIME time, HCERTSTORE extra,
                             const CERT_CHAIN_PARA* para, DWORD flags, void* reserved, PCCERT_CHAIN_CONTEXT* chain);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT cert);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT cert);
// CERT_CHAIN_POLICY_SSL: the chain's trust conditions (an untrusted root
// allowed with CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG), then (with a server
// name in the extra para) the name against the certificate's DNS and IP
// names: CERT_E_CN_NO_MATCH in dwError when it is not there.
BOOL CertVerifyCertificateChainPolicy(LPCSTR policy, PCCERT_CHAIN_CONTEXT chain, const CERT_CHAIN_POLICY_PARA* para,
                                      CERT_CHAIN_POLICY_STATUS* status);

// "ROOT" only (ignoring case).
HCERTSTORE CertOpenSystemStoreW(ULONG_PTR prov, const WCHAR* name);
BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* der, DWORD n, DWORD disposition,
                                      PCCERT_CONTEXT* added);
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);

namespace vx {

// A certificate context from DER bytes (the client's view of a server).
PCCERT_CONTEXT CertCreateFromDer(const BYTE* der, DWORD n);
// A server's certificate with its chain and private key (PEM files: the
// chain file holds the certificate first, then its issuers), for an inbound
// Schannel credential. Null when either file cannot be read or they do not
// belong together.
PCCERT_CONTEXT CertCreateServerContext(const char* chainPemFile, const char* keyPemFile);
// Forgets the roots added to the process's "ROOT" store (tests).
void CertClearAddedRoots();

}  // namespace vx
