// The roads by which the runtime reaches data without knowing the objects
// behind them: the script's database object (reads and statements on the
// connection a statement names) and the audit log database. The script
// object model sits above the runtime, so the database object registers
// itself here when it is attached to the environment and withdraws when it
// goes.
#pragma once

#include "common/CstrBuf.h"
#include "platform/com/Com.h"

class CmDataRoad {
 public:
  virtual ~CmDataRoad() = default;
  // Runs a query; the first row comes back with one U+0001-separated
  // attribute per column (empty when no row came). False when the query
  // failed (the database object has reported why).
  virtual bool ReadRow(const WCHAR* sql, CstrBuf& row) = 0;
  // The first column of a query's first row (empty when no row came). The
  // text runs as it stands, without value substitution: it carries a value
  // the user typed, already written as a literal, and a '%' in that value
  // must not pull other values into the statement. False when it failed.
  virtual bool ReadScalar(const WCHAR* sql, CstrBuf& value) = 0;
  // Runs a statement; false when it failed (reported by the database object).
  virtual bool ExecuteText(const WCHAR* sql) = 0;
  // Runs a query and makes pick-list data of its rows (items, U+0004, the
  // columns): each row an item keyed by its first column. False when the
  // query failed or gave no rows.
  virtual bool MakeListText(const WCHAR* sql, CstrBuf& list) = 0;
};

// The audit log database: data connection 0 and its connector.
class CmAuditLog {
 public:
  enum class Reach {
    kWritten,        // the connection took the entry
    kMissing,        // there is no data connection 0
    kUnavailable,    // it is configured but could not be acquired
    kNotConfigured,  // it has no connection kind
    kRefused,        // the connector was reached but did not write the entry
  };
  virtual ~CmAuditLog() = default;
  virtual Reach LogSql(LONG level, const WCHAR* source, const WCHAR* sql) = 0;
  virtual Reach LogTransaction(LONG level, const WCHAR* source, const WCHAR* tranId, const WCHAR* params,
                               SAFEARRAY* data) = 0;
};

class CmEnvironment;

// The running application's audit log: connection 0 acquired for each entry,
// its local database connector's writers called with the Err object (which
// hands the connector the active user) and the connection released again.
// What the script sees in its error list is the same before and after: an
// audit that fails is reported on its own and never becomes the audited
// operation's error.
class CmAuditConnection : public CmAuditLog {
 public:
  explicit CmAuditConnection(CmEnvironment* env) : m_pEnv(env) {}
  Reach LogSql(LONG level, const WCHAR* source, const WCHAR* sql) override;
  Reach LogTransaction(LONG level, const WCHAR* source, const WCHAR* tranId, const WCHAR* params,
                       SAFEARRAY* data) override;

 private:
  template <class F>
  Reach Write(F&& call);
  CmEnvironment* m_pEnv;
};
