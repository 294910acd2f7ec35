#include "data/CSQLiteConn.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/CioFile.h"
#include "data/CDBConnRecord.h"
#include "data/CSQLiteRecordset.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Path.h"
#include "platform/kernel/SqliteAttach.h"
#include "platform/window/PumpingCall.h"

namespace {

// The connections of this process, for the one question below.
std::mutex g_openLock;
std::vector<sqlite3*> g_open;

void Track(sqlite3* db) {
  std::lock_guard<std::mutex> lock(g_openLock);
  g_open.push_back(db);
}

void Untrack(sqlite3* db) {
  std::lock_guard<std::mutex> lock(g_openLock);
  g_open.erase(std::remove(g_open.begin(), g_open.end(), db), g_open.end());
}

bool WalksUnderWay(sqlite3* db) {
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
    if (sqlite3_stmt_busy(s)) return true;
  return false;
}

// Whether the lock that refuses `db` may be one that no wait can free: code
// run at the pump of a call still under way on this thread, while another
// connection of this process to the same file is inside a walk. That walk is
// the call's (or a script's record set that waits for this code to return),
// and it keeps its read lock until this code has returned: a write here would
// wait out the whole time-out, the device frozen, and fail all the same.
bool LockHeldBelow(sqlite3* db) {
  if (!vx::PumpingCall::InsideCallAfter(0)) return false;
  const char* file = sqlite3_db_filename(db, "main");
  if (!file || !*file) return false;
  std::lock_guard<std::mutex> lock(g_openLock);
  for (sqlite3* other : g_open) {
    const char* name = other != db ? sqlite3_db_filename(other, "main") : nullptr;
    if (name && std::strcmp(name, file) == 0 && WalksUnderWay(other)) return true;
  }
  return false;
}

}  // namespace

CSQLiteConn::CSQLiteConn() : m_pDb(nullptr) {}

CSQLiteConn::~CSQLiteConn() { CloseDb(); }

CDBRecordset* CSQLiteConn::CreateRecordset() {
  try {
    return new CSQLiteRecordset(kBusyTimeout);
  } catch (...) {
    return nullptr;
  }
}

void CSQLiteConn::UseDurableWrites(CDBConn* conn) {
  auto* sqlite = dynamic_cast<CSQLiteConn*>(conn);
  if (!sqlite) return;
  sqlite->Execute(u"PRAGMA journal_mode = DELETE");
  sqlite->Execute(u"PRAGMA synchronous = FULL");
}

CDBSchema* CSQLiteConn::CreateSchema() {
  try {
    return new CSQLiteSchema();
  } catch (...) {
    return nullptr;
  }
}

void CSQLiteConn::CloseDb() {
  if (m_pDb) {
    Untrack(m_pDb);
    // close_v2 never fails for statements left open: they keep the library's
    // connection alive until they are finalized.
    sqlite3_close_v2(m_pDb);
    m_pDb = nullptr;
  }
  m_bOpen = 0;
}

bool CSQLiteConn::Close() {
  CloseDb();
  return true;
}

const WCHAR* CSQLiteConn::GetLastErrorText() {
  const void* msg = m_pDb ? sqlite3_errmsg16(m_pDb) : nullptr;
  m_strError.SetText(static_cast<const WCHAR*>(msg));
  m_bRefused = false;
  return m_strError.GetBuffer();
}

bool CSQLiteConn::Refuse(const WCHAR* why, LONG code) {
  m_strError.SetText(why);
  m_bRefused = true;
  m_nRefusedCode = code;
  return false;
}

namespace {

// Tries `attempt` again while another connection's lock refuses it. The lock
// is held by another connection, mostly another process (the queue reader,
// the configuration program): it lets go in real time, whatever the system's
// clock does. A virtual clock (the off-screen client's) stands still while
// this thread waits, so the wait is timed and paced by the real one. It is
// timed from the first refusal: an attempt that is not refused (every row of
// a walk) reads no clock. A lock that no wait can free fails at once.
template <class Attempt, class GiveUpLocks>
int RetryWhileBusy(sqlite3* db, DWORD timeoutMs, Attempt attempt, GiveUpLocks giveUp) {
  int rc = attempt();
  if (rc != SQLITE_BUSY || LockHeldBelow(db)) return rc;
  using RealClock = std::chrono::steady_clock;
  const auto deadline = RealClock::now() + std::chrono::milliseconds(timeoutMs);
  while (rc == SQLITE_BUSY) {
    if (RealClock::now() >= deadline) return SQLITE_ERROR;
    giveUp();
    std::this_thread::sleep_for(std::chrono::milliseconds(CSQLiteConn::kBusyPause));
    rc = attempt();
  }
  return rc;
}

}  // namespace

