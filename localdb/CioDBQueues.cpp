// Transaction queues: the queue tables, the sequence numbers kept in the
// control table, and an item's life from its add to its post.
//
// A queue q is three tables of the same columns: q (waiting and in-progress
// items), q_Completed and q_Failed. An item's number and its row are given in
// one database transaction, and a post moves the row in one transaction too,
// so an item is always in exactly one of the three tables, whatever moment the
// program is stopped at.
#include "common/CSafeArray.h"
#include "common/CbyteBuf.h"
#include "common/Check.h"
#include "data/CioVexlo.h"
#include "localdb/CioDB.h"
#include "platform/kernel/Clock.h"

namespace {

// Lets a null BSTR stand for empty text where a table name or clause is formatted into a
// statement.
const WCHAR* OrEmpty(const WCHAR* text) { return text ? text : u""; }

// The text starts with a blank because it is appended straight after the table name. SeqNo must
// stay the first column: tmCheckItems copies from index 1 to leave it out. Columns are matched by
// name, so the three tables of a queue need the same names.
constexpr const WCHAR* kQueueColumns =
    u" (SeqNo int primary key, TranDate int, TranTime int, Source %nvarchar%(50) NULL, Name %nvarchar%(255) NULL, "
    u"Record %ntext% NULL, FormId %nvarchar%(255) NULL, UserId %nvarchar%(255) NULL, DeviceNo smallint, "
    u"IPAddress %nvarchar%(15) NULL, DevGuid %nvarchar%(40) NULL, ExecDate int, ExecTime int, Status smallint)";

// Takes over the array: it is either handed to the caller, replacing and freeing the one held
// there, or destroyed when there is nowhere to put it. On entry *out must therefore be null or a
// valid array.
void SetArray(SAFEARRAY** out, SAFEARRAY* array) {
  if (!out) {
    if (array) SafeArrayDestroy(array);
    return;
  }
  if (*out) SafeArrayDestroy(*out);
  *out = array;
}

}  // namespace

// Packs local time into two decimal numbers: 7 March 2024, 09:05:09 gives 20240307 and 90509, the
// hour's leading zero being lost. Both come from one reading of the clock, so they cannot fall on
// different sides of midnight.
void CioDB::NowNumbers(LONG& date, LONG& time) {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  date = st.wYear * 10000 + st.wMonth * 100 + st.wDay;
  time = st.wHour * 10000 + st.wMinute * 100 + st.wSecond;
}

// The value goes through AppendSqlText between the two apostrophes, so that an apostrophe inside
// it does not end the literal early.
void CioDB::AppendQuoted(CstrBuf& sql, const WCHAR* value) {
  sql.AppendChar(u'\'');
  CioVexlo::AppendSqlText(sql, value);
  sql.AppendChar(u'\'');
}

// A second recordset is needed where one table is walked while another is written: tmCheckItems
// reads the queue through m_pRS and fills the target table through this one.
bool CioDB::EnsureQueueRecordset() {
  if (!EnsureRecordset()) return false;
  if (!m_pQueueRS) m_pQueueRS.reset(m_pConn->CreateRecordset());
  return m_pQueueRS != nullptr;
}

// Turns a failure into an error record and gives back the HRESULT of ReportError. Some callers
// return that value; others ignore it and answer S_OK with their success flag left false.
HRESULT CioDB::Report(const WCHAR* method, const WCHAR* subject, const WCHAR* description) {
  CmErrorInfo record;
  MakeRecord(record, method, subject, description);
  return ReportError(record, nullptr, true);
}

// Reads a count and then that many pairs of column name and value, and sets them on the current
// row. The caller must have the row ready and must call Update itself. A record that ends before
// its count is reached stops the loop without counting as a failure.
bool CioDB::ApplyPairs(CDBRecordset& rs, CbyteBuf& data) {
  LONG count = data.ReadShort();
  bool ok = true;
  for (LONG i = 0; i < count && data.More(); ++i) {
    CstrBuf column(data.ReadString(u""));
    CstrBuf value(data.ReadString(u""));
    // SetString stands before ok in the condition, so the remaining pairs are still set after one
    // has failed, while the failure is kept in the result.
    ok = rs.SetString(column.GetText(), value.GetText()) && ok;
  }
  return ok;
}

