/*
 * Lets a script call a stored object by name. Setting Name loads the schema record and builds the
 * parameter tree, Param and ParamEx fill it, and Execute, ExecuteMethod or Queue sends it off. The
 * kind from the record picks the road: 2 and 3 are macros, 100 table objects, 101 database
 * procedures and 102 enterprise functions. Plain output values return into the tree, while an
 * enterprise call may leave a result structure that then answers reads of tables. Handles made by
 * ParamEx point into the tree and are cut off by a generation number when it is replaced.
 */
#include "engine/script/classes/CvbaEmbedProc.h"

#include <cstdarg>

#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "data/CmMacros.h"
#include "engine/runtime/CmMacroArgs.h"
#include "engine/script/EnvTypeLib.h"
#include "engine/script/classes/CvbaSM.h"
#include "platform/com/Activation.h"
#include "platform/kernel/Clock.h"

namespace {

using vx::Get;
using vx::Method;
using vx::Put;
using E = CvbaEmbedProc;

// Param has id 0, the default member of a dispatch object, so a script can write proc(id) for
// proc.Param(id). The read and write entries of one property share an id, and ids must not change
// for callers that stored them.
constexpr vx::DispMember kMembers[] = {
    Get<&E::get_Param>(0, u"Param(ParamId As Variant, Optional ColId As Variant, Optional Row As Long = 1) As Variant"),
    Put<&E::put_Param>(0, u"Param(ParamId As Variant, Optional ColId As Variant, Optional Row As Long = 1) As Variant"),
    Get<&E::get_DataSource>(1, u"DataSource As String"),
    Put<&E::put_DataSource>(1, u"DataSource As String"),
    Get<&E::get_DebugLog>(2, u"DebugLog As String"),
    Put<&E::put_DebugLog>(2, u"DebugLog As String"),
    Get<&E::get_LogMode>(3, u"LogMode As Long"),
    Put<&E::put_LogMode>(3, u"LogMode As Long"),
    Get<&E::get_Name>(4, u"Name As String"),
    Put<&E::put_Name>(4, u"Name As String"),
    Get<&E::get_ParamEx>(5, u"ParamEx(ParamId As Variant, ColId As Variant, Optional Row As Long = 1) As Object"),
    Get<&E::get_QueueName>(6, u"QueueName As String"),
    Put<&E::put_QueueName>(6, u"QueueName As String"),
    Get<&E::get_QueueOffline>(7, u"QueueOffline As Boolean"),
    Put<&E::put_QueueOffline>(7, u"QueueOffline As Boolean"),
    Get<&E::get_QueueSeqNo>(8, u"QueueSeqNo As Long"),
    Method<&E::Clear>(9, u"Clear()"),
    Method<&E::ColumnCount>(10, u"ColumnCount(ParamId As Variant) As Variant"),
    Method<&E::ColumnName>(11, u"ColumnName(ParamId As Variant, Index As Long) As String"),
    Method<&E::DisableParam>(12, u"DisableParam(ParamId As Variant, Disabled As Boolean)"),
    Method<&E::Execute>(13, u"Execute() As Boolean"),
    Method<&E::ExecuteMethod>(14, u"ExecuteMethod(MethodName As String) As Boolean"),
    Method<&E::ParamCount>(15, u"ParamCount() As Variant"),
    Method<&E::ParamName>(16, u"ParamName(Index As Long) As String"),
    Method<&E::Queue>(17, u"Queue() As Boolean"),
    Method<&E::RowCount>(18, u"RowCount(ParamId As Variant) As Variant"),
    Method<&E::SetKeyFields>(19, u"SetKeyFields(Params As Variant) As Boolean"),
    Method<&E::Init>(20, u"Init(pDisp As Object)"),
};

constexpr const WCHAR* kInvalidSource = u"invalid data source or source not found";

}  // namespace

