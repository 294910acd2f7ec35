// Stored procedures and table rows written from described data: CallSP (a
// procedure with an array of values), StoredProc (the script's parameter
// objects), CallSQL (an insert or update built from a table description) and
// CallEmbedded (a procedure description with byte-array values and results).
// Commands go through the connection's command object, made on first need;
// an engine without commands makes the three procedure calls fail cleanly.
#include "common/CSafeArray.h"
#include "common/Check.h"
#include "common/VarArgs.h"
#include "localdb/CioDB.h"
#include "localdb/CioScriptObject.h"
#include "localdb/CioXmlLog.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"

namespace {

const WCHAR* OrEmpty(const WCHAR* text) { return text ? text : u""; }

// Frees the string already in *out, so the caller must pass null or a valid BSTR there, not an
// uninitialized pointer. Null text is stored as an empty string.
void SetBstr(BSTR* out, const WCHAR* text) {
  if (!out) return;
  SysFreeString(*out);
  *out = SysAllocString(OrEmpty(text));
}

// False covers a null pointer, a null array and a failed read alike. CallSQL and CallEmbedded
// insist on it for the schema but not for the parameters, where a missing array leaves the buffer
// empty.
bool ReadArrayBytes(SAFEARRAY** array, CbyteBuf& out) {
  return array && *array && out.WriteSafeArrayBytes(*array);
}

bool StartsWithI(const std::u16string& text, const WCHAR* prefix) {
  const size_t n = WStrLen(prefix);
  return text.size() >= n && WStrNCmpI(text.c_str(), prefix, n) == 0;
}

// A value between its quote text; the quote text inside the value is doubled,
// so a value cannot end the literal early.
void AppendQuotedValue(std::u16string& out, const std::u16string& value, const std::u16string& quote) {
  out += quote;
  // An empty quote needs its own branch: in the loop below a zero-length compare would match at
  // each position and advance i by zero, so it would not end. With a single quote as quote text,
  // O'Brien comes out as 'O''Brien'.
  if (quote.empty()) {
    out += value;
  } else {
    for (size_t i = 0; i < value.size();) {
      if (value.compare(i, quote.size(), quote) == 0) {
        out += quote;
        out += quote;
        i += quote.size();
      } else {
        out += value[i++];
      }
    }
  }
  out += quote;
}

// A number literal as SQL reads it, blanks around it allowed: a sign, digits
// with at most one point (one digit at least), an exponent.
bool IsNumberLiteral(const std::u16string& v) {
  size_t i = v.find_first_not_of(u' ');
  // For an empty or all-blank value find_last_not_of gives npos, and adding 1 wraps end to 0, so
  // the check below refuses it. Otherwise end is one past the last nonblank: " -1.5e3 " is parsed
  // from index 1 up to 7.
  const size_t end = v.find_last_not_of(u' ') + 1;
  auto digits = [&] {
    const size_t from = i;
    while (i < end && v[i] >= u'0' && v[i] <= u'9') ++i;
    return i - from;
  };
  if (i >= end) return false;
  if (v[i] == u'+' || v[i] == u'-') ++i;
  size_t n = digits();
  if (i < end && v[i] == u'.') {
    ++i;
    n += digits();
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass while "." and "-"
  // fail.
  if (n == 0) return false;
  if (i < end && (v[i] == u'e' || v[i] == u'E')) {
    ++i;
    if (i < end && (v[i] == u'+' || v[i] == u'-')) ++i;
    if (digits() == 0) return false;
  }
  // Anything left over makes the value no number: "1 2" stops at the inner blank and "1;x" at the
  // semicolon, both before end.
  return i == end;
}

// A date written as the database's own expression rather than a literal: a
// bare function name ("sysdate", "systimestamp"), or to_date( with quoted
// arguments only, each quote inside them doubled, up to its closing ")".
bool IsDateExpression(const std::u16string& v) {
  if (StartsWithI(v, u"sys")) {
    // Setting bit 0x20 folds ASCII capitals to small letters, so one range test serves both cases.
    // Only letters, digits and underscores pass: "SYSDATE" is accepted, "sysdate+1" is not.
    for (WCHAR ch : v)
      if (!(ch == u'_' || (ch >= u'0' && ch <= u'9') || ((ch | 0x20) >= u'a' && (ch | 0x20) <= u'z'))) return false;
    return true;
  }
  if (!StartsWithI(v, u"to_date(")) return false;
  // Scanning starts at 8, the length of "to_date(". In to_date('31.01.2024', 'DD.MM.YYYY') each
  // pass consumes one quoted literal, blanks and commas are stepped over, and the closing
  // parenthesis decides the result.
  for (size_t i = 8; i < v.size(); ++i) {
    // Only blanks may follow the closing parenthesis; further text would become part of the
    // statement, since an expression is written without quotes.
    if (v[i] == u')') return v.find_first_not_of(u' ', i + 1) == std::u16string::npos;
    if (v[i] == u' ' || v[i] == u',') continue;
    if (v[i] != u'\'') return false;
    // A literal ends at a quote that is not doubled.
    for (++i; i < v.size() && !(v[i] == u'\'' && (i + 1 == v.size() || v[i + 1] != u'\'')); ++i)
      if (v[i] == u'\'') ++i;
    // The text ran out inside a literal, so it would swallow whatever the statement puts after it.
    if (i >= v.size()) return false;
  }
  return false;
}

// A column's value as the statement carries it: between its quote text, or,
// with none, a number only (a date expression as itself), so that no value
// can add to the statement. False: the value (in `out`) is no number.
bool ColumnValue(const CioSchemaForms::Column& c, bool checkCurrency, std::u16string& out) {
  std::u16string value = c.value;
  std::u16string quote = c.quote;
  // The expression form is open to date columns only; in another column "sysdate" stays ordinary
  // text and is quoted, or is refused when the column has no quote text.
  const bool expression = CioSchemaForms::IsDateType(c.dataType) && IsDateExpression(value);
  if (expression) quote.clear();
  // A column that cannot be null still needs something to store when its value is empty: 0 if it
  // is written bare, one blank if it is quoted.
  if (!c.nullable && value.empty()) value = quote.empty() ? u"0" : u" ";
  if (!quote.empty()) {
    // The cut comes before quoting, so maxLength counts the characters of the value itself and not
    // the quotes that are doubled later. Cutting afterwards could split a doubled pair and leave
    // the literal open.
    if (c.maxLength > 0 && value.size() > static_cast<size_t>(c.maxLength)) value.resize(static_cast<size_t>(c.maxLength));
  } else if (checkCurrency && c.quote.empty()) {
    // Points are taken as digit grouping and the comma as the decimal sign: "1.234,56" becomes
    // "1234.56". Testing c.quote keeps date expressions out, whose quote was cleared only in the
    // local copy.
    std::u16string plain;
    for (WCHAR ch : value)
      if (ch != u'.') plain += ch == u',' ? u'.' : ch;
    value = plain;
  }
  out.clear();
  // The unquoted path is the one where text could extend the statement, so it admits numbers only.
  // The raw value goes back in out for the caller's error message.
  if (quote.empty() && !expression && !IsNumberLiteral(value)) {
    out = value;
    return false;
  }
  AppendQuotedValue(out, value, quote);
  return true;
}

// The element of a VARIANT array or a dispatch array as an object (null when none).
IDispatch* DispatchElement(SAFEARRAY* array, LONG index) {
  if (!array) return nullptr;
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(array, &vt);
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    IDispatch* object = nullptr;
    if (FAILED(SafeArrayGetElement(array, &index, &object))) return nullptr;
    return object;
  }
  VARIANT v;
  VariantInit(&v);
  if (FAILED(SafeArrayGetElement(array, &index, &v))) return nullptr;
  VARIANT plain;
  VariantInit(&plain);
  // Resolves a by-reference element into a plain value, so objects that a script passed through a
  // variable are found as well.
  VariantCopyInd(&plain, &v);
  VariantClear(&v);
  IDispatch* object = nullptr;
  if (plain.vt == VT_DISPATCH && plain.pdispVal) {
    object = plain.pdispVal;
    // Clearing plain below drops the reference it holds, so the one handed out has to be taken
    // first.
    object->AddRef();
  }
  VariantClear(&plain);
  return object;
}

// Gives 0 for a missing array, so a call without parameters simply skips the loops over them.
LONG ArrayCount(SAFEARRAY** array) {
  if (!array || !*array) return 0;
  CSafeArray view(*array, false);
  return view.GetCount();
}

}  // namespace

