/*
 * Implements the handle through which a script reads and writes one nested table of an
 * EmbeddedProc. The owner's MakeParam creates it and Bind ties it to a cell of the owner's tree
 * and to the matching path in a result structure. Members that reach the table first ask Live
 * whether the cell still exists, and cell access then has Column check the id. Reads go to the
 * owner's result structure when a call has left one, otherwise to the tree; writes go to the tree.
 */
#include "engine/script/classes/CvbaEmbedParam.h"

#include "common/VarArgs.h"
#include "engine/script/EnvTypeLib.h"
#include "platform/com/Activation.h"

namespace {

using vx::Get;
using vx::Method;
using vx::Put;
using X = CvbaEmbedParam;

// Param has id 0, the default member of a dispatch object, so a script can write handle(id, row)
// for handle.Param(id, row).
constexpr vx::DispMember kMembers[] = {
    Get<&X::get_Param>(0, u"Param(ColId As Variant, Optional RowNo As Long = 1) As Variant"),
    Put<&X::put_Param>(0, u"Param(ColId As Variant, Optional RowNo As Long = 1) As Variant"),
    Get<&X::get_ParamEx>(1, u"ParamEx(ColId As Variant, Optional RowNo As Long = 1) As Object"),
    Put<&X::put_ParamEx>(1, u"ParamEx(ColId As Variant, RowNo As Long) As Object"),
    Method<&X::ColumnCount>(2, u"ColumnCount() As Variant"),
    Method<&X::ColumnName>(3, u"ColumnName(Index As Long) As String"),
    Method<&X::RowCount>(4, u"RowCount() As Variant"),
    Method<&X::Init>(5, u"Init(pVar As Object)"),
};

}  // namespace

const vx::DispInterface CvbaEmbedParam::kDispInterface{"5E2A7C31-0500-7662-6145-4D5050000000"_guid, u"_EmbeddedParam",
                                                       kMembers, &kVexloEnvLib,
                                                       TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

// Creates the handle by its class id, so it comes back as a bare IDispatch. The reference from the
// creation passes to the caller through out, which is written only on success.
HRESULT CvbaEmbedProc::MakeParam(int structure, CvbaParamValue* value, const CbyteBuf& path, IDispatch** out) {
  IDispatch* made = nullptr;
  if (FAILED(CoCreateInstance(vexloenv::EnvClsid(0x09), nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&made))) ||
      !made)
    return E_FAIL;
  // Bind belongs to the C++ class and not to the interface, so the concrete object is needed. If
  // the cast fails, the reference just received has to be given back here.
  auto* param = dynamic_cast<CvbaEmbedParam*>(made);
  if (!param) {
    made->Release();
    return E_FAIL;
  }
  param->Attach(m_pEnv);
  param->Bind(this, structure, value, path);
  *out = made;
  return S_OK;
}

// The owner is held by a counted reference, but value is a plain pointer into its tree. The
// generation stored beside it is what later tells whether that pointer may still be followed.
void CvbaEmbedParam::Bind(CvbaEmbedProc* owner, int structure, CvbaParamValue* value, const CbyteBuf& path) {
  m_pOwner = vx::ComPtr<CvbaEmbedProc>(owner);
  m_nGeneration = owner ? owner->Generation() : 0;
  m_nStructure = structure;
  m_pValue = value;
  m_Path.Empty();
  m_Path.SetData(path.GetBuffer(), path.GetLength());
}

HRESULT CvbaEmbedParam::Init(IDispatch* engine) {
  if (CmEnvironment* env = EnvironmentOf(engine)) Attach(env);
  return S_OK;
}

// True promises a structure but not a table, so callers still test table for null. Both outputs
// are null when the handle is out of date.
bool CvbaEmbedParam::Live(CvbaSchemaStruct*& s, CvbaParamTable*& table) {
  s = nullptr;
  table = nullptr;
  // The generation has to be compared before m_pValue is followed, because the cell is deleted
  // with the old tree. A handle made at generation 3 fails here once Clear has moved the owner to
  // 4; put_Name calls Clear and so has the same effect.
  if (!m_pOwner || m_pOwner->Generation() != m_nGeneration || !m_pValue) return false;
  s = m_pOwner->Tree().Struct(m_nStructure);
  table = m_pValue->table.get();
  return s != nullptr;
}

