/*
 * These functions look provider classes up in the fixed ProgID table and turn the matches into COM
 * class registrations or removals for one library.
 */
#include "platform/oledb/SqlCeProviders.h"

#include "platform/base/Utf16.h"

namespace vx {

namespace {

CoClassDesc Describe(const SqlCeProviderClass& c) {
  CoClassDesc d{};
  d.clsid = c.clsid;
  d.name = c.progId;
  d.progId = c.progId;
  return d;
}

}  // namespace

const SqlCeProviderClass* FindSqlCeProviderClass(const WCHAR* progId) {
  if (!progId) return nullptr;
  for (const SqlCeProviderClass& c : kSqlCeProviderClasses)
    if (WStrCmpI(c.progId, progId) == 0) return &c;
  return nullptr;
}

HRESULT RegisterSqlCeProvider(const WCHAR* progId, const WCHAR* library) {
  const SqlCeProviderClass* c = FindSqlCeProviderClass(progId);
  if (!c || !library) return E_INVALIDARG;
  return RegisterCoClass(Describe(*c), library, u"Both");
}

HRESULT RegisterSqlCeProviders(const WCHAR* library) {
  for (const SqlCeProviderClass& c : kSqlCeProviderClasses) {
    HRESULT hr = RegisterSqlCeProvider(c.progId, library);
    // Stops at the first failure; classes registered before it stay registered.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT UnregisterSqlCeProviders() {
  HRESULT result = S_OK;
  for (const SqlCeProviderClass& c : kSqlCeProviderClasses) {
    HRESULT hr = UnregisterCoClass(Describe(c));
    // A failure does not end the loop, so one stubborn class cannot keep the others registered.
    // The last failure is returned.
    if (FAILED(hr)) result = hr;
  }
  return result;
}

}  // namespace vx
