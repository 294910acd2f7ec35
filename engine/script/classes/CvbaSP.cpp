/*
 * Funnels three script methods into one shared body, Call, which resolves the connection from the
 * command text, runs the procedure through the database connector and copies the outputs back. The
 * methods differ in the call method, the function flag and whether they take column and row texts.
 * Errors gather in the environment, which Call clears at the start and counts around the connector
 * call to decide whether an audit entry is due.
 */
#include "engine/script/classes/CvbaSP.h"

#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "engine/script/EnvTypeLib.h"
#include "platform/kernel/Clock.h"

namespace {

using vx::Method;

constexpr vx::DispMember kMembers[] = {
    Method<&CvbaSP::CallAction>(1, u"CallAction(Command As String, ParamArray Params()) As Variant"),
    Method<&CvbaSP::CallProc>(2, u"CallProc(Command As String, Options As String, ByRef Cols As Variant, "
                                 u"ByRef Rows As Variant, ParamArray Params()) As Variant"),
    Method<&CvbaSP::CallSelect>(3, u"CallSelect(Command As String, ByRef Cols As Variant, ByRef Rows As Variant, "
                                   u"ParamArray Params()) As Variant"),
};

// Only a string Variant is read; any other type counts as empty, with no conversion. The pointer
// refers to the argument's own string, so it must not be kept beyond the call.
const WCHAR* TextArg(vx::DispCall& call, UINT i) {
  VARIANT& v = call.Arg(i);
  return v.vt == VT_BSTR && v.bstrVal ? v.bstrVal : u"";
}

}  // namespace

const vx::DispInterface CvbaSP::kDispInterface{"5E2A7C31-0500-7662-6153-500000000000"_guid, u"_vbaSP", kMembers,
                                               &kVexloEnvLib,
                                               TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

CvbaSP::CvbaSP() { m_nTraceThreshold = CmDynArray::Shared().GetGroupInt(GetEnvProps().GetText(), 92, 0); }

// Reads just the first two letters, in either case. The first picks the method, the second marks a
// function with R or Y: "or" gives Open and true, "s" gives OpenArray and false. A is a function
// whatever follows. An unknown first letter gives an empty method but keeps the second letter's
// flag.
void CvbaSP::MethodOf(const WCHAR* options, CstrBuf& method, bool& isFunction) {
  const WCHAR* o = options ? options : u"";
  WCHAR first = o[0] >= u'a' && o[0] <= u'z' ? static_cast<WCHAR>(o[0] - 32) : o[0];
  // The second character is read only when the first is not the terminator, so an empty text is
  // not read past its end.
  WCHAR second = first && o[1] >= u'a' && o[1] <= u'z' ? static_cast<WCHAR>(o[1] - 32) : (first ? o[1] : 0);
  isFunction = second == u'R' || second == u'Y';
  switch (first) {
    case u'A':
      method.SetText(u"Exec");
      isFunction = true;
      break;
    case u'O':
      method.SetText(u"Open");
      break;
    case u'S':
      method.SetText(u"OpenArray");
      break;
    default:
      method.Empty();
      break;
  }
}

HRESULT CvbaSP::Call(const WCHAR* member, const WCHAR* command, const WCHAR* method, bool isFunction, VARIANT* cols,
                     VARIANT* rows, VARIANT& params, VARIANT& result) {
  // The outputs get their defaults before anything can fail, so each early return leaves -1 and
  // empty texts and not values from an earlier call.
  SetVarLong(&result, -1);
  if (cols) PutArgString(cols, u"");
  if (rows) PutArgString(rows, u"");
  if (m_pEnv) m_pEnv->ClearErrors();
  CstrBuf text(command);
  // ResolveCommand may change both the text and the index, so the connection test and the call
  // below must use them and not the original command.
  int index = -1;
  CioDataEnv* data = DataEnvOf(m_pEnv);
  if (data) {
    CmDataServices services(data);
    services.ResolveCommand(text, index);
  }
  if (!ConnectionAt(m_pEnv, index)) {
    CstrBuf source(u"CvbaSP::");
    source.Append(member);
    ReportScriptError(m_pEnv, m_ErrorInfo, u"SP", source.GetText(), command, u"invalid source specified", false);
    return E_INVALIDARG;
  }
  CvbaConnUse use(m_pEnv);
  if (!use.Database(index) || !use.DB()) return S_OK;
  BSTR sCmd = SysAllocString(text.GetText());
  BSTR sMethod = SysAllocString(method);
  BSTR sCols = nullptr, sRows = nullptr;
  // Parameters that are not an array of Variants are passed on as a null array.
  SAFEARRAY* values = params.vt == (VT_ARRAY | VT_VARIANT) ? params.parray : nullptr;
  // The audit keeps the values as they went in.
  SAFEARRAY* before = nullptr;
  // The connector writes output values into this same array, so the audit needs a copy taken
  // beforehand. It is made only while auditing is on.
  if (values && m_pEnv && m_pEnv->m_nAuditCalls != 0) SafeArrayCopy(values, &before);
  const size_t errors = m_pEnv ? m_pEnv->Errors().size() : 0;
  DWORD start = GetTickCount();
  use.DB()->CallSP(sCmd, sMethod, VBool(isFunction), &values, &sCols, &sRows, &result, ErrSink(m_pEnv));
  m_nLastElapsed = static_cast<LONG>(GetTickCount() - start);
  // The name is copied while the connection is still in use, because the audit needs it after the
  // release.
  const CstrBuf source(use.Conn()->GetSourceName());
  use.Release();
  // Only a call that went through is an entry of the audit log.
  if (m_pEnv && m_pEnv->m_nAuditCalls != 0 && m_pEnv->Errors().size() == errors)
    m_pEnv->AuditCall(source.GetText(), text.GetText(), u"", before);
  if (before) SafeArrayDestroy(before);
  // A connector that handed back another array: that one goes back to the caller.
  if (params.vt == (VT_ARRAY | VT_VARIANT)) params.parray = values;
  TraceSlowCall(m_TraceInfo, u"SP", member, u"", m_nLastElapsed, m_nTraceThreshold);
  if (cols) PutArgString(cols, TextOf(sCols));
  if (rows) PutArgString(rows, TextOf(sRows));
  SysFreeString(sCmd);
  SysFreeString(sMethod);
  SysFreeString(sCols);
  SysFreeString(sRows);
  return S_OK;
}

HRESULT CvbaSP::CallAction(vx::DispCall& call) {
  return GuardMember([&] {
    return Call(u"CallAction", TextArg(call, 0), u"Exec", true, nullptr, nullptr, call.Arg(1), call.Result());
  });
}

// The one entry where the script chooses the call method. The local buffer holds the method text
// for as long as Call runs.
HRESULT CvbaSP::CallProc(vx::DispCall& call) {
  return GuardMember([&] {
    CstrBuf method;
    bool isFunction = false;
    MethodOf(TextArg(call, 1), method, isFunction);
    return Call(u"CallProc", TextArg(call, 0), method.GetText(), isFunction, &call.Arg(2), &call.Arg(3),
                call.Arg(4), call.Result());
  });
}

HRESULT CvbaSP::CallSelect(vx::DispCall& call) {
  return GuardMember([&] {
    return Call(u"CallSelect", TextArg(call, 0), u"Exec", true, &call.Arg(1), &call.Arg(2), call.Arg(3),
                call.Result());
  });
}
