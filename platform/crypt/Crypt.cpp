/*
 * Implements the CryptoAPI calls for contexts, keys, encryption and hashes on top of OpenSSL.
 * Callers hold integer handles; each call turns its handle into a shared object through one locked
 * table, then does the slow cryptographic work outside that lock. A context comes first, since
 * keys are generated or imported and hashes created through it, and its container keeps the
 * current exchange and signature pairs. Public keys and sealed session keys leave and enter as
 * little-endian blobs, whose export and import functions must agree byte for byte. Session keys
 * carry a running CBC chain from call to call until a final call resets it.
 */
#include "platform/crypt/Crypt.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Utf16.h"

#define NTE_KEYSET_NOT_DEF 0x80090019u
#define NTE_PROV_TYPE_NO_MATCH 0x8009001Bu

namespace {

// Link workers end on their own: the body clears its handle and the thread's
// tail, where libcrypto drops its per-thread state, may still run when the
// process exits. libcrypto's exit handler would free the lock that tail takes,
// so it is told at load, before any other call, to leave its state to the end
// of the process.
[[maybe_unused]] const bool g_cryptoKeptToTheEnd = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

using Bytes = std::vector<BYTE>;
using PKey = std::shared_ptr<EVP_PKEY>;

constexpr DWORD kRsaMagic = 0x31415352;  // "RSA1"
// Read by CryptGenKey when the caller names no length, and changed by SetDefaultRsaBits, possibly
// on another thread.
std::atomic<DWORD> g_defaultRsaBits{2048};
constexpr DWORD kMinRsaBits = 1024;
constexpr DWORD kMaxRsaBits = 16384;
// One byte of blob type, one of version, two zero bytes and a 4-byte algorithm: 8 bytes.
constexpr DWORD kBlobHeader = 8;
// Magic, bit length and public exponent, 4 bytes each, which stand between the header and the
// modulus.
constexpr DWORD kRsaPubKey = 12;

// A name selects no different behaviour; CryptAcquireContextW just checks that it is known and
// belongs to the type asked for.
struct ProviderName {
  const char16_t* name;
  DWORD type;
};
const ProviderName kProviders[] = {
    {u"Microsoft Base Cryptographic Provider v1.0", PROV_RSA_FULL},
    {u"Microsoft Strong Cryptographic Provider", PROV_RSA_FULL},
    {u"Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL},
    {u"Microsoft Enhanced RSA and AES Cryptographic Provider", PROV_RSA_AES},
    {u"Microsoft RSA SChannel Cryptographic Provider", PROV_RSA_SCHANNEL},
    {u"Microsoft Base DSS and Diffie-Hellman Cryptographic Provider", PROV_DSS_DH},
    {u"Microsoft Enhanced DSS and Diffie-Hellman Cryptographic Provider", PROV_DSS_DH},
    {u"Microsoft DH SChannel Cryptographic Provider", PROV_DH_SCHANNEL},
};

bool IsRsaType(DWORD type) { return type == PROV_RSA_FULL || type == PROV_RSA_SCHANNEL || type == PROV_RSA_AES; }
bool IsDhType(DWORD type) { return type == PROV_DSS_DH || type == PROV_DH_SCHANNEL; }

// The pair algorithms of a provider type.
ALG_ID ExchangeAlg(DWORD type) { return IsDhType(type) ? CALG_DH_EPHEM : CALG_RSA_KEYX; }
ALG_ID SignatureAlg(DWORD type) { return IsDhType(type) ? CALG_DSS_SIGN : CALG_RSA_SIGN; }

// Single DES lives in OpenSSL's legacy provider, which is loaded on first
// need (keeping the default provider as the fallback for everything else).
// Without it there is no DES: its keys fail with NTE_PROVIDER_DLL_FAIL.
const EVP_CIPHER* DesCbc() {
  // The static runs its initialiser once, even with several threads arriving together, and
  // remembers the outcome. A failed load therefore stays null for the rest of the process.
  static const EVP_CIPHER* des = [] {
    if (!OSSL_PROVIDER_try_load(nullptr, "legacy", 1)) return static_cast<EVP_CIPHER*>(nullptr);
    return EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
  }();
  return des;
}

// evp is a function rather than a cipher pointer so that the legacy provider is loaded when DES is
// asked for, not when the table is built.
struct Cipher {
  ALG_ID alg;
  DWORD keyBytes;
  DWORD blockBytes;
  const EVP_CIPHER* (*evp)();
  bool aes;
};
const Cipher kCiphers[] = {
    {CALG_AES_128, 16, 16, EVP_aes_128_cbc, true}, {CALG_AES_192, 24, 16, EVP_aes_192_cbc, true},
    {CALG_AES_256, 32, 16, EVP_aes_256_cbc, true}, {CALG_3DES, 24, 8, EVP_des_ede3_cbc, false},
    {CALG_3DES_112, 16, 8, EVP_des_ede_cbc, false}, {CALG_DES, 8, 8, DesCbc, false},
};

// AES is offered by PROV_RSA_AES alone; the other ciphers are open to each provider type. The
// result points into the static table, so a Key can keep it without owning it.
const Cipher* FindCipher(ALG_ID alg, DWORD provType) {
  for (const Cipher& c : kCiphers)
    if (c.alg == alg) return (!c.aes || provType == PROV_RSA_AES) ? &c : nullptr;
  return nullptr;
}

// The Diffie-Hellman group of the exchange pairs: both sides use the same
// prime and generator, so the public blob carries the public value alone.
constexpr const char* kDhGroup = "ffdhe2048";
// 2048 bits, the prime length of the group. Public values and agreed values are padded to this
// width, so blob lengths are fixed.
constexpr DWORD kDhBytes = 256;
constexpr DWORD kDhMagic = 0x31484400;   // "\0DH1"
constexpr DWORD kDssMagic = 0x31535344;  // "DSS1"
constexpr DWORD kDssBits = 1024;
constexpr DWORD kDssQBytes = 20;
constexpr DWORD kDssSeed = 24;  // counter and seed; the counter 0xFFFFFFFF says there is none
// Both the SHA-256 digest length and the AES-256 key length, so the digest serves directly as the
// wrapping key.
constexpr DWORD kKekBytes = 32;

// The two pair slots are read and replaced under the table lock. Contexts opened on the same name
// share one Container, so a pair generated through one is visible through the others.
struct Container {
  PKey exchange;
  PKey signature;
};

struct Provider {
  DWORD type = 0;
  std::shared_ptr<Container> container;
};

// Holds either an asymmetric pair or a session cipher with its secret. The calls tell them apart
// by testing pair and cipher for null.
struct Key {
  ALG_ID alg = 0;
  DWORD provType = 0;
  PKey pair;  // key pairs and public keys (RSA, DSS, Diffie-Hellman)
  // False for imported public keys, which can seal a session key but cannot open one.
  bool hasPrivate = false;
  const Cipher* cipher = nullptr;  // session keys
  Bytes secret;
  Bytes iv;  // where the running chain stands
  bool exportable = false;
  // One cipher context a direction, its key schedule made on first use and
  // kept: a link encrypts block after block under one key, and setting the
  // key up again for every call cost more than a small block's encryption.
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> contexts[2] = {{nullptr, EVP_CIPHER_CTX_free},
                                                                             {nullptr, EVP_CIPHER_CTX_free}};
  // The chain and the contexts are one caller's at a time: two threads using
  // one key would otherwise share a context mid-pass.
  std::mutex use;
  // Freeing the vector alone would leave the key bytes readable in released memory.
  ~Key() { OPENSSL_cleanse(secret.data(), secret.size()); }
};

// An empty value means the hash still accepts data; reading the digest fills it and closes the
// hash.
struct Hash {
  ALG_ID alg = 0;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx{nullptr, EVP_MD_CTX_free};
  Bytes value;  // once read, the hash is finished
};

// One mutex guards the maps, the handle counter and the pairs inside containers. It is not
// recursive, so Lookup and Insert must not be called while it is held.
struct Tables {
  std::mutex lock;
  ULONG_PTR next = 0x10000;
  std::map<ULONG_PTR, std::shared_ptr<Provider>> providers;
  std::map<ULONG_PTR, std::shared_ptr<Key>> keys;
  std::map<ULONG_PTR, std::shared_ptr<Hash>> hashes;
  std::map<std::u16string, std::shared_ptr<Container>> containers;
};

Tables& T() {
  static Tables* t = new Tables;  // never destroyed: handles may be released during exit
  return *t;
}

// Returns FALSE so that a caller can set the error and leave in one statement.
BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// Returns a shared pointer, not a reference into the map, so an object stays alive for the call
// using it even if another thread destroys its handle meanwhile.
template <class V>
std::shared_ptr<V> Lookup(std::map<ULONG_PTR, std::shared_ptr<V>>& map, ULONG_PTR h) {
  std::lock_guard<std::mutex> g(T().lock);
  auto it = map.find(h);
  return it == map.end() ? nullptr : it->second;
}

template <class V>
ULONG_PTR Insert(std::map<ULONG_PTR, std::shared_ptr<V>>& map, std::shared_ptr<V> v) {
  std::lock_guard<std::mutex> g(T().lock);
  // The counter is raised before use, so the first handle is 0x10004 and 0 can mean no handle. All
  // three maps draw on the same counter, which keeps a key's handle from matching a hash.
  ULONG_PTR h = T().next += 4;
  map[h] = std::move(v);
  return h;
}

// Least significant byte first whatever the machine: kRsaMagic 0x31415352 is written as 52 53 41
// 31, which reads "RSA1".
void PutLe32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
DWORD GetLe32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
         (static_cast<DWORD>(p[3]) << 24);
}

// The modulus length in bytes, 256 for a 2048-bit key, which is also the length of anything sealed
// under it.
DWORD RsaBytes(const PKey& k) { return static_cast<DWORD>(EVP_PKEY_get_size(k.get())); }

// A failed generation gives a PKey holding null, which callers test like any empty pointer.
PKey GenerateRsa(DWORD bits) {
  EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
  return PKey(k, EVP_PKEY_free);
}

PKey GenerateDh() {
  // The steps below are chained so that the first failure skips the rest, and the context is freed
  // on both outcomes.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
  EVP_PKEY* key = nullptr;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(kDhGroup), 0),
                         OSSL_PARAM_construct_end()};
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_params(ctx, params) != 1 ||
      EVP_PKEY_generate(ctx, &key) != 1)
    key = nullptr;
  EVP_PKEY_CTX_free(ctx);
  return PKey(key, EVP_PKEY_free);
}

