// What a data source holds: its catalogs, tables and procedures handed one by
// one to an object of the caller, the description of one table or procedure
// (a schema record and its binary form), and the processing-option templates
// of a JD Edwards source on DB2 (table F98301).
#include <string>
#include <vector>

#include "common/CmDynArray.h"
#include "common/Check.h"
#include "localdb/CioDB.h"
#include "localdb/CioScriptObject.h"
#include "platform/base/Utf16.h"

namespace {

// Building a std::u16string from a null pointer is undefined, so text that may be null goes
// through here before it is joined or copied.
const WCHAR* OrEmpty(const WCHAR* text) { return text ? text : u""; }

// The old string is freed first, so on entry *out must be null or a valid BSTR. Null text comes
// out as an allocated empty string, and a null out is ignored.
void SetBstr(BSTR* out, const WCHAR* text) {
  if (!out) return;
  SysFreeString(*out);
  *out = SysAllocString(OrEmpty(text));
}

// The pointer is set to null after the destroy, so a method that returns early leaves its caller
// no dangling array.
void ClearArray(SAFEARRAY** array) {
  if (array && *array) {
    SafeArrayDestroy(*array);
    *array = nullptr;
  }
}

// An entry's name without its ";" suffix.
std::u16string BareName(const WCHAR* name) {
  // "GetOrders;1" gives "GetOrders"; a name without a semicolon comes back whole.
  std::u16string n = OrEmpty(name);
  size_t semi = n.find(u';');
  return semi == std::u16string::npos ? n : n.substr(0, semi);
}

// Restriction values: a wildcard value is no restriction but a filter term.
struct Restrictions {
  std::vector<std::u16string> values;
  std::u16string filter;
  // Each call adds exactly one slot to values, since the reader takes restrictions by position.
  // Adding an empty owner and then the name "F98*" leaves two empty slots and the filter
  // TABLE_NAME like 'F98*'; a second wildcard is joined to it with "and".
  void Add(const WCHAR* column, const WCHAR* value) {
    std::u16string v = OrEmpty(value);
    if (v.find(u'*') != std::u16string::npos || v.find(u'%') != std::u16string::npos) {
      if (!filter.empty()) filter += u" and ";
      filter += std::u16string(column) + u" like '" + v + u"'";
      // The emptied value is still pushed below: skipping it would move the later restrictions
      // onto the wrong columns.
      v.clear();
    }
    values.push_back(v);
  }
  // An empty value becomes null, meaning no restriction. The pointers lead into the strings of
  // values, so this object must outlive them and nothing may be added while they are in use.
  std::vector<const WCHAR*> Pointers() const {
    std::vector<const WCHAR*> p;
    for (const auto& v : values) p.push_back(v.empty() ? nullptr : v.c_str());
    return p;
  }
};

// One entry of a listing for SchemaDetail, read before the receiver sees any:
// a receiver may use the same connection (describe a table, read a row),
// which reopens the shared schema reader or recordset under the listing.
struct SchemaEntry {
  std::u16string full, description, name, owner;
};

// Hands the entries to the receiver in order; only its cancel flag stops them.
void HandEntries(IDispatch* receiver, const std::vector<SchemaEntry>& entries) {
  CioScriptObject target(receiver);
  for (const SchemaEntry& e : entries) {
    // The flag is looked at after the call, so the entry during which the receiver cancels is the
    // last one it gets.
    target.SchemaDetail(e.full.c_str(), e.description.c_str(), e.name.c_str(), e.owner.c_str());
    if (target.Cancelled()) break;
  }
}

}  // namespace

// The reader is created at first use and then shared by the schema methods, so each of them must
// finish with one result before it opens the next. False means there is no connection or no reader
// could be made.
bool CioDB::EnsureSchema() {
  if (!m_pConn) return false;
  if (!m_pSchema) m_pSchema.reset(m_pConn->CreateSchema());
  return m_pSchema != nullptr;
}

CioSchemaForms::Source CioDB::SchemaSource(const WCHAR* id) const {
  CioSchemaForms::Source s;
  s.id = OrEmpty(id);
  s.sourceName = OrEmpty(m_conn.m_strSource.GetText());
  s.engineType = m_conn.m_nEngineType;
  s.access = m_conn.m_nSubtype == 1;
  return s;
}

