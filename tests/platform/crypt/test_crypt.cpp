// The CryptoAPI calls on OpenSSL: the blobs byte for byte against layouts
// built here from their tables (the test's own RSA key and OpenSSL's own
// AES/3DES stand for the peer), CBC with a zero IV and PKCS #5 padding,
// containers, hashes, and hostile blobs.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/crypt/Crypt.h"
#include "tests/support/CryptPeer.h"

namespace {

using Bytes = std::vector<BYTE>;

void Le32(Bytes& b, DWORD v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
}

struct Rsa {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
  ~Rsa() { EVP_PKEY_free(key); }
  Bytes ModulusLe() const {
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    Bytes m(256);
    BN_bn2lebinpad(n, m.data(), 256);
    BN_free(n);
    return m;
  }
  // PUBLICKEYBLOB from the table: header, "RSA1", bit length, exponent, modulus.
  Bytes PublicKeyBlob(ALG_ID alg) const {
    Bytes b = {0x06, 0x02, 0x00, 0x00};
    Le32(b, alg);
    b.insert(b.end(), {'R', 'S', 'A', '1'});
    Le32(b, 2048);
    Le32(b, 65537);
    Bytes m = ModulusLe();
    b.insert(b.end(), m.begin(), m.end());
    return b;
  }
  Bytes Pkcs1(bool encrypt, const Bytes& in) const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (encrypt) EVP_PKEY_encrypt_init(ctx); else EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    Bytes out(512);
    size_t n = out.size();
    int r = encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &n, in.data(), in.size())
                    : EVP_PKEY_decrypt(ctx, out.data(), &n, in.data(), in.size());
    EVP_PKEY_CTX_free(ctx);
    out.resize(r == 1 ? n : 0);
    return out;
  }
};

// OpenSSL's own CBC with a zero IV and PKCS #5 padding.
Bytes OpenSslCbc(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& data, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes iv(16, 0), out(data.size() + 32);
  int n = 0, m = 0;
  EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
  EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
  int ok = EVP_CipherFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(ok == 1 ? static_cast<size_t>(n + m) : 0);
  return out;
}

Bytes Export(HCRYPTKEY key, HCRYPTKEY exp, DWORD type) {
  DWORD n = 0;
  if (!CryptExportKey(key, exp, type, 0, nullptr, &n)) return {};
  Bytes b(n);
  if (!CryptExportKey(key, exp, type, 0, b.data(), &n)) return {};
  b.resize(n);
  return b;
}

struct CryptTest : testing::Test {
  HCRYPTPROV prov = 0;
  void SetUp() override {
    ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, u"Microsoft Enhanced RSA and AES Cryptographic Provider",
                                     PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  }
  void TearDown() override { CryptReleaseContext(prov, 0); }
};

TEST_F(CryptTest, PublicKeyBlobIsHeaderRsa1AndLittleEndianModulus) {
  Rsa peer;
  const Bytes blob = peer.PublicKeyBlob(CALG_RSA_KEYX);
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptImportKey(prov, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key));
  EXPECT_EQ(Export(key, 0, PUBLICKEYBLOB), blob);
  CryptDestroyKey(key);

  // A generated pair exports the same layout: 8 + 12 + 256 bytes.
  HCRYPTKEY own = 0;
  ASSERT_TRUE(CryptGenKey(prov, AT_SIGNATURE, CRYPT_EXPORTABLE, &own));
  const Bytes mine = Export(own, 0, PUBLICKEYBLOB);
  ASSERT_EQ(mine.size(), 276u);
  EXPECT_EQ(Bytes(mine.begin(), mine.begin() + 20),
            (Bytes{0x06, 0x02, 0, 0, 0x00, 0x24, 0, 0, 'R', 'S', 'A', '1', 0x00, 0x08, 0, 0, 0x01, 0x00, 0x01, 0x00}));
  EXPECT_GE(mine.back(), 0x80);  // the modulus's top byte comes last
  CryptDestroyKey(own);
}