const vx::DispInterface CvbaEmbedProc::kDispInterface{"5E2A7C31-0500-7662-6145-4D5000000000"_guid, u"_EmbeddedProc",
                                                      kMembers, &kVexloEnvLib,
                                                      TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

// Static so that EmbeddedParam turns its ids into text in the same way. An empty text is also how
// the lookups below recognise a column that was not given.
std::u16string CvbaEmbedProc::IdText(const VARIANT* id) {
  CstrBuf text;
  ArgText(id, text);
  return text.GetText();
}

// Two thresholds are kept because one object may call either side: CallConnector uses the second
// for kind 102 and the first for the other kinds.
CvbaEmbedProc::CvbaEmbedProc() {
  const CstrBuf props(GetEnvProps());
  m_nDbTraceThreshold = CmDynArray::Shared().GetGroupInt(props.GetText(), 92, 0);
  m_nErpTraceThreshold = CmDynArray::Shared().GetGroupInt(props.GetText(), 93, 0);
  m_tree.Clear();
}

HRESULT CvbaEmbedProc::Init(IDispatch* engine) {
  if (CmEnvironment* env = EnvironmentOf(engine)) Attach(env);
  return S_OK;
}

// ---- Reports --------------------------------------------------------------------------

HRESULT CvbaEmbedProc::ReportV(const WCHAR* method, HRESULT code, const WCHAR* format, va_list args) {
  // The text is formatted here and reported with the object's current name as the parameter, so a
  // report has to be made before the name is cleared.
  CstrBuf text;
  text.FormatV(format, args);
  ReportScriptError(m_pEnv, m_ErrorInfo, u"EmbeddedProc", method, m_strName.GetText(), text.GetText(), false);
  return code;
}

// Returns the code it was given, so a caller can report and return in one statement. The arguments
// pass through a variable argument list, so a string object has to be handed over as c_str().
HRESULT CvbaEmbedProc::Report(const WCHAR* method, HRESULT code, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  HRESULT hr = ReportV(method, code, format, args);
  va_end(args);
  return hr;
}

// ---- Simple members -------------------------------------------------------------------

HRESULT CvbaEmbedProc::get_DataSource(BSTR* out) { ResultBstr(out, m_strDataSource.GetText()); return S_OK; }
HRESULT CvbaEmbedProc::put_DataSource(BSTR text) { m_strDataSource.SetText(TextOf(text)); return S_OK; }
HRESULT CvbaEmbedProc::get_DebugLog(BSTR* out) { ResultBstr(out, m_strDebugLog.GetText()); return S_OK; }
HRESULT CvbaEmbedProc::put_DebugLog(BSTR text) { m_strDebugLog.SetText(TextOf(text)); return S_OK; }
HRESULT CvbaEmbedProc::get_LogMode(LONG* out) { *out = m_nLogMode; return S_OK; }
HRESULT CvbaEmbedProc::put_LogMode(LONG mode) { m_nLogMode = mode; return S_OK; }
HRESULT CvbaEmbedProc::get_Name(BSTR* out) { ResultBstr(out, m_strName.GetText()); return S_OK; }
HRESULT CvbaEmbedProc::get_QueueName(BSTR* out) { ResultBstr(out, m_strQueueName.GetText()); return S_OK; }
HRESULT CvbaEmbedProc::put_QueueName(BSTR text) { m_strQueueName.SetText(TextOf(text)); return S_OK; }
HRESULT CvbaEmbedProc::get_QueueOffline(VARIANT_BOOL* out) { *out = VBool(m_bQueueOffline); return S_OK; }
// Any value other than 0 counts as true, because VARIANT_TRUE is -1 while other callers may pass
// 1.
HRESULT CvbaEmbedProc::put_QueueOffline(VARIANT_BOOL v) { m_bQueueOffline = v != VARIANT_FALSE; return S_OK; }
HRESULT CvbaEmbedProc::get_QueueSeqNo(LONG* out) { *out = m_nQueueSeqNo; return S_OK; }

// Empties the script's own settings too, not only the schema and its values. As put_Name comes
// through here, a script has to set DataSource, LogMode, DebugLog and the queue members after
// Name, or they are lost.
HRESULT CvbaEmbedProc::Clear() {
  return GuardMember([&] {
    m_nKind = m_nLogMode = m_nQueueSeqNo = 0;
    m_bQueueOffline = false;
    m_strName.Empty();
    m_strDataSource.Empty();
    m_strDebugLog.Empty();
    m_strQueueName.Empty();
    m_strVersion.Empty();
    m_strRecord.Empty();
    m_Schema.Empty();
    m_tree.Clear();
    m_pResult.Reset();
    // Every EmbeddedParam made before now points into the tree just deleted.
    ++m_nGeneration;
    return S_OK;
  });
}

// Success is judged by the record text alone. m_Schema is filled beside it and is passed on unread
// to the connector in CallConnector.
bool CvbaEmbedProc::ReadSchema(const WCHAR* name) {
  if (!m_pEnv) return false;
  m_pEnv->m_Host.ReadSchema(name, m_strRecord, m_Schema);
  return !m_strRecord.IsEmpty();
}

HRESULT CvbaEmbedProc::put_Name(BSTR name) {
  return GuardMember([&]() -> HRESULT {
    if (m_pEnv) m_pEnv->ClearErrors();
    // Clears even when the same name is set again, so naming the object once more is a way to
    // start over with fresh parameters.
    Clear();
    m_strName.SetText(TextOf(name));
    // An empty name is no error: it leaves a cleared object of kind 0, which Execute then refuses
    // as not valid.
    if (m_strName.IsEmpty()) return S_OK;
    if (!ReadSchema(m_strName.GetText())) {
      HRESULT hr = Report(u"CvbaEmbedProc::put_Name", E_INVALIDARG, u"schema object '%s' not found!", m_strName.GetText());
      // Comes after the report, which still needs the name. Clearing again leaves an empty object
      // in place of one with a name but no schema.
      Clear();
      return hr;
    }
    CmDynArray& da = CmDynArray::Shared();
    // Field 2 of the record gives the data source, which the script may replace afterwards; field
    // 5 gives the kind that Execute branches on, and field 6 the version that CheckVersion
    // compares after a failed call.
    m_strDataSource.SetText(da.Extract(m_strRecord.GetText(), 2, 0, 0));
    m_nKind = da.GetInt(m_strRecord.GetText(), 5, 0);
    m_strVersion.SetText(da.Extract(m_strRecord.GetText(), 6, 0, 0));
    m_tree.Load(m_strRecord.GetText());
    return S_OK;
  });
}

HRESULT CvbaEmbedProc::ParamCount(VARIANT* out) {
  ResultLong(out, static_cast<LONG>(m_tree.Values().size()));
  return S_OK;
}

// Index counts from 1 over the columns of structure 0, which are the top-level parameters; with 3
// parameters, 1 to 3 are valid.
HRESULT CvbaEmbedProc::ParamName(LONG index, BSTR* out) {
  return GuardMember([&]() -> HRESULT {
    ResultBstr(out, u"");
    CvbaSchemaStruct* s = m_tree.Struct(0);
    if (!s || index < 1 || static_cast<size_t>(index) > s->columns.size())
      return Report(u"CvbaEmbedProc::ParamName", E_INVALIDARG, u"Parameter '%d' not found", index);
    ResultBstr(out, s->columns[static_cast<size_t>(index) - 1].name.c_str());
    return S_OK;
  });
}

// The flag sits on the schema column and not on the value, so it stays through several calls until
// it is set again or the tree is replaced.
HRESULT CvbaEmbedProc::DisableParam(VARIANT* paramId, VARIANT_BOOL disabled) {
  return GuardMember([&]() -> HRESULT {
    std::u16string id = IdText(paramId);
    CvbaSchemaStruct* s = m_tree.Struct(0);
    int p = s ? s->Find(id) : 0;
    if (p == 0) return Report(u"CvbaEmbedProc::DisableParam", E_INVALIDARG, u"Parameter '%s' not found", id.c_str());
    s->columns[static_cast<size_t>(p) - 1].disabled = disabled != VARIANT_FALSE;
    return S_OK;
  });
}

HRESULT CvbaEmbedProc::SetKeyFields(VARIANT* params, VARIANT_BOOL* ok) {
  // One unknown name makes the result False, but the names found are marked all the same. Marks
  // add up over several calls, since nothing here takes an earlier one back.
  return GuardMember([&] {
    *ok = VARIANT_TRUE;
    SAFEARRAY* names = VarArrayOf(params);
    CvbaSchemaStruct* s = m_tree.Struct(0);
    // The loop reads the elements as VARIANTs, so an array of another element type is not walked.
    LONG n = names && (names->fFeatures & FADF_VARIANT) ? SafeArrayCount(names) : 0;
    if (!names || !s) *ok = VARIANT_FALSE;
    for (LONG i = 0; i < n; ++i) {
      CstrBuf name;
      GetArgString(&static_cast<VARIANT*>(names->pvData)[i], name);
      int p = s->Find(name.GetText());
      if (p == 0)
        *ok = VARIANT_FALSE;
      else
        s->columns[static_cast<size_t>(p) - 1].keyField = true;
    }
    return S_OK;
  });
}

// ---- Parameters -----------------------------------------------------------------------

HRESULT CvbaEmbedProc::Locate(const WCHAR* method, VARIANT* paramId, VARIANT* colId, LONG row, int& param,
                              int& column) {
  // Turns the script's ids into positions for get_Param and put_Param. On success param is 1 or
  // more, and column is 0 for a plain parameter or 1 or more for a table, in which case row is at
  // least 1 too.
  std::u16string pid = IdText(paramId), cid = IdText(colId);
  CvbaSchemaStruct* s0 = m_tree.Struct(0);
  param = s0 ? s0->Find(pid) : 0;
  column = 0;
  if (param == 0) return Report(method, E_INVALIDARG, u"parameter '%s' not found", pid.c_str());
  CvbaParamValue& v = m_tree.Values()[static_cast<size_t>(param) - 1];
  if (!v.table) {
    // Row is 1 when the script leaves it out, so only a higher number shows that a row was asked
    // for.
    if (!cid.empty() || row > 1)
      return Report(method, E_INVALIDARG, u"parameter '%s' is not a table / structure but a column / row was specified",
                    pid.c_str());
    return S_OK;
  }
  if (cid.empty() || row < 1)
    return Report(method, E_INVALIDARG, u"parameter '%s' is a table / structure but a column / row was not specified",
                  pid.c_str());
  // The column is looked up in the structure of this table; structure 0, used above, knows only
  // the parameters themselves.
  CvbaSchemaStruct* s = m_tree.Struct(v.table->structure);
  column = s ? s->Find(cid) : 0;
  if (column == 0)
    return Report(method, E_INVALIDARG, u"parameter '%s', column '%s' not found", pid.c_str(), cid.c_str());
  return S_OK;
}

HRESULT CvbaEmbedProc::get_Param(VARIANT* paramId, VARIANT* colId, LONG row, VARIANT* out) {
  return GuardMember([&]() -> HRESULT {
    ResultText(out, u"");
    if (m_pEnv) m_pEnv->ClearErrors();
    int p = 0, c = 0;
    HRESULT hr = Locate(u"CvbaEmbedProc::get_Param", paramId, colId, row, p, c);
    if (FAILED(hr)) return hr;
    CvbaParamValue& v = m_tree.Values()[static_cast<size_t>(p) - 1];
    // Plain parameters are read from the tree even when there is a result structure, because
    // ApplyReply has put the returned values there.
    if (!v.table) {
      ResultText(out, v.text.c_str());
      return S_OK;
    }
    if (m_pResult) {
      CbyteBuf path;
      // The path names the parameter, the row and the field, each as a code byte and a zero-based
      // index. Parameter 2, row 3, column 1 gives 2 with 1, 4 with 2 and 7 with 0.
      for (auto [code, index] : {std::pair<int, int>{2, p - 1}, {4, row - 1}, {7, c - 1}}) {
        path.WriteRawByte(code);
        path.WriteShort(index);
      }
      ResultText(out, ResultField(path).c_str());
      return S_OK;
    }
    // Reading makes no rows; a cell holding a nested table reads as empty.
    CvbaParamRow* r = m_tree.RowOf(*v.table, static_cast<size_t>(row), false);
    if (r && static_cast<size_t>(c) <= r->values.size() && !r->values[static_cast<size_t>(c) - 1].table)
      ResultText(out, r->values[static_cast<size_t>(c) - 1].text.c_str());
    return S_OK;
  });
}

// Changes only the tree. After a call that left a result structure, table cells are read from that
// structure, so a value written here shows up in get_Param once the result has been dropped.
HRESULT CvbaEmbedProc::put_Param(VARIANT* paramId, VARIANT* colId, LONG row, VARIANT* value) {
  return GuardMember([&]() -> HRESULT {
    int p = 0, c = 0;
    HRESULT hr = Locate(u"CvbaEmbedProc::put_Param", paramId, colId, row, p, c);
    if (FAILED(hr)) return hr;
    CstrBuf text;
    CvbaParamValue& v = m_tree.Values()[static_cast<size_t>(p) - 1];
    CvbaParamValue* target = &v;
    if (v.table) {
      // Writing creates a missing row, where get_Param leaves the table as it is.
      CvbaParamRow* r = m_tree.RowOf(*v.table, static_cast<size_t>(row), true);
      target = r && static_cast<size_t>(c) <= r->values.size() ? &r->values[static_cast<size_t>(c) - 1] : nullptr;
    }
    // A cell that holds a nested table takes no text; its own cells are reached through
    // get_ParamEx. The value is converted only after the target is known to be usable.
    if (!target || target->table || !ArgText(value, text))
      return Report(u"CvbaEmbedProc::put_Param", E_INVALIDARG, u"unable to set value for parameter '%s'",
                    IdText(paramId).c_str());
    target->text = text.GetText();
    return S_OK;
  });
}

HRESULT CvbaEmbedProc::get_ParamEx(VARIANT* paramId, VARIANT* colId, LONG row, IDispatch** out) {
  return GuardMember([&]() -> HRESULT {
    // The caller's variable may still hold an object from an earlier call; its reference is given
    // back before the slot is overwritten.
    if (*out) (*out)->Release();
    *out = nullptr;
    if (m_pEnv) m_pEnv->ClearErrors();
    const WCHAR* method = u"CvbaEmbedProc::get_ParamEx";
    std::u16string pid = IdText(paramId), cid = IdText(colId);
    CvbaSchemaStruct* s0 = m_tree.Struct(0);
    int p = s0 ? s0->Find(pid) : 0;
    if (p == 0) return Report(method, E_INVALIDARG, u"parameter '%s' not found", pid.c_str());
    CvbaParamValue& v = m_tree.Values()[static_cast<size_t>(p) - 1];
    if (!v.table) return Report(method, E_INVALIDARG, u"parameter '%s' is not a table / structure", pid.c_str());
    if (cid.empty() || row < 1)
      return Report(method, E_INVALIDARG, u"parameter '%s' is a table / structure but a column / row was not specified",
                    pid.c_str());
    CvbaSchemaStruct* s = m_tree.Struct(v.table->structure);
    int c = s ? s->Find(cid) : 0;
    if (c == 0) return Report(method, E_INVALIDARG, u"parameter '%s', column '%s' not found", pid.c_str(), cid.c_str());
    int nested = s->columns[static_cast<size_t>(c) - 1].structure;
    // Structure 0 is the parameter list itself, so 0 in a column means a plain value and there is
    // nothing to open.
    if (nested == 0)
      return Report(method, E_INVALIDARG,
                    u"parameter '%s', column '%s' is not a table / structure, use 'Param' to access this item",
                    pid.c_str(), cid.c_str());
    if (!m_tree.Struct(nested))
      return Report(method, E_INVALIDARG, u"schema not found for parameter '%s', column '%s'", pid.c_str(), cid.c_str());
    // The row is made if it is missing, since the handle needs a real cell to point to. Merely
    // asking for row 3 can therefore change what RowCount answers.
    CvbaParamRow* r = m_tree.RowOf(*v.table, static_cast<size_t>(row), true);
    CvbaParamValue* cell = r && static_cast<size_t>(c) <= r->values.size() ? &r->values[static_cast<size_t>(c) - 1] : nullptr;
    if (!cell || !cell->table)
      return Report(method, E_INVALIDARG, u"unable to access nested table / structure parameter '%s', column '%s', row '%d'",
                    pid.c_str(), cid.c_str(), row);
    // The path matches the cell in a later result structure: parameter 1, row 2, column 3 gives 2
    // with 0, 4 with 1 and 2 with 2. The handle appends its own row and field to it.
    CbyteBuf path;
    path.WriteRawByte(2);
    path.WriteShort(p - 1);
    path.WriteRawByte(4);
    path.WriteShort(row - 1);
    path.WriteRawByte(2);
    path.WriteShort(c - 1);
    return MakeParam(nested, cell, path, out);
  });
}

HRESULT CvbaEmbedProc::TableParam(const WCHAR* method, VARIANT* paramId, bool capitalised, int& param,
                                  CvbaSchemaStruct*& s) {
  // The capitalised flag changes more than the wording: it also makes a missing structure an
  // error. ColumnCount and ColumnName pass true and may use s at once, while RowCount passes false
  // and must not rely on s.
  std::u16string pid = IdText(paramId);
  s = nullptr;
  CvbaSchemaStruct* s0 = m_tree.Struct(0);
  param = s0 ? s0->Find(pid) : 0;
  if (param == 0)
    return Report(method, E_INVALIDARG, capitalised ? u"Parameter '%s' not found" : u"parameter '%s' not found",
                  pid.c_str());
  CvbaParamValue& v = m_tree.Values()[static_cast<size_t>(param) - 1];
  if (!v.table)
    return Report(method, E_INVALIDARG,
                  capitalised ? u"Parameter '%s' is not a table or structure" : u"parameter '%s' is not a table / structure",
                  pid.c_str());
  s = m_tree.Struct(v.table->structure);
  if (!s && capitalised)
    return Report(method, E_INVALIDARG, u"Parameter '%s' internal error in schema detected", pid.c_str());
  return S_OK;
}

HRESULT CvbaEmbedProc::ColumnCount(VARIANT* paramId, VARIANT* out) {
  return GuardMember([&]() -> HRESULT {
    ResultLong(out, 0);
    int p = 0;
    CvbaSchemaStruct* s = nullptr;
    HRESULT hr = TableParam(u"CvbaEmbedProc::ColumnCount", paramId, true, p, s);
    if (FAILED(hr)) return hr;
    // The number comes from the schema, so it does not depend on rows or on a result structure.
    ResultLong(out, static_cast<LONG>(s->columns.size()));
    return S_OK;
  });
}

HRESULT CvbaEmbedProc::ColumnName(VARIANT* paramId, LONG index, BSTR* out) {
  return GuardMember([&]() -> HRESULT {
    ResultBstr(out, u"");
    int p = 0;
    CvbaSchemaStruct* s = nullptr;
    HRESULT hr = TableParam(u"CvbaEmbedProc::ColumnName", paramId, true, p, s);
    if (FAILED(hr)) return hr;
    // Index counts from 1. The test for less than 1 comes first so that a negative number never
    // reaches the unsigned comparison.
    if (index < 1 || static_cast<size_t>(index) > s->columns.size())
      return Report(u"CvbaEmbedProc::ColumnName", E_INVALIDARG, u"Parameter '%s', Column '%d' not found",
                    IdText(paramId).c_str(), index);
    ResultBstr(out, s->columns[static_cast<size_t>(index) - 1].name.c_str());
    return S_OK;
  });
}

HRESULT CvbaEmbedProc::RowCount(VARIANT* paramId, VARIANT* out) {
  return GuardMember([&]() -> HRESULT {
    ResultLong(out, 0);
    int p = 0;
    CvbaSchemaStruct* s = nullptr;
    HRESULT hr = TableParam(u"CvbaEmbedProc::RowCount", paramId, false, p, s);
    if (FAILED(hr)) return hr;
    // After a call with a result structure the rows are counted there; the tree still holds the
    // rows the script filled in before the call.
    if (m_pResult) {
      CbyteBuf path;
      path.WriteRawByte(2);
      path.WriteShort(p - 1);
      path.WriteRawByte(8);
      ResultLong(out, ResultRows(path));
      return S_OK;
    }
    // TableParam has made sure that this parameter has a table, so the pointer is used without a
    // test.
    ResultLong(out, static_cast<LONG>(m_tree.Values()[static_cast<size_t>(p) - 1].table->rows.size()));
    return S_OK;
  });
}

// ---- The result structure -------------------------------------------------------------

namespace {
// Packs a path into a byte array for the result structure's calls; the caller destroys it. An
// empty path gives an empty array and skips the copy.
SAFEARRAY* PathArray(const CbyteBuf& path) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(path.GetLength()));
  if (a && path.GetLength()) memcpy(a->pvData, path.GetBuffer(), static_cast<size_t>(path.GetLength()));
  return a;
}
}  // namespace