// Writes the field count, the field names, a row count and then the values row by row, starting at
// the current row, so callers do MoveFirst beforehand. With allRows false it stops after one row
// and does not move past it.
bool CioDB::WriteRows(CDBRecordset& rs, CbyteBuf& out, bool allRows) {
  LONG fields = rs.GetFieldCount();
  out.WriteShort(fields);
  for (LONG i = 0; i < fields; ++i) out.WriteString(rs.GetFieldName(i));
  // The number of rows is not known until they have been walked, so four bytes are reserved here
  // and overwritten at the end.
  LONG countAt = out.GetLength();
  out.WriteLong(0);
  LONG rows = 0;
  const bool open = rs.IsOpen();
  for (; !rs.IsEOF(); rs.MoveNext()) {
    for (LONG i = 0; i < fields; ++i) out.WriteString(rs.GetString(i, true));
    ++rows;
    if (!allRows) break;
    // Checked after each hundred rows. Leaving here keeps the reserved count at 0 although rows
    // were written, so the buffer is not usable after a false result.
    if (rows % 100 == 0 && !PumpMessages()) return false;
    VX_INVARIANT(!open || rs.IsOpen());  // what the pump ran left the rows alone
  }
  out.PutIntAt(countAt, rows, 4);
  return !rs.HasFailed();
}

// Matches columns by name, not by position. Values that cannot be read are passed over, and the
// variant is cleared on each turn to free what it holds, such as a string. Update is left to the
// caller.
void CioDB::CopyColumns(CDBRecordset& from, CDBRecordset& to, LONG first) {
  for (LONG i = first; i < from.GetFieldCount(); ++i) {
    VARIANT v;
    VariantInit(&v);
    if (from.GetValue(i, &v, true)) to.SetValue(from.GetFieldName(i), &v);
    VariantClear(&v);
  }
}

// ---- Queue tables ------------------------------------------------------------------

void CioDB::QueueTableDDL(const WCHAR* table, CstrBuf& ddl) {
  // Without a connection the type macros stay in the text, and it is then not a statement that can
  // be executed.
  ddl.SetText(u"create table ");
  ddl.Append(table);
  ddl.Append(kQueueColumns);
  if (m_pConn) m_pConn->ExpandTypeMacros(ddl);
}

// Creates what is missing of the three tables: a queue named Q gets Q, Q_Completed and Q_Failed.
// Tables found are left alone, so a call that failed half-way can be repeated.
STDMETHODIMP CioDB::tmCreateQueue(BSTR sQueueName, VARIANT_BOOL* pbSuccess) {
  try {
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    if (!m_pCatalog) m_pCatalog.reset(m_pConn->CreateCatalog());
    if (!m_pCatalog) return E_FAIL;
    if (!m_pCatalog->Open(m_pConn.get())) return Report(u"tmCreateQueue", m_conn.m_strSource.GetText(), u"Set Catalog");
    if (!EnsureRecordset()) return E_FAIL;
    // The control table comes first because AddItem takes its item numbers from it.
    if (!CreateControl()) return S_OK;
    const WCHAR* queue = OrEmpty(sQueueName);
    for (const WCHAR* suffix : {u"", u"_Completed", u"_Failed"}) {
      CstrBuf table(queue);
      table.Append(suffix);
      // A direct open serves as the existence test, and the close follows in both cases so that
      // the recordset is free for the next table.
      bool exists = m_pRS->Open(m_pConn.get(), table.GetText(), 2, 2, kOpenTableDirect);
      m_pRS->Close();
      if (exists) continue;
      CstrBuf ddl;
      QueueTableDDL(table.GetText(), ddl);
      if (!m_pConn->Execute(ddl.GetText())) return Report(u"tmCreateQueue", ddl.GetText(), nullptr);
    }
    if (pbSuccess) *pbSuccess = VARIANT_TRUE;
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmCreateQueue");
  }
  return S_OK;
}