HRESULT CvbaEmbedParam::Column(const WCHAR* method, VARIANT* colId, CvbaSchemaStruct& s, LONG row, bool forParamEx,
                               int& column) {
  // Serves Param and ParamEx with opposite demands: Param wants a plain column, ParamEx one that
  // holds a nested table. On success column is 1-based and row is at least 1, which the callers
  // rely on when they subtract 1.
  std::u16string cid = CvbaEmbedProc::IdText(colId);
  column = 0;
  if (forParamEx && (cid.empty() || row < 1))
    return m_pOwner->Report(method, E_INVALIDARG, u"when using 'ParamEx' a column and row must be specified");
  // Find answers 0 for an unknown id, so positions start at 1 and the vector index is column - 1.
  column = s.Find(cid);
  if (column == 0)
    return m_pOwner->Report(method, E_INVALIDARG, forParamEx ? u"column '%s' not found" : u"parameter '%s' not found",
                            cid.c_str());
  // Structure 0 is the list of top-level parameters, so a 0 in a column stands for a plain value
  // without a nested table.
  int nested = s.columns[static_cast<size_t>(column) - 1].structure;
  if (forParamEx) {
    if (nested == 0)
      return m_pOwner->Report(method, E_INVALIDARG,
                              u"column '%s' is not a table / structure, use 'Param' to access this item", cid.c_str());
    if (!m_pOwner->Tree().Struct(nested))
      return m_pOwner->Report(method, E_INVALIDARG, u"schema not found for column '%s'", cid.c_str());
    return S_OK;
  }
  if (row < 1)
    return m_pOwner->Report(method, E_INVALIDARG,
                            u"parameter '%s' is a table / structure but a row was not specified", cid.c_str());
  if (nested != 0)
    return m_pOwner->Report(method, E_INVALIDARG,
                            u"parameter '%s' is a table / structure, use 'ParamEx' to access this element", cid.c_str());
  return S_OK;
}

HRESULT CvbaEmbedParam::get_Param(VARIANT* colId, LONG row, VARIANT* out) {
  return GuardMember([&]() -> HRESULT {
    ResultText(out, u"");
    CvbaSchemaStruct* s = nullptr;
    CvbaParamTable* table = nullptr;
    if (!Live(s, table)) return E_FAIL;
    int c = 0;
    HRESULT hr = Column(u"CvbaEmbedParamEx::get_Param", colId, *s, row, false, c);
    if (FAILED(hr)) return hr;
    // Once a call has left a result structure, it answers for all reads and the tree is not looked
    // at.
    if (m_pOwner->HasResult()) {
      CbyteBuf path;
      path.SetData(m_Path.GetBuffer(), m_Path.GetLength());
      // Extends the handle's own path by the row and the field, each as one code byte and a
      // zero-based index. Row 3, column 2 adds 4 with 2, then 7 with 1.
      path.WriteRawByte(4);
      path.WriteShort(row - 1);
      path.WriteRawByte(7);
      path.WriteShort(c - 1);
      ResultText(out, m_pOwner->ResultField(path).c_str());
      return S_OK;
    }
    // With false a missing row is not created, so reading past the end gives an empty text and
    // leaves RowCount as it was.
    CvbaParamRow* r = table ? m_pOwner->Tree().RowOf(*table, static_cast<size_t>(row), false) : nullptr;
    if (r && static_cast<size_t>(c) <= r->values.size()) ResultText(out, r->values[static_cast<size_t>(c) - 1].text.c_str());
    return S_OK;
  });
}

// Writes into the tree, where a missing row is made on the way. If the owner holds a result
// structure, get_Param goes on reading from that, so the new value shows only after the result has
// been dropped.
HRESULT CvbaEmbedParam::put_Param(VARIANT* colId, LONG row, VARIANT* value) {
  return GuardMember([&]() -> HRESULT {
    CvbaSchemaStruct* s = nullptr;
    CvbaParamTable* table = nullptr;
    if (!Live(s, table)) return E_FAIL;
    int c = 0;
    HRESULT hr = Column(u"CvbaEmbedParamEx::put_Param", colId, *s, row, false, c);
    if (FAILED(hr)) return hr;
    CstrBuf text;
    CvbaParamRow* r = table ? m_pOwner->Tree().RowOf(*table, static_cast<size_t>(row), true) : nullptr;
    // ArgText runs last, when the target cell is known. If the value has no text form the call
    // fails, but a row made by the line above stays.
    if (!r || static_cast<size_t>(c) > r->values.size() || !ArgText(value, text))
      return m_pOwner->Report(u"CvbaEmbedParamEx::put_Param", E_INVALIDARG, u"unable to set value for parameter '%s'",
                              CvbaEmbedProc::IdText(colId).c_str());
    r->values[static_cast<size_t>(c) - 1].text = text.GetText();
    return S_OK;
  });
}

