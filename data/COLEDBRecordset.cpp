/*
 * Reads and edits the rows of an OLE DB rowset one at a time through a raw buffer shared with the
 * provider. Opening a rowset ends in BindColumns, which lays out the buffer and makes the
 * accessor. A move releases the old row and has the provider fill the buffer, from which GetValue
 * builds its variants. SetValue and SetBinary change the buffer alone; Update sends it, as a new
 * row after AddNew or else over the current one. Long values sit in the buffer as stream pointers,
 * and m_Written marks those made here. COLEDBSchema reads schema rowsets through the same class.
 */
#include "data/COLEDBRecordset.h"

#include <cmath>
#include <cstring>
#include <new>

#include "common/Check.h"
#include "data/COLEDBConn.h"
#include "data/COLEDBStream.h"
#include "data/CSQLiteRecordset.h"
#include "platform/base/Utf16.h"

namespace {

// Bytes asked for in one stream read; ReadStream takes a shorter answer as the end of the value.
constexpr ULONG kChunk = 10000;
constexpr DWORD kStatusOk = DBSTATUS_S_OK;
constexpr DWORD kStatusNull = DBSTATUS_S_ISNULL;
// With either of these options Open takes its sql argument as a table name instead of a statement.
constexpr LONG kOptionsTable = 2;
constexpr LONG kOptionsTableDirect = 512;

bool IsLong(const DBCOLUMNINFO& c) { return (c.dwFlags & DBCOLUMNFLAGS_ISLONG) != 0; }

// Columns whose values travel as streams: bytes, and long texts.
bool BindsAsStream(const DBCOLUMNINFO& c) {
  // Bytes are streamed whatever their length, so a short binary column takes the stream path too;
  // a text does so only when the provider flags it as long.
  return c.wType == DBTYPE_BYTES || ((c.wType == DBTYPE_WSTR || c.wType == DBTYPE_STR) && IsLong(c));
}

BSTR BstrOf(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

}  // namespace

// m_phRow is a single row handle on the heap that serves every fetch. If it cannot be allocated
// the object still exists, but the moves refuse to run.
COLEDBRecordset::COLEDBRecordset()
    : m_pRowset(nullptr),
      m_pColumnInfo(nullptr),
      m_pColumnNames(nullptr),
      m_pBindings(nullptr),
      m_pRowBuffer(nullptr),
      m_phRow(new (std::nothrow) HROW(0)),
      m_pAccessor(nullptr),
      m_hAccessor(0),
      m_nColumns(0),
      m_nRowsFetched(0),
      m_nFirstColumn(0),
      m_bAdding(0),
      m_nRowSize(0) {
  VariantInit(&m_varWork);
}

// Close still reads and resets the row handle through m_phRow, so that cell is deleted after it.
COLEDBRecordset::~COLEDBRecordset() {
  Close();
  VariantClear(&m_varWork);
  delete m_phRow;
}

void COLEDBRecordset::SetErrorCode(const WCHAR* prefix) {
  m_strError.Format(u"%s%x", prefix, static_cast<unsigned>(GetLastError()));
}

// ---- Binding -------------------------------------------------------------------------

// A long column's slot in the row buffer holds a stream reference that the
// provider handed out (or we made to write); the buffer is raw memory shared
// with the provider, so the reference is dropped here by hand.
void COLEDBRecordset::DropStream(LONG column) {
  // The slot must hold null or a live interface pointer. Setting it to null keeps a later call
  // from releasing the same reference twice.
  IUnknown*& slot = *reinterpret_cast<IUnknown**>(Value(column));
  if (slot) slot->Release();
  slot = nullptr;
}

// Gives up the current row: streams first, then the row handle, then the flags. The moves call it
// before they fetch, since the provider overwrites the slots and the handle without releasing what
// they held.
void COLEDBRecordset::ReleaseRow() {
  if (m_pBindings && m_pRowBuffer)
    for (ULONG c = 0; c < m_nColumns; ++c) {
      if (IsStreamColumn(static_cast<LONG>(c))) DropStream(static_cast<LONG>(c));
    }
  if (m_pRowset && m_phRow && *m_phRow) m_pRowset->ReleaseRows(1, m_phRow, nullptr, nullptr, nullptr);
  if (m_phRow) *m_phRow = 0;
  m_nRowsFetched = 0;
  // These belong to one row. A cache flag that survived a move would make ReadStream serve the
  // former row's bytes.
  m_Written.assign(m_nColumns, false);
  m_Cached.assign(m_nColumns, false);
  m_Cache.assign(m_nColumns, {});
}

// The order counts: ReleaseRow needs the bindings and the buffer, and the loop over pObject needs
// m_nColumns, which is zeroed later. It also works on a half-built state, as BindColumns leaves
// when it fails midway. The rowset itself is kept.
void COLEDBRecordset::FreeBindings() {
  ReleaseRow();
  if (m_pAccessor && m_hAccessor) m_pAccessor->ReleaseAccessor(m_hAccessor, nullptr);
  m_pAccessor.Reset();
  m_hAccessor = 0;
  if (m_pBindings)
    for (ULONG c = 0; c < m_nColumns; ++c) delete m_pBindings[c].pObject;
  delete[] m_pBindings;
  m_pBindings = nullptr;
  delete[] m_pRowBuffer;
  m_pRowBuffer = nullptr;
  // The provider allocated both blocks with the COM task allocator. The column names point into
  // the second block, so the two are freed together.
  CoTaskMemFree(m_pColumnInfo);
  CoTaskMemFree(m_pColumnNames);
  m_pColumnInfo = nullptr;
  m_pColumnNames = nullptr;
  m_nRowsFetched = 0;
  m_nColumns = 0;
  m_nFirstColumn = 0;
  m_nRowSize = 0;
  m_bAdding = 0;
  m_Written.clear();
  m_Cached.clear();
  m_Cache.clear();
}

bool COLEDBRecordset::BindColumns(bool move) {
  if (m_pAccessor || m_pBindings) FreeBindings();
  if (!m_pRowset) return false;
  vx::ComPtr<IColumnsInfo> info;
  if (FAILED(m_pRowset.As(IID_IColumnsInfo, &info)) || !info) {
    SetErrorCode(u"initialize column info; error ");
    Close();
    return false;
  }
  DBORDINAL count = 0;
  HRESULT hr = info->GetColumnInfo(&count, &m_pColumnInfo, &m_pColumnNames);
  info.Reset();
  if (FAILED(hr) || count > 0xFFFF) {
    SetErrorCode(u"get column info; error ");
    Close();
    return false;
  }
  m_nColumns = static_cast<ULONG>(count);
  // A bookmark column, when the provider adds one, comes first and is no field of the table. It is
  // bound like the others but hidden from callers by this offset.
  m_nFirstColumn = (m_nColumns > 0 && (m_pColumnInfo[0].dwFlags & DBCOLUMNFLAGS_ISBOOKMARK)) ? 1 : 0;

  m_pBindings = new (std::nothrow) DBBINDING[m_nColumns ? m_nColumns : 1];
  if (!m_pBindings) {
    Close();
    return false;
  }
  // Zeroing leaves pObject null in entries the loop has not reached, so FreeBindings can delete
  // them all after an early failure.
  std::memset(m_pBindings, 0, sizeof(DBBINDING) * (m_nColumns ? m_nColumns : 1));
  size_t b = 0;
  for (ULONG c = 0; c < m_nColumns; ++c) {
    const DBCOLUMNINFO& ci = m_pColumnInfo[c];
    DBBINDING& bi = m_pBindings[c];
    bi.iOrdinal = ci.iOrdinal;
    // A slot is four bytes of length, four of status and then the value. Slots start at multiples
    // of 8, so eight-byte values are aligned within the buffer.
    bi.obLength = static_cast<DBBYTEOFFSET>(b);
    bi.obStatus = static_cast<DBBYTEOFFSET>(b + 4);
    bi.obValue = static_cast<DBBYTEOFFSET>(b + 8);
    bi.dwPart = DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS;
    bi.dwMemOwner = DBMEMOWNER_CLIENTOWNED;
    bi.bPrecision = ci.bPrecision;
    bi.bScale = ci.bScale;
    if (BindsAsStream(ci)) {
      bi.wType = DBTYPE_IUNKNOWN;
      bi.cbMaxLen = sizeof(IUnknown*);
      bi.pObject = new (std::nothrow) DBOBJECT{STGM_READ, IID_ISequentialStream};
      if (!bi.pObject) {
        Close();
        return false;
      }
    } else if (ci.wType == DBTYPE_WSTR) {
      bi.wType = DBTYPE_WSTR;
      // The column size counts characters, so one more is added for the terminator: 50 characters
      // need 102 bytes.
      bi.cbMaxLen = (ci.ulColumnSize + 1) * 2;
    } else {
      bi.wType = ci.wType;
      bi.cbMaxLen = ci.ulColumnSize;
    }
    // A column that claims a size no row buffer can hold is not bound.
    if (bi.cbMaxLen > 0x1000000) {
      m_strError.SetText(u"column too large to bind");
      Close();
      return false;
    }
    // The 19 is 8 for length and status, 4 spare bytes and 7 for rounding up to a multiple of 8.
    // From offset 0 a 4-byte value puts the next slot at 16, and a 102-byte text puts it at 120.
    b = (b + bi.cbMaxLen + 19) & ~static_cast<size_t>(7);
  }
  m_nRowSize = static_cast<ULONG>(b);
  m_pRowBuffer = new (std::nothrow) BYTE[b ? b : 8];
  if (!m_pRowBuffer) {
    Close();
    return false;
  }
  // Stream slots have to start as null, because DropStream releases whatever else it finds there.
  std::memset(m_pRowBuffer, 0, b ? b : 8);
  m_Written.assign(m_nColumns, false);
  m_Cached.assign(m_nColumns, false);
  m_Cache.assign(m_nColumns, {});

  if (FAILED(m_pRowset.As(IID_IAccessor, &m_pAccessor)) || !m_pAccessor) {
    m_pAccessor.Reset();
    SetErrorCode(u"get accessor; error ");
    return false;
  }
  std::vector<DBBINDSTATUS> status(m_nColumns ? m_nColumns : 1);
  // One accessor serves both directions: GetData fills the buffer through it, and InsertRow and
  // SetData read from it.
  if (FAILED(m_pAccessor->CreateAccessor(DBACCESSOR_ROWDATA, m_nColumns, m_pBindings, 0, &m_hAccessor,
                                         status.data()))) {
    m_pAccessor.Reset();
    m_hAccessor = 0;
    SetErrorCode(u"create accessor; error ");
    return false;
  }
  // The answer of the move is not passed on: a rowset without rows is still bound and open, and
  // IsEOF tells that it is empty.
  if (move) MoveFirst();
  return true;
}

// Takes over the caller's reference, so the caller must not release it. Attach, in contrast,
// queries for a reference of its own.
bool COLEDBRecordset::AttachRowset(IRowset* rowset) {
  FreeBindings();
  m_pRowset.Attach(rowset);
  return BindColumns(true);
}

// ---- Opening and closing ---------------------------------------------------------------

bool COLEDBRecordset::Open(CDBConn* conn, const WCHAR* sql, LONG, LONG, LONG options) {
  // A table opened by name asks for change support. The statement path sets no rowset properties,
  // so whether its rows can be updated is up to the provider.
  return vx::Guard(m_strError, u"COLEDBRecordset::Open", [&]() -> bool {
    Close();
    m_pConn = conn;
    if (!conn || !sql) return false;
    if (options == kOptionsTable || options == kOptionsTableDirect) return OpenTable(sql);
    // Commands are made by this engine's connection class, so another connection type is refused
    // here, while OpenTable gets by with the base interface.
    auto* ole = dynamic_cast<COLEDBConn*>(conn);
    if (!ole) return false;
    vx::ComPtr<ICommandText> command;
    if (!ole->CreateCommandText(command.Put())) {
      m_strError.SetText(conn->GetErrorText());
      return false;
    }
    vx::ComPtr<IUnknown> result;
    HRESULT hr = command->SetCommandText(DBGUID_DEFAULT, sql);
    if (SUCCEEDED(hr)) hr = command->Execute(nullptr, IID_IRowset, nullptr, nullptr, result.Put());
    command.Reset();
    if (FAILED(hr)) {
      CstrBuf scratch;
      LONG native = 0, code = 0;
      ole->GetError(true, native, code, scratch);
      m_strError.SetText(scratch.GetBuffer());
      return false;
    }
    // There is no rowset in this case, so IsOpen answers false although Open answered true.
    if (!result) return true;  // a statement without results
    m_pRowset.Attach(static_cast<IRowset*>(result.Detach()));
    return BindColumns(true);
  });
}

// Opens the table on a new session made from the provider object. The two properties are required,
// so a provider that cannot grant them fails the open instead of returning a rowset that cannot be
// edited.
bool COLEDBRecordset::OpenTable(const WCHAR* table) {
  if (!m_pConn || !m_pConn->IsOpen()) return vx::Fail(m_strError, u"COLEDBRecordset::OpenTable", u"no open connection");
  vx::ComPtr<IUnknown> provider;
  if (!m_pConn->GetProviderObject(provider.Put()) || !provider) {
    m_strError.Format(u"COLEDBRecordset::OpenTable: no provider object; %s", m_pConn->GetErrorText());
    return false;
  }
  vx::ComPtr<IDBCreateSession> creator;
  HRESULT hr = provider.As(IID_IDBCreateSession, &creator);
  provider.Reset();
  if (FAILED(hr) || !creator) {
    m_strError.Format(u"COLEDBRecordset::OpenTable: create session; error %x", static_cast<unsigned>(hr));
    return false;
  }
  vx::ComPtr<IOpenRowset> opener;
  hr = creator->CreateSession(nullptr, IID_IOpenRowset, reinterpret_cast<IUnknown**>(opener.Put()));
  creator.Reset();
  if (FAILED(hr) || !opener) {
    m_strError.Format(u"COLEDBRecordset::OpenTable: create session; error %x", static_cast<unsigned>(hr));
    return false;
  }
  DBID id{};
  id.eKind = DBKIND_NAME;
  id.uName.pwszName = const_cast<LPOLESTR>(table);
  DBPROP props[2]{};
  // The second property lets a row be changed after it was inserted, which matters because Update
  // makes a newly inserted row the current one.
  DBPROPID ids[2] = {DBPROP_IROWSETCHANGE, DBPROP_CHANGEINSERTEDROWS};
  for (int i = 0; i < 2; ++i) {
    props[i].dwPropertyID = ids[i];
    props[i].dwOptions = DBPROPOPTIONS_REQUIRED;
    props[i].vValue.vt = VT_BOOL;
    props[i].vValue.boolVal = VARIANT_TRUE;
  }
  DBPROPSET set{props, 2, DBPROPSET_ROWSET};
  vx::ComPtr<IUnknown> result;
  hr = opener->OpenRowset(nullptr, &id, nullptr, IID_IRowset, 1, &set, result.Put());
  opener.Reset();
  if (FAILED(hr) || !result) {
    m_strError.Format(u"COLEDBRecordset::OpenTable: open table %s; error %x", table, static_cast<unsigned>(hr));
    return false;
  }
  m_pRowset.Attach(static_cast<IRowset*>(result.Detach()));
  return BindColumns(true);
}

// The former rowset is dropped before the new object is tested, so a null or unsuitable argument
// leaves the recordset without one.
bool COLEDBRecordset::Attach(IUnknown* rowset) {
  return vx::Guard(m_strError, u"COLEDBRecordset::Attach", [&]() -> bool {
    FreeBindings();
    m_pRowset.Reset();
    if (!rowset) return false;
    if (FAILED(rowset->QueryInterface(IID_IRowset, m_pRowset.PutVoid())) || !m_pRowset) {
      m_pRowset.Reset();
      return vx::Fail(m_strError, u"COLEDBRecordset::Attach", u"the object is no rowset");
    }
    return BindColumns(true);
  });
}

// Also the failure exit inside BindColumns. It forgets m_pCrypt, and Open begins with it, so a
// scrambler set before Open does not survive the call.
bool COLEDBRecordset::Close() {
  FreeBindings();
  m_pRowset.Reset();
  m_pCrypt = nullptr;
  return true;
}

bool COLEDBRecordset::Detach(IDispatch** object) {
  if (object) {
    *object = nullptr;
    // A rowset without IDispatch leaves the output null while the method still answers true, so
    // the caller has to test the pointer.
    if (m_pRowset) m_pRowset->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(object));
  }
  FreeBindings();
  m_pRowset.Reset();
  return true;
}

