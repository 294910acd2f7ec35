/*
 * Keeps a table of variant cells for scripts, with a cursor that stands on a row, on none (0) or
 * one past the last. Define or LoadBytes sets the columns; cell access and each move to a real row
 * then go through MoveToRow, the one place that adds blank rows. Column names stay joined in a
 * single text, which FindColumn splits again at each lookup. After LoadBytes a name that is no
 * column can still be answered: SchemaValue looks it up in a schema read from the host, which
 * needs an attached environment.
 */
#include "engine/script/classes/CvbaDataRecord.h"

#include <algorithm>
#include <string>

#include "common/CbyteBuf.h"
#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "engine/script/EnvTypeLib.h"
#include "engine/screens/CmListData.h"

namespace {

using vx::Get;
using vx::Method;
using vx::Put;

constexpr vx::DispMember kMembers[] = {
    Get<&CvbaDataRecord::get_Param>(1, u"Param(ByRef ParamId As Variant, Optional ByRef Row As Variant) As Variant"),
    Put<&CvbaDataRecord::put_Param>(1, u"Param(ByRef ParamId As Variant, Optional ByRef Row As Variant) As Variant"),
    Method<&CvbaDataRecord::AddNew>(2, u"AddNew()"),
    Method<&CvbaDataRecord::Clear>(3, u"Clear()"),
    Method<&CvbaDataRecord::IsEOF>(4, u"IsEOF() As Boolean"),
    Method<&CvbaDataRecord::MoveFirst>(5, u"MoveFirst() As Boolean"),
    Method<&CvbaDataRecord::MoveNext>(6, u"MoveNext() As Boolean"),
    Method<&CvbaDataRecord::MovePrevious>(7, u"MovePrevious() As Boolean"),
    Method<&CvbaDataRecord::MoveLast>(8, u"MoveLast() As Boolean"),
    Method<&CvbaDataRecord::MoveTo>(9, u"MoveTo(Row As Long) As Boolean"),
    Method<&CvbaDataRecord::ParamCount>(10, u"ParamCount() As Variant"),
    Method<&CvbaDataRecord::ParamName>(11, u"ParamName(Optional Index As Long = 0) As String"),
    Method<&CvbaDataRecord::RowCount>(12, u"RowCount() As Variant"),
    Method<&CvbaDataRecord::SchemaId>(13, u"SchemaId() As String"),
    Method<&CvbaDataRecord::Init>(200, u"Init(pDisp As Object)"),
};

constexpr WCHAR kValueMark = 0x0002;
constexpr WCHAR kSubValueMark = 0x0003;
// Parts the fields of a packed record text, which SchemaValue addresses by position.
constexpr WCHAR kSegmentMark = 0x0006;

// Decides whether an id is taken as a column number or as a name. A lone "-" and the empty text
// are not numbers.
bool IsIntegerText(const std::u16string& s) {
  if (s.empty()) return false;
  size_t i = s[0] == u'-' ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < u'0' || s[i] > u'9') return false;
  // At most nine characters, sign included, so std::stol in FindColumn cannot overflow a 32-bit
  // LONG: "999999999" is a number, "1000000000" is looked up as a name.
  return s.size() < 10;
}

// Value i (1-based) of a U+0002-separated text, up to its first U+0003.
std::u16string NameAt(const std::u16string& names, LONG i) {
  size_t start = 0;
  for (LONG k = 1; k < i; ++k) {
    start = names.find(kValueMark, start);
    // Fewer than i values: the answer is empty, the same as for a value that is there but empty.
    if (start == std::u16string::npos) return u"";
    ++start;
  }
  size_t end = names.find(kValueMark, start);
  std::u16string v = names.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
  size_t sub = v.find(kSubValueMark);
  return sub == std::u16string::npos ? v : v.substr(0, sub);
}

// VT_ERROR counts as empty because a left-out optional argument arrives in that type.
bool EmptyValue(const VARIANT& v) { return v.vt == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_ERROR; }

}  // namespace