// The command is created once and kept in m_pCommand for later calls. False means there is no
// connection or that CreateCommand gave nothing; the callers then return E_FAIL without a report.
bool CioDB::EnsureCommand() {
  if (!m_pConn) return false;
  if (!m_pCommand) m_pCommand.reset(m_pConn->CreateCommand());
  return m_pCommand != nullptr;
}

// Shared error exit of the calls here: the method name, the table or command text and a
// description go into one record, and what ReportError returns becomes the result of the COM
// method wherever a caller passes it on.
HRESULT CioDB::ReportCall(const WCHAR* method, const WCHAR* subject, const WCHAR* description, IDispatch* pErr) {
  CmErrorInfo record;
  MakeRecord(record, method, subject, description);
  return ReportError(record, pErr, true);
}

STDMETHODIMP CioDB::CallSQL(BSTR sMethod, BSTR sTable, VARIANT_BOOL bCheckCurrency, SAFEARRAY** pSchema,
                            SAFEARRAY** pParams, BSTR* psSQL, LONG iLogState, BSTR sLogPath, IDispatch* pErr,
                            VARIANT_BOOL* pbSuccess) {
  try {
    // The outputs are reset before anything can fail, so each early return leaves an empty
    // statement and a false success flag.
    SetBstr(psSQL, u"");
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    const WCHAR* table = OrEmpty(sTable);
    std::vector<CioSchemaForms::Column> columns;
    CbyteBuf schema;
    if (!ReadArrayBytes(pSchema, schema) || !CioSchemaForms::ReadTableForm(schema, columns))
      return ReportCall(u"CallSQL", table, u"schema object initialization failed", pErr);
    const bool insert = WStrCmpI(OrEmpty(sMethod), u"insert") == 0;
    if (!insert && WStrCmpI(OrEmpty(sMethod), u"update") != 0) {
      CstrBuf text;
      text.Format(u"'%s' is not a supported method", OrEmpty(sMethod));
      return ReportCall(u"CallSQL", table, text.GetText(), pErr);
    }
    std::vector<CioSchemaForms::ValueItem> items;
    CbyteBuf params;
    ReadArrayBytes(pParams, params);
    // The cut is remembered but reported only after the loop, so a bad index among the items
    // already read is named first.
    const bool complete = CioSchemaForms::ReadValueList(params, items);
    for (const auto& item : items) {
      // Kind 5 carries a column's value and kind 6 marks the column as a key; other kinds are
      // ignored here.
      if (item.kind != 5 && item.kind != 6) continue;
      // The sign is tested before the cast, which would turn -1 into a huge unsigned number.
      if (item.index < 0 || static_cast<size_t>(item.index) >= columns.size()) {
        CstrBuf text;
        text.Format(u"Error accessing parameter %d for table '%s'", static_cast<int>(item.index), table);
        return ReportCall(u"CallSQL", table, text.GetText(), pErr);
      }
      auto& column = columns[static_cast<size_t>(item.index)];
      if (item.kind == 5)
        column.value = item.text;
      else
        column.key = true;
    }
    if (!complete) return ReportCall(u"CallSQL", table, u"the parameter list is cut short", pErr);

    // Two shapes are built: "insert into T (A,B) values (1,'x')", where names and values grow side
    // by side, and "update T set A = 1, B = 'x' where ID = 7", where key columns go to the
    // condition. The table name and the column sqlName are inserted as they are, without quoting.
    std::u16string statement = insert ? u"insert into " + std::u16string(table) + u" ("
                                      : u"update " + std::u16string(table) + u" set ";
    std::u16string values, keys;
    int taken = 0, keyCount = 0;
    for (const auto& c : columns) {
      // Unused columns drop out, and so do empty ones unless allowEmpty is set. This applies to
      // keys too, so an empty key does not count as one for an update.
      if (!c.use || (!c.allowEmpty && c.value.empty())) continue;
      std::u16string quoted;
      if (!ColumnValue(c, bCheckCurrency != VARIANT_FALSE, quoted)) {
        CstrBuf text;
        text.Format(u"the value '%s' of column '%s' is not a number", quoted.c_str(), c.name.c_str());
        return ReportCall(u"CallSQL", table, text.GetText(), pErr);
      }
      // An insert stores key columns like any other; the key mark matters only for an update.
      if (insert) {
        if (taken) {
          statement += u",";
          values += u",";
        }
        statement += c.sqlName;
        values += quoted;
        ++taken;
      } else if (c.key) {
        if (keyCount++) keys += u" and ";
        keys += c.sqlName + u" = " + quoted;
      } else {
        if (taken++) statement += u", ";
        statement += c.sqlName + u" = " + quoted;
      }
    }
    // On an update taken counts the assignments only, so a list consisting of nothing but keys
    // ends here.
    if (!taken) return ReportCall(u"CallSQL", table, u"no data to insert/update", pErr);
    if (insert) {
      statement += u") values (" + values + u")";
    } else {
      // Without a condition the update would change every row of the table, so it is refused
      // before it runs.
      if (!keyCount) return ReportCall(u"CallSQL", table, u"no key fields defined for update", pErr);
      statement += u" where " + keys;
    }
    // A refused statement returns S_OK, but with success still false and psSQL still empty.
    if (RefuseInOuterTransaction(u"CallSQL", statement.c_str(), pErr)) return S_OK;
    m_dwStart = GetTickCount();
    const bool ok = m_pConn->Execute(statement.c_str());
    // Success lowers the log level by one: level 1 therefore records failed statements only, level
    // 2 records both, and 0 or less records none.
    LONG logState = iLogState;
    if (ok) {
      if (pbSuccess) *pbSuccess = VARIANT_TRUE;
      --logState;
    }
    ReportElapsed(statement.c_str());
    // The statement goes back to the caller even when it failed.
    SetBstr(psSQL, statement.c_str());
    if (logState > 0) CioDBConn::WriteCallLogText(OrEmpty(sLogPath), table, statement.c_str());
    if (!ok) return ReportCall(u"CallSQL", table, statement.c_str(), pErr);
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::CallSQL");
  }
  return S_OK;
}

