#include "data/CmImpExp.h"

#include <cstdio>
#include <memory>
#include <string>

#include "common/CmCrc32.h"
#include "common/CmDynArray.h"
#include "data/CSQLiteConn.h"
#include "platform/base/Utf16.h"

namespace {

constexpr BYTE kTable = 1, kFull = 2, kNames = 3, kData = 4, kDataEnd = 5, kRow = 6, kEnd = 7;

std::u16string Upper(std::u16string s) {
  for (auto& c : s) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  return s;
}

std::u16string Trimmed(const std::u16string& s) {
  size_t a = s.find_first_not_of(u' '), b = s.find_last_not_of(u' ');
  return a == std::u16string::npos ? std::u16string() : s.substr(a, b - a + 1);
}

bool InList(const std::u16string& list, const WCHAR* name) {
  const std::u16string n = Upper(name ? name : u"");
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find(u',', at);
    if (end == std::u16string::npos) end = list.size();
    if (!n.empty() && Upper(Trimmed(list.substr(at, end - at))) == n) return true;
    at = end + 1;
  }
  return false;
}

int Decimal(const WCHAR* text) {
  int v = 0;
  for (const WCHAR* p = text ? text : u""; *p >= u'0' && *p <= u'9' && v < 100000; ++p) v = v * 10 + (*p - u'0');
  return v;
}

const WCHAR* SqlType(VARTYPE vt) {
  if (vt & VT_ARRAY) return u"blob";
  switch (vt) {
    case VT_I2: case VT_I4: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8:
    case VT_INT: case VT_UINT: case VT_BOOL:
      return u"integer";
    case VT_R4: case VT_R8: case VT_CY: case VT_DECIMAL: case VT_DATE:
      return u"real";
    default:
      return u"text";
  }
}

// brackets: the Access dialect, whose names stand between "[" and "]" (a
// name there cannot hold "]", which is dropped).
void AppendName(CstrBuf& sql, const WCHAR* name, bool brackets = false) {
  // Each dotted part as a quoted name: a table name from a file is outside text.
  std::u16string all(name ? name : u"");
  const WCHAR open = brackets ? u'[' : u'"', close = brackets ? u']' : u'"';
  for (size_t at = 0; at <= all.size();) {
    size_t end = all.find(u'.', at);
    if (end == std::u16string::npos) end = all.size();
    if (at) sql.AppendChar(u'.');
    sql.AppendChar(open);
    for (size_t i = at; i < end; ++i) {
      if (all[i] == close && brackets) continue;
      if (all[i] == close) sql.AppendChar(close);  // doubled inside double quotes
      sql.AppendChar(all[i]);
    }
    sql.AppendChar(close);
    at = end + 1;
  }
}

// How CREATE TABLE names a connection's types: the server names of the
// desktop build for a server database (Access with its own words), else the
// names the local database's engines read back as the column's own type.
struct TableDialect {
  bool access = false;
  bool serverNames = false;
};

TableDialect DialectOf(CDBConn* conn) {
  TableDialect d;
  CstrBuf name;
  conn->GetDBMSName(name);
  std::u16string upper(name.GetText() ? name.GetText() : u"");
  WStrUpperInPlace(upper.data());
  auto has = [&](const char16_t* part) { return upper.find(part) != std::u16string::npos; };
  d.access = !has(u"ORA") && !has(u"DB2") && (has(u"ACCESS") || has(u"MS JET"));
  // On a SQLite file every build takes the names that read back as written:
  // another type would fail the next import's signature and drop the table.
  d.serverNames = CDBConn::GetBuild() == CDBBuild::kDesktop && !dynamic_cast<CSQLiteConn*>(conn);
  return d;
}

// How a date key value is written into a condition, by the kind of database.
enum class DateKey { kQuoted, kHashes, kToDate, kNumber };

DateKey DateKeyOf(CDBConn* conn) {
  CstrBuf dbms;
  // The SQLite engine stores a date as its day number: its text would never match.
  if (conn->GetDBMSName(dbms) && Upper(dbms.GetText()) == u"SQLITE") return DateKey::kNumber;
  if (conn->GetDialect() == 1) return DateKey::kHashes;  // Access
  if (conn->GetDialect() == 5) return DateKey::kToDate;  // Oracle
  return DateKey::kQuoted;
}

