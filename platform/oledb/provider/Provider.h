// Inside the SQLite-backed provider library: the pieces its data source,
// sessions and commands share.
//
// Every provider method clears the calling thread's error object on entry and,
// when it fails for a reason the caller could not see from the result code
// alone, leaves one record describing it (ReportError).
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "platform/oledb/OleDb.h"

namespace vx::sqlce {

inline constexpr const char16_t* kSource = u"Vexlo SQL Compact provider";

// Leaves one error record (the SQLite code as native number) and returns hr.
HRESULT ReportError(HRESULT hr, DWORD native, const std::u16string& description, REFIID iid);
// The same with the text and extended code of the handle's last failure.
HRESULT ReportSqlite(HRESULT hr, sqlite3* db, REFIID iid, const std::u16string& prefix = {});
inline void ClearError() { SetErrorInfo(0, nullptr); }

// What the sessions of one initialised data source share with it.
struct DataSourceState {
  std::string hostPath;    // the database file on the host
  std::u16string devicePath;
  long long maxPages = 0;  // 0: no size limit
};

// "key=value;..." of the provider string. Keys this provider does not use are
// accepted and ignored; a piece without '=' or a size outside 1..4096 MB is a
// bad value. Gives the page limit for the size (4096-byte pages), 0 for none.
bool ParseProviderString(const WCHAR* text, long long& maxPages);

// Opens the file of an initialised data source as a new SQLite handle (no
// creation). Reports the failure and returns null.
sqlite3* OpenDatabase(const DataSourceState& state, REFIID iid);

// A session: its own SQLite handle, its local transaction and its commands.
HRESULT CreateSessionObject(std::shared_ptr<const DataSourceState> state, REFIID riid, IUnknown** session);

}  // namespace vx::sqlce
