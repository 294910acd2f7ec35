// The SSPI security context of a link (NTLM or Schannel). Until a context is
// negotiated the link runs without one: nothing is encrypted, and the
// credentials are only kept for the handshake.
#pragma once

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"

class CioSktSecurity {
 public:
  CioSktSecurity();
  virtual ~CioSktSecurity();
  CioSktSecurity(const CioSktSecurity&) = delete;
  CioSktSecurity& operator=(const CioSktSecurity&) = delete;

  // A null argument leaves that text unchanged.
  void SetCredentials(const WCHAR* user, const WCHAR* domain, const WCHAR* password);
  // A complete Schannel context encrypts the data blocks.
  bool IsEncrypting() const { return m_bEncrypting; }
  LONG GetMaxSize() const { return m_nMaxSize; }
  // One block through the context; false without a context.
  bool Encrypt(const BYTE* bytes, LONG n, const BYTE*& out, LONG& outLength);
  bool Decrypt(CbyteBuf& buffer, const BYTE*& out, LONG& outLength);
  // Deletes the context; not initialised.
  void Release();
  // Empties the password (a refusal asks the user again).
  void Reset();

  // User, domain and password are all set (NTLM needs the three).
  bool HasCredentials() {
    return m_strUser.GetLength() > 0 && m_strDomain.GetLength() > 0 && m_strPassword.GetLength() > 0;
  }
  const CstrBuf& User() const { return m_strUser; }
  const CstrBuf& Domain() const { return m_strDomain; }
  const CstrBuf& Password() const { return m_strPassword; }

 private:
  CstrBuf m_strUser;
  CstrBuf m_strDomain;
  CstrBuf m_strPassword;
  bool m_bInitialised;
  bool m_bEncrypting;
  LONG m_nMaxSize;
};
