// The per-thread error object and the error-record collection providers
// fill when a call fails. Lives in the shared layer so that a provider
// library and its consumer see the same thread slot.
#include <mutex>
#include <string>
#include <vector>

#include "platform/oledb/OleDb.h"

namespace {

// The thread's error object; a thread that ends with one still set releases it.
struct ThreadError {
  // Holds one counted reference of its own, taken in SetErrorInfo and given up in GetErrorInfo, on
  // replacement or at thread exit.
  IErrorInfo* info = nullptr;
  ~ThreadError() {
    if (info) info->Release();
  }
};
// Each thread has its own slot, so SetErrorInfo and GetErrorInfo work on it without a lock.
thread_local ThreadError t_error;

// The texts are owned copies and custom is a counted reference, so a record stays usable after the
// caller's arguments are gone.
struct Record {
  ERRORINFO info{};
  std::u16string source;
  std::u16string description;
  vx::ComPtr<IUnknown> custom;
};

// The caller owns the returned BSTR. An empty text still yields an allocated string of length 0,
// so a null result means only that the allocation failed.
HRESULT CopyText(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// One record seen as an error object of its own.
class RecordInfo : public vx::ComObject<RecordInfo, IErrorInfo> {
 public:
  // Takes a full copy: records added later shift the collection's vector, and this object may
  // outlive the collection. Nothing changes the copy, so the getters need no lock.
  explicit RecordInfo(const Record& r) : m_record(r) {}
  STDMETHODIMP GetGUID(GUID* guid) override {
    if (!guid) return E_POINTER;
    *guid = m_record.info.iid;
    return S_OK;
  }
  STDMETHODIMP GetSource(BSTR* out) override { return CopyText(m_record.source, out); }
  STDMETHODIMP GetDescription(BSTR* out) override { return CopyText(m_record.description, out); }
  STDMETHODIMP GetHelpFile(BSTR* out) override { return CopyText(std::u16string(), out); }
  STDMETHODIMP GetHelpContext(DWORD* context) override {
    if (!context) return E_POINTER;
    *context = 0;
    return S_OK;
  }

 private:
  Record m_record;
};

class ErrorRecords : public vx::ComObject<ErrorRecords, IErrorRecords, IErrorInfo> {
 public:
  // Identifies objects of this class behind an IErrorRecords pointer.
  static ErrorRecords* From(IErrorRecords* p) {
    void* self = nullptr;
    // The private id makes the object hand out its ErrorRecords pointer itself, not an interface
    // pointer, so the cast back from void* needs no adjustment. An object that doesn't know the id
    // fails here and gives null.
    if (!p || FAILED(p->QueryInterface(kSelfIid, &self))) return nullptr;
    // Drops the reference the query added. The result is borrowed and stays valid only while the
    // caller keeps its own reference.
    static_cast<ErrorRecords*>(self)->Release();
    return static_cast<ErrorRecords*>(self);
  }
  bool QueryInterfaceExtra(REFIID riid, void** ppv) {
    if (riid != kSelfIid) return false;
    AddRef();
    *ppv = this;
    return true;
  }

  HRESULT Add(const ERRORINFO& info, const WCHAR* source, const WCHAR* description, IUnknown* custom) {
    try {
      // The record is filled before the lock is taken, so copying the texts doesn't hold up other
      // threads.
      Record r;
      r.info = info;
      r.source = source ? source : u"";
      r.description = description ? description : u"";
      r.custom = custom;
      std::lock_guard<std::mutex> lock(m_mutex);
      m_records.insert(m_records.begin(), std::move(r));  // the newest is record 0
      return S_OK;
    } catch (...) {
      // Exceptions stop here and become a result code, because callers reach this through a COM
      // interface.
      return E_OUTOFMEMORY;
    }
  }

  // IErrorRecords. Records added through the interface carry no texts: this
  // layer has no message lookup service, so their description stays empty.
  STDMETHODIMP AddErrorRecord(ERRORINFO* info, DWORD, DISPPARAMS*, IUnknown* custom, DWORD) override {
    if (!info) return E_INVALIDARG;
    return Add(*info, nullptr, nullptr, custom);
  }
  STDMETHODIMP GetBasicErrorInfo(ULONG n, ERRORINFO* info) override {
    if (!info) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (n >= m_records.size()) return E_INVALIDARG;  // no such record
    *info = m_records[n].info;
    return S_OK;
  }
  STDMETHODIMP GetCustomErrorObject(ULONG n, REFIID riid, IUnknown** object) override {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (n >= m_records.size()) return E_INVALIDARG;
    // A record without a custom object is a success with a null pointer, so callers must test the
    // pointer as well as the result.
    if (!m_records[n].custom) return S_OK;
    return m_records[n].custom->QueryInterface(riid, reinterpret_cast<void**>(object));
  }
  STDMETHODIMP GetErrorInfo(ULONG n, LCID, IErrorInfo** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    try {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (n >= m_records.size()) return E_INVALIDARG;
      *out = new RecordInfo(m_records[n]);
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  STDMETHODIMP GetErrorParameters(ULONG, DISPPARAMS*) override { return E_NOTIMPL; }
  // Valid record numbers run from 0 to count - 1. An addition between this call and a fetch
  // renumbers the records: with two present, record 0 becomes 1 and the count 3.
  STDMETHODIMP GetRecordCount(ULONG* count) override {
    if (!count) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_mutex);
    *count = static_cast<ULONG>(m_records.size());
    return S_OK;
  }

  // IErrorInfo: the most recent record.
  STDMETHODIMP GetGUID(GUID* guid) override {
    if (!guid) return E_POINTER;
    // An empty collection answers GUID_NULL with S_OK, not an error.
    std::lock_guard<std::mutex> lock(m_mutex);
    *guid = m_records.empty() ? GUID_NULL : m_records[0].info.iid;
    return S_OK;
  }
  STDMETHODIMP GetSource(BSTR* out) override { return CopyField(&Record::source, out); }
  STDMETHODIMP GetDescription(BSTR* out) override { return CopyField(&Record::description, out); }
  STDMETHODIMP GetHelpFile(BSTR* out) override { return CopyText(std::u16string(), out); }
  STDMETHODIMP GetHelpContext(DWORD* context) override {
    if (!context) return E_POINTER;
    *context = 0;
    return S_OK;
  }

 private:
  static constexpr GUID kSelfIid = "{0C733A03-5A0E-4E55-9A1B-0000000000E1}"_guid;

  // The member pointer selects which text of record 0 to copy, so GetSource and GetDescription
  // share the locking and the empty case, which gives an empty string.
  HRESULT CopyField(std::u16string Record::*field, BSTR* out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return CopyText(m_records.empty() ? std::u16string() : m_records[0].*field, out);
  }

  // Guards m_records. It isn't recursive, so a method holding it must not call another that locks
  // it.
  std::mutex m_mutex;
  std::vector<Record> m_records;
};

}  // namespace

HRESULT SetErrorInfo(DWORD, IErrorInfo* perrinfo) {
  // The new reference is taken before the old one is released. If the same object is set again
  // while the slot holds its only reference, the count goes 1, 2, 1; the other order would destroy
  // it first.
  if (perrinfo) perrinfo->AddRef();
  IErrorInfo* old = t_error.info;
  t_error.info = perrinfo;
  // Released only after the slot holds the new value, so a destructor run from here that uses the
  // slot never meets the old pointer.
  if (old) old->Release();
  return S_OK;
}

HRESULT GetErrorInfo(DWORD, IErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  *pperrinfo = t_error.info;
  // The slot's reference moves to the caller, hence no AddRef. A second call in a row returns
  // S_FALSE.
  t_error.info = nullptr;
  return *pperrinfo ? S_OK : S_FALSE;
}

namespace vx {

// The new object isn't placed in the thread's slot; that takes a separate SetErrorInfo call.
HRESULT CreateErrorRecords(IErrorRecords** records) {
  if (!records) return E_POINTER;
  *records = nullptr;
  try {
    *records = new ErrorRecords();
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT AddErrorText(IErrorRecords* records, const ERRORINFO& info, const WCHAR* source, const WCHAR* description) {
  ErrorRecords* r = ErrorRecords::From(records);
  if (!r) return E_INVALIDARG;
  return r->Add(info, source, description, nullptr);
}

void FreePropertySets(ULONG count, DBPROPSET* sets) {
  if (!sets) return;
  for (ULONG i = 0; i < count; ++i) {
    // The null test covers a set that has a property count but no array.
    for (ULONG j = 0; sets[i].rgProperties && j < sets[i].cProperties; ++j)
      VariantClear(&sets[i].rgProperties[j].vValue);
    // Values must be cleared first, since they are reached through this array; the sets go last
    // for the same reason. CoTaskMemFree accepts null.
    CoTaskMemFree(sets[i].rgProperties);
  }
  CoTaskMemFree(sets);
}

}  // namespace vx