// One key value as SQL: texts quoted with their quotes doubled (they come from
// a file). False when the value has no text.
bool AppendKeyValue(CstrBuf& sql, const VARIANT& value, DateKey dates) {
  const bool date = value.vt == VT_DATE || value.vt == VT_FILETIME;
  if (date && dates == DateKey::kNumber) {
    VARIANT number;
    VariantInit(&number);
    if (FAILED(VariantChangeType(&number, const_cast<VARIANT*>(&value), 0, VT_R8))) return false;
    char digits[40];
    std::snprintf(digits, sizeof digits, "%.17g", number.dblVal);
    sql.Append(Utf8ToUtf16(digits).c_str());
    return true;
  }
  VARIANT text;
  VariantInit(&text);
  if (FAILED(VariantChangeType(&text, const_cast<VARIANT*>(&value), 0, VT_BSTR))) return false;
  const bool hashes = date && dates == DateKey::kHashes, toDate = date && dates == DateKey::kToDate;
  sql.Append(hashes ? u"#" : toDate ? u"to_date('" : u"'");
  for (const WCHAR* p = text.bstrVal ? text.bstrVal : u""; *p; ++p) {
    if (*p == u'\'') sql.AppendChar(u'\'');
    sql.AppendChar(*p);
  }
  sql.Append(hashes ? u"#" : toDate ? u"')" : u"'");
  VariantClear(&text);
  return true;
}

// " where" and key column = value for each key column of the row; " where
// 0 = 1" for a table without keys, so that the select finds no row. False when
// a key value has no text.
bool AppendKeyCondition(CstrBuf& sql, const CmImpExp::Table& table, const std::vector<CmImpExp::Value>& row,
                        DateKey dates) {
  bool anyKey = false;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (!table.columns[i].key) continue;
    sql.Append(anyKey ? u" and " : u" where ");
    anyKey = true;
    AppendName(sql, table.columns[i].name.GetText());
    sql.Append(u" = ");
    if (!AppendKeyValue(sql, row[i].v, dates)) return false;
  }
  if (!anyKey) sql.Append(u" where 0 = 1");
  return true;
}

}  // namespace

bool CmImpExp::Fail(const WCHAR* text) {
  m_strError.SetText(text);
  return false;
}

