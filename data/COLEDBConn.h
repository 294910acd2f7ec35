// The connection of the OLE DB engine (engine type 2): SQL Server Compact
// database files reached through whichever Compact provider is registered on
// the device. Only published provider interfaces are used; a device without
// a provider answers false to every provider-bound operation.
// Its recordset and schema reader are COLEDBRecordset and COLEDBSchema.
#pragma once

#include "data/CDBConn.h"
#include "platform/oledb/OleDb.h"

class COLEDBConn : public CDBConn {
 public:
  COLEDBConn();
  ~COLEDBConn() override;

  CDBRecordset* CreateRecordset() override;
  CDBSchema* CreateSchema() override;
  bool BeginTrans() override;
  bool Close() override;
  bool CommitTrans() override;
  bool Execute(const WCHAR* sql) override;
  bool GetProviderObject(IUnknown** provider) override;
  bool GetDBMSName(CstrBuf& name) override;
  // Gathers every record of the thread's provider error object into the text
  // and answers false, so that a caller's walk ends after one call.
  bool GetError(bool first, LONG& nativeCode, LONG& code, CstrBuf& text) override;
  bool Create(bool replace, CstrBuf record) override;
  bool Open(CstrBuf record) override;
  bool RollbackTrans() override;

  // Finds the provider class for a ProgID, or for the first registered one of
  // the default list when the ProgID is empty.
  bool CreateProvider(const WCHAR* progId, CLSID& clsid);
  // A new command on the transaction session, or on a new session outside a
  // transaction. Releases whatever `command` held first.
  bool CreateCommandText(ICommandText** command);

  ULONG GetTransactionLevel() const { return m_nTransLevel; }
  bool InTransaction() const { return m_pTransaction != nullptr; }

 private:
  // Sets the error text to prefix + the thread's last error in lowercase hex.
  void SetLastErrorText(const WCHAR* prefix);
  // A new provider object of the class as the data source; failure leaves
  // the "Initialize provider" text.
  bool CreateDataSource(REFCLSID clsid, const WCHAR* progId);
  bool EndTransaction(bool commit);

  IDBInitialize* m_pDataSource;
  ITransactionLocal* m_pTransaction;
  ULONG m_nTransLevel;
};
