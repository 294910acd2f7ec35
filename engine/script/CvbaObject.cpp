/*
 * Carries script failures to the environment's error list and converts arguments, results and
 * pick-list texts on their way between scripts and the engine. An exception caught by GuardMember
 * reaches MemberFailed, which takes class and member from the signature and passes them to
 * ReportScriptError with the exception's text. The conversion helpers keep no state; they read
 * null text as empty and ignore a null result slot.
 */
#include "engine/script/CvbaObject.h"

#include "common/Check.h"
#include "common/CmCommon.h"
#include "common/VarArgs.h"
#include "engine/runtime/ioMC.h"

CmEnvironment* EnvironmentOf(IDispatch* engineObject) {
  if (!engineObject) return nullptr;
  auto* engine = dynamic_cast<ioMC*>(engineObject);
  return engine ? &engine->Environment() : nullptr;
}

// The record is cleared before it is filled, so nothing of an earlier failure stays in it. With a
// null env it is still filled but not queued.
void ReportScriptError(CmEnvironment* env, CmErrorInfo& record, const WCHAR* scriptName, const WCHAR* method,
                       const WCHAR* parameter, const WCHAR* text, bool translate) {
  record.Clear();
  record.SetSource(scriptName, method);
  record.context1.SetText(parameter ? parameter : u"");
  const WCHAR* message = text ? text : u"";
  record.description.SetText(translate ? g_Common.TranslateText(message) : message);
  if (env) env->QueueError(record);
}

std::u16string MemberOfSignature(const char* function) {
  std::string_view text(function ? function : "");
  // The parameter list goes first, because its own spaces would otherwise mislead the search for
  // the last space. A bare name without either mark passes through whole.
  text = text.substr(0, text.find('('));
  size_t space = text.rfind(' ');
  if (space != std::string_view::npos) text.remove_prefix(space + 1);
  return std::u16string(text.begin(), text.end());
}

void CvbaLink::MemberFailed(CmEnvironment* env, CmErrorInfo* record, const char* function) noexcept {
  // Building the report can throw as well, and an exception leaving this noexcept function would
  // end the process.
  try {
    std::u16string where = MemberOfSignature(function);
    // The last "::" divides, so A::B::get_X gives object "A::B" and member "get_X".
    size_t cut = where.rfind(u"::");
    std::u16string object = cut == std::u16string::npos ? u"" : where.substr(0, cut);
    std::u16string member = cut == std::u16string::npos ? where : where.substr(cut + 2);
    CmErrorInfo spare;
    if (!record) record = &spare;
    ReportScriptError(env, *record, object.c_str(), member.c_str(), u"", vx::CurrentExceptionText().c_str(), false);
    vx::LogCaught(record->source.GetText());
  } catch (...) {
    vx::LogCaught(u"CvbaLink::MemberFailed");
  }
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

std::u16string PickSelectionText(const WCHAR* text) {
  std::u16string out;
  for (const WCHAR* p = text ? text : u""; *p; ++p) {
    if (*p == 0x0001 || *p == 0x0004) continue;
    out += *p == 0x0002 ? u'\x0003' : *p;
  }
  return out;
}

std::u16string PickColumnText(const WCHAR* text, bool trim) {
  std::u16string out;
  for (const WCHAR* p = text ? text : u""; *p; ++p) {
    // Incoming marks are dropped before "|" is turned into U+0002, so the breaks in the result
    // come from "|" alone.
    if (*p >= 1 && *p <= 4) continue;
    out += *p == u'|' ? u'\x0002' : *p;
  }
  if (trim) {
    size_t a = out.find_first_not_of(u' ');
    size_t b = out.find_last_not_of(u' ');
    out = a == std::u16string::npos ? u"" : out.substr(a, b - a + 1);
  }
  return out;
}

// Only a to z are folded (97 - 32 = 65), whatever the locale; accented letters must match exactly.
bool SameTextNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}