// ---- Adding ------------------------------------------------------------------------

// The add of tmAddItem and tmAddItemRemote: the number, the row and (for a
// device's transaction) the import row in one database transaction.
HRESULT CioDB::AddItem(const WCHAR* method, const WCHAR* queueName, SAFEARRAY* data, const WCHAR* guid,
                       const WCHAR* tranId, LONG& seqNo, bool& added) {
  // Both results are cleared before the first way out, so a failure needs no further care for
  // them.
  seqNo = 0;
  added = false;
  CstrBuf queue(queueName && *queueName ? queueName : u"VxQueue");
  ReleaseObjects();
  m_dwStart = GetTickCount();
  if (!EnsureRecordset()) return E_FAIL;
  if (!m_pConn->BeginTrans()) return Report(method, u"BeginTrans", nullptr);
  // Once the transaction is open, failures leave through here: recordsets closed, then rollback.
  // The answer is S_OK, so the caller learns of the failure from added and not from the HRESULT.
  auto fail = [&]() {
    m_pRS->Close();
    if (m_pControlRS) m_pControlRS->Close();
    m_pControlRS.reset();
    m_pConn->RollbackTrans();
    return S_OK;
  };
  if (!m_pRS->Open(m_pConn.get(), queue.GetText(), 2, 2, kOpenTableDirect)) {
    Report(method, queue.GetText(), u"open failed");
    return fail();
  }
  LONG last = 0;
  // Reads the last number given without storing a new one. With 41 in the control table, the item
  // gets 42 and SetControl writes 42 further down; a rollback takes back both the row and the
  // number.
  if (!GetControl(queue.GetText(), last, false)) return fail();
  CbyteBuf record;
  if (data) record.WriteSafeArrayBytes(data);
  // The reads below follow the layout of the record: date, time, five texts, device number,
  // address and device guid. Their order cannot be changed without changing whoever builds the
  // record.
  LONG tranDate = record.ReadLong();
  LONG tranTime = record.ReadLong();
  // If either number is missing both are replaced, so date and time belong to the same moment.
  if (tranDate == 0 || tranTime == 0) NowNumbers(tranDate, tranTime);
  const LONG number = last + 1;
  bool ok = m_pRS->AddNew() && m_pRS->SetLong(u"SeqNo", number) && m_pRS->SetLong(u"TranDate", tranDate) &&
            m_pRS->SetLong(u"TranTime", tranTime);
  // This order is the order of the texts in the record as well as the list of columns; swapping
  // two names would store values in the wrong columns.
  for (const WCHAR* column : {u"Source", u"Name", u"Record", u"FormId", u"UserId"}) {
    CstrBuf text(record.ReadString(u""));
    ok = ok && m_pRS->SetString(column, text.GetText());
  }
  LONG deviceNo = record.ReadShort();
  CstrBuf address(record.ReadString(u""));
  CstrBuf devGuid(record.ReadString(u""));
  // Status 0 marks the item as waiting, which is what tmGetItem selects when it is asked for no
  // particular number. The two execution fields stay 0 until a post fills them in the target
  // table.
  ok = ok && m_pRS->SetLong(u"DeviceNo", deviceNo) && m_pRS->SetString(u"IPAddress", address.GetText()) &&
       m_pRS->SetString(u"DevGuid", devGuid.GetText()) && m_pRS->SetLong(u"ExecDate", 0) &&
       m_pRS->SetLong(u"ExecTime", 0) && m_pRS->SetLong(u"Status", 0) && m_pRS->Update();
  if (!ok) {
    Report(method, queue.GetText(), u"update failed");
    return fail();
  }
  m_pRS->Close();
  // SetControl is given no id, so it relies on the GetControl call above for the row it writes.
  if (!SetControl(number)) return fail();
  // A guid is given for a device's transaction and is null from tmAddItem. Since the import row
  // shares the transaction, the device's transaction is recorded as imported exactly when its item
  // is stored.
  if (guid) {
    CstrBuf insert(u"insert into Vexlo_Imports (DevGuid, TranId) values (");
    AppendQuoted(insert, guid);
    insert.Append(u", ");
    AppendQuoted(insert, tranId);
    insert.AppendChar(u')');
    if (!m_pConn->Execute(insert.GetText())) {
      Report(method, insert.GetText(), nullptr);
      return fail();
    }
  }
  if (!m_pConn->CommitTrans()) {
    Report(method, queue.GetText(), u"CommitTrans");
    return fail();
  }
  CstrBuf text;
  text.Format(u"%s added item %d", queue.GetText(), static_cast<int>(number));
  ReportElapsed(text.GetText());
  // Set after the commit, so a caller does not see a number whose row was rolled back.
  seqNo = number;
  added = true;
  return S_OK;
}