// Close leaves m_pConn in place, so after it the missing rowset decides the answer.
bool COLEDBRecordset::IsOpen() { return m_pRowset && m_pConn != nullptr; }

// ---- Fields ----------------------------------------------------------------------------

LONG COLEDBRecordset::Column(LONG field) const {
  // Turns a field number into a column index, or -1 when it is out of range. With five columns,
  // the first a bookmark, field 0 is column 1, field 3 is column 4, and field 4 answers -1.
  if (!m_pBindings || field < 0) return -1;
  LONG c = field + static_cast<LONG>(m_nFirstColumn);
  return c < static_cast<LONG>(m_nColumns) ? c : -1;
}

// Refers straight into the row buffer, so assigning to it changes what the provider reads next.
// The column must be an index that Column accepted, because nothing is checked here.
DWORD& COLEDBRecordset::Status(LONG column) const {
  return *reinterpret_cast<DWORD*>(m_pRowBuffer + m_pBindings[column].obStatus);
}
ULONG& COLEDBRecordset::Length(LONG column) const {
  return *reinterpret_cast<ULONG*>(m_pRowBuffer + m_pBindings[column].obLength);
}

// The pointer is good until the columns are bound again, which AddNew does as well as opening and
// closing.
const DBBINDING* COLEDBRecordset::GetBinding(LONG field) const {
  LONG c = Column(field);
  return c < 0 ? nullptr : &m_pBindings[c];
}

