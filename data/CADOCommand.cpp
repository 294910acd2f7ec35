/*
 * Builds an ADO command from text and positional parameters, runs it with or without rows, and
 * changes a column property through an ADOX catalog. OpenCall comes first: without a command, the
 * methods that need one answer false or 0. Parameters are then appended in the order of the
 * statement's markers, may get new values through SetParameter, and one of the execute methods
 * runs the result. Rows go to a CADORecordset together with the connection, which the command only
 * borrows. The catalog follows a similar order: Open, SelectTable, then AllowZeroLength.
 */
#include "data/CADOCommand.h"

#include "common/Check.h"
#include "data/CADOConn.h"
#include "data/CADORecordset.h"
#include "platform/base/Utf16.h"

using namespace vx::ado;

namespace {

bool IsStringType(LONG type) {
  switch (type) {
    case adBSTR: case adChar: case adWChar: case adVarChar: case adLongVarChar: case adVarWChar: case adLongVarWChar:
      return true;
    default:
      return false;
  }
}

// VT_ERROR counts too, since Automation passes an omitted argument that way. A missing value skips
// the conversion to text, so a null reaches the command as a null.
bool IsMissing(const VARIANT& v) { return v.vt == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_ERROR; }

// The VARIANT a parameter's value is in, by-reference values followed. The
// text "%NULL" (any case) names a null: the caller's VARIANT holds one from
// then on, so what was bound is what the caller sees.
VARIANT* ParameterValue(VARIANT* value) {
  while (value && value->vt == (VT_BYREF | VT_VARIANT)) value = value->pvarVal;
  if (value && value->vt == VT_BSTR && value->bstrVal && WStrCmpI(value->bstrVal, u"%NULL") == 0) {
    // VariantClear frees the text and leaves VT_EMPTY, so VT_NULL has to be set after it.
    VariantClear(value);
    value->vt = VT_NULL;
  }
  // Null when a by-reference VARIANT points nowhere; the callers then answer false.
  return value;
}

}  // namespace

bool CADOCommand::Report(const WCHAR* what, LONG index) {
  m_strError.Format(u"%s failed for parameter(%d); error: %x", what, static_cast<int>(index),
                    static_cast<unsigned>(GetLastError()));
  return false;
}

bool CADOCommand::Close() {
  m_pCommand.reset();
  m_pConn = nullptr;
  return true;
}

// The old command is dropped before the connection is looked at, so a refused connection leaves no
// command behind. The connection is not owned and has to stay alive while the command is used.
bool CADOCommand::OpenCall(CDBConn* conn, const WCHAR* text, LONG commandType, LONG timeout, bool prepared) {
  return vx::Guard(m_strError, u"CADOCommand::Open", [&] {
    Close();
    auto* ado = dynamic_cast<CADOConn*>(conn);
    if (!ado || !ado->GetConnectionObject()) return false;
    m_pCommand = std::make_unique<Command>();
    m_pCommand->SetPrepared(prepared);
    m_pCommand->SetActiveConnection(ado->GetConnectionObject());
    m_pCommand->SetCommandType(commandType);
    m_pCommand->SetCommandTimeout(timeout);
    m_pCommand->SetCommandText(text);
    m_pConn = conn;
    return true;
  });
}

bool CADOCommand::Open(CDBConn* conn, const WCHAR* text) { return OpenCall(conn, text, adCmdText, 30, false); }

bool CADOCommand::SetCommandText(const WCHAR* text) {
  if (!m_pCommand) return false;
  m_pCommand->SetCommandText(text);
  return true;
}

// Appends at the end whatever index says; index only names the parameter in error texts. The value
// is copied first and fitted to dataType in the copy.
bool CADOCommand::AddCallParameter(LONG index, LONG direction, LONG dataType, LONG size, LONG precision, LONG scale,
                                   VARIANT* value) {
  return vx::Guard(m_strError, u"CADOCommand::AddParameter", [&] {
    if (!m_pCommand) return false;
    Parameter p;
    p.direction = direction;
    p.type = dataType;
    VARIANT none;  // no first value: a null
    VariantInit(&none);
    none.vt = VT_NULL;
    const VARIANT* v = ParameterValue(value ? value : &none);
    if (!v) return false;
    if (v->vt == VT_NULL) p.attributes = adParamNullable;
    if (FAILED(VariantCopy(&p.value, v))) return false;
    if (IsStringType(dataType) && !IsMissing(p.value)) {
      if (p.value.vt != VT_BSTR && FAILED(VariantChangeType(&p.value, &p.value, 0, VT_BSTR))) {
        m_strError.Format(u"SetValue failed for parameter(%d); error: The value specified was not a string and "
                          u"could not be coerced into a string",
                          static_cast<int>(index));
        return false;
      }
      UINT n = SysStringLen(p.value.bstrVal);
      // A size of 0 is taken from the text: "abc" gives 3, and an empty text gives 1 because ADO
      // refuses a variable-length parameter of size 0. A given size such as 50 stays.
      if (size == 0) size = n ? static_cast<LONG>(n) : 1;
    }
    if (size > 0) p.size = size;
    // The result is not looked at: a null has no VT_BOOL form, so the conversion fails and the
    // value stays null.
    if (dataType == adBoolean) VariantChangeType(&p.value, &p.value, 0, VT_BOOL);
    if (dataType == adDecimal || dataType == adNumeric) {
      p.scale = static_cast<BYTE>(scale);
      p.precision = static_cast<BYTE>(precision);
    }
    // Cleared only now, after a text value has served for the size above.
    if (direction != adParamInput && direction != adParamInputOutput) VariantClear(&p.value);
    if (FAILED(m_pCommand->Append(p))) return Report(u"Append", index);
    return true;
  });
}