// The domain parameters of the signature pairs, made once per process (made
// at run time like the pairs; nothing of them is stored).
PKey DssParameters() {
  // The first caller waits for the parameter search and later ones reuse its result. Sharing is
  // sound because p, q and g are public. A failure is kept as well, so later DSS pairs fail too.
  static PKey params = [] {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
    EVP_PKEY* p = nullptr;
    if (!ctx || EVP_PKEY_paramgen_init(ctx) != 1 || EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx, kDssBits) != 1 ||
        EVP_PKEY_CTX_set_dsa_paramgen_q_bits(ctx, kDssQBytes * 8) != 1 || EVP_PKEY_paramgen(ctx, &p) != 1)
      p = nullptr;
    EVP_PKEY_CTX_free(ctx);
    return PKey(p, EVP_PKEY_free);
  }();
  return params;
}

PKey GenerateDss() {
  PKey params = DssParameters();
  if (!params) return PKey();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, params.get(), nullptr);
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_generate(ctx, &key) != 1) key = nullptr;
  EVP_PKEY_CTX_free(ctx);
  return PKey(key, EVP_PKEY_free);
}

// A parameter of a key as a little-endian number of n bytes.
bool LeParam(const PKey& k, const char* name, DWORD n, Bytes& out) {
  BIGNUM* b = nullptr;
  // The size test refuses a number too wide for its field instead of cutting it.
  bool ok = EVP_PKEY_get_bn_param(k.get(), name, &b) == 1 && BN_num_bytes(b) <= static_cast<int>(n);
  if (ok) {
    out.assign(n, 0);
    // Padding goes at the high end: 0x0102 in a 4-byte field becomes 02 01 00 00.
    ok = BN_bn2lebinpad(b, out.data(), static_cast<int>(n)) == static_cast<int>(n);
  }
  BN_free(b);
  return ok;
}

// A public key from its parameters (little-endian numbers, or a group name);
// null unless OpenSSL's public-key check accepts it.
struct LeNumber {
  const char* name;
  // Borrowed from the caller, usually straight from the blob, and read before PublicFromParams
  // returns.
  const BYTE* bytes;
  DWORD n;
};
PKey PublicFromParams(const char* type, std::initializer_list<LeNumber> numbers, const char* group) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  // The builder refers to the numbers until the parameters are made, so they are collected here
  // and freed at the end.
  std::vector<BIGNUM*> bns;
  bool ok = bld != nullptr;
  if (ok && group) ok = OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, group, 0) == 1;
  for (const LeNumber& v : numbers) {
    // The number is stored before ok is tested, so it is freed below even when an earlier step
    // failed.
    bns.push_back(BN_lebin2bn(v.bytes, static_cast<int>(v.n), nullptr));
    ok = ok && bns.back() && OSSL_PARAM_BLD_push_BN(bld, v.name, bns.back()) == 1;
  }
  OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(bld) : nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* key = nullptr;
  if (params && ctx && EVP_PKEY_fromdata_init(ctx) == 1 &&
      EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
    key = nullptr;
  PKey out(key, EVP_PKEY_free);
  EVP_PKEY_CTX* check = key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr) : nullptr;
  // check is also null when no key was made, so this one test turns each earlier failure into a
  // null result.
  if (!check || EVP_PKEY_public_check(check) != 1) out.reset();
  EVP_PKEY_CTX_free(check);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  for (BIGNUM* b : bns) BN_free(b);
  return out;
}