// The two detail arrays run in parallel, and both may be null when details is 0. Null or empty
// values are left out, so the report names just the restrictions that were in force.
HRESULT CioDB::ReportSchema(const WCHAR* method, const WCHAR* const* detailNames, const WCHAR* const* detailValues,
                            int details, const WCHAR* filter) {
  CmErrorInfo record;
  MakeRecord(record, method, u"OpenSchema", m_pSchema ? m_pSchema->GetErrorText() : nullptr);
  if (filter && *filter) record.AddDescription(filter);
  for (int i = 0; i < details; ++i)
    if (detailValues[i] && *detailValues[i]) record.AddDetail(detailNames[i], detailValues[i], true);
  return ReportError(record, nullptr, true);
}

// Restrictions are collected, the reader is opened and filtered, its rows are copied out, and it
// is closed before the receiver hears of any. Tables and procedures differ in their column names,
// in the type slot and in the fetch call.
HRESULT CioDB::ListEntries(const WCHAR* method, bool tables, const WCHAR* type, const WCHAR* catalog,
                           const WCHAR* schema, const WCHAR* name, IDispatch* receiver) {
  Restrictions r;
  r.Add(tables ? u"TABLE_CATALOG" : u"PROCEDURE_CATALOG", catalog);
  r.Add(tables ? u"TABLE_SCHEMA" : u"PROCEDURE_SCHEMA", schema);
  r.Add(tables ? u"TABLE_NAME" : u"PROCEDURE_NAME", name);
  // The type goes in without the wildcard test and only when given, so a table listing has three
  // or four slots.
  if (tables && type && *type) r.values.emplace_back(type);
  if (!EnsureSchema()) return E_FAIL;
  // From here on r.values must not change, or these pointers would dangle.
  auto restrictions = r.Pointers();
  if (!m_pSchema->Open(m_pConn.get(), tables ? kSchemaTables : kSchemaProcedures,
                       static_cast<LONG>(restrictions.size()), restrictions.data())) {
    const WCHAR* names[] = {u"Catalog", u"Schema", u"Name", u"Type"};
    // A wildcard value is null here, as it went into the filter; the filter is passed along so
    // that the report still shows it. The fourth slot exists only when a type was given.
    const WCHAR* values[] = {restrictions[0], restrictions[1], restrictions[2],
                             restrictions.size() > 3 ? restrictions[3] : nullptr};
    return ReportSchema(method, names, values, tables ? 4 : 3, r.filter.c_str());
  }
  // The filter goes onto the opened result before the first row is fetched, so the loop below
  // meets only matching entries.
  if (!r.filter.empty()) {
    VARIANT filter;
    VariantInit(&filter);
    filter.vt = VT_BSTR;
    filter.bstrVal = SysAllocString(r.filter.c_str());
    m_pSchema->SetFilter(filter);
    // This also frees the string allocated for the filter.
    VariantClear(&filter);
  }
  std::vector<SchemaEntry> entries;
  CstrBuf owner, entry, entryType, description;
  for (;;) {
    const bool more = tables ? m_pSchema->GetTables(owner, entry, entryType, description)
                             : m_pSchema->GetProcedures(owner, entry, description);
    if (!more) break;
    const std::u16string bare = BareName(entry.GetText());
    std::u16string full = bare;
    // The prefixes go onto full alone; bare is handed over unqualified as the entry's name.
    if (m_bQualifySource) full = std::u16string(OrEmpty(m_conn.m_strSource.GetText())) + u"." + full;
    if (m_bQualifyOwner && owner.NotEmpty()) full = std::u16string(owner.GetText()) + u"." + full;
    entries.push_back({full, OrEmpty(description.GetText()), bare, OrEmpty(owner.GetText())});
  }
  // The reader has to be closed before the receiver runs, as the receiver may open it again for a
  // call of its own.
  m_pSchema->Close();
  HandEntries(receiver, entries);
  return S_OK;
}

// A closed connection answers S_OK without calling the receiver. An exception does not leave the
// method either: it is kept in m_strLastError and the answer is again S_OK.
STDMETHODIMP CioDB::GetTables(BSTR sType, BSTR sCatalog, BSTR sSchema, BSTR sName, IDispatch* pSchema) {
  try {
    CioDBConn::CallScope running(m_conn);
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    return ListEntries(u"GetTables", true, sType, sCatalog, sSchema, sName, pSchema);
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::GetTables");
  }
  return S_OK;
}