HRESULT CvbaEmbedParam::get_ParamEx(VARIANT* colId, LONG row, IDispatch** out) {
  return GuardMember([&]() -> HRESULT {
    // The caller's variable may still hold an object from an earlier call; its reference is given
    // back before the slot is overwritten.
    if (*out) (*out)->Release();
    *out = nullptr;
    CvbaSchemaStruct* s = nullptr;
    CvbaParamTable* table = nullptr;
    if (!Live(s, table)) return E_FAIL;
    if (m_pEnv) m_pEnv->ClearErrors();
    const WCHAR* method = u"CvbaEmbedParamEx::get_ParamEx";
    int c = 0;
    HRESULT hr = Column(method, colId, *s, row, true, c);
    if (FAILED(hr)) return hr;
    // The row is created if needed, because the new handle has to point to a real cell that
    // already carries its nested table.
    CvbaParamRow* r = table ? m_pOwner->Tree().RowOf(*table, static_cast<size_t>(row), true) : nullptr;
    CvbaParamValue* cell = r && static_cast<size_t>(c) <= r->values.size() ? &r->values[static_cast<size_t>(c) - 1] : nullptr;
    if (!cell || !cell->table)
      return m_pOwner->Report(method, E_INVALIDARG, u"unable to access nested table / structure object at column '%s', row '%d'",
                              CvbaEmbedProc::IdText(colId).c_str(), row);
    // The new handle's path is this one plus the row and the table column: row 2, column 3 adds 4
    // with 1, then 2 with 2. Deeper handles repeat the step, so a path always starts at the
    // top-level parameter.
    CbyteBuf path;
    path.SetData(m_Path.GetBuffer(), m_Path.GetLength());
    path.WriteRawByte(4);
    path.WriteShort(row - 1);
    path.WriteRawByte(2);
    path.WriteShort(c - 1);
    return m_pOwner->MakeParam(s->columns[static_cast<size_t>(c) - 1].structure, cell, path, out);
  });
}

// A nested table cannot be replaced as a whole; a script sets its cells one by one through Param
// of the handle that get_ParamEx returns.
HRESULT CvbaEmbedParam::put_ParamEx(VARIANT*, LONG, IDispatch*) { return E_NOINTERFACE; }

// The count comes from the schema, so it is the same whether or not the table has rows.
HRESULT CvbaEmbedParam::ColumnCount(VARIANT* out) {
  return GuardMember([&]() -> HRESULT {
    ResultLong(out, 0);
    CvbaSchemaStruct* s = nullptr;
    CvbaParamTable* table = nullptr;
    if (!Live(s, table)) return E_FAIL;
    ResultLong(out, static_cast<LONG>(s->columns.size()));
    return S_OK;
  });
}

HRESULT CvbaEmbedParam::ColumnName(LONG index, BSTR* out) {
  return GuardMember([&]() -> HRESULT {
    ResultBstr(out, u"");
    CvbaSchemaStruct* s = nullptr;
    CvbaParamTable* table = nullptr;
    if (!Live(s, table)) return E_FAIL;
    // Index runs from 1 to the column count: with 4 columns, 0 and 5 are refused. Testing for less
    // than 1 first keeps a negative number out of the unsigned comparison.
    if (index < 1 || static_cast<size_t>(index) > s->columns.size())
      return m_pOwner->Report(u"CvbaEmbedParamEx::ColumnName", E_INVALIDARG, u"Column '%d' not found", index);
    ResultBstr(out, s->columns[static_cast<size_t>(index) - 1].name.c_str());
    return S_OK;
  });
}

HRESULT CvbaEmbedParam::RowCount(VARIANT* out) {
  return GuardMember([&]() -> HRESULT {
    ResultLong(out, 0);
    CvbaSchemaStruct* s = nullptr;
    CvbaParamTable* table = nullptr;
    if (!Live(s, table)) return E_FAIL;
    if (m_pOwner->HasResult()) {
      CbyteBuf path;
      path.SetData(m_Path.GetBuffer(), m_Path.GetLength());
      // The row count step is a lone code without an index, since it asks about the whole table
      // that the path leads to.
      path.WriteRawByte(8);
      ResultLong(out, m_pOwner->ResultRows(path));
      return S_OK;
    }
    // Rows that put_Param or get_ParamEx made on the way count here too.
    ResultLong(out, table ? static_cast<LONG>(table->rows.size()) : 0);
    return S_OK;
  });
}