// The key-encryption key both sides reach from a Diffie-Hellman agreement:
// SHA-256 of the shared value (big-endian, padded to the prime's length).
bool AgreedKek(const PKey& own, const PKey& peer, Bytes& kek) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr);
  // The agreement is symmetric: one side uses its private key with the peer's public value, the
  // other the reverse, and both reach the same z.
  Bytes z(kDhBytes);
  size_t n = z.size();
  // Padding keeps leading zero bytes. Without it about one agreement in 256 would come out shorter
  // than the prime and fail the length test.
  bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_CTX_set_dh_pad(ctx, 1) == 1 &&
            EVP_PKEY_derive_set_peer(ctx, peer.get()) == 1 && EVP_PKEY_derive(ctx, z.data(), &n) == 1 &&
            n == kDhBytes;
  EVP_PKEY_CTX_free(ctx);
  kek.assign(kKekBytes, 0);
  unsigned int m = 0;
  ok = ok && EVP_Digest(z.data(), z.size(), kek.data(), &m, EVP_sha256(), nullptr) == 1 && m == kKekBytes;
  // The agreed value would give away the wrapping key, so it is wiped whether or not the
  // derivation worked.
  OPENSSL_cleanse(z.data(), z.size());
  return ok;
}

// AES-256 key wrap with padding: the wrapped key carries its own check.
bool KeyWrap(const Bytes& kek, bool wrap, const BYTE* in, size_t n, Bytes& out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  // OpenSSL refuses wrap modes on a context that lacks this flag.
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  // Wrapping adds 8 bytes and rounds up to a multiple of 8, so 16 spare bytes cover the worst
  // case. Unwrapping needs less.
  out.assign(n + 16, 0);
  int a = 0, b = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_wrap_pad(), nullptr, kek.data(), nullptr, wrap ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &a, in, static_cast<int>(n)) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + a, &b) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // Cuts the buffer to what was really written. On failure, such as an integrity check that does
  // not hold, nothing is left in out.
  out.resize(ok ? static_cast<size_t>(a + b) : 0);
  return ok;
}

// The input rounded up to 8 bytes plus one 8-byte block: 16 gives 24, 20 gives 32 and 32 gives 40.
size_t WrappedLength(size_t n) { return (n + 7) / 8 * 8 + 8; }

// The public key of an RSA pair as modulus and exponent.
bool RsaPublic(const PKey& k, Bytes& modulusLe, DWORD& exponent) {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  bool ok = EVP_PKEY_get_bn_param(k.get(), OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
            EVP_PKEY_get_bn_param(k.get(), OSSL_PKEY_PARAM_RSA_E, &e) == 1;
  if (ok) {
    modulusLe.assign(static_cast<size_t>(BN_num_bytes(n)), 0);
    ok = BN_bn2lebinpad(n, modulusLe.data(), static_cast<int>(modulusLe.size())) >= 0;
    // BN_get_word returns all ones for a number wider than a word. The second limit is the blob's
    // 4-byte exponent field.
    const BN_ULONG w = BN_get_word(e);
    ok = ok && w != static_cast<BN_ULONG>(-1) && w <= 0xFFFFFFFFu;
    exponent = static_cast<DWORD>(w);
  }
  BN_free(n);
  BN_free(e);
  return ok;
}

// Takes the modulus in blob order, lowest byte first. The chained condition creates the key only
// when each piece exists, and the frees below accept null for those that do not.
PKey RsaFromPublic(const BYTE* modulusLe, DWORD n, DWORD exponent) {
  BIGNUM* bn = BN_lebin2bn(modulusLe, static_cast<int>(n), nullptr);
  BIGNUM* be = BN_new();
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  if (bn && be && bld && ctx && BN_set_word(be, exponent) && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be) && (params = OSSL_PARAM_BLD_to_param(bld)) &&
      EVP_PKEY_fromdata_init(ctx) == 1) {
    if (EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) key = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn);
  BN_free(be);
  return PKey(key, EVP_PKEY_free);
}

// PKCS #1 v1.5 under an RSA key; the output is exactly the modulus length.
bool RsaCrypt(const PKey& k, bool encrypt, const BYTE* in, size_t n, Bytes& out) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k.get(), nullptr);
  if (!ctx) return false;
  bool ok = (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
  size_t len = 0;
  // The first call asks for the room needed. When decrypting that is an upper bound: under a
  // 2048-bit key it is at least the 32 bytes of an AES-256 secret, and the second call sets len to
  // the real size.
  ok = ok && (encrypt ? EVP_PKEY_encrypt(ctx, nullptr, &len, in, n) : EVP_PKEY_decrypt(ctx, nullptr, &len, in, n)) == 1;
  if (ok) {
    out.assign(len, 0);
    ok = (encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &len, in, n) : EVP_PKEY_decrypt(ctx, out.data(), &len, in, n)) ==
         1;
    out.resize(ok ? len : 0);
  }
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// Writes the 8 bytes that CryptImportKey checks first; p must have room for them.
void PutHeader(BYTE* p, BYTE type, ALG_ID alg) {
  p[0] = type;
  p[1] = CUR_BLOB_VERSION;
  p[2] = p[3] = 0;
  PutLe32(p + 4, alg);
}

// Hands a built blob to the caller's buffer by the size-query convention.
BOOL GiveBlob(const Bytes& blob, BYTE* data, DWORD* dataLen) {
  // Read before the next line overwrites it. The needed length is reported in each case: a query,
  // a short buffer and a full copy.
  const DWORD room = *dataLen;
  *dataLen = static_cast<DWORD>(blob.size());
  if (!data) return TRUE;
  if (room < blob.size()) return Fail(ERROR_MORE_DATA);
  std::memcpy(data, blob.data(), blob.size());
  return TRUE;
}

