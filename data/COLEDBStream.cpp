#include "data/COLEDBStream.h"

#include <cstring>

CISSHelper::CISSHelper() : m_pBuffer(nullptr), m_ulSize(0), m_ulWritePos(0), m_cRef(0), m_ulReadPos(0) {}

CISSHelper::~CISSHelper() { Clear(); }

void CISSHelper::Clear() {
  if (m_pBuffer) CoTaskMemFree(m_pBuffer);
  m_pBuffer = nullptr;
  m_ulSize = 0;
  m_ulWritePos = 0;
  m_ulReadPos = 0;
}

STDMETHODIMP CISSHelper::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_ISequentialStream) return E_NOINTERFACE;
  *ppv = static_cast<ISequentialStream*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CISSHelper::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CISSHelper::Release() {
  // A stray extra Release must not wrap the count and free the object twice.
  if (m_cRef == 0) return 0;
  ULONG n = --m_cRef;
  if (n == 0) delete this;
  return n;
}

STDMETHODIMP CISSHelper::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (pcbRead) *pcbRead = 0;
  if (!pv) return STG_E_INVALIDPOINTER;
  if (cb == 0) return S_OK;
  if (m_ulReadPos >= m_ulSize) return S_FALSE;
  if (!m_pBuffer) {
    Clear();
    return STG_E_INVALIDPOINTER;
  }
  ULONG left = m_ulSize - m_ulReadPos;
  ULONG n = cb < left ? cb : left;
  std::memcpy(pv, m_pBuffer + m_ulReadPos, n);
  m_ulReadPos += n;
  if (pcbRead) *pcbRead = n;
  return n == cb ? S_OK : S_FALSE;
}

STDMETHODIMP CISSHelper::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  if (pcbWritten) *pcbWritten = 0;
  if (!pv) return STG_E_INVALIDPOINTER;
  if (cb == 0) return S_OK;
  // The size is a 32-bit count: a write that would wrap it is refused
  // instead of silently losing the front of the value.
  if (cb > 0xFFFFFFFFu - m_ulSize) return E_OUTOFMEMORY;
  void* grown = CoTaskMemRealloc(m_pBuffer, static_cast<SIZE_T>(m_ulSize) + cb);
  if (!grown) {
    Clear();
    return E_OUTOFMEMORY;
  }
  m_pBuffer = static_cast<BYTE*>(grown);
  std::memcpy(m_pBuffer + m_ulWritePos, pv, cb);
  m_ulSize += cb;
  m_ulWritePos += cb;
  if (pcbWritten) *pcbWritten = cb;
  return S_OK;
}
