// The statement and query methods of a connection: one statement without a
// result, the first row, all rows, a recordset handed out, a binary column,
// and the transaction calls. Results travel in the engine's text forms: fields
// separated by U+0002, rows by U+0001.
#include "common/CSafeArray.h"
#include "common/CdynBuf.h"
#include "common/Check.h"
#include "common/CmDynArray.h"
#include "interfaces/CmListColumnRecord.h"
#include "localdb/CioDB.h"
#include "platform/kernel/Clock.h"

namespace {
const WCHAR* OrEmpty(const WCHAR* text) { return text ? text : u""; }

// What a write or a transaction's end hears when it comes from code run at the
// pump of a call that began inside the connection's transaction.
constexpr const WCHAR* kOuterTransaction =
    u"the connection is inside the transaction of a call still under way; nothing was written";

void SetBstr(BSTR* out, const WCHAR* text) {
  if (!out) return;
  SysFreeString(*out);
  *out = SysAllocString(OrEmpty(text));
}
}  // namespace

bool CioDB::EnsureRecordset() {
  if (!m_pConn) return false;
  if (!m_pRS) m_pRS.reset(m_pConn->CreateRecordset());
  return m_pRS != nullptr;
}

bool CioDB::OpenShared(const WCHAR* sql, LONG cursorType, LONG lockType, LONG options) {
  m_dwStart = GetTickCount();
  bool ok = m_pRS->Open(m_pConn.get(), sql, cursorType, lockType, options);
  ReportElapsed(sql);
  return ok;
}

HRESULT CioDB::ReportStatement(const WCHAR* method, const WCHAR* sql, IDispatch* pErr, bool log, CDBRecordset* rs) {
  CmErrorInfo record;
  MakeRecord(record, method, sql, nullptr, 0);
  // The recordset's own refusal (a text of two statements, a row that could
  // not be read) says why; the engine's last error is added after it unless
  // it has nothing to tell or tells the same.
  if (!rs) rs = m_pRS.get();
  const WCHAR* own = rs ? rs->GetErrorText() : nullptr;
  if (own && *own) record.AddDescription(own);
  return ReportError(record, pErr, log);
}

bool CioDB::RefuseInOuterTransaction(const WCHAR* method, const WCHAR* subject, IDispatch* pErr) {
  if (!m_conn.InOuterTransaction()) return false;
  CmErrorInfo record;
  MakeRecord(record, method, subject, kOuterTransaction);
  ReportError(record, pErr, true, false);
  return true;
}

STDMETHODIMP CioDB::Execute(BSTR sSQL, IDispatch* pErr) {
  try {
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    if (!sSQL || !*sSQL) return S_OK;
    if (RefuseInOuterTransaction(u"Execute", sSQL, pErr)) return S_OK;
    m_dwStart = GetTickCount();
    bool ok = m_pConn->Execute(sSQL);
    ReportElapsed(sSQL);
    if (!ok) {
      // No recordset took part: the connection alone says why.
      CmErrorInfo record;
      MakeRecord(record, u"Execute", sSQL, nullptr, 0);
      ReportError(record, pErr, true);
    }
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::Execute");
  }
  return S_OK;
}

STDMETHODIMP CioDB::Read(BSTR sSQL, BSTR* psRows, VARIANT_BOOL bLogIt, IDispatch* pErr) {
  try {
    SetBstr(psRows, u"");
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    if (!EnsureRecordset()) return E_FAIL;
    if (!OpenShared(OrEmpty(sSQL), m_nCursorType, -1, 0))
      return ReportStatement(u"Read", OrEmpty(sSQL), pErr, bLogIt != VARIANT_FALSE);
    m_pRS->MoveFirst();
    if (!m_pRS->IsEOF()) {
      CstrBuf row;
      LONG n = m_pRS->GetFieldCount();
      for (LONG i = 0; i < n; ++i) {
        if (i) row.AppendChar(CmDynArray::kAttrMark);
        row.Append(OrEmpty(m_pRS->GetString(i, false)));
      }
      SetBstr(psRows, row.GetText());
    }
    m_pRS->Close();
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::Read");
  }
  return S_OK;
}

