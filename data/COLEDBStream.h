// CISSHelper: a growing byte stream in memory that the OLE DB recordset hands
// to a provider when it writes a long text or binary value. Writes append;
// reads start at the beginning and move forward independently of writes.
#pragma once

#include "platform/oledb/OleDb.h"

class CISSHelper : public ISequentialStream {
 public:
  // A new stream holds no reference: the creator takes the first with AddRef.
  CISSHelper();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  virtual ~CISSHelper();
  // Drops the data and both positions. The reference count is kept: the
  // stream is still referenced by whoever called Read or Write.
  virtual void Clear();

  ULONG GetSize() const { return m_ulSize; }
  const BYTE* GetData() const { return m_pBuffer; }

 private:
  BYTE* m_pBuffer;  // task memory
  ULONG m_ulSize;
  ULONG m_ulWritePos;
  ULONG m_cRef;
  ULONG m_ulReadPos;
};