TEST_F(CryptTest, SimpleBlobSealsTheSessionKeyForTheExchangeKeyAndCbcMatchesOpenSsl) {
  struct Case {
    ALG_ID alg;
    const EVP_CIPHER* cipher;
    size_t keyBytes, block;
  } cases[] = {{CALG_AES_256, EVP_aes_256_cbc(), 32, 16},
               {CALG_AES_128, EVP_aes_128_cbc(), 16, 16},
               {CALG_3DES, EVP_des_ede3_cbc(), 24, 8},
               {CALG_DES, cryptpeer::Des(), 8, 8}};
  Rsa peer;
  const Bytes pub = peer.PublicKeyBlob(CALG_RSA_KEYX);
  HCRYPTKEY exchange = 0;
  ASSERT_TRUE(CryptImportKey(prov, pub.data(), static_cast<DWORD>(pub.size()), 0, 0, &exchange));
  for (const Case& c : cases) {
    HCRYPTKEY session = 0;
    ASSERT_TRUE(CryptGenKey(prov, c.alg, CRYPT_EXPORTABLE | CRYPT_NO_SALT, &session));
    const Bytes blob = Export(session, exchange, SIMPLEBLOB);
    ASSERT_EQ(blob.size(), 12u + 256u);
    Bytes head = {0x01, 0x02, 0, 0};
    Le32(head, c.alg);
    Le32(head, CALG_RSA_KEYX);
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 12), head);
    Bytes sealed(blob.begin() + 12, blob.end());
    std::reverse(sealed.begin(), sealed.end());
    const Bytes key = peer.Pkcs1(false, sealed);
    ASSERT_EQ(key.size(), c.keyBytes);

    DWORD bits = 0, size = 4;
    ASSERT_TRUE(CryptGetKeyParam(session, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&bits), &size, 0));
    EXPECT_EQ(bits, c.block * 8);
    for (size_t n : {size_t(1), c.block - 1, c.block, size_t(1000)}) {
      Bytes plain(n);
      for (size_t i = 0; i < n; ++i) plain[i] = static_cast<BYTE>(i * 7);
      Bytes data = plain;
      data.resize(n + c.block);
      DWORD length = static_cast<DWORD>(n);
      ASSERT_TRUE(CryptEncrypt(session, 0, TRUE, 0, data.data(), &length, static_cast<DWORD>(data.size())));
      data.resize(length);
      EXPECT_EQ(data, OpenSslCbc(c.cipher, key, plain, true)) << n;
      ASSERT_TRUE(CryptDecrypt(session, 0, TRUE, 0, data.data(), &length));
      data.resize(length);
      EXPECT_EQ(data, plain);
    }
    CryptDestroyKey(session);
  }
  CryptDestroyKey(exchange);
}

TEST_F(CryptTest, ReceivedSimpleBlobOpensWithTheOwnExchangePair) {
  HCRYPTKEY own = 0;
  ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, CRYPT_EXPORTABLE, &own));
  const Bytes pub = Export(own, 0, PUBLICKEYBLOB);
  // The peer seals a key of its choice under our public key, read from the
  // blob by the table: the modulus after the 20-byte header, exponent 65537.
  BIGNUM* n = BN_lebin2bn(pub.data() + 20, 256, nullptr);
  Bytes nb(256);
  BN_bn2nativepad(n, nb.data(), 256);
  BN_free(n);
  unsigned long ev = 65537;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_N, nb.data(), nb.size()),
                         OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_E, reinterpret_cast<unsigned char*>(&ev), sizeof ev),
                         OSSL_PARAM_END};
  EVP_PKEY_CTX* fctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* ours = nullptr;
  ASSERT_EQ(EVP_PKEY_fromdata_init(fctx), 1);
  ASSERT_EQ(EVP_PKEY_fromdata(fctx, &ours, EVP_PKEY_PUBLIC_KEY, params), 1);
  EVP_PKEY_CTX_free(fctx);
  Rsa sealer;
  EVP_PKEY_free(sealer.key);
  sealer.key = ours;
  const Bytes key(32, 0x5A);
  Bytes sealed = sealer.Pkcs1(true, key);
  ASSERT_EQ(sealed.size(), 256u);
  std::reverse(sealed.begin(), sealed.end());
  Bytes blob = {0x01, 0x02, 0, 0};
  Le32(blob, CALG_AES_256);
  Le32(blob, CALG_RSA_KEYX);
  blob.insert(blob.end(), sealed.begin(), sealed.end());
  HCRYPTKEY session = 0;
  ASSERT_TRUE(CryptImportKey(prov, blob.data(), static_cast<DWORD>(blob.size()), own, 0, &session));
  const Bytes plain = {'s', 'e', 'c', 'r', 'e', 't'};
  Bytes data = OpenSslCbc(EVP_aes_256_cbc(), key, plain, true);
  DWORD length = static_cast<DWORD>(data.size());
  ASSERT_TRUE(CryptDecrypt(session, 0, TRUE, 0, data.data(), &length));
  data.resize(length);
  EXPECT_EQ(data, plain);
  CryptDestroyKey(session);
  CryptDestroyKey(own);
}