STDMETHODIMP CioDB::CallSP(BSTR sCmdText, BSTR sExecMthd, VARIANT_BOOL, SAFEARRAY** psaValues, BSTR* psCols,
                           BSTR* psRows, VARIANT* pvRetVal, IDispatch* pErr) {
  try {
    CioDBConn::CallScope running(m_conn);
    SetBstr(psCols, u"");
    SetBstr(psRows, u"");
    // The return value starts as the integer 0, which remains if the procedure reports none. The
    // VARIANT passed in must be initialized, because it is cleared first.
    if (pvRetVal) {
      VariantClear(pvRetVal);
      pvRetVal->vt = VT_I4;
      pvRetVal->lVal = 0;
    }
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    const WCHAR* text = OrEmpty(sCmdText);
    if (!EnsureCommand()) return E_FAIL;
    Walked<CDBCommand> command(*this, m_pCommand);
    // The parameter list is fetched before it is counted below; a failure of either step is
    // reported with the command's own error text.
    if (!command->OpenCall(m_pConn.get(), text, 4, m_conn.m_nTimeout, true) || !command->Refresh())
      return ReportCall(u"CallSP", text, command->GetErrorText(), pErr);
    SAFEARRAY* values = psaValues ? *psaValues : nullptr;
    const LONG count = command->GetParameterCount();
    // Counts the return-value parameters (direction 4) passed so far, which have no element in the
    // caller's array. With directions 4, 1, 2 the command positions 1 and 2 take the elements 0
    // and 1.
    LONG returns = 0;
    for (LONG i = 0; i < count; ++i) {
      const LONG direction = command->GetParameterDirection(i);
      if (direction == 4) {
        ++returns;
        continue;
      }
      LONG element = i - returns;
      VARIANT raw, value;
      VariantInit(&raw);
      VariantInit(&value);
      if (!values || FAILED(SafeArrayGetElement(values, &element, &raw))) {
        CstrBuf d;
        d.Format(u"unable to access sa parameter (%d)", static_cast<int>(i));
        return ReportCall(u"CallSP", text, d.GetText(), pErr);
      }
      VariantCopyInd(&value, &raw);
      VariantClear(&raw);
      // VT_ERROR is how COM passes an omitted argument. In dialect 1 an input of that kind is sent
      // as a null string instead.
      if (m_nDialect == 1 && (direction & 1) && value.vt == VT_ERROR) {
        value.vt = VT_BSTR;
        value.bstrVal = nullptr;
      }
      const bool set = command->SetParameter(i, &value);
      VariantClear(&value);
      if (!set) return ReportCall(u"CallSP", text, command->GetErrorText(), pErr);
    }
    std::unique_ptr<CDBRecordset> rs(m_pConn->CreateRecordset());
    m_dwStart = GetTickCount();
    const WCHAR* how = OrEmpty(sExecMthd);
    bool ok = false;
    // The names are compared with case. "Open" executes without a recordset, "OpenResultset" fills
    // one that is closed unread, "OpenArray" returns its names and rows as text, and any other
    // word takes the plain Execute.
    if (WStrCmp(how, u"Open") == 0) {
      ok = command->ExecuteRecordset(nullptr);
    } else if (WStrCmp(how, u"OpenResultset") == 0 || WStrCmp(how, u"OpenArray") == 0) {
      ok = rs && command->ExecuteRecordset(rs.get());
      if (ok && WStrCmp(how, u"OpenArray") == 0) {
        CstrBuf cols, rows;
        rs->GetFieldNames(cols);
        // The rows before one that could not be read are no result: the
        // caller hears why, and the call fails as a set that cannot be read does.
        if (!rs->GetRows(rows)) {
          ReportCall(u"CallSP", text, rs->GetErrorText(), pErr);
          // This exit leaves before the shared Close below, so it closes the set itself. The
          // column and row strings are still empty, as they are set only after a full read.
          rs->Close();
          return E_FAIL;
        }
        SetBstr(psCols, cols.GetText());
        SetBstr(psRows, rows.GetText());
      }
    } else {
      ok = command->Execute();
    }
    ReportElapsed(text);
    // The set is closed before the output parameters are read, since database interfaces commonly
    // deliver those only once the results are finished.
    if (rs) rs->Close();
    rs.reset();
    if (!ok) {
      HRESULT hr = ReportCall(u"CallSP", text, command->GetErrorText(), pErr);
      if (pvRetVal) PutArgLong(pvRetVal, kOwnErrorNumber);
      return hr;
    }
    // The count starts over, so this pass pairs parameters and elements exactly as the input pass
    // did.
    returns = 0;
    for (LONG j = 0; j < count; ++j) {
      VARIANT value;
      VariantInit(&value);
      const LONG direction = command->GetParameterDirection(j);
      if (direction == 4) ++returns;
      if (command->GetParameter(j, &value)) {
        if (direction == 4) {
          if (pvRetVal) PutArgVariant(pvRetVal, &value);
        } else if (values) {
          LONG element = j - returns;
          VARIANT* slot = nullptr;
          // slot points into the caller's array, so the value is changed in place; the elements
          // have to be VARIANTs for this. Parameters of every direction other than 4 are written
          // back, inputs included.
          if (SUCCEEDED(SafeArrayPtrOfIndex(values, &element, reinterpret_cast<void**>(&slot))) && slot)
            PutArgVariant(slot, &value);
        }
      }
      VariantClear(&value);
    }
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::CallSP");
  }
  return S_OK;
}

