// Transaction queues: the sequence numbers kept in the control table.
#include "data/CioVexlo.h"
#include "localdb/CioDB.h"

STDMETHODIMP CioDB::tmGetControl(BSTR sControlId, LONG* nSeqNo, VARIANT_BOOL* pbSuccess) {
  try {
    if (nSeqNo) *nSeqNo = 0;
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    if (!EnsureRecordset()) return E_FAIL;
    // The id is a value between apostrophes: its own apostrophes doubled.
    CstrBuf sql(u"select * from Vexlo_Control where Id = '");
    CioVexlo::AppendSqlText(sql, sControlId);
    sql.AppendChar(u'\'');
    if (!OpenShared(sql.GetText(), 2, 2, 0)) return ReportStatement(u"tmGetControl", sql.GetText(), nullptr, true);
    m_pRS->MoveFirst();
    if (!m_pRS->IsEOF() && nSeqNo) *nSeqNo = m_pRS->GetLong(u"SeqNo");
    m_pRS->Close();
    if (pbSuccess) *pbSuccess = VARIANT_TRUE;
  } catch (...) {
  }
  return S_OK;
}

STDMETHODIMP CioDB::tmSetControl(BSTR sControlId, LONG nSeqNo, VARIANT_BOOL* pbSuccess) {
  try {
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    ReleaseObjects();
    LONG current = 0;
    bool ok = GetControl(sControlId, current, false) && SetControl(nSeqNo);
    if (pbSuccess) *pbSuccess = ok ? VARIANT_TRUE : VARIANT_FALSE;
  } catch (...) {
  }
  return S_OK;
}
