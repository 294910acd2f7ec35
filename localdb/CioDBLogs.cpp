// The log tables of a connection: statistics of its use (Vexlo_ConnStats) and
// the audit of transaction calls (Vexlo_Audit with its Vexlo_AuditDetail rows).
// An audit row and its details are written in one database transaction with
// the audit number they take, so a failure leaves neither.
#include "common/CSafeArray.h"
#include "localdb/CioDB.h"
#include "platform/kernel/Clock.h"

namespace {

const WCHAR* OrEmpty(const WCHAR* text) { return text ? text : u""; }

struct LogTable {
  const WCHAR* name;
  const WCHAR* ddl;
};

constexpr LogTable kLogTables[] = {
    {u"Vexlo_Audit",
     u"create table Vexlo_Audit (SeqNo int primary key, TranDate int, TranTime int, Type %nvarchar%(5) NULL, "
     u"Source %nvarchar%(50) NULL, TranId %nvarchar%(255) NULL, TranData %ntext% NULL, DeviceNo smallint, "
     u"FormId %nvarchar%(255) NULL, UserId %nvarchar%(255) NULL, IPAddress %nvarchar%(15) NULL, "
     u"DevGuid %nvarchar%(40) NULL, TimeProcessed %datetime% NULL)"},
    {u"Vexlo_AuditDetail", u"create table Vexlo_AuditDetail (SeqNo int, ParamId %nvarchar%(255) NULL, ParamValue %ntext% NULL)"},
    {u"Vexlo_ConnStats",
     u"create table Vexlo_ConnStats (Source %nvarchar%(50), TranDate int, TranTime int, Requests int, ExecTime int, "
     u"WaitTime int, AvgTime int, MaxTime int, PoolCount smallint)"},
};

}  // namespace

STDMETHODIMP CioDB::tmCreateLogs(VARIANT_BOOL* pbSuccess) {
  try {
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    if (!m_pCatalog) m_pCatalog.reset(m_pConn->CreateCatalog());
    if (!m_pCatalog) return E_FAIL;
    if (!m_pCatalog->Open(m_pConn.get()))
      return Report(u"tmCreateLogs", m_conn.m_strSource.GetText(), u"set catalog failed");
    if (!EnsureRecordset()) return E_FAIL;
    if (!CreateControl()) return S_OK;
    for (const LogTable& t : kLogTables) {
      bool exists = m_pRS->Open(m_pConn.get(), t.name, 2, 2, kOpenTableDirect);
      m_pRS->Close();
      if (exists) continue;
      CstrBuf ddl(t.ddl);
      m_pConn->ExpandTypeMacros(ddl);
      if (!m_pConn->Execute(ddl.GetText())) return Report(u"tmCreateLogs", ddl.GetText(), nullptr);
    }
    if (pbSuccess) *pbSuccess = VARIANT_TRUE;
  } catch (...) {
  }
  return S_OK;
}

STDMETHODIMP CioDB::tmAddStats(BSTR sSource, LONG iRequests, LONG iExecTime, LONG iWaitTime, LONG iMaxTime,
                               LONG iPoolCount) {
  try {
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    LONG date = 0, time = 0;
    NowNumbers(date, time);
    const LONG average = iRequests >= 1 ? iExecTime / iRequests : 0;
    CstrBuf sql(u"insert into Vexlo_ConnStats values (");
    AppendQuoted(sql, sSource);
    CstrBuf rest;
    rest.Format(u", %d, %d, %d, %d, %d, %d, %d, %d)", static_cast<int>(date), static_cast<int>(time / 100),
                static_cast<int>(iRequests), static_cast<int>(iExecTime), static_cast<int>(iWaitTime),
                static_cast<int>(average), static_cast<int>(iMaxTime), static_cast<int>(iPoolCount));
    sql.Append(rest.GetText());
    m_pConn->Execute(sql.GetText());
  } catch (...) {
  }
  return S_OK;
}