LONG COLEDBRecordset::GetFieldCount() {
  return static_cast<LONG>(m_nColumns) - static_cast<LONG>(m_nFirstColumn);
}

// The text lives in m_strResult, so the next call overwrites it. An unknown field gives an empty
// text.
const WCHAR* COLEDBRecordset::GetFieldName(LONG field) {
  m_strResult.Empty();
  LONG c = Column(field);
  if (c >= 0 && m_pColumnInfo[c].pwszName) m_strResult.SetText(m_pColumnInfo[c].pwszName);
  return m_strResult.GetBuffer();
}

// Reports the type the provider declares, not the bound one: a long text still answers as text
// although its slot holds a stream.
bool COLEDBRecordset::GetFieldType(LONG field, VARTYPE& vt, LONG& code) {
  LONG c = Column(field);
  if (c < 0) return false;
  code = m_pColumnInfo[c].wType;
  vt = ADOTypeToVariantType(code);
  return true;
}

// When two columns share a name, as in a join, the first one is found.
LONG COLEDBRecordset::FindField(const WCHAR* name) {
  if (!name || !m_pColumnInfo) return -1;
  for (LONG f = 0; f < GetFieldCount(); ++f) {
    const WCHAR* n = m_pColumnInfo[f + m_nFirstColumn].pwszName;
    if (n && WStrCmp(n, name) == 0) return f;
  }
  return -1;
}

// Counts fetched rows, so it is also true before a first fetch and while a row added by AddNew
// awaits Update.
bool COLEDBRecordset::IsEOF() { return m_nRowsFetched == 0; }

// ---- Moving ------------------------------------------------------------------------------

