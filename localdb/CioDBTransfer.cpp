// Moving transaction-queue items: between two tables of one database, out of
// a queue into an array and into a table of another connection, and the
// bookkeeping of transactions received from devices (Vexlo_Imports), so that a
// transaction a device sends twice is queued once.
#include <cstring>

#include "common/CbyteBuf.h"
#include "common/Check.h"
#include "localdb/CioDB.h"

namespace {

const WCHAR* OrEmpty(const WCHAR* text) { return text ? text : u""; }

bool ContainsNoCase(const WCHAR* text, const WCHAR* part) {
  std::u16string t(OrEmpty(text)), p(part);
  for (auto& c : t) c = (c >= u'a' && c <= u'z') ? c - 32 : c;
  for (auto& c : p) c = (c >= u'a' && c <= u'z') ? c - 32 : c;
  return t.find(p) != std::u16string::npos;
}

// The current row's values by position, appended to `out`; false when one cannot be read.
bool WriteRowValues(CDBRecordset& rs, LONG fields, CbyteBuf& out) {
  for (LONG i = 0; i < fields; ++i) {
    VARIANT v;
    VariantInit(&v);
    const bool read = rs.GetValue(i, &v, true);
    if (read) out.WriteVariant(&v);
    VariantClear(&v);
    if (!read) return false;
  }
  return true;
}

// Takes out of the table exactly the rows whose values `read` holds (each
// ending at its offset in `ends`), in the order they were read, all or none:
// inside the caller's transaction when one is open (a queue transfer holds
// one on each side), else in one of its own. A row is known by all it holds,
// never by a column taken for its key. Null on success, else the reason.
const WCHAR* DeleteRowsRead(CDBConn& conn, CDBRecordset& rs, const WCHAR* table, LONG fields, CbyteBuf& read,
                            const std::vector<LONG>& ends) {
  if (!conn.SetSavepoint()) return u"BeginTrans";
  const WCHAR* failure = nullptr;
  if (!rs.Open(&conn, table, 2, 2, kOpenTableDirect)) failure = u"open failed";
  LONG start = 2;  // after the column count
  rs.MoveFirst();
  for (size_t k = 0; !failure && k < ends.size(); ++k) {
    CbyteBuf row;
    const LONG n = ends[k] - start;
    const bool same = !rs.IsEOF() && WriteRowValues(rs, fields, row) && row.GetLength() == n &&
                      std::memcmp(row.GetBuffer(), read.PtrAt(start), static_cast<size_t>(n)) == 0;
    if (!same)
      failure = u"the queue changed while it was read";
    else if (!rs.Delete())
      failure = u"delete failed";
    rs.MoveNext();
    start = ends[k];
  }
  rs.Close();
  if (!failure && !conn.ReleaseSavepoint()) failure = u"CommitTrans";
  if (failure) conn.RollbackToSavepoint();
  return failure;
}

}  // namespace

STDMETHODIMP CioDB::tmMoveItems(BSTR sFromFile, BSTR sToFile, BSTR sKeys, VARIANT_BOOL* pbSuccess) {
  try {
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    const WCHAR* from = OrEmpty(sFromFile);
    const WCHAR* to = OrEmpty(sToFile);
    bool finished = ContainsNoCase(to, u"_Completed") || ContainsNoCase(to, u"_Failed");
    ReleaseObjects();
    if (!m_pConn->BeginTrans()) return Report(u"tmMoveItems", m_conn.m_strSource.GetText(), u"BeginTrans");
    auto stop = [&]() {
      if (m_pRS) m_pRS->Close();
      if (m_pQueueRS) m_pQueueRS->Close();
      m_pConn->RollbackTrans();
      return S_OK;
    };
    if (!EnsureQueueRecordset()) {
      m_pConn->RollbackTrans();
      return E_FAIL;
    }
    if (!m_pQueueRS->Open(m_pConn.get(), to, 2, 2, kOpenTableDirect)) {
      Report(u"tmMoveItems", to, u"open failed");
      return stop();
    }
    LONG date = 0, time = 0;
    NowNumbers(date, time);
    for (LONG key : KeyList(sKeys)) {
      CstrBuf sql;
      sql.Format(u"select * from %s where SeqNo = %d", from, static_cast<int>(key));
      if (!m_pRS->Open(m_pConn.get(), sql.GetText(), 2, 2, 0)) {
        Report(u"tmMoveItems", sql.GetText(), nullptr);
        return stop();
      }
      m_pRS->MoveFirst();
      if (m_pRS->IsEOF()) {
        CstrBuf text;
        text.Format(u"MoveItems - record# %d  not found", static_cast<int>(key));
        Report(u"tmMoveItems", from, text.GetText());
        return stop();
      }
      m_pQueueRS->AddNew();
      CopyColumns(*m_pRS, *m_pQueueRS, 0);
      m_pQueueRS->SetLong(u"ExecDate", date);
      m_pQueueRS->SetLong(u"ExecTime", time);
      // A destination without ErrMsgs simply does not keep the note.
      if (finished) {
        m_pQueueRS->SetString(u"ErrMsgs", u"Manual Move");
      } else {
        m_pQueueRS->SetLong(u"Status", 3);
        m_pQueueRS->SetString(u"ErrMsgs", u"");
      }
      CstrBuf text;
      if (!m_pQueueRS->Update()) {
        text.Format(u"update failed for item %d", static_cast<int>(key));
        Report(u"tmMoveItems", to, text.GetText());
        return stop();
      }
      if (!m_pRS->Delete()) {
        text.Format(u"delete failed for item %d", static_cast<int>(key));
        Report(u"tmMoveItems", from, text.GetText());
        return stop();
      }
      m_pRS->Close();
    }
    m_pQueueRS->Close();
    bool committed = m_pConn->CommitTrans();
    if (pbSuccess) *pbSuccess = committed ? VARIANT_TRUE : VARIANT_FALSE;
    if (committed && !finished) {
      CstrBuf sql;
      sql.Format(u"update %s set Status = 0 where Status = 3", to);
      m_pConn->Execute(sql.GetText());
    }
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmMoveItems");
  }
  return S_OK;
}

