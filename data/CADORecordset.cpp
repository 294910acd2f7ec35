/*
 * Reads, edits and searches the rows of one ADO Recordset, and presents schema rowsets through the
 * same class. A Recordset arrives through Open, Find, Attach or AttachRecordset and is held in
 * m_rs; without one, reads answer empty values and edits answer false. OpenObject also fetches the
 * connection's scrambler, after which long texts are decoded in GetValue and encoded in SetValue.
 * Close drops the rows and the scrambler but leaves m_pConn, which Attach and Find build on.
 * CADOSchema wraps such a recordset and, for columns, first gathers the rows so that they can be
 * given in order of position.
 */
#include "data/CADORecordset.h"

#include <algorithm>

#include "common/Check.h"
#include "common/VarArgs.h"
#include "data/CADOConn.h"
#include "data/CDBCrypt.h"
#include "data/CSQLiteRecordset.h"
#include "platform/base/Utf16.h"
#include "platform/window/Reentry.h"

using namespace vx::ado;

namespace {

// A number literal: digits with one optional sign and point.
bool IsNumber(const WCHAR* s) {
  // "-1.5" and ".5" pass; "-", ".", "1.2.3" and "1e5" do not, since at least one digit is needed
  // and nothing but digits and one point may follow the sign.
  if (!s || !*s) return false;
  if (*s == u'-' || *s == u'+') ++s;
  bool digits = false, point = false;
  for (; *s; ++s) {
    if (*s >= u'0' && *s <= u'9') digits = true;
    else if (*s == u'.' && !point) point = true;
    else return false;
  }
  return digits;
}

// A value between delimiters other than apostrophes (#...#, to_date(...)):
// dates and times only.
bool IsPlainDate(const WCHAR* s) {
  // "2024-01-31 10:15" passes. A letter, an apostrophe or a "#" fails, so the value cannot end its
  // own delimiter. A null or empty value passes.
  for (; s && *s; ++s)
    if (!((*s >= u'0' && *s <= u'9') || *s == u'-' || *s == u'/' || *s == u':' || *s == u' ' || *s == u'.'))
      return false;
  return true;
}

}  // namespace

CADORecordset::CADORecordset() = default;
CADORecordset::~CADORecordset() { Close(); }

CADOConn* CADORecordset::AdoConn() const { return dynamic_cast<CADOConn*>(m_pConn); }

// Close runs first and also drops the scrambler, so rows attached here are read and written as
// they stand.
void CADORecordset::AttachRecordset(std::shared_ptr<Recordset> rs, CDBConn* conn) {
  Close();
  m_rs = std::move(rs);
  m_pConn = conn;
}

bool CADORecordset::Close() {
  if (m_rs) m_rs->Close();
  m_rs.reset();
  m_pCrypt = nullptr;
  m_bScramble = 0;
  return true;
}

bool CADORecordset::Open(CDBConn* conn, const WCHAR* sql, LONG cursorType, LONG lockType, LONG options) {
  return vx::Guard(m_strError, u"CADORecordset::Open", [&] {
    Close();
    auto* ado = dynamic_cast<CADOConn*>(conn);
    // Empties the connection's error list before the new attempt, so what GetError reads after a
    // failure comes from this open.
    if (ado) ado->ClearErrors(true);
    if (!ado || !ado->GetConnectionObject()) return false;
    m_pConn = conn;
    auto rs = std::make_unique<Recordset>();
    HRESULT hr = rs->Open(sql, ado->GetConnectionObject(), cursorType, lockType, options);
    if (FAILED(hr)) return false;
    // Kept only after a successful open; after a failure m_rs is null, and the reading methods
    // treat the recordset as having no rows.
    m_rs = std::move(rs);
    return true;
  });
}

bool CADORecordset::OpenObject(CDBConn* conn, LONG objectKind, const WCHAR* sql, LONG cursorType) {
  if (!Open(conn, sql, cursorType, 3, kOpenStatement)) return false;
  // Has to follow Open, whose Close resets both fields. The connection's owner data must be null
  // or a CDBCrypt, as the cast does not check it. conn itself cannot be null here, because Open
  // refuses that.
  m_pCrypt = static_cast<CDBCrypt*>(conn->GetOwnerData());
  m_bScramble = (m_pCrypt && m_pCrypt->IsActive(objectKind)) ? 1 : 0;
  return true;
}