STDMETHODIMP CioDB::GetProcedures(BSTR sCatalog, BSTR sSchema, BSTR sName, IDispatch* pSchema) {
  try {
    CioDBConn::CallScope running(m_conn);
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    return ListEntries(u"GetProcedures", false, nullptr, sCatalog, sSchema, sName, pSchema);
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::GetProcedures");
  }
  return S_OK;
}

STDMETHODIMP CioDB::IndexCatalogs(BSTR* psCatalogs) {
  try {
    CioDBConn::CallScope running(m_conn);
    // The result is emptied before the first early return, so the caller never takes an old list
    // for the answer.
    SetBstr(psCatalogs, u"");
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    if (!EnsureSchema()) return E_FAIL;
    if (!m_pSchema->Open(m_pConn.get(), kSchemaCatalogs, 0, nullptr))
      return ReportSchema(u"IndexCatalogs", nullptr, nullptr, 0, nullptr);
    // Unlike the listings that copy everything first, this loop pumps messages while its result is
    // open. It therefore holds the reader as its own walk and goes through schema rather than
    // m_pSchema.
    Walked<CDBSchema> schema(*this, m_pSchema);
    CstrBuf all, name;
    for (int n = 1; schema->GetCatalogs(name); ++n) {
      // The mark goes in front of every name but the first, so three catalogs give two marks and
      // none at the end.
      if (n > 1) all.AppendChar(CmDynArray::kAttrMark);
      all.Append(OrEmpty(name.GetText()));
      // Messages are pumped after the 100th name, the 200th and so on. When the pump says stop,
      // the names gathered so far are still returned.
      if (n % 100 == 0 && !PumpMessages()) break;
    }
    schema->Close();
    SetBstr(psCatalogs, all.GetText());
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::IndexCatalogs");
  }
  return S_OK;
}

STDMETHODIMP CioDB::IndexTables(BSTR sCatalog, BSTR sOwner, IDispatch* pXPOBJ) {
  try {
    CioDBConn::CallScope running(m_conn);
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    if (!EnsureSchema()) return E_FAIL;
    const WCHAR* catalog = sCatalog && *sCatalog ? sCatalog : nullptr;
    const WCHAR* owner = sOwner && *sOwner ? sOwner : nullptr;
    // The slots are catalog, owner, name and type; the null in the third admits any name.
    const WCHAR* restrictions[] = {catalog, owner, nullptr, u"TABLE"};
    if (!m_pSchema->Open(m_pConn.get(), kSchemaTables, 4, restrictions)) {
      const WCHAR* names[] = {u"Catalog", u"Owner", u"Object"};
      const WCHAR* values[] = {catalog, owner, u"TABLE"};
      return ReportSchema(u"IndexTables", names, values, 3, nullptr);
    }
    // The names are read whole before the receiver sees the first (as SchemaEntry says why).
    std::vector<std::u16string> names;
    CstrBuf schema, entry, type, description;
    while (m_pSchema->GetTables(schema, entry, type, description)) {
      std::u16string name = BareName(entry.GetText());
      // The brackets go on before the owner does, so that they enclose the name alone: "Order
      // Items" of dbo becomes dbo.[Order Items]. The owner is added only when the caller did not
      // restrict the listing to one.
      if (name.find(u' ') != std::u16string::npos) name = u"[" + name + u"]";
      if (!owner && schema.NotEmpty()) name = std::u16string(schema.GetText()) + u"." + name;
      names.push_back(std::move(name));
    }
    m_pSchema->Close();
    CioScriptObject target(pXPOBJ);
    for (size_t i = 0; i < names.size(); ++i) {
      // The receiver counts from 1. Cancelling is tested before the pump, so a cancelled listing
      // pumps no more messages.
      const LONG n = static_cast<LONG>(i + 1);
      target.AddItem(n, names[i].c_str());
      if (target.Cancelled() || (n % 100 == 0 && !PumpMessages())) break;
    }
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::IndexTables");
  }
  return S_OK;
}

// Expects the three slots used for describing, which are catalog, owner and object; the catalog is
// not reported.
HRESULT CioDB::ReportDescribe(const WCHAR* method, const WCHAR* const* restrictions) {
  const WCHAR* names[] = {u"Owner", u"Object"};
  const WCHAR* values[] = {restrictions[1], restrictions[2]};
  return ReportSchema(method, names, values, 2, nullptr);
}

