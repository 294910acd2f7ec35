// The data record behind a form: read when its key fields are filled in,
// spread over the fields, written back when the form is completed; and the
// audit log entries of statements, macro runs and enterprise calls.
//
// Every value the user typed goes into a statement as a literal with its
// apostrophes doubled, so that a name such as O'Brien is stored as it is and
// a value such as x' or '1'='1 matches nothing.
#include "common/CmCommon.h"
#include "engine/runtime/CmEnvironment.h"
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

bool CmEnvironment::ReadData() {
  // A macro-bound form reads through the macro runner, which this engine does
  // not reach yet: the user is told rather than shown empty fields as a read.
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
  // The macro runner is not reachable from this engine yet: the entry is not
  // written, and saying so keeps the form and its values.
  ReportError(u"Macro '%s' cannot be run: the record was not written", form.TableName());
  return false;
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
      if (i > 1) names.AppendChar(kAttrSep);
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
