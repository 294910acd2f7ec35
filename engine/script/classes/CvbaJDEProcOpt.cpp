/*
 * Loads a program version's option names and values and serves them to scripts by position or
 * name. A put of ProgramId or Version stores the text and runs LoadOptions, which takes the names
 * from a schema record and then the values from a database row, pairing the two by position. An
 * environment must be attached before the first put, by Init or otherwise, or the load fails.
 * Failures are reported through Fail, and the getters read what the last load left in m_Options.
 */
#include "engine/script/classes/CvbaJDEProcOpt.h"

#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "engine/script/EnvTypeLib.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"

namespace {

using vx::Get;
using vx::Method;
using vx::Put;
using J = CvbaJDEProcOpt;

// Put and Get of one property share a DISPID, as COM expects. Value has DISPID 0, the default
// member, so a script can leave out its name.
constexpr vx::DispMember kMembers[] = {
    Put<&J::put_ProgramId>(1, u"ProgramId As String"),
    Get<&J::get_ProgramId>(1, u"ProgramId As String"),
    Put<&J::put_Version>(2, u"Version As String"),
    Get<&J::get_Version>(2, u"Version As String"),
    Get<&J::get_TemplateId>(3, u"TemplateId As String"),
    Get<&J::get_Count>(4, u"Count As Variant"),
    Get<&J::get_Value>(0, u"Value(vId As Variant) As Variant"),
    Get<&J::get_ParamName>(5, u"ParamName(Index As Long) As String"),
    Method<&J::Init>(6, u"Init(pDisp As Object)"),
};

constexpr LONG kSchemaTable = 5;
constexpr const WCHAR* kLoad = u"CvbaJDEProcOpt::LoadOptions";

// A text quoted between apostrophes stays one literal whatever it holds.
std::u16string Quoted(const WCHAR* text) {
  std::u16string out;
  for (const WCHAR* p = text ? text : u""; *p; ++p) {
    out += *p;
    // O'Neil becomes O''Neil. The caller adds the enclosing apostrophes, and null gives empty
    // text.
    if (*p == u'\'') out += u'\'';
  }
  return out;
}

bool AllDigits(const std::u16string& s) {
  // Nine digits at most keep the later stol within a 32-bit long. A longer digit text is looked up
  // as a name instead.
  if (s.empty() || s.size() > 9) return false;
  for (char16_t c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

}  // namespace

const vx::DispInterface CvbaJDEProcOpt::kDispInterface{"5E2A7C31-0500-7662-6156-616C00000000"_guid,
                                                       u"_vbaJDEProcOpt", kMembers, &kVexloEnvLib,
                                                       TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

// An engine that yields no environment leaves the present link untouched, and the call still
// reports success.
HRESULT CvbaJDEProcOpt::Init(IDispatch* engine) {
  if (CmEnvironment* env = EnvironmentOf(engine)) Attach(env);
  return S_OK;
}

// fields holds up to four parts separated by \x01: table, program column, version column and data
// column. An empty or absent part takes its default, so with no fields, program P1 and version V1
// give: select VRPODATA from F983051 where VRPID = 'P1' and VRVERS = 'V1'.
std::u16string CvbaJDEProcOpt::ValuesSql(const WCHAR* fields, const WCHAR* program, const WCHAR* version) {
  static const WCHAR* const kDefaults[] = {u"F983051", u"VRPID", u"VRVERS", u"VRPODATA"};
  std::vector<std::u16string> given = CmDynArray::SplitList(fields ? fields : u"", u'\x0001');
  std::u16string f[4];
  for (size_t i = 0; i < 4; ++i) f[i] = i < given.size() && !given[i].empty() ? given[i] : kDefaults[i];
  return u"select " + f[3] + u" from " + f[0] + u" where " + f[1] + u" = '" + Quoted(program) + u"' and " + f[2] +
         u" = '" + Quoted(version) + u"'";
}

std::u16string CvbaJDEProcOpt::DecodeValues(const BYTE* bytes, size_t length) {
  if (!bytes || length == 0) return u"";
  // A single byte has no second byte to test and is read as UTF-8.
  if (length < 2 || bytes[1] != 0) return Utf8ToUtf16(std::string(reinterpret_cast<const char*>(bytes), length));
  std::u16string out;
  // Pairs are read low byte first: 41 00 42 00 (hex) gives "AB". An odd byte at the end is
  // ignored.
  for (size_t i = 0; i + 1 < length; i += 2) {
    char16_t c = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    if (c == 0) break;
    out += c;
  }
  return out;
}

// Returns false in every case, so LoadOptions can report and leave in one statement. Null
// arguments are formatted as empty text.
bool CvbaJDEProcOpt::Fail(const WCHAR* method, const WCHAR* format, const WCHAR* a, const WCHAR* b) {
  CstrBuf text;
  text.Format(format, a ? a : u"", b ? b : u"");
  ReportScriptError(m_pEnv, m_ErrorInfo, u"ProcOpt", method, m_strProgramId.GetText(), text.GetText(), false);
  return false;
}

// Starts from an empty option list and error list, so errors found afterwards belong to this load.
// An empty program is a success with no options, which lets a script set Version before ProgramId.
bool CvbaJDEProcOpt::LoadOptions() {
  m_Options.clear();
  if (!m_pEnv) return false;
  m_pEnv->ClearErrors();
  if (m_strProgramId.IsEmpty()) return true;
  std::u16string id;
  // With no version given, the first schema whose id starts with the program and a dot supplies
  // the names. The result is split into rows at \x01 and into fields at \x02, and the first field
  // of the first row is the id.
  if (m_strVersion.IsEmpty()) {
    CstrBuf list;
    std::u16string where = u"where id like '" + Quoted(m_strProgramId.GetText()) + u".%'";
    m_pEnv->m_Host.Select(kSchemaTable, where.c_str(), true, list);
    id = CmDynArray::SplitFields(CmDynArray::SplitFields(list.GetText(), u'\x0001')[0], u'\x0002')[0];
    if (id.empty()) return Fail(kLoad, u"Processing option schema not found for '%s'", m_strProgramId.GetText());
  } else {
    id = std::u16string(m_strProgramId.GetText()) + u"." + m_strVersion.GetText();
  }
  CstrBuf record;
  m_pEnv->m_Host.ReadData(kSchemaTable, id.c_str(), &record, nullptr, nullptr);
  if (record.IsEmpty()) return Fail(kLoad, u"Processing option schema not found for '%s'", id.c_str());
  std::vector<std::u16string> attrs = CmDynArray::SplitFields(record.GetText(), u'\x0001');
  m_strTemplateId.SetText(attrs.size() > 2 ? attrs[2].c_str() : u"");
  // Attribute 13 lists the options separated by \x02, and the part before the first \x03 of each
  // is its name. Values start empty, and a failure further down leaves the names in the list with
  // empty values.
  if (attrs.size() > 13)
    for (const std::u16string& value : CmDynArray::SplitList(std::u16string_view(attrs[13]), u'\x0002'))
      m_Options.push_back({CmDynArray::SplitFields(value, u'\x0003')[0], u""});
  // Without a version there is no row to select, so the names alone count as a complete load.
  if (m_strVersion.IsEmpty()) return true;

  CstrBuf sql(ValuesSql(m_pEnv->m_strProcOptFields.GetText(), m_strProgramId.GetText(), m_strVersion.GetText()).c_str());
  int index = -1;
  // Without a data environment the statement stays as built and index stays -1.
  if (CioDataEnv* data = DataEnvOf(m_pEnv)) CmDataServices(data).ResolveSQL(sql, index);
  if (!ConnectionAt(m_pEnv, index)) return Fail(kLoad, u"No database connection found!");
  CvbaConnUse use(m_pEnv);
  if (!use.Database(index) || !use.DB()) return Fail(kLoad, u"Database not available!");
  vx::BstrText statement(sql.GetText());  // freed even when the connector throws
  SAFEARRAY* bytes = nullptr;
  DWORD start = GetTickCount();
  use.DB()->GetBinaryField(statement.Get(), &bytes, ErrSink(m_pEnv));
  // The unsigned subtraction gives the right duration even when the tick counter wraps between the
  // two readings.
  TraceSlowCall(m_TraceInfo, nullptr, u"GetBinaryField", sql.GetText(), static_cast<LONG>(GetTickCount() - start),
                CmDynArray::Shared().GetGroupInt(GetEnvProps().GetText(), 92, 0));
  // The bytes have already been fetched, so the connection is given back before they are decoded.
  use.Release();
  LONG n = bytes ? SafeArrayCount(bytes) : 0;
  // DecodeValues copies the text out, so this must come before the array is destroyed.
  std::u16string text = n > 0 ? DecodeValues(static_cast<const BYTE*>(bytes->pvData), static_cast<size_t>(n)) : u"";
  if (bytes) SafeArrayDestroy(bytes);
  if (n <= 0) return Fail(kLoad, u"Processing option data field is empty!");
  std::vector<std::u16string> fields = CmDynArray::SplitFields(text, u'|');
  // Pairing is by position alone: with three options, "1|N" sets the first to "1" and the second
  // to "N" and leaves the third empty. Values beyond the last option are dropped.
  for (size_t i = 0; i < m_Options.size() && i < fields.size(); ++i) m_Options[i].value = fields[i];
  return true;
}

// The load uses whatever Version is already set, so moving to another program and version loads
// twice, the first time with the new program and the old version. The new id is kept even when the
// load fails.
HRESULT CvbaJDEProcOpt::put_ProgramId(BSTR id) {
  return GuardMember([&]() -> HRESULT {
    m_strProgramId.SetText(TextOf(id));
    return LoadOptions() ? S_OK : E_INVALIDARG;
  });
}
HRESULT CvbaJDEProcOpt::put_Version(BSTR version) {
  return GuardMember([&]() -> HRESULT {
    m_strVersion.SetText(TextOf(version));
    return LoadOptions() ? S_OK : E_INVALIDARG;
  });
}
HRESULT CvbaJDEProcOpt::get_ProgramId(BSTR* out) { ResultBstr(out, m_strProgramId.GetText()); return S_OK; }
HRESULT CvbaJDEProcOpt::get_Version(BSTR* out) { ResultBstr(out, m_strVersion.GetText()); return S_OK; }
HRESULT CvbaJDEProcOpt::get_TemplateId(BSTR* out) { ResultBstr(out, m_strTemplateId.GetText()); return S_OK; }
HRESULT CvbaJDEProcOpt::get_Count(VARIANT* out) {
  ResultLong(out, static_cast<LONG>(m_Options.size()));
  return S_OK;
}

HRESULT CvbaJDEProcOpt::get_ParamName(LONG index, BSTR* out) {
  // The result is emptied before the 1-based index is checked, so a refused index still gives
  // empty text.
  ResultBstr(out, u"");
  if (index < 1 || static_cast<size_t>(index) > m_Options.size()) return E_INVALIDARG;
  ResultBstr(out, m_Options[static_cast<size_t>(index) - 1].name.c_str());
  return S_OK;
}

// A text of one to nine digits is a 1-based position and anything else a name compared without
// case. An option whose name is such a number can therefore be reached by position only. An empty
// list answers E_FAIL, an unknown option E_INVALIDARG.
HRESULT CvbaJDEProcOpt::get_Value(VARIANT* id, VARIANT* out) {
  return GuardMember([&]() -> HRESULT {
    ResultText(out, u"");
    CstrBuf text;
    if (!ArgText(id, text)) return E_INVALIDARG;
    const WCHAR* method = u"CvbaJDEProcOpt::get_Value";
    if (m_Options.empty()) {
      Fail(method, u"Processing option data not found for '%s.%s'!", m_strProgramId.GetText(), m_strVersion.GetText());
      return E_FAIL;
    }
    std::u16string wanted = text.GetText();
    if (AllDigits(wanted)) {
      long n = std::stol(Utf16ToUtf8(wanted));
      if (n < 1 || static_cast<size_t>(n) > m_Options.size()) {
        // The message counts from 0: a request for 12 in a list of 10 reports '11'.
        std::u16string shown = Utf8ToUtf16(std::to_string(n - 1));
        Fail(method, u"Requested value for parameter '%s' not found!", shown.c_str());
        return E_INVALIDARG;
      }
      ResultText(out, m_Options[static_cast<size_t>(n) - 1].value.c_str());
      return S_OK;
    }
    // When names repeat, the first in template order wins.
    for (const ProcOptValue& o : m_Options)
      if (SameTextNoCase(o.name, wanted)) {
        ResultText(out, o.value.c_str());
        return S_OK;
      }
    Fail(method, u"Parameter '%s' not found!", wanted.c_str());
    return E_INVALIDARG;
  });
}
