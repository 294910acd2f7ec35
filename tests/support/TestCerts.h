// Certificates a test makes for its own TLS server: a CA the test trusts,
// and server certificates signed by it (good, expired, for another name),
// one signed by a CA nobody trusts, and a self-signed one. All in PEM files
// under the test's device root; EC P-256 keys, for speed.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/sspi/Cert.h"
#include "tests/support/TestSupport.h"

namespace certtest {

struct Issued {
  std::string chain;  // PEM: the certificate, then its issuer
  std::string key;    // PEM private key
};

struct Made {
  Issued good, expired, otherName, untrusted, selfSigned;
};

inline EVP_PKEY* NewKey() { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); }

inline void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

// issuer null: self-signed. Validity from now + from to now + to seconds.
inline X509* MakeCert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, long from, long to,
                      const char* altNames, bool ca) {
  static long serial = 1;
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), from);
  X509_gmtime_adj(X509_getm_notAfter(cert), to);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  AddExt(cert, issuer ? issuer : cert, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (ca) AddExt(cert, issuer ? issuer : cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  if (!ca) AddExt(cert, issuer ? issuer : cert, NID_ext_key_usage, "serverAuth");
  if (altNames) AddExt(cert, issuer ? issuer : cert, NID_subject_alt_name, altNames);
  X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
  return cert;
}

inline void WritePem(const std::string& path, const std::vector<X509*>& certs, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "wb");
  for (X509* c : certs) PEM_write_X509(f, c);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

inline std::vector<BYTE> Der(X509* cert) {
  std::vector<BYTE> der(static_cast<size_t>(i2d_X509(cert, nullptr)));
  BYTE* p = der.data();
  i2d_X509(cert, &p);
  return der;
}

// Made once per test program; the CA goes into the process's trusted roots
// (again after every clear).
inline const Made& Certificates() {
  static X509* caCert = nullptr;
  static const Made made = [] {
    Made m;
    const std::string dir = vxtest::Root() + "/";
    EVP_PKEY* caKey = NewKey();
    caCert = MakeCert("Vexlo Test CA", caKey, nullptr, nullptr, -3600, 86400, nullptr, true);
    EVP_PKEY* strangerKey = NewKey();
    X509* stranger = MakeCert("Stranger CA", strangerKey, nullptr, nullptr, -3600, 86400, nullptr, true);
    struct Spec {
      Issued* out;
      const char* name;
      X509* issuer;
      EVP_PKEY* issuerKey;
      long from, to;
      const char* alt;
    } specs[] = {
        {&m.good, "good", caCert, caKey, -3600, 86400, "IP:127.0.0.1,DNS:localhost"},
        {&m.expired, "expired", caCert, caKey, -7200, -3600, "IP:127.0.0.1"},
        {&m.otherName, "other", caCert, caKey, -3600, 86400, "DNS:other.example"},
        {&m.untrusted, "untrusted", stranger, strangerKey, -3600, 86400, "IP:127.0.0.1"},
        {&m.selfSigned, "self", nullptr, nullptr, -3600, 86400, "IP:127.0.0.1"},
    };
    for (const Spec& s : specs) {
      EVP_PKEY* key = NewKey();
      X509* cert = MakeCert(s.name, key, s.issuer, s.issuerKey, s.from, s.to, s.alt, false);
      s.out->chain = dir + s.name + "-chain.pem";
      s.out->key = dir + s.name + "-key.pem";
      std::vector<X509*> chain = {cert};
      if (s.issuer) chain.push_back(s.issuer);
      WritePem(s.out->chain, chain, nullptr);
      WritePem(s.out->key, {}, key);
      X509_free(cert);
      EVP_PKEY_free(key);
    }
    X509_free(stranger);
    EVP_PKEY_free(strangerKey);
    EVP_PKEY_free(caKey);
    return m;
  }();
  const std::vector<BYTE> der = Der(caCert);
  HCERTSTORE root = CertOpenSystemStoreW(0, u"ROOT");
  CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                   CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(root, 0);
  return made;
}

}  // namespace certtest