STDMETHODIMP CioDB::StoredProc(BSTR sCmdText, LONG iType, VARIANT_BOOL bIsPrepared, LONG iTimeOut,
                               SAFEARRAY** psaParams, IDispatch** ppRS, IDispatch* pErr, VARIANT_BOOL* pbSuccess) {
  try {
    // The row copy works through the window messages, and the command is
    // read again for the output parameters afterwards.
    CioDBConn::CallScope running(m_conn);
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    // A recordset left over from an earlier call is released here, so *ppRS must hold null or a
    // valid reference on entry.
    if (ppRS && *ppRS) {
      (*ppRS)->Release();
      *ppRS = nullptr;
    }
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    const WCHAR* text = OrEmpty(sCmdText);
    // The high bits of iType are switches and the rest is the command type, 4 when nothing
    // remains. 0x80 or 0x100 asks for no recordset and 0x40 says the caller describes the
    // parameters: 0x44 means described with type 4, and 0x80 alone means no result, also with type
    // 4.
    const bool noResult = (iType & 0x100) || (iType & 0x80);
    const bool described = (iType & 0x40) || m_nDialect == 1;
    LONG type = iType & ~(0x100 | 0x80 | 0x40);
    if (!type) type = 4;
    if (!EnsureCommand()) return E_FAIL;
    Walked<CDBCommand> command(*this, m_pCommand);
    if (!command->OpenCall(m_pConn.get(), text, type, iTimeOut, bIsPrepared != VARIANT_FALSE))
      return ReportCall(u"StoredProc", text, command->GetErrorText(), pErr);
    // Without a description the command fetches the parameter list itself, and the array then has
    // to follow that order element by element.
    if (!described && !command->Refresh()) return ReportCall(u"StoredProc", text, u"parameter refresh failed", pErr);
    SAFEARRAY* array = psaParams ? *psaParams : nullptr;
    const LONG n = ArrayCount(psaParams);
    CioProcCall call;
    if (described) {
      std::vector<CioProcCall::Param> params;
      for (LONG i = 0; i < n; ++i) {
        vx::ComPtr<IDispatch> object;
        object.Attach(DispatchElement(array, i));
        if (!object) {
          CstrBuf d;
          d.Format(u"unable to access parameter (%d)", static_cast<int>(i));
          return ReportCall(u"StoredProc", text, d.GetText(), pErr);
        }
        CioScriptObject p(object.Get());
        int v = 0;
        CioProcCall::Param param;
        // A property that cannot be read leaves the default of Param in place.
        if (p.GetPropertyInt(u"DataType", v)) param.dataType = v;
        if (p.GetPropertyInt(u"Direction", v)) param.direction = v;
        if (p.GetPropertyInt(u"Size", v)) param.size = v;
        if (p.GetPropertyInt(u"NumericScale", v)) param.scale = v;
        if (p.GetPropertyInt(u"Precision", v)) param.precision = v;
        // Dialect 1 gets a size where the script gave none: 4000 for data types 8 and 200 to 203,
        // 255 for 129 and 130. An explicit size is kept.
        if (m_nDialect == 1 && param.size == 0) {
          if (param.dataType == 8 || (param.dataType >= 200 && param.dataType <= 203)) param.size = 4000;
          if (param.dataType == 129 || param.dataType == 130) param.size = 255;
        }
        params.push_back(param);
      }
      // The parameters are added together once all objects have been read, so an unreadable
      // element ends the call before one of them reaches the command.
      if (!call.Add(*command, params)) return ReportCall(u"StoredProc", text, command->GetErrorText(), pErr);
    }
    // Values go to the command position of their element (the same map the parameters were added by).
    for (LONG i = 0; i < n; ++i) {
      vx::ComPtr<IDispatch> object;
      object.Attach(DispatchElement(array, i));
      if (!object) continue;
      CioScriptObject p(object.Get());
      // An object without a Direction counts as 0 here and sends no value; the output loop
      // defaults to 1, so it receives none either.
      int direction = 0;
      p.GetPropertyInt(u"Direction", direction);
      if (!(direction & 1)) continue;
      const LONG position = described ? call.Position(static_cast<size_t>(i)) : i;
      if (position < 0) continue;
      VARIANT value;
      VariantInit(&value);
      p.GetProperty(u"Value", &value);
      const bool set = command->SetParameter(position, &value);
      VariantClear(&value);
      if (!set) return ReportCall(u"StoredProc", text, command->GetErrorText(), pErr);
    }
    m_dwStart = GetTickCount();
    bool ok = false;
    // An exception while executing is caught here and not by the outer handler, so ok stays false
    // and the elapsed time, the success flag and the error report are still dealt with.
    try {
      if (noResult) {
        ok = command->Execute();
      } else {
        std::unique_ptr<CDBRecordset> rs(m_pConn->CreateRecordset());
        ok = rs && command->ExecuteRecordset(rs.get());
        // Only a result with columns becomes a client recordset; otherwise *ppRS stays null
        // although the call succeeded.
        if (ok && rs->GetFieldCount() > 0 && ppRS) rs->CopyToClientRecordset(ppRS);
        if (rs) rs->Close();
      }
    } catch (...) {
      vx::KeepCaught(m_strLastError, u"CioDB::StoredProc");
    }
    ReportElapsed(text);
    if (pbSuccess) *pbSuccess = ok ? VARIANT_TRUE : VARIANT_FALSE;
    if (!ok) {
      ReportCall(u"StoredProc", text, command->GetErrorText(), pErr);
      return S_OK;
    }
    for (LONG j = 0; j < n; ++j) {
      vx::ComPtr<IDispatch> object;
      object.Attach(DispatchElement(array, j));
      if (!object) continue;
      CioScriptObject p(object.Get());
      int direction = 1;
      p.GetPropertyInt(u"Direction", direction);
      const LONG position = described ? call.Position(static_cast<size_t>(j)) : j;
      // Pure inputs keep their Value; every other direction, a return value included, gets its
      // Value from the command.
      if (direction == 1 || position < 0) continue;
      VARIANT value;
      VariantInit(&value);
      if (command->GetParameter(position, &value)) {
        p.SetArgCount(1);
        p.SetArgVariant(&value, 0, 0);
        p.PutProperty(u"Value");
      }
      VariantClear(&value);
    }
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::StoredProc");
  }
  return S_OK;
}