TEST_F(CryptTest, HostileBlobsAreRefusedWithoutReadingPastThem) {
  Rsa peer;
  const Bytes good = peer.PublicKeyBlob(CALG_RSA_KEYX);
  auto with = [&](size_t at, BYTE v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  const std::vector<Bytes> bad = {
      {},
      Bytes(good.begin(), good.begin() + 7),
      Bytes(good.begin(), good.begin() + 19),
      Bytes(good.begin(), good.end() - 1),  // modulus shorter than its bit length
      with(0, 0x07),                        // not a public key blob
      with(1, 0x03),                        // version
      with(4, 0x10),                        // algorithm
      with(8, 'X'),                         // magic
      with(13, 0x10),                       // bit length 4096 against 256 bytes
      with(13, 0xFF),                       // bit length far beyond the data
      with(16, 0x00),                       // even exponent
  };
  for (const Bytes& b : bad) {
    // Copies on the heap of exactly their size, so a read past them is seen.
    std::unique_ptr<BYTE[]> exact(new BYTE[b.size()]);
    if (!b.empty()) std::memcpy(exact.get(), b.data(), b.size());
    HCRYPTKEY key = 0;
    EXPECT_FALSE(CryptImportKey(prov, b.empty() ? nullptr : exact.get(), static_cast<DWORD>(b.size()), 0, 0, &key));
    EXPECT_EQ(key, 0u);
  }
  // A SIMPLEBLOB whose sealed key is not the exchange key's length, or does
  // not open under it, or names another exchange algorithm.
  HCRYPTKEY own = 0;
  ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, 0, &own));
  HCRYPTKEY session = 0;
  Bytes simple = {0x01, 0x02, 0, 0};
  Le32(simple, CALG_AES_128);
  Le32(simple, CALG_RSA_KEYX);
  simple.resize(12 + 256, 0x33);
  EXPECT_FALSE(CryptImportKey(prov, simple.data(), static_cast<DWORD>(simple.size()), own, 0, &session));
  EXPECT_FALSE(CryptImportKey(prov, simple.data(), 200, own, 0, &session));
  EXPECT_FALSE(CryptImportKey(prov, simple.data(), 11, own, 0, &session));
  simple[8] = 0x00;
  EXPECT_FALSE(CryptImportKey(prov, simple.data(), static_cast<DWORD>(simple.size()), own, 0, &session));
  CryptDestroyKey(own);
}

