/*
 * Gives scripts access to the error list held by the environment and to the session's user, form,
 * device address and GUID. The class keeps no records itself: the indexed properties look a record
 * up through At, while AddError fills a new one and queues it in the environment. AddError and
 * GetEnv also ask the script engine where the calling script stands, through CallersPosition and
 * ParseCallersLine. With no environment attached, the reading members answer with empty text or 0
 * instead of failing.
 */
#include "engine/script/classes/CvbaErr.h"

#include <string>

#include "common/VarArgs.h"
#include "engine/script/EnvTypeLib.h"
#include "platform/script/ScriptEngine.h"

namespace {

using vx::Get;
using vx::Method;

// The numbers are DISPIDs that callers may have bound to, so an existing one must keep its member.
// 7 and 12 to 100 are not assigned in this table.
constexpr vx::DispMember kMembers[] = {
    Method<&CvbaErr::AddError>(1, u"AddError(ErrNo As Long, NativeError As Long, sDesc As String)"),
    Method<&CvbaErr::Clear>(2, u"Clear()"),
    Get<&CvbaErr::get_Count>(3, u"Count As Variant"),
    Get<&CvbaErr::get_Description>(4, u"Description(Optional ByRef Index As Variant) As String"),
    Get<&CvbaErr::get_NativeError>(5, u"NativeError(Optional ByRef Index As Variant) As Variant"),
    Get<&CvbaErr::get_Number>(6, u"Number(Optional ByRef Index As Variant) As Variant"),
    Get<&CvbaErr::get_IpAddress>(8, u"IpAddress As String"),
    Get<&CvbaErr::get_UserName>(9, u"UserName As String"),
    Get<&CvbaErr::get_AppName>(10, u"AppName As String"),
    Get<&CvbaErr::get_DevGUID>(11, u"DevGUID As String"),
    Method<&CvbaErr::ActiveUser>(101, u"ActiveUser(ByRef sFormId As String, ByRef sUserId As String, "
                                      u"ByRef sIpAddr As String, ByRef sGUID As String)"),
    Method<&CvbaErr::GetEnv>(104, u"GetEnv(ByRef sUserId As String, ByRef sFormId As String, ByRef sModuleId As "
                                  u"String, ByRef iLineNo As Long, ByRef sIpAddr As String, ByRef sGUID As String)"),
};

// These four accept a null environment and give empty text for it, so the members below can pass
// m_pEnv unchecked.
const WCHAR* AppId(CmEnvironment* env) { return env ? env->m_strFormName.GetText() : u""; }
const WCHAR* UserId(CmEnvironment* env) { return env ? env->m_strUserId.GetText() : u""; }
const WCHAR* IpText(CmEnvironment* env) { return env ? env->m_strDeviceAddress.GetText() : u""; }
const WCHAR* DevGuid(CmEnvironment* env) { return env ? env->m_strDeviceGuid.GetText() : u""; }

}  // namespace

const vx::DispInterface CvbaErr::kDispInterface{"5E2A7C31-0500-7662-6145-525200000000"_guid, u"_vbaErr", kMembers,
                                                &kVexloEnvLib, TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL};

// The result points into the environment's list, so use it before anything adds to or clears that
// list.
const CmErrorInfo* CvbaErr::At(VARIANT* index) const {
  if (!m_pEnv) return nullptr;
  LONG i = 0;
  // An index that cannot be converted to a number counts as 0 and so selects the first record.
  if (index && !VarIsMissing(index) && !GetArgLong(index, i)) i = 0;
  // Index 2 becomes position 1, the second record, while 0 and 1 both end at position 0. A
  // negative index is left as it is and refused by the range check below.
  if (i > 0) --i;
  const auto& list = m_pEnv->Errors();
  if (i < 0 || static_cast<size_t>(i) >= list.size()) return nullptr;
  return &list[static_cast<size_t>(i)];
}

void CvbaErr::ParseCallersLine(const WCHAR* text, CstrBuf& module, LONG& line) {
  module.Empty();
  line = 0;
  std::u16string s = text ? text : u"";
  size_t open = s.find(u'[');
  size_t close = open == std::u16string::npos ? std::u16string::npos : s.find(u']', open);
  if (close == std::u16string::npos) return;
  std::u16string inner = s.substr(open + 1, close - open - 1);
  size_t bar = inner.find(u'|');
  // Without a bar, bar is npos and substr takes the whole bracket text as the name.
  std::u16string name = inner.substr(0, bar);
  std::u16string clean;
  for (char16_t c : name)
    if (c != u'*') clean += c;
  module.SetText(clean.c_str());
  size_t hash = inner.find(u'#');
  if (hash == std::u16string::npos) return;
  LONG n = 0;
  size_t p = hash + 1;
  while (p < inner.size() && inner[p] == u' ') ++p;
  bool negative = p < inner.size() && inner[p] == u'-';
  if (negative) ++p;
  for (; p < inner.size() && inner[p] >= u'0' && inner[p] <= u'9'; ++p) {
    // The test comes before the multiplication: n is at most 100000000 here, so the next value is
    // at most 1000000009 and still fits a LONG.
    if (n > 100000000) break;  // a line number, never more
    n = n * 10 + (inner[p] - u'0');
  }
  line = negative ? -n : n;
}