bool CmImpExp::Export(CDBConn* conn, const WCHAR* info, CfileBuf& file) {
  try {
    if (!conn) return Fail(u"no connection");
    CmDynArray da;
    auto attr = [&](int n) { return Trimmed(da.Extract(info, n, 0, 0) ? da.Extract(info, n, 0, 0) : u""); };
    CstrBuf source(attr(2).c_str());
    CstrBuf dest(attr(3).c_str());
    if (dest.IsEmpty()) dest.SetText(source.GetText());
    const int mode = Decimal(da.Extract(info, 4, 0, 0));
    const bool withData = Decimal(da.Extract(info, 5, 0, 0)) != 0;
    const std::u16string query = attr(10), columns = attr(11), indexes = attr(12), keys = attr(13), trimmed = attr(14);
    const std::u16string firstWord = Upper(query.substr(0, query.find(u' ')));
    // A full select of its own needs no source table, unless the table's columns are described.
    if ((source.IsEmpty() && (mode != 0 || firstWord != u"SELECT")) || mode > 2) return Fail(u"no source table");
    const std::u16string upper = Upper(columns);
    const bool all = columns.empty() || upper == u"ALL" || upper == u"*";

    // With a create mode the record carries the columns as the engine describes them.
    std::vector<Column> defs;
    DWORD signature = 0;
    if (mode != 0) {
      std::u16string parts[3];  // catalog, schema, table
      std::u16string rest = source.GetText();
      for (int k = 2; k >= 0; --k) {
        const size_t dot = k ? rest.rfind(u'.') : std::u16string::npos;
        parts[k] = dot == std::u16string::npos ? rest : rest.substr(dot + 1);
        rest = dot == std::u16string::npos ? std::u16string() : rest.substr(0, dot);
        if (dot == std::u16string::npos) break;
      }
      std::unique_ptr<CDBSchema> schema(conn->CreateSchema());
      const WCHAR* restrictions[] = {parts[0].empty() ? nullptr : parts[0].c_str(),
                                     parts[1].empty() ? nullptr : parts[1].c_str(), parts[2].c_str()};
      if (!schema || !schema->Open(conn, kSchemaColumns, 3, restrictions))
        return Fail(u"the source's columns could not be read");
      CstrBuf name, description;
      LONG type = 0, type2 = 0, size = 0, precision = 0, scale = 0, nullable = 0, flags = 0;
      while (schema->GetColumns(name, description, type, type2, size, precision, scale, nullable, flags)) {
        if (!all && !InList(columns, name.GetText())) continue;
        bool seen = false;
        for (const auto& d : defs) seen = seen || Upper(d.name.GetText()) == Upper(name.GetText());
        if (seen) continue;
        Column c;
        c.name.SetText(name.GetText());
        c.vt = MapType(type);
        c.key = InList(keys, name.GetText());
        c.index = InList(indexes, name.GetText());
        c.dataType = static_cast<SHORT>(type);
        c.size = static_cast<SHORT>(size);
        c.flags = static_cast<SHORT>(flags);
        c.precision = static_cast<SHORT>(precision);
        c.scale = static_cast<SHORT>(scale);
        c.nullable = static_cast<SHORT>(nullable);
        signature = AddColumnSignature(signature, type, size, flags, precision, scale, nullable);
        defs.push_back(std::move(c));
      }
      schema->Close();
      if (defs.empty()) return Fail(u"the source has none of the columns");
    }

    CstrBuf sql;
    if (firstWord == u"SELECT") {
      sql.SetText(query.c_str());
    } else {
      sql.SetText(u"select ");
      if (mode != 0) {
        for (size_t i = 0; i < defs.size(); ++i) {
          if (i) sql.AppendChar(u',');
          AppendName(sql, defs[i].name.GetText());
        }
      } else {
        sql.Append(all ? u"*" : columns.c_str());
      }
      sql.Append(u" from ");
      AppendName(sql, source.GetText());
      if (!query.empty()) {
        sql.Append(firstWord == u"WHERE" ? u" " : u" where ");
        sql.Append(query.c_str());
      }
    }
    std::unique_ptr<CDBRecordset> rs;
    if (withData || mode == 0) {
      rs.reset(conn->CreateRecordset());
      if (!rs || !rs->Open(conn, sql.GetText(), 3, 1, 0)) return Fail(u"the source could not be read");
    }
    if (mode == 0) {
      // Names and value types as the query's fields give them.
      const LONG n = withData ? rs->GetFieldCount() : 0;
      for (LONG i = 0; i < n; ++i) {
        Column c;
        c.name.SetText(rs->GetFieldName(i));
        LONG code = 0;
        rs->GetFieldType(i, c.vt, code);
        c.key = InList(keys, c.name.GetText());
        defs.push_back(std::move(c));
      }
    }
    bool ok = file.WriteByte(kTable) && file.WriteString(dest.GetText()) && file.WriteByte(mode) &&
              file.WriteByte(withData ? 1 : 0);
    if (mode != 0) {
      ok = ok && file.WriteByte(kFull) && file.WriteInt(static_cast<LONG>(signature)) &&
           file.WriteShort(static_cast<int>(defs.size()));
      for (const auto& c : defs)
        ok = ok && file.WriteString(c.name.GetText()) && file.WriteShort(c.vt) && file.WriteShort(c.dataType) &&
             file.WriteShort(c.size) && file.WriteShort(c.flags) && file.WriteShort(c.precision) &&
             file.WriteShort(c.scale) && file.WriteShort(c.nullable) && file.WriteBool(c.index) &&
             file.WriteBool(c.key);
    } else {
      ok = ok && file.WriteByte(kNames) && file.WriteShort(static_cast<int>(defs.size()));
      for (const auto& c : defs)
        ok = ok && file.WriteString(c.name.GetText()) && file.WriteShort(c.vt) && file.WriteBool(c.key);
    }
    if (ok && withData) {
      // Each column's field: by position for the query's own fields, else by name.
      std::vector<LONG> field(defs.size());
      for (size_t i = 0; i < defs.size(); ++i)
        field[i] = mode == 0 ? static_cast<LONG>(i) : rs->FindField(defs[i].name.GetText());
      ok = file.WriteByte(kData);
      LONG rows = 0;
      for (rs->MoveFirst(); ok && !rs->IsEOF(); rs->MoveNext()) {
        ok = file.WriteByte(kRow);
        for (size_t i = 0; ok && i < defs.size(); ++i) {
          Value value;
          if (field[i] < 0) {
            value.v.vt = VT_ERROR;
          } else if (rs->IsNull(field[i])) {
            value.v.vt = VT_NULL;  // not the 0 or empty text the engine may load it as
          } else if (InList(trimmed, defs[i].name.GetText())) {
            const WCHAR* text = rs->GetString(field[i], true);
            value.v.vt = VT_BSTR;
            value.v.bstrVal = SysAllocString(Trimmed(text ? text : u"").c_str());
          } else if (!rs->GetValue(field[i], &value.v, true)) {
            VariantClear(&value.v);
            value.v.vt = VT_ERROR;
          } else if (value.v.vt == VT_DECIMAL) {
            VariantChangeType(&value.v, &value.v, 0, VT_BSTR);
          }
          ok = value.v.vt == VT_ERROR ? file.WriteShort(VT_ERROR) : file.WriteVariant(&value.v);
        }
        if (++rows % 100 == 0 && !PumpMessages()) break;
      }
      // A row that could not be read ends the walk as the last one would:
      // a file of the rows before it is no export of the table.
      if (ok && rs->HasFailed()) {
        const std::u16string why = rs->GetErrorText();
        rs->Close();
        return Fail(why.empty() ? u"a row could not be read" : why.c_str());
      }
      ok = ok && file.WriteByte(kDataEnd);
    }
    ok = ok && file.WriteByte(kEnd);
    if (rs) rs->Close();
    return ok || Fail(u"the data file could not be written");
  } catch (...) {
    return Fail(u"export failed");
  }
}