// The count before the append is the index for error texts, and the new parameter is then found at
// count - 1: with two present, both are 2.
bool CADOCommand::AddParameter(const WCHAR* name, LONG dataType, LONG direction, LONG size) {
  if (!AddCallParameter(GetParameterCount(), direction, dataType, size, 0, 0, nullptr)) return false;
  m_pCommand->Item(GetParameterCount() - 1)->name = name ? name : u"";
  return true;
}

bool CADOCommand::SetParameter(LONG index, VARIANT* value) {
  return vx::Guard(m_strError, u"CADOCommand::SetParameterValue", [&] {
    if (!m_pCommand || !value) return false;
    Parameter* p = m_pCommand->Item(index);
    if (!p) {
      m_strError.Format(u"Cannot access parameter(%d); error: %x", static_cast<int>(index),
                        static_cast<unsigned>(GetLastError()));
      return false;
    }
    // Output and return values are the data source's to set.
    if (p->direction != adParamInput && p->direction != adParamInputOutput) return true;
    const VARIANT* v = ParameterValue(value);
    if (!v) return false;
    if (v->vt == VT_NULL) p->attributes |= adParamNullable;
    if (FAILED(VariantCopy(&p->value, v))) return Report(u"Set value", index);
    if (IsStringType(p->type) && !IsMissing(p->value)) {
      if (p->value.vt != VT_BSTR && FAILED(VariantChangeType(&p->value, &p->value, 0, VT_BSTR))) {
        m_strError.Format(u"SetValue failed for parameter(%d); error: The value specified was not a string and "
                          u"could not be coerced into a string",
                          static_cast<int>(index));
        return false;
      }
      UINT n = SysStringLen(p->value.bstrVal);
      // Unlike AddCallParameter, this overwrites a size given earlier: a parameter made with 50
      // has 4 after "abcd".
      p->size = n ? static_cast<LONG>(n) : 1;
    }
    return true;
  });
}

// The caller's VARIANT must be initialised, since its old content is freed first. It is left
// VT_EMPTY when there is no such parameter.
bool CADOCommand::GetParameter(LONG index, VARIANT* value) {
  if (!value) return false;
  VariantClear(value);
  Parameter* p = m_pCommand ? m_pCommand->Item(index) : nullptr;
  return p && SUCCEEDED(VariantCopy(value, &p->value));
}

LONG CADOCommand::GetParameterCount() { return m_pCommand ? m_pCommand->ParameterCount() : 0; }

LONG CADOCommand::GetParameterDirection(LONG index) {
  Parameter* p = m_pCommand ? m_pCommand->Item(index) : nullptr;
  return p ? p->direction : 0;
}

bool CADOCommand::Refresh() { return m_pCommand && m_pCommand->Refresh() == S_OK; }

// Success is S_OK alone; other success codes answer false. The number of changed rows lands in
// m_nAffected for GetRecordsAffected.
bool CADOCommand::Execute() {
  return m_pCommand && vx::Guard(m_strError, u"CADOCommand::Execute", [&] {
           return m_pCommand->Execute(&m_nAffected, adCmdText | adExecuteNoRecords, nullptr) == S_OK;
         });
}

bool CADOCommand::ExecuteProc() {
  return m_pCommand && vx::Guard(m_strError, u"CADOCommand::ExecuteProc", [&] {
           return m_pCommand->Execute(&m_nAffected, adCmdStoredProc, nullptr) == S_OK;
         });
}

// The target gets the rows only after the command has run, so a failed command leaves it the rows
// it had. A recordset of another engine is refused, as it cannot take over an ADO Recordset.
bool CADOCommand::ExecuteRecordset(CDBRecordset* recordset) {
  if (!recordset) return Execute();
  auto* target = dynamic_cast<CADORecordset*>(recordset);
  if (!m_pCommand || !target) return false;
  return vx::Guard(m_strError, u"CADOCommand::ExecuteInto", [&] {
    auto rs = std::make_unique<Recordset>();
    if (m_pCommand->Execute(&m_nAffected, 0, rs.get()) != S_OK) return false;
    target->AttachRecordset(std::move(rs), m_pConn);
    return true;
  });
}

// ---- CADOCatalog ---------------------------------------------------------------

bool CADOCatalog::Open(CDBConn* conn) {
  // Drops the old catalog and the selected table; a new catalog is kept only once it has accepted
  // the connection.
  Close();
  auto* ado = dynamic_cast<CADOConn*>(conn);
  if (!ado || !ado->GetConnectionObject()) return false;
  auto catalog = std::make_unique<Catalog>();
  if (catalog->SetActiveConnection(ado->GetConnectionObject()) != S_OK) return false;
  m_pCatalog = std::move(catalog);
  return true;
}

bool CADOCatalog::Close() {
  m_strTable.Empty();
  m_pCatalog.reset();
  return true;
}

// Compares without case but keeps the catalog's own spelling, so "orders" selects "Orders". After
// a miss no table is selected, and AllowZeroLength answers false.
bool CADOCatalog::SelectTable(const WCHAR* table) {
  m_strTable.Empty();
  std::vector<std::u16string> names;
  if (!m_pCatalog || !table || m_pCatalog->Tables(names) != S_OK) return false;
  for (const auto& n : names)
    if (WStrCmpI(n.c_str(), table) == 0) return m_strTable.SetText(n);
  return false;
}

bool CADOCatalog::AllowZeroLength(const WCHAR* column) {
  if (!m_pCatalog || m_strTable.IsEmpty()) return false;
  VARIANT yes;
  VariantInit(&yes);
  yes.vt = VT_BOOL;
  yes.boolVal = VARIANT_TRUE;
  return m_pCatalog->SetColumnProperty(m_strTable.GetText(), column, u"Jet OLEDB:Allow Zero Length", yes) == S_OK;
}
