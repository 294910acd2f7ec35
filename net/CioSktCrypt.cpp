/*
 * Encrypts and decrypts the blocks of a link with CryptoAPI, using a new session key for each
 * block sealed with the receiver's public exchange key. Init opens the provider and makes this
 * side's two key pairs; ExportPublicKeys and ImportPublicKeys then carry the public halves between
 * the peers. Encrypt needs the peer's exchange key, while Decrypt needs only our own. Exported and
 * encrypted bytes share m_output, so a pointer handed out holds only until the next call that
 * refills or releases it.
 */
#include "net/CioSktCrypt.h"

#include <cstring>
#include <vector>

#include "common/CmIPC.h"
#include "platform/base/Utf16.h"

namespace {

struct ProviderEntry {
  const WCHAR* name;
  DWORD platformType;
};
// By provider type 1 to 8.
const ProviderEntry kProviders[8] = {
    {u"Microsoft Base Cryptographic Provider v1.0", PROV_RSA_FULL},
    {u"Microsoft Strong Cryptographic Provider", PROV_RSA_FULL},
    {u"Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL},
    {u"Microsoft Enhanced RSA and AES Cryptographic Provider", PROV_RSA_AES},
    {u"Microsoft RSA SChannel Cryptographic Provider", PROV_RSA_SCHANNEL},
    {u"Microsoft Base DSS and Diffie-Hellman Cryptographic Provider", PROV_DSS_DH},
    {u"Microsoft Enhanced DSS and Diffie-Hellman Cryptographic Provider", PROV_DSS_DH},
    {u"Microsoft DH SChannel Cryptographic Provider", PROV_DH_SCHANNEL},
};

struct AlgorithmName {
  const WCHAR* name;
  ALG_ID alg;
};
const AlgorithmName kAlgorithms[] = {
    {u"AES256", CALG_AES_256},  {u"AES192", CALG_AES_192},         {u"AES128", CALG_AES_128},
    {u"TLS1", CALG_TLS1_MASTER}, {u"SSL3", CALG_SSL3_MASTER},       {u"SSL2", CALG_SSL2_MASTER},
    {u"CYLINK_MEK", CALG_CYLINK_MEK}, {u"3DES", CALG_3DES}, {u"2DES", CALG_3DES_112},
    {u"DES", CALG_DES},
};

DWORD BigEndian32(const BYTE* p) {
  return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) | (static_cast<DWORD>(p[2]) << 8) | p[3];
}

// No blob of this link comes near this; a length above it is a lie.
constexpr DWORD kMaxKeyBlob = 4096;
// The largest block Encrypt takes (the link's blocks are far smaller).
constexpr LONG kMaxPlain = 1 << 24;

}  // namespace

CioSktCrypt::CioSktCrypt()
    : m_nProviderType(0),
      m_algSession(0),
      m_strContainer(u"VexloEnv"),
      m_dwPlatformType(0),
      m_algSignature(0),
      m_algExchange(0),
      m_hProvider(0),
      m_hSession(0),
      m_hPeerExchange(0),
      m_hPeerSignature(0),
      m_hOwnExchange(0),
      m_hOwnSignature(0),
      m_nBlockLength(0) {}

CioSktCrypt::~CioSktCrypt() { Release(); }

// Case is ignored. An unknown or null name gives 0, which InitByName passes on to Init as the
// session algorithm.
ALG_ID CioSktCrypt::AlgorithmByName(const WCHAR* name) {
  for (const AlgorithmName& a : kAlgorithms)
    if (name && WStrCmpI(a.name, name) == 0) return a.alg;
  return 0;
}

// The handle is zeroed through the reference, so destroying it twice does nothing and a test for 0
// tells whether a key exists.
void CioSktCrypt::DestroyKey(HCRYPTKEY& key) {
  if (key) CryptDestroyKey(key);
  key = 0;
}

bool CioSktCrypt::SetError(const WCHAR* text) {
  // The code is fetched before anything else, since the calls below could overwrite the thread's
  // last error. Callers that find a fault themselves therefore set it with SetLastError just
  // before coming here.
  const DWORD code = GetLastError();
  m_strError.SetText(text);
  CmErrorInfo record(0, text);
  record.source.SetText(u"CRYPT");
  record.context2.SetFromBuf(m_strProvider);
  record.systemCode = static_cast<LONG>(code);
  g_IPC.LogError(record);
  // No session key outlives a failure, whichever step failed. The constant false result lets
  // callers return this call directly.
  DestroyKey(m_hSession);
  return false;
}