bool COLEDBRecordset::Fetch(DBROWOFFSET skip) {
  // Takes the row that lies `skip` rows beyond the read position. Call ReleaseRow first, because
  // the handle in m_phRow is overwritten here.
  DBCOUNTITEM got = 0;
  HRESULT hr = m_pRowset->GetNextRows(0, skip, 1, &got, &m_phRow);
  // Reaching the end is a success code in OLE DB, so the number of rows obtained has to be tested
  // as well.
  if (FAILED(hr) || got == 0) {
    *m_phRow = 0;
    m_nRowsFetched = 0;
    return false;
  }
  m_nRowsFetched = 1;
  return m_pRowset->GetData(*m_phRow, m_hAccessor, m_pRowBuffer) == S_OK;
}

bool COLEDBRecordset::MoveFirst() {
  if (!m_pRowset || !m_pRowBuffer || !m_phRow) return false;
  // A provider may refuse to restart while a row handle is still held, so the row goes first.
  ReleaseRow();
  if (FAILED(m_pRowset->RestartPosition(0))) return false;
  return Fetch(0);
}

bool COLEDBRecordset::MoveNext() {
  if (!m_pRowset || !m_pRowBuffer || !m_phRow) return false;
  ReleaseRow();
  return Fetch(0);
}

// From the start, rows counts from 0: 0 is the first row and 3 the fourth. Relative moves skip one
// row less than asked, since the position already stands behind the current row: 1 skips none and
// 3 skips two.
bool COLEDBRecordset::Move(LONG rows, bool fromStart) {
  if (!m_pRowset || !m_pRowBuffer || !m_phRow) return false;
  if (rows == 0 && !fromStart) return true;
  // This engine's rowsets move forward only.
  if (rows < 0 || (!fromStart && rows < 1)) return false;
  ReleaseRow();
  if (fromStart) {
    if (FAILED(m_pRowset->RestartPosition(0))) return false;
    return Fetch(rows);
  }
  return Fetch(rows - 1);
}

// ---- Reading -------------------------------------------------------------------------------

bool COLEDBRecordset::ReadStream(LONG column, CbyteBuf& out) {
  out.Empty();
  // Lets the same row's value be asked for more than once. The test for an empty cache makes a
  // value without bytes a success, whatever SetData answers for it.
  if (m_Cached[column]) return out.SetData(m_Cache[column].data(), static_cast<LONG>(m_Cache[column].size())) ||
                               m_Cache[column].empty();
  if (Status(column) == kStatusNull) return true;
  auto* stream = *reinterpret_cast<ISequentialStream**>(Value(column));
  if (!stream) return true;
  std::vector<BYTE> all;
  for (;;) {
    size_t at = all.size();
    all.resize(at + kChunk);  // room first
    ULONG got = 0;
    HRESULT hr = stream->Read(all.data() + at, kChunk, &got);
    if (FAILED(hr)) return false;
    all.resize(at + got);
    // A value of 25000 bytes arrives as 10000, 10000 and 5000 and ends here. One of exactly 20000
    // needs a third read that returns 0.
    if (got < kChunk) break;
    // Stops before another chunk could take the size beyond what the LONG casts can hold.
    if (all.size() > 0x7FFFFFF0u - kChunk) return false;
  }
  // Our own streams can be read again from the start; the provider's cannot.
  if (!m_Written[column]) {
    m_Cache[column] = all;
    m_Cached[column] = true;
  }
  return out.SetData(all.data(), static_cast<LONG>(all.size())) || all.empty();
}

// Gives the bytes as they are in the stream: for a long text that is its encoded form, which
// GetValue turns into a string.
bool COLEDBRecordset::GetBinary(LONG field, CbyteBuf& out) {
  return vx::Guard(m_strError, u"COLEDBRecordset::GetBinary", [&]() -> bool {
    out.Empty();
    if (!m_pRowset) return false;
    LONG c = Column(field);
    if (c < 0 || !m_pRowBuffer) return false;
    const DBCOLUMNINFO& ci = m_pColumnInfo[c];
    if (!(ci.wType == DBTYPE_BYTES || ((ci.wType == DBTYPE_STR || ci.wType == DBTYPE_WSTR) && IsLong(ci))))
      return false;
    if (!IsStreamColumn(c)) return false;
    if (m_Written[c]) {
      // Our stream: read what was written without moving its write end.
      auto* s = *reinterpret_cast<CISSHelper**>(Value(c));
      // A null slot marked as written is a NULL set by SetValue; it reads as success without
      // bytes.
      return !s || out.SetData(s->GetData(), static_cast<LONG>(s->GetSize())) || s->GetSize() == 0;
    }
    return ReadStream(c, out);
  });
}