std::u16string CvbaEmbedProc::ResultField(const CbyteBuf& path) {
  if (!m_pResult) return u"";
  SAFEARRAY* a = PathArray(path);
  BSTR value = nullptr;
  // The array goes by reference, so the same variable is used to destroy it afterwards. The text
  // is copied into out before the BSTR is freed, and a null BSTR reads as empty.
  m_pResult->GetField(ErrSink(m_pEnv), &a, &value);
  std::u16string out = value ? value : u"";
  SysFreeString(value);
  SafeArrayDestroy(a);
  return out;
}

LONG CvbaEmbedProc::ResultRows(const CbyteBuf& path) {
  if (!m_pResult) return 0;
  SAFEARRAY* a = PathArray(path);
  // Starts at 0, so a call that writes nothing counts as no rows.
  LONG n = 0;
  m_pResult->RowCount(ErrSink(m_pEnv), &a, &n);
  SafeArrayDestroy(a);
  return n;
}

// ---- Calls ----------------------------------------------------------------------------

SAFEARRAY* CvbaEmbedProc::ValuesArray() {
  // Makes one string per top-level parameter, in schema order. Tables go as empty texts and are
  // not left out, because the receiver tells the values apart by position. The caller destroys the
  // array; null means that it could not be created.
  std::vector<CvbaParamValue>& values = m_tree.Values();
  SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
  if (!a) return nullptr;
  for (size_t i = 0; i < values.size(); ++i)
    SetVarString(&static_cast<VARIANT*>(a->pvData)[i], values[i].table ? u"" : values[i].text.c_str());
  return a;
}

