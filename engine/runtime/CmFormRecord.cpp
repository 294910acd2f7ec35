// The data record behind a form: read when its key fields are filled in,
// spread over the fields, written back when the form is completed; and the
// audit log entries of statements, macro runs and enterprise calls.
//
// Every value the user typed goes into a statement as a literal with its
// apostrophes doubled, so that a name such as O'Brien is stored as it is and
// a value such as x' or '1'='1 matches nothing.
#include <vector>

#include "common/CmCommon.h"
#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "data/CmMacros.h"
#include "engine/runtime/CmEnvironment.h"
#include "engine/runtime/CmMacroArgs.h"
#include "engine/runtime/CmRuntimeText.h"

namespace {

constexpr WCHAR kAttrSep = 0x0001;

// Attribute n (1-based) of a U+0001-separated row; empty past the end.
std::u16string RowAttribute(const std::u16string& row, size_t n) {
  size_t start = 0;
  for (size_t i = 1; i < n; ++i) {
    start = row.find(kAttrSep, start);
    if (start == std::u16string::npos) return {};
    ++start;
  }
  size_t end = row.find(kAttrSep, start);
  return row.substr(start, end == std::u16string::npos ? row.npos : end - start);
}

bool IsKeyPrompt(CmPrompt& p) { return p.GetPropertyLong(PROP_CTL_ISKEY, 0, 0) != 0; }

}  // namespace

namespace {

// The leading bound fields of a form (up to the first that is not bound): the
// parameters of its macro, in field order.
LONG LeadingBoundFields(CmForms& form) {
  LONG n = 0;
  while (n < static_cast<LONG>(form.Fields().size()) && form.Fields()[static_cast<size_t>(n)]->bound) ++n;
  return n;
}

// The macro's parameters: the values of the leading bound fields.
std::vector<const WCHAR*> MacroValues(CmForms& form) {
  std::vector<const WCHAR*> texts;
  const LONG n = LeadingBoundFields(form);
  for (LONG i = 0; i < n; ++i) texts.push_back(form.Fields()[static_cast<size_t>(i)]->value.GetText());
  return texts;
}

}  // namespace

bool CmEnvironment::RunFormMacro(SAFEARRAY* args, bool queueWhenUnavailable) {
  CioDataEnv* data = DataConnections();
  CmDataServices services(data);
  CmMacros macros(data, &services);
  return macros.Execute(m_pForms->TableName(), args, queueWhenUnavailable, nullptr, nullptr);
}

bool CmEnvironment::ReadData() {
  if (!m_pForms) return false;
  CmForms& form = *m_pForms;
  CmMacroArgs args(MacroValues(form));
  if (args.Array() && RunFormMacro(args.Array(), false)) {
    for (LONG i = 0; i < args.Count(); ++i) {
      CstrBuf text;
      args.Text(i, text);
      if (CmFormField* f = form.GetField(i + 1)) f->second.SetFromBuf(text);
      SetFieldValue(i + 1, text.GetText());
    }
    m_Events.OnReadData(form.TableName());
    return true;
  }
  // The record could not be read: the user is told rather than shown empty
  // fields as if they were the record.
  ShowOkMessage(g_Common.TranslateText(u"Unable to process this transaction!"));
  m_bStop = true;
  m_bNoSkip = true;
  m_nPendingAction = kActGoToPrompt;
  m_nTargetPrompt = m_nCurrentPrompt;
  return false;
}

bool CmEnvironment::BuildSelect() {
  if (!m_pForms) return false;
  CmForms& form = *m_pForms;
  CstrBuf sql(u"select * from ");
  sql.AppendQuoted(form.TableName());
  sql.Append(u" where ");
  bool first = true;
  for (LONG i = 1; i <= form.LastPrompt(); ++i) {
    CmPrompt* p = form.GetPrompt(i);
    CmFormField* f = p ? form.GetField(p->GetFieldNumber()) : nullptr;
    if (!f || !f->bound || !IsKeyPrompt(*p)) continue;
    if (!first) sql.Append(u" and");
    first = false;
    sql.AppendChar(u' ');
    sql.Append(f->column.GetText());
    sql.Append(u" = ");
    AppendSqlValue(sql, f->value.GetText(), f->quote);
  }
  CstrBuf row;
  // A read that fails leaves the read values empty: the write becomes an insert.
  if (!m_pDataRoad || !m_pDataRoad->ReadRow(sql.GetText(), row)) row.Empty();
  const bool found = row.NotEmpty();
  const std::u16string rowText(row.GetText());
  const LONG count = static_cast<LONG>(form.Fields().size());
  for (LONG i = 1; i <= count; ++i) {
    CmFormField* f = form.GetField(i);
    if (!f || !f->bound) continue;
    if (!found) {
      f->second.Empty();
    } else if (f->key) {
      f->second.SetFromBuf(f->value);
    } else {
      const std::u16string value = RowAttribute(rowText, static_cast<size_t>(i));
      f->second.SetText(value.c_str());
      SetFieldValue(i, value.c_str());
    }
  }
  if (found) m_Events.OnReadData(form.TableName());
  return found;
}

