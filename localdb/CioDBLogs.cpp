// The log tables of a connection: statistics of its use (Vexlo_ConnStats) and
// the audit of transaction calls (Vexlo_Audit with its Vexlo_AuditDetail rows).
// An audit row and its details are written in one database transaction with
// the audit number they take, so a failure leaves neither.
#include <algorithm>

#include "common/CSafeArray.h"
#include "common/Check.h"
#include "common/CmDynArray.h"
#include "common/CmFormat.h"
#include "data/CmParseSQL.h"
#include "localdb/CioDB.h"
#include "localdb/CioScriptObject.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"

namespace {

// A null BSTR is a legal empty string, but building a std::u16string from a null pointer is
// undefined, so text arguments pass through here before they become strings or format arguments.
const WCHAR* OrEmpty(const WCHAR* text) { return text ? text : u""; }

// The ddl text still holds type macros such as %ntext%, so it has to go through ExpandTypeMacros
// before it is executed.
struct LogTable {
  const WCHAR* name;
  const WCHAR* ddl;
};

// The column order of Vexlo_ConnStats matters: tmAddStats inserts its nine values by position,
// without naming columns. A column added here does not reach a database that already has the
// table, because tmCreateLogs leaves existing tables as they are.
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

// Can be called again on a database that has some of the tables: those found are skipped and the
// rest created. The loop runs in no transaction, so a failure at the second table leaves the first
// in place, and success is set after the whole list has been passed.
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
      // Opening the table directly is the test for its existence. The recordset is closed after
      // either outcome because the next turn opens it again for another table.
      bool exists = m_pRS->Open(m_pConn.get(), t.name, 2, 2, kOpenTableDirect);
      m_pRS->Close();
      if (exists) continue;
      CstrBuf ddl(t.ddl);
      m_pConn->ExpandTypeMacros(ddl);
      if (!m_pConn->Execute(ddl.GetText())) return Report(u"tmCreateLogs", ddl.GetText(), nullptr);
    }
    if (pbSuccess) *pbSuccess = VARIANT_TRUE;
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmCreateLogs");
  }
  return S_OK;
}

// Writes one statistics row. The method has no success argument, so the outcome of the insert is
// not handed to the caller and S_OK is the answer either way.
STDMETHODIMP CioDB::tmAddStats(BSTR sSource, LONG iRequests, LONG iExecTime, LONG iWaitTime, LONG iMaxTime,
                               LONG iPoolCount) {
  try {
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    LONG date = 0, time = 0;
    NowNumbers(date, time);
    // Whole-number division drops the remainder: 100 over 7 requests gives 14. A request count of
    // zero or less gives 0 and avoids the division by zero.
    const LONG average = iRequests >= 1 ? iExecTime / iRequests : 0;
    CstrBuf sql(u"insert into Vexlo_ConnStats values (");
    AppendQuoted(sql, sSource);
    CstrBuf rest;
    // The time is stored without its seconds: 143059 / 100 gives 1430. The audit rows keep all six
    // digits, so the two TranTime columns cannot be compared directly. The values must stay in the
    // column order of the table.
    rest.Format(u", %d, %d, %d, %d, %d, %d, %d, %d)", static_cast<int>(date), static_cast<int>(time / 100),
                static_cast<int>(iRequests), static_cast<int>(iExecTime), static_cast<int>(iWaitTime),
                static_cast<int>(average), static_cast<int>(iMaxTime), static_cast<int>(iPoolCount));
    sql.Append(rest.GetText());
    m_pConn->Execute(sql.GetText());
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmAddStats");
  }
  return S_OK;
}

// The known flag is set after a successful read of the error object. A failed read replaces the
// whole struct, so values filled in before the failure do not reach an audit row.
CioDB::ActiveUserValues CioDB::ActiveUserOf(IDispatch* pErr) {
  ActiveUserValues v;
  if (pErr) {
    CioScriptObject err(pErr);
    if (!err.ActiveUser(v.formId, v.userId, v.address, v.deviceId)) v = ActiveUserValues();
    else v.known = true;
  }
  return v;
}