// Keys belong to the provider context, so they are destroyed before the context is released.
void CioSktCrypt::Release() {
  DestroyKey(m_hSession);
  DestroyKey(m_hPeerExchange);
  DestroyKey(m_hPeerSignature);
  DestroyKey(m_hOwnExchange);
  DestroyKey(m_hOwnSignature);
  if (m_hProvider) CryptReleaseContext(m_hProvider, 0);
  m_hProvider = 0;
  m_output.Empty(true);
}

bool CioSktCrypt::GetBlockSize(HCRYPTKEY key) {
  DWORD bits = 0;
  DWORD size = sizeof bits;
  // The provider reports bits: 128 for AES becomes 16 bytes, 64 for 3DES becomes 8. A stream
  // cipher reports 0 and is refused, because Encrypt sizes its padding room from this value.
  if (!CryptGetKeyParam(key, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&bits), &size, 0) || bits == 0 || bits % 8)
    return false;
  m_nBlockLength = static_cast<LONG>(bits / 8);
  return true;
}

bool CioSktCrypt::Init(LONG providerType, ALG_ID algorithm) {
  try {
    // Decided before m_nProviderType is overwritten. With the same provider type our pairs
    // survive, so a public key the peer already holds stays valid while the session algorithm may
    // change. If an earlier Init failed before both pairs existed, a handle is 0 and everything is
    // built anew.
    const bool keepPairs = m_hProvider && m_hOwnExchange && m_hOwnSignature && providerType == m_nProviderType;
    if (keepPairs) {
      DestroyKey(m_hSession);
      // The peer's keys go even when our pairs stay, so ImportPublicKeys must run again before the
      // next Encrypt.
      DestroyKey(m_hPeerExchange);
      DestroyKey(m_hPeerSignature);
    } else {
      Release();
    }
    m_nProviderType = providerType;
    m_algSession = algorithm;
    m_nBlockLength = 0;
    if (!keepPairs && !AcquireProvider()) return false;
    // The session algorithm is tried before the pairs are made: a name the
    // provider lacks costs no key generation.
    if (!CryptGenKey(m_hProvider, m_algSession, CRYPT_EXPORTABLE | CRYPT_NO_SALT, &m_hSession))
      return SetError(u"Failed to create session key");
    if (!GetBlockSize(m_hSession)) return SetError(u"Failed to retrieve block size");
    // This key only proved the algorithm and gave the block length; Encrypt makes its own for each
    // block.
    DestroyKey(m_hSession);
    if (keepPairs) return true;
    if (!CryptGenKey(m_hProvider, AT_SIGNATURE, CRYPT_EXPORTABLE, &m_hOwnSignature))
      return SetError(u"Failed to retrieve signature key");
    if (!CryptGenKey(m_hProvider, AT_KEYEXCHANGE, CRYPT_EXPORTABLE, &m_hOwnExchange))
      return SetError(u"Failed to retrieve exchange public key");
    return true;
  } catch (...) {
    return SetError(u"Failed to initialize requested cryptographic service provider");
  }
}

bool CioSktCrypt::AcquireProvider() {
  const bool known = m_nProviderType >= 1 && m_nProviderType <= 8;
  m_strProvider.SetText(known ? kProviders[m_nProviderType - 1].name : u"");
  m_dwPlatformType = known ? kProviders[m_nProviderType - 1].platformType : 0;
  // Types 1 to 5 use RSA, 6 to 8 use DSS with Diffie-Hellman. ImportPublicKeys later compares the
  // peer's exchange key with the algorithm chosen here.
  const bool rsa = m_nProviderType >= 1 && m_nProviderType <= 5;
  m_algSignature = rsa ? CALG_RSA_SIGN : CALG_DSS_SIGN;
  m_algExchange = rsa ? CALG_RSA_KEYX : CALG_DH_EPHEM;
  // The first call opens an existing key container; if that fails, the second tries to create it.
  // CRYPT_SILENT keeps the provider from showing any window.
  if (known && (CryptAcquireContextW(&m_hProvider, m_strContainer.GetBuffer(), m_strProvider.GetBuffer(),
                                     m_dwPlatformType, CRYPT_SILENT) ||
                CryptAcquireContextW(&m_hProvider, m_strContainer.GetBuffer(), m_strProvider.GetBuffer(),
                                     m_dwPlatformType, CRYPT_SILENT | CRYPT_NEWKEYSET)))
    return true;
  return SetError(u"Failed to initialize requested cryptographic service provider");
}

bool CioSktCrypt::InitByName(const WCHAR* settings) {
  CstrBuf group;
  group.GetField(settings, 12);
  // The type is converted now because the next GetField reuses the same buffer for the algorithm
  // name.
  const LONG type = group.ToLong();
  group.GetField(settings, 13);
  return Init(type, AlgorithmByName(group.GetBuffer()));
}

