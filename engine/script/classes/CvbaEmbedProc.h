// EmbeddedProc: a call of a schema object the application describes once (a
// database procedure, a table with methods, a macro): scripts name it, fill
// its parameters (scalars, or tables and structures that nest), run it through
// the connector of its connection and read the parameters back. Nested tables
// are handed out as EmbeddedParam objects (CvbaEmbedParam.h), which keep this
// object alive and are refused once its tree was replaced.
#pragma once

#include "engine/script/CvbaConnUse.h"
#include "engine/script/CvbaObject.h"
#include "engine/script/classes/CvbaEmbedTree.h"
#include "interfaces/IioERP.h"

class CvbaEmbedProc : public vx::DispatchObject<CvbaEmbedProc>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;
  // The version of schema objects this engine writes.
  static constexpr const WCHAR* kSchemaVersion = u"5.0.8.15";

  CvbaEmbedProc();

  HRESULT get_Param(VARIANT* paramId, VARIANT* colId, LONG row, VARIANT* out);
  HRESULT put_Param(VARIANT* paramId, VARIANT* colId, LONG row, VARIANT* value);
  HRESULT get_DataSource(BSTR* out);
  HRESULT put_DataSource(BSTR text);
  HRESULT get_DebugLog(BSTR* out);
  HRESULT put_DebugLog(BSTR text);
  HRESULT get_LogMode(LONG* out);
  HRESULT put_LogMode(LONG mode);
  HRESULT get_Name(BSTR* out);
  HRESULT put_Name(BSTR name);
  HRESULT get_ParamEx(VARIANT* paramId, VARIANT* colId, LONG row, IDispatch** out);
  HRESULT get_QueueName(BSTR* out);
  HRESULT put_QueueName(BSTR text);
  HRESULT get_QueueOffline(VARIANT_BOOL* out);
  HRESULT put_QueueOffline(VARIANT_BOOL v);
  HRESULT get_QueueSeqNo(LONG* out);
  HRESULT Clear();
  HRESULT ColumnCount(VARIANT* paramId, VARIANT* out);
  HRESULT ColumnName(VARIANT* paramId, LONG index, BSTR* out);
  HRESULT DisableParam(VARIANT* paramId, VARIANT_BOOL disabled);
  HRESULT Execute(VARIANT_BOOL* ok);
  HRESULT ExecuteMethod(BSTR method, VARIANT_BOOL* ok);
  HRESULT ParamCount(VARIANT* out);
  HRESULT ParamName(LONG index, BSTR* out);
  HRESULT Queue(VARIANT_BOOL* ok);
  HRESULT RowCount(VARIANT* paramId, VARIANT* out);
  HRESULT SetKeyFields(VARIANT* params, VARIANT_BOOL* ok);
  HRESULT Init(IDispatch* engine);

  // ---- For EmbeddedParam objects ----
  // A parameter or column id as a script gave it (a name or a number), as text.
  static std::u16string IdText(const VARIANT* id);
  // Changes whenever the tree is replaced or deleted; a handle made before is stale.
  ULONG Generation() const { return m_nGeneration; }
  CvbaParamTree& Tree() { return m_tree; }
  // Reports under "CvbaEmbedParamEx::<method>" with this object's name.
  HRESULT Report(const WCHAR* method, HRESULT code, const WCHAR* format, ...);
  // Makes the EmbeddedParam of a cell's nested table.
  HRESULT MakeParam(int structure, CvbaParamValue* value, const CbyteBuf& path, IDispatch** out);

  // The result structure of the last enterprise call, read by element paths.
  bool HasResult() const { return static_cast<bool>(m_pResult); }
  std::u16string ResultField(const CbyteBuf& path);
  LONG ResultRows(const CbyteBuf& path);

  LONG Kind() const { return m_nKind; }
  LONG LastElapsed() const { return m_nLastElapsed; }

 private:
  // Parameter and (for a table) column of a script's ids; reports and
  // answers E_INVALIDARG when they do not fit the member.
  HRESULT Locate(const WCHAR* method, VARIANT* paramId, VARIANT* colId, LONG row, int& param, int& column);
  HRESULT ReportV(const WCHAR* method, HRESULT code, const WCHAR* format, va_list args);
  // The table parameter a member names: its structure; reports under method.
  HRESULT TableParam(const WCHAR* method, VARIANT* paramId, bool capitalised, int& param, CvbaSchemaStruct*& s);
  // The values as a by-value array of texts (tables as empty texts).
  SAFEARRAY* ValuesArray();
  bool RunMacro(const WCHAR* name);
  HRESULT ExecuteMacro(VARIANT_BOOL* ok);
  // Screen-mapping connections of this subtype run their macros themselves.
  static constexpr int kConnectorMacroSubtype = 25;
  HRESULT CallConnector(int kind, const WCHAR* method, VARIANT_BOOL* ok);
  void ApplyReply(const CbyteBuf& blob);
  void CheckVersion();
  bool ReadSchema(const WCHAR* name);

  CstrBuf m_strName, m_strDataSource, m_strDebugLog, m_strQueueName, m_strVersion, m_strRecord;
  CbyteBuf m_Schema;
  LONG m_nKind = 0, m_nLogMode = 0, m_nQueueSeqNo = 0;
  bool m_bQueueOffline = false;
  CvbaParamTree m_tree;
  vx::ComPtr<IioSAPStruct> m_pResult;
  ULONG m_nGeneration = 1;
  LONG m_nDbTraceThreshold = 0, m_nErpTraceThreshold = 0, m_nLastElapsed = 0;
  CmErrorInfo* ErrorRecord() override { return &m_ErrorInfo; }
  CmErrorInfo m_ErrorInfo;
  CmTraceInfo m_TraceInfo;
};
