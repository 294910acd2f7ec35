// The CryptoAPI keys of a link's session encryption. Until a key exchange has
// run there are no keys and nothing is encrypted.
#pragma once

#include "common/CbyteBuf.h"

class CioSktCrypt {
 public:
  CioSktCrypt();
  virtual ~CioSktCrypt();
  CioSktCrypt(const CioSktCrypt&) = delete;
  CioSktCrypt& operator=(const CioSktCrypt&) = delete;

  bool HasKeys() const { return m_bKeys; }
  // One block under a new session key; false without keys.
  bool Encrypt(const BYTE* bytes, LONG n, const BYTE*& out, LONG& outLength);
  bool Decrypt(CbyteBuf& buffer, const BYTE*& out, LONG& outLength);
  // Destroys every key and releases the provider.
  void Release();

 private:
  bool m_bKeys;
  CbyteBuf m_output;
};