DWORD CmImpExp::AddColumnSignature(DWORD crc, LONG dataType, LONG size, LONG flags, LONG precision, LONG scale,
                                   LONG nullable) {
  for (LONG value : {dataType, size, flags, precision, scale, nullable}) {
    const DWORD v = static_cast<DWORD>(value);
    const BYTE bytes[4] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                           static_cast<BYTE>(v >> 24)};
    crc = CmCrc32(bytes, 4, crc);
  }
  return crc;
}

DWORD CmImpExp::TableSignature(CDBConn* conn, const WCHAR* table) {
  const std::u16string name = table ? table : u"";
  const size_t dot = name.rfind(u'.');
  const std::u16string owner = dot == std::u16string::npos ? std::u16string() : name.substr(0, dot);
  const std::u16string bare = dot == std::u16string::npos ? name : name.substr(dot + 1);
  std::unique_ptr<CDBSchema> schema(conn ? conn->CreateSchema() : nullptr);
  const WCHAR* restrictions[] = {nullptr, owner.empty() ? nullptr : owner.c_str(), bare.c_str()};
  DWORD crc = 0;
  if (!schema || !schema->Open(conn, kSchemaColumns, 3, restrictions)) return 0;
  CstrBuf column, description;
  LONG type = 0, type2 = 0, size = 0, precision = 0, scale = 0, nullable = 0, flags = 0;
  while (schema->GetColumns(column, description, type, type2, size, precision, scale, nullable, flags))
    crc = AddColumnSignature(crc, type, size, flags, precision, scale, nullable);
  schema->Close();
  return crc;
}

VARTYPE CmImpExp::MapType(LONG t) {
  switch (t) {
    case 2: case 3: case 5: case 6: return static_cast<VARTYPE>(t);
    case 4: case 131: case 136: case 139: return 4;
    case 7: case 133: case 134: case 135: return 7;
    case 8: case 129: case 130: case 200: case 202: return 8;
    case 9: case 10: case 11: case 13: case 14: case 16: case 17: case 18: case 19: case 20: case 21: case 72:
      return static_cast<VARTYPE>(t);
    case 12: case 138: return 12;
    case 64: case 137: return 64;
    case 128: case 204: case 205: return 65;
    case 132: return 29;
    case 201: case 203: return 4095;
    default: return 0;
  }
}

