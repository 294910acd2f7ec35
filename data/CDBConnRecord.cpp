/*
 * Reads and writes typed values in one delimited record text. Each reader goes through GetField,
 * which fetches a numbered field as text, and then converts it to a number, a flag or decoded
 * hexadecimal pairs. Two fixed tables turn kind and subtype numbers into display names.
 */
#include "data/CDBConnRecord.h"


bool CDBConnRecord::GetField(int n, CstrBuf& out) {
  // Emptied first, so that earlier content of out cannot pass for the field's value.
  out.Empty();
  return out.GetField(m_strText.GetBuffer(), n);
}

int CDBConnRecord::GetInt(int n) {
  CstrBuf field;
  if (!GetField(n, field)) return 0;
  return static_cast<int>(field.ToLong());
}

bool CDBConnRecord::GetBool(int n) {
  CstrBuf field;
  if (!GetField(n, field)) return false;
  return field.IsTrue();
}

bool CDBConnRecord::GetHexText(int n, CstrBuf& out) {
  if (!GetField(n, out)) return false;
  return out.FromHex();
}

// The digits are made in a local copy, and a failed conversion stops before SetField, leaving the
// record as it was. "AB" is stored as "4142".
bool CDBConnRecord::SetHexText(int n, const WCHAR* text) {
  CstrBuf hex(text);
  return hex.ToHex() && SetField(n, hex.GetBuffer());
}

int CDBConnRecord::GetTimeout() {
  CstrBuf field;
  // The default replaces only a failed read; a stored "0" stays 0.
  if (!GetField(kTimeout, field)) return kDefaultTimeout;
  return static_cast<int>(field.ToLong());
}

const WCHAR* CDBConnRecord::KindName(int kind) {
  switch (kind) {
    case 1: return u"Application Database";
    case 2: return u"Transaction Database";
    case 3: return u"User Database";
    case 4: return u"Screen Mapping Connection";
    case 5: return u"Enterprise Connection";
    case 6: return u"WEB Service";
    default: return u"";
  }
}

const WCHAR* CDBConnRecord::SubtypeName(int subtype) {
  // 0 is a known number here, so a record without a subtype shows "Undefined", while gaps such as
  // 8 give the empty text.
  switch (subtype) {
    case 0: return u"Undefined";
    case 1: return u"Access";
    case 2: return u"DB2";
    case 3: return u"ODBC";
    case 4: return u"OleDB";
    case 5: return u"Oracle";
    case 6: return u"SQLite";
    case 7: return u"SQL Server";
    case 10: return u"SQL Server Compact 3.5";
    case 11: return u"SQL Server Compact 4.0";
    case 20: return u"TN3270";
    case 21: return u"TN5250";
    case 22: return u"VT220";
    case 23: return u"Windows Exe";
    case 24: return u"Windows Browser";
    case 30: return u"JDE World";
    case 31: return u"JDE Enterprise One";
    case 32: return u"Oracle EBS";
    case 33: return u"SAP R/3";
    case 34: return u"SAP Business One";
    case 35: return u"Dynamics";
    case 36: return u"Navision";
    case 37: return u"Axapta";
    case 50: return u"Web Services";
    default: return u"";
  }
}
