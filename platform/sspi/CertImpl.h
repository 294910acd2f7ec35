// What stands behind a certificate context: the OpenSSL certificate, the
// chain the peer sent with it and, for a server's own, its private key.
#pragma once

#include <openssl/x509.h>

#include <vector>

#include "platform/sspi/Cert.h"

namespace vx::sspi {

struct CertImpl : CERT_CONTEXT {
  std::vector<BYTE> der;
  X509* x509 = nullptr;
  STACK_OF(X509)* chain = nullptr;  // the issuers that came with it
  EVP_PKEY* key = nullptr;
  int refs = 1;
  ~CertImpl();
};

// A context known to this process, or null.
CertImpl* CertFromHandle(PCCERT_CONTEXT cert);
// A new context for a certificate and the chain that came with it (both
// up-referenced, not taken).
PCCERT_CONTEXT CertFromX509(X509* leaf, STACK_OF(X509)* chain);

}  // namespace vx::sspi
