#include "data/CmImpExp.h"

#include <memory>
#include <string>

#include "common/CmDynArray.h"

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

void AppendName(CstrBuf& sql, const WCHAR* name) {
  // Each dotted part as a quoted name: a table name from a file is outside text.
  std::u16string all(name ? name : u"");
  for (size_t at = 0; at <= all.size();) {
    size_t end = all.find(u'.', at);
    if (end == std::u16string::npos) end = all.size();
    if (at) sql.AppendChar(u'.');
    sql.AppendChar(u'"');
    for (size_t i = at; i < end; ++i) {
      if (all[i] == u'"') sql.AppendChar(u'"');
      sql.AppendChar(all[i]);
    }
    sql.AppendChar(u'"');
    at = end + 1;
  }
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
    CstrBuf source(da.Extract(info, 2, 0, 0));
    CstrBuf dest(da.Extract(info, 3, 0, 0));
    if (dest.IsEmpty()) dest.SetText(source.GetText());
    const int mode = Decimal(da.Extract(info, 4, 0, 0));
    const bool withData = Decimal(da.Extract(info, 5, 0, 0)) != 0;
    const std::u16string query = Trimmed(da.Extract(info, 10, 0, 0) ? da.Extract(info, 10, 0, 0) : u"");
    const std::u16string columns = Trimmed(da.Extract(info, 11, 0, 0) ? da.Extract(info, 11, 0, 0) : u"");
    const std::u16string keys = Trimmed(da.Extract(info, 13, 0, 0) ? da.Extract(info, 13, 0, 0) : u"");
    if (source.IsEmpty() || mode > 2) return Fail(u"no source table");
    CstrBuf sql;
    if (Upper(query.substr(0, 7)) == u"SELECT ") {
      sql.SetText(query.c_str());
    } else {
      const std::u16string upper = Upper(columns);
      sql.SetText(u"select ");
      sql.Append(columns.empty() || upper == u"ALL" || upper == u"*" ? u"*" : columns.c_str());
      sql.Append(u" from ");
      AppendName(sql, source.GetText());
      if (!query.empty()) {
        sql.Append(u" where ");
        sql.Append(query.c_str());
      }
    }
    std::unique_ptr<CDBRecordset> rs(conn->CreateRecordset());
    if (!rs || !rs->Open(conn, sql.GetText(), 3, 1, 0)) return Fail(u"the source could not be read");
    const LONG n = rs->GetFieldCount();
    bool ok = file.WriteByte(kTable) && file.WriteString(dest.GetText()) && file.WriteByte(mode) &&
              file.WriteByte(withData ? 1 : 0) && file.WriteByte(kNames) && file.WriteShort(n);
    for (LONG i = 0; ok && i < n; ++i) {
      VARTYPE vt = VT_EMPTY;
      LONG code = 0;
      rs->GetFieldType(i, vt, code);
      ok = file.WriteString(rs->GetFieldName(i)) && file.WriteShort(vt) &&
           file.WriteBool(InList(keys, rs->GetFieldName(i)));
    }
    if (ok && withData) {
      ok = file.WriteByte(kData);
      for (rs->MoveFirst(); ok && !rs->IsEOF(); rs->MoveNext()) {
        ok = file.WriteByte(kRow);
        for (LONG i = 0; ok && i < n; ++i) {
          Value value;
          rs->GetValue(i, &value.v, true);
          ok = file.WriteVariant(&value.v);
        }
      }
      ok = ok && file.WriteByte(kDataEnd);
    }
    ok = ok && file.WriteByte(kEnd);
    rs->Close();
    return ok || Fail(u"the data file could not be written");
  } catch (...) {
    return Fail(u"export failed");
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
    if (section == kFull) file.ReadInt();  // the signature
    const SHORT n = file.ReadShort();
    if (n <= 0) return false;
    for (SHORT i = 0; i < n; ++i) {
      Column c;
      if (!file.ReadString(c.name) || c.name.IsEmpty() || !file.HasMore()) return false;
      c.vt = static_cast<VARTYPE>(file.ReadShort());
      if (section == kFull)
        for (int k = 0; k < 6; ++k) file.ReadShort();  // data type, size, flags, precision, scale, nullable
      if (section == kFull) file.ReadBool();  // index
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
    if (!conn->BeginTrans()) return Fail(u"BeginTrans");
    if (!Apply(conn, table, name.GetText())) {
      conn->RollbackTrans();
      return false;
    }
    return conn->CommitTrans() || Fail(u"CommitTrans");
  } catch (...) {
    return Fail(u"import failed");
  }
}

bool CmImpExp::Apply(CDBConn* conn, const Table& table, const WCHAR* name) {
  CstrBuf sql;
  if (table.createMode == 2) {
    sql.SetText(u"drop table if exists ");
    AppendName(sql, name);
    if (!conn->Execute(sql.GetText())) return Fail(u"the table could not be dropped");
  }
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
  for (const auto& row : table.rows) {
    // A row with the key of one already there replaces it.
    if (!keys.IsEmpty()) {
      CstrBuf del(u"delete from ");
      AppendName(del, name);
      const WCHAR* joint = u" where ";
      for (size_t i = 0; i < table.columns.size(); ++i) {
        if (!table.columns[i].key) continue;
        VARIANT text;
        VariantInit(&text);
        if (FAILED(VariantChangeType(&text, const_cast<VARIANT*>(&row[i].v), 0, VT_BSTR))) return Fail(u"bad key");
        del.Append(joint);
        AppendName(del, table.columns[i].name.GetText());
        del.Append(u" = '");
        for (const WCHAR* p = text.bstrVal ? text.bstrVal : u""; *p; ++p) {
          if (*p == u'\'') del.AppendChar(u'\'');
          del.AppendChar(*p);
        }
        del.AppendChar(u'\'');
        VariantClear(&text);
        joint = u" and ";
      }
      if (!conn->Execute(del.GetText())) return Fail(u"an existing row could not be replaced");
    }
    CstrBuf select(u"select * from ");
    AppendName(select, name);
    select.Append(u" where 0 = 1");
    if (!rs || !rs->Open(conn, select.GetText(), 2, 2, 0) || !rs->AddNew()) return Fail(u"the table could not be written");
    for (size_t i = 0; i < table.columns.size(); ++i)
      if (!rs->SetValue(table.columns[i].name.GetText(), &row[i].v)) return Fail(u"a value was refused");
    bool ok = rs->Update();
    rs->Close();
    if (!ok) return Fail(u"a row was refused");
  }
  return true;
}
