// A peer of the session encryption written from the blob tables alone, on
// OpenSSL directly: it builds and reads the DSS and Diffie-Hellman
// PUBLICKEYBLOBs, seals and opens session keys of the Diffie-Hellman
// SIMPLEBLOB (a pair of its own for each blob, SHA-256 of the shared value,
// AES-256 key wrap with padding) and encrypts in CBC with a zero IV and
// PKCS #5 padding. The tests hold what the platform layer writes against it.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace cryptpeer {

using Bytes = std::vector<uint8_t>;

inline void Le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline uint32_t GetLe32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}
inline Bytes Slice(const Bytes& b, size_t at, size_t n) {
  return at + n <= b.size() ? Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n)) : Bytes();
}

// A number of a key, least significant byte first, n bytes.
inline Bytes LeParam(EVP_PKEY* k, const char* name, size_t n) {
  BIGNUM* b = nullptr;
  Bytes out(n);
  if (EVP_PKEY_get_bn_param(k, name, &b) != 1 || BN_bn2lebinpad(b, out.data(), static_cast<int>(n)) < 0) out.clear();
  BN_free(b);
  return out;
}

// A Diffie-Hellman public key of group ffdhe2048 from y (little-endian).
inline EVP_PKEY* DhPublic(const Bytes& yLe) {
  BIGNUM* y = BN_lebin2bn(yLe.data(), static_cast<int>(yLe.size()), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "ffdhe2048", 0);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PUB_KEY, y);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) key = nullptr;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(y);
  return key;
}

inline EVP_PKEY* NewDh() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("ffdhe2048"), 0),
                         OSSL_PARAM_construct_end()};
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_params(ctx, params) != 1 || EVP_PKEY_generate(ctx, &key) != 1)
    key = nullptr;
  EVP_PKEY_CTX_free(ctx);
  return key;
}

// SHA-256 of the shared value, big-endian and padded to 256 bytes.
inline Bytes Kek(EVP_PKEY* own, EVP_PKEY* peer) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
  Bytes z(256), kek(32);
  size_t n = z.size();
  unsigned int m = 0;
  bool ok = EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_CTX_set_dh_pad(ctx, 1) == 1 &&
            EVP_PKEY_derive_set_peer(ctx, peer) == 1 && EVP_PKEY_derive(ctx, z.data(), &n) == 1 && n == 256 &&
            EVP_Digest(z.data(), z.size(), kek.data(), &m, EVP_sha256(), nullptr) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok ? kek : Bytes();
}

inline Bytes Wrap(const Bytes& kek, const Bytes& in, bool wrap) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  Bytes out(in.size() + 16);
  int a = 0, b = 0;
  bool ok = kek.size() == 32 && EVP_CipherInit_ex(ctx, EVP_aes_256_wrap_pad(), nullptr, kek.data(), nullptr, wrap) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &a, in.data(), static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + a, &b) == 1;
  EVP_CIPHER_CTX_free(ctx);
  out.resize(ok ? static_cast<size_t>(a + b) : 0);
  return out;
}

// Single DES, fetched from OpenSSL's legacy provider by the test itself.
inline const EVP_CIPHER* Des() {
  static const EVP_CIPHER* des =
      OSSL_PROVIDER_try_load(nullptr, "legacy", 1) ? EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr) : nullptr;
  return des;
}

// CBC from a zero IV with PKCS #5 padding.
inline Bytes Cbc(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& data, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes iv(16, 0), out(data.size() + 32);
  int n = 0, m = 0;
  bool ok = cipher && EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  out.resize(ok ? static_cast<size_t>(n + m) : 0);
  return out;
}

constexpr uint32_t kDssSign = 0x2200, kDhEphem = 0xAA02;