STDMETHODIMP CioDB::CallEmbedded(BSTR sFuncName, SAFEARRAY** pSchema, SAFEARRAY** pParams, LONG iLogState,
                                 BSTR sLogPath, IDispatch* pErr, VARIANT_BOOL* pbSuccess) {
  try {
    CioDBConn::CallScope running(m_conn);
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    const WCHAR* name = OrEmpty(sFuncName);
    std::vector<CioSchemaForms::Param> defs;
    CbyteBuf schema;
    if (!ReadArrayBytes(pSchema, schema) || !CioSchemaForms::ReadProcForm(schema, defs))
      return ReportCall(u"CallEmbedded", name, u"schema object initialization failed", pErr);
    if (!EnsureCommand()) return E_FAIL;
    Walked<CDBCommand> command(*this, m_pCommand);
    if (!command->OpenCall(m_pConn.get(), name, 4, m_conn.m_nTimeout, true))
      return ReportCall(u"CallEmbedded", name, command->GetErrorText(), pErr);
    CioProcCall call;
    // The command's parameters come from the definitions in the schema, not from the engine as in
    // CallSP. This has to precede ApplyInputs, which works through the same call object.
    if (!call.AddDefined(*command, defs)) return ReportCall(u"CallEmbedded", name, command->GetErrorText(), pErr);
    std::vector<CioSchemaForms::ValueItem> inputs;
    CbyteBuf params;
    ReadArrayBytes(pParams, params);
    CioSchemaForms::ReadValueList(params, inputs);  // a list cut short gives the items before the cut
    call.ApplyInputs(*command, inputs);
    std::unique_ptr<CDBRecordset> rs(m_pConn->CreateRecordset());
    m_dwStart = GetTickCount();
    const bool ok = rs && command->ExecuteRecordset(rs.get());
    ReportElapsed(name);
    CstrBuf columns, rows;
    CbyteBuf output;
    LONG logState = iLogState;
    if (ok) {
      rs->GetFieldNames(columns);
      rs->GetRows(rows);
      call.WriteOutputs(*command, defs, columns.GetText(), rows.GetText(), output);
      // The level works as in CallSQL: 1 logs failed calls only, 2 logs successful ones as well.
      --logState;
      if (pbSuccess) *pbSuccess = VARIANT_TRUE;
    } else {
      ReportCall(u"CallEmbedded", name, u"Error executing stored procedure", pErr);
    }
    if (rs) rs->Close();
    // The caller's parameter array is swapped for the outputs. The old one may be destroyed
    // because its items were read into inputs earlier; after a failed call the replacement is made
    // from an empty buffer.
    if (pParams) {
      if (*pParams) SafeArrayDestroy(*pParams);
      *pParams = output.ToSafeArray();
    }
    // Logging comes last but still inside the scope of command, because LogEmbeddedCall reads the
    // output values from it again.
    if (logState > 0)
      LogEmbeddedCall(OrEmpty(sLogPath), name, defs, inputs, *command, call, columns.GetText(), rows.GetText());
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::CallEmbedded");
  }
  return S_OK;
}