const WCHAR* CmImpExp::TypeName(LONG t, bool serverNames, bool access) {
  return serverNames ? ServerTypeName(t, access) : LocalTypeName(t);
}

// The server databases' names.
const WCHAR* CmImpExp::ServerTypeName(LONG t, bool access) {
  switch (t) {
    case 0: return u"Empty";
    case 2: return u"smallint";
    case 3: return u"int";
    case 4: return u"real";
    case 5: return u"float";
    case 6: return u"money";
    case 7: case 64: case 135: return u"datetime";
    case 8: return u"BSTR";
    case 9: return u"IDispatch";
    case 10: return u"Error";
    case 11: return u"bit";
    case 12: return u"Variant";
    case 13: return u"IUnknown";
    case 14: return u"Decimal";
    case 16: return u"TinyInt";
    case 17: return u"UnsignedTinyInt";
    case 18: return u"UnsignedSmallInt";
    case 19: return u"UnsignedInt";
    case 20: return u"bigint";
    case 21: return u"UnsignedBigInt";
    case 72: return u"uniqueidentifier";
    case 128: return u"image";
    case 129: return u"char";
    case 130: return access ? u"text" : u"nvarchar";
    case 131: return u"decimal";
    case 132: return u"UserDefined";
    case 133: return u"DBDate";
    case 134: return u"DBTime";
    case 136: return u"Chapter";
    case 138: return u"PropVariant";
    case 139: return u"numeric";
    case 200: return u"varchar";
    case 201: return u"LongVarChar";
    case 202: return u"nvarchar";
    case 203: return u"LongVarWChar";
    case 204: case 205: return u"varbinary";
    case 8192: return u"Array";
    case -22: return u"XMLData";
    case -21: return u"StructureEx";
    case -20: return u"Class";
    case -19: return u"Property";
    case -18: return u"Method";
    case -17: return u"Table";
    case -16: return u"Structure";
    default: return u"";
  }
}

// The local database's names. Where the engine would read a name back as
// another type (a real as smallint, variable texts and binaries as
// unsupported), the name that reads back as the column's own type is used, so
// a table made from a file passes the signature check of the next import.
const WCHAR* CmImpExp::LocalTypeName(LONG t) {
  switch (t) {
    case 0: return u"Empty";
    case 2: case 18: return u"smallint";
    case 4: return u"real";
    case 3: case 19: return u"int";
    case 5: case 14: return u"float";
    case 6: return u"money";
    case 7: case 64: case 133: case 134: return u"datetime";
    case 135: return u"timestamp";
    case 8: case 129: case 130: case 202: return u"nvarchar";
    case 200: return u"varchar";
    case 201: return u"text";
    case 203: return u"ntext";
    case 11: return u"bit";
    case 16: case 17: return u"TinyInt";
    case 20: return u"bigint(8)";
    case 21: return u"BigInt";
    case 72: return u"uniqueidentifier";
    case 128: return u"image";
    case 131: case 139: return u"numeric";
    case 204: case 205: return u"varbinary";
    default: return u"unsupported";
  }
}