bool CADORecordset::Attach(IUnknown* rowset) {
  return vx::Guard(m_strError, u"CADORecordset::Attach", [&] {
    // The rows go to the connection this recordset already has. An IRowset is refused without one;
    // a recordset object of this engine is taken even so, but IsOpen then answers false.
    CDBConn* conn = m_pConn;
    Close();
    // A recordset object this engine handed out (Detach) is taken back as it
    // is, open and where it stood.
    if (auto ours = vx::ado::RecordsetObject::Share(rowset)) {
      AttachRecordset(std::move(ours), conn);
      return true;
    }
    vx::ComPtr<IRowset> rows;
    CADOConn* ado = dynamic_cast<CADOConn*>(conn);
    if (!rowset || !ado || FAILED(rowset->QueryInterface(IID_IRowset, reinterpret_cast<void**>(rows.Put()))))
      return false;
    auto rs = std::make_unique<Recordset>();
    if (FAILED(rs->OpenRowset(rows.Get(), ado->GetConnectionObject(), adOpenStatic))) return false;
    AttachRecordset(std::move(rs), conn);
    return true;
  });
}

// Afterwards this object holds no rows, whether or not there was a receiver. The answer is true in
// both cases, so a caller tells success by the object it got.
bool CADORecordset::Detach(IDispatch** object) {
  if (object) *object = nullptr;
  if (m_rs && object) vx::ado::RecordsetObject::Wrap(std::move(m_rs), object);
  m_rs.reset();  // without a receiver its last owner lets it go
  return true;
}

bool CADORecordset::CopyToClientRecordset(IDispatch** object) {
  if (object) *object = nullptr;
  return vx::Guard(m_strError, u"CADORecordset::CopyToClientRecordset", [&] {
    if (!object) return false;
    auto copy = std::make_unique<Recordset>();
    // A failing step ends the copying there; the copy made so far is still
    // handed out, as the receiver expects an object whenever the copy was made.
    if (m_rs && m_rs->MoveFirst() == S_OK) {
      bool fieldsOk = true;
      for (LONG i = 0; i < m_rs->FieldCount() && fieldsOk; ++i) {
        FieldInfo field = *m_rs->Field(i);
        // Of the source's attributes only nullability is carried over; the rest describe the
        // source's columns, not those of a client-side copy.
        field.attributes &= adFldIsNullable;
        fieldsOk = SUCCEEDED(copy->AppendField(field));
      }
      if (fieldsOk && SUCCEEDED(copy->OpenClient())) CopyRows(*copy);
    }
    return SUCCEEDED(vx::ado::RecordsetObject::Wrap(std::move(copy), object));
  });
}

// Copies from the current row on; CopyToClientRecordset has moved to the first. Any failure
// returns at once and leaves the rows saved so far in the copy.
void CADORecordset::CopyRows(Recordset& copy) {
  LONG rows = 0;
  while (!m_rs->IsEOF()) {
    if (FAILED(copy.AddNew())) return;
    for (LONG i = 0; i < m_rs->FieldCount(); ++i) {
      VARIANT value;
      VariantInit(&value);
      const bool read = SUCCEEDED(m_rs->GetValue(i, &value));
      // A null source field stays unset (null) in the copy.
      const bool set = !read || VarIsMissing(&value) || SUCCEEDED(copy.SetValue(i, value));
      // Cleared before the check below, so that an early return does not leak the value.
      VariantClear(&value);
      if (!read || !set) return;
    }
    if (FAILED(copy.Update())) return;
    ++rows;
    // Every 100 rows waiting messages are handled, so a long copy does not freeze the windows; a
    // false answer stops the copying.
    if (rows % 100 == 0 && !PumpMessages()) return;
    if (FAILED(m_rs->MoveNext())) return;
  }
}

// Rows without a connection count as not open, although they can still be read.
bool CADORecordset::IsOpen() { return m_rs && m_rs->State() == adStateOpen && m_pConn; }

LONG CADORecordset::GetFieldCount() { return m_rs ? m_rs->FieldCount() : 0; }