STDMETHODIMP CioDB::SelectArray(BSTR sSQL, BSTR* psColumns, BSTR* psRows, IDispatch* pErr) {
  try {
    CioDBConn::CallScope running(m_conn);
    SetBstr(psColumns, u"");
    SetBstr(psRows, u"");
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    if (!EnsureRecordset()) return E_FAIL;
    if (!OpenShared(OrEmpty(sSQL), m_nCursorType, -1, 0))
      return ReportStatement(u"SelectArray", OrEmpty(sSQL), pErr, true);
    // The walk is the call's own: it stays open on its result afterwards.
    Walked<CDBRecordset> rs(*this, m_pRS);
    CstrBuf columns, rows;
    rs->GetFieldNames(columns);
    if (!rs->GetRows(rows)) return ReportStatement(u"SelectArray", OrEmpty(sSQL), pErr, true, rs.get());
    SetBstr(psColumns, columns.GetText());
    SetBstr(psRows, rows.GetText());
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::SelectArray");
  }
  return S_OK;
}

STDMETHODIMP CioDB::SelectRS(BSTR sSQL, IDispatch** ppResults, LONG iCursorType, LONG iLockType, IDispatch* pErr,
                             VARIANT_BOOL* pbSuccess) {
  try {
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (!EnsureRecordset()) return E_FAIL;
    if (ppResults && *ppResults) {
      m_pRS->Attach(*ppResults);
      m_pRS->Close();
      (*ppResults)->Release();
      *ppResults = nullptr;
    }
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    LONG cursor = iCursorType == -1 ? m_nCursorType : iCursorType == -2 ? 3 : iCursorType;
    LONG lock = iLockType == -1 ? 1 : iLockType;
    bool ok = OpenShared(OrEmpty(sSQL), cursor, lock, 0);
    if (pbSuccess) *pbSuccess = ok ? VARIANT_TRUE : VARIANT_FALSE;
    if (!ok) return ReportStatement(u"SelectRS", OrEmpty(sSQL), pErr, true);
    // An engine that cannot hand its rows out as an object must not look as if it had.
    if (!ppResults || !m_pRS->Detach(ppResults) || !*ppResults) {
      if (pbSuccess) *pbSuccess = VARIANT_FALSE;
      m_pRS->Close();
      CmErrorInfo record;
      MakeRecord(record, u"SelectRS", OrEmpty(sSQL), u"the database engine cannot hand out a recordset object", 0);
      return ReportError(record, pErr, true);
    }
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::SelectRS");
  }
  return S_OK;
}

STDMETHODIMP CioDB::CopyRecordset(IDispatch** ppRS, BSTR* sCols, BSTR* sRows) {
  try {
    CioDBConn::CallScope running(m_conn);
    SetBstr(sCols, u"");
    SetBstr(sRows, u"");
    if (!EnsureRecordset()) return E_FAIL;
    Walked<CDBRecordset> rs(*this, m_pRS);
    if (!ppRS || !*ppRS || !rs->Attach(*ppRS)) return E_FAIL;
    CstrBuf columns, rows;
    rs->GetFieldNames(columns);
    const bool read = rs->GetRows(rows);
    rs->Detach(nullptr);
    // The rows before one that could not be read are no copy of the set.
    if (!read) return E_FAIL;
    SetBstr(sCols, columns.GetText());
    SetBstr(sRows, rows.GetText());
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::CopyRecordset");
  }
  return S_OK;
}

STDMETHODIMP CioDB::GetBinaryField(BSTR sSQL, SAFEARRAY** psaData, IDispatch* pErr) {
  try {
    if (psaData && *psaData) {
      SafeArrayDestroy(*psaData);
      *psaData = nullptr;
    }
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    if (!EnsureRecordset()) return E_FAIL;
    if (!OpenShared(OrEmpty(sSQL), m_nCursorType, -1, 0))
      return ReportStatement(u"GetBinaryField", OrEmpty(sSQL), pErr, true);
    CbyteBuf bytes;
    m_pRS->MoveFirst();
    const bool read = !m_pRS->IsEOF() && m_pRS->GetBinary(LONG{0}, bytes);
    // The statement ends with the read: one left open keeps the file's read
    // lock, and another program's write to the file fails until the next use.
    m_pRS->Close();
    if (!read) return ReportStatement(u"GetBinaryField", OrEmpty(sSQL), pErr, true);
    if (psaData) *psaData = bytes.ToSafeArray();
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::GetBinaryField");
  }
  return S_OK;
}