void CvbaEmbedProc::ApplyReply(const CbyteBuf& blob) {
  std::vector<std::pair<int, std::u16string>> scalars;
  // A reply that cannot be read leaves all parameters as they were before the call.
  if (!CvbaParamTree::ReadReply(blob.GetBuffer(), static_cast<size_t>(blob.GetLength()), scalars)) return;
  // Each returned value carries a zero-based parameter index. An index past the end is dropped,
  // and so is a negative one, which the cast turns into a huge number. Tables keep their rows.
  std::vector<CvbaParamValue>& values = m_tree.Values();
  for (auto& [index, text] : scalars)
    if (static_cast<size_t>(index) < values.size() && !values[static_cast<size_t>(index)].table)
      values[static_cast<size_t>(index)].text = std::move(text);
}

void CvbaEmbedProc::CheckVersion() {
  // Called after a failed call, since an outdated schema may be the reason. It passes S_OK because
  // it only adds a message and leaves the outcome of the call alone.
  if (!SameTextNoCase(m_strVersion.GetText(), kSchemaVersion))
    Report(u"CvbaEmbedProc::CheckVersion", S_OK, u"item version mismatch - please redownload the object schema");
}

bool CvbaEmbedProc::RunMacro(const WCHAR* name) {
  CioDataEnv* data = DataEnvOf(m_pEnv);
  if (!data) return false;
  CmDataServices services(data);
  CmMacros macros(data, &services);
  // The values go by reference: what the macro leaves in them comes back.
  std::vector<CvbaParamValue>& values = m_tree.Values();
  std::vector<const WCHAR*> texts;
  // The list holds pointers into the strings of the tree, so v has to be a reference and the
  // values must not change before args has been built from them.
  for (const CvbaParamValue& v : values) texts.push_back(v.table ? u"" : v.text.c_str());
  CmMacroArgs args(texts);
  if (!args.Array()) return false;
  bool ok = macros.Execute(name, args.Array(), m_bQueueOffline, m_strQueueName.GetText(), m_strDataSource.GetText());
  // The values come back whether or not the macro succeeded. Tables were passed as empty texts to
  // keep the positions, so their entries are skipped.
  for (size_t i = 0; i < values.size(); ++i) {
    CstrBuf text;
    if (!values[i].table && args.Text(static_cast<LONG>(i), text)) values[i].text = text.GetText();
  }
  return ok;
}