bool CmImpExp::ReadTableRecord(CfileBuf& file, Table& out) {
  try {
    out = Table();
    if (!file.HasMore() || file.ReadByte() != kTable) return false;
    if (!file.ReadString(out.name) || out.name.IsEmpty() || !file.HasMore()) return false;
    out.createMode = file.ReadByte();
    if (out.createMode > 2 || !file.HasMore()) return false;
    out.hasData = file.ReadByte() != 0;
    if (!file.HasMore()) return false;
    const BYTE section = file.ReadByte();
    if (section != kFull && section != kNames) return false;
    out.full = section == kFull;
    if (out.full) out.signature = static_cast<DWORD>(file.ReadInt());
    const SHORT n = file.ReadShort();
    // An export of a query without rows writes its names-only section with no names.
    if (n < 0 || (n == 0 && out.full)) return false;
    for (SHORT i = 0; i < n; ++i) {
      Column c;
      if (!file.ReadString(c.name) || c.name.IsEmpty() || !file.HasMore()) return false;
      c.vt = static_cast<VARTYPE>(file.ReadShort());
      if (out.full) {
        for (SHORT* field : {&c.dataType, &c.size, &c.flags, &c.precision, &c.scale, &c.nullable}) *field = file.ReadShort();
        c.index = file.ReadBool();
      }
      if (!file.HasMore()) return false;
      c.key = file.ReadBool();
      out.columns.push_back(std::move(c));
    }
    if (out.hasData) {
      if (!file.HasMore() || file.ReadByte() != kData) return false;
      for (;;) {
        if (!file.HasMore()) return false;
        const BYTE lead = file.ReadByte();
        if (lead == kDataEnd) break;
        if (lead != kRow) return false;
        std::vector<Value> row(static_cast<size_t>(n));
        for (auto& value : row)
          if (!file.ReadVariant(&value.v)) return false;
        out.rows.push_back(std::move(row));
      }
    }
    return file.HasMore() && file.ReadByte() == kEnd;
  } catch (...) {
    return false;
  }
}

bool CmImpExp::ImportTable(CDBConn* conn, CfileBuf& file, const WCHAR* db, const WCHAR* owner) {
  try {
    if (!conn) return Fail(u"no connection");
    Table table;
    // Read and check the whole record before the database is touched.
    if (!ReadTableRecord(file, table)) return Fail(u"the data file is damaged");
    CstrBuf name;
    if (std::u16string(table.name.GetText()).find(u'.') == std::u16string::npos) {
      for (const WCHAR* prefix : {db, owner})
        if (prefix && *prefix) {
          name.Append(prefix);
          name.AppendChar(u'.');
        }
    }
    name.Append(table.name.GetText());
    // All or nothing, inside the caller's transaction when one is open: the
    // caller's rollback then takes the table back too.
    if (!conn->SetSavepoint()) return Fail(u"BeginTrans");
    if (!Apply(conn, table, name.GetText())) {
      conn->RollbackToSavepoint();
      return false;
    }
    if (conn->ReleaseSavepoint()) return true;
    conn->RollbackToSavepoint();
    return Fail(u"CommitTrans");
  } catch (...) {
    return Fail(u"import failed");
  }
}

// A column's type in CREATE TABLE: its name with the size or the precision
// and scale. A size of 0 is no limit: an unlimited text of the server names
// is "ntext" ("MEMO" in Access), any other type stands alone, never with a
// length of 0.
std::u16string CmImpExp::ColumnType(const Column& c, bool serverNames, bool access) {
  LONG type = c.dataType;
  if (type == 129 && !(c.flags & 0x10)) type = 130;  // not fixed length
  std::u16string text = TypeName(type, serverNames, access);
  const bool sized = type == 8 || type == 12 || type == 129 || type == 130 || type == 200 || type == 202;
  if (sized && c.size > 0) {
    text += u"(" + Utf8ToUtf16(std::to_string(c.size)) + u")";
  } else if (sized && serverNames) {
    if (WStrCmpI(text.c_str(), u"nvarchar") == 0) text = u"ntext";
    if (WStrCmpI(text.c_str(), u"text") == 0) text = u"MEMO";
  } else if (type == 131) {
    text += u"(" + Utf8ToUtf16(std::to_string(c.precision)) + u"," + Utf8ToUtf16(std::to_string(c.scale)) + u")";
  }
  return text;
}

