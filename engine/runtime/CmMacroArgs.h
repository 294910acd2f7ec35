// The parameters of a macro run: one element per value, each referring to a
// variable that holds the value as text, so that what the macro leaves in its
// (by-reference) arguments comes back to the caller. The script engine writes
// back through references only; a plain element would be a copy.
#pragma once

#include <vector>

#include "common/CstrBuf.h"
#include "common/VarArgs.h"
#include "platform/com/Com.h"

class CmMacroArgs {
 public:
  explicit CmMacroArgs(const std::vector<const WCHAR*>& texts) : m_values(texts.size()) {
    m_pArray = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(texts.size()));
    for (size_t i = 0; m_pArray && i < texts.size(); ++i) {
      VariantInit(&m_values[i]);
      SetVarString(&m_values[i], texts[i] ? texts[i] : u"");
      VARIANT& element = static_cast<VARIANT*>(m_pArray->pvData)[i];
      element.vt = VT_BYREF | VT_VARIANT;
      element.pvarVal = &m_values[i];
    }
  }
  ~CmMacroArgs() {
    if (m_pArray) SafeArrayDestroy(m_pArray);  // the references only
    for (VARIANT& v : m_values) VariantClear(&v);
  }
  CmMacroArgs(const CmMacroArgs&) = delete;
  CmMacroArgs& operator=(const CmMacroArgs&) = delete;

  // Null when memory ran out.
  SAFEARRAY* Array() const { return m_pArray; }
  LONG Count() const { return static_cast<LONG>(m_values.size()); }
  // Value i (0-based) as text; false (and empty) when the macro left something that is no text.
  bool Text(LONG i, CstrBuf& out) const {
    out.Empty();
    return i >= 0 && i < Count() && GetArgString(&m_values[static_cast<size_t>(i)], out);
  }

 private:
  std::vector<VARIANT> m_values;
  SAFEARRAY* m_pArray = nullptr;
};