// The numbers follow the 16 fixed bytes in the order ImportPublicDss slices them: p, q, g, y. For
// 1024 bits that is 16 + 128 + 20 + 128 + 128 + 24 = 444 bytes.
bool ExportPublicDss(const Key& k, Bytes& blob) {
  const DWORD bytes = static_cast<DWORD>(EVP_PKEY_get_bits(k.pair.get())) / 8;
  Bytes p, q, g, y;
  if (bytes == 0 || !LeParam(k.pair, OSSL_PKEY_PARAM_FFC_P, bytes, p) ||
      !LeParam(k.pair, OSSL_PKEY_PARAM_FFC_Q, kDssQBytes, q) || !LeParam(k.pair, OSSL_PKEY_PARAM_FFC_G, bytes, g) ||
      !LeParam(k.pair, OSSL_PKEY_PARAM_PUB_KEY, bytes, y))
    return false;
  blob.assign(kBlobHeader + 8, 0);
  PutHeader(blob.data(), PUBLICKEYBLOB, k.alg);
  PutLe32(blob.data() + 8, kDssMagic);
  PutLe32(blob.data() + 12, bytes * 8);
  for (const Bytes* part : {&p, &q, &g, &y}) blob.insert(blob.end(), part->begin(), part->end());
  blob.insert(blob.end(), kDssSeed, 0xFF);
  return true;
}

// The public value is padded to 256 bytes even when its top bytes are zero, because ImportPublicDh
// accepts exactly 16 + 256 = 272 bytes.
bool ExportPublicDh(const Key& k, Bytes& blob) {
  Bytes y;
  if (!LeParam(k.pair, OSSL_PKEY_PARAM_PUB_KEY, kDhBytes, y)) return false;
  blob.assign(kBlobHeader + 8, 0);
  PutHeader(blob.data(), PUBLICKEYBLOB, k.alg);
  PutLe32(blob.data() + 8, kDhMagic);
  PutLe32(blob.data() + 12, kDhBytes * 8);
  blob.insert(blob.end(), y.begin(), y.end());
  return true;
}

bool ExportPublic(const Key& k, Bytes& blob) {
  if (k.alg == CALG_DSS_SIGN) return ExportPublicDss(k, blob);
  if (k.alg == CALG_DH_EPHEM) return ExportPublicDh(k, blob);
  // What is left is RSA: magic at offset 8, bit length at 12, exponent at 16 and the modulus from
  // 20. A 2048-bit key gives 20 + 256 = 276 bytes.
  Bytes modulus;
  DWORD exponent = 0;
  if (!RsaPublic(k.pair, modulus, exponent)) return false;
  blob.assign(kBlobHeader + kRsaPubKey + modulus.size(), 0);
  PutHeader(blob.data(), PUBLICKEYBLOB, k.alg);
  PutLe32(blob.data() + 8, kRsaMagic);
  PutLe32(blob.data() + 12, static_cast<DWORD>(modulus.size() * 8));
  PutLe32(blob.data() + 16, exponent);
  std::memcpy(blob.data() + 20, modulus.data(), modulus.size());
  return true;
}

// Under a Diffie-Hellman key the session key is wrapped with a key agreed
// between a pair made for this blob alone and the receiver's key; the blob
// carries that pair's public value, so only the receiver can open it.
bool ExportSimpleDh(const Key& session, const Key& exchange, Bytes& blob) {
  PKey ephemeral = GenerateDh();
  Bytes y, kek, wrapped;
  if (!ephemeral || !LeParam(ephemeral, OSSL_PKEY_PARAM_PUB_KEY, kDhBytes, y) ||
      !AgreedKek(ephemeral, exchange.pair, kek) ||
      !KeyWrap(kek, true, session.secret.data(), session.secret.size(), wrapped))
    return false;
  OPENSSL_cleanse(kek.data(), kek.size());
  blob.assign(kBlobHeader + 4, 0);
  PutHeader(blob.data(), SIMPLEBLOB, session.alg);
  // Names the algorithm of the key that opens the blob; ImportSimple compares it with the key it
  // is given.
  PutLe32(blob.data() + 8, exchange.alg);
  blob.insert(blob.end(), y.begin(), y.end());
  blob.insert(blob.end(), wrapped.begin(), wrapped.end());
  return true;
}

// The length of a session key's SIMPLEBLOB under an exchange key, known
// without sealing anything: a caller asking the size first must not pay for
// a second private-key or Diffie-Hellman operation.
DWORD SimpleBlobLength(const Key& session, const Key& exchange) {
  // Must match what ExportSimple builds, since CryptExportKey fails on a difference. An AES-256
  // key takes 12 + 256 + 40 = 308 bytes under Diffie-Hellman and 12 + 256 = 268 under 2048-bit
  // RSA.
  if (exchange.alg == CALG_DH_EPHEM)
    return kBlobHeader + 4 + kDhBytes + static_cast<DWORD>(WrappedLength(session.cipher->keyBytes));
  return kBlobHeader + 4 + RsaBytes(exchange.pair);
}

bool ExportSimple(const Key& session, const Key& exchange, Bytes& blob) {
  if (exchange.alg == CALG_DH_EPHEM) return ExportSimpleDh(session, exchange, blob);
  Bytes sealed;
  if (!RsaCrypt(exchange.pair, true, session.secret.data(), session.secret.size(), sealed)) return false;
  // OpenSSL gives the sealed number highest byte first, while the blob stores it lowest first.
  // ImportSimple reverses it back.
  std::reverse(sealed.begin(), sealed.end());
  blob.assign(kBlobHeader + 4, 0);
  PutHeader(blob.data(), SIMPLEBLOB, session.alg);
  PutLe32(blob.data() + 8, exchange.alg);
  blob.insert(blob.end(), sealed.begin(), sealed.end());
  return true;
}

// hasPrivate keeps its default of false, so the result cannot serve to open a SIMPLEBLOB.
std::shared_ptr<Key> PublicKeyOf(ALG_ID alg, DWORD provType, PKey pair) {
  if (!pair) return nullptr;
  auto key = std::make_shared<Key>();
  key->alg = alg;
  key->provType = provType;
  key->pair = std::move(pair);
  return key;
}

// "DSS1", bit length, p, q (20 bytes), g, y, then the seed block.
std::shared_ptr<Key> ImportPublicDss(const BYTE* data, DWORD n, DWORD provType) {
  // The length is tested before the fields are read, and it also keeps the unsigned subtraction
  // below from wrapping.
  if (n < kBlobHeader + 8 || GetLe32(data + 8) != kDssMagic) return nullptr;
  const DWORD bits = GetLe32(data + 12);
  // Bounding bits first keeps 3 * b small, so a huge length in the blob cannot wrap the sum it is
  // compared with.
  if (bits < 512 || bits > kDssBits || bits % 64) return nullptr;
  const DWORD b = bits / 8;
  // The seed block counts towards the length but is not read.
  if (n - (kBlobHeader + 8) != 3 * b + kDssQBytes + kDssSeed) return nullptr;
  const BYTE* p = data + kBlobHeader + 8;
  const BYTE* q = p + b;
  const BYTE* g = q + kDssQBytes;
  const BYTE* y = g + b;
  return PublicKeyOf(CALG_DSS_SIGN, provType,
                     PublicFromParams("DSA",
                                      {{OSSL_PKEY_PARAM_FFC_P, p, b},
                                       {OSSL_PKEY_PARAM_FFC_Q, q, kDssQBytes},
                                       {OSSL_PKEY_PARAM_FFC_G, g, b},
                                       {OSSL_PKEY_PARAM_PUB_KEY, y, b}},
                                      nullptr));
}

