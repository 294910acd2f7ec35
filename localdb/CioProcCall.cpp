/*
 * Turns parameter definitions into the parameters of a command and moves values in and out by the
 * index of the definition. Add, directly or through AddDefined, has to run first: it fills
 * m_positions, which ApplyInputs and WriteOutputs look up through Position. Both of those work on
 * items of kind 5, whose index counts definitions from 0 and not command parameters.
 */
#include "localdb/CioProcCall.h"

#include "common/VarArgs.h"
#include "platform/base/Utf16.h"
#include "platform/com/Com.h"

bool CioProcCall::IsTextParam(LONG type) { return type == 8 || type == 129 || type == 130 || (type >= 200 && type <= 203); }

bool CioProcCall::InitialValue(const Param& p, VARIANT& value) {
  VariantInit(&value);
  // The bit test takes direction 3 as an input as well as 1. WriteOutputs skips only 1, so a
  // parameter of direction 3 both starts with a null and is written back.
  if (p.direction & 1) {
    if (p.dataType == 13) return false;
    if (IsTextParam(p.dataType)) {
      value.vt = VT_BSTR;
      value.bstrVal = nullptr;
    } else {
      value.vt = VT_NULL;
    }
  } else {
    value.vt = VT_ERROR;
    value.scode = DISP_E_PARAMNOTFOUND;
  }
  return true;
}

bool CioProcCall::Add(CDBCommand& command, const std::vector<Param>& params) {
  m_positions.assign(params.size(), -1);
  LONG next = 0;
  for (size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    if (p.dataType == CioSchemaForms::kResultHolder) continue;
    VARIANT value;
    if (!InitialValue(p, value)) continue;
    const bool ok = command.AddCallParameter(next, p.direction, p.dataType, p.size, p.precision, p.scale, &value);
    VariantClear(&value);
    if (!ok) return false;
    // The counter moves only for a parameter the command took: with three definitions, the second
    // an input of type 13, the map becomes 0, -1, 1.
    m_positions[i] = next++;
  }
  return true;
}

bool CioProcCall::AddDefined(CDBCommand& command, const std::vector<CioSchemaForms::Param>& defs) {
  std::vector<Param> params;
  for (const auto& d : defs) params.push_back({d.direction, d.dataType, d.size, d.precision, d.scale});
  return Add(command, params);
}

void CioProcCall::ApplyInputs(CDBCommand& command, const std::vector<CioSchemaForms::ValueItem>& items) const {
  for (const auto& item : items) {
    if (item.kind != 5 || item.index < 0) continue;
    const LONG position = Position(static_cast<size_t>(item.index));
    if (position < 0) continue;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(item.text.c_str());
    command.SetParameter(position, &value);  // a refused value shows in the call's outcome
    VariantClear(&value);
  }
}

void CioProcCall::WriteOutputs(CDBCommand& command, const std::vector<CioSchemaForms::Param>& defs,
                               const WCHAR* columns, const WCHAR* rows, CbyteBuf& out) const {
  for (size_t j = 0; j < defs.size(); ++j) {
    const auto& d = defs[j];
    if (d.direction == 1) continue;
    CstrBuf text;
    if (d.dataType == CioSchemaForms::kResultHolder) {
      if (WStrCmpI(d.name.c_str(), u"SP_COLUMNS") == 0)
        text.SetText(columns ? columns : u"");
      else if (WStrCmpI(d.name.c_str(), u"SP_ROWS") == 0)
        text.SetText(rows ? rows : u"");
      else
        continue;
    } else {
      const LONG position = Position(j);
      if (position < 0) continue;
      VARIANT value;
      VariantInit(&value);
      const bool read = command.GetParameter(position, &value) && GetArgString(&value, text);
      VariantClear(&value);
      if (!read) continue;
    }
    // The same layout ReadValueList takes for kind 5: a byte, a short index, a text. The index is
    // the definition's, so skipped parameters do not shift it.
    out.WriteByte(5);
    out.WriteShort(static_cast<int>(j));
    out.WriteString(text.GetText());
  }
}