// The pointer leads into m_strResult and holds only until that buffer is next written, so a caller
// who needs two names has to copy the first. An unknown field gives an empty text, no recordset a
// null.
const WCHAR* CADORecordset::GetFieldName(LONG field) {
  m_strResult.Empty();
  if (!m_rs) return nullptr;
  if (const FieldInfo* f = m_rs->Field(field)) m_strResult.SetText(f->name);
  return m_strResult.GetBuffer();
}

LONG CADORecordset::FindField(const WCHAR* name) { return m_rs ? m_rs->FieldIndex(name) : -1; }

bool CADORecordset::GetFieldType(LONG field, VARTYPE& vt, LONG& code) {
  const FieldInfo* f = m_rs ? m_rs->Field(field) : nullptr;
  if (!f) return false;
  code = f->type;
  vt = ADOTypeToVariantType(f->type);
  return true;
}

// Answers true even when ADO refuses the filter or there are no rows to filter.
bool CADORecordset::SetFilter(VARIANT filter) {
  if (m_rs) m_rs->SetFilter(filter);
  return true;
}

// The caller's VARIANT must be initialised, as it is cleared first. Only long text columns are
// decoded, and only while scrambling is on; the answer is then the decoder's, so a text it rejects
// makes the read fail.
bool CADORecordset::GetValue(LONG field, VARIANT* out, bool skipKeyCheck) {
  return vx::Guard(m_strError, u"CADORecordset::GetValue", [&] {
    if (!out) return false;
    VariantClear(out);
    const FieldInfo* f = m_rs ? m_rs->Field(field) : nullptr;
    if (!f || FAILED(m_rs->GetValue(field, out))) return false;
    if (m_bScramble && m_pCrypt && f->type == adLongVarWChar) return m_pCrypt->Decode(out, skipKeyCheck, true);
    return true;
  });
}

// An empty value and a failed read both answer false with an empty buffer.
bool CADORecordset::GetBinary(LONG field, CbyteBuf& out) {
  out.Empty(false);
  VARIANT v;
  VariantInit(&v);
  if (GetValue(field, &v, true) && v.vt == (VT_ARRAY | VT_UI1)) out.WriteSafeArrayBytes(v.parray);
  VariantClear(&v);
  return out.GetLength() > 0;
}

// A null, a failed read and a value that does not convert all give 0. The converted VARIANT holds
// a plain number, so only the source needs clearing.
LONGLONG CADORecordset::GetInt64(LONG field) {
  VARIANT v, i8;
  VariantInit(&v);
  VariantInit(&i8);
  LONGLONG result = 0;
  if (GetValue(field, &v, true) && SUCCEEDED(VariantChangeType(&i8, &v, 0, VT_I8))) result = i8.llVal;
  VariantClear(&v);
  return result;
}

// Fields are parted by character 2 and rows by character 1, with none at the end: rows (a, b) and
// (c, d) give a, 2, b, 1, c, 2, d. The walk starts at the first row and leaves the cursor where it
// stopped. When the pump asks to stop, the rows read so far are kept and the answer is still true.
bool CADORecordset::GetRows(CstrBuf& out) {
  out.Empty();
  if (!m_rs || FAILED(m_rs->MoveFirst())) return true;
  LONG n = GetFieldCount();
  LONG rows = 0;
  // Taken before the walk, because attached rows may have no connection and IsOpen is then false
  // from the start; the check in the loop applies only to a recordset that was open here.
  const bool open = IsOpen();
  while (n > 0 && !m_rs->IsEOF()) {
    if (rows > 0) out.AppendChar(0x0001);
    for (LONG i = 0; i < n; ++i) {
      if (i > 0) out.AppendChar(0x0002);
      out.Append(GetString(i, true));
    }
    ++rows;
    if (rows % 100 == 0 && !PumpMessages()) break;
    VX_INVARIANT(!open || IsOpen());  // the walk's rows are still there after the pump
    m_rs->MoveNext();
  }
  return true;
}

// True without a recordset, so that a loop until the end finishes at once.
bool CADORecordset::IsEOF() { return !m_rs || m_rs->IsEOF(); }
bool CADORecordset::MoveFirst() { return m_rs && m_rs->MoveFirst() == S_OK; }
bool CADORecordset::MoveNext() { return m_rs && m_rs->MoveNext() == S_OK; }