bool COLEDBRecordset::GetValue(LONG field, VARIANT* out, bool) {
  return vx::Guard(m_strError, u"COLEDBRecordset::GetValue", [&]() -> bool {
    if (!out) return false;
    // The output must be an initialised variant, since its old content is freed here.
    VariantClear(out);
    if (!m_pRowset || !m_pRowBuffer) return false;
    LONG c = Column(field);
    // While a row is being added nothing has been fetched, but values already set in the buffer
    // can be read back.
    if (c < 0 || (m_nRowsFetched == 0 && !m_bAdding)) return false;
    // A NULL column is a success that leaves the output as VT_EMPTY, not VT_NULL.
    if (Status(c) == kStatusNull) return true;
    const DBCOLUMNINFO& ci = m_pColumnInfo[c];
    const BYTE* v = Value(c);
    // The members of the variant's union share one address, so copying up to 8 bytes to llVal
    // fills whichever member the type names.
    auto copy = [&](VARTYPE vt, size_t n) {
      out->vt = vt;
      std::memcpy(&out->llVal, v, n);
      return true;
    };
    switch (ci.wType) {
      case DBTYPE_I2: return copy(VT_I2, 2);
      case DBTYPE_I4: return copy(VT_I4, 4);
      case DBTYPE_R4: return copy(VT_R4, 4);
      case DBTYPE_R8: return copy(VT_R8, 8);
      case DBTYPE_CY: return copy(VT_CY, 8);
      case DBTYPE_DATE: return copy(VT_DATE, 8);
      case DBTYPE_I1: return copy(VT_I1, 1);
      case DBTYPE_UI1: return copy(VT_UI1, 1);
      case DBTYPE_UI2: return copy(VT_UI2, 2);
      case DBTYPE_UI4: return copy(VT_UI4, 4);
      case DBTYPE_I8: return copy(VT_I8, 8);
      case DBTYPE_UI8: return copy(VT_UI8, 8);
      case DBTYPE_BSTR: {
        BSTR b;
        std::memcpy(&b, v, sizeof b);
        // The string in the slot stays with the row, so the caller gets a copy. The type is set
        // after the allocation, which leaves the output empty if that fails.
        out->bstrVal = SysAllocStringLen(b, SysStringLen(b));
        if (!out->bstrVal && b) return false;
        out->vt = VT_BSTR;
        return true;
      }
      case DBTYPE_IDISPATCH: {
        IDispatch* d;
        std::memcpy(&d, v, sizeof d);
        // The slot keeps its reference, and clearing the output will release one, so a second is
        // taken.
        if (d) d->AddRef();
        out->vt = VT_DISPATCH;
        out->pdispVal = d;
        return true;
      }
      case DBTYPE_BOOL:
        out->vt = VT_BOOL;
        out->boolVal = v[0] ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
      case DBTYPE_VARIANT: return SUCCEEDED(VariantCopy(out, reinterpret_cast<const VARIANT*>(v)));
      case DBTYPE_GUID: {
        GUID g;
        std::memcpy(&g, v, sizeof g);
        WCHAR text[40];
        if (!StringFromGUID2(g, text, 40)) return false;
        out->bstrVal = SysAllocString(text);
        if (!out->bstrVal) return false;
        out->vt = VT_BSTR;
        return true;
      }
      case DBTYPE_BYTES: {
        CbyteBuf bytes;
        if (!GetBinary(field, bytes)) return false;
        SAFEARRAY* sa = bytes.ToSafeArray();
        if (!sa) return false;
        out->vt = VT_ARRAY | VT_UI1;
        out->parray = sa;
        return true;
      }
      case DBTYPE_STR:
      case DBTYPE_WSTR: {
        std::u16string text;
        if (IsStreamColumn(c)) {
          CbyteBuf bytes;
          if (!GetBinary(field, bytes)) return false;
          // Narrow text is treated as UTF-8, the encoding SetValue writes. Wide text takes half
          // the byte count as its length, so an odd last byte is dropped.
          const BYTE* p = bytes.GetLength() ? bytes.GetBuffer() : nullptr;
          if (ci.wType == DBTYPE_STR)
            text = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(p), p ? bytes.GetLength() : 0));
          else if (p)
            text.assign(reinterpret_cast<const char16_t*>(p), static_cast<size_t>(bytes.GetLength()) / 2);
        } else {
          // Never read past the slot, even when the provider left no terminator.
          size_t cap = m_pBindings[c].cbMaxLen;
          if (ci.wType == DBTYPE_STR) {
            size_t n = strnlen(reinterpret_cast<const char*>(v), cap);
            text = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(v), n));
          } else {
            // The bound lets a character be read only when both of its bytes lie in the slot: with
            // 102 bytes the last start is offset 100.
            for (size_t k = 0; k + 1 < cap; k += 2) {
              char16_t ch;
              std::memcpy(&ch, v + k, 2);
              if (!ch) break;
              text += ch;
            }
          }
        }
        out->bstrVal = BstrOf(text);
        if (!out->bstrVal) return false;
        out->vt = VT_BSTR;
        return true;
      }
      case DBTYPE_NUMERIC: {
        DB_NUMERIC n;
        std::memcpy(&n, v, sizeof n);
        unsigned long long mag = 0;
        // The number is stored with its lowest byte first, so the loop runs downwards. Bytes 39 30
        // in hexadecimal give 12345, and with scale 2 the value is 123.45; sign 0 makes it
        // negative.
        for (int k = 7; k >= 0; --k) mag = (mag << 8) | n.val[k];
        double d = static_cast<double>(mag) / std::pow(10.0, n.scale);
        out->vt = VT_R8;
        out->dblVal = n.sign == 0 ? -d : d;
        return true;
      }
      case DBTYPE_DBDATE:
      case DBTYPE_DBTIME:
      case DBTYPE_DBTIMESTAMP: {
        double d = 0;
        if (!vx::DbTimeToVariantDate(ci.wType, v, d)) return false;
        out->vt = VT_DATE;
        out->date = d;
        return true;
      }
      default:
        return false;
    }
  });
}

// ---- Writing -------------------------------------------------------------------------------

bool COLEDBRecordset::WriteStream(LONG column, const BYTE* bytes, LONG n) {
  // Adds to the stream already written in this edit, or starts one. A column whose status reports
  // an error is left alone.
  DWORD& status = Status(column);
  if (status != kStatusOk && status != kStatusNull && status != DBSTATUS_S_IGNORE) return false;
  status = kStatusOk;
  IUnknown*& slot = *reinterpret_cast<IUnknown**>(Value(column));
  if (!m_Written[column] || !slot) {
    // A stream the provider handed out for reading is not written into: the
    // new value replaces it.
    DropStream(column);
    auto* s = new (std::nothrow) CISSHelper;
    if (!s) return false;
    s->AddRef();
    slot = static_cast<ISequentialStream*>(s);
    // From here on the slot counts as ours: GetBinary reads it directly, Update sends it, and the
    // cached copy of the old value is void.
    m_Written[column] = true;
    m_Cached[column] = false;
    m_Cache[column].clear();
  }
  auto* stream = static_cast<ISequentialStream*>(slot);
  LONG done = 0;
  while (done < n) {
    ULONG wrote = 0;
    // A write may take fewer bytes than offered, so the loop goes on from there; one that takes
    // none ends it instead of repeating forever.
    if (FAILED(stream->Write(bytes + done, static_cast<ULONG>(n - done), &wrote)) || wrote == 0) break;
    done += static_cast<LONG>(wrote);
  }
  // The length covers the whole stream, not just this piece, because several calls may have filled
  // it. With n equal to 0 the column gets an empty value, which is not NULL.
  Length(column) = static_cast<ULONG>(static_cast<CISSHelper*>(stream)->GetSize());
  return done == n;
}

// Drops our own stream first, so the new value does not land behind the earlier one. A stream from
// the provider is replaced by WriteStream itself.
bool COLEDBRecordset::WriteStreamReplacing(LONG column, const BYTE* bytes, LONG n) {
  if (m_Written[column]) {
    DropStream(column);
    m_Written[column] = false;
  }
  return WriteStream(column, bytes, n);
}

bool COLEDBRecordset::SetBinary(LONG field, CbyteBuf& data) {
  return vx::Guard(m_strError, u"COLEDBRecordset::SetBinary", [&]() -> bool {
    if (!m_pRowset || !m_pRowBuffer) return false;
    LONG c = Column(field);
    if (c < 0) return false;
    const DBCOLUMNINFO& ci = m_pColumnInfo[c];
    if (!(ci.wType == DBTYPE_BYTES || ((ci.wType == DBTYPE_STR || ci.wType == DBTYPE_WSTR) && IsLong(ci))))
      return false;
    if (!IsStreamColumn(c)) return false;
    // Repeated calls in one edit continue the same stream, so a large value can be given in
    // pieces. SetValue starts over each time.
    return WriteStream(c, data.GetLength() ? data.GetBuffer() : nullptr, data.GetLength());
  });
}

