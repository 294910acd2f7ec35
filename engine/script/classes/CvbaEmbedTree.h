// The parameter tree of an embedded procedure call and its byte forms: the
// schema's structures (structure 0 is the parameter list, structure n the
// column list of nested table n), the values (a scalar text or a nested
// table of rows), the parameter blob sent to the connector and the reading
// of the blob it sends back.
//
// Parameter blob (record encoding: 2-byte big-endian integers; strings as a
// 4-byte length counting a NUL, the UTF-8 bytes, the NUL): records of a code
// byte and a 2-byte 0-based index.
//   1 disabled parameter     6 key field            5 scalar value, then the string
//   2 table starts; then per row: 4 row, the row's values (5 and 2 ... 3 with
//     column indexes); 3 (no index) ends the table
// Codes 1 and 6 come first, then the values of the parameters in order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/CbyteBuf.h"
#include "platform/base/WinTypes.h"

struct CvbaSchemaColumn {
  std::u16string name;
  BYTE structure = 0;  // 0 scalar, n: a table of structure n
  bool disabled = false;
  bool keyField = false;
};

struct CvbaSchemaStruct {
  int number = 0;
  size_t cursor = 0;  // where the last name was found: scripts read columns in order
  std::vector<CvbaSchemaColumn> columns;
  // 1-based position of a column by number text or name (no case), 0 when none.
  int Find(const std::u16string& id);
};

struct CvbaParamTable;

struct CvbaParamValue {
  std::u16string text;
  std::unique_ptr<CvbaParamTable> table;  // set for a column of a structure
};

// A row's values are made once from the structure's columns and never resized,
// so a value's address stays while its row lives.
struct CvbaParamRow {
  std::vector<CvbaParamValue> values;
};

struct CvbaParamTable {
  BYTE structure = 0;
  std::vector<std::unique_ptr<CvbaParamRow>> rows;
};

class CvbaParamTree {
 public:
  // The most rows a table takes, as any list.
  static constexpr size_t kMaxRows = 10000;
  // Deeper nesting than this is refused in returned blobs.
  static constexpr int kMaxDepth = 64;

  // Builds structures and empty values from a schema object record; false
  // (and an empty tree) when the record has no parameter list shape.
  void Load(const std::u16string& record);
  void Clear();

  CvbaSchemaStruct* Struct(int number);
  std::vector<CvbaSchemaStruct>& Structs() { return m_structs; }
  std::vector<CvbaParamValue>& Values() { return m_values; }

  // A new value for a column (an empty table of its structure when it has one).
  static void InitValue(CvbaParamValue& v, const CvbaSchemaColumn& column);
  // Row n (1-based) of a table, appended (with empty values) up to n when
  // grow is set; null when it is missing, n is 0 or beyond kMaxRows.
  CvbaParamRow* RowOf(CvbaParamTable& table, size_t n, bool grow);

  // The parameter blob of the tree; kind 100 writes key fields, 102 disabled ones.
  void WriteBlob(int kind, CbyteBuf& out);
  // Reads a returned blob by its structure. Only top-level scalar records
  // (code 5 outside any table) are handed back, as (parameter index, text).
  // False for a blob that is not well formed; then nothing is handed back.
  static bool ReadReply(const BYTE* data, size_t length, std::vector<std::pair<int, std::u16string>>& scalars);

 private:
  void WriteTable(CvbaParamTable& table, CbyteBuf& out);
  std::vector<CvbaSchemaStruct> m_structs;
  std::vector<CvbaParamValue> m_values;
};