// "\0DH1", bit length (that of the group), y.
std::shared_ptr<Key> ImportPublicDh(const BYTE* data, DWORD n, DWORD provType) {
  // The exact length comes first in the chain, so the fixed fields are known to be present when
  // they are read.
  if (n != kBlobHeader + 8 + kDhBytes || GetLe32(data + 8) != kDhMagic || GetLe32(data + 12) != kDhBytes * 8)
    return nullptr;
  return PublicKeyOf(CALG_DH_EPHEM, provType,
                     PublicFromParams("DH", {{OSSL_PKEY_PARAM_PUB_KEY, data + kBlobHeader + 8, kDhBytes}}, kDhGroup));
}

std::shared_ptr<Key> ImportPublic(const BYTE* data, DWORD n, DWORD provType) {
  // 20 bytes cover each fixed field read below, up to the exponent at offset 16, and let the later
  // subtraction stay above zero.
  if (n < kBlobHeader + kRsaPubKey) return nullptr;
  const ALG_ID alg = GetLe32(data + 4);
  // A provider takes the public keys of its own kinds only.
  if (IsDhType(provType)) {
    if (alg == CALG_DSS_SIGN) return ImportPublicDss(data, n, provType);
    if (alg == CALG_DH_EPHEM) return ImportPublicDh(data, n, provType);
    return nullptr;
  }
  const DWORD bits = GetLe32(data + 12);
  const DWORD exponent = GetLe32(data + 16);
  // The bit length must lie in the accepted range and match the bytes that follow: 2048 calls for
  // exactly 256. The exponent must be odd and at least 3.
  if ((alg != CALG_RSA_KEYX && alg != CALG_RSA_SIGN) || GetLe32(data + 8) != kRsaMagic || bits % 8 != 0 ||
      bits < kMinRsaBits || bits > kMaxRsaBits || n - (kBlobHeader + kRsaPubKey) != bits / 8 || exponent < 3 ||
      exponent % 2 == 0)
    return nullptr;
  // The modulus must fill its bit length: a shorter one is not the key the
  // header describes.
  const BYTE* modulus = data + kBlobHeader + kRsaPubKey;
  // The bytes run lowest first, so the last one is the top: for 2048 bits, modulus[255] must have
  // its high bit set.
  if (modulus[bits / 8 - 1] < 0x80) return nullptr;
  auto key = std::make_shared<Key>();
  key->alg = alg;
  key->provType = provType;
  key->pair = RsaFromPublic(modulus, bits / 8, exponent);
  return key->pair ? key : nullptr;
}

// The chain starts from a zero IV of one cipher block. cipher must not be null.
std::shared_ptr<Key> SessionKeyOf(const Cipher* cipher, DWORD provType, Bytes secret) {
  auto key = std::make_shared<Key>();
  key->alg = cipher->alg;
  key->provType = provType;
  key->cipher = cipher;
  key->secret = std::move(secret);
  key->iv.assign(cipher->blockBytes, 0);
  return key;
}

std::shared_ptr<Key> ImportSimpleDh(const BYTE* data, DWORD n, const Key& exchange, const Cipher* cipher,
                                    DWORD provType) {
  // For AES-256 the blob must be 12 + 256 + 40 = 308 bytes. With that settled, the offsets below
  // stay inside it.
  if (n != kBlobHeader + 4 + kDhBytes + WrappedLength(cipher->keyBytes)) return nullptr;
  const BYTE* y = data + kBlobHeader + 4;
  // The public check refuses a value that is not valid in the group before the private key is used
  // with it.
  PKey ephemeral = PublicFromParams("DH", {{OSSL_PKEY_PARAM_PUB_KEY, y, kDhBytes}}, kDhGroup);
  Bytes kek, secret;
  if (!ephemeral || !AgreedKek(exchange.pair, ephemeral, kek)) return nullptr;
  const bool ok = KeyWrap(kek, false, y + kDhBytes, n - (kBlobHeader + 4 + kDhBytes), secret);
  OPENSSL_cleanse(kek.data(), kek.size());
  // The length needs its own test because padding hides it: secrets of 9 to 16 bytes all wrap to
  // 24.
  if (!ok || secret.size() != cipher->keyBytes) {
    OPENSSL_cleanse(secret.data(), secret.size());
    return nullptr;
  }
  return SessionKeyOf(cipher, provType, std::move(secret));
}

std::shared_ptr<Key> ImportSimple(const BYTE* data, DWORD n, const Key& exchange, DWORD provType) {
  // Offsets 4 and 8 may be read because CryptImportKey has already required 12 bytes.
  const Cipher* cipher = FindCipher(GetLe32(data + 4), provType);
  if (!cipher || !exchange.hasPrivate || !exchange.pair || GetLe32(data + 8) != exchange.alg) return nullptr;
  // Null when DES has no provider; refusing now avoids handing out a key that could not encrypt.
  if (!cipher->evp()) return nullptr;
  if (exchange.alg == CALG_DH_EPHEM) return ImportSimpleDh(data, n, exchange, cipher, provType);
  const DWORD sealedLength = n - (kBlobHeader + 4);
  if (sealedLength != RsaBytes(exchange.pair)) return nullptr;
  Bytes sealed(data + kBlobHeader + 4, data + n);
  std::reverse(sealed.begin(), sealed.end());
  Bytes secret;
  if (!RsaCrypt(exchange.pair, false, sealed.data(), sealed.size(), secret)) return nullptr;
  // The padding lets a secret of another length come out, so it must be exactly what the named
  // cipher takes.
  if (secret.size() != cipher->keyBytes) {
    OPENSSL_cleanse(secret.data(), secret.size());
    return nullptr;
  }
  return SessionKeyOf(cipher, provType, std::move(secret));
}