// With fromStart, rows counts from the first row: Move(0, true) stays on it and Move(3, true)
// lands on the fourth.
bool CADORecordset::Move(LONG rows, bool fromStart) {
  if (!m_rs) return false;
  if (fromStart && m_rs->MoveFirst() != S_OK) return false;
  return m_rs->Move(rows) == S_OK;
}

// Going to the last row makes ADO fetch them all before it counts. The cursor ends on the first
// row, so the caller's place is lost. ADO's -1 for an unknown count becomes 0.
LONG CADORecordset::GetRecordCount() {
  if (!m_rs || m_rs->MoveLast() != S_OK || m_rs->MoveFirst() != S_OK) return 0;
  LONG n = m_rs->RecordCount();
  return n < 0 ? 0 : n;
}

// The conditions lie flat in one array, four texts each: column, value, opening and closing
// delimiter, so the third starts at index 8. The delimiters decide how a value is checked, and one
// bad value fails the whole statement and leaves sql empty.
bool CADORecordset::BuildFindStatement(CstrBuf& sql, const WCHAR* table, LONG count, const WCHAR* const* conditions) {
  sql.Empty();
  if (!table || (count > 0 && !conditions) || count < 0) return false;
  std::u16string text = u"SELECT * FROM " + QuoteName(table) + u" WHERE ";
  for (LONG i = 0; i < count; ++i) {
    const WCHAR* const* c = conditions + 4 * i;
    const WCHAR* value = c[1] ? c[1] : u"";
    const WCHAR* open = c[2] ? c[2] : u"";
    const WCHAR* close = c[3] ? c[3] : u"";
    if (i > 0) text += u" and ";
    text += QuoteName(c[0] ? c[0] : u"") + u"=";
    // An apostrophe anywhere in the opening delimiter is enough, so N' counts as well as a plain
    // one.
    if (WStrChr(open, u'\'')) {
      // Inside apostrophes: the value's own apostrophes are doubled.
      std::u16string v = value;
      // In O'Brien the apostrophe at 1 gets a second before it, and the search goes on at 3,
      // behind the pair; going on at 2 would find the second one again and never end.
      for (size_t at = v.find(u'\''); at != std::u16string::npos; at = v.find(u'\'', at + 2)) v.insert(at, 1, u'\'');
      text += open + v + close;
    } else if (!*open && !*close) {
      if (!IsNumber(value)) return false;  // a bare value must be a number
      text += value;
    } else {
      if (!IsPlainDate(value)) return false;
      text += std::u16string(open) + value + close;
    }
  }
  sql.SetText(text);
  return true;
}

bool CADORecordset::Find(const WCHAR* table, LONG count, const WCHAR* const* conditions) {
  return vx::Guard(m_strError, u"CADORecordset::Find", [&] {
    if (!m_rs) return false;
    // Taken before Close, which drops the Recordset the connection is read from.
    vx::ComPtr<Connection> conn(m_rs->ActiveConnection());
    if (!conn) return false;
    CstrBuf sql;
    if (!BuildFindStatement(sql, table, count, conditions)) {
      m_strError.SetText(u"CADORecordset::Find: a key value does not fit its column's kind");
      return false;
    }
    Close();
    auto rs = std::make_unique<Recordset>();
    if (rs->Open(sql.GetText(), conn.Get(), adOpenDynamic, adLockOptimistic, adCmdText) != S_OK) return false;
    m_rs = std::move(rs);
    // No matching row answers false, but the empty recordset stays open, so AddNew can follow.
    // Otherwise the cursor is on the first match.
    if (m_rs->IsEOF()) return false;
    return MoveFirst();
  });
}

bool CADORecordset::AddNew() { return m_rs && m_rs->AddNew() == S_OK; }
bool CADORecordset::Update() { return m_rs && m_rs->Update() == S_OK; }
bool CADORecordset::Delete() { return m_rs && m_rs->Delete() == S_OK; }