namespace {

// White space inside the text stays: "  a b\r\n" gives "a b". Blank text must leave early, since
// substr throws when its start is npos.
std::u16string Trimmed(const std::u16string& s) {
  size_t a = s.find_first_not_of(u" \t\r\n");
  if (a == std::u16string::npos) return u"";
  size_t b = s.find_last_not_of(u" \t\r\n");
  return s.substr(a, b - a + 1);
}

// A detail value: trimmed, every apostrophe removed.
std::u16string Unquoted(const std::u16string& value) {
  // Trimming comes before the apostrophes go, so blanks inside the quotes survive: "' x '" gives "
  // x ", and 'O''Brien' gives OBrien.
  std::u16string out = Trimmed(value);
  out.erase(std::remove(out.begin(), out.end(), u'\''), out.end());
  return out;
}

// The match ignores case and needs a non-identifier character, or the end of the text, on both
// sides. So "set" is not found inside "offset", while "values(" does count as the word "values".
bool IsWordAt(const std::u16string& s, size_t i, const WCHAR* word) {
  const size_t n = WStrLen(word);
  if (i + n > s.size() || WStrNCmpI(s.c_str() + i, word, n) != 0) return false;
  const bool before = i == 0 || !CmParseSQL::IsIdentChar(s[i - 1], false);
  const bool after = i + n == s.size() || !CmParseSQL::IsIdentChar(s[i + n], false);
  return before && after;
}

// The pieces of a text cut at every ",", quotes or not: the audit's lists are
// read this simply, so a value holding a comma is split there.
std::vector<std::u16string> CutAtCommas(const std::u16string& text) {
  // Starting with one piece makes n commas give n + 1 pieces, empty ones included: "a,,b" gives
  // three and empty text gives one. The insert audit pairs columns and values by position, so an
  // empty piece must keep its place.
  std::vector<std::u16string> parts(1);
  for (WCHAR c : text) {
    if (c == u',')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// The list from `pos` (just after its "(") up to the first ")"; `pos` then after it.
std::vector<std::u16string> BracketList(const std::u16string& s, size_t& pos) {
  // Without a closing bracket the list runs to the end of the text. On entry pos may equal the
  // length but not exceed it, or substr throws.
  const size_t close = s.find(u')', pos);
  const size_t end = close == std::u16string::npos ? s.size() : close;
  std::vector<std::u16string> parts = CutAtCommas(s.substr(pos, end - pos));
  pos = close == std::u16string::npos ? s.size() : close + 1;
  return parts;
}

// Moves `pos` past white space; true when the next unit is `c` (then passed too).
bool Expect(const std::u16string& s, size_t& pos, WCHAR c) {
  while (pos < s.size() && (s[pos] == u' ' || s[pos] == u'\t' || s[pos] == u'\r' || s[pos] == u'\n')) ++pos;
  // On a mismatch the white space stays skipped and pos rests on the unit that did not match, or
  // at the end.
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// Moves `pos` to just after the word, or to the end.
void SkipPastWord(const std::u16string& s, size_t& pos, const WCHAR* word) {
  // A missing word leaves pos at the end of the text. For an insert the following Expect then
  // fails and the statement is reported as unparsable; for an update the rest is empty and yields
  // one detail with no name and no value.
  for (; pos < s.size(); ++pos) {
    if (IsWordAt(s, pos, word)) {
      pos += WStrLen(word);
      return;
    }
  }
}

}  // namespace

// Writes the audit row, stamps its processing time and adds the details, all between BeginTrans
// and CommitTrans. A null details pointer means the audit row alone; an empty list still opens the
// detail table but adds nothing to it.
bool CioDB::WriteAudit(const WCHAR* method, const AuditRow& row, const std::vector<AuditDetail>* details,
                       IDispatch* pErr) {
  ReleaseObjects();
  if (!EnsureRecordset()) return false;
  if (!m_pConn->BeginTrans()) {
    Report(method, m_conn.m_strSource.GetText(), u"BeginTrans");
    return false;
  }
  // The way out for failures after BeginTrans: it closes both recordsets before the rollback and
  // gives false, so callers can return its result directly. A null subject skips the report made
  // here.
  auto fail = [&](const WCHAR* subject, const WCHAR* description) {
    if (subject) Report(method, subject, description);
    m_pRS->Close();
    if (m_pControlRS) m_pControlRS->Close();
    m_pControlRS.reset();
    m_pConn->RollbackTrans();
    return false;
  };
  if (!m_pRS->Open(m_pConn.get(), u"Vexlo_Audit", 2, 2, kOpenTableDirect)) return fail(u"Vexlo_Audit", u"open failed");
  LONG number = 0;
  // The number is used as it comes back and no SetControl follows, unlike AddItem, which passes
  // false, adds one itself and stores the result. Taking it inside the transaction lets a rollback
  // undo the number together with the row.
  if (!GetControl(u"Vexlo_Audit", number, true)) return fail(nullptr, nullptr);
  LONG date = 0, time = 0;
  NowNumbers(date, time);
  // The error object declares no device number; the engine gives every
  // connection of a device that device's number as its item id. Without an
  // active user the row names no device either.
  ActiveUserValues user = ActiveUserOf(pErr);
  const LONG device = user.known ? m_conn.m_nItemId : 0;
  // The chain stops at the first column that fails, so Update is not reached with a partly filled
  // row.
  bool ok = m_pRS->AddNew() && m_pRS->SetLong(u"SeqNo", number) && m_pRS->SetLong(u"TranDate", date) &&
            m_pRS->SetLong(u"TranTime", time) && m_pRS->SetString(u"Type", row.type) &&
            m_pRS->SetString(u"Source", row.source) && m_pRS->SetString(u"TranId", row.tranId) &&
            m_pRS->SetString(u"TranData", row.data) && m_pRS->SetLong(u"DeviceNo", device) &&
            m_pRS->SetString(u"FormId", OrEmpty(user.formId.GetText())) &&
            m_pRS->SetString(u"UserId", OrEmpty(user.userId.GetText())) &&
            m_pRS->SetString(u"IPAddress", OrEmpty(user.address.GetText())) &&
            m_pRS->SetString(u"DevGuid", OrEmpty(user.deviceId.GetText())) && m_pRS->Update();
  if (!ok) return fail(u"Vexlo_Audit", u"update failed");
  // The row is stored and the recordset closed before the statement below changes that row by its
  // SeqNo. The same recordset is opened again for the details.
  m_pRS->Close();
  // The time as text in the system's formats: a bound value would be taken
  // for a date by the column's type and stored as a day number.
  CmFormat format;
  CstrBuf processed(u"update Vexlo_Audit set TimeProcessed = ");
  AppendQuoted(processed, format.NowText(u" "));
  CstrBuf where;
  where.Format(u" where SeqNo = %d", static_cast<int>(number));
  processed.Append(where.GetText());
  if (!m_pConn->Execute(processed.GetText())) return fail(u"Vexlo_Audit", u"update failed");
  if (details) {
    if (!m_pRS->Open(m_pConn.get(), u"Vexlo_AuditDetail", 2, 2, kOpenTableDirect))
      return fail(u"Vexlo_AuditDetail", u"open failed");
    for (const auto& d : *details) {
      ok = m_pRS->AddNew() && m_pRS->SetLong(u"SeqNo", number) && m_pRS->SetString(u"ParamId", d.name.c_str()) &&
           m_pRS->SetString(u"ParamValue", d.value.c_str()) && m_pRS->Update();
      if (!ok) return fail(u"Vexlo_AuditDetail", u"update failed");
    }
    m_pRS->Close();
  }
  return m_pConn->CommitTrans();
}

// Builds one readable text from the names and values and, above level 1, the same pairs as detail
// rows. Names A and B with values 1 and 2 give "A=[1], B=[2]".
STDMETHODIMP CioDB::tmLogTransaction(LONG iLevel, BSTR sSource, BSTR sTranId, BSTR sParams, SAFEARRAY** psaData,
                                     IDispatch* pErr, VARIANT_BOOL* pbSuccess) {
  try {
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    // Names separated by U+0002, one for each element of the values.
    std::vector<std::u16string> names = CmDynArray::SplitFields(OrEmpty(sParams), CmDynArray::kValueMark);
    CSafeArray values(psaData ? *psaData : nullptr, false);
    const LONG n = psaData && *psaData ? values.GetCount() : 0;
    std::vector<AuditDetail> details;
    CstrBuf data;
    for (LONG i = 0; i < n; ++i) {
      AuditDetail d;
      // Values decide the count: a value without a name gets an empty one, and surplus names are
      // ignored.
      d.name = static_cast<size_t>(i) < names.size() ? names[static_cast<size_t>(i)] : u"";
      d.value = OrEmpty(values.GetString(i));
      if (i) data.Append(u", ");
      data.Append(d.name.c_str());
      data.Append(u"=[");
      data.Append(d.value.c_str());
      data.AppendChar(u']');
      // The move comes last because d's strings are used for the text above and are not to be
      // relied on afterwards.
      details.push_back(std::move(d));
    }
    AuditRow row{u"OBJ", OrEmpty(sSource), OrEmpty(sTranId), OrEmpty(data.GetText())};
    const bool ok = WriteAudit(u"tmLogTransaction", row, iLevel > 1 ? &details : nullptr, pErr);
    if (pbSuccess) *pbSuccess = ok ? VARIANT_TRUE : VARIANT_FALSE;
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmLogTransaction");
  }
  return S_OK;
}

// The first word of the statement decides what is logged. Inserts and updates above level 1 are
// also taken apart into column and value details, by simple text cutting and not by a full parse.
STDMETHODIMP CioDB::tmLogSQL(LONG iLevel, BSTR sSource, BSTR sSQL, IDispatch* pErr, VARIANT_BOOL* pbSuccess) {
  try {
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    const std::u16string sql = OrEmpty(sSQL);
    CmParseSQL parser;
    const WCHAR* cursor = sql.c_str();
    CstrBuf first, word;
    int kind = 0;
    parser.NextToken(cursor, first, kind, true, true);
    // Left unset here on purpose of flow: the three branches that go on set it, and the last one
    // returns before it is read.
    enum { kInsert, kUpdate, kDelete } mode;
    const WCHAR* type = nullptr;
    LONG level = iLevel;
    if (first.Equals(u"insert", false)) {
      mode = kInsert;
      type = u"INS";
      // The table name itself is not used. Reading it, after an optional "into", moves the cursor
      // to where the column list should begin.
      parser.NextToken(cursor, word, kind, true, true);
      if (word.Equals(u"into", false)) parser.NextToken(cursor, word, kind, true, true);
    } else if (first.Equals(u"update", false)) {
      mode = kUpdate;
      type = u"UPD";
      parser.NextToken(cursor, word, kind, true, true);
    } else if (first.Equals(u"delete", false)) {
      mode = kDelete;
      type = u"DEL";
      // A delete has no column values to list, so it counts one level lower: at level 2 it becomes
      // 1 and the detail table is not touched.
      --level;
    } else {
      if (pbSuccess) *pbSuccess = VARIANT_TRUE;  // only changes are audited
      return S_OK;
    }
    std::vector<AuditDetail> details;
    // The cursor still points into the buffer of sql, so the difference is an index into it. This
    // holds because sql is const and its buffer does not move.
    size_t pos = static_cast<size_t>(cursor - sql.c_str());
    if (level > 1 && mode == kInsert) {
      std::vector<std::u16string> columns, values;
      bool parsed = Expect(sql, pos, u'(');
      if (parsed) {
        columns = BracketList(sql, pos);
        SkipPastWord(sql, pos, u"values");
        parsed = Expect(sql, pos, u'(');
        if (parsed) values = BracketList(sql, pos);
      }
      // An insert without a column list, such as "insert into t values (1)", ends here above level
      // 1: it is reported, no audit row is written and success stays false. At level 1 the lists
      // are not read and the row is written.
      if (!parsed) {
        Report(u"tmLogSQL", sql.c_str(), u"transaction logging - SQL parsing error");
        return S_OK;
      }
      for (size_t i = 0; i < columns.size(); ++i)
        details.push_back({Trimmed(columns[i]), i < values.size() ? Unquoted(values[i]) : u""});
    } else if (level > 1 && mode == kUpdate) {
      // Column before the first "=", value up to the second: the last value
      // carries the words of a "where" up to its own "=".
      SkipPastWord(sql, pos, u"set");
      // From "a = 1, b = 'x' where id = 7" come a with 1, and b with "x where id". A piece without
      // "=" becomes a name with an empty value.
      for (const auto& piece : CutAtCommas(sql.substr(pos))) {
        const size_t eq = piece.find(u'=');
        const size_t next = eq == std::u16string::npos ? eq : piece.find(u'=', eq + 1);
        const std::u16string value =
            eq == std::u16string::npos ? u"" : piece.substr(eq + 1, next == std::u16string::npos ? next : next - eq - 1);
        details.push_back({Trimmed(piece.substr(0, eq)), Unquoted(value)});
      }
    }
    AuditRow row{type, OrEmpty(sSource), OrEmpty(first.GetText()), sql.c_str()};
    const bool ok = WriteAudit(u"tmLogSQL", row, level > 1 ? &details : nullptr, pErr);
    if (pbSuccess) *pbSuccess = ok ? VARIANT_TRUE : VARIANT_FALSE;
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::tmLogSQL");
  }
  return S_OK;
}

STDMETHODIMP CioDB::xpShowLog(LONG, BSTR sTableId, BSTR sWhere, IDispatch* pXPOBJ) {
  try {
    CioDBConn::CallScope running(m_conn);
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    if (!EnsureRecordset()) return E_FAIL;
    CstrBuf sql;
    // The where text is placed as it stands, so it must bring its own "where" or be empty. The
    // table needs a SeqNo column for the order.
    sql.Format(u"select * from %s %s order by SeqNo", OrEmpty(sTableId), OrEmpty(sWhere));
    if (!OpenShared(sql.GetText(), 3, 1, 0)) return ReportCall(u"xpShowLog", sql.GetText(), nullptr, nullptr);
    // A column the table does not have reads as empty text, so tables with different columns can
    // be shown by the same code.
    auto text = [&](const WCHAR* column) {
      return m_pRS->FindField(column) < 0 ? std::u16string() : std::u16string(OrEmpty(m_pRS->GetString(column, false)));
    };
    // yyyymmdd and hhmmss as "yyyy-mm-dd hh:mm:ss"; empty unless the date has its eight digits.
    auto stamp = [](const std::u16string& date, std::u16string time) {
      if (date.size() != 8) return std::u16string();
      // Times are stored as numbers and lose leading zeros: 93005 is padded to 093005 and shown as
      // 09:30:05. An ExecDate of 0 has one digit and was already answered with empty text.
      if (time.size() < 6) time.insert(0, 6 - time.size(), u'0');
      time = time.substr(time.size() - 6);
      return date.substr(0, 4) + u"-" + date.substr(4, 2) + u"-" + date.substr(6, 2) + u" " + time.substr(0, 2) + u":" +
             time.substr(2, 2) + u":" + time.substr(4, 2);
    };
    // The rows are read whole before the receiver sees the first: a receiver
    // may read this connection itself, and that reopens the shared recordset.
    struct LogRow {
      LONG number;
      std::u16string name, user, queued, executed, record;
    };
    std::vector<LogRow> rows;
    for (m_pRS->MoveFirst(); !m_pRS->IsEOF(); m_pRS->MoveNext())
      rows.push_back({m_pRS->GetLong(u"SeqNo"), text(u"Name"), text(u"UserId"),
                      stamp(text(u"TranDate"), text(u"TranTime")), stamp(text(u"ExecDate"), text(u"ExecTime")),
                      text(u"Record")});
    m_pRS->Close();
    CioScriptObject target(pXPOBJ);
    LONG handed = 0;
    for (const LogRow& row : rows) {
      const WCHAR* texts[5] = {row.name.c_str(), row.user.c_str(), row.queued.c_str(), row.executed.c_str(),
                               row.record.c_str()};
      // The receiver ends the listing by refusing a row. Messages are pumped after each hundred
      // rows, and a false answer there ends it too; both cases still return S_OK.
      if (!target.AddItem(row.number, texts)) break;
      if (++handed % 100 == 0 && !PumpMessages()) break;
    }
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::xpShowLog");
  }
  return S_OK;
}
