// The schema listings of a session: catalogs, tables, their columns and
// primary keys. SQLite files hold no procedures, so those listings are empty
// but still describe their columns, as a server's listings name them.
#include <sqlite3.h>

#include <algorithm>

#include "platform/base/Utf16.h"
#include "platform/oledb/provider/Rowset.h"

namespace vx::sqlce {

namespace {

// Describes one listing column. The size counts characters for text and bytes for fixed-width
// types, so DBTYPE_BOOL gets 2 (a VARIANT_BOOL is two bytes wide) and DBTYPE_UI4 falls to the
// default of 4. A type of another width, such as an 8-byte integer, would need its own case before
// a listing could use it.
ColumnDef Col(const char16_t* name, DBTYPE type) {
  ColumnDef c;
  c.name = name;
  c.type = type;
  c.flags = DBCOLUMNFLAGS_ISNULLABLE | DBCOLUMNFLAGS_MAYBENULL;
  switch (type) {
    case DBTYPE_WSTR: c.size = 128; break;
    case DBTYPE_BOOL: case DBTYPE_UI2: case DBTYPE_I2: c.size = 2; c.flags |= DBCOLUMNFLAGS_ISFIXEDLENGTH; break;
    default: c.size = 4; c.flags |= DBCOLUMNFLAGS_ISFIXEDLENGTH; break;
  }
  return c;
}

// Keeps the order of the list, which matters because the cells of a row are matched to these
// columns by position.
std::vector<ColumnDef> Cols(std::initializer_list<std::pair<const char16_t*, DBTYPE>> list) {
  std::vector<ColumnDef> out;
  for (const auto& [n, t] : list) out.push_back(Col(n, t));
  return out;
}



// The restriction at `i` as text; empty when absent or empty.
std::u16string Restriction(ULONG count, const VARIANT* r, ULONG i) {
  // The count is tested first, so the array is not touched when the caller passes no restrictions.
  // A VARIANT that is not a string, such as VT_EMPTY for a restriction left open, reads as no
  // restriction.
  if (i >= count || r[i].vt != VT_BSTR || !r[i].bstrVal) return {};
  return r[i].bstrVal;
}

// User tables (internal ones left out), in name order.
std::vector<std::u16string> Tables(sqlite3* db, const std::u16string& only) {
  std::vector<std::u16string> out;
  sqlite3_stmt* stmt = nullptr;
  // In LIKE a bare underscore matches any character, so it is escaped: "sqlite_sequence" is left
  // out, while a user table named "sqlites" stays in. The type test keeps views and indexes out.
  const char* sql =
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
      "ORDER BY name";
  // A failed prepare leaves the statement null, so there is nothing to finalise and the caller
  // gets an empty list.
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // SQLite owns this text and may drop it at the next step, so it is copied into a string at
    // once.
    const void* t = sqlite3_column_text16(stmt, 0);
    std::u16string name = t ? static_cast<const char16_t*>(t) : u"";
    // The whole name is compared, with no wildcards, and the list keeps the spelling found in the
    // database rather than the caller's.
    if (only.empty() || WStrCmpI(only.c_str(), name.c_str()) == 0) out.push_back(name);
  }
  sqlite3_finalize(stmt);
  return out;
}

struct TableColumn {
  std::u16string name, declared;
  bool notNull = false;
  int pk = 0;  // position in the primary key, 0 when not part of it
  bool hasDefault = false;
};

std::vector<TableColumn> ColumnsOfTable(sqlite3* db, const std::u16string& table) {
  std::vector<TableColumn> out;
  std::u16string sql = u"PRAGMA table_info(" + QuoteName(table) + u")";
  sqlite3_stmt* stmt = nullptr;
  // The length is wanted in bytes, two for each UTF-16 unit: the statement for a table T has 22
  // units, so 44 is passed.
  if (sqlite3_prepare16_v2(db, sql.c_str(), static_cast<int>(sql.size() * 2), &stmt, nullptr) != SQLITE_OK)
    return out;
  auto text = [&](int k) {
    const void* t = sqlite3_column_text16(stmt, k);
    return std::u16string(t ? static_cast<const char16_t*>(t) : u"");
  };
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    TableColumn c;
    c.name = text(1);
    c.declared = text(2);
    c.notNull = sqlite3_column_int(stmt, 3) != 0;
    // The default arrives as the text of its expression, so the test is for presence rather than
    // content: DEFAULT '' still counts as a default.
    c.hasDefault = sqlite3_column_type(stmt, 4) != SQLITE_NULL;
    c.pk = sqlite3_column_int(stmt, 5);
    out.push_back(std::move(c));
  }
  sqlite3_finalize(stmt);
  return out;
}

}  // namespace

