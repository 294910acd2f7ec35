// JDEProcOpt: the processing options of a JD Edwards program version. The
// option names come from the application's processing-option template (a
// schema object "<program>.<version>"), the values from the ERP's versioned
// processing-option table, read as one "|"-separated text through a database
// connection. Every put of ProgramId or Version loads the list afresh.
#pragma once

#include <string>
#include <vector>

#include "engine/script/CvbaConnUse.h"
#include "engine/script/CvbaObject.h"

class CvbaJDEProcOpt : public vx::DispatchObject<CvbaJDEProcOpt>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;

  HRESULT put_ProgramId(BSTR id);
  HRESULT get_ProgramId(BSTR* out);
  HRESULT put_Version(BSTR version);
  HRESULT get_Version(BSTR* out);
  HRESULT get_TemplateId(BSTR* out);
  HRESULT get_Count(VARIANT* out);
  HRESULT get_Value(VARIANT* id, VARIANT* out);
  HRESULT get_ParamName(LONG index, BSTR* out);
  HRESULT Init(IDispatch* engine);

  // The statement that reads a version's values; every text between
  // apostrophes has its apostrophes doubled.
  static std::u16string ValuesSql(const WCHAR* fields, const WCHAR* program, const WCHAR* version);
  // The option values of the data column's bytes: UTF-8 when the second byte
  // is not 0, else UTF-16 up to its NUL.
  static std::u16string DecodeValues(const BYTE* bytes, size_t length);

 private:
  struct ProcOptValue {
    std::u16string name;
    std::u16string value;
  };
  bool LoadOptions();
  bool Fail(const WCHAR* method, const WCHAR* format, const WCHAR* a = nullptr, const WCHAR* b = nullptr);

  CstrBuf m_strProgramId, m_strVersion, m_strTemplateId;
  std::vector<ProcOptValue> m_Options;
  CmErrorInfo* ErrorRecord() override { return &m_ErrorInfo; }
  CmErrorInfo m_ErrorInfo;
  CmTraceInfo m_TraceInfo;
};