int CSQLiteConn::StepWithRetry(sqlite3_stmt* statement, DWORD timeoutMs) {
  return StepWithRetry(statement, timeoutMs, [] {});
}

int CSQLiteConn::StepWithRetry(sqlite3_stmt* statement, DWORD timeoutMs, const std::function<void()>& alsoGiveUp) {
  if (!statement) return SQLITE_ERROR;
  // Resetting gives up the shared lock the statement took: a writer that holds
  // the reserved lock needs it gone to commit, or both would wait for each other.
  return RetryWhileBusy(
      sqlite3_db_handle(statement), timeoutMs, [statement] { return sqlite3_step(statement); },
      [statement, &alsoGiveUp] {
        sqlite3_reset(statement);
        alsoGiveUp();
      });
}

int CSQLiteConn::Prepare16(sqlite3* db, const void* sql, sqlite3_stmt** stmt, const void** tail) {
  // Preparing reads the schema, which a writer's exclusive lock keeps out as it
  // keeps out every reader; it is waited for as a step is.
  return RetryWhileBusy(
      db, kBusyTimeout, [&] { return sqlite3_prepare16_v2(db, sql, -1, stmt, tail); },
      [stmt] {
        if (*stmt) sqlite3_finalize(*stmt);
        *stmt = nullptr;
      });
}

int CSQLiteConn::Step(sqlite3_stmt* statement) { return StepWithRetry(statement, kBusyTimeout); }

bool CSQLiteConn::PrepareNext(const WCHAR*& rest, sqlite3_stmt*& stmt) {
  stmt = nullptr;
  CstrBuf text;
  bool updatable = false;
  PrepareSQL(rest, text, updatable);
  const void* tail = nullptr;
  if (Prepare16(m_pDb, text.GetBuffer(), &stmt, &tail) == SQLITE_OK) {
    // The rewrite changes only the first statement: what is left of the text
    // is the same length in both.
    const size_t left = tail ? WStrLen(static_cast<const WCHAR*>(tail)) : 0;
    rest += WStrLen(rest) - left;
    return true;
  }
  if (stmt) sqlite3_finalize(stmt);
  stmt = nullptr;
  // A table without row identifiers: the statement as it was written.
  if (updatable && Prepare16(m_pDb, rest, &stmt, &tail) == SQLITE_OK) {
    rest = tail ? static_cast<const WCHAR*>(tail) : rest + WStrLen(rest);
    return true;
  }
  if (stmt) sqlite3_finalize(stmt);
  stmt = nullptr;
  return false;
}

