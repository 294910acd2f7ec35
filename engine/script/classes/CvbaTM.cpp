/*
 * Lets scripts queue macros, list queued items, ask for the state of one item and move a queue's
 * items to another queue. A queue is a table with two companions, named by adding _Completed and
 * _Failed, and the queries here are built from those names. Listing goes through RunItems, which
 * fills a new data record; queries and new items use the connector TranDb finds, and most database
 * work is timed through Trace. Moving resolves both names first, then works inside one transaction
 * per connector and ends them together.
 */
#include "engine/script/classes/CvbaTM.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "data/CmMacros.h"
#include "engine/script/CvbaConnUse.h"
#include "engine/script/EnvTypeLib.h"
#include "interfaces/IioDB.h"
#include "engine/script/classes/CvbaDataRecord.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"

namespace {

using vx::Get;
using vx::Method;

constexpr vx::DispMember kMembers[] = {
    Get<&CvbaTM::get_QueueName>(1, u"QueueName As String"),
    Get<&CvbaTM::get_SeqNo>(2, u"SeqNo As Long"),
    Get<&CvbaTM::get_MacroName>(3, u"MacroName As String"),
    Method<&CvbaTM::AbortTrans>(4, u"AbortTrans()"),
    Method<&CvbaTM::GetItems>(5, u"GetItems(ItemStatus As Long, ByRef TranDate As Variant, UserId As String, "
                                 u"ByRef rsTran As Variant) As Boolean"),
    Method<&CvbaTM::GetItemsEx>(6, u"GetItemsEx(sSQL As String, ByRef rsTran As Variant) As Boolean"),
    Method<&CvbaTM::MoveQueue>(7, u"MoveQueue(FromQueue As String, ToQueue As String) As Boolean"),
    Method<&CvbaTM::QueueMacro>(8, u"QueueMacro(MacroName As String, ParamArray Params()) As Long"),
    Method<&CvbaTM::CheckStatus>(9, u"CheckStatus(Queue As String, SeqNo As Long) As Long"),
};

// Values a script passes as ItemStatus. Another number selects no table, so BuildItemsSql gives an
// empty text and GetItems answers False with an empty record, without running a query.
constexpr LONG kItemsAll = 0, kItemsCompleted = 1, kItemsInProcess = 2, kItemsFailed = 3;
constexpr LONG kSysFileTable = 4;

// Apostrophes doubled, so a text stays one SQL literal whatever it holds.
std::u16string SqlLiteral(const WCHAR* text) {
  std::u16string out;
  // The caller puts the enclosing quotes around the result. O'Brien becomes O''Brien, and null
  // gives an empty text.
  for (const WCHAR* p = text ? text : u""; *p; ++p) {
    out += *p;
    if (*p == u'\'') out += u'\'';
  }
  return out;
}

// The queues "TMQueues" lists, else (with the default) the default one.
std::vector<std::u16string> QueueNames(CmEnvironment* env, bool withDefault = true) {
  std::vector<std::u16string> names;
  CstrBuf record;
  if (env) env->m_Host.ReadData(kSysFileTable, u"TMQueues", &record, nullptr, nullptr);
  std::u16string text = record.GetText();
  size_t start = 0;
  // Groups are parted by mark 4, and a name ends at mark 1 or at the end of its group. The first
  // empty name ends the list, which also covers a trailing mark 4; groups after it are not read.
  while (start <= text.size() && !text.empty()) {
    size_t end = text.find(u'\x0004', start);
    std::u16string group = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    std::u16string name = group.substr(0, group.find(u'\x0001'));
    if (name.empty()) break;
    names.push_back(name);
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  if (names.empty() && withDefault) names.push_back(u"VxQueue");
  return names;
}

// Puts an object into a by-reference Variant argument.
void PutObject(VARIANT* arg, IDispatch* object) {
  // Follows nested by-reference Variants to the innermost one, so the script's own variable is
  // changed and not a wrapper around it.
  VARIANT* target = arg;
  while (target && target->vt == (VT_BYREF | VT_VARIANT) && target->pvarVal) target = target->pvarVal;
  if (!target) return;
  if (target->vt == (VT_BYREF | VT_DISPATCH)) {
    // The old object is released before the new one gets its reference below, so the caller must
    // hold a reference of its own during the call. The slot then owns a separate one.
    if (*target->ppdispVal) (*target->ppdispVal)->Release();
    *target->ppdispVal = object;
  } else {
    VariantClear(target);
    target->vt = VT_DISPATCH;
    target->pdispVal = object;
  }
  if (object) object->AddRef();
}

LONG Today() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  // Packs the date into one decimal number that sorts by day: year 2024, month 3, day 7 gives
  // 20240307. GetItems and QueueItem use the same form, which is what lets the TranDate comparison
  // match.
  return st.wYear * 10000 + st.wMonth * 100 + st.wDay;
}

}  // namespace