STDMETHODIMP CioDB::tmAddItem(BSTR sQueueName, SAFEARRAY** psaData, LONG* nSeqNo, VARIANT_BOOL* pbSuccess) {
  try {
    if (nSeqNo) *nSeqNo = 0;
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    LONG number = 0;
    bool added = false;
    HRESULT hr = AddItem(u"tmAddItem", sQueueName, psaData ? *psaData : nullptr, nullptr, nullptr, number, added);
    if (nSeqNo) *nSeqNo = number;
    if (pbSuccess) *pbSuccess = added ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmAddItem");
  }
  return S_OK;
}

// ---- Reading -----------------------------------------------------------------------

STDMETHODIMP CioDB::tmGetItem(LONG* pnSeqNo, BSTR sTableId, SAFEARRAY** psaData, VARIANT_BOOL* pbSuccess) {
  try {
    // The argument is both input and output: the wanted number must be read before it is cleared.
    // A value of 0 asks for a waiting item.
    LONG wanted = pnSeqNo ? *pnSeqNo : 0;
    if (pnSeqNo) *pnSeqNo = 0;
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    if (!EnsureRecordset()) return E_FAIL;
    CstrBuf sql;
    if (wanted != 0)
      sql.Format(u"select * from %s where SeqNo = %d", OrEmpty(sTableId), static_cast<int>(wanted));
    else
      sql.Format(u"select * from %s where Status = 0", OrEmpty(sTableId));
    if (!OpenShared(sql.GetText(), 3, 1, wanted != 0 ? 0 : -1)) return Report(u"tmGetItem", sql.GetText(), nullptr);
    m_pRS->MoveFirst();
    if (!m_pRS->IsEOF()) {
      LONG number = m_pRS->GetLong(u"SeqNo");
      CbyteBuf out;
      // One row is written in the same layout as a whole list, with a row count of 1. When no row
      // matches, this block is skipped: the number stays 0, the array is untouched and success is
      // false.
      WriteRows(*m_pRS, out, false);
      if (pnSeqNo) *pnSeqNo = number;
      SetArray(psaData, out.ToSafeArray());
      if (pbSuccess) *pbSuccess = VARIANT_TRUE;
    }
    m_pRS->Close();
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmGetItem");
  }
  return S_OK;
}

