// The parameters of a procedure call and where each sits in the command.
//
// A call describes its parameters by definition (a procedure form) or by the
// script's parameter objects. Not every one becomes a command parameter:
// result holders (SP_COLUMNS, SP_ROWS) and inputs of type 13 (an object the
// command cannot take) are left out. The map keeps, for every definition,
// its command position or -1, so values and results go to the parameter they
// belong to however many were left out before it.
#pragma once

#include <vector>

#include "common/CbyteBuf.h"
#include "data/CDBConn.h"
#include "localdb/CioSchemaForms.h"

class CioProcCall {
 public:
  struct Param {
    LONG direction = 1;
    LONG dataType = 0;
    LONG size = 0;
    LONG precision = 0;
    LONG scale = 0;
  };

  // The value a parameter starts with: a null text for text types, VT_NULL
  // for other inputs, "missing" for outputs; false for an input of type 13,
  // which takes no parameter.
  static bool InitialValue(const Param& p, VARIANT& value);
  static bool IsTextParam(LONG type);

  // Adds each parameter in order; a definition that takes none maps to -1.
  // False when the command refused one.
  bool Add(CDBCommand& command, const std::vector<Param>& params);
  // Result holders take no parameter either.
  bool AddDefined(CDBCommand& command, const std::vector<CioSchemaForms::Param>& defs);

  // The command position of definition i, -1 when it has none.
  LONG Position(size_t i) const { return i < m_positions.size() ? m_positions[i] : -1; }
  const std::vector<LONG>& Positions() const { return m_positions; }

  // Sets the value of every kind 5 item whose definition has a parameter.
  void ApplyInputs(CDBCommand& command, const std::vector<CioSchemaForms::ValueItem>& items) const;
  // Kind 5 items for every definition that is not a pure input: the result
  // holders get the result's columns or rows, others the parameter's value as
  // text. A parameter whose value cannot be read is left out.
  void WriteOutputs(CDBCommand& command, const std::vector<CioSchemaForms::Param>& defs, const WCHAR* columns,
                    const WCHAR* rows, CbyteBuf& out) const;

 private:
  std::vector<LONG> m_positions;
};