// The key's context for one direction, its key schedule made once.
EVP_CIPHER_CTX* ContextOf(Key& k, bool encrypt) {
  // Slot 1 encrypts and slot 0 decrypts. The caller must hold k.use, as nothing here guards the
  // slot.
  auto& ctx = k.contexts[encrypt ? 1 : 0];
  if (ctx) return ctx.get();
  ctx.reset(EVP_CIPHER_CTX_new());
  // Padding is switched off because CryptEncrypt and CryptDecrypt handle it themselves. Left on,
  // OpenSSL would hold back the last block when decrypting and the length test in CbcPass would
  // fail.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), k.cipher->evp(), nullptr, k.secret.data(), nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    // Dropping the half-made context lets the next call try again rather than find an unusable
    // one.
    ctx.reset();
    return nullptr;
  }
  return ctx.get();
}

// One CBC pass over whole blocks, in place, from the key's running IV; the IV
// then stands at the last cipher block.
bool CbcPass(Key& k, bool encrypt, BYTE* data, DWORD n) {
  // An empty pass succeeds and leaves the IV alone. Otherwise n must be a multiple of the block,
  // which both callers ensure.
  if (n == 0) return true;
  EVP_CIPHER_CTX* ctx = ContextOf(k, encrypt);
  if (!ctx) return false;
  const size_t ivBytes = k.iv.size();
  BYTE lastCipher[16];
  if (ivBytes > sizeof lastCipher) return false;
  // Decryption overwrites the data in place, so the last cipher block must be saved first. With n
  // = 48 and 16-byte blocks it is bytes 32 to 47. When encrypting it exists only after the pass.
  if (!encrypt) std::memcpy(lastCipher, data + n - ivBytes, ivBytes);
  int outLength = 0;
  // Only the IV is set anew: the key schedule stays as it was made.
  const bool ok = EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, k.iv.data(), -1) == 1 &&
                  EVP_CipherUpdate(ctx, data, &outLength, data, static_cast<int>(n)) == 1 &&
                  outLength == static_cast<int>(n);
  // The IV is still the old one here, so a failed pass does not advance the chain.
  if (!ok) return false;
  if (encrypt) std::memcpy(lastCipher, data + n - ivBytes, ivBytes);
  std::memcpy(k.iv.data(), lastCipher, ivBytes);
  return true;
}

}  // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD provType, DWORD flags) {
  if (!prov) return Fail(ERROR_INVALID_PARAMETER);
  *prov = 0;
  if (flags & ~(CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_SILENT)) return Fail(NTE_BAD_FLAGS);
  // A null or empty name leaves the choice to provType alone.
  if (provider && *provider) {
    const ProviderName* found = nullptr;
    for (const ProviderName& p : kProviders)
      if (WStrCmpI(p.name, provider) == 0) found = &p;
    if (!found) return Fail(NTE_KEYSET_NOT_DEF);
    if (found->type != provType) return Fail(NTE_PROV_TYPE_NO_MATCH);
  }
  if (!IsRsaType(provType) && !IsDhType(provType)) return Fail(NTE_BAD_PROV_TYPE);
  auto p = std::make_shared<Provider>();
  p->type = provType;
  // The flag is compared whole because it may span several bits. Such a context gets a private
  // Container that no other context can find, and the container name is ignored.
  if ((flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT) {
    p->container = std::make_shared<Container>();
  } else {
    std::u16string name = container ? std::u16string(container) : std::u16string(u"Default");
    // A separator and the provider type are added to the name, so the same name under two types
    // means two containers.
    name += u'\x1';
    name += static_cast<char16_t>(provType);
    // Held over both the search and the insertion, so two threads cannot create the same
    // container. It is released at the end of this block, before Insert takes it again.
    std::lock_guard<std::mutex> g(T().lock);
    auto it = T().containers.find(name);
    // A new key set must not exist yet and a plain open must find one. Containers start empty, so
    // pairs come from CryptGenKey.
    if (flags & CRYPT_NEWKEYSET) {
      if (it != T().containers.end()) return Fail(NTE_EXISTS);
      it = T().containers.emplace(name, std::make_shared<Container>()).first;
    } else if (it == T().containers.end()) {
      return Fail(NTE_BAD_KEYSET);
    }
    p->container = it->second;
  }
  *prov = Insert(T().providers, std::move(p));
  return TRUE;
}

// Keys and hashes made through the context stay valid, as they hold no reference to it. A named
// container stays in its map and can be opened again.
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD) {
  std::lock_guard<std::mutex> g(T().lock);
  return T().providers.erase(prov) ? TRUE : Fail(NTE_BAD_UID);
}

BOOL CryptGenKey(HCRYPTPROV prov, ALG_ID algid, DWORD flags, HCRYPTKEY* key) {
  if (!key) return Fail(ERROR_INVALID_PARAMETER);
  *key = 0;
  auto p = Lookup(T().providers, prov);
  if (!p) return Fail(NTE_BAD_UID);
  auto k = std::make_shared<Key>();
  k->provType = p->type;
  k->exportable = (flags & CRYPT_EXPORTABLE) != 0;
  const ALG_ID exchangeAlg = ExchangeAlg(p->type), signatureAlg = SignatureAlg(p->type);
  // Each pair can be asked for by its general name or by the algorithm the provider type uses for
  // it.
  if (algid == AT_KEYEXCHANGE || algid == exchangeAlg || algid == AT_SIGNATURE || algid == signatureAlg) {
    const bool exchange = algid == AT_KEYEXCHANGE || algid == exchangeAlg;
    k->alg = exchange ? exchangeAlg : signatureAlg;
    if (IsDhType(p->type)) {
      // The group and the signature parameters fix the lengths: none may be asked for.
      if (flags >> 16) return Fail(NTE_BAD_FLAGS);
      k->pair = exchange ? GenerateDh() : GenerateDss();
    } else {
      // The upper 16 bits of flags carry the length: 0x08000000 asks for 2048 bits. Zero there
      // means the default.
      const DWORD bits = (flags >> 16) ? (flags >> 16) : g_defaultRsaBits.load();
      if (bits < kMinRsaBits || bits > kMaxRsaBits || bits % 8) return Fail(NTE_BAD_FLAGS);
      k->pair = GenerateRsa(bits);
    }
    if (!k->pair) return Fail(NTE_FAIL);
    k->hasPrivate = true;
    // Taken only now, so that slow key generation does not hold up other calls. The new pair
    // replaces the container's old one, while existing key handles keep the pair they had.
    std::lock_guard<std::mutex> g(T().lock);
    (exchange ? p->container->exchange : p->container->signature) = k->pair;
  } else {
    const Cipher* cipher = FindCipher(algid, p->type);
    if (!cipher) return Fail(NTE_BAD_ALGID);
    // Resolves the cipher early, so missing DES support shows here and not at the first
    // encryption.
    if (!cipher->evp()) return Fail(NTE_PROVIDER_DLL_FAIL);
    k->alg = algid;
    k->cipher = cipher;
    k->secret.assign(cipher->keyBytes, 0);
    k->iv.assign(cipher->blockBytes, 0);
    if (RAND_bytes(k->secret.data(), static_cast<int>(k->secret.size())) != 1) return Fail(NTE_FAIL);
  }
  *key = Insert(T().keys, std::move(k));
  return TRUE;
}