STDMETHODIMP CioDB::tmGetItems(BSTR sSQL, SAFEARRAY** psaData, VARIANT_BOOL* pbSuccess) {
  try {
    CioDBConn::CallScope running(m_conn);
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    if (!EnsureRecordset()) return E_FAIL;
    if (!OpenShared(OrEmpty(sSQL), 2, 2, 0)) return Report(u"tmGetItems", OrEmpty(sSQL), nullptr);
    Walked<CDBRecordset> rs(*this, m_pRS);
    rs->MoveFirst();
    const bool any = !rs->IsEOF();
    CbyteBuf out;
    // A walk that stopped on a row it could not read is no answer, however many rows came before.
    if (any ? !WriteRows(*rs, out, true) : rs->HasFailed()) {
      // The report is given the recordset, so it is made before the close.
      const HRESULT hr = ReportStatement(u"tmGetItems", OrEmpty(sSQL), nullptr, true, rs.get());
      rs->Close();
      return hr;
    }
    // An empty result is not an error: S_OK with success false, and the caller's array stays as it
    // was.
    if (any) {
      SetArray(psaData, out.ToSafeArray());
      if (pbSuccess) *pbSuccess = VARIANT_TRUE;
    }
    rs->Close();
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmGetItems");
  }
  return S_OK;
}

STDMETHODIMP CioDB::tmCountItems(BSTR sTableId, BSTR sWhere, LONG* piRows) {
  try {
    if (piRows) *piRows = 0;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    if (!EnsureRecordset()) return E_FAIL;
    CstrBuf sql;
    // The where text must bring its own "where", or be empty or null to count the whole table.
    sql.Format(u"select count(*) from %s %s", OrEmpty(sTableId), OrEmpty(sWhere));
    if (!OpenShared(sql.GetText(), 3, 1, 0)) return Report(u"tmCountItems", sql.GetText(), nullptr);
    m_pRS->MoveFirst();
    // The typed zero selects the column by its index; a plain 0 could also be taken for a null
    // column name.
    if (!m_pRS->IsEOF() && piRows) *piRows = m_pRS->GetLong(LONG{0});
    m_pRS->Close();
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmCountItems");
  }
  return S_OK;
}

// Counts the three tables in turn and stops at the first call that does not return S_OK, leaving
// the later counts at 0. The queued figure counts the whole queue table, items in progress
// included.
STDMETHODIMP CioDB::tmGetStatus(BSTR sQueueName, LONG* piQueued, LONG* piCompleted, LONG* piFailed) {
  try {
    if (piQueued) *piQueued = 0;
    if (piCompleted) *piCompleted = 0;
    if (piFailed) *piFailed = 0;
    if (IsNotOpen()) return S_OK;
    CstrBuf completed(OrEmpty(sQueueName)), failed(OrEmpty(sQueueName));
    completed.Append(u"_Completed");
    failed.Append(u"_Failed");
    BSTR none = nullptr;
    // The casts pass plain string buffers as BSTR. That works because tmCountItems reads them as
    // zero-terminated text; they have no length prefix, so BSTR length functions must not be used
    // on them there.
    if (tmCountItems(sQueueName, none, piQueued) == S_OK &&
        tmCountItems(const_cast<BSTR>(completed.GetText()), none, piCompleted) == S_OK)
      tmCountItems(const_cast<BSTR>(failed.GetText()), none, piFailed);
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmGetStatus");
  }
  return S_OK;
}

// ---- Changing ----------------------------------------------------------------------