bool CioSktCrypt::ExportPublicKeys(const BYTE*& out, LONG& outLength) {
  out = nullptr;
  outLength = 0;
  try {
    DWORD signedLength = 0;
    DWORD exchangeLength = 0;
    // With a null buffer the export only reports the size needed; the keys themselves are written
    // by the second pair of calls below.
    if (!CryptExportKey(m_hOwnSignature, 0, PUBLICKEYBLOB, 0, nullptr, &signedLength))
      return SetError(u"Failed to get Length for signed key");
    if (!CryptExportKey(m_hOwnExchange, 0, PUBLICKEYBLOB, 0, nullptr, &exchangeLength))
      return SetError(u"Failed to get Length for exchange key");
    // The 8 covers two 4-byte length fields, one before each key: two blobs of 148 bytes make 304.
    const LONG total = static_cast<LONG>(signedLength + exchangeLength + 8);
    m_output.Empty();
    if (!m_output.EnsureRoom(total)) {
      CstrBuf text(u"SecSyncCrypt failed, could not allocate ");
      text.AppendInt(total);
      text.Append(u" memory");
      return SetError(text.GetBuffer());
    }
    std::vector<BYTE> blob(signedLength + exchangeLength);
    if (!CryptExportKey(m_hOwnSignature, 0, PUBLICKEYBLOB, 0, blob.data(), &signedLength))
      return SetError(u"Failed to export signed key");
    // By now signedLength holds what the first export really wrote, so the exchange key follows it
    // without a gap.
    if (!CryptExportKey(m_hOwnExchange, 0, PUBLICKEYBLOB, 0, blob.data() + signedLength, &exchangeLength))
      return SetError(u"Failed to export exchange key");
    if (!m_output.WriteLong(static_cast<LONG>(signedLength)) ||
        !m_output.WriteRaw(blob.data(), static_cast<LONG>(signedLength)) ||
        !m_output.WriteLong(static_cast<LONG>(exchangeLength)) ||
        !m_output.WriteRaw(blob.data() + signedLength, static_cast<LONG>(exchangeLength)))
      return SetError(u"Failed to export exchange key");
    out = m_output.GetBuffer();
    outLength = m_output.GetLength();
    return true;
  } catch (...) {
    return SetError(u"Failed to export exchange key");
  }
}

bool CioSktCrypt::ImportPublicKeys(CbyteBuf& blob) {
  try {
    // The old keys are destroyed first, since the import would overwrite their handles and leak
    // them.
    DestroyKey(m_hPeerSignature);
    DestroyKey(m_hPeerExchange);
    const BYTE* p = blob.GetBuffer();
    const DWORD n = blob.GetLength() > 0 ? static_cast<DWORD>(blob.GetLength()) : 0;
    // Each key's length must fit what was received after it.
    DWORD at = 0;
    HCRYPTKEY* targets[2] = {&m_hPeerSignature, &m_hPeerExchange};
    const WCHAR* failures[2] = {u"Failed to import signed key", u"Failed to import exchange key"};
    for (int i = 0; i < 2; ++i) {
      // The position never passes n, so the unsigned difference cannot wrap. With 304 bytes and
      // two 148-byte keys, the first length is checked against 300 and the second against 148,
      // which ends exactly at 304.
      if (!p || n - at < 4) {
        SetLastError(NTE_BAD_DATA);
        return SetError(failures[i]);
      }
      const DWORD length = BigEndian32(p + at);
      at += 4;
      if (length > kMaxKeyBlob || length > n - at) {
        SetLastError(NTE_BAD_DATA);
        return SetError(failures[i]);
      }
      // The order of the targets must match ExportPublicKeys: signature key first, then exchange
      // key.
      if (!CryptImportKey(m_hProvider, p + at, length, 0, 0, targets[i])) return SetError(failures[i]);
      at += length;
    }
    // The exchange key must be one: a signature key there would seal nothing
    // the peer can open.
    ALG_ID alg = 0;
    DWORD size = sizeof alg;
    if (!CryptGetKeyParam(m_hPeerExchange, KP_ALGID, reinterpret_cast<BYTE*>(&alg), &size, 0) ||
        alg != m_algExchange) {
      DestroyKey(m_hPeerExchange);
      SetLastError(NTE_BAD_KEY);
      return SetError(u"Failed to import exchange key");
    }
    return true;
  } catch (...) {
    return SetError(u"Failed to import exchange key");
  }
}