BOOL CryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key) {
  if (!key) return Fail(ERROR_INVALID_PARAMETER);
  *key = 0;
  auto p = Lookup(T().providers, prov);
  if (!p) return Fail(NTE_BAD_UID);
  if (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE) return Fail(NTE_BAD_KEY);
  auto k = std::make_shared<Key>();
  {
    // Copying the shared pointer under the lock gives this key its own hold on the pair, so a
    // later CryptGenKey cannot change it.
    std::lock_guard<std::mutex> g(T().lock);
    k->pair = keySpec == AT_KEYEXCHANGE ? p->container->exchange : p->container->signature;
  }
  if (!k->pair) return Fail(NTE_NO_KEY);
  k->alg = keySpec == AT_KEYEXCHANGE ? ExchangeAlg(p->type) : SignatureAlg(p->type);
  k->provType = p->type;
  // Container slots are filled by CryptGenKey alone, which stores full pairs.
  k->hasPrivate = true;
  *key = Insert(T().keys, std::move(k));
  return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
  // Takes over the table's reference, so the wiping and freeing happen after the lock is released.
  // A call still using the key keeps it alive until it ends.
  std::shared_ptr<Key> gone;
  {
    std::lock_guard<std::mutex> g(T().lock);
    auto it = T().keys.find(key);
    if (it == T().keys.end()) return Fail(NTE_BAD_KEY);
    gone = std::move(it->second);
    T().keys.erase(it);
  }
  return TRUE;
}

BOOL CryptExportKey(HCRYPTKEY key, HCRYPTKEY expKey, DWORD blobType, DWORD flags, BYTE* data, DWORD* dataLen) {
  if (!dataLen) return Fail(ERROR_INVALID_PARAMETER);
  if (flags) return Fail(NTE_BAD_FLAGS);
  auto k = Lookup(T().keys, key);
  if (!k) return Fail(NTE_BAD_KEY);
  Bytes blob;
  if (blobType == PUBLICKEYBLOB) {
    // A public key travels in the clear, so naming a sealing key is an error.
    if (!k->pair || expKey) return Fail(NTE_BAD_KEY);
    if (!ExportPublic(*k, blob)) return Fail(NTE_FAIL);
  } else if (blobType == SIMPLEBLOB) {
    auto x = Lookup(T().keys, expKey);
    // An expKey of 0 matches no handle and fails here. The public half is enough for sealing, so
    // hasPrivate is not required.
    if (!x || !x->pair || (x->alg != CALG_RSA_KEYX && x->alg != CALG_DH_EPHEM)) return Fail(NTE_BAD_KEY);
    if (!k->cipher) return Fail(NTE_BAD_KEY);
    if (!k->exportable) return Fail(NTE_BAD_KEY_STATE);
    // Size queries and short buffers are answered from this figure before any sealing takes place.
    const DWORD length = SimpleBlobLength(*k, *x);
    if (!data || *dataLen < length) {
      *dataLen = length;
      return data ? Fail(ERROR_MORE_DATA) : TRUE;
    }
    if (!ExportSimple(*k, *x, blob) || blob.size() != length) return Fail(NTE_FAIL);
  } else {
    return Fail(NTE_BAD_TYPE);
  }
  // For a public blob this also answers the size query, since the blob has been built by now.
  return GiveBlob(blob, data, dataLen);
}

BOOL CryptImportKey(HCRYPTPROV prov, const BYTE* data, DWORD dataLen, HCRYPTKEY pubKey, DWORD flags,
                    HCRYPTKEY* key) {
  if (!key) return Fail(ERROR_INVALID_PARAMETER);
  *key = 0;
  auto p = Lookup(T().providers, prov);
  if (!p) return Fail(NTE_BAD_UID);
  if (!data || dataLen < kBlobHeader) return Fail(NTE_BAD_DATA);
  // The version must match and the two reserved bytes be zero, just as PutHeader writes them.
  if (data[1] != CUR_BLOB_VERSION || data[2] || data[3]) return Fail(NTE_BAD_DATA);
  std::shared_ptr<Key> k;
  if (data[0] == PUBLICKEYBLOB) {
    if (pubKey) return Fail(NTE_BAD_KEY);
    k = ImportPublic(data, dataLen, p->type);
  } else if (data[0] == SIMPLEBLOB) {
    // pubKey must be a key holding the private half, despite the parameter's name; ImportSimple
    // checks for it.
    auto x = Lookup(T().keys, pubKey);
    if (!x) return Fail(NTE_BAD_KEY);
    if (dataLen < kBlobHeader + 4) return Fail(NTE_BAD_DATA);
    k = ImportSimple(data, dataLen, *x, p->type);
  } else {
    return Fail(NTE_BAD_TYPE);
  }
  // Each refusal inside the import functions arrives as null and is reported with this one code.
  if (!k) return Fail(NTE_BAD_DATA);
  // Decides whether a session key may later be exported again; public blobs are exported without
  // looking at it.
  k->exportable = (flags & CRYPT_EXPORTABLE) != 0;
  *key = Insert(T().keys, std::move(k));
  return TRUE;
}

BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags) {
  if (!dataLen) return Fail(ERROR_INVALID_PARAMETER);
  if (flags) return Fail(NTE_BAD_FLAGS);
  auto k = Lookup(T().keys, key);
  if (!k) return Fail(NTE_BAD_KEY);
  // Sized for the numeric answers; KP_IV replaces it with a whole block.
  Bytes value(4);
  switch (param) {
    case KP_ALGID:
      PutLe32(value.data(), k->alg);
      break;
    case KP_BLOCKLEN:
      // Lengths are answered in bits: 128 for AES, 64 for DES and 3DES, and 0 for a key without a
      // block cipher.
      PutLe32(value.data(), k->cipher ? k->cipher->blockBytes * 8 : 0);
      break;
    case KP_KEYLEN:
      PutLe32(value.data(), k->cipher ? k->cipher->keyBytes * 8 : static_cast<DWORD>(EVP_PKEY_get_bits(k->pair.get())));
      break;
    case KP_IV: {
      if (!k->cipher) return Fail(NTE_BAD_TYPE);
      // Another thread's encryption may be moving the IV. The value returned is where the chain
      // stands now, not where it began.
      std::lock_guard<std::mutex> g(k->use);
      value = k->iv;
      break;
    }
    default:
      return Fail(NTE_BAD_TYPE);
  }
  return GiveBlob(value, data, dataLen);
}

BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* dataLen, DWORD bufLen) {
  if (!dataLen) return Fail(ERROR_INVALID_PARAMETER);
  if (hash || flags) return Fail(NTE_BAD_FLAGS);
  auto k = Lookup(T().keys, key);
  if (!k || !k->cipher) return Fail(NTE_BAD_KEY);
  const DWORD block = k->cipher->blockBytes;
  const DWORD n = *dataLen;
  // Only the last piece of a message may end inside a block, because padding is added there alone.
  if (!final && n % block) return Fail(NTE_BAD_LEN);
  if (n > 0x7FFFFFF0u) return Fail(NTE_BAD_LEN);
  // A final call always adds padding, a whole block if the data already fits. With 16-byte blocks,
  // 0 bytes become 16, 16 become 32 and 20 become 32.
  const DWORD out = final ? (n / block + 1) * block : n;
  *dataLen = out;
  if (!data) return TRUE;
  // *dataLen already holds the needed size, so a caller refused here knows how much room to
  // provide.
  if (bufLen < out) return Fail(ERROR_MORE_DATA);
  // Each padding byte holds the padding's length: 20 bytes growing to 32 are followed by twelve
  // bytes of value 12.
  if (final) std::memset(data + n, static_cast<int>(out - n), out - n);
  std::lock_guard<std::mutex> g(k->use);
  if (!CbcPass(*k, true, data, out)) return Fail(NTE_FAIL);
  // A final call ends the message, so the next one starts again from a zero IV.
  if (final) std::fill(k->iv.begin(), k->iv.end(), 0);
  return TRUE;
}

BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* dataLen) {
  if (!dataLen || !data) return Fail(ERROR_INVALID_PARAMETER);
  if (hash || flags) return Fail(NTE_BAD_FLAGS);
  auto k = Lookup(T().keys, key);
  if (!k || !k->cipher) return Fail(NTE_BAD_KEY);
  const DWORD block = k->cipher->blockBytes;
  const DWORD n = *dataLen;
  // A final piece cannot be empty, since encryption puts at least one padding byte in it. An empty
  // piece that is not final passes.
  if (n % block || (final && n == 0) || n > 0x7FFFFFF0u) return Fail(NTE_BAD_DATA);
  std::lock_guard<std::mutex> g(k->use);
  if (!CbcPass(*k, false, data, n)) return Fail(NTE_FAIL);
  if (!final) return TRUE;
  // Done before the padding is examined, so a message refused below still leaves the key ready for
  // the next one.
  std::fill(k->iv.begin(), k->iv.end(), 0);
  const BYTE pad = data[n - 1];
  // The last byte gives the padding length, and that many bytes must repeat it. In 32 bytes ending
  // with twelve 12s, 20 are data. On a mismatch *dataLen keeps its old value, though data has
  // already been decrypted.
  bool good = pad >= 1 && pad <= block;
  for (DWORD i = 0; good && i < pad; ++i) good = data[n - 1 - i] == pad;
  if (!good) return Fail(NTE_BAD_DATA);
  *dataLen = n - pad;
  return TRUE;
}

BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID algid, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
  if (!hash) return Fail(ERROR_INVALID_PARAMETER);
  *hash = 0;
  // The context is checked but not kept, so the hash outlives its release.
  if (!Lookup(T().providers, prov)) return Fail(NTE_BAD_UID);
  if (key || flags) return Fail(NTE_BAD_FLAGS);
  const EVP_MD* md = algid == CALG_MD5 ? EVP_md5() : algid == CALG_SHA1 ? EVP_sha1() : algid == CALG_SHA_256 ? EVP_sha256()
                                                                                                          : nullptr;
  if (!md) return Fail(NTE_BAD_ALGID);
  auto h = std::make_shared<Hash>();
  h->alg = algid;
  h->ctx.reset(EVP_MD_CTX_new());
  if (!h->ctx || EVP_DigestInit_ex(h->ctx.get(), md, nullptr) != 1) return Fail(NTE_FAIL);
  *hash = Insert(T().hashes, std::move(h));
  return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD dataLen, DWORD flags) {
  auto h = Lookup(T().hashes, hash);
  if (!h) return Fail(NTE_BAD_HASH);
  if (flags) return Fail(NTE_BAD_FLAGS);
  // A finished OpenSSL digest context takes no more data, so hashing on after the value was read
  // is an error.
  if (!h->value.empty()) return Fail(NTE_BAD_HASH);  // finished
  if (dataLen && !data) return Fail(ERROR_INVALID_PARAMETER);
  return EVP_DigestUpdate(h->ctx.get(), data, dataLen) == 1 ? TRUE : Fail(NTE_FAIL);
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags) {
  if (!dataLen) return Fail(ERROR_INVALID_PARAMETER);
  auto h = Lookup(T().hashes, hash);
  if (!h) return Fail(NTE_BAD_HASH);
  if (flags) return Fail(NTE_BAD_FLAGS);
  Bytes value(4);
  // Taken from the context, which still knows its algorithm once the digest has been finished.
  const DWORD size = static_cast<DWORD>(EVP_MD_CTX_get_size(h->ctx.get()));
  switch (param) {
    case HP_ALGID:
      PutLe32(value.data(), h->alg);
      break;
    case HP_HASHSIZE:
      PutLe32(value.data(), size);
      break;
    case HP_HASHVAL:
      if (h->value.empty()) {
        Bytes digest(size);
        unsigned int n = 0;
        // Both size answers come before the digest is finished. A query or a short buffer thus
        // leaves the hash open for more data.
        if (data && *dataLen < size) {
          *dataLen = size;
          return Fail(ERROR_MORE_DATA);
        }
        if (!data) {
          *dataLen = size;
          return TRUE;
        }
        if (EVP_DigestFinal_ex(h->ctx.get(), digest.data(), &n) != 1) return Fail(NTE_FAIL);
        // Kept because the context can be finished only once; later reads get this copy.
        h->value = digest;
      }
      value = h->value;
      break;
    default:
      return Fail(NTE_BAD_TYPE);
  }
  return GiveBlob(value, data, dataLen);
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
  std::lock_guard<std::mutex> g(T().lock);
  return T().hashes.erase(hash) ? TRUE : Fail(NTE_BAD_HASH);
}

void vx::SetDefaultRsaBits(DWORD bits) {
  // A length CryptGenKey would refuse is ignored without an error, and the previous default stays.
  // Keys already made are not affected.
  if (bits >= kMinRsaBits && bits <= kMaxRsaBits && bits % 8 == 0) g_defaultRsaBits = bits;
}