STDMETHODIMP CioDB::tmUpdateItem(LONG nSeqNo, BSTR sTableId, SAFEARRAY** psaData, VARIANT_BOOL* pbSuccess) {
  try {
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    ReleaseObjects();
    if (!EnsureRecordset()) return E_FAIL;
    if (!m_pConn->BeginTrans()) return Report(u"tmUpdateItem", m_conn.m_strSource.GetText(), u"BeginTrans");
    CstrBuf sql;
    sql.Format(u"select * from %s where SeqNo = %d", OrEmpty(sTableId), static_cast<int>(nSeqNo));
    if (!OpenShared(sql.GetText(), 2, 2, 0)) {
      // With the transaction open, this failure and the one below roll back and answer S_OK, so
      // the success flag carries the result.
      Report(u"tmUpdateItem", sql.GetText(), nullptr);
      m_pConn->RollbackTrans();
      return S_OK;
    }
    m_pRS->MoveFirst();
    CbyteBuf values;
    if (psaData && *psaData) values.WriteSafeArrayBytes(*psaData);
    // Every pair the record counts is stored, the last one included.
    bool ok = !m_pRS->IsEOF() && ApplyPairs(*m_pRS, values) && m_pRS->Update();
    // Closed before the transaction ends either way. A missing row also arrives here as a failure,
    // because IsEOF makes ok false, and is reported like a failed update.
    m_pRS->Close();
    if (!ok) {
      CstrBuf text;
      text.Format(u"update failed for item %d", static_cast<int>(nSeqNo));
      Report(u"tmUpdateItem", OrEmpty(sTableId), text.GetText());
      m_pConn->RollbackTrans();
      return S_OK;
    }
    if (pbSuccess) *pbSuccess = m_pConn->CommitTrans() ? VARIANT_TRUE : VARIANT_FALSE;
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmUpdateItem");
  }
  return S_OK;
}

STDMETHODIMP CioDB::tmPostItem(LONG nSeqNo, BSTR sQueueName, LONG iStatus, SAFEARRAY** psaData,
                               VARIANT_BOOL* pbSuccess) {
  try {
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    // Refused before anything is touched, since the status picks the target table: 1 leads to
    // _Completed and 2 to _Failed.
    if (iStatus != 1 && iStatus != 2) return E_INVALIDARG;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    ReleaseObjects();
    if (!EnsureRecordset()) return E_FAIL;
    const WCHAR* queue = OrEmpty(sQueueName);
    CstrBuf target(queue);
    target.Append(iStatus == 1 ? u"_Completed" : u"_Failed");
    // The status, the copy and the delete are one transaction: a post stopped
    // half-way (power gone, program killed, a step failing) leaves the item
    // where it was, never in both tables nor marked done without its copy.
    if (!m_pConn->BeginTrans()) return Report(u"tmPostItem", m_conn.m_strSource.GetText(), u"BeginTrans");
    // Callers pass Report(...) as the argument, and arguments are evaluated before the call, so
    // the error is recorded first and the rollback follows.
    auto rollback = [&](HRESULT hr) {
      m_pRS->Close();
      m_pConn->RollbackTrans();
      return hr;
    };
    CstrBuf sql;
    sql.Format(u"update %s set Status = %d where SeqNo = %d", queue, static_cast<int>(iStatus),
               static_cast<int>(nSeqNo));
    if (!m_pConn->Execute(sql.GetText())) return rollback(Report(u"tmPostItem", sql.GetText(), nullptr));
    // A new target row holds SeqNo, the columns the record names and the post's
    // time; the queue row's own columns stay behind.
    sql.Format(u"select * from %s where SeqNo = %d", target.GetText(), static_cast<int>(nSeqNo));
    if (!OpenShared(sql.GetText(), 2, 3, -1)) return rollback(Report(u"tmPostItem", sql.GetText(), nullptr));
    m_pRS->MoveFirst();
    // A row already in the target table under this number is updated; otherwise a new one is
    // started. That avoids a second row with the same primary key.
    bool ok = !m_pRS->IsEOF() || (m_pRS->AddNew() && m_pRS->SetLong(u"SeqNo", nSeqNo));
    CbyteBuf values;
    if (psaData && *psaData) values.WriteSafeArrayBytes(*psaData);
    LONG date = 0, time = 0;
    NowNumbers(date, time);
    // The execution time is set after the record's pairs, so it wins should the record name
    // ExecDate or ExecTime itself.
    ok = ok && ApplyPairs(*m_pRS, values) && m_pRS->SetLong(u"ExecDate", date) && m_pRS->SetLong(u"ExecTime", time) &&
         m_pRS->Update();
    if (!ok) {
      CstrBuf text;
      text.Format(u"update failed for item %d", static_cast<int>(nSeqNo));
      Report(u"tmPostItem", target.GetText(), text.GetText());
      return rollback(S_OK);
    }
    m_pRS->Close();
    // The queue row goes last, once its counterpart is stored; a failure here rolls back both.
    sql.Format(u"delete from %s where SeqNo = %d", queue, static_cast<int>(nSeqNo));
    if (!m_pConn->Execute(sql.GetText())) {
      CstrBuf text;
      text.Format(u"delete failed for item %d", static_cast<int>(nSeqNo));
      return rollback(Report(u"tmPostItem", queue, text.GetText()));
    }
    if (!m_pConn->CommitTrans()) return rollback(Report(u"tmPostItem", queue, u"CommitTrans"));
    if (pbSuccess) *pbSuccess = VARIANT_TRUE;
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmPostItem");
  }
  return S_OK;
}

