// The desktop database engine (engine type 0): the engine-neutral classes over
// our ADO stand-in (platform/ado), for data sources whose connection record
// carries an ADO connection string (field 27).
//
// CADOConn holds one ADO connection. Its errors are ADO's ordered error list,
// walked with GetError (first = true starts the walk, false goes on until
// false comes back); the walk ends with ClearErrors(true), Open, Close and
// every recordset open on the connection, so errors are read before those.
//
// The password of the record (field 6, kept as reversible hex) and any secret
// of the connection string are never written into an error text: the
// connection string shows with its secrets masked, and a provider text that
// repeats the password shows it masked too.
#pragma once

#include <string>

#include "data/CDBConn.h"
#include "platform/ado/Ado.h"

class CADOConn : public CDBConn {
 public:
  CADOConn();
  ~CADOConn() override;

  CDBCatalog* CreateCatalog() override;
  CDBCommand* CreateCommand() override;
  CDBRecordset* CreateRecordset() override;
  CDBSchema* CreateSchema() override;
  bool BeginTrans() override;
  bool Close() override;
  bool CommitTrans() override;
  bool Execute(const WCHAR* sql) override;
  bool GetProviderObject(IUnknown** provider) override;
  bool GetDBMSName(CstrBuf& name) override;
  bool GetError(bool first, LONG& nativeCode, LONG& code, CstrBuf& text) override;
  // Opens; when that fails, creates the database from the same connection
  // string and opens again. `replace` is not used: ADO sources are never replaced.
  bool Create(bool replace, CstrBuf record) override;
  bool Open(CstrBuf record) override;
  bool RollbackTrans() override;

  // Ends the error walk; with `all` the connection's errors are dropped too.
  void ClearErrors(bool all);
  // The stand-in's connection (not add-ref'd), null when none is held.
  vx::ado::Connection* GetConnectionObject() const { return m_pConnection.Get(); }
  // A text with every secret of the connection masked.
  std::u16string Scrub(const std::u16string& text) const;

  // Empties field 27 when field 60 names the 32-bit ACE provider's ProgID and
  // the provider registered for it is the 32-bit build ("(x86)" in its server path).
  static void FindAceProvider(CstrBuf& record);

 private:
  vx::ComPtr<vx::ado::Connection> m_pConnection;
  size_t m_nNextError;
  bool m_bWalking;
  CstrBuf m_strConnText;   // field 27 of the last record opened
  std::u16string m_secret;  // the decoded password, only to mask it in texts
};