TEST_F(CryptTest, WrongKeyOrDamagedPaddingIsDetected) {
  HCRYPTKEY a = 0, b = 0;
  ASSERT_TRUE(CryptGenKey(prov, CALG_AES_128, 0, &a));
  ASSERT_TRUE(CryptGenKey(prov, CALG_AES_128, 0, &b));
  Bytes data(32, 0x11);
  DWORD length = 20;
  ASSERT_TRUE(CryptEncrypt(a, 0, TRUE, 0, data.data(), &length, 32));
  ASSERT_EQ(length, 32u);
  Bytes copy = data;
  // Flipping the top bit of the padding's last byte in the first block turns
  // the pad length into one no padding has.
  copy[15] ^= 0x80;
  DWORD n = 32;
  EXPECT_FALSE(CryptDecrypt(a, 0, TRUE, 0, copy.data(), &n));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  // Length that is no whole number of blocks, and nothing at all.
  n = 31;
  EXPECT_FALSE(CryptDecrypt(a, 0, TRUE, 0, data.data(), &n));
  n = 0;
  EXPECT_FALSE(CryptDecrypt(a, 0, TRUE, 0, data.data(), &n));
  // A random other key: the padding check fails (a chance of about 1 in 250
  // it passes, so try a few keys: not all may pass).
  int passed = 0;
  for (int i = 0; i < 4; ++i) {
    HCRYPTKEY k = 0;
    ASSERT_TRUE(CryptGenKey(prov, CALG_AES_128, 0, &k));
    copy = data;
    n = 32;
    passed += CryptDecrypt(k, 0, TRUE, 0, copy.data(), &n) ? 1 : 0;
    CryptDestroyKey(k);
  }
  EXPECT_LT(passed, 4);
  // A too small buffer for the padded result.
  length = 16;
  EXPECT_FALSE(CryptEncrypt(b, 0, TRUE, 0, data.data(), &length, 16));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(length, 32u);
  CryptDestroyKey(a);
  CryptDestroyKey(b);
}

