#include "net/CioSktCrypt.h"

CioSktCrypt::CioSktCrypt() : m_bKeys(false) {}

CioSktCrypt::~CioSktCrypt() { Release(); }

bool CioSktCrypt::Encrypt(const BYTE*, LONG, const BYTE*& out, LONG& outLength) {
  out = nullptr;
  outLength = 0;
  return false;
}

bool CioSktCrypt::Decrypt(CbyteBuf&, const BYTE*& out, LONG& outLength) {
  out = nullptr;
  outLength = 0;
  return false;
}

void CioSktCrypt::Release() {
  m_bKeys = false;
  m_output.Empty(true);
}