STDMETHODIMP CioDB::tmMoveQueueSource(BSTR sQueue, SAFEARRAY** psaData, VARIANT_BOOL* pbSuccess) {
  try {
    CioDBConn::CallScope running(m_conn);
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    if (!EnsureRecordset()) return E_FAIL;
    const WCHAR* table = OrEmpty(sQueue);
    // The rows taken out are kept by the caller's commit after the other
    // side has kept them: a commit refused then (another connection reading
    // the file) would leave them in both queues. The file is taken for
    // writing before anything is read, so a refusal comes while nothing is kept.
    if (!m_pConn->TakeWriteLock()) return Report(u"tmMoveQueueSource", table, m_pConn->GetErrorText());
    Walked<CDBRecordset> rs(*this, m_pRS);
    if (!rs->Open(m_pConn.get(), table, 2, 2, kOpenTableDirect))
      return Report(u"tmMoveQueueSource", table, u"open failed");
    // Every row is read into the array first; only a complete array takes the
    // rows out of the table, all together. A read that stops early
    // leaves the table as it was and fails, so nothing exists only in the array.
    CbyteBuf out;
    LONG fields = rs->GetFieldCount();
    out.WriteShort(fields);
    std::vector<LONG> ends;  // where each row's values end in the array
    bool complete = true;
    // The move's transaction, held by the caller, is not ended by what the
    // pump runs, nor written into (both are refused there).
    const int transactions = m_conn.m_nTransactions;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
      if (!WriteRowValues(*rs, fields, out)) {
        rs->Close();
        return E_FAIL;
      }
      ends.push_back(out.GetLength());
      if (ends.size() % 100 == 0 && !PumpMessages()) {
        complete = false;
        break;
      }
      VX_INVARIANT(rs->IsOpen() && m_conn.m_nTransactions >= transactions);
    }
    // A row that could not be read ends the walk as the table's end would:
    // the rows before it are not the queue, and none of them is taken out.
    if (rs->HasFailed()) {
      const HRESULT hr = ReportStatement(u"tmMoveQueueSource", table, nullptr, true, rs.get());
      rs->Close();
      return hr;
    }
    rs->Close();
    if (!complete) return S_OK;
    if (!ends.empty()) {
      if (const WCHAR* failure = DeleteRowsRead(*m_pConn, *rs, table, fields, out, ends))
        return Report(u"tmMoveQueueSource", table, failure);
    }
    if (psaData) {
      if (*psaData) SafeArrayDestroy(*psaData);
      *psaData = out.ToSafeArray();
    }
    if (pbSuccess) *pbSuccess = VARIANT_TRUE;
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmMoveQueueSource");
  }
  return S_OK;
}