STDMETHODIMP CioDB::SetBinaryField(BSTR Table, BSTR Field, BSTR Where, SAFEARRAY** Data, IDispatch* pErr,
                                   VARIANT_BOOL* pRetVal) {
  try {
    if (pRetVal) *pRetVal = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    CstrBuf sql;
    sql.Format(u"select %s from %s where %s", OrEmpty(Field), OrEmpty(Table), OrEmpty(Where));
    CbyteBuf bytes;
    if (Data && *Data) {
      CbyteBuf view;
      if (view.AttachSafeArray(*Data)) bytes.SetData(view.GetBuffer(), view.GetLength());
    }
    if (RefuseInOuterTransaction(u"SetBinaryField", sql.GetText(), pErr)) return S_OK;
    if (!EnsureRecordset()) return E_FAIL;
    m_dwStart = GetTickCount();
    CmErrorInfo record;
    CstrBuf description;
    if (!m_pRS->Open(m_pConn.get(), sql.GetText(), 2, 3, 1)) {
      // The engine's own errors describe it.
    } else if (!m_pRS->MoveFirst() || m_pRS->IsEOF()) {
      description.SetText(u"no existing record found");
    } else if (!m_pRS->SetBinary(OrEmpty(Field), bytes)) {
      description.Format(u"binary set value failed for field %s", OrEmpty(Field));
    } else if (!m_pRS->Update()) {
      description.Format(u"binary update failed for field %s", OrEmpty(Field));
    } else if (pRetVal) {
      *pRetVal = VARIANT_TRUE;
    }
    if (!pRetVal || *pRetVal == VARIANT_FALSE) {
      MakeRecord(record, u"SetBinaryField", sql.GetText(), description.IsEmpty() ? nullptr : description.GetText(), 0);
      ReportError(record, pErr, true);
    }
    m_pRS->Close();
    ReportElapsed(sql.GetText());
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::SetBinaryField");
  }
  return S_OK;
}

// ---- Transactions ----------------------------------------------------------------------

STDMETHODIMP CioDB::BeginTrans(IDispatch* pErr, VARIANT_BOOL bLogIt, VARIANT_BOOL* pbRet) {
  try {
    if (pbRet) *pbRet = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    ReleaseObjects();
    if (!m_pConn->BeginTrans()) {
      CmErrorInfo record;
      MakeRecord(record, u"BeginTrans", m_conn.m_strSource.GetText(), nullptr, 0);
      ReportError(record, pErr, bLogIt != VARIANT_FALSE);
      return S_OK;
    }
    m_conn.TransactionBegun();
    if (pbRet) *pbRet = VARIANT_TRUE;
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::BeginTrans");
  }
  return S_OK;
}

