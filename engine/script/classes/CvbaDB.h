// DB: the scripts' road to the engine's database connections (user databases,
// kind 3, and the transaction database, kind 2). It resolves the connection a
// call names, calls the connection's database, times and traces the call, and
// hands back texts and flags; failures reach scripts through SysErr.
//
// The connections come from the data connection layer. Until that layer hands
// its connections over, an engine database connection (CDBConn) is registered
// here directly by number (AddConnection); the calls the DB object makes of a
// connection are the ones of CvbaDbConnector, so the layer's connector plugs
// in behind the same calls.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "common/CbyteBuf.h"
#include "data/CDBConn.h"
#include "engine/runtime/CmDataRoad.h"
#include "engine/script/CvbaObject.h"

// The calls the DB object makes of a database connection. A failing call adds
// its errors to the environment's error list, as a connector adds them to the
// Err object.
class CvbaDbConnector {
 public:
  virtual ~CvbaDbConnector() = default;
  virtual bool BeginTrans(CmEnvironment* env) = 0;
  virtual bool CommitTrans(CmEnvironment* env) = 0;
  virtual bool RollbackTrans(CmEnvironment* env) = 0;
  virtual bool Execute(CmEnvironment* env, const WCHAR* sql) = 0;
  // Column names (U+0002-separated) and rows (U+0001 between rows, U+0002 between fields).
  virtual bool SelectArray(CmEnvironment* env, const WCHAR* sql, CstrBuf& columns, CstrBuf& rows) = 0;
  // The rows of a query as the byte image a DataRecord loads: a 16-bit column
  // count, the column names, a 32-bit row count, the values row after row.
  virtual bool SelectBytes(CmEnvironment* env, const WCHAR* sql, CbyteBuf& bytes) = 0;
  // The pick-list text of a query (rows, U+0004, the column part).
  virtual bool SelectList(CmEnvironment* env, const WCHAR* sql, LONG maxRows, bool allCols, bool normalize,
                          bool scaleDecimals, CstrBuf& list);
  // The connector's record-set object of a query (one reference).
  virtual bool SelectRS(CmEnvironment* env, const WCHAR* sql, LONG cursorType, LONG lockType, IDispatch** rs);
  // Writes a byte array into one field of the rows the where text picks (none: a new row).
  virtual bool SetBinaryField(CmEnvironment* env, const WCHAR* table, const WCHAR* field, const WCHAR* where,
                              SAFEARRAY* data);
  // Adds an item (the queue's item record) to a transaction queue, making the
  // queue's tables when missing; the number the queue gave it in seqNo.
  virtual bool AddQueueItem(CmEnvironment* env, const WCHAR* queue, const CbyteBuf& item, LONG& seqNo);
  // Hands the connector the credentials (null: not given) or the log-off;
  // true when the request reached it. The connector answers the window later.
  virtual bool LogOn(CmEnvironment* env, HWND notify, const WCHAR* user, const WCHAR* password, const WCHAR* options);
  virtual bool LogOff(CmEnvironment* env, HWND notify);
  // After the wait for the answer: gives back the uses LogOn or LogOff held for it.
  virtual void EndLogOnOff(CmEnvironment*) {}
  // The seconds a log-on may take (0: the default).
  virtual LONG Timeout(CmEnvironment*) { return 0; }
  // The levels begun through this connector that the connection still holds
  // open (a form's release commits those its script left), or -1 when the
  // connection does not count them.
  virtual LONG OpenLevels(CmEnvironment*) { return -1; }

 protected:
  // Reports that this connection does not offer a call; false.
  static bool Unsupported(CmEnvironment* env, const WCHAR* method);
};

// The connector over an engine database connection (not owned).
class CvbaDbEngineConnector : public CvbaDbConnector {
 public:
  explicit CvbaDbEngineConnector(CDBConn* db) : m_pDb(db) {}
  bool BeginTrans(CmEnvironment* env) override;
  bool CommitTrans(CmEnvironment* env) override;
  bool RollbackTrans(CmEnvironment* env) override;
  bool Execute(CmEnvironment* env, const WCHAR* sql) override;
  bool SelectArray(CmEnvironment* env, const WCHAR* sql, CstrBuf& columns, CstrBuf& rows) override;
  bool SelectBytes(CmEnvironment* env, const WCHAR* sql, CbyteBuf& bytes) override;
  bool SelectList(CmEnvironment* env, const WCHAR* sql, LONG maxRows, bool allCols, bool normalize,
                  bool scaleDecimals, CstrBuf& list) override;

 private:
  // Adds the connection's last error to the list; returns ok.
  // `reason`: the failure's own text, when the connection's last error is not it.
  bool Outcome(CmEnvironment* env, bool ok, const WCHAR* method, const WCHAR* reason = nullptr);
  CDBConn* m_pDb;
};

// The connector over the environment's data connection at an index (its
// database connector acquired for each call).
std::unique_ptr<CvbaDbConnector> MakeDataConnector(int index);

class CvbaDB : public vx::DispatchObject<CvbaDB>, public CvbaLink, public CmDataRoad {
 public:
  static const vx::DispInterface kDispInterface;

  // Connection kinds the DB object serves.
  static constexpr LONG kKindTransactionDb = 2;
  static constexpr LONG kKindUserDb = 3;

  CvbaDB();
  ~CvbaDB() override;
  // Attached to an environment, the object is also its road to the data.
  CvbaLink& Attach(CmEnvironment* env) override;