// EnsureSchema must have succeeded before this call. makeRecord reads the open rows, so the reader
// is closed only after it; the binary form is then built from the record's text and needs no
// reader.
HRESULT CioDB::Describe(const WCHAR* method, LONG schemaType, const WCHAR* const* restrictions,
                        const std::function<void(CstrBuf&)>& makeRecord, bool (*makeForm)(const WCHAR*, CbyteBuf&),
                        BSTR* psRecord, SAFEARRAY** psaBlob) {
  if (!m_pSchema->Open(m_pConn.get(), schemaType, 3, restrictions)) return ReportDescribe(method, restrictions);
  CstrBuf record;
  makeRecord(record);
  m_pSchema->Close();
  CbyteBuf form;
  makeForm(record.GetText(), form);
  SetBstr(psRecord, record.GetText());
  // The old pointer is overwritten without being freed, which is why the callers run ClearArray
  // first.
  if (psaBlob) *psaBlob = form.ToSafeArray();
  return S_OK;
}

STDMETHODIMP CioDB::GetTableSchema(BSTR sCatalog, BSTR sTable, BSTR sOwner, BSTR sId, BSTR* psRecord,
                                   SAFEARRAY** psaBlob) {
  try {
    SetBstr(psRecord, u"");
    ClearArray(psaBlob);
    if (IsNotOpen() || !sTable || !*sTable) return S_OK;
    m_conn.MarkStart();
    if (!EnsureSchema()) return E_FAIL;
    const WCHAR* restrictions[] = {sCatalog && *sCatalog ? sCatalog : nullptr, sOwner && *sOwner ? sOwner : nullptr,
                                   sTable};
    // The keys are read to the end before the columns because both use the one reader. If the key
    // query cannot be opened, the list stays empty and the table is described without keys.
    std::vector<std::u16string> keys;
    if (m_pSchema->Open(m_pConn.get(), kSchemaPrimaryKeys, 3, restrictions)) {
      CstrBuf key;
      while (m_pSchema->GetIndexColumns(key)) keys.emplace_back(OrEmpty(key.GetText()));
    }
    m_pSchema->Close();
    return Describe(
        u"GetTableSchema", kSchemaColumns, restrictions,
        [&](CstrBuf& record) { CioSchemaForms::TableRecord(*m_pSchema, keys, SchemaSource(sId), record); },
        &CioSchemaForms::TableForm, psRecord, psaBlob);
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::GetTableSchema");
  }
  return S_OK;
}

STDMETHODIMP CioDB::GetProcedureSchema(BSTR sCatalog, BSTR sProc, BSTR sOwner, BSTR sId, BSTR* psRecord,
                                       SAFEARRAY** psaBlob) {
  try {
    SetBstr(psRecord, u"");
    ClearArray(psaBlob);
    if (IsNotOpen() || !sProc || !*sProc) return S_OK;
    m_conn.MarkStart();
    if (!EnsureSchema()) return E_FAIL;
    // A first read tells whether the source counts the positions from 0; the
    // second, without the catalog, numbers the parameters from 1 either way.
    const bool convert = m_nDialect == 1;
    const WCHAR* owner = sOwner && *sOwner ? sOwner : nullptr;
    const WCHAR* first[] = {sCatalog && *sCatalog ? sCatalog : nullptr, owner, sProc};
    if (!m_pSchema->Open(m_pConn.get(), kSchemaProcedureParams, 3, first))
      return ReportDescribe(u"GetProcedureSchema", first);
    // Finding the offset uses up rows of the result, so the parameters are opened afresh for the
    // record itself.
    const LONG offset = CioSchemaForms::PositionOffset(*m_pSchema, convert);
    m_pSchema->Close();
    const WCHAR* second[] = {nullptr, owner, sProc};
    return Describe(
        u"GetProcedureSchema", kSchemaProcedureParams, second,
        [&](CstrBuf& record) { CioSchemaForms::ProcRecord(*m_pSchema, offset, convert, SchemaSource(sId), record); },
        &CioSchemaForms::ProcForm, psRecord, psaBlob);
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::GetProcedureSchema");
  }
  return S_OK;
}