TEST(CryptProviders, ContainersProvidersAndAlgorithms) {
  HCRYPTPROV p = 0;
  // The container must be made before it can be opened, and only once.
  EXPECT_FALSE(CryptAcquireContextW(&p, u"VxTestBox", nullptr, PROV_RSA_FULL, CRYPT_SILENT));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
  ASSERT_TRUE(CryptAcquireContextW(&p, u"VxTestBox", nullptr, PROV_RSA_FULL, CRYPT_SILENT | CRYPT_NEWKEYSET));
  HCRYPTPROV again = 0;
  EXPECT_FALSE(CryptAcquireContextW(&again, u"VxTestBox", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  ASSERT_TRUE(CryptAcquireContextW(&again, u"VxTestBox", u"Microsoft Strong Cryptographic Provider", PROV_RSA_FULL, 0));
  // The pair generated through one handle is the container's for the other.
  HCRYPTKEY made = 0, fetched = 0;
  EXPECT_FALSE(CryptGetUserKey(again, AT_KEYEXCHANGE, &fetched));
  ASSERT_TRUE(CryptGenKey(p, AT_KEYEXCHANGE, 0, &made));
  ASSERT_TRUE(CryptGetUserKey(again, AT_KEYEXCHANGE, &fetched));
  EXPECT_EQ(Export(made, 0, PUBLICKEYBLOB), Export(fetched, 0, PUBLICKEYBLOB));
  // No AES on an RSA-full provider, no master keys anywhere; single DES on every provider.
  HCRYPTKEY k = 0, des = 0;
  EXPECT_FALSE(CryptGenKey(p, CALG_AES_256, 0, &k));
  EXPECT_TRUE(CryptGenKey(p, CALG_3DES_112, 0, &k));
  EXPECT_TRUE(CryptGenKey(p, CALG_DES, 0, &des));
  CryptDestroyKey(des);
  EXPECT_FALSE(CryptGenKey(p, CALG_TLS1_MASTER, 0, &k));
  // A session key made without CRYPT_EXPORTABLE stays in.
  HCRYPTKEY locked = 0;
  ASSERT_TRUE(CryptGenKey(p, CALG_3DES, 0, &locked));
  DWORD n = 0;
  EXPECT_FALSE(CryptExportKey(locked, made, SIMPLEBLOB, 0, nullptr, &n));
  // Stale and forged handles fail.
  for (HCRYPTKEY h : {made, fetched, k, locked}) CryptDestroyKey(h);
  EXPECT_FALSE(CryptDestroyKey(made));
  EXPECT_FALSE(CryptExportKey(0x1234, 0, PUBLICKEYBLOB, 0, nullptr, &n));
  // The DSS and Diffie-Hellman providers make their own kinds of pairs only.
  HCRYPTPROV dh = 0;
  ASSERT_TRUE(CryptAcquireContextW(&dh, nullptr, u"Microsoft Base DSS and Diffie-Hellman Cryptographic Provider",
                                   PROV_DSS_DH, CRYPT_VERIFYCONTEXT));
  EXPECT_FALSE(CryptGenKey(dh, CALG_RSA_KEYX, 0, &k));
  EXPECT_FALSE(CryptGenKey(dh, CALG_AES_128, 0, &k));
  EXPECT_FALSE(CryptGenKey(dh, AT_KEYEXCHANGE, 1024u << 16, &k));
  EXPECT_FALSE(CryptGenKey(p, CALG_DH_EPHEM, 0, &k));
  CryptReleaseContext(dh, 0);
  ASSERT_TRUE(CryptAcquireContextW(&dh, nullptr, u"Microsoft DH SChannel Cryptographic Provider", PROV_DH_SCHANNEL,
                                   CRYPT_VERIFYCONTEXT));
  CryptReleaseContext(dh, 0);
  EXPECT_FALSE(CryptAcquireContextW(&dh, nullptr, u"Microsoft Strong Cryptographic Provider", PROV_RSA_AES,
                                    CRYPT_VERIFYCONTEXT));
  CryptReleaseContext(p, 0);
  CryptReleaseContext(again, 0);
  EXPECT_FALSE(CryptReleaseContext(p, 0));
}

// The DSS and Diffie-Hellman provider against a peer written from the blob
// tables: its public blobs read field by field, the session key exchange both
// ways, and single DES compared with OpenSSL's own.
struct DhCrypt : testing::Test {
  HCRYPTPROV prov = 0;
  cryptpeer::DhPeer peer;
  void SetUp() override {
    ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, u"Microsoft Enhanced DSS and Diffie-Hellman Cryptographic Provider",
                                     PROV_DSS_DH, CRYPT_VERIFYCONTEXT));
    ASSERT_NE(peer.dss, nullptr);
    ASSERT_NE(peer.dh, nullptr);
  }
  void TearDown() override { CryptReleaseContext(prov, 0); }
  HCRYPTKEY Import(const Bytes& blob, HCRYPTKEY with = 0) {
    HCRYPTKEY k = 0;
    return CryptImportKey(prov, blob.data(), static_cast<DWORD>(blob.size()), with, 0, &k) ? k : 0;
  }
};

BIGNUM* Number(const Bytes& blob, size_t at, size_t n) {
  return BN_lebin2bn(blob.data() + at, static_cast<int>(n), nullptr);
}