// Deletes key by key without a transaction: a failure at the third key leaves the first two
// deleted and success false. An empty key list deletes nothing and succeeds.
STDMETHODIMP CioDB::tmDeleteItems(BSTR sTableId, BSTR sKeys, VARIANT_BOOL* pbSuccess) {
  try {
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    for (LONG key : KeyList(sKeys)) {
      CstrBuf sql;
      sql.Format(u"delete from %s where SeqNo = %d", OrEmpty(sTableId), static_cast<int>(key));
      if (!m_pConn->Execute(sql.GetText())) return Report(u"tmDeleteItems", sql.GetText(), nullptr);
    }
    if (pbSuccess) *pbSuccess = VARIANT_TRUE;
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmDeleteItems");
  }
  return S_OK;
}

// Cuts the text at U+0001 and reads each piece as a whole number. 12 and 15 with one separator
// between them give 12 and 15; a separator at the very end adds an empty piece, which counts as 0.
// Null or empty text gives no keys at all.
std::vector<LONG> CioDB::KeyList(const WCHAR* keys) {
  std::vector<LONG> out;
  if (!keys || !*keys) return out;
  const WCHAR* p = keys;
  for (;;) {
    const WCHAR* end = p;
    while (*end && *end != u'\x0001') ++end;
    // A piece that is not a number counts as 0.
    long long value = 0;
    bool negative = end > p && *p == u'-';
    const WCHAR* q = negative ? p + 1 : p;
    // A piece that is empty or a lone minus has no digits left here, so it starts out as not a
    // number and gives 0.
    bool number = q < end;
    for (; q < end && number; ++q) {
      number = *q >= u'0' && *q <= u'9';
      // Digits stop being added once the value reaches 100000000000, which keeps long long from
      // overflowing on long input. The remaining characters are still checked for being digits.
      if (number && value < 100000000000LL) value = value * 10 + (*q - u'0');
    }
    out.push_back(number ? static_cast<LONG>(negative ? -value : value) : 0);
    if (!*end) break;
    p = end + 1;
  }
  return out;
}

// ---- Repair ------------------------------------------------------------------------

