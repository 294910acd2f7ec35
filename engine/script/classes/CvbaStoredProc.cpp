/*
 * Runs one database command with typed parameters and keeps its record set for the script. The
 * parameter list grows on demand: asking for an index makes that parameter object and the lower
 * ones still lacking. Execute drops the previous results, lends the parameter array to the
 * connector, then takes back the array and the record set. The column and row texts are not built
 * there; the first read of either fetches both through a second connector call. Both connector
 * calls are timed, and a command that succeeds can be audited with its input values.
 */
#include "engine/script/classes/CvbaStoredProc.h"

#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "engine/script/EnvTypeLib.h"
#include "platform/com/Activation.h"
#include "platform/kernel/Clock.h"

namespace {

using vx::Get;
using vx::Method;
using vx::Put;
using P = CvbaStoredParam;
using S = CvbaStoredProc;

// Each Get and Put pair shares one id, which makes it a single read-write property. Id 0 is the
// default member in COM, so a script can use the parameter object itself where its Value is meant.
constexpr vx::DispMember kParamMembers[] = {
    Get<&P::get_Value>(0, u"Value As Variant"),
    Put<&P::put_Value>(0, u"Value As Variant"),
    Get<&P::get_Direction>(1, u"Direction As Long"),
    Put<&P::put_Direction>(1, u"Direction As Long"),
    Get<&P::get_DataType>(2, u"DataType As Long"),
    Put<&P::put_DataType>(2, u"DataType As Long"),
    Get<&P::get_Size>(3, u"Size As Long"),
    Put<&P::put_Size>(3, u"Size As Long"),
    Get<&P::get_NumericScale>(4, u"NumericScale As Long"),
    Put<&P::put_NumericScale>(4, u"NumericScale As Long"),
    Get<&P::get_Precision>(5, u"Precision As Long"),
    Put<&P::put_Precision>(5, u"Precision As Long"),
};

// Param has id 0, so indexing the object directly reaches a parameter. The defaults in the
// CreateParameter text matter: 0 and -1 are the values its body takes as "leave unchanged".
constexpr vx::DispMember kProcMembers[] = {
    Get<&S::get_Param>(0, u"Param(Index As Long) As Object"),
    Get<&S::get_CommandText>(1, u"CommandText As String"),
    Put<&S::put_CommandText>(1, u"CommandText As String"),
    Get<&S::get_CommandTimeout>(2, u"CommandTimeout As Long"),
    Put<&S::put_CommandTimeout>(2, u"CommandTimeout As Long"),
    Get<&S::get_CommandType>(3, u"CommandType As Long"),
    Put<&S::put_CommandType>(3, u"CommandType As Long"),
    Get<&S::get_DataSource>(4, u"DataSource As Variant"),
    Put<&S::put_DataSource>(4, u"DataSource As Variant"),
    Get<&S::get_Prepared>(5, u"Prepared As Boolean"),
    Put<&S::put_Prepared>(5, u"Prepared As Boolean"),
    Get<&S::get_Dict>(6, u"Dict As String"),
    Get<&S::get_Data>(7, u"Data As String"),
    Get<&S::get_Results>(8, u"Results As Object"),
    Method<&S::CreateParameter>(9, u"CreateParameter(Index As Long, Optional Type As Long = 0, "
                                   u"Optional Direction As Long = 0, Optional Size As Long = -1, "
                                   u"Optional vValue As Variant, Optional NumericScale As Variant, "
                                   u"Optional Precision As Variant)"),
    Method<&S::Execute>(10, u"Execute() As Boolean"),
    Method<&S::ParamCount>(11, u"ParamCount() As Variant"),
    Method<&S::Init>(12, u"Init(pDisp As Object)"),
};

constexpr WORD kDual = TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE;

// An optional whole-number argument that was given, else false.
bool GivenLong(const VARIANT* arg, LONG& out) {
  bool missing = false;
  return GetArgLong(arg, out, &missing) && !missing;
}

}  // namespace

const vx::DispInterface CvbaStoredParam::kDispInterface{"5E2A7C31-0500-7662-6144-425000000000"_guid,
                                                        u"_StoredParam", kParamMembers, &kVexloEnvLib, kDual};