// A macro of a screen-mapping connection of the connector's own kind runs in
// the connector; every other macro runs in the engine.
HRESULT CvbaEmbedProc::ExecuteMacro(VARIANT_BOOL* ok) {
  // If the data source leads to no connection, index stays -1 and the macro runs in the engine,
  // which gets the source's name and looks after it.
  int index = -1;
  if (CioDataEnv* data = DataEnvOf(m_pEnv)) CmDataServices(data).ResolveAny(m_strDataSource.GetText(), index);
  CioDataConn* conn = ConnectionAt(m_pEnv, index);
  if (!conn || conn->GetKind() != 4 || conn->GetSubtype() != kConnectorMacroSubtype) {
    *ok = VBool(RunMacro(m_strName.GetText()));
    return S_OK;
  }
  CvbaConnUse use(m_pEnv);
  vx::ComPtr<IioSM> sm;
  if (use.Host(index, nullptr, m_bQueueOffline)) sm = use.Other<IioSM>(IID_IioSM);
  // If the connector cannot be reached, an object set to queue offline puts the call in the queue,
  // and the result then tells whether queuing worked. Otherwise the script gets an error.
  if (!sm) {
    if (m_bQueueOffline) return Queue(ok);
    return Report(u"CvbaEmbedProc::Execute", E_FAIL, u"data source is unavailable");
  }
  // The connector gets the name without its connection prefix, since the connection is already
  // chosen; RunMacro passes the full name.
  CstrBuf bare(m_strName.GetText());
  CmDataServices(DataEnvOf(m_pEnv)).StripConnectionPrefix(bare);
  SAFEARRAY* values = ValuesArray();
  if (!values) return E_OUTOFMEMORY;
  BSTR name = SysAllocString(bare.GetText());
  std::vector<VARIANT> back;
  *ok = VBool(CvbaSM::RunConnectorMacro(sm.Get(), name, static_cast<VARIANT*>(values->pvData),
                                        SafeArrayCount(values), back) == CvbaSM::kMacroSucceeded);
  SysFreeString(name);
  SafeArrayDestroy(values);
  std::vector<CvbaParamValue>& params = m_tree.Values();
  // The connector decides how many values come back, so extra ones are not stored, but every one
  // is cleared to free what it holds.
  for (size_t i = 0; i < back.size(); ++i) {
    VARIANT text;
    VariantInit(&text);
    // A value that cannot be turned into text leaves the parameter as it was. A null BSTR is a
    // valid empty string, hence the test before it is assigned.
    if (i < params.size() && !params[i].table && SUCCEEDED(VariantChangeType(&text, &back[i], 0, VT_BSTR)))
      params[i].text = text.bstrVal ? text.bstrVal : u"";
    VariantClear(&text);
    VariantClear(&back[i]);
  }
  return S_OK;
}