bool CmImpExp::CreateTable(CDBConn* conn, const Table& table, const WCHAR* name) {
  const TableDialect dialect = DialectOf(conn);
  CstrBuf sql(dialect.access ? u"drop table " : u"drop table if exists ");
  AppendName(sql, name, dialect.access);
  conn->Execute(sql.GetText());
  sql.SetText(u"CREATE TABLE ");
  AppendName(sql, name, dialect.access);
  sql.Append(u" (");
  int keys = 0;
  for (const Column& c : table.columns) keys += c.key ? 1 : 0;
  CstrBuf keyList;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const Column& c = table.columns[i];
    if (i) sql.Append(u", ");
    AppendName(sql, Trimmed(c.name.GetText()).c_str(), dialect.access);
    sql.AppendChar(u' ');
    sql.Append(ColumnType(c, dialect.serverNames, dialect.access).c_str());
    // One key column is marked where it stands; several make one key together.
    if (c.key && keys == 1) sql.Append(u" PRIMARY KEY");
    if (c.key) {
      if (!keyList.IsEmpty()) keyList.Append(u", ");
      AppendName(keyList, Trimmed(c.name.GetText()).c_str(), dialect.access);
    }
  }
  if (keys > 1) {
    sql.Append(u", PRIMARY KEY (");
    sql.Append(keyList.GetText());
    sql.AppendChar(u')');
  }
  sql.AppendChar(u')');
  if (!conn->Execute(sql.GetText())) return Fail(u"the table could not be made");
  for (const Column& c : table.columns) {
    if (!c.index) continue;
    std::u16string index = u"INDEX_" + std::u16string(name) + u"_" + Trimmed(c.name.GetText());
    for (auto& u : index)
      if (u == u'.') u = u'_';
    CstrBuf create(u"CREATE INDEX ");
    AppendName(create, index.c_str(), dialect.access);
    create.Append(u" ON ");
    AppendName(create, name, dialect.access);
    create.AppendChar(u'(');
    AppendName(create, Trimmed(c.name.GetText()).c_str(), dialect.access);
    create.Append(u" ASC)");
    if (!conn->Execute(create.GetText())) return Fail(u"an index could not be made");
  }
  return true;
}

bool CmImpExp::Apply(CDBConn* conn, const Table& table, const WCHAR* name) {
  CstrBuf sql;
  if (table.full && table.createMode == 2) {
    if (!CreateTable(conn, table, name)) return false;
  } else if (table.full && table.createMode == 1) {
    // The table stays when it is laid out as the file's was; otherwise (or missing) it is made anew.
    if (TableSignature(conn, name) != table.signature && !CreateTable(conn, table, name)) return false;
  }
  // Names alone say too little to make a table over one that exists: their
  // create mode is not acted on, and without names there is nothing to write.
  if (table.columns.empty()) return true;
  sql.SetText(u"create table if not exists ");
  AppendName(sql, name);
  sql.Append(u" (");
  CstrBuf keys;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const Column& c = table.columns[i];
    if (i) sql.Append(u", ");
    AppendName(sql, c.name.GetText());
    sql.AppendChar(u' ');
    sql.Append(SqlType(c.vt));
    if (c.key) {
      if (!keys.IsEmpty()) keys.Append(u", ");
      AppendName(keys, c.name.GetText());
    }
  }
  if (!keys.IsEmpty()) {
    sql.Append(u", primary key (");
    sql.Append(keys.GetText());
    sql.AppendChar(u')');
  }
  sql.AppendChar(u')');
  if (!conn->Execute(sql.GetText())) return Fail(u"the table could not be made");
  std::unique_ptr<CDBRecordset> rs(conn->CreateRecordset());
  if (!rs) return Fail(u"the table could not be written");
  const DateKey dates = DateKeyOf(conn);
  for (const auto& row : table.rows) {
    // A row with the key of one already there is updated in place, so a null
    // in the file leaves that field as it was; any other row is added.
    CstrBuf select(u"select * from ");
    AppendName(select, name);
    if (!AppendKeyCondition(select, table, row, dates)) return Fail(u"a key value could not be read as text");
    if (!rs->Open(conn, select.GetText(), 2, 2, 0)) return Fail(u"the table could not be written");
    const bool found = !keys.IsEmpty() && !rs->IsEOF();
    if (!found && !rs->AddNew()) {
      rs->Close();
      return Fail(u"the table could not be written");
    }
    bool ok = true;
    for (size_t i = 0; ok && i < table.columns.size(); ++i) {
      if (row[i].v.vt == VT_NULL || row[i].v.vt == VT_ERROR) continue;
      ok = rs->SetValue(table.columns[i].name.GetText(), &row[i].v);
    }
    if (!ok) {
      rs->Close();
      return Fail(u"a value was refused");
    }
    ok = rs->Update();
    rs->Close();
    if (!ok) return Fail(u"a row was refused");
  }
  return true;
}