// Converts the value to the column's type and puts it into the row buffer; the database sees
// nothing before Update.
bool COLEDBRecordset::SetValue(LONG field, const VARIANT* value) {
  return vx::Guard(m_strError, u"COLEDBRecordset::SetValue", [&]() -> bool {
    if (!m_pRowset || !m_pRowBuffer || !value) return false;
    LONG c = Column(field);
    if (c < 0) return false;
    const DBCOLUMNINFO& ci = m_pColumnInfo[c];
    const DBBINDING& b = m_pBindings[c];
    BYTE* v = Value(c);
    // NULL is a value of every column: it is written as the NULL status.
    if (value->vt == VT_NULL) {
      if (IsStreamColumn(c)) {
        DropStream(c);
        m_Written[c] = true;  // the update sends the NULL
        m_Cached[c] = false;
        m_Cache[c].clear();
      }
      Status(c) = kStatusNull;
      Length(c) = 0;
      return true;
    }
    // A default for values of fixed size. The inline text cases below replace it by the number of
    // bytes they really use.
    if (!IsStreamColumn(c)) Length(c) = static_cast<ULONG>(b.cbMaxLen);
    VariantClear(&m_varWork);
    // Conversion follows the OLE rules: the text "12" fits an I4 column, while 70000 overflows I2
    // and makes SetValue answer false before the value in the slot is touched.
    auto to = [&](VARTYPE vt) { return SUCCEEDED(VariantChangeType(&m_varWork, value, 0, vt)); };
    auto put = [&](const void* p, size_t n) { std::memcpy(v, p, n); };
    switch (ci.wType) {
      // Signed columns take signed values: going through the unsigned type
      // refused every negative number.
      case DBTYPE_I2:
        if (!to(VT_I2)) return false;
        put(&m_varWork.iVal, 2);
        break;
      case DBTYPE_UI2:
        if (!to(VT_UI2)) return false;
        put(&m_varWork.uiVal, 2);
        break;
      case DBTYPE_I4:
        if (!to(VT_I4)) return false;
        put(&m_varWork.lVal, 4);
        break;
      case DBTYPE_UI4:
        if (!to(VT_UI4)) return false;
        put(&m_varWork.ulVal, 4);
        break;
      case DBTYPE_I8:
        if (!to(VT_I8)) return false;
        put(&m_varWork.llVal, 8);
        break;
      case DBTYPE_UI8:
        if (!to(VT_UI8)) return false;
        put(&m_varWork.ullVal, 8);
        break;
      case DBTYPE_R4:
        if (!to(VT_R4)) return false;
        put(&m_varWork.fltVal, 4);
        break;
      case DBTYPE_R8:
        if (!to(VT_R8)) return false;
        put(&m_varWork.dblVal, 8);
        break;
      case DBTYPE_CY:
        if (!to(VT_CY)) return false;
        put(&m_varWork.cyVal, 8);
        break;
      case DBTYPE_DATE:
        if (!to(VT_DATE)) return false;
        put(&m_varWork.date, 8);
        break;
      case DBTYPE_BSTR: {
        if (!to(VT_BSTR)) return false;
        BSTR copy = SysAllocStringLen(m_varWork.bstrVal, SysStringLen(m_varWork.bstrVal));
        if (!copy) return false;
        put(&copy, sizeof copy);
        break;
      }
      case DBTYPE_IDISPATCH: {
        if (!to(VT_DISPATCH)) return false;
        IDispatch* d = m_varWork.pdispVal;
        if (d) d->AddRef();
        put(&d, sizeof d);
        break;
      }
      case DBTYPE_BOOL: {
        if (!to(VT_BOOL)) return false;
        SHORT s = m_varWork.boolVal ? -1 : 0;
        put(&s, 2);
        break;
      }
      case DBTYPE_VARIANT:
        if (FAILED(VariantCopy(reinterpret_cast<VARIANT*>(v), value))) return false;
        break;
      case DBTYPE_IUNKNOWN:
        return false;
      case DBTYPE_I1: case DBTYPE_UI1:
        if (!to(VT_UI1)) return false;
        put(&m_varWork.bVal, 1);
        break;
      case DBTYPE_GUID: {
        if (!to(VT_BSTR)) return false;
        GUID g;
        if (FAILED(IIDFromString(m_varWork.bstrVal, &g))) return false;
        put(&g, sizeof g);
        break;
      }
      case DBTYPE_BYTES: {
        // Only a byte array is accepted here; no other type is converted to bytes.
        if (value->vt != (VT_ARRAY | VT_UI1)) return false;
        CbyteBuf bytes;
        // A refused array that has elements is a failure. One without any, with bounds such as 0
        // and -1, goes on and stores an empty value.
        if (!bytes.AttachSafeArray(value->parray) && value->parray) {
          LONG lo = 0, hi = -1;
          SafeArrayGetLBound(value->parray, 1, &lo);
          SafeArrayGetUBound(value->parray, 1, &hi);
          if (hi >= lo) return false;
        }
        return WriteStreamReplacing(c, bytes.GetLength() ? bytes.GetBuffer() : nullptr, bytes.GetLength());
      }
      case DBTYPE_STR:
      case DBTYPE_WSTR: {
        if (!to(VT_BSTR)) return false;
        // The length comes from the BSTR, so embedded zero characters are kept. The view points
        // into m_varWork and ends with its next conversion.
        std::u16string_view text(m_varWork.bstrVal ? m_varWork.bstrVal : u"", SysStringLen(m_varWork.bstrVal));
        if (IsStreamColumn(c)) {
          if (ci.wType == DBTYPE_STR) {
            std::string u8 = Utf16ToUtf8(text);
            return WriteStreamReplacing(c, reinterpret_cast<const BYTE*>(u8.data()), static_cast<LONG>(u8.size()));
          }
          return WriteStreamReplacing(c, reinterpret_cast<const BYTE*>(text.data()),
                                      static_cast<LONG>(text.size() * 2));
        }
        if (ci.wType == DBTYPE_STR) {
          std::string u8 = Utf16ToUtf8(text);
          // The limit is checked in bytes after encoding: a 10-byte column holds ten ASCII letters
          // but only five characters of two bytes each.
          if (u8.size() > b.cbMaxLen) {
            m_strError.SetText(u"value too long for its column");
            return false;
          }
          put(u8.data(), u8.size());
          Length(c) = static_cast<ULONG>(u8.size());
        } else {
          // A text longer than the column is refused rather than cut short.
          if (text.size() > ci.ulColumnSize) {
            m_strError.SetText(u"value too long for its column");
            return false;
          }
          put(text.data(), text.size() * 2);
          // There is room for the terminator even when the text fills the column: 50 characters
          // use 100 of the 102 bytes bound.
          std::memset(v + text.size() * 2, 0, 2);
          Length(c) = static_cast<ULONG>(text.size() * 2);
        }
        break;
      }
      case DBTYPE_NUMERIC: {
        if (!to(VT_R8)) return false;
        double d = m_varWork.dblVal;
        // Scales to a whole number: 123.45 with scale 2 becomes 12345, stored as bytes 39 30 in
        // hexadecimal with the lowest first. The sign is kept apart, 1 for zero and above.
        double mag = std::round(std::fabs(d) * std::pow(10.0, ci.bScale));
        // The limit lies just below 2 to the power of 64, so the cast that follows is defined.
        // Written as a negated test, it refuses a NaN too.
        if (!(mag < 1.8e19)) return false;
        DB_NUMERIC n{};
        n.precision = ci.bPrecision;
        n.scale = ci.bScale;
        n.sign = d >= 0 ? 1 : 0;
        unsigned long long u = static_cast<unsigned long long>(mag);
        for (int k = 0; k < 8; ++k) n.val[k] = static_cast<BYTE>(u >> (8 * k));
        put(&n, sizeof n);
        break;
      }
      case DBTYPE_DBDATE:
      case DBTYPE_DBTIME:
      case DBTYPE_DBTIMESTAMP: {
        if (!to(VT_DATE)) return false;
        SYSTEMTIME st{};
        if (!VariantTimeToSystemTime(m_varWork.date, &st)) return false;
        if (ci.wType == DBTYPE_DBDATE) {
          DBDATE d{static_cast<SHORT>(st.wYear), st.wMonth, st.wDay};
          put(&d, sizeof d);
        } else if (ci.wType == DBTYPE_DBTIME) {
          DBTIME t{st.wHour, st.wMinute, st.wSecond};
          put(&t, sizeof t);
        } else {
          DBTIMESTAMP t{static_cast<SHORT>(st.wYear), st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, 0};
          put(&t, sizeof t);
        }
        break;
      }
      default:
        // A value this engine cannot write is refused, not reported as stored.
        return false;
    }
    // Set last, so after a refused value the status stays as it was: in a new row the column
    // remains ignored and takes the table's default.
    Status(c) = kStatusOk;
    return true;
  });
}