// The result is a 4-byte blob length, the sealed session key and the cipher text, the layout
// Decrypt takes apart. Empty input is refused, and so is a call before the peer's exchange key was
// imported.
bool CioSktCrypt::Encrypt(const BYTE* bytes, LONG n, const BYTE*& out, LONG& outLength) {
  out = nullptr;
  outLength = 0;
  try {
    DestroyKey(m_hSession);
    if (!bytes || n <= 0 || n > kMaxPlain || !m_hPeerExchange) {
      SetLastError(NTE_BAD_DATA);
      return SetError(u"Failed to encrypt data");
    }
    if (!CryptGenKey(m_hProvider, m_algSession, CRYPT_EXPORTABLE | CRYPT_NO_SALT, &m_hSession))
      return SetError(u"Failed to create session key");
    DWORD b = 0;
    if (!CryptExportKey(m_hSession, m_hPeerExchange, SIMPLEBLOB, 0, nullptr, &b))
      return SetError(u"Failed to get Length for session key exchange");
    m_output.Empty();
    // Padding adds up to one block. With a 140-byte blob, 16-byte blocks and 100 bytes of data,
    // 276 bytes are reserved and 256 used, as the data grows to 112.
    const LONG room = static_cast<LONG>(b) + 2 * m_nBlockLength + n + 4;
    if (!m_output.EnsureRoom(room)) return SetError(u"SecEncrypt failed, could not allocate required memory");
    std::vector<BYTE> blob(b);
    if (!CryptExportKey(m_hSession, m_hPeerExchange, SIMPLEBLOB, 0, blob.data(), &b))
      return SetError(u"Failed to export session key");
    if (!m_output.WriteLong(static_cast<LONG>(b)) || !m_output.WriteRaw(blob.data(), static_cast<LONG>(b)) ||
        !m_output.WriteRaw(bytes, n))
      return SetError(u"SecEncrypt failed, could not allocate required memory");
    // Encryption works in place on the plain bytes just appended, so the address is taken only
    // after the last write to the buffer.
    BYTE* data = m_output.GetBuffer() + 4 + b;
    DWORD length = static_cast<DWORD>(n);
    const DWORD capacity = static_cast<DWORD>(m_output.GetAllocated()) - 4 - b;
    if (!CryptEncrypt(m_hSession, 0, TRUE, 0, data, &length, capacity)) return SetError(u"Failed to encrypt data");
    DestroyKey(m_hSession);
    // The buffer's length still counts the plain bytes; this sets it to the encrypted size,
    // padding included. The out pointer is read afterwards, in case the buffer moved.
    m_output.SetData(m_output.GetBuffer(), static_cast<LONG>(4 + b + length));
    out = m_output.GetBuffer();
    outLength = m_output.GetLength();
    return true;
  } catch (...) {
    return SetError(u"Failed to encrypt data");
  }
}

bool CioSktCrypt::Decrypt(CbyteBuf& buffer, const BYTE*& out, LONG& outLength) {
  out = nullptr;
  outLength = 0;
  try {
    BYTE* p = buffer.GetBuffer();
    const DWORD n = buffer.GetLength() > 0 ? static_cast<DWORD>(buffer.GetLength()) : 0;
    // The blob's length must leave room for itself and at least one cipher
    // block of data within what arrived.
    const DWORD a = p && n >= 4 ? BigEndian32(p) : 0;
    DestroyKey(m_hSession);
    if (!p || n < 4 || a == 0 || a > kMaxKeyBlob || a > n - 4 || n - 4 - a == 0) {
      SetLastError(NTE_BAD_DATA);
      return SetError(u"Failed to import session key");
    }
    // Our own exchange pair opens the session key. The container's pair is
    // not fetched again: another link of this program may have made a new
    // pair in the same container since, and its key would open nothing.
    if (!m_hOwnExchange) {
      SetLastError(NTE_NO_KEY);
      return SetError(u"Failed to retrieve exchange private key");
    }
    if (!CryptImportKey(m_hProvider, p + 4, a, m_hOwnExchange, 0, &m_hSession))
      return SetError(u"Failed to import session key");
    // What follows the blob is cipher text: 256 bytes with a 140-byte blob leave 112. CryptDecrypt
    // then lowers the value to the plain length, 100 in that case.
    DWORD length = n - 4 - a;
    if (!CryptDecrypt(m_hSession, 0, TRUE, 0, p + 4 + a, &length)) return SetError(u"Failed to decypt data");
    DestroyKey(m_hSession);
    // The data was decrypted in place, so the result points into the caller's buffer, lasts only
    // as long as that does, and the same buffer cannot be decrypted again.
    out = p + 4 + a;
    outLength = static_cast<LONG>(length);
    return true;
  } catch (...) {
    return SetError(u"Failed to decypt data");
  }
}