const vx::DispInterface CvbaStoredProc::kDispInterface{"5E2A7C31-0500-7662-6164-625350000000"_guid,
                                                       u"_StoredProc", kProcMembers, &kVexloEnvLib, kDual};

// ---- StoredParam ----------------------------------------------------------------------

CvbaStoredParam::CvbaStoredParam() { VariantInit(&m_vValue); }
CvbaStoredParam::~CvbaStoredParam() { VariantClear(&m_vValue); }

HRESULT CvbaStoredParam::get_Value(VARIANT* out) {
  return GuardMember([&] { return out ? VariantCopy(out, &m_vValue) : E_POINTER; });
}

HRESULT CvbaStoredParam::put_Value(VARIANT* value) {
  // The new value is built in a local first, so a failed copy leaves the stored one intact.
  return GuardMember([&]() -> HRESULT {
    VARIANT copy;
    VariantInit(&copy);
    const VARIANT* v = VarDeref(value);
    if (value && !v) return E_INVALIDARG;
    // An omitted optional argument arrives as VT_ERROR with DISP_E_PARAMNOTFOUND. It skips the
    // copy and so stores Empty instead of an error value. VariantCopyInd also resolves
    // by-reference values, so nothing stored points into the caller's variables.
    if (v && !(v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND) && FAILED(VariantCopyInd(&copy, v)))
      return E_INVALIDARG;
    // Ownership moves by plain assignment, so the local must not be cleared afterwards.
    VariantClear(&m_vValue);
    m_vValue = copy;
    return S_OK;
  });
}

// ---- StoredProc -----------------------------------------------------------------------

CvbaStoredProc::CvbaStoredProc() {
  // Read once per object: a setting changed later does not affect objects that already exist.
  m_nTraceThreshold = CmDynArray::Shared().GetGroupInt(GetEnvProps().GetText(), 92, 0);
}

HRESULT CvbaStoredProc::Init(IDispatch* engine) {
  if (CmEnvironment* env = EnvironmentOf(engine)) Attach(env);
  return S_OK;
}

// On success the caller owns one reference to the parameter. Example: with 2 parameters held,
// index 3 grows the array to 4 slots, keeps 0 and 1, and creates 2 and 3.
HRESULT CvbaStoredProc::ParamAt(LONG index, CvbaStoredParam** out) {
  *out = nullptr;
  if (index < 0) return E_INVALIDARG;
  LONG have = m_pParams ? SafeArrayCount(m_pParams.get()) : 0;
  if (!m_pParams) {
    m_pParams.reset(SafeArrayCreateVector(VT_DISPATCH, 0, static_cast<ULONG>(index) + 1));
    if (!m_pParams) return E_OUTOFMEMORY;
  } else if (have <= index) {
    SAFEARRAYBOUND bound{static_cast<ULONG>(index) + 1, 0};
    if (FAILED(SafeArrayRedim(m_pParams.get(), &bound))) return E_OUTOFMEMORY;
  }
  // Taken only after the resize, which may move the array's data.
  auto* slots = static_cast<IDispatch**>(m_pParams->pvData);
  // Slots added by the resize start as null, so only the gaps are filled. If a creation fails, the
  // objects made so far stay in the array and the next call goes on from there.
  for (LONG i = 0; i <= index; ++i) {
    if (slots[i]) continue;
    if (FAILED(CoCreateInstance(vexloenv::EnvClsid(0x1E), nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&slots[i]))) ||
        !slots[i])
      return E_FAIL;
  }
  *out = dynamic_cast<CvbaStoredParam*>(slots[index]);
  // A slot can hold any IDispatch; one that is not this parameter class is refused.
  if (!*out) return E_FAIL;
  (*out)->AddRef();
  return S_OK;
}

HRESULT CvbaStoredProc::get_Param(LONG index, IDispatch** out) {
  return GuardMember([&]() -> HRESULT {
    *out = nullptr;
    CvbaStoredParam* p = nullptr;
    // Reading has a side effect: an index past the end extends the list. The reference ParamAt
    // added passes straight to the caller.
    HRESULT hr = ParamAt(index, &p);
    *out = p;
    return hr;
  });
}