bool CmEnvironment::SaveFormRecord() {
  if (!m_pForms) return true;
  switch (m_pForms->Attribute7()) {
    case 2: return SaveByMacro();
    case 4: return BuildSave();
    default: return true;
  }
}

bool CmEnvironment::SaveByMacro() {
  CmForms& form = *m_pForms;
  for (LONG i = 1; i <= form.LastPrompt(); ++i) {
    CmPrompt* p = form.GetPrompt(i);
    if (p && IsKeyPrompt(*p)) return true;  // a form with keys is written by its macro's read side only
  }
  // Queued when the connection cannot be had: the entry is kept for later
  // either way. A macro that ran and refused, or could not even be queued,
  // keeps the form and its values.
  CmMacroArgs args(MacroValues(form));
  return args.Array() && RunFormMacro(args.Array(), true);
}

bool CmEnvironment::BuildSave() {
  CmForms& form = *m_pForms;
  const auto& fields = form.Fields();
  const bool update = !fields.empty() && fields[0]->second.NotEmpty();
  // The value as it goes into the statement.
  auto prepared = [&](CmFormField& f) {
    CstrBuf v(f.value);
    if (v.IsEmpty() && !f.mayBeEmpty) v.SetText(f.quote ? u" " : u"0");
    if (f.quote && f.numbers[2] > 0 && v.CharCount() > f.numbers[2]) v.Mid(0, f.numbers[2]);
    if (m_bDecimalComma && !f.quote) {
      v.RemoveChar(u'.');
      v.ReplaceCharWith(u',', u'.');
    }
    return v;
  };
  CstrBuf sql;
  if (update) {
    sql.SetText(u"update ");
    sql.AppendQuoted(form.TableName());
    sql.Append(u" set ");
    bool any = false;
    for (const auto& f : fields) {
      if (!f->bound || !f->updatable || f->key || f->value.Equals(f->second.GetText(), true)) continue;
      if (any) sql.Append(u", ");
      any = true;
      sql.AppendQuoted(f->column.GetText());
      sql.AppendChar(u'=');
      AppendSqlValue(sql, prepared(*f).GetText(), f->quote);
    }
    if (!any) return true;  // nothing changed: nothing to write
    bool firstKey = true;
    for (const auto& f : fields) {
      if (!f->key) continue;
      sql.Append(firstKey ? u" where " : u" and ");
      firstKey = false;
      sql.AppendQuoted(f->column.GetText());
      sql.Append(u" = ");
      AppendSqlValue(sql, f->value.GetText(), f->quote);
    }
  } else {
    sql.SetText(u"insert into ");
    sql.AppendQuoted(form.TableName());
    CstrBuf values;
    sql.Append(u" (");
    bool any = false;
    for (const auto& f : fields) {
      if (!f->bound || !f->updatable) continue;
      if (any) {
        sql.Append(u", ");
        values.Append(u", ");
      }
      any = true;
      sql.AppendQuoted(f->column.GetText());
      AppendSqlValue(values, prepared(*f).GetText(), f->quote);
    }
    if (!any) return true;
    sql.Append(u") values (");
    sql.Append(values.GetText());
    sql.AppendChar(u')');
  }
  if (!m_pDataRoad) {
    ReportError(u"No database to write the record of form '%s' to", form.FormName());
    return false;
  }
  return m_pDataRoad->ExecuteText(sql.GetText());
}

// ---- Audit log ----------------------------------------------------------------------------

namespace {

// What a failed audit write means for the rest of the session.
void AfterAudit(CmEnvironment& env, CmAuditLog::Reach reach, LONG& level) {
  switch (reach) {
    case CmAuditLog::Reach::kWritten: break;
    case CmAuditLog::Reach::kNotConfigured: level = 0; break;  // never configured: stop asking
    // The connector reported its reason; the entry's loss is not left unsaid.
    case CmAuditLog::Reach::kRefused: env.ReportError(u"The audit log entry was not written"); break;
    default: env.ReportError(u"Audit Log database not available"); break;
  }
}

bool HasChangeWord(const WCHAR* sql) {
  static const WCHAR* const kWords[] = {u"delete", u"insert", u"update"};
  CstrBuf text(sql ? sql : u"");
  for (const WCHAR* w : kWords)
    if (text.Contains(w, 0, true)) return true;
  return false;
}

}  // namespace