const vx::DispInterface CvbaDataRecord::kDispInterface{"5E2A7C31-0500-7662-6144-425253000000"_guid, u"_DataRecord",
                                                       kMembers, &kVexloEnvLib,
                                                       TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

CvbaDataRecord::~CvbaDataRecord() = default;

LONG CvbaDataRecord::FindColumn(const WCHAR* id) const {
  std::u16string text = id ? id : u"";
  std::u16string names = m_strNames.GetText();
  LONG n = 0;
  // A number text is only ever a position: a column actually named "2" cannot be reached by that
  // name unless it is the second one.
  if (IsIntegerText(text)) {
    n = static_cast<LONG>(std::stol(std::string(text.begin(), text.end())));
  } else {
    for (LONG i = 1; i <= m_nParamCount; ++i)
      if (SameTextNoCase(NameAt(names, i), text)) {
        n = i;
        break;
      }
  }
  // Bounds both ways of lookup at once: "0", "-1" or a number above the column count gives 0, as
  // an unknown name does.
  return n >= 1 && n <= m_nParamCount ? n : 0;
}

// Puts the cursor on a row, adding blank rows up to it when create is set. A row below 1 leaves
// the cursor alone, but a missing row drops a loaded cursor to 0: standing on row 2 of 3, a move
// to 5 without create fails and leaves no current row. An end position set by MoveNext survives
// such a failure, as m_bLoaded is already false there.
bool CvbaDataRecord::MoveToRow(LONG row, bool create) {
  if (row < 1) return false;
  if (row == m_nCurrentRow && m_bLoaded) return true;
  if (m_bLoaded) {
    m_bLoaded = false;
    m_nCurrentRow = 0;
  }
  if (Rows() < row) {
    // A script makes rows up to the length of any list, as a procedure's
    // table parameters do; a row number beyond would take the device's memory.
    if (!create || row > CmListContent::kMaxRows) return false;
    // Fills the gap too: asking for row 5 of a 2-row table makes rows 3, 4 and 5, each with one
    // empty cell per column.
    m_Rows.resize(static_cast<size_t>(row), Row(static_cast<size_t>(m_nParamCount)));
  }
  if (m_Rows.empty()) return false;
  m_bLoaded = true;
  m_nCurrentRow = row;
  return true;
}

bool CvbaDataRecord::Define(const WCHAR* schemaId, const WCHAR* names, bool createRow) {
  m_Rows.clear();
  m_nCurrentRow = 0;
  m_bLoaded = false;
  m_strSchemaId.SetText(schemaId ? schemaId : u"");
  m_strNames.SetText(names ? names : u"");
  if (!m_strSchemaId.GetText()[0]) return false;
  std::u16string n = m_strNames.GetText();
  // Marks stand between names, so two marks mean three columns.
  m_nParamCount = n.empty() ? 0 : 1 + static_cast<LONG>(std::count(n.begin(), n.end(), kValueMark));
  if (createRow) return MoveToRow(1, true);
  return m_nParamCount > 0;
}

bool CvbaDataRecord::LoadBytes(SAFEARRAY* bytes) {
  CbyteBuf buf;
  // Tested before anything is cleared, so bytes that cannot be taken leave the earlier contents as
  // they were.
  if (!bytes || !buf.WriteSafeArrayBytes(bytes)) return false;
  buf.SetReadPos(0);
  m_Rows.clear();
  m_nCurrentRow = 0;
  m_bLoaded = false;
  m_strSchemaId.Empty();
  // Turned on here and off again by Clear; it lets get_Param and put_Param try SchemaValue for ids
  // that are not columns.
  m_bSchemaLookup = true;
  LONG columns = buf.ReadShort(0);
  if (columns < 0) columns = 0;
  std::u16string names;
  for (LONG i = 0; i < columns && buf.GetReadPos() < buf.GetLength(); ++i) {
    if (i) names += kValueMark;
    const WCHAR* s = buf.ReadString(u"");
    names += s ? s : u"";
  }
  m_strNames.SetText(names.c_str());
  m_nParamCount = columns;
  LONG rows = buf.ReadLong(0);
  // Every value takes at least four bytes, and rows of no columns hold none:
  // a row count the bytes cannot hold marks a damaged record, and no row of
  // it is made (a count of 2^31 rows would take memory until none is left).
  LONG left = buf.GetLength() - buf.GetReadPos();
  // Dividing keeps the test from overflowing, as rows * columns * 4 could. With 40 bytes left and
  // 3 columns, 40 / 12 allows 3 rows, so a count of 4 is damage.
  const bool damaged = rows < 0 || (rows > 0 && (columns == 0 || rows > left / (4 * columns)));
  if (damaged) rows = 0;
  // A queue's items are loaded whole, however many: the bytes bound them.
  for (LONG r = 1; r <= rows; ++r) {
    Row& row = m_Rows.emplace_back(static_cast<size_t>(columns));
    for (LONG c = 0; c < columns; ++c) {
      const WCHAR* s = buf.ReadString(u"");
      SetVarString(&row[static_cast<size_t>(c)].v, s ? s : u"");
    }
  }
  // Leaves the cursor on the last row, not the first; with no rows the call fails and the cursor
  // stays at 0.
  MoveToRow(rows, false);
  return !damaged;
}

// Reads or writes one field inside the packed text of the "Record" column. The row's "Name" cell
// names a schema, the schema lists the field names, and the place g of the wanted name in that
// list is the field's place in the record text. With get set it reads; otherwise put is written
// and the whole text is stored back. Either way the cursor moves to the row.
bool CvbaDataRecord::SchemaValue(LONG row, const WCHAR* name, const VARIANT* put, VARIANT* get) {
  LONG nameCol = FindColumn(u"Name");
  LONG recordCol = FindColumn(u"Record");
  if (!nameCol || !recordCol || !m_pEnv) return false;
  if (!MoveToRow(row, put != nullptr)) return false;
  // Taken only after MoveToRow, whose resize may move the rows and would leave an earlier
  // reference dangling.
  Row& cells = m_Rows[static_cast<size_t>(row - 1)];
  CstrBuf schemaName, recordText;
  GetArgString(&cells[static_cast<size_t>(nameCol - 1)].v, schemaName);
  GetArgString(&cells[static_cast<size_t>(recordCol - 1)].v, recordText);
  CstrBuf schema;
  m_pEnv->m_Host.ReadData(5, schemaName.GetText(), &schema, nullptr, nullptr);
  CmDynArray& dyn = CmDynArray::Shared();
  std::u16string params = dyn.Extract(schema.GetText(), 11, 0, 0);
  LONG g = 0;
  LONG count = params.empty() ? 0 : 1 + static_cast<LONG>(std::count(params.begin(), params.end(), kValueMark));
  // The first match wins when a name is listed twice. If the wanted name comes third, g is 3 and
  // the third U+0006 segment is used.
  for (LONG i = 1; i <= count; ++i)
    if (SameTextNoCase(NameAt(params, i), name ? name : u"")) {
      g = i;
      break;
    }
  if (!g) return false;
  if (get) return SetVarString(get, dyn.FieldText(recordText.GetText(), kSegmentMark, g, 1));
  CstrBuf text;
  if (!GetArgString(put, text)) return false;
  if (!dyn.ReplaceSegment(recordText, kSegmentMark, g, text.GetText())) return false;
  return SetVarString(&cells[static_cast<size_t>(recordCol - 1)].v, recordText.GetText());
}

HRESULT CvbaDataRecord::get_Param(VARIANT* paramId, VARIANT* row, VARIANT* value) {
  return GuardMember([&]() -> HRESULT {
    CstrBuf id;
    if (!ArgText(paramId, id)) return E_INVALIDARG;
    // Without a Row argument the current row is meant. A given row becomes the current one, so
    // even a read moves the cursor.
    LONG r = m_nCurrentRow;
    if (row && !VarIsMissing(row) && !GetArgLong(row, r)) return E_INVALIDARG;
    LONG col = FindColumn(id.GetText());
    if (col) {
      // A row that does not exist (also the one past the end) has no values.
      if (!MoveToRow(r, false) || !RowAt(r)) return E_FAIL;
      return VariantCopy(value, &(*RowAt(r))[static_cast<size_t>(col - 1)].v);
    }
    if (m_bSchemaLookup && SchemaValue(r, id.GetText(), nullptr, value)) return S_OK;
    return E_INVALIDARG;
  });
}

HRESULT CvbaDataRecord::put_Param(VARIANT* paramId, VARIANT* row, VARIANT* value) {
  return GuardMember([&]() -> HRESULT {
    CstrBuf id;
    if (!ArgText(paramId, id)) return E_INVALIDARG;
    LONG r = m_nCurrentRow;
    if (row && !VarIsMissing(row) && !GetArgLong(row, r)) return E_INVALIDARG;
    LONG col = FindColumn(id.GetText());
    if (col) {
      // Writing makes the row when it is missing. After MoveNext has stepped past the last of 3
      // rows, r is 4 and this write appends row 4.
      if (!MoveToRow(r, true) || !RowAt(r)) return E_FAIL;
      // Scripts may pass a variant that refers to another variant, even several deep. The chain is
      // followed to its end, and VariantCopyInd then resolves a reference to a plain value, so the
      // cell holds a copy and not a pointer into the caller's variables.
      const VARIANT* src = value;
      while (src && src->vt == (VT_BYREF | VT_VARIANT) && src->pvarVal) src = src->pvarVal;
      return VariantCopyInd(&(*RowAt(r))[static_cast<size_t>(col - 1)].v, src);
    }
    if (m_bSchemaLookup && SchemaValue(r, id.GetText(), value, nullptr)) return S_OK;
    return E_INVALIDARG;
  });
}

HRESULT CvbaDataRecord::AddNew() {
  return GuardMember([&]() -> HRESULT {
    // A last row with nothing in it is used again, so calling AddNew twice without a write between
    // adds one row. A row of no columns counts as untouched as well.
    if (Row* last = RowAt(Rows())) {
      bool untouched = true;
      for (const Cell& c : *last) untouched = untouched && EmptyValue(c.v);
      if (untouched && MoveToRow(Rows(), false)) return S_OK;
    }
    return MoveToRow(Rows() + 1, true) ? S_OK : E_FAIL;
  });
}

HRESULT CvbaDataRecord::Clear() {
  // Only the rows and the cursor go: the columns and the schema id stay, and new rows can be added
  // at once.
  m_Rows.clear();
  m_nCurrentRow = 0;
  m_bLoaded = false;
  m_bSchemaLookup = false;
  return S_OK;
}

HRESULT CvbaDataRecord::IsEOF(VARIANT_BOOL* eof) {
  // True only at the position MoveNext sets after the last row. The cursor value 0 is not the end.
  if (eof) *eof = VBool(m_nCurrentRow > Rows());
  return S_OK;
}

HRESULT CvbaDataRecord::MoveFirst(VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VBool(MoveToRow(1, true));
    return S_OK;
  });
}

