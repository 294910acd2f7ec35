// Table and procedure descriptions as the engine keeps them between calls:
// the schema record (a dynamic-array text: attributes by U+0001, values by
// U+0002, sub-values by U+0003) that GetTableSchema and GetProcedureSchema
// hand out, its compact binary forms, and the readers of those forms and of
// the value lists that CallSQL and CallEmbedded take.
//
// Binary forms (big-endian numbers, strings with a 4-byte length that counts
// the terminating NUL):
//   table      byte 100, int n, per column: name, SQL name, short maximum
//              length, bool use, quote text, bool nullable, short data type,
//              bool allow-empty
//   procedure  byte 101, int n, per parameter: name, short data type, short
//              size, byte precision, byte scale, byte direction
//   options    byte 110, byte 30, int n, per option: name, short number,
//              short page, short sequence, short 0, short 0
// Value list items: a kind byte; 1, 2 and 4 carry a short; 5 a short index
// and a string; 6 a short index; any other kind nothing more.
#pragma once

#include <string>
#include <vector>

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "data/CDBConn.h"

class CioSchemaForms {
 public:
  static constexpr BYTE kTableForm = 100;
  static constexpr BYTE kProcForm = 101;
  static constexpr BYTE kOptionsForm = 110;
  static constexpr LONG kResultHolder = -17;  // data type of SP_COLUMNS and SP_ROWS
  static constexpr const WCHAR* kFormatVersion = u"5.0.8.15";

  struct Column {
    std::u16string name;
    std::u16string sqlName;
    LONG maxLength = 0;  // 0: no limit
    bool use = true;
    std::u16string quote;
    bool nullable = true;
    LONG dataType = 0;
    bool allowEmpty = false;
    std::u16string value;
    bool key = false;
  };

  struct Param {
    std::u16string name;
    LONG dataType = 0;
    LONG size = 0;
    LONG precision = 0;
    LONG scale = 0;
    LONG direction = 1;  // 1 in, 2 out, 3 in and out, 4 return value
  };

  struct ValueItem {
    BYTE kind = 0;
    LONG index = 0;
    std::u16string text;
  };

  // What a schema record says about its connection.
  struct Source {
    const WCHAR* id = u"";          // attribute 1
    const WCHAR* sourceName = u"";  // attribute 2
    LONG engineType = 0;            // attribute 4
    bool access = false;            // dates quoted with "#"
  };

  // ---- Readers (false on a wrong lead byte or data cut short) ----
  static bool ReadTableForm(CbyteBuf& form, std::vector<Column>& columns);
  static bool ReadProcForm(CbyteBuf& form, std::vector<Param>& params);
  // Every item to its end; false (items read so far kept) when an item is cut short.
  static bool ReadValueList(CbyteBuf& list, std::vector<ValueItem>& items);

  // ---- Schema records from the engine's lists ----
  // The columns list of one table (schema already open) with its key names.
  static void TableRecord(CDBSchema& columns, const std::vector<std::u16string>& keys, const Source& source,
                          CstrBuf& record);
  // The offset that numbers a procedure's parameters from 1: 1 when one of
  // them reports position 0 (a list that counts from 0), else 0.
  static LONG PositionOffset(CDBSchema& params, bool convert);
  // The parameters list of one procedure (schema already open), each at its
  // position plus the offset; SP_COLUMNS and SP_ROWS are appended after the
  // highest number. convert: the engine's numbers are OLE DB's (Oracle).
  static void ProcRecord(CDBSchema& params, LONG offset, bool convert, const Source& source, CstrBuf& record);
  // One processing option: its text made one word, its page and sequence.
  static void AddOption(CstrBuf& record, int number, const WCHAR* text, int page, int sequence);
  // "print picking list" -> "PrintPickingList".
  static std::u16string OptionIdentifier(const WCHAR* text);
  static void StartRecord(CstrBuf& record, const WCHAR* attr1, const WCHAR* sourceName, const WCHAR* attr3,
                          LONG engineType, BYTE kind);

  // ---- Binary forms of a record ----
  static bool TableForm(const WCHAR* record, CbyteBuf& out);
  static bool ProcForm(const WCHAR* record, CbyteBuf& out);
  static bool OptionsForm(const WCHAR* record, CbyteBuf& out);

  // Data types that are dates and times, and those with a text quote.
  static bool IsDateType(LONG type);
  static bool IsTextType(LONG type);
  // A column's maximum length as the record keeps it: 0 (no limit) for none
  // reported and for lengths above what a short can carry.
  static LONG RecordLength(LONG length);
};