bool CSQLiteConn::RunStatement(sqlite3_stmt* stmt) {
  // A statement prepared by prepare16_v2 is prepared again by SQLite itself
  // after a schema change, so a failure here is the statement's own, and a
  // second run would write again what the first kept (INSERT OR FAIL keeps
  // the rows before the failing one). Only a statement refused as busy, which
  // wrote nothing, is given its second wait.
  int rc = Step(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE && sqlite3_errcode(m_pDb) == SQLITE_BUSY) {
    sqlite3_reset(stmt);
    rc = Step(stmt);
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) GetLastErrorText();
  sqlite3_finalize(stmt);
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// A text of several statements runs them all, in order; the first that fails
// ends the run with its error, and those before it stay done.
bool CSQLiteConn::Execute(const WCHAR* sql) {
  try {
    if (!m_pDb) return false;
    const bool hadTransaction = !sqlite3_get_autocommit(m_pDb);
    const WCHAR* rest = sql ? sql : u"";
    bool ran = false;
    while (*rest) {
      const WCHAR* before = rest;
      sqlite3_stmt* stmt = nullptr;
      if (!PrepareNext(rest, stmt)) {
        GetLastErrorText();
        return FailText(hadTransaction);
      }
      // An empty statement (blanks, comments, a lone ';') prepares to nothing.
      if (stmt && !RunStatement(stmt)) return FailText(hadTransaction);
      ran = ran || stmt != nullptr;
      if (rest == before) break;
    }
    if (!ran) return Refuse(u"the text holds no statement");  // nothing to run is no success
    m_bRefused = false;
    return true;
  } catch (...) {
    return false;
  }
}

bool CSQLiteConn::FailText(bool hadTransaction) {
  if (hadTransaction || sqlite3_get_autocommit(m_pDb)) return false;
  const CstrBuf reason(m_strError);
  const LONG code = sqlite3_errcode(m_pDb);
  sqlite3_exec(m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
  return Refuse(reason.GetText(), code);
}

bool CSQLiteConn::RunFixed(const WCHAR* sql) {
  if (!m_pDb) return false;
  sqlite3_stmt* stmt = nullptr;
  if (Prepare16(m_pDb, sql, &stmt, nullptr) != SQLITE_OK) {
    GetLastErrorText();
    return false;
  }
  int rc = Step(stmt);
  if (rc != SQLITE_DONE) GetLastErrorText();
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE;
}

bool CSQLiteConn::BeginTrans() { return RunFixed(u"BEGIN TRANSACTION"); }

bool CSQLiteConn::TakeWriteLock() {
  if (!m_pDb || sqlite3_get_autocommit(m_pDb) || sqlite3_txn_state(m_pDb, nullptr) == SQLITE_TXN_WRITE) return true;
  // Nothing is written yet: the transaction holds at most the read lock, and
  // begins again holding the file for writing. Refused, it begins again as it was.
  if (!RunFixed(u"ROLLBACK TRANSACTION")) return false;
  if (RunFixed(u"BEGIN EXCLUSIVE TRANSACTION")) return true;
  const CstrBuf why(m_strError);
  RunFixed(u"BEGIN TRANSACTION");
  m_strError.SetFromBuf(why);
  return false;
}
bool CSQLiteConn::CommitTrans() { return RunFixed(u"COMMIT TRANSACTION"); }
bool CSQLiteConn::RollbackTrans() { return RunFixed(u"ROLLBACK TRANSACTION"); }

// SQLite's savepoints do what the base asks of them: one set outside a
// transaction begins one, and its release commits it. Nested ones may share
// the name; each statement acts on the innermost.
bool CSQLiteConn::SetSavepoint() { return RunFixed(u"SAVEPOINT vx_work"); }
bool CSQLiteConn::ReleaseSavepoint() { return RunFixed(u"RELEASE vx_work"); }
bool CSQLiteConn::RollbackToSavepoint() {
  // Rolling back to a savepoint keeps it; the release ends it.
  const bool undone = RunFixed(u"ROLLBACK TO vx_work");
  return RunFixed(u"RELEASE vx_work") && undone;
}

bool CSQLiteConn::GetDBMSName(CstrBuf& name) { return name.SetText(u"SQLite"); }

bool CSQLiteConn::GetError(bool first, LONG& nativeCode, LONG& code, CstrBuf& text) {
  nativeCode = 0;
  code = 0;
  text.Empty();
  if (!m_pDb || !first) return false;
  if (m_bRefused) {
    nativeCode = code = m_nRefusedCode;
    text.SetFromBuf(m_strError);
    return true;
  }
  nativeCode = code = sqlite3_errcode(m_pDb);
  text.SetText(GetLastErrorText());
  return true;
}

std::string CSQLiteConn::HostPath(const WCHAR* devicePath) {
  std::string host;
  if (!vx::DeviceToLinuxPath(devicePath, host)) return {};
  return host;
}

bool CSQLiteConn::Open(CstrBuf record) {
  try {
    ExpandFolderMacros(record);
    CloseDb();
    CDBConnRecord rec(record.GetBuffer());
    CstrBuf path;
    rec.GetDatabaseFile(path);
    if (path.IsEmpty()) {
      m_strError.SetText(u"database not specified");
      return false;
    }
    if (!CioFile::Exists(path.GetBuffer())) return false;
    const std::string host = HostPath(path.GetBuffer());
    if (host.empty() || vx::OpenSqlite(host.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &m_pDb) != SQLITE_OK) {
      GetLastErrorText();
      CloseDb();  // a failed open may leave a handle behind
      return false;
    }
    m_nDialect = rec.GetSubtype();
    m_bOpen = m_pDb ? 1 : 0;
    if (m_pDb) Track(m_pDb);
    return m_bOpen != 0;
  } catch (...) {
    return false;
  }
}

// SQLite reads a file only when a statement needs it, so a file that is no
// database, or one another process holds locked, opens "successfully" and
// fails every statement after. Reading the schema once tells now. No retry: a
// lock held at this moment fails the check, which the caller may retry.
bool CSQLiteConn::Verify(bool writable) {
  if (!m_pDb) return false;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare16_v2(m_pDb, u"select count(*) from sqlite_master", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  if (stmt) sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) {
    GetLastErrorText();
    return false;
  }
  if (writable && sqlite3_db_readonly(m_pDb, "main") == 1) {
    m_strError.SetText(u"attempt to write a readonly database");
    return false;
  }
  return true;
}

bool CSQLiteConn::Create(bool replace, CstrBuf record) {
  try {
    ExpandFolderMacros(record);
    CDBConnRecord rec(record.GetBuffer());
    CstrBuf path;
    rec.GetDatabaseFile(path);
    if (path.IsEmpty()) {
      m_strError.SetText(u"database not specified");
      return false;
    }
    // A handle held from before would otherwise be lost with its file still open.
    CloseDb();
    if (replace && CioFile::Exists(path.GetBuffer())) CioFile::DeleteFile(path.GetBuffer());
    const std::string host = HostPath(path.GetBuffer());
    if (host.empty() || vx::OpenSqlite(host.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &m_pDb) != SQLITE_OK) {
      GetLastErrorText();
      CloseDb();
      return false;
    }
    m_bOpen = 1;
    Track(m_pDb);
    return true;
  } catch (...) {
    return false;
  }
}

// ---- Statement rewriting ------------------------------------------------------

void AppendSqlName(CstrBuf& sql, const WCHAR* name) {
  const WCHAR* p = name ? name : u"";
  bool plain = *p && !(*p >= u'0' && *p <= u'9');
  for (const WCHAR* q = p; *q && plain; ++q) plain = CmParseSQL::IsIdentChar(*q, false);
  if (plain) {
    // A bare keyword ("order", "group") would not parse as a name.
    std::string ascii;
    for (const WCHAR* q = p; *q && ascii.size() < 32; ++q) ascii += static_cast<char>(*q < 0x80 ? *q : '_');
    plain = !sqlite3_keyword_check(ascii.c_str(), static_cast<int>(ascii.size()));
  }
  if (plain)
    sql.Append(p);
  else
    AppendQuotedSqlName(sql, p);
}

void AppendQuotedSqlName(CstrBuf& sql, const WCHAR* name) {
  sql.AppendChar(u'"');
  for (const WCHAR* p = name ? name : u""; *p; ++p) {
    if (*p == u'"') sql.AppendChar(u'"');
    sql.AppendChar(*p);
  }
  sql.AppendChar(u'"');
}

namespace {

bool Is(const CstrBuf& token, const WCHAR* word) { return WStrCmpI(token.GetText(), word) == 0; }

// Tabs and line ends separate words as blanks do.
bool IsSpaceToken(int kind, const CstrBuf& token) {
  if (kind != CmParseSQL::kOperator) return false;
  WCHAR c = token.GetText()[0];
  return c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v';
}

// The words after which a name in the FROM clause is not an alias.
bool IsClauseWord(const CstrBuf& t) {
  static const WCHAR* const kWords[] = {u"inner", u"outer", u"join",  u"left",  u"right",  u"order", u"group",
                                        u"where", u"cross", u"natural", u"full", u"having", u"limit", u"on",
                                        u"using", u"window", u"indexed", u"not"};
  for (const WCHAR* w : kWords)
    if (Is(t, w)) return true;
  return false;
}

// The words that end the outer FROM list.
bool EndsFromList(const CstrBuf& t) {
  return Is(t, u"where") || Is(t, u"group") || Is(t, u"order") || Is(t, u"having") || Is(t, u"limit") ||
         Is(t, u"window");
}

// A name part as SQL that names it again: a quoted part quoted again.
void AppendNamePart(CstrBuf& out, const CstrBuf& token, int kind) {
  if (kind == CmParseSQL::kQuoted)
    AppendSqlName(out, token.GetText());
  else
    out.Append(token.GetText());
}

// The next token that is not white space; points join parts into one name
// only when `joinPoints`.
int NextPart(CmParseSQL& parser, const WCHAR*& cursor, CstrBuf& token, bool joinPoints = false) {
  int kind = CmParseSQL::kEnd;
  do parser.NextToken(cursor, token, kind, true, joinPoints);
  while (IsSpaceToken(kind, token));
  return kind;
}

// The next token that is not white space, the cursor left where it was.
CstrBuf PeekPart(CmParseSQL& parser, const WCHAR* cursor) {
  CstrBuf token;
  NextPart(parser, cursor, token);
  return token;
}

// A table name of one or more parts joined by points (main.Orders,
// "main"."Orders", [main].[Orders]), read from the cursor on and written to
// `name` as SQL that names the same table. Returns the number of parts; 0
// when no name stands there.
int ReadTableName(CmParseSQL& parser, const WCHAR*& cursor, CstrBuf& name) {
  name.Empty();
  CstrBuf tok;
  for (int parts = 1;; ++parts) {
    const int kind = NextPart(parser, cursor, tok);
    if (kind != CmParseSQL::kQuoted && kind != CmParseSQL::kIdent) return 0;
    if (parts > 1) name.AppendChar(u'.');
    AppendNamePart(name, tok, kind);
    const WCHAR* look = cursor;
    if (NextPart(parser, look, tok) != CmParseSQL::kOperator || !Is(tok, u".")) return parts;
    cursor = look;
  }
}

// Functions that fold rows together: a statement that calls one at its own
// level gives rows that belong to no one row of the table.
bool IsAggregate(const CstrBuf& t) {
  static const WCHAR* const kWords[] = {u"count", u"sum", u"avg", u"min", u"max", u"total", u"group_concat",
                                        u"string_agg"};
  for (const WCHAR* w : kWords)
    if (Is(t, w)) return true;
  return false;
}

bool IsWholeNumber(const CstrBuf& t) {
  const WCHAR* p = t.GetText();
  if (!*p) return false;
  for (; *p; ++p)
    if (*p < u'0' || *p > u'9') return false;
  return true;
}

// What may follow a term of ORDER BY that is a column number and nothing else.
bool EndsOrderTerm(int kind, const CstrBuf& t) {
  if (kind == CmParseSQL::kEnd) return true;
  if (kind == CmParseSQL::kOperator) return Is(t, u",") || Is(t, u";") || Is(t, u")");
  return kind == CmParseSQL::kIdent &&
         (Is(t, u"asc") || Is(t, u"desc") || Is(t, u"collate") || Is(t, u"nulls") || Is(t, u"limit"));
}

bool StartsWithDigit(const CstrBuf& t) { return t.GetText()[0] >= u'0' && t.GetText()[0] <= u'9'; }

// The column numbers of the outer ORDER BY ("order by 2 desc, 1"): they count
// the result's columns, so the identifier put in front moves each up by one.
// SQLite also reads "+2", "(2)" and "0x2" as column numbers: a term that
// starts so is not counted up here but makes the statement `unsure`, to be
// left as it was written.
struct OrderNumbers {
  bool inClause = false, termStart = false, unsure = false;
  std::vector<std::pair<size_t, size_t>> spans;  // start and length in the text

  // Called with every token of the outer statement; `cur` rests after it.
  void Note(CmParseSQL& parser, const WCHAR* text, const WCHAR* cur, int kind, const CstrBuf& tok) {
    if (kind == CmParseSQL::kIdent && Is(tok, u"order")) {
      inClause = true;
      termStart = false;
      return;
    }
    if (kind == CmParseSQL::kIdent && Is(tok, u"limit")) inClause = false;
    if (!inClause) return;
    const bool start = termStart;
    termStart = (kind == CmParseSQL::kIdent && Is(tok, u"by")) || (kind == CmParseSQL::kOperator && Is(tok, u","));
    if (!start) return;
    if (kind == CmParseSQL::kOperator && StartsNumberTerm(parser, cur, tok)) unsure = true;
    // A hexadecimal number is a column number to SQLite; a real one is not.
    if (kind == CmParseSQL::kIdent && StartsWithDigit(tok) && (tok.GetText()[1] == u'x' || tok.GetText()[1] == u'X'))
      unsure = true;
    if (kind != CmParseSQL::kIdent || !IsWholeNumber(tok)) return;
    const WCHAR* look = cur;
    CstrBuf after;
    if (!EndsOrderTerm(NextPart(parser, look, after), after)) return;  // "1 + a" is an expression
    const size_t length = WStrLen(tok.GetText());
    spans.emplace_back(static_cast<size_t>(cur - text) - length, length);
  }

  // Whether a term that begins with the operator `tok` is a number under
  // signs and parentheses ("+2", "(2)", "-(1)").
  static bool StartsNumberTerm(CmParseSQL& parser, const WCHAR* cur, CstrBuf tok) {
    for (int kind = CmParseSQL::kOperator; kind == CmParseSQL::kOperator; kind = NextPart(parser, cur, tok)) {
      if (!Is(tok, u"+") && !Is(tok, u"-") && !Is(tok, u"(") && !Is(tok, u"~")) return false;
    }
    return StartsWithDigit(tok);
  }
};

// `sql` with each comment made blanks of its length, as SQLite reads it: a
// comment's words, quotes and ';' are no part of the statement, and every
// place in the copy is the same place in `sql`.
std::u16string WithoutComments(const WCHAR* sql) {
  std::u16string text(sql);
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const WCHAR c = text[i];
    WCHAR close = 0;
    if (c == u'\'' || c == u'"' || c == u'`') close = c;
    if (c == u'[') close = u']';
    if (close) {
      // A quoted text or name, its closing character doubled inside it.
      for (++i; i < n; ++i) {
        if (text[i] != close) continue;
        if (close != u']' && i + 1 < n && text[i + 1] == close) {
          ++i;
          continue;
        }
        break;
      }
      ++i;
      continue;
    }
    size_t end = i;
    if (c == u'-' && i + 1 < n && text[i + 1] == u'-') {
      end = text.find(u'\n', i);
      if (end == std::u16string::npos) end = n;
    } else if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
      end = text.find(u"*/", i + 2);
      end = end == std::u16string::npos ? n : end + 2;
    }
    if (end == i) {
      ++i;
      continue;
    }
    for (; i < end; ++i) text[i] = u' ';
  }
  return text;
}

// `sql` with "<table>.rowid, " put in at `pos` and each ORDER BY column
// number of `order` one higher.
void WriteRewritten(const WCHAR* sql, size_t pos, const CstrBuf& table, const OrderNumbers& order, CstrBuf& out) {
  CstrBuf insert(table.GetText());
  insert.Append(u".rowid, ");
  if (sql[pos] == u' ') {
    ++pos;  // keeps "select a" as "select t.rowid, a"
  } else {
    CstrBuf spaced(u" ");
    spaced.AddBuf(insert);
    insert.SetFromBuf(spaced);
  }
  CstrBuf result;
  result.AppendN(sql, static_cast<int>(pos));
  result.AddBuf(insert);
  size_t done = pos;
  for (const auto& [start, length] : order.spans) {
    result.AppendN(sql + done, static_cast<int>(start - done));
    // Decimal digits counted up by hand: no column number is too long for it.
    std::u16string number(sql + start, length);
    size_t i = number.size();
    while (i > 0 && number[i - 1] == u'9') number[--i] = u'0';
    if (i == 0)
      number.insert(number.begin(), u'1');
    else
      ++number[i - 1];
    result.Append(number.c_str());
    done = start + length;
  }
  result.Append(sql + done);
  out.SetFromBuf(result);
}

}  // namespace