TEST_F(DhCrypt, PublicBlobsHoldTheirFieldsWhereTheTablesSay) {
  HCRYPTKEY sig = 0, ex = 0;
  ASSERT_TRUE(CryptGenKey(prov, AT_SIGNATURE, CRYPT_EXPORTABLE, &sig));
  ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, CRYPT_EXPORTABLE, &ex));
  const Bytes dss = Export(sig, 0, PUBLICKEYBLOB);
  ASSERT_EQ(dss.size(), 8u + 8u + 128u + 20u + 128u + 128u + 24u);
  EXPECT_EQ(Bytes(dss.begin(), dss.begin() + 16),
            (Bytes{0x06, 0x02, 0, 0, 0x00, 0x22, 0, 0, 'D', 'S', 'S', '1', 0x00, 0x04, 0, 0}));
  EXPECT_EQ(Bytes(dss.end() - 24, dss.end()), Bytes(24, 0xFF));
  // p, q, g, y where the table puts them: q divides p - 1, g and y have order q.
  BN_CTX* bn = BN_CTX_new();
  BIGNUM *p = Number(dss, 16, 128), *q = Number(dss, 144, 20), *g = Number(dss, 164, 128), *y = Number(dss, 292, 128);
  BIGNUM *r = BN_new(), *pm1 = BN_dup(p);
  BN_sub_word(pm1, 1);
  EXPECT_EQ(BN_num_bits(p), 1024);
  EXPECT_EQ(BN_num_bits(q), 160);
  ASSERT_TRUE(BN_mod(r, pm1, q, bn));
  EXPECT_TRUE(BN_is_zero(r));
  for (BIGNUM* v : {g, y}) {
    ASSERT_TRUE(BN_mod_exp(r, v, q, p, bn));
    EXPECT_TRUE(BN_is_one(r));
  }
  for (BIGNUM* v : {p, q, g, y, r, pm1}) BN_free(v);
  BN_CTX_free(bn);

  const Bytes dh = Export(ex, 0, PUBLICKEYBLOB);
  ASSERT_EQ(dh.size(), 8u + 8u + 256u);
  EXPECT_EQ(Bytes(dh.begin(), dh.begin() + 16),
            (Bytes{0x06, 0x02, 0, 0, 0x02, 0xAA, 0, 0, 0x00, 'D', 'H', '1', 0x00, 0x08, 0, 0}));
  EVP_PKEY* y2 = cryptpeer::DhPublic(cryptpeer::Slice(dh, 16, 256));
  EXPECT_NE(y2, nullptr);
  EVP_PKEY_free(y2);
  // The peer's blobs, built from the tables, come back out byte for byte.
  for (const Bytes& blob : {peer.DssBlob(), peer.DhBlob()}) {
    HCRYPTKEY k = Import(blob);
    ASSERT_NE(k, 0u) << blob.size();
    EXPECT_EQ(Export(k, 0, PUBLICKEYBLOB), blob);
    CryptDestroyKey(k);
  }
  CryptDestroyKey(sig);
  CryptDestroyKey(ex);
}

TEST_F(DhCrypt, SessionKeysTravelBothWaysAndEncryptAsOpenSslDoes) {
  struct Case {
    ALG_ID alg;
    const EVP_CIPHER* cipher;
    size_t keyBytes;
  } cases[] = {{CALG_DES, cryptpeer::Des(), 8}, {CALG_3DES, EVP_des_ede3_cbc(), 24}, {CALG_3DES_112, EVP_des_ede_cbc(), 16}};
  HCRYPTKEY own = 0;
  ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, CRYPT_EXPORTABLE, &own));
  const Bytes ownBlob = Export(own, 0, PUBLICKEYBLOB);
  HCRYPTKEY peerKey = Import(peer.DhBlob());
  ASSERT_NE(peerKey, 0u);
  const Bytes plain = {'p', 'a', 'l', 'l', 'e', 't', ' ', '4', '2', 0, 0xFF};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alg);
    ASSERT_NE(c.cipher, nullptr);
    // Ours to the peer: the blob opens with the peer's pair alone.
    HCRYPTKEY session = 0;
    ASSERT_TRUE(CryptGenKey(prov, c.alg, CRYPT_EXPORTABLE | CRYPT_NO_SALT, &session));
    const Bytes blob = Export(session, peerKey, SIMPLEBLOB);
    ASSERT_EQ(blob.size(), 12u + 256u + (c.keyBytes + 7) / 8 * 8 + 8u);
    Bytes head = {0x01, 0x02, 0, 0};
    cryptpeer::Le32(head, c.alg);
    cryptpeer::Le32(head, CALG_DH_EPHEM);
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 12), head);
    const Bytes key = peer.Open(blob);
    ASSERT_EQ(key.size(), c.keyBytes);
    Bytes data = plain;
    data.resize(plain.size() + 8);
    DWORD n = static_cast<DWORD>(plain.size());
    ASSERT_TRUE(CryptEncrypt(session, 0, TRUE, 0, data.data(), &n, static_cast<DWORD>(data.size())));
    data.resize(n);
    EXPECT_EQ(data, cryptpeer::Cbc(c.cipher, key, plain, true));
    CryptDestroyKey(session);
    // The peer's to ours: sealed under our exchange blob, opened by our pair.
    const Bytes theirKey = Bytes(c.keyBytes, 0x5A);
    HCRYPTKEY opened = Import(cryptpeer::Seal(ownBlob, c.alg, theirKey), own);
    ASSERT_NE(opened, 0u);
    Bytes sealed = cryptpeer::Cbc(c.cipher, theirKey, plain, true);
    n = static_cast<DWORD>(sealed.size());
    ASSERT_TRUE(CryptDecrypt(opened, 0, TRUE, 0, sealed.data(), &n));
    sealed.resize(n);
    EXPECT_EQ(sealed, plain);
    CryptDestroyKey(opened);
  }
  CryptDestroyKey(own);
  CryptDestroyKey(peerKey);
}