STDMETHODIMP CioDB::GetProcOpts(IDispatch* pXPOBJ) {
  try {
    CioDBConn::CallScope running(m_conn);
    // For any other dialect this is a quiet success: the receiver is not called.
    if (IsNotOpen() || m_nDialect != 2) return S_OK;
    m_conn.MarkStart();
    if (!EnsureRecordset())
      return ReportCall(u"GetProcOpts", u"OpenSchema", u"GetProcOpts: Could not create record set", nullptr);
    if (!OpenShared(u"select DEVERS, DEPID, DETXT1 from F98301 where DETY = 'R'", m_nCursorType, -1, 0))
      return ReportCall(u"GetProcOpts", u"OpenSchema", u"GetProcOpts: SQL query error", nullptr);
    std::vector<SchemaEntry> entries;
    for (m_pRS->MoveFirst(); !m_pRS->IsEOF(); m_pRS->MoveNext()) {
      CstrBuf id(m_pRS->GetString(u"DEPID", false)), version(m_pRS->GetString(u"DEVERS", false));
      CstrBuf text(m_pRS->GetString(u"DETXT1", false));
      // Blanks around the key columns would end up inside the joined name. " P1 " and "V2  " give
      // "P1.V2", the form GetProcOptSchema splits again at the dot.
      id.TrimLeft();
      id.TrimRight();
      version.TrimLeft();
      version.TrimRight();
      std::u16string name = std::u16string(OrEmpty(id.GetText())) + u"." + OrEmpty(version.GetText());
      // The joined name serves as both full and short name, and the template's id takes the
      // owner's place.
      entries.push_back({name, OrEmpty(text.GetText()), name, OrEmpty(id.GetText())});
    }
    // Closed before the hand-out because the receiver may run a statement through the same shared
    // recordset.
    m_pRS->Close();
    HandEntries(pXPOBJ, entries);
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::GetProcOpts");
  }
  return S_OK;
}

STDMETHODIMP CioDB::GetProcOptSchema(BSTR sObjId, BSTR sDesc, BSTR* psSchema, SAFEARRAY** psaBlob) {
  try {
    if (IsNotOpen() || m_nDialect != 2) return S_OK;
    m_conn.MarkStart();
    if (!EnsureRecordset())
      return ReportCall(u"GetProcOptSchema", u"OpenSchema", u"GetProcOptSchema: Could not create record set", nullptr);
    const std::u16string id = OrEmpty(sObjId);
    const size_t dot = id.find(u'.');
    // Without a dot, substr takes the whole id as the template and the version stays empty.
    const std::u16string templ = id.substr(0, dot);
    std::u16string version;
    // The version ends at a second dot, if there is one: in "P1.V2.X" the dots are at 2 and 5, so
    // 5 - 2 - 1 = 2 characters give "V2". With no second dot the count is huge and substr stops at
    // the end of the text.
    if (dot != std::u16string::npos) version = id.substr(dot + 1, id.find(u'.', dot + 1) - dot - 1);
    // The id is the caller's text: it goes into the statement as literals with their apostrophes doubled.
    CstrBuf sql(u"select DEOPT#, DESQN, DEPAGE, DETXT1 from F98301 where DEPID = ");
    AppendQuoted(sql, templ.c_str());
    sql.Append(u" and DEVERS = ");
    AppendQuoted(sql, version.c_str());
    sql.Append(u" and DETY = 'O' order by DESQN");
    if (!OpenShared(sql.GetText(), m_nCursorType, -1, 0))
      return ReportCall(u"GetProcOptSchema", u"OpenSchema", u"GetProcOptSchema: SQL query error", nullptr);
    SetBstr(psSchema, u"");
    ClearArray(psaBlob);
    CstrBuf record;
    CioSchemaForms::StartRecord(record, OrEmpty(sDesc), m_conn.m_strSource.GetText(), id.c_str(),
                                m_conn.m_nEngineType, CioSchemaForms::kOptionsForm);
    // The number is the option's place in the sorted result, not its DESQN: sequences 10, 20 and
    // 30 become options 1, 2 and 3, each with its own sequence passed beside it.
    int number = 1;
    for (m_pRS->MoveFirst(); !m_pRS->IsEOF(); m_pRS->MoveNext(), ++number) {
      CstrBuf page(m_pRS->GetString(u"DEPAGE", false)), sequence(m_pRS->GetString(u"DESQN", false));
      CioSchemaForms::AddOption(record, number, m_pRS->GetString(u"DETXT1", false), static_cast<int>(page.ToLong()),
                                static_cast<int>(sequence.ToLong()));
    }
    m_pRS->Close();
    CbyteBuf form;
    // The form is made from the finished record text, so it must wait until the last option has
    // been added.
    CioSchemaForms::OptionsForm(record.GetText(), form);
    SetBstr(psSchema, record.GetText());
    if (psaBlob) *psaBlob = form.ToSafeArray();
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::GetProcOptSchema");
  }
  return S_OK;
}
