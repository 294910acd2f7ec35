// The CryptoAPI calls the link's session encryption makes, on OpenSSL.
//
// Providers: the RSA providers of the device (types 1, 12 and 24) and the DSS
// and Diffie-Hellman providers (types 13 and 18) under their usual names. AES
// keys are made only by the RSA-with-AES provider (type 24); every provider
// makes DES and 3DES keys (three and two keys). Single DES comes from
// OpenSSL's legacy provider, loaded on first need; where it is missing DES
// keys fail with NTE_PROVIDER_DLL_FAIL. The SChannel master-key algorithms
// are refused (NTE_BAD_ALGID).
//
// Key containers live in this process's memory only: no key material is ever
// written to a file. A container holds one exchange and one signature key
// pair; generating a pair replaces the container's earlier one, as on the
// device. CRYPT_VERIFYCONTEXT gives a context with no container.
//
// RSA pairs are 2048 bits unless the upper 16 bits of CryptGenKey's flags ask
// for another length (1024 to 16384). The DSS providers' exchange pairs are
// Diffie-Hellman pairs of the 2048-bit group ffdhe2048 (both sides know its
// prime and generator) and their signature pairs DSS pairs of 1024 bits with
// a 160-bit q, whose parameters are made once per process. Symmetric keys
// encrypt in CBC mode starting from an IV of zero bytes and, with the final
// flag, pad with PKCS #5 (1 to block-length bytes, each holding the pad length).
//
// Blobs (all integers little-endian, numbers least significant byte first):
//   header      byte type, byte version 2, word 0, long key algorithm
//   PUBLICKEYBLOB (type 6) of RSA: header, long "RSA1" (0x31415352), long bit
//               length, long public exponent, the modulus (bit length / 8)
//   PUBLICKEYBLOB of DSS (0x2200): header, long "DSS1" (0x31535344), long bit
//               length of p, p, q (20 bytes), g, y (each of p's length), then
//               long counter 0xFFFFFFFF and 20 bytes 0xFF (no seed)
//   PUBLICKEYBLOB of Diffie-Hellman (0xAA02): header, long "\0DH1"
//               (0x31484400), long 2048, y (256 bytes)
//   SIMPLEBLOB (type 1): header (the session key's algorithm), long the
//               exchange key's algorithm, then
//               under RSA: the session key encrypted with PKCS #1 v1.5 under
//               the exchange public key (modulus length)
//               under Diffie-Hellman: y' (256 bytes) of a pair made for this
//               blob alone, then the session key wrapped with AES-256 key
//               wrap with padding (RFC 5649) under SHA-256 of the shared
//               value of that pair and the exchange key (big-endian, 256 bytes)
// Every blob a caller hands in is checked against its length before a byte
// of it is used, and a public key must pass OpenSSL's public-key check.
//
// Handles are numbers checked against this process's table: a stale or
// forged one fails with NTE_BAD_UID / NTE_BAD_KEY / NTE_BAD_HASH.
#pragma once

#include "platform/base/WinTypes.h"

typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTHASH;
typedef unsigned int ALG_ID;

#define PROV_RSA_FULL 1
#define PROV_RSA_SCHANNEL 12
#define PROV_DSS_DH 13
#define PROV_DH_SCHANNEL 18
#define PROV_RSA_AES 24

#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CRYPT_NEWKEYSET 0x00000008u
#define CRYPT_DELETEKEYSET 0x00000010u
#define CRYPT_SILENT 0x00000040u

#define CRYPT_EXPORTABLE 0x00000001u
#define CRYPT_NO_SALT 0x00000010u

#define AT_KEYEXCHANGE 1
#define AT_SIGNATURE 2

#define SIMPLEBLOB 0x1
#define PUBLICKEYBLOB 0x6
#define CUR_BLOB_VERSION 2

#define KP_IV 1
#define KP_ALGID 7
#define KP_BLOCKLEN 8
#define KP_KEYLEN 9

#define HP_ALGID 1
#define HP_HASHVAL 2
#define HP_HASHSIZE 4

