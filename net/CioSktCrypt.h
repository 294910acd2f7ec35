// The CryptoAPI keys of a link's session encryption.
//
// Each side makes an exchange and a signature key pair, the two swap their
// public keys in the handshake, and every data block then goes under a session
// key made for that block alone, which travels with the block sealed under the
// receiver's exchange public key:
//   public key blob: long n, n bytes signature PUBLICKEYBLOB, long m, m bytes
//                    exchange PUBLICKEYBLOB (longs big-endian)
//   encrypted block: long n, n bytes SIMPLEBLOB, the block encrypted (CBC,
//                    padded to the cipher's block length)
// Everything read from the peer is bounded by the bytes received: a blob
// whose lengths do not fit is refused and nothing past it is read.
//
// Used by the link's worker (handshake and data blocks) and by Close on the
// owner's thread while the worker is not running; no lock.
#pragma once

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "platform/crypt/Crypt.h"

class CioSktCrypt {
 public:
  CioSktCrypt();
  virtual ~CioSktCrypt();
  CioSktCrypt(const CioSktCrypt&) = delete;
  CioSktCrypt& operator=(const CioSktCrypt&) = delete;

  // The key container of the program: "VexloEnv" (engine, the default),
  // "VexloClient" (client program) or "VexloNode" (node agent).
  void SetContainerName(const WCHAR* name) { m_strContainer.SetText(name ? name : u""); }
  // Provider type 1 to 8 and a session algorithm; false (logged) when either
  // cannot be had. The key pairs are made once per provider: a second Init
  // with the same provider type keeps them (the peer's keys go), so a peer
  // that sends its keys again cannot make us spend RSA key generations.
  bool Init(LONG providerType, ALG_ID algorithm);
  // Provider type from group 12 and the algorithm name from group 13 of the
  // security settings.
  bool InitByName(const WCHAR* settings);
  // The public key blob of this side's pairs, valid until the next call.
  bool ExportPublicKeys(const BYTE*& out, LONG& outLength);
  // The peer's public key blob (the whole buffer).
  bool ImportPublicKeys(CbyteBuf& blob);
  // One block under a new session key; the result is valid until the next call.
  bool Encrypt(const BYTE* bytes, LONG n, const BYTE*& out, LONG& outLength);
  // One encrypted block, decrypted in place in the buffer.
  bool Decrypt(CbyteBuf& buffer, const BYTE*& out, LONG& outLength);
  // Reads a key's cipher block length (bytes) into the block length.
  bool GetBlockSize(HCRYPTKEY key);
  // Destroys every key and releases the provider.
  void Release();
  // Logs the failure of a step and drops the session key; false.
  bool SetError(const WCHAR* text);

  // Own keys made and the peer's imported: blocks can go both ways.
  bool HasKeys() const { return m_hOwnExchange && m_hPeerExchange; }
  LONG GetProviderType() const { return m_nProviderType; }
  ALG_ID GetAlgorithm() const { return m_algSession; }
  LONG GetBlockLength() const { return m_nBlockLength; }
  // The message of the last failed step.
  const CstrBuf& GetErrorText() const { return m_strError; }

  // The session algorithm of a settings name (0 for an unknown name).
  static ALG_ID AlgorithmByName(const WCHAR* name);

 private:
  void DestroyKey(HCRYPTKEY& key);
  // The provider of the provider type, its names and key algorithms.
  bool AcquireProvider();

  LONG m_nProviderType;
  ALG_ID m_algSession;
  CstrBuf m_strContainer;
  CstrBuf m_strProvider;
  DWORD m_dwPlatformType;
  ALG_ID m_algSignature;
  ALG_ID m_algExchange;
  HCRYPTPROV m_hProvider;
  HCRYPTKEY m_hSession;
  HCRYPTKEY m_hPeerExchange;
  HCRYPTKEY m_hPeerSignature;
  HCRYPTKEY m_hOwnExchange;
  HCRYPTKEY m_hOwnSignature;
  LONG m_nBlockLength;
  CbyteBuf m_output;
  CstrBuf m_strError;
};