// Clears the slots without a Release, because the references went to the provider with the row. A
// later DropStream would otherwise release them a second time.
void COLEDBRecordset::ForgetHandedStreams() {
  for (ULONG c = 0; c < m_nColumns; ++c)
    if (m_Written[c]) {
      *reinterpret_cast<IUnknown**>(Value(static_cast<LONG>(c))) = nullptr;
      m_Written[c] = false;
    }
}

bool COLEDBRecordset::AddNew() {
  return vx::Guard(m_strError, u"COLEDBRecordset::AddNew", [&]() -> bool {
    if (!m_pRowset) return false;
    // Binding again gives up the current row and clears the buffer, so nothing of the former row
    // slips into the new one. The rowset is not moved.
    if (!BindColumns(false)) return false;
    for (ULONG c = 0; c < m_nColumns; ++c) {
      if (m_pBindings[c].pObject) m_pBindings[c].pObject->dwFlags = STGM_WRITE;
      // Columns the new row does not set keep the table's defaults.
      Status(static_cast<LONG>(c)) = DBSTATUS_S_IGNORE;
    }
    // Set after BindColumns, which resets it on the way. It stays set when the insert fails, but
    // long values have then been handed over and must be set again before another Update.
    m_bAdding = 1;
    return m_bAdding != 0;
  });
}

bool COLEDBRecordset::Update() {
  return vx::Guard(m_strError, u"COLEDBRecordset::Update", [&]() -> bool {
    if (!m_pRowset || !m_pRowBuffer) return false;
    vx::ComPtr<IRowsetChange> change;
    if (FAILED(m_pRowset.As(IID_IRowsetChange, &change)) || !change)
      return vx::Fail(m_strError, u"COLEDBRecordset::Update", u"the rowset cannot be changed");
    // Keeps this value when there is neither a new row nor a current one to change.
    bool ok = false;
    if (m_bAdding) {
      HROW row = 0;
      HRESULT hr = change->InsertRow(0, m_hAccessor, m_pRowBuffer, &row);
      // The provider owns the streams it was handed, whatever it answered.
      ForgetHandedStreams();
      ok = SUCCEEDED(hr);
      if (ok) {
        m_bAdding = 0;
        // Must come before the new handle is stored, because it releases whatever m_phRow holds
        // and sets it to 0.
        ReleaseRow();
        if (row) {
          *m_phRow = row;
          m_nRowsFetched = 1;
          m_pRowset->GetData(row, m_hAccessor, m_pRowBuffer);
        }
      }
    } else if (m_nRowsFetched && *m_phRow) {
      // Long values this edit did not write are left as stored.
      std::vector<DWORD> saved(m_nColumns);
      for (ULONG c = 0; c < m_nColumns; ++c) {
        // The ignored status would outlast the call if it were not put back. Without it, SetData
        // would be offered the provider's own read streams as new values.
        saved[c] = Status(static_cast<LONG>(c));
        if (IsStreamColumn(static_cast<LONG>(c)) && !m_Written[c]) Status(static_cast<LONG>(c)) = DBSTATUS_S_IGNORE;
      }
      HRESULT hr = change->SetData(*m_phRow, m_hAccessor, m_pRowBuffer);
      ForgetHandedStreams();
      for (ULONG c = 0; c < m_nColumns; ++c) Status(static_cast<LONG>(c)) = saved[c];
      ok = hr == S_OK;
      // Read the row back so that every slot holds what is stored.
      HROW row = *m_phRow;
      for (ULONG c = 0; c < m_nColumns; ++c) {
        // GetData writes new pointers into these slots, so streams still in them would be lost
        // unreleased. The cached copies go as well, since they may show the value from before the
        // change.
        if (IsStreamColumn(static_cast<LONG>(c))) DropStream(static_cast<LONG>(c));
      }
      m_Cached.assign(m_nColumns, false);
      m_Cache.assign(m_nColumns, {});
      m_pRowset->GetData(row, m_hAccessor, m_pRowBuffer);
    }
    return ok;
  });
}