TEST_F(DhCrypt, HostileBlobsAreRefused) {
  HCRYPTKEY own = 0;
  ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, CRYPT_EXPORTABLE, &own));
  const Bytes dh = peer.DhBlob(), dss = peer.DssBlob();
  auto with = [](Bytes b, size_t at, BYTE v) {
    b[at] = v;
    return b;
  };
  Bytes yOne = dh;
  std::fill(yOne.begin() + 16, yOne.end(), 0);
  yOne[16] = 1;
  Rsa rsa;
  const std::vector<Bytes> badKeys = {
      Bytes(dh.begin(), dh.end() - 1), with(dh, 13, 0x04),  // bit length 1024 against 256 bytes of y
      yOne,                                                // y = 1
      with(dh, 8, 'X'),                                    // magic
      Bytes(dss.begin(), dss.end() - 1), with(dss, 13, 0x08),  // p longer than the blob
      with(dss, 150, dss[150] ^ 0x01),                     // q no longer divides p - 1
      rsa.PublicKeyBlob(CALG_RSA_KEYX),                    // not this provider's kind
  };
  for (const Bytes& b : badKeys) EXPECT_EQ(Import(b), 0u) << b.size();
  const Bytes sealed = cryptpeer::Seal(Export(own, 0, PUBLICKEYBLOB), CALG_DES, Bytes(8, 0x11));
  ASSERT_FALSE(sealed.empty());
  const std::vector<Bytes> badSessions = {
      Bytes(sealed.begin(), sealed.end() - 1), with(sealed, sealed.size() - 3, sealed[sealed.size() - 3] ^ 0x40),
      with(sealed, 100, sealed[100] ^ 0x01),  // another ephemeral value: another key-encryption key
      with(sealed, 4, 0x03),                  // 3DES against a DES key's length
  };
  for (const Bytes& b : badSessions) EXPECT_EQ(Import(b, own), 0u) << b.size();
  EXPECT_NE(Import(sealed, own), 0u);
  CryptDestroyKey(own);
}

TEST(CryptHashes, DigestsOfAbc) {
  HCRYPTPROV p = 0;
  ASSERT_TRUE(CryptAcquireContextW(&p, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  struct Case {
    ALG_ID alg;
    Bytes digest;
  } cases[] = {
      {CALG_MD5, {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72}},
      {CALG_SHA1, {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e, 0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c,
                   0x9c, 0xd0, 0xd8, 0x9d}},
  };
  for (const Case& c : cases) {
    HCRYPTHASH h = 0;
    ASSERT_TRUE(CryptCreateHash(p, c.alg, 0, 0, &h));
    ASSERT_TRUE(CryptHashData(h, reinterpret_cast<const BYTE*>("ab"), 2, 0));
    ASSERT_TRUE(CryptHashData(h, reinterpret_cast<const BYTE*>("c"), 1, 0));
    Bytes out(64);
    DWORD n = static_cast<DWORD>(out.size());
    ASSERT_TRUE(CryptGetHashParam(h, HP_HASHVAL, out.data(), &n, 0));
    out.resize(n);
    EXPECT_EQ(out, c.digest);
    EXPECT_FALSE(CryptHashData(h, out.data(), 1, 0));  // finished
    CryptDestroyHash(h);
  }
  CryptReleaseContext(p, 0);
}

}  // namespace
