// The command and catalog of the desktop database engine.
//
// CADOCommand is a statement with parameters over our ADO stand-in: input
// values take the place of the statement's '?' markers as escaped literals.
// Its error texts name the parameter by its position.
//
// CADOCatalog is an ADOX catalog bound to the connection: a table is selected
// by name and a column of it may be told to allow zero-length texts.
#pragma once

#include "data/CDBConn.h"
#include "platform/ado/Ado.h"

class CADOCommand : public CDBCommand {
 public:
  bool Open(CDBConn* conn, const WCHAR* text) override;
  bool Close() override;
  bool SetCommandText(const WCHAR* text) override;
  bool AddParameter(const WCHAR* name, LONG dataType, LONG direction, LONG size) override;
  bool SetParameter(LONG index, VARIANT* value) override;
  bool GetParameter(LONG index, VARIANT* value) override;
  LONG GetParameterCount() override;
  bool Execute() override;
  // Runs the command into a recordset of this engine.
  bool ExecuteRecordset(CDBRecordset* recordset) override;
  LONG GetRecordsAffected() override { return m_nAffected; }
  bool Refresh() override;
  bool OpenCall(CDBConn* conn, const WCHAR* text, LONG commandType, LONG timeout, bool prepared) override;
  bool AddCallParameter(LONG index, LONG direction, LONG dataType, LONG size, LONG precision, LONG scale,
                        VARIANT* value) override;
  LONG GetParameterDirection(LONG index) override;
  // As Execute, for a stored procedure.
  bool ExecuteProc();

 private:
  bool Report(const WCHAR* what, LONG index);
  std::unique_ptr<vx::ado::Command> m_pCommand;
  CDBConn* m_pConn = nullptr;
  LONG m_nAffected = 0;
};

class CADOCatalog : public CDBCatalog {
 public:
  bool Open(CDBConn* conn) override;
  bool Close() override;
  bool SelectTable(const WCHAR* table);
  bool AllowZeroLength(const WCHAR* column);

 private:
  std::unique_ptr<vx::ado::Catalog> m_pCatalog;
  CstrBuf m_strTable;  // the selected table; empty when none
};