bool COLEDBRecordset::Delete() {
  return vx::Guard(m_strError, u"COLEDBRecordset::Delete", [&]() -> bool {
    if (!m_pRowset || !m_nRowsFetched || !*m_phRow) return false;
    vx::ComPtr<IRowsetChange> change;
    if (FAILED(m_pRowset.As(IID_IRowsetChange, &change)) || !change)
      return vx::Fail(m_strError, u"COLEDBRecordset::Delete", u"the rowset cannot be changed");
    // The handle and the buffer stay until the next move releases them, so the recordset still
    // stands on the deleted row.
    HRESULT hr = change->DeleteRows(0, 1, m_phRow, nullptr);
    return hr == S_OK;
  });
}

// ---- COLEDBSchema ------------------------------------------------------------------------

COLEDBSchema::COLEDBSchema() : m_pRecordset(nullptr) {}

COLEDBSchema::~COLEDBSchema() { Close(); }

// Deletes the recordset that the getters read from, so a pointer to it must not be kept across
// Close or a new Open.
bool COLEDBSchema::Close() {
  if (m_pRecordset) {
    m_pRecordset->Close();
    delete m_pRecordset;
  }
  m_pRecordset = nullptr;
  m_pSchemaRowset.Reset();
  return true;
}

bool COLEDBSchema::Open(CDBConn* conn, LONG schemaType, LONG count, const WCHAR* const* restrictions) {
  return vx::Guard(m_strError, u"COLEDBSchema::Open", [&]() -> bool {
    Close();
    // Made before anything else can fail, so after a later failure the getters have a recordset
    // without rows. The next Close deletes it.
    m_pRecordset = new (std::nothrow) COLEDBRecordset;
    if (!m_pRecordset) {
      m_strError.Format(u"OLEDBRecordset CreateInstance failed; error %x", static_cast<unsigned>(GetLastError()));
      return false;
    }
    if (!conn) return vx::Fail(m_strError, u"COLEDBSchema::Open", u"no connection");
    vx::ComPtr<IUnknown> provider;
    vx::ComPtr<IDBCreateSession> creator;
    if (!conn->GetProviderObject(provider.Put()) || !provider || FAILED(provider.As(IID_IDBCreateSession, &creator)) ||
        !creator) {
      m_strError.Format(u"create session; error %x", static_cast<unsigned>(GetLastError()));
      return false;
    }
    provider.Reset();
    HRESULT hr =
        creator->CreateSession(nullptr, IID_IDBSchemaRowset, reinterpret_cast<IUnknown**>(m_pSchemaRowset.Put()));
    creator.Reset();
    if (FAILED(hr) || !m_pSchemaRowset) {
      m_pSchemaRowset.Reset();
      m_strError.Format(u"create schema rowset; error %x", static_cast<unsigned>(GetLastError()));
      return false;
    }
    // A schema number that is not listed keeps the null GUID, and it is left to the provider to
    // refuse it.
    GUID id = IID_NULL;
    switch (schemaType) {
      case 1: id = DBSCHEMA_CATALOGS; break;
      case 4: id = DBSCHEMA_COLUMNS; break;
      case 16: id = DBSCHEMA_PROCEDURES; break;
      case 20: id = DBSCHEMA_TABLES; break;
      case 26: id = DBSCHEMA_PROCEDURE_PARAMETERS; break;
      case 28: id = DBSCHEMA_PRIMARY_KEYS; break;
      default: break;
    }
    // A negative count, or a count without an array, is treated as having no restrictions.
    if (count < 0 || (count > 0 && !restrictions)) count = 0;
    std::vector<VARIANT> values(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i) {
      // Restrictions go by position, and an empty variant means no restriction on that column. For
      // tables, null, null and "Orders" leave catalog and schema open and fix the table name.
      VariantInit(&values[i]);
      if (restrictions[i] && *restrictions[i]) {
        values[i].bstrVal = SysAllocString(restrictions[i]);
        if (values[i].bstrVal) values[i].vt = VT_BSTR;
      }
    }
    vx::ComPtr<IUnknown> rowset;
    hr = m_pSchemaRowset->GetRowset(nullptr, id, static_cast<ULONG>(count), values.data(), IID_IRowset, 0, nullptr,
                                    rowset.Put());
    // Done before the result is tested, so the texts are freed on failure as well.
    for (auto& v : values) VariantClear(&v);
    m_pSchemaRowset.Reset();
    if (FAILED(hr) || !rowset) {
      m_strError.Format(u"COLEDBSchema::Open: schema rowset %d; error %x", static_cast<int>(schemaType),
                        static_cast<unsigned>(hr));
      return false;
    }
    // Passes the reference on and moves to the first row, so a getter can be called right after
    // Open.
    return m_pRecordset->AttachRowset(static_cast<IRowset*>(rowset.Detach()));
  });
}


// Reads the rowset that Open made, so its schema type has to match: 1 here, 16 for GetProcedures,
// 26 for GetProcedureParams, 20 for GetTables and 4 for GetColumns.
bool COLEDBSchema::GetCatalogs(CstrBuf& name) { return CDBSchemaRows::Catalog(m_pRecordset, name); }

bool COLEDBSchema::GetProcedures(CstrBuf& schema, CstrBuf& name, CstrBuf& description) {
  return CDBSchemaRows::Procedure(m_pRecordset, schema, name, description);
}

bool COLEDBSchema::GetProcedureParams(CstrBuf& name, CstrBuf& description, LONG& dataType, LONG& dataType2,
                                      LONG& maxLength, LONG& precision, LONG& scale, LONG& paramType, LONG& direction,
                                      LONG& position, bool convert) {
  return CDBSchemaRows::ProcedureParam(m_pRecordset, name, description, dataType, dataType2, maxLength, precision, scale,
                                       paramType, direction, position, convert);
}

bool COLEDBSchema::GetTables(CstrBuf& schema, CstrBuf& name, CstrBuf& type, CstrBuf& description) {
  return CDBSchemaRows::Table(m_pRecordset, schema, name, type, description);
}

bool COLEDBSchema::GetColumns(CstrBuf& name, CstrBuf& description, LONG& dataType, LONG& dataType2,
                              LONG& maxLength, LONG& precision, LONG& scale, LONG& nullable, LONG& flags) {
  return CDBSchemaRows::Column(m_pRecordset, name, description, dataType, dataType2, maxLength, precision, scale,
                               nullable, flags);
}

bool COLEDBSchema::GetIndexColumns(CstrBuf& column) { return CDBSchemaRows::IndexColumn(m_pRecordset, column); }

// Deletes nothing: it returns to the first row so that the same result can be read again. The
// answer is false for a rowset without rows and true when none was opened.
bool COLEDBSchema::Clear() { return m_pRecordset ? m_pRecordset->MoveFirst() : true; }