void CmEnvironment::AuditSql(const WCHAR* sql, const WCHAR* source) {
  if (m_nAuditSql == 0 || !HasChangeWord(sql)) return;
  AfterAudit(*this,
             m_pAuditLog ? m_pAuditLog->LogSql(m_nAuditSql, source ? source : u"", sql) : CmAuditLog::Reach::kMissing,
             m_nAuditSql);
}

void CmEnvironment::AuditMacro(const WCHAR* tranId, const WCHAR* source, const WCHAR* params, SAFEARRAY* data) {
  if (m_nAuditMacros == 0) return;
  AfterAudit(*this,
             m_pAuditLog ? m_pAuditLog->LogTransaction(m_nAuditMacros, source ? source : u"", tranId ? tranId : u"",
                                                       params ? params : u"", data)
                         : CmAuditLog::Reach::kMissing,
             m_nAuditMacros);
}

void CmEnvironment::AuditCall(const WCHAR* source, const WCHAR* tranId, const WCHAR* params, SAFEARRAY* data) {
  if (m_nAuditCalls == 0) return;
  CstrBuf names(params ? params : u"");
  if (names.IsEmpty() && data && data->cDims == 1) {
    // Unnamed parameters are logged as Param1, Param2 ...
    const ULONG n = data->rgsabound[0].cElements;
    for (ULONG i = 1; i <= n; ++i) {
      if (i > 1) names.AppendChar(CmDynArray::kValueMark);  // one name per element, as the log reads them
      names.Append(u"Param");
      names.AppendInt(static_cast<LONG>(i));
    }
  }
  AfterAudit(*this,
             m_pAuditLog ? m_pAuditLog->LogTransaction(m_nAuditCalls, source ? source : u"", tranId ? tranId : u"",
                                                       names.GetText(), data)
                         : CmAuditLog::Reach::kMissing,
             m_nAuditCalls);
}

// ---- The audit log database ---------------------------------------------------------------

template <class F>
CmAuditLog::Reach CmAuditConnection::Write(F&& call) {
  CioDataConn* conn = m_pEnv->DataConnections()->Connection(0);
  if (!conn) return Reach::kMissing;
  if (conn->GetKind() == 0) return Reach::kNotConfigured;
  // Only a database connection keeps the log; asking another kind would only add its refusal.
  if (conn->GetKind() != 2 && conn->GetKind() != 3) return Reach::kUnavailable;
  const std::vector<CmErrorInfo> before = m_pEnv->Errors();
  Reach reach = Reach::kUnavailable;
  if (conn->AcquireDatabase(false, false)) {
    VARIANT_BOOL written = VARIANT_FALSE;
    IioDB* db = conn->GetDB();
    const HRESULT hr = db ? call(*db, m_pEnv->m_pExtensions[kExtErr].Get(), &written) : E_FAIL;
    conn->Release();
    reach = SUCCEEDED(hr) && written != VARIANT_FALSE ? Reach::kWritten : Reach::kRefused;
  }
  m_pEnv->ClearErrors();
  for (const CmErrorInfo& e : before) m_pEnv->QueueError(e);
  return reach;
}

CmAuditLog::Reach CmAuditConnection::LogSql(LONG level, const WCHAR* source, const WCHAR* sql) {
  return Write([&](IioDB& db, IDispatch* err, VARIANT_BOOL* written) {
    BSTR s = SysAllocString(source ? source : u"");
    BSTR q = SysAllocString(sql ? sql : u"");
    const HRESULT hr = db.tmLogSQL(level, s, q, err, written);
    SysFreeString(s);
    SysFreeString(q);
    return hr;
  });
}

CmAuditLog::Reach CmAuditConnection::LogTransaction(LONG level, const WCHAR* source, const WCHAR* tranId,
                                                    const WCHAR* params, SAFEARRAY* data) {
  return Write([&](IioDB& db, IDispatch* err, VARIANT_BOOL* written) {
    BSTR s = SysAllocString(source ? source : u"");
    BSTR t = SysAllocString(tranId ? tranId : u"");
    BSTR p = SysAllocString(params ? params : u"");
    // The connector may hand back another array; ours stays the caller's.
    SAFEARRAY* values = data;
    const HRESULT hr = db.tmLogTransaction(level, s, t, p, &values, err, written);
    if (values != data && values) SafeArrayDestroy(values);
    SysFreeString(s);
    SysFreeString(t);
    SysFreeString(p);
    return hr;
  });
}