bool CADORecordset::SetBinary(LONG field, CbyteBuf& data) {
  const FieldInfo* f = m_rs ? m_rs->Field(field) : nullptr;
  if (!f || f->type != adLongVarBinary) return false;
  VARIANT v;
  VariantInit(&v);
  v.parray = data.ToSafeArray();
  if (!v.parray) return false;
  // Set once the array exists; from then on VariantClear frees the array with the VARIANT.
  v.vt = VT_ARRAY | VT_UI1;
  bool ok = m_rs->AppendChunk(field, v) == S_OK;
  VariantClear(&v);
  return ok;
}

bool CADORecordset::SetLong(LONG field, LONG value) {
  if (!m_rs || !m_rs->Field(field)) return false;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = static_cast<ULONG>(value);
  return m_rs->SetValue(field, v) == S_OK;
}

bool CADORecordset::SetValue(LONG field, const VARIANT* value) {
  return vx::Guard(m_strError, u"CADORecordset::SetValue", [&] {
    const FieldInfo* f = m_rs ? m_rs->Field(field) : nullptr;
    if (!f || !value) return false;
    // Without a scrambler, or for other column types, the value goes to ADO unchanged and a null
    // stays a null.
    if (!m_pCrypt || f->type != adLongVarWChar) return m_rs->SetValue(field, *value) == S_OK;
    // Long texts of a recordset with a scrambler are stored as text, scrambled when on.
    VARIANT text;
    VariantInit(&text);
    const VARIANT* v = value;
    while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    // With a scrambler, even one that is off, a missing value is stored as an empty text.
    bool missing = v->vt == VT_EMPTY || v->vt == VT_NULL || v->vt == VT_ERROR;
    if (missing) {
      text.vt = VT_BSTR;
      text.bstrVal = SysAllocString(u"");
    } else if (FAILED(VariantChangeType(&text, v, 0, VT_BSTR))) {
      return false;
    }
    // The text is encoded in place in the local VARIANT, so the caller's value stays readable.
    // When encoding fails, nothing is written to the field.
    bool ok = !m_bScramble || m_pCrypt->Encode(&text, nullptr);
    ok = ok && m_rs->SetValue(field, text) == S_OK;
    VariantClear(&text);
    return ok;
  });
}

// ---- CADOSchema --------------------------------------------------------------

CADOSchema::CADOSchema() : m_nColumn(0) {}
CADOSchema::~CADOSchema() { Close(); }

bool CADOSchema::Close() {
  m_Columns.clear();
  m_nColumn = 0;
  if (m_pRecordset) m_pRecordset->Close();
  m_pRecordset.reset();
  return true;
}

// The filter reaches the rowset only; columns already gathered in m_Columns stay as they are.
bool CADOSchema::SetFilter(VARIANT filter) { return !m_pRecordset || m_pRecordset->SetFilter(filter); }

bool CADOSchema::Open(CDBConn* conn, LONG schemaType, LONG count, const WCHAR* const* restrictions) {
  return vx::Guard(m_strError, u"CADOSchema::Open", [&] {
    Close();
    auto* ado = dynamic_cast<CADOConn*>(conn);
    if (!ado || !ado->GetConnectionObject()) return false;
    m_pRecordset = std::make_unique<CADORecordset>();
    VARIANT criteria;
    VariantInit(&criteria);
    if (count > 0) {
      // The new elements are VT_EMPTY, which ADO reads as no restriction. Null and empty
      // restrictions are left so: { null, null, "Orders" } restricts the third column alone.
      SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(count));
      if (!sa) return false;
      auto* items = static_cast<VARIANT*>(sa->pvData);
      for (LONG i = 0; i < count; ++i) {
        const WCHAR* r = restrictions ? restrictions[i] : nullptr;
        if (r && *r) {
          items[i].vt = VT_BSTR;
          items[i].bstrVal = SysAllocString(r);
        }
      }
      criteria.vt = VT_ARRAY | VT_VARIANT;
      criteria.parray = sa;
    } else {
      // This is how Automation passes an optional argument that was left out.
      criteria.vt = VT_ERROR;
      criteria.scode = DISP_E_PARAMNOTFOUND;
    }
    std::unique_ptr<Recordset> rs;
    HRESULT hr = ado->GetConnectionObject()->OpenSchema(schemaType, criteria, rs);
    // Frees the array and its texts, so it stands before the check that may return.
    VariantClear(&criteria);
    if (hr != S_OK) return false;
    m_pRecordset->AttachRecordset(std::move(rs), conn);
    m_pRecordset->MoveFirst();
    if (schemaType != kSchemaColumns) return true;
    // Columns by their position, whatever order the rowset gives them in.
    for (;;) {
      auto info = std::make_unique<CColInfo>();
      // The loop has no move of its own: it relies on CDBSchemaRows::Column to step to the next
      // row, and ends when ReadColumn finds none.
      if (!ReadColumn(*info)) break;
      if (info->ordinal < 0) {
        m_Columns.push_back(std::move(info));
        continue;
      }
      // Ordinal 3 goes to slot 4 and grows the list to 5. Slots no column claims stay null, and
      // GetColumns skips them.
      size_t slot = static_cast<size_t>(info->ordinal) + 1;
      if (m_Columns.size() <= slot) m_Columns.resize(slot + 1);
      m_Columns[slot] = std::move(info);
    }
    return true;
  });
}

