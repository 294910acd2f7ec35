#include "engine/script/CvbaObject.h"

#include "common/CmCommon.h"
#include "common/VarArgs.h"
#include "engine/runtime/ioMC.h"

CmEnvironment* EnvironmentOf(IDispatch* engineObject) {
  if (!engineObject) return nullptr;
  auto* engine = dynamic_cast<ioMC*>(engineObject);
  return engine ? &engine->Environment() : nullptr;
}

void ReportScriptError(CmEnvironment* env, CmErrorInfo& record, const WCHAR* scriptName, const WCHAR* method,
                       const WCHAR* parameter, const WCHAR* text, bool translate) {
  record.Clear();
  record.SetSource(scriptName, method);
  record.context1.SetText(parameter ? parameter : u"");
  const WCHAR* message = text ? text : u"";
  record.description.SetText(translate ? g_Common.TranslateText(message) : message);
  if (env) env->QueueError(record);
}

bool ArgText(const VARIANT* arg, CstrBuf& out) {
  out.Empty();
  if (!arg || VarIsMissing(arg)) return true;
  return GetArgString(arg, out);
}

void ResultText(VARIANT* result, const WCHAR* text) {
  if (result) SetVarString(result, text ? text : u"");
}

void ResultLong(VARIANT* result, LONG value) {
  if (result) SetVarLong(result, value);
}

void ResultBstr(BSTR* result, const WCHAR* text) {
  if (result) AssignBstr(result, text ? text : u"");
}