STDMETHODIMP CioDB::tmCheckItems(BSTR sTableId) {
  try {
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    if (!EnsureQueueRecordset()) return S_OK;
    const WCHAR* queue = OrEmpty(sTableId);
    CstrBuf sql;
    sql.Format(u"select * from %s where Status = 1 or Status = 2", queue);
    if (m_pRS->Open(m_pConn.get(), sql.GetText(), 2, 2, -1)) {
      for (m_pRS->MoveFirst(); !m_pRS->IsEOF(); m_pRS->MoveNext()) {
        LONG number = m_pRS->GetLong(u"SeqNo");
        LONG status = m_pRS->GetLong(u"Status");
        CstrBuf target(queue);
        target.Append(status == 1 ? u"_Completed" : u"_Failed");
        CstrBuf select;
        select.Format(u"select * from %s where SeqNo = %d", target.GetText(), static_cast<int>(number));
        // One item's copy and delete together: a stop between them repeats the whole step later.
        if (!m_pConn->BeginTrans()) break;
        bool ok = m_pQueueRS->Open(m_pConn.get(), select.GetText(), 2, 2, -1);
        if (ok) {
          m_pQueueRS->MoveFirst();
          // Reuses a target row that already has this number, as tmPostItem does, so the move can
          // be repeated without a duplicate key.
          ok = !m_pQueueRS->IsEOF() || (m_pQueueRS->AddNew() && m_pQueueRS->SetLong(u"SeqNo", number));
          // Starts at index 1 because SeqNo, the first column, is already set on the target row.
          if (ok) CopyColumns(*m_pRS, *m_pQueueRS, 1);
          ok = ok && m_pQueueRS->Update();
          m_pQueueRS->Close();
        }
        CstrBuf del;
        del.Format(u"delete from %s where SeqNo = %d", queue, static_cast<int>(number));
        ok = ok && m_pConn->Execute(del.GetText());
        // A failed step or commit undoes this item alone and the walk goes on. The row keeps its
        // status in the queue, so a later call finds it again.
        if (!(ok && m_pConn->CommitTrans())) m_pConn->RollbackTrans();
      }
      m_pRS->Close();
    } else {
      return S_OK;
    }
    LONG inProgress = 0;
    CstrBuf where(u"where Status = 3");
    tmCountItems(sTableId, const_cast<BSTR>(where.GetText()), &inProgress);
    DWORD now = GetTickCount();
    if (inProgress == 0) {
      // Zero means that no deadline is running; finding nothing in progress cancels one that was.
      m_dwCheckDeadline = 0;
    } else if (m_dwCheckDeadline == 0) {
      m_dwCheckDeadline = now + kInProgressReset;
      // The tick sum can wrap round to exactly 0, which would read as no deadline, so it is moved
      // to 1.
      if (m_dwCheckDeadline == 0) m_dwCheckDeadline = 1;
    } else if (static_cast<LONG>(now - m_dwCheckDeadline) > 0) {
      // The signed difference in the test above stays right when the tick counter wraps: with now
      // at 0xFFFFFFF0 and the deadline at 0x10 it is -32, not yet due. Clearing the deadline lets
      // the next call that finds work in progress start a new one.
      m_dwCheckDeadline = 0;
      sql.Format(u"update %s set Status = 0 where Status = 3", queue);
      m_pConn->Execute(sql.GetText());
    }
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmCheckItems");
  }
  return S_OK;
}

// ---- The control table -------------------------------------------------------------

STDMETHODIMP CioDB::tmGetControl(BSTR sControlId, LONG* nSeqNo, VARIANT_BOOL* pbSuccess) {
  try {
    if (nSeqNo) *nSeqNo = 0;
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    if (!EnsureRecordset()) return E_FAIL;
    // The id is a value between apostrophes: its own apostrophes doubled.
    CstrBuf sql(u"select * from Vexlo_Control where Id = ");
    AppendQuoted(sql, sControlId);
    if (!OpenShared(sql.GetText(), 2, 2, 0)) return ReportStatement(u"tmGetControl", sql.GetText(), nullptr, true);
    m_pRS->MoveFirst();
    // An id without a row leaves the number at 0 and still counts as success. The number is just
    // read here, not advanced.
    if (!m_pRS->IsEOF() && nSeqNo) *nSeqNo = m_pRS->GetLong(u"SeqNo");
    m_pRS->Close();
    if (pbSuccess) *pbSuccess = VARIANT_TRUE;
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmGetControl");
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
    // GetControl is called for the row it readies for SetControl; the value it reads is dropped.
    // The number stored is the last one given, so after setting 100 the next item added to that
    // queue gets 101.
    bool ok = GetControl(sControlId, current, false) && SetControl(nSeqNo);
    if (pbSuccess) *pbSuccess = ok ? VARIANT_TRUE : VARIANT_FALSE;
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmSetControl");
  }
  return S_OK;
}