bool CADOSchema::ReadColumn(CColInfo& c) {
  if (!Row()) return false;
  // Read before CDBSchemaRows::Column, while the rowset still stands on this column's row.
  c.ordinal = m_pRecordset->GetLong(u"ORDINAL_POSITION");
  return CDBSchemaRows::Column(m_pRecordset.get(), c.name, c.description, c.dataType, c.dataType2, c.maxLength,
                               c.precision, c.scale, c.nullable, c.flags);
}

// Gives the next column at each call and false after the last. An empty list means another kind of
// schema or no columns at all, and the rowset is then asked directly.
bool CADOSchema::GetColumns(CstrBuf& name, CstrBuf& description, LONG& dataType, LONG& dataType2, LONG& maxLength,
                            LONG& precision, LONG& scale, LONG& nullable, LONG& flags) {
  if (m_Columns.empty())
    return CDBSchemaRows::Column(m_pRecordset.get(), name, description, dataType, dataType2, maxLength, precision,
                                 scale, nullable, flags);
  while (m_nColumn < m_Columns.size() && !m_Columns[m_nColumn]) ++m_nColumn;
  if (m_nColumn >= m_Columns.size()) return false;
  const CColInfo& c = *m_Columns[m_nColumn++];
  name.SetText(c.name.GetText());
  description.SetText(c.description.GetText());
  dataType = dataType2 = c.dataType;
  maxLength = c.maxLength;
  precision = c.precision;
  scale = c.scale;
  nullable = c.nullable;
  flags = c.flags;
  return true;
}

bool CADOSchema::GetCatalogs(CstrBuf& name) { return CDBSchemaRows::Catalog(m_pRecordset.get(), name); }

bool CADOSchema::GetProcedures(CstrBuf& schema, CstrBuf& name, CstrBuf& description) {
  return CDBSchemaRows::Procedure(m_pRecordset.get(), schema, name, description);
}

bool CADOSchema::GetProcedureParams(CstrBuf& name, CstrBuf& description, LONG& dataType, LONG& dataType2,
                                    LONG& maxLength, LONG& precision, LONG& scale, LONG& paramType, LONG& direction,
                                    LONG& position, bool convert) {
  return CDBSchemaRows::ProcedureParam(m_pRecordset.get(), name, description, dataType, dataType2, maxLength, precision, scale,
                                       paramType, direction, position, convert);
}

bool CADOSchema::GetTables(CstrBuf& schema, CstrBuf& name, CstrBuf& type, CstrBuf& description) {
  return CDBSchemaRows::Table(m_pRecordset.get(), schema, name, type, description);
}

bool CADOSchema::GetIndexColumns(CstrBuf& column) { return CDBSchemaRows::IndexColumn(m_pRecordset.get(), column); }

// Starts the reading over, both in the gathered columns and in the rowset, without asking the data
// source again.
bool CADOSchema::Clear() {
  m_nColumn = 0;
  if (m_pRecordset) m_pRecordset->MoveFirst();
  return true;
}

// Counting moves the rowset back to its first row, so a count in the middle of a walk over tables
// or procedures starts that walk again.
LONG CADOSchema::GetRecordCount() { return m_pRecordset ? m_pRecordset->GetRecordCount() : 0; }