STDMETHODIMP CioDB::tmLogTransaction(LONG iLevel, BSTR sSource, BSTR sTranId, BSTR sParams, SAFEARRAY** psaData,
                                     IDispatch*, VARIANT_BOOL* pbSuccess) {
  try {
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    // Names separated by U+0002, one for each element of the values.
    std::vector<std::u16string> names;
    for (const WCHAR *p = OrEmpty(sParams), *start = p;; ++p) {
      if (*p == u'\x0002' || !*p) {
        names.emplace_back(start, p);
        if (!*p) break;
        start = p + 1;
      }
    }
    CSafeArray values(psaData ? *psaData : nullptr, false);
    const LONG n = psaData && *psaData ? values.GetCount() : 0;
    std::vector<std::u16string> texts;
    CstrBuf data;
    for (LONG i = 0; i < n; ++i) {
      texts.emplace_back(OrEmpty(values.GetString(i)));
      if (i) data.Append(u", ");
      data.Append(static_cast<size_t>(i) < names.size() ? names[static_cast<size_t>(i)].c_str() : u"");
      data.Append(u"=[");
      data.Append(texts.back().c_str());
      data.AppendChar(u']');
    }
    ReleaseObjects();
    if (!EnsureRecordset()) return E_FAIL;
    if (!m_pConn->BeginTrans()) return Report(u"tmLogTransaction", m_conn.m_strSource.GetText(), u"BeginTrans");
    auto fail = [&](const WCHAR* subject, const WCHAR* description) {
      if (subject) Report(u"tmLogTransaction", subject, description);
      m_pRS->Close();
      if (m_pControlRS) m_pControlRS->Close();
      m_pControlRS.reset();
      m_pConn->RollbackTrans();
      return S_OK;
    };
    if (!m_pRS->Open(m_pConn.get(), u"Vexlo_Audit", 2, 2, kOpenTableDirect)) return fail(u"Vexlo_Audit", u"open failed");
    LONG number = 0;
    if (!GetControl(u"Vexlo_Audit", number, true)) return fail(nullptr, nullptr);
    LONG date = 0, time = 0;
    NowNumbers(date, time);
    SYSTEMTIME st{};
    GetLocalTime(&st);
    CstrBuf processed;
    processed.Format(u"%04d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    bool ok = m_pRS->AddNew() && m_pRS->SetLong(u"SeqNo", number) && m_pRS->SetLong(u"TranDate", date) &&
              m_pRS->SetLong(u"TranTime", time) && m_pRS->SetString(u"Type", u"OBJ") &&
              m_pRS->SetString(u"Source", OrEmpty(sSource)) && m_pRS->SetString(u"TranId", OrEmpty(sTranId)) &&
              m_pRS->SetString(u"TranData", data.GetText()) && m_pRS->SetLong(u"DeviceNo", 0) &&
              m_pRS->SetString(u"TimeProcessed", processed.GetText()) && m_pRS->Update();
    if (!ok) return fail(u"Vexlo_Audit", u"update failed");
    m_pRS->Close();
    if (iLevel > 1) {
      if (!m_pRS->Open(m_pConn.get(), u"Vexlo_AuditDetail", 2, 2, kOpenTableDirect))
        return fail(u"Vexlo_AuditDetail", u"open failed");
      for (LONG i = 0; i < n; ++i) {
        const WCHAR* name = static_cast<size_t>(i) < names.size() ? names[static_cast<size_t>(i)].c_str() : u"";
        ok = m_pRS->AddNew() && m_pRS->SetLong(u"SeqNo", number) && m_pRS->SetString(u"ParamId", name) &&
             m_pRS->SetString(u"ParamValue", texts[static_cast<size_t>(i)].c_str()) && m_pRS->Update();
        if (!ok) return fail(u"Vexlo_AuditDetail", u"update failed");
      }
      m_pRS->Close();
    }
    if (pbSuccess) *pbSuccess = m_pConn->CommitTrans() ? VARIANT_TRUE : VARIANT_FALSE;
  } catch (...) {
  }
  return S_OK;
}
