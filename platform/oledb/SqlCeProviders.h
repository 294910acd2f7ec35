// The database provider classes this platform offers for SQL Server Compact
// database files, all served by one in-process library over SQLite
// ("VxSqlCe.dll"). Each ProgID the data layer may ask for has a class of its
// own, so that callers can tell which name was resolved.
//
// Nothing is registered by default: a device without the provider behaves as
// one where the library is missing (CLSIDFromProgID fails).
#pragma once

#include <span>

#include "platform/oledb/OleDb.h"

namespace vx {

struct SqlCeProviderClass {
  const char16_t* progId;
  GUID clsid;
};

inline constexpr SqlCeProviderClass kSqlCeProviderClasses[] = {
    {u"Microsoft.SQLSERVER.OLEDB.CE.2.0", "{0C733B00-5A0E-4E55-9A1B-000000000020}"_guid},
    {u"Microsoft.SQLSERVER.OLEDB.CE.3.5", "{0C733B00-5A0E-4E55-9A1B-000000000035}"_guid},
    {u"Microsoft.SQLSERVER.CE.OLEDB.3.5", "{0C733B00-5A0E-4E55-9A1B-000000001035}"_guid},
    {u"Microsoft.SQLSERVER.MOBILE.OLEDB.3.0", "{0C733B00-5A0E-4E55-9A1B-000000000030}"_guid},
    {u"Microsoft.SQLSERVER.LITE.OLEDB.2.0", "{0C733B00-5A0E-4E55-9A1B-000000001020}"_guid},
};

// The library file name the classes are registered with by default.
inline constexpr const char16_t* kSqlCeProviderLibrary = u"VxSqlCe.dll";

// The class registered for a ProgID of the table (exact, ignoring case); null otherwise.
const SqlCeProviderClass* FindSqlCeProviderClass(const WCHAR* progId);

// Registers one class of the table (E_INVALIDARG for other ProgIDs) or all of
// them, served by the given library.
HRESULT RegisterSqlCeProvider(const WCHAR* progId, const WCHAR* library = kSqlCeProviderLibrary);
HRESULT RegisterSqlCeProviders(const WCHAR* library = kSqlCeProviderLibrary);
// Removes every class of the table from the registry.
HRESULT UnregisterSqlCeProviders();

}  // namespace vx