void CvbaErr::CallersPosition(CstrBuf& module, LONG& line) const {
  module.Empty();
  line = 0;
  if (!m_pEnv) return;
  IScriptEngine2* engine = m_pEnv->m_ScriptHost.ScriptEngine();
  if (!engine) return;
  BSTR where = nullptr;
  BSTR expr = SysAllocString(u"CallersLine(-1)");
  if (SUCCEEDED(engine->Evaluate(expr, &where))) ParseCallersLine(where, module, line);
  SysFreeString(expr);
  // where starts as null and SysFreeString accepts null, so this also holds when the evaluation
  // returned nothing.
  SysFreeString(where);
}

// A first record whose own number is 0 gives the same result as an empty list. Pass null for text
// when the description is not needed.
LONG CvbaErr::FirstErrorNumber(CmEnvironment* env, CstrBuf* text) {
  if (text) text->Empty();
  if (!env || env->Errors().empty()) return 0;
  const CmErrorInfo& first = env->Errors().front();
  if (text) text->SetText(first.description.GetText());
  return first.systemCode;
}

// Besides the script's two numbers and description, the record carries the user in context3, the
// form in context4, the module in context5, the address in context6, the GUID in context7 and the
// script line in detailNumber. Without an environment the record is dropped and the call still
// succeeds.
HRESULT CvbaErr::AddError(LONG errNo, LONG nativeError, BSTR desc) {
  return GuardMember([&] {
    CmErrorInfo record;
    record.systemCode = errNo;
    record.detailCode = nativeError;
    record.description.SetText(TextOf(desc));
    record.context3.SetText(UserId(m_pEnv));
    record.context4.SetText(AppId(m_pEnv));
    record.context6.SetText(IpText(m_pEnv));
    record.context7.SetText(DevGuid(m_pEnv));
    CallersPosition(record.context5, record.detailNumber);
    if (m_pEnv) m_pEnv->QueueError(record);
    return S_OK;
  });
}

// Empties the environment's shared list, so records queued by other objects go as well as those
// from AddError.
HRESULT CvbaErr::Clear() {
  return GuardMember([&] {
    if (m_pEnv) m_pEnv->ClearErrors();
    return S_OK;
  });
}

HRESULT CvbaErr::get_Count(VARIANT* count) {
  return GuardMember([&] {
    ResultLong(count, m_pEnv ? static_cast<LONG>(m_pEnv->Errors().size()) : 0);
    return S_OK;
  });
}

// An index past the end gives empty text and S_OK, so a script sees no error for it.
HRESULT CvbaErr::get_Description(VARIANT* index, BSTR* text) {
  return GuardMember([&] {
    const CmErrorInfo* r = At(index);
    ResultBstr(text, r ? r->description.GetText() : u"");
    return S_OK;
  });
}

HRESULT CvbaErr::get_NativeError(VARIANT* index, VARIANT* value) {
  return GuardMember([&] {
    const CmErrorInfo* r = At(index);
    ResultLong(value, r ? r->detailCode : 0);
    return S_OK;
  });
}

// 0 stands both for a missing record and for a record numbered 0; compare the index with Count to
// tell them apart.
HRESULT CvbaErr::get_Number(VARIANT* index, VARIANT* value) {
  return GuardMember([&] {
    const CmErrorInfo* r = At(index);
    ResultLong(value, r ? r->systemCode : 0);
    return S_OK;
  });
}

HRESULT CvbaErr::get_IpAddress(BSTR* text) {
  ResultBstr(text, IpText(m_pEnv));
  return S_OK;
}
HRESULT CvbaErr::get_UserName(BSTR* text) {
  ResultBstr(text, UserId(m_pEnv));
  return S_OK;
}
HRESULT CvbaErr::get_AppName(BSTR* text) {
  ResultBstr(text, AppId(m_pEnv));
  return S_OK;
}
HRESULT CvbaErr::get_DevGUID(BSTR* text) {
  ResultBstr(text, DevGuid(m_pEnv));
  return S_OK;
}

// The form comes before the user here, but GetEnv takes the user first. All these parameters are
// BSTR pointers, so the compiler will not notice a swap.
HRESULT CvbaErr::ActiveUser(BSTR* formId, BSTR* userId, BSTR* ipAddr, BSTR* guid) {
  return GuardMember([&] {
    ResultBstr(formId, AppId(m_pEnv));
    ResultBstr(userId, UserId(m_pEnv));
    ResultBstr(ipAddr, IpText(m_pEnv));
    ResultBstr(guid, DevGuid(m_pEnv));
    return S_OK;
  });
}

HRESULT CvbaErr::GetEnv(BSTR* userId, BSTR* formId, BSTR* moduleId, LONG* lineNo, BSTR* ipAddr, BSTR* guid) {
  return GuardMember([&] {
    CstrBuf module;
    LONG line = 0;
    CallersPosition(module, line);
    ResultBstr(userId, UserId(m_pEnv));
    ResultBstr(formId, AppId(m_pEnv));
    ResultBstr(moduleId, module.GetText());
    // The line is stored directly rather than through a Result helper, so null is checked here.
    if (lineNo) *lineNo = line;
    ResultBstr(ipAddr, IpText(m_pEnv));
    ResultBstr(guid, DevGuid(m_pEnv));
    return S_OK;
  });
}
