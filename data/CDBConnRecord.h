// The connection record: the text that describes one data connection (and the
// application database itself). Its fields are separated by U+0004 and
// numbered from 1; the configuration edits it, the engine stores it as the
// SysFile object "DataConn" + n, the database engines read it when they open a
// database, and data connections pass it unchanged to their connectors. A
// field the record does not hold reads as the empty text (numbers then read as
// 0, flags as false). Fields not named here pass on unchanged.
#pragma once

#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"

// Connection kinds (field 1).
enum CDBConnKind : int {
  kConnApplicationDb = 1,
  kConnTransactionDb = 2,
  kConnUserDb = 3,
  kConnScreenMapping = 4,
  kConnEnterprise = 5,
  kConnWebService = 6,
};

// Subtypes (field 2); the database engines read them as their dialect code.
enum CDBConnSubtype : int {
  kSubUndefined = 0,
  kSubAccess = 1,
  kSubDB2 = 2,
  kSubODBC = 3,
  kSubOleDB = 4,
  kSubOracle = 5,
  kSubSQLite = 6,
  kSubSQLServer = 7,
  kSubSqlCe35 = 10,
  kSubSqlCe40 = 11,
};

// Database engine types (field 35).
enum CDBEngineType : int { kEngineADO = 0, kEngineOLEDB = 2, kEngineSQLite = 3 };

class CDBConnRecord {
 public:
  // Field numbers in use.
  static constexpr int kKind = 1;
  static constexpr int kSubtype = 2;
  static constexpr int kSourceName = 3;
  static constexpr int kReserved = 4;  // 0 as the engine and the configuration write it
  static constexpr int kUserId = 5;
  static constexpr int kPassword = 6;  // pairs of hexadecimal digits
  static constexpr int kOpenOption = 8;
  static constexpr int kPooled = 9;
  static constexpr int kConnectionText = 27;
  static constexpr int kEngineType = 35;
  static constexpr int kReconnectCodes = 38;
  static constexpr int kDatabaseFile = 40;
  static constexpr int kScreenOption58 = 58;
  static constexpr int kProvider = 60;
  static constexpr int kScreenOption76 = 76;
  static constexpr int kCreateMissing = 77;
  static constexpr int kScramblerKey = 84;  // pairs of hexadecimal digits
  static constexpr int kTimeout = 88;

  static constexpr int kDefaultTimeout = 10;

  CDBConnRecord() = default;
  explicit CDBConnRecord(const WCHAR* text) { m_strText.SetText(text); }
  virtual ~CDBConnRecord() = default;

  bool SetText(const WCHAR* text) { return m_strText.SetText(text); }
  const WCHAR* GetText() { return m_strText.GetBuffer(); }
  CstrBuf& Buffer() { return m_strText; }

  // Field n as text (empty when the record does not hold it).
  bool GetField(int n, CstrBuf& out);
  // Sign and leading decimal digits; 0 for an empty field.
  int GetInt(int n);
  // Empty or beginning with '0': false (as every reader of these records has it).
  bool GetBool(int n);
  // A field of hexadecimal digit pairs decoded into characters 0..255.
  bool GetHexText(int n, CstrBuf& out);

  bool SetField(int n, const WCHAR* text) { return m_strText.SetField(n, text); }
  bool SetInt(int n, int value) { return m_strText.SetFieldInt(n, value); }
  bool SetBool(int n, bool value) { return m_strText.SetField(n, value ? u"1" : u"0"); }
  // Stores the text's characters (low 8 bits) as hexadecimal digit pairs.
  bool SetHexText(int n, const WCHAR* text);

  int GetKind() { return GetInt(kKind); }
  int GetSubtype() { return GetInt(kSubtype); }
  int GetEngineType() { return GetInt(kEngineType); }
  int GetOpenOption() { return GetInt(kOpenOption); }
  bool IsPooled() { return GetBool(kPooled); }
  bool GetCreateMissing() { return GetBool(kCreateMissing); }
  int GetTimeout();
  bool GetDatabaseFile(CstrBuf& out) { return GetField(kDatabaseFile, out); }
  bool GetPassword(CstrBuf& out) { return GetHexText(kPassword, out); }

  // The texts the script object model shows; empty for unknown numbers.
  static const WCHAR* KindName(int kind);
  static const WCHAR* SubtypeName(int subtype);

 private:
  CstrBuf m_strText;
};
