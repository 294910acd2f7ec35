// The provider's rowsets: the rows of one statement, of one table or of a
// schema listing, read into memory when the rowset is made so that the
// session's handle is free again at once. Rows are fetched forward only.
//
// A table rowset (OpenRowset) shows the row identifier as a bookmark column 0
// and, when asked for changes, writes inserted, changed and deleted rows back
// to its table. Rowsets of statements and schema listings are read-only.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/oledb/provider/Provider.h"

namespace vx::sqlce {

// One stored value.
struct Cell {
  enum Kind { kNull, kInt, kReal, kText, kBlob } kind = kNull;
  long long i = 0;
  double r = 0;
  std::u16string text;
  std::vector<BYTE> blob;

  static Cell Int(long long v) { Cell c; c.kind = kInt; c.i = v; return c; }
  static Cell Text(std::u16string v) { Cell c; c.kind = kText; c.text = std::move(v); return c; }
  static Cell From(sqlite3_value* v);
};

// A date and time as the provider stores them: "YYYY-MM-DD HH:MM:SS" text
// ("YYYY-MM-DD" a date, "HH:MM:SS" a time on 1899-12-30).
struct Stamp {
  int y = 1899, mo = 12, d = 30, h = 0, mi = 0, s = 0;
};
// A stored value as a date and time: text in the stored forms, or a number
// of days as automation dates count them; false for anything else.
bool ParseStamp(const Cell& c, Stamp& t);
// The stored text of a date, a time or both.
Cell StampCell(const Stamp& t, bool date, bool time);

struct ColumnDef {
  std::u16string name;
  DBTYPE type = DBTYPE_WSTR;
  DBLENGTH size = 0;
  BYTE precision = 0xFF;
  BYTE scale = 0xFF;
  DBCOLUMNFLAGS flags = 0;
};

// The column description of a declared SQLite type ("nvarchar(40)",
// "numeric(10,2)", "ntext" ...). An empty declaration takes the storage class
// of a sample value (expressions have no declared type).
ColumnDef ColumnOfDeclaredType(const std::u16string& name, const char16_t* declared, int sampleClass);

// A read-only rowset over given columns and rows.
HRESULT CreateListRowset(std::vector<ColumnDef> columns, std::vector<std::vector<Cell>> rows, REFIID riid,
                         IUnknown** rowset);
// The rows of a prepared statement (stepped to its end here; not finalised).
HRESULT CreateStatementRowset(sqlite3* db, sqlite3_stmt* stmt, REFIID riid, IUnknown** rowset);
// The rows of a table with the row identifier as bookmark; `changeable`
// gives IRowsetChange meaning. The session (`owner`) is kept alive with it.
HRESULT CreateTableRowset(IUnknown* owner, sqlite3* db, const std::u16string& table, bool changeable, REFIID riid,
                          IUnknown** rowset);

// The schema listings of IDBSchemaRowset.
HRESULT CreateSchemaRowset(sqlite3* db, REFGUID schema, ULONG cRestrictions, const VARIANT* restrictions,
                           REFIID riid, IUnknown** rowset);

// "name" with embedded quotes doubled, as an SQL identifier.
std::u16string QuoteName(const std::u16string& name);

}  // namespace vx::sqlce