HRESULT CioDB::EndTrans(bool commit, IDispatch* pErr, VARIANT_BOOL bLogIt) {
  try {
    // A transaction begun here is ended whatever the not-open flag says
    // meanwhile (a reconnect asked after an error waits for it): skipping it
    // would answer success for a commit that never happened. Once it ends,
    // what waited for it (a close, a reopen, an open) may run.
    if (RefuseInOuterTransaction(commit ? u"CommitTrans" : u"RollbackTrans", m_conn.m_strSource.GetText(), pErr))
      return S_OK;
    const bool begun = m_conn.m_nTransactions > 0;
    if (begun) m_conn.TransactionEnded();
    struct AfterEnd {
      CioDBConn& conn;
      ~AfterEnd() { conn.RunDue(); }
    } afterEnd{m_conn};
    if (!begun && IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    // Without its connection the transaction is gone: rolled back, never committed.
    bool ok = m_pConn ? (commit ? m_pConn->CommitTrans() : m_pConn->RollbackTrans()) : !commit;
    if (!ok) {
      CmErrorInfo record;
      MakeRecord(record, commit ? u"CommitTrans" : u"RollbackTrans", m_conn.m_strSource.GetText(),
                 m_pConn ? nullptr : u"the connection closed before the transaction ended", 0);
      ReportError(record, pErr, bLogIt != VARIANT_FALSE);
      // A commit refused (the file busy) leaves the engine's transaction
      // open, while the level counts as ended: later writes would go into it
      // and never reach the file. It is rolled back, as the caller is told.
      if (commit && m_pConn) m_pConn->RollbackTrans();
    }
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::EndTrans");
  }
  return S_OK;
}

STDMETHODIMP CioDB::CommitTrans(IDispatch* pErr, VARIANT_BOOL bLogIt) { return EndTrans(true, pErr, bLogIt); }

STDMETHODIMP CioDB::RollbackTrans(IDispatch* pErr, VARIANT_BOOL bLogIt) { return EndTrans(false, pErr, bLogIt); }

namespace {

// Field types shown right-aligned: numbers, currency, dates, decimals and file times.
bool IsNumberType(VARTYPE vt) {
  const int t = vt & 0xFF;
  return (t >= 2 && t <= 7) || t == 14 || (t >= 16 && t <= 23) || t == 37 || t == 38 || t == 64;
}

}  // namespace

STDMETHODIMP CioDB::SelectList(BSTR sSQL, LONG iMaxRows, VARIANT_BOOL bRtnAllCols, VARIANT_BOOL bNormalize,
                               VARIANT_BOOL, BSTR* psColumns, BSTR* psListData, IDispatch* pErr) {
  try {
    CioDBConn::CallScope running(m_conn);
    SetBstr(psListData, u"");
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    if (!EnsureRecordset()) return E_FAIL;
    if (!OpenShared(OrEmpty(sSQL), m_nCursorType, -1, 0))
      return ReportStatement(u"SelectList", OrEmpty(sSQL), pErr, true);
    Walked<CDBRecordset> rs(*this, m_pRS);
    // However the list stops (at its row limit too), its statement ends: one
    // left inside its rows keeps the file's read lock, and a write to the
    // file through any other connection waits on it and fails.
    struct EndStatement {
      CDBRecordset& rs;
      ~EndStatement() { rs.Close(); }
    } endStatement{*rs};
    const LONG n = rs->GetFieldCount();
    const auto given = CmDynArray::SplitList(psColumns ? OrEmpty(*psColumns) : u"", CmDynArray::kAttrMark);
    std::vector<CmListColumnRecord> columns(static_cast<size_t>(n > 0 ? n : 0));
    CstrBuf descriptions;
    for (LONG i = 0; i < n; ++i) {
      auto& column = columns[static_cast<size_t>(i)];
      const size_t k = static_cast<size_t>(i);
      if (k < given.size() && !given[k].empty()) {
        column.Parse(given[k].c_str(), CmDynArray::kValueMark);
      } else {
        CstrBuf caption(rs->GetFieldName(i));
        caption.TrimLeft();
        caption.TrimRight();
        column.caption.SetText(caption.GetText());
        VARTYPE vt = VT_EMPTY;
        LONG code = 0;
        rs->GetFieldType(i, vt, code);
        column.align = IsNumberType(vt) ? 2 : 0;
      }
      CdynBuf record(CmDynArray::kValueMark);
      column.Write(record);
      if (i) descriptions.AppendChar(CmDynArray::kAttrMark);
      descriptions.Append(record.GetText());
    }
    SetBstr(psColumns, descriptions.GetText());
    if (n == 0) return S_OK;
    const LONG maxRows = iMaxRows > 0 ? iMaxRows : 500;
    CstrBuf data, value, shown;
    LONG rows = 0;
    for (rs->MoveFirst(); rows < maxRows && !rs->IsEOF(); rs->MoveNext()) {
      if (rows) data.AppendChar(CmDynArray::kAttrMark);
      CstrBuf plain;
      for (LONG j = 0; j < n; ++j) {
        value.SetText(OrEmpty(rs->GetString(j, false)));
        value.RemoveUpTo(CmDynArray::kGroupMark);  // the marks would break the list's own structure
        if (bNormalize != VARIANT_FALSE) {
          value.TrimLeft();
          value.TrimRight();
        }
        if (j == 0 || bRtnAllCols != VARIANT_FALSE) {
          const BYTE decimals = columns[static_cast<size_t>(j)].decimals;
          if (j) data.AppendChar(CmDynArray::kSubValueMark);
          if (decimals > 0 && value.IsNumeric() && shown.SetNumber(value.ToDouble(), decimals, true))
            data.Append(shown.GetText());
          else
            data.Append(value.GetText());
        }
        if (j) plain.AppendChar(CmDynArray::kValueMark);
        plain.Append(value.GetText());
      }
      data.AppendChar(CmDynArray::kValueMark);
      data.Append(plain.GetText());
      if (++rows % 100 == 0 && !PumpMessages()) break;
      VX_INVARIANT(rs->IsOpen());  // what came in at the pump left the list's rows alone
    }
    // The rows before one that could not be read are no list of the answer.
    if (rs->HasFailed()) {
      SetBstr(psColumns, u"");
      return ReportStatement(u"SelectList", OrEmpty(sSQL), pErr, true, rs.get());
    }
    data.AppendChar(CmDynArray::kGroupMark);
    data.Append(descriptions.GetText());
    SetBstr(psListData, data.GetText());
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::SelectList");
  }
  return S_OK;
}
