// What every script object of the engine library shares: the link to the
// running environment, the error record and how failures are reported to the
// environment's error list (which the SysErr object shows scripts), and the
// catch-all guard that keeps anything thrown inside a member from reaching
// the script engine.
//
// Error record fields as script objects fill them (CmErrorInfo, in record order):
//   number        kind (the category of App.LogErrorEx, else 0)
//   context2      first text (never set here)
//   source        "<script name>.<method text>"
//   context1      parameter (the argument that failed)
//   systemCode    error number
//   detailCode    native error
//   description   message
//   context3      user    context4 form    context5 module
//   detailNumber  line    context6 IP address    context7 device GUID
#pragma once

#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif
#include <string>
#include <string_view>
#include <utility>

#include "common/CmIPC.h"
#include "common/CstrBuf.h"
#include "engine/runtime/CmEnvironment.h"
#include "platform/com/Dispatch.h"

// Where a member calls GuardMember: its signature as the compiler writes it.
// clang 14 over libstdc++ 12 (the fuzz builds) has no std::source_location;
// there the member's bare name stands in.
#if defined(__cpp_lib_source_location)
using MemberSite = std::source_location;
#else
struct MemberSite {
  static constexpr MemberSite current(const char* function = __builtin_FUNCTION()) { return MemberSite{function}; }
  constexpr const char* function_name() const { return m_function; }
  const char* m_function;
};
#endif

// The environment link. Objects the environment makes are attached right
// after creation; objects scripts create attach themselves in Init.
class CvbaLink {
 public:
  CvbaLink() = default;
  virtual ~CvbaLink() = default;
  virtual CvbaLink& Attach(CmEnvironment* env) {
    m_pEnv = env;
    return *this;
  }
  CmEnvironment* Env() const { return m_pEnv; }

 protected:
  // Runs a member's body; anything thrown ends the member with S_OK and what
  // was already written, as scripts expect of every member. The reason is
  // kept: "<class>.<member>" (from where the member calls this) and the
  // exception's text go into the object's error record, the environment's
  // error list and the error log.
  template <class F>
  HRESULT GuardMember(F&& body, MemberSite where = MemberSite::current()) noexcept {
    return GuardMember(m_pEnv, ErrorRecord(), std::forward<F>(body), where);
  }
  // The same for a static member, which names the environment and record.
  template <class F>
  static HRESULT GuardMember(CmEnvironment* env, CmErrorInfo* record, F&& body,
                             MemberSite where = MemberSite::current()) noexcept {
    try {
      return body();
    } catch (...) {
      MemberFailed(env, record, where.function_name());
      return S_OK;
    }
  }
  // The record a member's failure goes into: the object's own where it keeps
  // one; without one (null) the failure still reaches the error list and the log.
  virtual CmErrorInfo* ErrorRecord() { return nullptr; }

  CmEnvironment* m_pEnv = nullptr;

 private:
  // Inside GuardMember's catch; function is the member's signature as the
  // compiler writes it.
  static void MemberFailed(CmEnvironment* env, CmErrorInfo* record, const char* function) noexcept;
};

// The engine object's environment, when pDisp is the engine object; else null.
CmEnvironment* EnvironmentOf(IDispatch* engineObject);

// Reports one failure: the record is cleared, given the source (script name,
// ".", the method text without a leading get_/put_), the parameter and the
// description (translated through the message table unless told otherwise),
// and a copy is queued to the environment's error list.
void ReportScriptError(CmEnvironment* env, CmErrorInfo& record, const WCHAR* scriptName, const WCHAR* method,
                       const WCHAR* parameter, const WCHAR* text, bool translate = true);

// "Class::Member" of a signature as the compiler writes it
// ("HRESULT CvbaSM::get_Value(VARIANT*)" gives "CvbaSM::get_Value").
std::u16string MemberOfSignature(const char* function);

// The text of an optional VARIANT argument (missing: empty); false when it
// cannot be read as text.
bool ArgText(const VARIANT* arg, CstrBuf& out);
// Whether the caller passed an optional argument at all (an empty variable
// counts as passed; only the left-out slot does not).
inline bool Given(const VARIANT* arg) { return arg && !(arg->vt == VT_ERROR && arg->scode == DISP_E_PARAMNOTFOUND); }
// A by-value result Var of a text or an integer.
void ResultText(VARIANT* result, const WCHAR* text);
void ResultLong(VARIANT* result, LONG value);
// A BSTR result, replacing what the slot held.
void ResultBstr(BSTR* result, const WCHAR* text);
inline const WCHAR* TextOf(BSTR b) { return b ? b : u""; }
inline VARIANT_BOOL VBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// Pick-list texts: a selection value keeps no row or group mark (U+0002
// becomes U+0003, U+0001 and U+0004 go); a column text loses every mark of
// code 1 to 4, "|" becomes a column break (U+0002), and it is trimmed when asked.
std::u16string PickSelectionText(const WCHAR* text);
std::u16string PickColumnText(const WCHAR* text, bool trim = false);
// Whole texts equal without regard to ASCII case.
bool SameTextNoCase(std::u16string_view a, std::u16string_view b);