bool CSQLiteConn::PrepareSQL(const WCHAR* sql, CstrBuf& out, bool& updatable) {
  updatable = false;
  out.SetText(sql);
  try {
    if (!sql) return true;
    // Read without its comments; the rewrite is made of the text as written.
    const std::u16string plain = WithoutComments(sql);
    const WCHAR* const text = plain.c_str();
    const WCHAR* cur = text;
    CstrBuf tok;
    int kind = kEnd;
    // The next token that is not white space.
    auto next = [&](bool dot) { return kind = NextPart(*this, cur, tok, dot); };
    next(true);
    if (kind != kIdent || !Is(tok, u"select")) return true;

    // Where the identifier goes: after SELECT, or after its ALL. Distinct rows
    // are told apart by their values: with the identifier each row would be
    // distinct, and none of them is one row of the table to write back.
    const WCHAR* insertAt = cur;
    {
      const WCHAR* look = cur;
      CstrBuf word;
      const int k = NextPart(*this, look, word);
      if (k == kIdent && Is(word, u"distinct")) return true;
      if (k == kIdent && Is(word, u"all")) insertAt = look;
    }

    // Only the outer statement is looked at: names inside parentheses belong to
    // sub-queries and expressions.
    int depth = 0;
    bool sawFrom = false, expectAlias = false, inFromList = false, single = true;
    CstrBuf table;  // the table or its alias, as SQL
    OrderNumbers order;
    while (single && next(true) != kEnd) {
      if (depth == 0) {
        // The statement ends here: what follows is another statement's.
        if (kind == kOperator && Is(tok, u";")) break;
        // Grouped rows are made of many rows of the table, which cannot be
        // written back one by one; numbers in GROUP BY would count the identifier.
        if (kind == kIdent && (Is(tok, u"group") || (IsAggregate(tok) && Is(PeekPart(*this, cur), u"("))))
          single = false;
        order.Note(*this, text, cur, kind, tok);
      }
      if (kind == kOperator) {
        if (Is(tok, u"(")) {
          ++depth;
        } else if (Is(tok, u")")) {
          if (--depth < 0) single = false;
        } else if (depth == 0 && Is(tok, u",") && inFromList) {
          single = false;  // a comma join: no one table owns the row
        } else if (depth == 0) {
          expectAlias = false;
        }
        continue;
      }
      if (kind == kIdent && (Is(tok, u"union") || Is(tok, u"intersect") || Is(tok, u"except"))) {
        single = false;
        continue;
      }
      if (depth > 0) continue;
      if (kind == kIdent && Is(tok, u"from")) {
        // A sub-query or nothing in FROM has no table; nor has a name of more
        // parts than schema and table, which SQLite cannot hold.
        const int parts = ReadTableName(*this, cur, table);
        if (parts < 1 || parts > 2) {
          single = false;
          continue;
        }
        sawFrom = expectAlias = inFromList = true;
        continue;
      }
      if (kind == kIdent && EndsFromList(tok)) inFromList = false;
      if (kind == kIdent && inFromList && Is(tok, u"join")) {
        single = false;  // a joined row has no one table to be written back to
        continue;
      }
      if (kind == kIdent && Is(tok, u"select")) {
        expectAlias = false;
        continue;
      }
      if (expectAlias) {
        if (kind == kIdent && Is(tok, u"as")) {
          if (next(true) == kEnd || kind == kOperator) {
            single = false;
            continue;
          }
          table.Empty();
          AppendNamePart(table, tok, kind);
          expectAlias = false;
        } else if (kind == kQuoted || !IsClauseWord(tok)) {
          table.Empty();
          AppendNamePart(table, tok, kind);
        }
        // Whatever follows the first table's alias is a clause or a join.
        expectAlias = false;
      }
    }
    if (!single || !sawFrom || depth != 0 || table.IsEmpty() || order.unsure) return true;
    WriteRewritten(sql, static_cast<size_t>(insertAt - text), table, order, out);
    updatable = true;
    return true;
  } catch (...) {
    out.SetText(sql);
    updatable = false;
    return true;
  }
}