STDMETHODIMP CioDB::tmMoveQueueDest(BSTR sQueue, SAFEARRAY** psaData, VARIANT_BOOL* pbSuccess) {
  try {
    CioDBConn::CallScope running(m_conn);
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    if (!EnsureQueueRecordset()) return E_FAIL;
    Walked<CDBRecordset> rs(*this, m_pQueueRS);
    const WCHAR* table = OrEmpty(sQueue);
    if (!rs->Open(m_pConn.get(), table, 2, 2, kOpenTableDirect))
      return Report(u"tmMoveQueueDest", table, u"open failed");
    CbyteBuf data;
    if (psaData && *psaData) data.WriteSafeArrayBytes(*psaData);
    LONG fields = data.ReadShort();
    if (fields != rs->GetFieldCount()) {
      rs->Close();
      return E_INVALIDARG;
    }
    // The rows arrive together or not at all: a refused row leaves the table
    // as it was, also inside the caller's transaction, which goes on.
    if (!m_pConn->SetSavepoint()) {
      rs->Close();
      return Report(u"tmMoveQueueDest", m_conn.m_strSource.GetText(), u"BeginTrans");
    }
    LONG rows = 0;
    bool ok = true;
    const int transactions = m_conn.m_nTransactions;  // not ended at the pump, as in tmMoveQueueSource
    while (ok && data.More()) {
      ok = rs->AddNew();
      for (LONG i = 0; ok && i < fields; ++i) {
        VARIANT v;
        VariantInit(&v);
        ok = data.ReadVariant(&v) && rs->SetValue(i, &v);
        VariantClear(&v);
      }
      ok = ok && rs->Update();
      if (ok && ++rows % 100 == 0) {
        ok = PumpMessages();
        VX_INVARIANT(rs->IsOpen() && m_conn.m_nTransactions >= transactions);
      }
    }
    rs->Close();
    if (!ok || !m_pConn->ReleaseSavepoint()) {
      m_pConn->RollbackToSavepoint();
      return E_FAIL;
    }
    if (pbSuccess) *pbSuccess = VARIANT_TRUE;
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmMoveQueueDest");
  }
  return S_OK;
}

STDMETHODIMP CioDB::tmAddItemRemote(BSTR sGUID, BSTR sId, BSTR sQueueName, SAFEARRAY** psaData,
                                    VARIANT_BOOL* pbSuccess) {
  try {
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    if (!EnsureRecordset()) return E_FAIL;
    CstrBuf sql(u"select count(*) from Vexlo_Imports where DevGuid = ");
    AppendQuoted(sql, sGUID);
    sql.Append(u" and TranId = ");
    AppendQuoted(sql, sId);
    if (!OpenShared(sql.GetText(), 3, 1, 0)) return Report(u"tmAddItemRemote", sql.GetText(), nullptr);
    m_pRS->MoveFirst();
    LONG count = m_pRS->IsEOF() ? 0 : m_pRS->GetLong(LONG{0});
    m_pRS->Close();
    if (count > 0) {
      if (pbSuccess) *pbSuccess = VARIANT_TRUE;
      return S_OK;
    }
    // The import row is written with the item, in its transaction: a failed
    // add leaves no row, so the device's resend is taken, never lost.
    LONG number = 0;
    bool added = false;
    HRESULT hr = AddItem(u"tmAddItemRemote", sQueueName, psaData ? *psaData : nullptr, OrEmpty(sGUID), OrEmpty(sId),
                         number, added);
    if (pbSuccess) *pbSuccess = added ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmAddItemRemote");
  }
  return S_OK;
}

STDMETHODIMP CioDB::tmGetImports(BSTR sGUID, SAFEARRAY** ppsa) {
  try {
    if (ppsa) {
      if (*ppsa) SafeArrayDestroy(*ppsa);
      *ppsa = nullptr;
    }
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    if (!EnsureRecordset()) return E_FAIL;
    CstrBuf sql(u"select TranId from Vexlo_Imports where DevGuid = ");
    AppendQuoted(sql, sGUID);
    if (!OpenShared(sql.GetText(), 2, 2, 0)) return Report(u"tmGetImports", sql.GetText(), nullptr);
    CbyteBuf out;
    for (m_pRS->MoveFirst(); !m_pRS->IsEOF(); m_pRS->MoveNext()) out.WriteString(m_pRS->GetString(LONG{0}, true));
    // The ids before a row that could not be read are not the imports: a
    // caller would take the rest for never received and send them again.
    if (m_pRS->HasFailed()) {
      const HRESULT hr = ReportStatement(u"tmGetImports", sql.GetText(), nullptr, true, m_pRS.get());
      m_pRS->Close();
      return hr;
    }
    m_pRS->Close();
    if (ppsa) *ppsa = out.ToSafeArray();
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmGetImports");
  }
  return S_OK;
}

STDMETHODIMP CioDB::tmDelImport(BSTR sGUID, BSTR sId) {
  try {
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    CstrBuf sql(u"delete from Vexlo_Imports where DevGuid = ");
    AppendQuoted(sql, sGUID);
    sql.Append(u" and TranId = ");
    AppendQuoted(sql, sId);
    m_pConn->Execute(sql.GetText());
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmDelImport");
  }
  return S_OK;
}