HRESULT CvbaStoredProc::CreateParameter(LONG index, LONG type, LONG direction, LONG size, VARIANT* value,
                                        VARIANT* scale, VARIANT* precision) {
  return GuardMember([&]() -> HRESULT {
    CvbaStoredParam* raw = nullptr;
    HRESULT hr = ParamAt(index, &raw);
    if (FAILED(hr)) return hr;
    // Adopt takes over the reference from ParamAt without adding another, so it is released on
    // every return below.
    vx::ComPtr<CvbaStoredParam> p = vx::ComPtr<CvbaStoredParam>::Adopt(raw);
    LONG n = 0;
    // On an existing parameter, 0 for type or direction and a negative size, scale or precision
    // keep what was set before. A size of 0 is stored.
    if (type != 0) p->put_DataType(type);
    if (direction != 0) p->put_Direction(direction);
    if (size >= 0) p->put_Size(size);
    if (GivenLong(scale, n) && n >= 0) p->put_NumericScale(n);
    if (GivenLong(precision, n) && n >= 0) p->put_Precision(n);
    // Unlike the attributes, the value is always written: leaving it out resets it to Empty.
    return p->put_Value(value);
  });
}

HRESULT CvbaStoredProc::ParamCount(VARIANT* count) {
  return GuardMember([&] {
    // Counts slots, including those made to fill gaps: touching only Param(3) on a new object
    // gives 4.
    ResultLong(count, m_pParams ? SafeArrayCount(m_pParams.get()) : 0);
    return S_OK;
  });
}

HRESULT CvbaStoredProc::get_CommandText(BSTR* out) { return GuardMember([&] { ResultBstr(out, m_strCommandText.GetText()); return S_OK; }); }
HRESULT CvbaStoredProc::put_CommandText(BSTR text) { return GuardMember([&] { m_strCommandText.SetText(TextOf(text)); return S_OK; }); }
HRESULT CvbaStoredProc::get_CommandTimeout(LONG* out) { *out = m_nCommandTimeout; return S_OK; }
HRESULT CvbaStoredProc::put_CommandTimeout(LONG v) { m_nCommandTimeout = v; return S_OK; }
HRESULT CvbaStoredProc::get_CommandType(LONG* out) { *out = m_nCommandType; return S_OK; }
HRESULT CvbaStoredProc::put_CommandType(LONG v) { m_nCommandType = v; return S_OK; }
HRESULT CvbaStoredProc::get_Prepared(VARIANT_BOOL* out) { *out = VBool(m_bPrepared); return S_OK; }
HRESULT CvbaStoredProc::put_Prepared(VARIANT_BOOL v) { m_bPrepared = v != VARIANT_FALSE; return S_OK; }

HRESULT CvbaStoredProc::get_DataSource(VARIANT* out) {
  return GuardMember([&] { ResultText(out, m_strDataSource.GetText()); return S_OK; });
}
HRESULT CvbaStoredProc::put_DataSource(VARIANT* source) {
  return GuardMember([&]() -> HRESULT { return ArgText(source, m_strDataSource) ? S_OK : E_INVALIDARG; });
}

HRESULT CvbaStoredProc::get_Results(IDispatch** out) {
  *out = nullptr;
  // There is nothing to hand out before a run has delivered a record set, or after one that gave
  // none.
  if (!m_pResults) return E_FAIL;
  *out = m_pResults.Get();
  (*out)->AddRef();
  return S_OK;
}

int CvbaStoredProc::ResolveSource() {
  CioDataEnv* data = DataEnvOf(m_pEnv);
  if (!data) return -1;
  CmDataServices services(data);
  int index = -1;
  return services.ResolveUserDatabase(m_strDataSource.GetText(), index, false) ? index : -1;
}

void CvbaStoredProc::Trace(const WCHAR* method, LONG elapsed) {
  // Kept for each timed call, whatever the threshold.
  m_nLastElapsed = elapsed;
  TraceSlowCall(m_TraceInfo, u"StoredProc", method, u"", elapsed, m_nTraceThreshold);
}

