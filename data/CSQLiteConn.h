// The connection of the SQLite engine (engine type 3). Opens, creates and
// closes SQLite files through the library's UTF-16 interface, runs statements
// and transactions, reports errors, and rewrites SELECTs so that each result
// row carries the row identifier of the table it came from: the SQLite
// recordset writes changed rows back and deletes rows through it.
//
// Busy databases (another connection, in this process or another, holding a
// lock) are retried for 15 seconds per step or prepare in 10 ms pauses of
// real time; after that the step fails and the operation reports the failure.
#pragma once

#include <sqlite3.h>

#include <string>

#include <functional>

#include "data/CDBConn.h"
#include "data/CmParseSQL.h"

class CSQLiteConn : public CDBConn, public CmParseSQL {
 public:
  static constexpr DWORD kBusyTimeout = 15000;  // ms per step
  static constexpr DWORD kBusyPause = 10;       // ms between retries

  CSQLiteConn();
  ~CSQLiteConn() override;

  // Writes that a power loss cannot leave half done: a rollback journal (undone
  // on the next open) and full syncs, the file format unchanged. Nothing for
  // a connection of another engine.
  static void UseDurableWrites(CDBConn* conn);

  CDBRecordset* CreateRecordset() override;
  CDBSchema* CreateSchema() override;
  bool BeginTrans() override;
  bool Close() override;
  bool CommitTrans() override;
  bool Execute(const WCHAR* sql) override;
  bool GetDBMSName(CstrBuf& name) override;
  // Gives the handle's last SQLite result code (as native and own code) and
  // message on the first call of a walk; a walk yields at most one error.
  bool GetError(bool first, LONG& nativeCode, LONG& code, CstrBuf& text) override;
  bool Create(bool replace, CstrBuf record) override;
  bool Open(CstrBuf record) override;
  bool RollbackTrans() override;
  bool SetSavepoint() override;
  bool ReleaseSavepoint() override;
  bool RollbackToSavepoint() override;
  bool Verify(bool writable) override;
  bool TakeWriteLock() override;

  // Copies the statement into `out`; a SELECT over one table gets that table's
  // row identifier inserted as its first result column (`updatable` true), and
  // the column numbers of its ORDER BY are moved up by one to keep their
  // columns. Statements that cannot carry it (no single table in the outer
  // FROM: joins, with a comma or JOIN, sub-queries in FROM, unions, no FROM at
  // all; DISTINCT, GROUP BY or an aggregate, whose rows are no one row of the
  // table; anything that is not a SELECT) are left as they are and are not
  // updatable. Only the first statement of a text is looked at. Always true.
  bool PrepareSQL(const WCHAR* sql, CstrBuf& out, bool& updatable);
  // Steps with busy retries for up to 15 seconds; SQLITE_ERROR for a null
  // statement or when the time ran out while busy.
  int Step(sqlite3_stmt* statement);
  static int StepWithRetry(sqlite3_stmt* statement, DWORD timeoutMs);
  // As above; `alsoGiveUp` runs beside each give-up of the statement's locks,
  // for a statement of the same connection that holds the file too.
  static int StepWithRetry(sqlite3_stmt* statement, DWORD timeoutMs, const std::function<void()>& alsoGiveUp);
  // sqlite3_prepare16_v2 of a whole text with the same busy retries.
  static int Prepare16(sqlite3* db, const void* sql, sqlite3_stmt** stmt, const void** tail);
  void CloseDb();
  // The handle's last message, kept as the connection's error text.
  const WCHAR* GetLastErrorText();

  sqlite3* GetHandle() const { return m_pDb; }

 private:
  bool RunFixed(const WCHAR* sql);
  // Prepares the first statement of `rest` (rewritten as PrepareSQL does) and
  // moves `rest` past it; a null statement when only blanks or comments are left.
  bool PrepareNext(const WCHAR*& rest, sqlite3_stmt*& stmt);
  // Steps once and finalizes, the failure's message kept.
  bool RunStatement(sqlite3_stmt* stmt);
  // A failure of the connection's own that SQLite knows nothing of (its last
  // message would be "not an error"), or one whose message a later statement
  // (a rollback) would replace: GetError tells this code and text instead.
  bool Refuse(const WCHAR* why, LONG code = 0);
  // Ends a failed text: a transaction the text began itself and left open
  // is rolled back, or every later statement would join it and be lost.
  bool FailText(bool hadTransaction);
  // The host path of a device path (UTF-8, as SQLite opens it).
  static std::string HostPath(const WCHAR* devicePath);

  sqlite3* m_pDb;
  bool m_bRefused = false;  // m_strError and m_nRefusedCode are the failure to tell
  LONG m_nRefusedCode = 0;
};

// Appends an SQL name, in double quotes (inner quotes doubled) unless it is a
// plain identifier.
void AppendSqlName(CstrBuf& sql, const WCHAR* name);
// Appends an SQL name always in double quotes (inner quotes doubled).
void AppendQuotedSqlName(CstrBuf& sql, const WCHAR* name);
