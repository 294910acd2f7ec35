#include "net/CioSktSecurity.h"

CioSktSecurity::CioSktSecurity() : m_bInitialised(false), m_bEncrypting(false), m_nMaxSize(0) {}

CioSktSecurity::~CioSktSecurity() { Release(); }

void CioSktSecurity::SetCredentials(const WCHAR* user, const WCHAR* domain, const WCHAR* password) {
  if (user) m_strUser.SetText(user);
  if (domain) m_strDomain.SetText(domain);
  if (password) m_strPassword.SetText(password);
}

bool CioSktSecurity::Encrypt(const BYTE*, LONG, const BYTE*& out, LONG& outLength) {
  out = nullptr;
  outLength = 0;
  return false;
}

bool CioSktSecurity::Decrypt(CbyteBuf&, const BYTE*& out, LONG& outLength) {
  out = nullptr;
  outLength = 0;
  return false;
}

void CioSktSecurity::Release() {
  m_bInitialised = false;
  m_bEncrypting = false;
  m_nMaxSize = 0;
}

void CioSktSecurity::Reset() { m_strPassword.Empty(); }