const vx::DispInterface CvbaTM::kDispInterface{"5E2A7C31-0500-7662-6151-535441540000"_guid, u"_vbaTM", kMembers,
                                               &kVexloEnvLib,
                                               TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

CvbaTM::CvbaTM() { m_nTraceThreshold = CmDynArray::Shared().GetGroupInt(GetEnvProps().GetText(), 92, 0); }

HRESULT CvbaTM::get_QueueName(BSTR* name) {
  ResultBstr(name, m_strQueueName.GetText());
  return S_OK;
}
HRESULT CvbaTM::get_SeqNo(LONG* seqNo) {
  *seqNo = m_nSeqNo;
  return S_OK;
}
HRESULT CvbaTM::get_MacroName(BSTR* name) {
  ResultBstr(name, m_strMacroName.GetText());
  return S_OK;
}

// The time is kept for every call, but logged only above the threshold. A threshold of 0 turns
// logging off; with 500, a call of 500 ms is silent and one of 501 ms is logged.
void CvbaTM::Trace(const WCHAR* argument, const WCHAR* call, LONG elapsed) {
  m_nLastElapsed = elapsed;
  if (m_nTraceThreshold == 0 || elapsed <= m_nTraceThreshold) return;
  m_TraceInfo.Clear();
  m_TraceInfo.method.Format(u"TM.%s()", call);
  m_TraceInfo.detailText.SetText(argument ? argument : u"");
  m_TraceInfo.detailNumber = elapsed;
  g_IPC.LogTrace(m_TraceInfo);
}

// Builds one select per queue and wanted state and joins them with union. With only VxQueue and
// status 0 that makes three: VxQueue, VxQueue_Completed and VxQueue_Failed. An empty user id
// leaves the user out of the condition.
void CvbaTM::BuildItemsSql(LONG itemStatus, LONG yyyymmdd, const WCHAR* userId, CstrBuf& sql) {
  std::u16string where = u" where TranDate = " + Utf8ToUtf16(std::to_string(yyyymmdd));
  if (userId && *userId) where += u" and UserId = '" + SqlLiteral(userId) + u"'";
  std::u16string text;
  auto part = [&](const std::u16string& table) {
    if (!text.empty()) text += u" union ";
    // The constant column tells the script which table a row came from. It also keeps like rows of
    // different tables apart, since union drops duplicates.
    text += u"select *, '" + SqlLiteral(table.c_str()) + u"' as QueueName from " + table + where;
  };
  for (const std::u16string& q : QueueNames(m_pEnv)) {
    if (itemStatus == kItemsAll || itemStatus == kItemsInProcess) part(q);
    if (itemStatus == kItemsAll || itemStatus == kItemsCompleted) part(q + u"_Completed");
    if (itemStatus == kItemsAll || itemStatus == kItemsFailed) part(q + u"_Failed");
  }
  sql.SetText(text.c_str());
}

// Shared by both GetItems members. The result says whether the query ran and its answer could be
// loaded, not whether there were rows.
HRESULT CvbaTM::RunItems(const WCHAR* sql, const WCHAR* call, VARIANT* rsTran, VARIANT_BOOL* ok) {
  *ok = VARIANT_FALSE;
  const vexloenv::EnvClass* cls = vexloenv::FindEnvClass(vexloenv::EnvClsid(0x05));
  vx::ComPtr<IDispatch> made;
  if (!cls || !cls->create || FAILED(cls->create(nullptr, IID_IDispatch, made.PutVoid()))) return E_FAIL;
  // The class is created by its number through the generic interface, so the cast checks that it
  // really is the record type whose Attach and LoadBytes are needed here.
  auto* record = dynamic_cast<CvbaDataRecord*>(made.Get());
  if (!record) return E_FAIL;
  record->Attach(m_pEnv);
  // Handed over before the query, so the script holds a usable record object even when the SQL is
  // empty, the connector is missing or the query fails.
  PutObject(rsTran, made.Get());
  if (!sql || !*sql) return S_OK;
  if (m_pEnv) m_pEnv->ClearErrors();
  CvbaDbConnector* tranDb = TranDb();
  if (!tranDb) return S_OK;
  CbyteBuf bytes;
  DWORD start = GetTickCount();
  bool done = tranDb->SelectBytes(m_pEnv, sql, bytes);
  Trace(sql, call, static_cast<LONG>(GetTickCount() - start));
  // A query that succeeds with no bytes skips the loading and still answers True, with the record
  // left empty.
  if (done && bytes.GetLength() > 0) {
    // A damaged answer is a failed query, not an empty queue.
    bytes.SetReadPos(0);
    SAFEARRAY* image = bytes.ToSafeArray();
    done = record->LoadBytes(image);
    // The array belongs to this method and is released whether or not the record accepted it.
    if (image) SafeArrayDestroy(image);
  }
  *ok = done ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CvbaTM::GetItems(LONG itemStatus, VARIANT* tranDate, BSTR userId, VARIANT* rsTran, VARIANT_BOOL* ok) {
  return GuardMember([&]() -> HRESULT {
    *ok = VARIANT_FALSE;
    LONG day = 0;
    VARIANT date;
    VariantInit(&date);
    // A date that is missing, cannot be converted or is zero leaves day at 0, which means today
    // below. A time of day in the argument is dropped, since only year, month and day go into the
    // number.
    if (tranDate && SUCCEEDED(VariantChangeType(&date, tranDate, 0, VT_DATE)) && date.date != 0) {
      SYSTEMTIME st{};
      if (VariantTimeToSystemTime(date.date, &st)) day = st.wYear * 10000 + st.wMonth * 100 + st.wDay;
    }
    if (day == 0) day = Today();
    CstrBuf sql;
    BuildItemsSql(itemStatus, day, TextOf(userId), sql);
    // Added after the last select, so the order applies to the whole union. An empty text must
    // stay empty, because RunItems takes that as nothing to run.
    if (sql.GetText()[0]) sql.AddText(u" order by SeqNo");
    return RunItems(sql.GetText(), u"GetItems", rsTran, ok);
  });
}

HRESULT CvbaTM::GetItemsEx(BSTR sql, VARIANT* rsTran, VARIANT_BOOL* ok) {
  return GuardMember([&] { return RunItems(TextOf(sql), u"GetItemsEx", rsTran, ok); });
}

HRESULT CvbaTM::CheckStatus(BSTR queue, LONG seqNo, LONG* status) {
  return GuardMember([&]() -> HRESULT {
    *status = 0;  // MacroNotFound
    CvbaDbConnector* tranDb = TranDb();
    if (!tranDb) return S_OK;
    std::u16string where = u" where SeqNo = " + Utf8ToUtf16(std::to_string(seqNo));
    // The tables are asked in this order and the first one holding the number decides: 4 for the
    // queue itself, 8 for completed, 2 for failed. A query that fails counts as not found and the
    // search goes on.
    const std::pair<const char16_t*, LONG> tables[] = {{u"", 4}, {u"_Completed", 8}, {u"_Failed", 2}};
    for (const auto& [suffix, result] : tables) {
      std::u16string sql = u"select count(*) from " + std::u16string(TextOf(queue)) + suffix + where;
      CstrBuf columns, rows;
      DWORD start = GetTickCount();
      bool done = tranDb->SelectArray(m_pEnv, sql.c_str(), columns, rows);
      Trace(u"", u"CheckStatus", static_cast<LONG>(GetTickCount() - start));
      if (done && CmDynArray::Shared().GetInt(rows.GetText(), 1, 0) > 0) {
        *status = result;
        break;
      }
    }
    return S_OK;
  });
}

// A connector already set takes precedence. Otherwise connection 0 serves, if it is a transaction
// or user database, through a connector made on first need and kept for later calls. Callers must
// expect null.
CvbaDbConnector* CvbaTM::TranDb() {
  if (m_pTranDb) return m_pTranDb;
  CioDataConn* c = ConnectionAt(m_pEnv, 0);
  if (!c || (c->GetKind() != CvbaDB::kKindTransactionDb && c->GetKind() != CvbaDB::kKindUserDb)) return nullptr;
  if (!m_pOwnTranDb) m_pOwnTranDb = MakeDataConnector(0);
  return m_pOwnTranDb.get();
}

// A macro that fails after this is not queued for a retry.
HRESULT CvbaTM::AbortTrans() {
  // Only sets a mark in the data environment; no transaction is rolled back at this point.
  if (CioDataEnv* data = DataEnvOf(m_pEnv)) data->SetAbortTransaction();
  return S_OK;
}

HRESULT CvbaTM::QueueMacro(BSTR macroName, SAFEARRAY* params, LONG* seqNo) {
  *seqNo = 0;
  return GuardMember([&] {
    CioDataEnv* data = DataEnvOf(m_pEnv);
    if (!data || !*TextOf(macroName)) return S_OK;
    // With a transaction database the item goes where CheckStatus, GetItems
    // and MoveQueue look, numbered by its queue there; without one it waits
    // in the application database's queue to be sent on.
    if (CvbaDbConnector* tranDb = TranDb()) {
      CbyteBuf item;
      QueueItem(TextOf(macroName), CmMacros::JoinParams(params).c_str(), item);
      tranDb->AddQueueItem(m_pEnv, u"VxQueue", item, *seqNo);
      return S_OK;
    }
    // Declared before macros, which is given its address, so that it is destroyed after it.
    CmDataServices services(data);
    CmMacros macros(data, &services);
    if (!macros.QueueV(TextOf(macroName), params, nullptr, nullptr)) return S_OK;
    // The number the item's queue gave it, as EmbeddedProc.Queue reports.
    *seqNo = macros.GetSeqNo();
    return S_OK;
  });
}

// Writes the fields without names or tags, so their order and types are the format and a reader
// must take them in the same sequence. Without an environment, blanks and 0 are written to keep
// that layout.
void CvbaTM::QueueItem(const WCHAR* macroName, const WCHAR* params, CbyteBuf& item) const {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  item.WriteLong(now.wYear * 10000 + now.wMonth * 100 + now.wDay);
  // The time is packed like the date: 14:05:09 gives 140509, and 09:05:00 gives 90500 without a
  // leading zero.
  item.WriteLong(now.wHour * 10000 + now.wMinute * 100 + now.wSecond);
  item.WriteString(u"");  // no data source: the script queued it
  item.WriteString(macroName);
  item.WriteString(params);
  item.WriteString(m_pEnv ? m_pEnv->m_strFormName.GetText() : u"");
  item.WriteString(m_pEnv ? m_pEnv->m_strUserId.GetText() : u"");
  item.WriteShort(m_pEnv ? m_pEnv->m_nDeviceNo : 0);
  item.WriteString(m_pEnv ? m_pEnv->m_strDeviceAddress.GetText() : u"");
  item.WriteString(m_pEnv ? m_pEnv->m_strDeviceGuid.GetText() : u"");
}

// Returns the index of the connection that holds the queue, or -1, and puts the bare table name
// into table. The number of dots in the reference decides how it is read.
LONG CvbaTM::ResolveQueue(const WCHAR* reference, CstrBuf& table) {
  table.SetText(reference ? reference : u"");
  CioDataEnv* data = DataEnvOf(m_pEnv);
  if (!data) return -1;
  const std::u16string ref = table.GetText();
  const size_t dots = static_cast<size_t>(std::count(ref.begin(), ref.end(), u'.'));
  int index = -1;
  if (dots == 0) {
    // A name without dots must be listed in "TMQueues" and then belongs to connection 0. The
    // default name is not supplied here, so without a list even VxQueue is refused.
    for (const std::u16string& q : QueueNames(m_pEnv, false))
      if (SameTextNoCase(q, ref)) return 0;
    return -1;
  }
  if (dots == 1) {
    // One dot parts source and table: Src.MyQueue looks up the connection Src and leaves MyQueue
    // as the table.
    const size_t dot = ref.find(u'.');
    CmDataServices(data).ResolveAny(ref.substr(0, dot).c_str(), index);
    table.SetText(ref.substr(dot + 1).c_str());
    return index;
  }
  // Longer references are wrapped in a select so the SQL resolver can find the source. The table
  // is then whatever follows the 5 characters of "FROM " in the text it leaves.
  CstrBuf sql((u"Select * FROM " + ref).c_str());
  CmDataServices(data).ResolveSQL(sql, index);
  std::u16string text = sql.GetText();
  const size_t from = text.find(u"FROM ");
  CstrBuf rest(from == std::u16string::npos ? u"" : text.substr(from + 5).c_str());
  rest.Trim();
  table.SetFromBuf(rest);
  return index;
}

// Hands the code back so a caller can report and return in one statement. Once transactions have
// begun, MoveQueue passes S_OK and ignores the result, so that it still reaches the rollback.
HRESULT CvbaTM::MoveFailed(const WCHAR* parameter, const WCHAR* text, HRESULT code) {
  m_ErrorInfo.Clear();
  m_ErrorInfo.source.SetText(u"CvbaTM::MoveQueue");
  m_ErrorInfo.context1.SetText(parameter ? parameter : u"");
  m_ErrorInfo.description.SetText(text);
  if (m_pEnv) m_pEnv->QueueError(m_ErrorInfo);
  return code;
}

HRESULT CvbaTM::MoveQueue(BSTR fromQueue, BSTR toQueue, VARIANT_BOOL* ok) {
  *ok = VARIANT_FALSE;
  return GuardMember([&]() -> HRESULT {
    if (!m_pEnv) return S_OK;
    m_pEnv->ClearErrors();
    CstrBuf fromTable, toTable;
    const LONG a = ResolveQueue(TextOf(fromQueue), fromTable);
    const LONG b = ResolveQueue(TextOf(toQueue), toTable);
    // The source is checked first, so when both names are wrong the error names the source.
    if (a < 0 || !ConnectionAt(m_pEnv, a))
      return MoveFailed(TextOf(fromQueue), u"invalid source specified", E_INVALIDARG);
    CvbaConnUse source(m_pEnv);
    if (!source.Database(a) || !source.DB()) return S_OK;
    if (b < 0 || !ConnectionAt(m_pEnv, b)) {
      source.Release();
      return MoveFailed(TextOf(toQueue), u"invalid source specified", E_INVALIDARG);
    }
    CvbaConnUse dest(m_pEnv);
    if (!dest.Database(b) || !dest.DB()) return S_OK;
    IioDB* from = source.DB();
    IioDB* to = dest.DB();
    // Both queues may lie behind the same connector. Then there is one transaction, to be begun,
    // ended and released once, which is what the tests of two below ensure.
    const bool two = from != to;
    IDispatch* err = ErrSink(m_pEnv);
    // The second flag starts as true because a single connector's transaction covers both sides.
    // With two connectors it is reset until the destination has really begun.
    VARIANT_BOOL begunA = VARIANT_FALSE, begunB = VARIANT_TRUE;
    from->BeginTrans(err, VARIANT_FALSE, &begunA);
    if (begunA != VARIANT_FALSE && two) {
      begunB = VARIANT_FALSE;
      to->BeginTrans(err, VARIANT_FALSE, &begunB);
    }
    bool moved = false;
    if (begunA != VARIANT_FALSE && begunB != VARIANT_FALSE) {
      BSTR ta = SysAllocString(fromTable.GetText()), tb = SysAllocString(toTable.GetText());
      SAFEARRAY* items = nullptr;
      VARIANT_BOOL read = VARIANT_FALSE, written = VARIANT_FALSE;
      const DWORD start = GetTickCount();
      // The source call fills the array and the destination call takes its items from it. Both run
      // inside the open transactions, so a failure on either side can still be undone.
      from->tmMoveQueueSource(ta, &items, &read);
      if (read == VARIANT_FALSE) {
        MoveFailed(TextOf(toQueue), u"failed to read source items", S_OK);
      } else {
        to->tmMoveQueueDest(tb, &items, &written);
        if (written == VARIANT_FALSE) MoveFailed(TextOf(toQueue), u"failed to write destination items", S_OK);
      }
      Trace(TextOf(fromQueue), u"MoveQueue", static_cast<LONG>(GetTickCount() - start));
      // The array and both strings are freed here whatever the outcome, before the transactions
      // are ended.
      if (items) SafeArrayDestroy(items);
      SysFreeString(ta);
      SysFreeString(tb);
      moved = read != VARIANT_FALSE && written != VARIANT_FALSE;
    }
    // Both sides end alike, so no item is lost or doubled. The connector
    // reports a refused commit through the Err object only: a destination that
    // did not keep the items must not see them taken from the source.
    auto committed = [&](IioDB* db) {
      // The count is taken before the commit, so only errors added by this commit make it count as
      // refused; earlier ones do not matter.
      const size_t errors = m_pEnv->Errors().size();
      return SUCCEEDED(db->CommitTrans(err, VARIANT_FALSE)) && m_pEnv->Errors().size() == errors;
    };
    // A commit that failed may leave its transaction open: it is rolled back too.
    if (moved) {
      // The destination commits first. If it refuses, the source is still open and its rollback
      // puts the items back; committing the source first could lose them.
      if (two && !committed(to)) {
        to->RollbackTrans(err, VARIANT_FALSE);
        from->RollbackTrans(err, VARIANT_FALSE);
        moved = false;
      } else if (!committed(from)) {
        from->RollbackTrans(err, VARIANT_FALSE);
        moved = false;
        // One connection takes the items back with its rollback; a second
        // has committed them already, and they would stand in both queues.
        VX_INVARIANT(!two);
      }
    } else {
      // Only transactions that really began are rolled back. With one connector the second flag is
      // true without a begin of its own, hence the test of two.
      if (two && begunB != VARIANT_FALSE) to->RollbackTrans(err, VARIANT_FALSE);
      if (begunA != VARIANT_FALSE) from->RollbackTrans(err, VARIANT_FALSE);
    }
    // Comes after the commit or rollback, while both connections are still held; the connections
    // are given up last, in the reverse order of taking them.
    to->ReleaseObjects();
    if (two) from->ReleaseObjects();
    dest.Release();
    source.Release();
    *ok = VBool(moved);
    return S_OK;
  });
}