HRESULT CvbaStoredProc::Execute(VARIANT_BOOL* ok) {
  return GuardMember([&]() -> HRESULT {
    *ok = VARIANT_FALSE;
    // Old results go first, so a run that fails early cannot leave them readable. Empty texts are
    // also what lets FillTexts fetch again.
    m_strDict.Empty();
    m_strData.Empty();
    m_pResults.Reset();
    if (m_pEnv) m_pEnv->ClearErrors();
    // An unknown source and an unavailable connector give False and report nothing here.
    CvbaConnUse use(m_pEnv);
    if (!use.Database(ResolveSource()) || !use.DB()) return S_OK;
    // The audit keeps the values as they went in.
    std::unique_ptr<SAFEARRAY, ArrayFree> before;
    // Must be taken before the call, because the connector writes output values into the same
    // parameter objects.
    if (m_pEnv && m_pEnv->m_nAuditCalls != 0) before.reset(ParamValues());
    BSTR command = SysAllocString(m_strCommandText.GetText());
    // The connector gets the array's address and may replace it, so ownership is given up here and
    // whatever comes back is taken over after the call.
    SAFEARRAY* params = m_pParams.release();
    IDispatch* results = nullptr;
    VARIANT_BOOL success = VARIANT_FALSE;
    DWORD start = GetTickCount();
    use.DB()->StoredProc(command, m_nCommandType, VBool(m_bPrepared), m_nCommandTimeout, &params, &results,
                         ErrSink(m_pEnv), &success);
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32 ms.
    Trace(u"Execute", static_cast<LONG>(GetTickCount() - start));
    SysFreeString(command);
    m_pParams.reset(params);
    m_pResults = vx::ComPtr<IDispatch>::Adopt(results);
    *ok = success;
    if (success && before)
      m_pEnv->AuditCall(m_strDataSource.GetText(), m_strCommandText.GetText(), u"", before.get());
    // A failed command still returns S_OK; the script learns of it from the False result.
    return S_OK;
  });
}

SAFEARRAY* CvbaStoredProc::ParamValues() {
  const LONG n = m_pParams ? SafeArrayCount(m_pParams.get()) : 0;
  // Without parameters this is an array of length 0, not null, so such a call is still audited.
  // Elements start as Empty, and a slot of another class stays so, which keeps the indexes
  // aligned.
  SAFEARRAY* values = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(n));
  if (!values) return nullptr;
  auto* slots = static_cast<IDispatch**>(m_pParams ? m_pParams->pvData : nullptr);
  for (LONG i = 0; i < n; ++i)
    if (auto* p = dynamic_cast<CvbaStoredParam*>(slots[i]))
      VariantCopy(&static_cast<VARIANT*>(values->pvData)[i], &p->Value());
  return values;
}

void CvbaStoredProc::FillTexts(const WCHAR* method) {
  // One fetch serves both texts, so reading Data after Dict normally costs nothing more. If both
  // come back empty, the next read fetches again.
  if (!m_strDict.IsEmpty() || !m_strData.IsEmpty() || !m_pResults) return;
  CvbaConnUse use(m_pEnv);
  // DataSource is resolved anew here, separately from Execute.
  if (!use.Database(ResolveSource()) || !use.DB()) return;
  IDispatch* rs = m_pResults.Get();
  BSTR cols = nullptr, rows = nullptr;
  DWORD start = GetTickCount();
  use.DB()->CopyRecordset(&rs, &cols, &rows);
  Trace(method, static_cast<LONG>(GetTickCount() - start));
  m_strDict.SetText(TextOf(cols));
  m_strData.SetText(TextOf(rows));
  SysFreeString(cols);
  SysFreeString(rows);
}

HRESULT CvbaStoredProc::get_Dict(BSTR* out) {
  return GuardMember([&] {
    // Gives the result a value before the fetch, which may end early.
    ResultBstr(out, u"");
    FillTexts(u"get_Dict");
    ResultBstr(out, m_strDict.GetText());
    return S_OK;
  });
}

HRESULT CvbaStoredProc::get_Data(BSTR* out) {
  return GuardMember([&] {
    ResultBstr(out, u"");
    FillTexts(u"get_Data");
    ResultBstr(out, m_strData.GetText());
    return S_OK;
  });
}