  HRESULT BeginTrans(VARIANT* source, VARIANT_BOOL* ok);
  HRESULT CommitTrans(VARIANT* source, VARIANT_BOOL* ok);
  HRESULT Count(BSTR rows, VARIANT* count);
  HRESULT Execute(BSTR* sql, VARIANT* cols, VARIANT* rows, VARIANT* result);
  HRESULT Extract(BSTR cols, BSTR rows, SHORT recNo, VARIANT* fldNo, VARIANT* result);
  HRESULT LogOff(VARIANT* source, VARIANT_BOOL* ok);
  HRESULT LogOn(VARIANT* source, VARIANT* userId, VARIANT* password, VARIANT* options, VARIANT_BOOL* ok);
  HRESULT MakeList(BSTR* sql, VARIANT_BOOL rtnAllCols, VARIANT_BOOL normalize, VARIANT_BOOL scaleDecimals,
                   LONG maxRows, BSTR* list);
  HRESULT OpenResultset(BSTR* sql, LONG cursorType, LONG lockType, IDispatch** result);
  HRESULT RedirectDataSource(VARIANT* fromSource, VARIANT* toSource, VARIANT_BOOL* ok);
  HRESULT RollbackTrans(VARIANT* source, VARIANT_BOOL* ok);
  HRESULT SaveBitmap(BSTR tableName, BSTR fieldName, SAFEARRAY* data, VARIANT* whereClause, VARIANT_BOOL* ok);
  HRESULT UseDataSource(VARIANT* source, VARIANT_BOOL* ok);

  // ---- For the engine ----
  // A connection by number (1 and up) with its name, kind and connector.
  void AddConnection(LONG number, const WCHAR* name, LONG kind, std::unique_ptr<CvbaDbConnector> connector);
  // Commits the levels a script left open on a connection released as a whole.
  void ReleaseConn(LONG number);
  // Runs a statement for the engine; true when no error was recorded. A
  // statement that went through is written to the audit log.
  bool ExecuteText(const WCHAR* sql) override;
  // The first row of a query for the engine (U+0001 between its columns).
  bool ReadRow(const WCHAR* sql, CstrBuf& row) override;
  bool ReadScalar(const WCHAR* sql, CstrBuf& value) override;
  bool MakeListText(const WCHAR* sql, CstrBuf& list) override;
  // Waits for the connector's answer to a log-on or log-off (system message
  // 18) up to the timeout (0 or less: 10 s); 0 when the session ends meanwhile, else 1.
  LONG DefaultSource() const { return m_nDefaultSource; }
  // The connection UseDataSource chose (-1: none), held by the data connection layer.
  LONG SelectedSource() const;
  LONG Depth(LONG number) const;
  LONG LastElapsed() const { return m_nLastElapsed; }

 private:
  struct Connection {
    CstrBuf name;
    LONG kind = kKindUserDb;
    LONG depth = 0;
    // The pumping calls begun on the thread when the outermost level began:
    // code at the pump of a later call (a script event) cannot end a level.
    uint64_t levelsBegun = 0;
    bool loggedOn = false;
    std::unique_ptr<CvbaDbConnector> connector;
  };
  Connection* At(LONG number);
  // Takes the levels the connection still holds open as this connection's depth when fewer.
  void KeepLevels(Connection& c);
  // The environment's database connections (kinds 2 and 3) not known here yet
  // join under their numbers, served by their connectors (CvbaDbConn.cpp).
  void TakeDataConnections();
  // Any connection by name or number; -1 when none.
  LONG ResolveAny(const CstrBuf& source);
  // The kind of a connection here or in the data layer (-1: none).
  LONG KindOf(LONG number);
  // Makes the connection the one every SQL text runs on (-1: none).
  void Select(LONG number);
  // The connection an SQL text runs on: the selected one, else the one its
  // connection prefix names (the prefix taken out), else the default; then
  // its redirect. The text gets the environment's values substituted.
  LONG ResolveSql(CstrBuf& sql, bool substitute = true);
  // The connection a table reference (with its prefix) is written on.
  LONG ResolveTable(const WCHAR* table);
  // The database connection at the number, or null with the failure
  // reported: a connection of another kind is refused by the data layer (hr
  // S_OK), none at all is "invalid source specified" (E_INVALIDARG).
  Connection* Served(LONG number, const WCHAR* method, const WCHAR* parameter, HRESULT& hr);
  Connection* SqlConnection(CstrBuf& sql, const WCHAR* method, const WCHAR* parameter, HRESULT& hr,
                            bool substitute = true);
  // The first row of a query, U+0001 between its columns.
  bool ReadFirstRow(const WCHAR* sql, bool substitute, CstrBuf& row);
  // A user database by name or number, the default for an unknown or empty one.
  LONG ResolveUserDatabase(const CstrBuf& source);
  LONG Follow(LONG number);
  HRESULT InvalidSource(const WCHAR* method, const WCHAR* parameter);
  // Ends the innermost level: commit or rollback.
  HRESULT EndTrans(VARIANT* source, VARIANT_BOOL* ok, bool commit);
  void Trace(const WCHAR* argument, const WCHAR* method, LONG elapsed);
  LONG RunExecute(Connection& c, const WCHAR* sql, VARIANT* cols, VARIANT* rows);
  // Log-on and log-off: the connection, the request and the wait.
  HRESULT LogOnOff(VARIANT* source, bool on, const WCHAR* user, const WCHAR* password, const WCHAR* options,
                   VARIANT_BOOL* ok);

  std::map<LONG, Connection> m_Connections;
  LONG m_nDefaultSource = -1;
  LONG m_nTraceThreshold = 0;
  LONG m_nLastElapsed = 0;
  CmErrorInfo* ErrorRecord() override { return &m_ErrorInfo; }
  CmErrorInfo m_ErrorInfo;
  CmTraceInfo m_TraceInfo;
};
