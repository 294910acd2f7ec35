// One table at a time between a database connection and a table record of a
// data file (.bdf): export writes the record of a table or a query over it,
// import reads one record whole, checks every structure byte, and only then
// applies it in one database transaction, so a damaged file writes nothing.
//
// Table record: 01, name, create mode, data flag; a column section (02 with
// full definitions, or 03 with names only); when the data flag is set 04, rows
// of 06 and one VARIANT per column, 05; then 07.
#pragma once

#include <string>
#include <vector>

#include "data/CDBConn.h"
#include "data/CfileBuf.h"

class CmImpExp {
 public:
  struct Column {
    CstrBuf name;
    VARTYPE vt = VT_EMPTY;
    bool key = false;
    // Full definitions only: the engine's description of the column.
    SHORT dataType = 0, size = 0, flags = 0, precision = 0, scale = 0, nullable = 0;
    bool index = false;
  };
  struct Value {
    Value() { VariantInit(&v); }
    ~Value() { VariantClear(&v); }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    Value(Value&& other) noexcept : v(other.v) { other.v.vt = VT_EMPTY; }
    VARIANT v;
  };
  struct Table {
    CstrBuf name;
    BYTE createMode = 0;
    bool hasData = false;
    bool full = false;    // the column section holds full definitions
    DWORD signature = 0;  // of the full definitions, as the exporting engine described them
    std::vector<Column> columns;
    std::vector<std::vector<Value>> rows;
  };

  CmImpExp() = default;
  virtual ~CmImpExp() = default;
  CmImpExp(const CmImpExp&) = delete;
  CmImpExp& operator=(const CmImpExp&) = delete;

  // info: attributes separated by U+0001: 2 source table, 3 name written, 4 create
  // mode, 5 data flag, 10 row query (a select or a condition), 11 columns, 12 index
  // columns, 13 key columns, 14 trimmed columns (lists separated by commas).
  // A create mode other than 0 writes the columns' full definitions from the
  // engine's schema with their signature; mode 0 writes names and value types.
  bool Export(CDBConn* conn, const WCHAR* info, CfileBuf& file);
  // The first table record from the file's position; a name without a point is
  // qualified with db and owner (each empty one left out).
  bool ImportTable(CDBConn* conn, CfileBuf& file, const WCHAR* db, const WCHAR* owner);
  // One table record read and checked whole; false at the first missing or wrong byte.
  static bool ReadTableRecord(CfileBuf& file, Table& out);
  // The signature of a table's columns: a CRC-32 over data type, size, flags,
  // precision, scale and nullable of each, as 4 little-endian bytes apiece.
  static DWORD AddColumnSignature(DWORD crc, LONG dataType, LONG size, LONG flags, LONG precision, LONG scale,
                                  LONG nullable);
  // The signature of a table as the connection's schema describes it (0 when it has no columns).
  static DWORD TableSignature(CDBConn* conn, const WCHAR* table);
  // The VARIANT type that holds a column's values, by its data type.
  static VARTYPE MapType(LONG dataType);
  // The SQL type name that makes a column of the data type: the server names
  // of the desktop build (130 "text" in the Access dialect), or the local
  // database's, which its engines read back as the column's own type.
  static const WCHAR* TypeName(LONG dataType, bool serverNames, bool access);
  // A column's type as CREATE TABLE writes it, with its size or precision.
  static std::u16string ColumnType(const Column& column, bool serverNames, bool access);
  const WCHAR* GetErrorText() const { return m_strError.GetText(); }

 private:
  bool Fail(const WCHAR* text);
  bool Apply(CDBConn* conn, const Table& table, const WCHAR* name);
  bool CreateTable(CDBConn* conn, const Table& table, const WCHAR* name);
  static const WCHAR* ServerTypeName(LONG dataType, bool access);
  static const WCHAR* LocalTypeName(LONG dataType);

  CstrBuf m_strError;
};