// Picks the listing by its identifier, gathers all its rows first and then hands them over with
// their column descriptions. Restrictions 0 and 1, the catalog and schema, are not consulted; 2 is
// the table name, and 3 depends on the listing.
HRESULT CreateSchemaRowset(sqlite3* db, REFGUID schema, ULONG cr, const VARIANT* r, REFIID riid,
                           IUnknown** rowset) {
  try {
    std::vector<std::vector<Cell>> rows;
    if (schema == DBSCHEMA_CATALOGS) {
      // "main" is SQLite's own name for the database a connection was opened on. The default Cell
      // is a null, here the description.
      rows.push_back({Cell::Text(u"main"), Cell()});
      return CreateListRowset(Cols({{u"CATALOG_NAME", DBTYPE_WSTR}, {u"DESCRIPTION", DBTYPE_WSTR}}),
                              std::move(rows), riid, rowset);
    }
    if (schema == DBSCHEMA_TABLES) {
      // Restriction 3 is the table type here. Asking for another type, such as "VIEW", gives no
      // rows but still a rowset with its columns described.
      std::u16string type = Restriction(cr, r, 3);
      if (type.empty() || WStrCmpI(type.c_str(), u"TABLE") == 0)
        for (const auto& t : Tables(db, Restriction(cr, r, 2)))
          rows.push_back({Cell(), Cell(), Cell::Text(t), Cell::Text(u"TABLE"), Cell()});
      return CreateListRowset(Cols({{u"TABLE_CATALOG", DBTYPE_WSTR},
                                    {u"TABLE_SCHEMA", DBTYPE_WSTR},
                                    {u"TABLE_NAME", DBTYPE_WSTR},
                                    {u"TABLE_TYPE", DBTYPE_WSTR},
                                    {u"DESCRIPTION", DBTYPE_WSTR}}),
                              std::move(rows), riid, rowset);
    }
    if (schema == DBSCHEMA_COLUMNS) {
      std::u16string onlyColumn = Restriction(cr, r, 3);
      for (const auto& t : Tables(db, Restriction(cr, r, 2))) {
        long ordinal = 0;
        for (const auto& c : ColumnsOfTable(db, t)) {
          // Counted before the name filter, so asking for the third column alone still reports
          // position 3, not 1.
          ++ordinal;
          if (!onlyColumn.empty() && WStrCmpI(onlyColumn.c_str(), c.name.c_str()) != 0) continue;
          // No row is read here, so SQLITE_TEXT stands as the sample class for a column declared
          // without a type.
          ColumnDef d = ColumnOfDeclaredType(c.name, c.declared.c_str(), SQLITE_TEXT);
          bool text = d.type == DBTYPE_WSTR;
          bool numeric = d.type == DBTYPE_NUMERIC;
          DBCOLUMNFLAGS flags = d.flags | DBCOLUMNFLAGS_WRITE;
          // The declared type says nothing about NOT NULL, so both null flags are cleared here to
          // keep COLUMN_FLAGS in step with IS_NULLABLE below.
          if (c.notNull) flags &= ~(DBCOLUMNFLAGS_ISNULLABLE | DBCOLUMNFLAGS_MAYBENULL);
          // These 13 cells must stay in the order of the 13 columns described below. Length is
          // null unless the column is text, and precision and scale are null unless it is
          // DBTYPE_NUMERIC.
          rows.push_back({Cell(), Cell(), Cell::Text(t), Cell::Text(c.name), Cell::Int(ordinal),
                          Cell::Int(c.hasDefault ? 1 : 0), Cell::Int(flags), Cell::Int(c.notNull ? 0 : 1),
                          Cell::Int(d.type), text ? Cell::Int(static_cast<long long>(d.size)) : Cell(),
                          numeric ? Cell::Int(d.precision) : Cell(), numeric ? Cell::Int(d.scale) : Cell(),
                          Cell()});
        }
      }
      return CreateListRowset(Cols({{u"TABLE_CATALOG", DBTYPE_WSTR},
                                    {u"TABLE_SCHEMA", DBTYPE_WSTR},
                                    {u"TABLE_NAME", DBTYPE_WSTR},
                                    {u"COLUMN_NAME", DBTYPE_WSTR},
                                    {u"ORDINAL_POSITION", DBTYPE_UI4},
                                    {u"COLUMN_HASDEFAULT", DBTYPE_BOOL},
                                    {u"COLUMN_FLAGS", DBTYPE_UI4},
                                    {u"IS_NULLABLE", DBTYPE_BOOL},
                                    {u"DATA_TYPE", DBTYPE_UI2},
                                    {u"CHARACTER_MAXIMUM_LENGTH", DBTYPE_UI4},
                                    {u"NUMERIC_PRECISION", DBTYPE_UI2},
                                    {u"NUMERIC_SCALE", DBTYPE_I2},
                                    {u"DESCRIPTION", DBTYPE_WSTR}}),
                              std::move(rows), riid, rowset);
    }
    if (schema == DBSCHEMA_PRIMARY_KEYS) {
      for (const auto& t : Tables(db, Restriction(cr, r, 2))) {
        std::vector<std::pair<int, std::u16string>> keys;
        for (const auto& c : ColumnsOfTable(db, t))
          if (c.pk > 0) keys.emplace_back(c.pk, c.name);
        // Rows come in table order, not key order. For columns a, b with PRIMARY KEY (b, a) the
        // pairs are (2, a), (1, b); sorting on the position, which is why it comes first in the
        // pair, puts b before a.
        std::sort(keys.begin(), keys.end());
        for (const auto& [pos, name] : keys)
          rows.push_back({Cell(), Cell(), Cell::Text(t), Cell::Text(name), Cell::Int(pos), Cell()});
      }
      return CreateListRowset(Cols({{u"TABLE_CATALOG", DBTYPE_WSTR},
                                    {u"TABLE_SCHEMA", DBTYPE_WSTR},
                                    {u"TABLE_NAME", DBTYPE_WSTR},
                                    {u"COLUMN_NAME", DBTYPE_WSTR},
                                    {u"ORDINAL", DBTYPE_UI4},
                                    {u"PK_NAME", DBTYPE_WSTR}}),
                              std::move(rows), riid, rowset);
    }
    if (schema == DBSCHEMA_PROCEDURES)
      return CreateListRowset(Cols({{u"PROCEDURE_CATALOG", DBTYPE_WSTR},
                                    {u"PROCEDURE_SCHEMA", DBTYPE_WSTR},
                                    {u"PROCEDURE_NAME", DBTYPE_WSTR},
                                    {u"PROCEDURE_TYPE", DBTYPE_I2},
                                    {u"DESCRIPTION", DBTYPE_WSTR}}),
                              {}, riid, rowset);
    if (schema == DBSCHEMA_PROCEDURE_PARAMETERS)
      return CreateListRowset(Cols({{u"PROCEDURE_CATALOG", DBTYPE_WSTR},
                                    {u"PROCEDURE_SCHEMA", DBTYPE_WSTR},
                                    {u"PROCEDURE_NAME", DBTYPE_WSTR},
                                    {u"PARAMETER_NAME", DBTYPE_WSTR},
                                    {u"ORDINAL_POSITION", DBTYPE_UI2},
                                    {u"PARAMETER_TYPE", DBTYPE_UI2},
                                    {u"PARAMETER_HASDEFAULT", DBTYPE_BOOL},
                                    {u"PARAMETER_DEFAULT", DBTYPE_WSTR},
                                    {u"IS_NULLABLE", DBTYPE_BOOL},
                                    {u"DATA_TYPE", DBTYPE_UI2},
                                    {u"CHARACTER_MAXIMUM_LENGTH", DBTYPE_UI4},
                                    {u"CHARACTER_OCTET_LENGTH", DBTYPE_UI4},
                                    {u"NUMERIC_PRECISION", DBTYPE_UI2},
                                    {u"NUMERIC_SCALE", DBTYPE_I2},
                                    {u"DESCRIPTION", DBTYPE_WSTR},
                                    {u"TYPE_NAME", DBTYPE_WSTR},
                                    {u"LOCAL_TYPE_NAME", DBTYPE_WSTR}}),
                              {}, riid, rowset);

    // Reached when no branch above matched, so a new listing must be added before this line.
    return ReportError(E_INVALIDARG, 0, u"This schema rowset is not supported.", IID_IDBSchemaRowset);
  } catch (...) {
    // Exceptions must not cross the COM boundary, so whatever is thrown while rows are gathered,
    // typically a failed allocation, becomes a result code.
    return E_OUTOFMEMORY;
  }
}

}  // namespace vx::sqlce