// The peer's own pairs: a DSS signature pair and a Diffie-Hellman exchange pair.
struct DhPeer {
  EVP_PKEY* dss = nullptr;
  EVP_PKEY* dh = NewDh();
  DhPeer() {
    // The blob's q is 20 bytes: the signature pair's parameters are made to fit.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
    EVP_PKEY* params = nullptr;
    if (EVP_PKEY_paramgen_init(ctx) == 1 && EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx, 1024) == 1 &&
        EVP_PKEY_CTX_set_dsa_paramgen_q_bits(ctx, 160) == 1 && EVP_PKEY_paramgen(ctx, &params) == 1) {
      EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new(params, nullptr);
      EVP_PKEY* key = nullptr;
      if (EVP_PKEY_keygen_init(kctx) == 1 && EVP_PKEY_generate(kctx, &key) == 1) dss = key;
      EVP_PKEY_CTX_free(kctx);
    }
    EVP_PKEY_free(params);
    EVP_PKEY_CTX_free(ctx);
  }
  ~DhPeer() {
    EVP_PKEY_free(dss);
    EVP_PKEY_free(dh);
  }
  // Header, "DSS1", bit length, p, q, g, y, counter 0xFFFFFFFF, 20 bytes 0xFF.
  Bytes DssBlob() const {
    Bytes b = {0x06, 0x02, 0x00, 0x00};
    Le32(b, kDssSign);
    b.insert(b.end(), {'D', 'S', 'S', '1'});
    Le32(b, 1024);
    for (auto [name, n] : {std::pair{OSSL_PKEY_PARAM_FFC_P, 128}, {OSSL_PKEY_PARAM_FFC_Q, 20},
                           {OSSL_PKEY_PARAM_FFC_G, 128}, {OSSL_PKEY_PARAM_PUB_KEY, 128}}) {
      Bytes v = LeParam(dss, name, static_cast<size_t>(n));
      b.insert(b.end(), v.begin(), v.end());
    }
    b.insert(b.end(), 24, 0xFF);
    return b;
  }
  // Header, "\0DH1", 2048, y.
  Bytes DhBlob() const {
    Bytes b = {0x06, 0x02, 0x00, 0x00};
    Le32(b, kDhEphem);
    b.insert(b.end(), {0x00, 'D', 'H', '1'});
    Le32(b, 2048);
    Bytes y = LeParam(dh, OSSL_PKEY_PARAM_PUB_KEY, 256);
    b.insert(b.end(), y.begin(), y.end());
    return b;
  }
  // The session key of a SIMPLEBLOB sealed for this peer (empty when it does not open).
  Bytes Open(const Bytes& blob) const {
    if (blob.size() < 12 + 256 + 16 || blob[0] != 0x01 || blob[1] != 0x02 || GetLe32(blob, 8) != kDhEphem) return {};
    EVP_PKEY* ephemeral = DhPublic(Slice(blob, 12, 256));
    Bytes key = ephemeral ? Wrap(Kek(dh, ephemeral), Slice(blob, 12 + 256, blob.size() - 12 - 256), false) : Bytes();
    EVP_PKEY_free(ephemeral);
    return key;
  }
};

// A SIMPLEBLOB sealing key under the receiver's DH public blob, as a sender makes it.
inline Bytes Seal(const Bytes& receiverDhBlob, uint32_t alg, const Bytes& key) {
  EVP_PKEY* receiver = DhPublic(Slice(receiverDhBlob, 16, 256));
  EVP_PKEY* ephemeral = NewDh();
  Bytes b = {0x01, 0x02, 0x00, 0x00};
  Le32(b, alg);
  Le32(b, kDhEphem);
  Bytes y = LeParam(ephemeral, OSSL_PKEY_PARAM_PUB_KEY, 256);
  b.insert(b.end(), y.begin(), y.end());
  Bytes wrapped = receiver ? Wrap(Kek(ephemeral, receiver), key, true) : Bytes();
  b.insert(b.end(), wrapped.begin(), wrapped.end());
  EVP_PKEY_free(receiver);
  EVP_PKEY_free(ephemeral);
  return wrapped.empty() ? Bytes() : b;
}

}  // namespace cryptpeer