HRESULT CvbaEmbedProc::CallConnector(int kind, const WCHAR* method, VARIANT_BOOL* ok) {
  // Makes the call for table methods (100), database procedures (101) and enterprise functions
  // (102): find the connection, acquire it, pack the tree and the schema into byte arrays, call,
  // then take back what was returned. method is used for kind 100 only.
  CioDataEnv* data = DataEnvOf(m_pEnv);
  CstrBuf bare(m_strName.GetText());
  int index = -1;
  if (data) {
    CmDataServices services(data);
    services.StripConnectionPrefix(bare);
    if (kind == 102)
      services.ResolveEnterprise(m_strDataSource.GetText(), index, false);
    else
      services.ResolveUserDatabase(m_strDataSource.GetText(), index, false);
  }
  const WCHAR* member = kind == 100 ? u"CvbaEmbedProc::ExecuteMethod" : u"CvbaEmbedProc::Execute";
  // A source that cannot be found is an error even with offline queuing on; only a known
  // connection that is unavailable sends the call to the queue.
  if (!ConnectionAt(m_pEnv, index)) return Report(member, E_FAIL, kInvalidSource);
  CvbaConnUse use(m_pEnv);
  // Offline queuing applies to procedure calls, never to table methods.
  bool offline = kind != 100 && m_bQueueOffline;
  vx::ComPtr<IioERP> erp;
  // For kind 102 acquiring the connection is not enough: the connector must offer the interface as
  // well, and the assignment inside the condition keeps it for the call below.
  bool acquired = kind == 102 ? use.Enterprise(index, offline) && (erp = use.Other<IioERP>(IID_IioERP))
                              : use.Database(index, offline) && use.DB();
  if (!acquired) {
    if (offline) return Queue(ok);
    return Report(member, E_FAIL, u"data source is unavailable");
  }
  CbyteBuf blob;
  m_tree.WriteBlob(kind, blob);
  // Even without data the connector gets a real array of length 0, never a null pointer on
  // purpose.
  SAFEARRAY* params = blob.GetLength() ? SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(blob.GetLength()))
                                       : SafeArrayCreateVector(VT_UI1, 0, 0);
  if (params && blob.GetLength()) memcpy(params->pvData, blob.GetBuffer(), static_cast<size_t>(blob.GetLength()));
  SAFEARRAY* schema = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(m_Schema.GetLength()));
  if (schema && m_Schema.GetLength()) memcpy(schema->pvData, m_Schema.GetBuffer(), static_cast<size_t>(m_Schema.GetLength()));
  BSTR name = SysAllocString(bare.GetText());
  BSTR logPath = SysAllocString(m_strDebugLog.GetText());
  VARIANT_BOOL success = VARIANT_FALSE;
  // The clock starts after the arrays are packed, so the elapsed time covers the connector's work
  // and not the preparation.
  DWORD start = GetTickCount();
  if (kind == 100) {
    BSTR sMethod = SysAllocString(method);
    BSTR sql = nullptr;
    // Both arrays go by reference, so the connector can put other arrays in their place. That is
    // why the cleanup below goes through the same two variables.
    use.DB()->CallSQL(sMethod, name, VBool(EnvPropFlag(13)), &schema, &params, &sql, m_nLogMode, logPath,
                      ErrSink(m_pEnv), &success);
    // The statement the connector made of the call is what the audit log keeps.
    if (success && m_pEnv) m_pEnv->AuditSql(TextOf(sql), m_strDataSource.GetText());
    SysFreeString(sMethod);
    SysFreeString(sql);
  } else if (kind == 102) {
    // Enterprise functions are named as set, connection prefix and all.
    BSTR full = SysAllocString(m_strName.GetText());
    IDispatch* result = nullptr;
    erp->CallEmbedded(full, &schema, &params, &result, m_nLogMode, logPath, ErrSink(m_pEnv), &success);
    SysFreeString(full);
    // The result is kept only if it offers the structure interface. QueryInterface gives m_pResult
    // a reference of its own, so the one returned by the call is released next.
    if (result) result->QueryInterface(IID_IioSAPStruct, m_pResult.PutVoid());
    if (result) result->Release();
  } else {
    use.DB()->CallEmbedded(name, &schema, &params, m_nLogMode, logPath, ErrSink(m_pEnv), &success);
  }
  m_nLastElapsed = static_cast<LONG>(GetTickCount() - start);
  TraceSlowCall(m_TraceInfo, u"EmbedProc", u"Execute", u"", m_nLastElapsed,
                kind == 102 ? m_nErpTraceThreshold : m_nDbTraceThreshold);
  // The connection is given back as soon as the call is over; the reply is already in params and
  // the rest needs only local data.
  use.Release();
  // Table methods do not hand their parameters back.
  if (kind != 100 && params) {
    // The request and the reply share one array: the connector leaves its output where the input
    // was. It is applied before success is looked at, so a failed call can change parameters too.
    CbyteBuf reply;
    reply.SetData(params->pvData, SafeArrayCount(params));
    ApplyReply(reply);
  }
  // The audit comes after ApplyReply, so it records the parameters as the call left them, outputs
  // included. The setting is tested first to save building the array when no audit is kept.
  if (kind == 101 && success && m_pEnv && m_pEnv->m_nAuditCalls != 0) {
    SAFEARRAY* values = ValuesArray();
    CmDynArray da;
    m_pEnv->AuditCall(m_strDataSource.GetText(), bare.GetText(), da.Extract(m_strRecord.GetText(), 11, 0, 0), values);
    if (values) SafeArrayDestroy(values);
  }
  SafeArrayDestroy(params);
  SafeArrayDestroy(schema);
  SysFreeString(name);
  SysFreeString(logPath);
  *ok = success;
  // Comes last, so the version message follows the errors that the call itself reported.
  if (!success) CheckVersion();
  return S_OK;
}