#define CALG_RSA_SIGN 0x00002400u
#define CALG_RSA_KEYX 0x0000A400u
#define CALG_DSS_SIGN 0x00002200u
#define CALG_DH_EPHEM 0x0000AA02u
#define CALG_DES 0x00006601u
#define CALG_3DES 0x00006603u
#define CALG_3DES_112 0x00006609u
#define CALG_CYLINK_MEK 0x0000660Cu
#define CALG_AES_128 0x0000660Eu
#define CALG_AES_192 0x0000660Fu
#define CALG_AES_256 0x00006610u
#define CALG_SSL3_MASTER 0x00004C01u
#define CALG_SSL2_MASTER 0x00004C05u
#define CALG_TLS1_MASTER 0x00004C06u
#define CALG_MD5 0x00008003u
#define CALG_SHA1 0x00008004u
#define CALG_SHA_256 0x0000800Cu

#define NTE_BAD_UID 0x80090001u
#define NTE_BAD_HASH 0x80090002u
#define NTE_BAD_KEY 0x80090003u
#define NTE_BAD_LEN 0x80090004u
#define NTE_BAD_DATA 0x80090005u
#define NTE_BAD_ALGID 0x80090008u
#define NTE_BAD_FLAGS 0x80090009u
#define NTE_BAD_TYPE 0x8009000Au
#define NTE_BAD_KEY_STATE 0x8009000Bu
#define NTE_NO_KEY 0x8009000Du
#define NTE_NO_MEMORY 0x8009000Eu
#define NTE_EXISTS 0x8009000Fu
#define NTE_BAD_PROVIDER 0x80090013u
#define NTE_BAD_PROV_TYPE 0x80090014u
#define NTE_BAD_KEYSET 0x80090016u
#define NTE_PROV_TYPE_NOT_DEF 0x80090017u
#define NTE_PROVIDER_DLL_FAIL 0x8009001Du
#define NTE_BAD_KEYSET_PARAM 0x8009001Fu
#define NTE_FAIL 0x80090020u

// Null provider name: the type's default provider. Flags: CRYPT_NEWKEYSET
// creates the container (NTE_EXISTS when it is there), without it the
// container must exist (NTE_BAD_KEYSET); CRYPT_SILENT is accepted.
BOOL CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD provType, DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags);

// AT_KEYEXCHANGE / CALG_RSA_KEYX and AT_SIGNATURE / CALG_RSA_SIGN make the
// container's key pair; a symmetric algorithm makes a random session key.
BOOL CryptGenKey(HCRYPTPROV prov, ALG_ID algid, DWORD flags, HCRYPTKEY* key);
// A new handle to the container's pair of that kind (NTE_NO_KEY: none yet).
BOOL CryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key);
BOOL CryptDestroyKey(HCRYPTKEY key);
// Null data asks the size; a too small buffer fails with ERROR_MORE_DATA and
// the size needed.
BOOL CryptExportKey(HCRYPTKEY key, HCRYPTKEY expKey, DWORD blobType, DWORD flags, BYTE* data, DWORD* dataLen);
// PUBLICKEYBLOB (pubKey 0) or SIMPLEBLOB (pubKey: an exchange pair with its
// private half). A blob that does not hold what its fields claim: NTE_BAD_DATA.
BOOL CryptImportKey(HCRYPTPROV prov, const BYTE* data, DWORD dataLen, HCRYPTKEY pubKey, DWORD flags, HCRYPTKEY* key);
// KP_BLOCKLEN and KP_KEYLEN in bits, KP_ALGID, KP_IV.
BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags);
// In place. Without the final flag the length must be whole blocks and the
// chain goes on in the next call; with it the data is padded (encrypt) or the
// padding checked and removed (decrypt, NTE_BAD_DATA when it is wrong), and
// the next call starts a new chain. bufLen too small: ERROR_MORE_DATA.
BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* dataLen, DWORD bufLen);
BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* dataLen);

// MD5, SHA-1 and SHA-256.
BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID algid, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD dataLen, DWORD flags);
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);

namespace vx {

// The length of the RSA pairs CryptGenKey makes when its flags name none
// (2048 bits unless changed; 1024 to 16384). For fuzzing, where the pairs
// are made over and over and their strength does not matter.
void SetDefaultRsaBits(DWORD bits);

}  // namespace vx