HRESULT CvbaDataRecord::MoveNext(VARIANT_BOOL* ok) {
  return GuardMember([&] {
    // Stepping off the last row is a successful move, so a script loop has to stop on IsEOF and
    // not on this result. A further call asks for a row two past the last, fails and leaves the
    // position as it is.
    if (m_nCurrentRow == Rows()) {
      m_bLoaded = false;
      m_nCurrentRow = Rows() + 1;
      *ok = VARIANT_TRUE;
    } else {
      *ok = VBool(MoveToRow(m_nCurrentRow + 1, false));
    }
    return S_OK;
  });
}

HRESULT CvbaDataRecord::MovePrevious(VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VBool(MoveToRow(m_nCurrentRow - 1, false));
    return S_OK;
  });
}

HRESULT CvbaDataRecord::MoveLast(VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VBool(MoveToRow(Rows(), false));
    return S_OK;
  });
}

HRESULT CvbaDataRecord::MoveTo(LONG row, VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VBool(MoveToRow(row, false));
    return S_OK;
  });
}

HRESULT CvbaDataRecord::ParamCount(VARIANT* count) {
  ResultLong(count, m_nParamCount);
  return S_OK;
}

HRESULT CvbaDataRecord::ParamName(LONG index, BSTR* name) {
  return GuardMember([&] {
    std::u16string names = m_strNames.GetText();
    std::u16string out;
    // Any index below 1, the default 0 included, gives all names joined by U+0002, each cut at its
    // first U+0003. An index above the column count gives an empty text.
    if (index < 1) {
      for (LONG i = 1; i <= m_nParamCount; ++i) {
        if (i > 1) out += kValueMark;
        out += NameAt(names, i);
      }
    } else if (index <= m_nParamCount) {
      out = NameAt(names, index);
    }
    ResultBstr(name, out.c_str());
    return S_OK;
  });
}

HRESULT CvbaDataRecord::RowCount(VARIANT* count) {
  ResultLong(count, Rows());
  return S_OK;
}

HRESULT CvbaDataRecord::SchemaId(BSTR* id) {
  ResultBstr(id, m_strSchemaId.GetText());
  return S_OK;
}

HRESULT CvbaDataRecord::Init(IDispatch* engine) {
  // An object that leads to no environment is passed over without an error; what was attached
  // before stays.
  if (CmEnvironment* env = EnvironmentOf(engine)) Attach(env);
  return S_OK;
}