HRESULT CvbaEmbedProc::Execute(VARIANT_BOOL* ok) {
  // No C++ exception may cross the COM boundary to the script host, so whatever is thrown becomes
  // E_FAIL.
  try {
    *ok = VARIANT_FALSE;
    // The old result goes before the new call; otherwise table reads after a call without a result
    // structure would still show the previous one.
    m_pResult.Reset();
    if (m_pEnv) m_pEnv->ClearErrors();
    switch (m_nKind) {
      // Table objects need a method name, which this member has no argument for, so the script is
      // pointed to the other member.
      case 100:
        return Report(u"CvbaEmbedProc::Execute", E_FAIL, u"use 'ExecuteMethod' for table objects");
      case 101:
      case 102:
        return CallConnector(m_nKind, nullptr, ok);
      case 2:
      case 3:
        return ExecuteMacro(ok);
      // Kind 0 ends here: an object whose Name was never set, was cleared or was not found.
      default:
        return Report(u"CvbaEmbedProc::Execute", E_FAIL, u"item not valid");
    }
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CvbaEmbedProc::ExecuteMethod(BSTR method, VARIANT_BOOL* ok) {
  return GuardMember([&]() -> HRESULT {
    *ok = VARIANT_FALSE;
    m_pResult.Reset();
    if (m_pEnv) m_pEnv->ClearErrors();
    // The known kinds get a message that names the right member; whatever else is not 100, such as
    // kind 0 without a Name, is reported as not valid.
    if (m_nKind == 2 || m_nKind == 3 || m_nKind == 101 || m_nKind == 102)
      return Report(u"CvbaEmbedProc::ExecuteMethod", E_FAIL, u"use 'Execute' for non-table objects");
    if (m_nKind != 100) return Report(u"CvbaEmbedProc::ExecuteMethod", E_FAIL, u"item not valid");
    return CallConnector(100, TextOf(method), ok);
  });
}

HRESULT CvbaEmbedProc::Queue(VARIANT_BOOL* ok) {
  return GuardMember([&]() -> HRESULT {
    *ok = VARIANT_FALSE;
    // Reset first, so that after a failed attempt QueueSeqNo reads 0 and not the number of an
    // earlier entry.
    m_nQueueSeqNo = 0;
    CioDataEnv* data = DataEnvOf(m_pEnv);
    if (!data) return E_FAIL;
    CmDataServices services(data);
    CmMacros macros(data, &services);
    // Only the plain parameters travel with a queued call; tables go as empty texts. This also
    // holds when ExecuteMacro or CallConnector falls back to the queue.
    SAFEARRAY* values = ValuesArray();
    bool queued = macros.QueueV(m_strName.GetText(), values, m_strQueueName.GetText(), m_strDataSource.GetText());
    SafeArrayDestroy(values);
    if (!queued) return E_FAIL;
    // The number is read from the same macros object that queued the call, and only after it
    // reported success.
    m_nQueueSeqNo = macros.GetSeqNo();
    *ok = VARIANT_TRUE;
    return S_OK;
  });
}
