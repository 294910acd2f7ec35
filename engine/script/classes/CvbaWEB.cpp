/*
 * Holds the settings of one web service call and runs it through the connector of the selected
 * connection. Init or DataSource selects the connection and takes its time-outs; ServiceName loads
 * the request text and the endpoint. Execute then passes this object itself to the connector,
 * which reads the settings back through the properties and may set Reply during the call. Order
 * matters, because later steps overwrite earlier ones: Select replaces time-outs, ServiceName
 * replaces request and endpoint, and Execute's data replaces the request. m_bExecuting marks the
 * running call; it blocks a nested Execute and opens Reply for writing.
 */
#include "engine/script/classes/CvbaWEB.h"

#include "common/CbyteBuf.h"
#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "engine/script/EnvTypeLib.h"
#include "platform/kernel/Clock.h"

namespace {

using vx::Get;
using vx::Method;
using vx::Put;
using W = CvbaWEB;

// A property has two rows with the same number, one to read and one to write. Connectors find the
// settings by these names, so a renamed property would be lost to them.
constexpr vx::DispMember kMembers[] = {
    Method<&W::Execute>(1, u"Execute(Optional vData As Variant) As Boolean"),
    Get<&W::get_ConnectTimeout>(2, u"ConnectTimeout As Long"),
    Put<&W::put_ConnectTimeout>(2, u"ConnectTimeout As Long"),
    Get<&W::get_DataSource>(3, u"DataSource As Variant"),
    Put<&W::put_DataSource>(3, u"DataSource As Variant"),
    Get<&W::get_Endpoint>(4, u"Endpoint As String"),
    Put<&W::put_Endpoint>(4, u"Endpoint As String"),
    Get<&W::get_HeaderValue>(5, u"HeaderValue(sIndex As String) As String"),
    Put<&W::put_HeaderValue>(5, u"HeaderValue(sIndex As String) As String"),
    Get<&W::get_InParam>(6, u"InParam(Index As Variant) As Variant"),
    Put<&W::put_InParam>(6, u"InParam(Index As Variant) As Variant"),
    Get<&W::get_InParamArray>(7, u"InParamArray(Param As Variant, SubName As Variant, iIndex As Long) As Variant"),
    Put<&W::put_InParamArray>(7, u"InParamArray(Param As Variant, SubName As Variant, iIndex As Long) As Variant"),
    Get<&W::get_OutParam>(8, u"OutParam(Index As Variant) As Variant"),
    Put<&W::put_OutParam>(8, u"OutParam(Index As Variant) As Variant"),
    Get<&W::get_QueryType>(9, u"QueryType As Long"),
    Put<&W::put_QueryType>(9, u"QueryType As Long"),
    Get<&W::get_ReceiveTimeout>(10, u"ReceiveTimeout As Long"),
    Put<&W::put_ReceiveTimeout>(10, u"ReceiveTimeout As Long"),
    Get<&W::get_Reply>(11, u"Reply As String"),
    Put<&W::put_Reply>(11, u"Reply As String"),
    Get<&W::get_Request>(12, u"Request As String"),
    Put<&W::put_Request>(12, u"Request As String"),
    Get<&W::get_SendTimeout>(13, u"SendTimeout As Long"),
    Put<&W::put_SendTimeout>(13, u"SendTimeout As Long"),
    Get<&W::get_ServiceName>(14, u"ServiceName As String"),
    Put<&W::put_ServiceName>(14, u"ServiceName As String"),
    Get<&W::get_UserName>(15, u"UserName As String"),
    Put<&W::put_UserName>(15, u"UserName As String"),
    Get<&W::get_Password>(16, u"Password As String"),
    Put<&W::put_Password>(16, u"Password As String"),
    Method<&W::Init>(200, u"Init(pDisp As Object)"),
};

// Execute reports this one when no connection is selected, and kNotRetrieved when one is selected
// but yields no IioWEB. kInvalidSource belongs to put_DataSource.
constexpr const WCHAR* kNoSource =
    u"Error executing WEB service.  A valid data source has not been specified or could not be detected.";
constexpr const WCHAR* kNotRetrieved =
    u"Error executing WEB service.  The WEB service data source could not be retrieved successfully.";
constexpr const WCHAR* kInvalidSource =
    u"An invalid data source was specified.  You must specify a valid WEB service data source when setting the "
    u"DataSource property in a WEB service object.";
// Connection record groups of the three time-outs.
constexpr int kGroupConnectTimeout = 28, kGroupSendTimeout = 69, kGroupReceiveTimeout = 65;
// The header list's marks: between headers, and between a name and its value.
constexpr WCHAR kHeaderMark = u'\x0001', kValueMark = u'\x0002';

// A text that would change the header list's shape.
bool HoldsHeaderMarks(const WCHAR* text) {
  // Runs to the terminating zero, so the text must not be null; an empty text holds no marks.
  for (const WCHAR* p = text; *p; ++p)
    if (*p == kHeaderMark || *p == kValueMark) return true;
  return false;
}

}  // namespace

const vx::DispInterface CvbaWEB::kDispInterface{"5E2A7C31-0500-7662-6157-454200000000"_guid, u"_WEB", kMembers,
                                                &kVexloEnvLib,
                                                TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

// The trace threshold is read once, so a later change of the environment's properties does not
// reach an existing object.
W::CvbaWEB() { m_nTraceThreshold = CmDynArray::Shared().GetGroupInt(GetEnvProps().GetText(), 95, 0); }

HRESULT W::Init(IDispatch* engine) {
  return GuardMember([&] {
    CmEnvironment* env = EnvironmentOf(engine);
    // An engine without an environment is no error here: the object stays unattached, and Execute
    // then leaves its result False.
    if (!env) return S_OK;
    Attach(env);
    // Stays -1 when there is no data environment, so Select then leaves the object without a
    // source.
    int index = -1;
    if (CioDataEnv* data = DataEnvOf(m_pEnv)) CmDataServices(data).ResolveWebService(u"", index, false);
    Select(index);
    return S_OK;
  });
}

// An index without a connection clears the selection but keeps the time-outs. A valid one
// overwrites all three, including values the script has set, so a script must set its own
// time-outs after choosing the source.
void W::Select(int index) {
  CioDataConn* conn = ConnectionAt(m_pEnv, index);
  m_nSource = conn ? index : -1;
  if (!conn) return;
  CmDynArray& da = CmDynArray::Shared();
  m_nConnectTimeout = da.GetGroupInt(conn->GetRecord(), kGroupConnectTimeout, 0);
  m_nSendTimeout = da.GetGroupInt(conn->GetRecord(), kGroupSendTimeout, 0);
  m_nReceiveTimeout = da.GetGroupInt(conn->GetRecord(), kGroupReceiveTimeout, 0);
}

void W::TraceCall(const WCHAR* method, DWORD start) {
  // The unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
  // gives 32 ms.
  m_nLastElapsed = static_cast<LONG>(GetTickCount() - start);
  // A threshold of 0 turns tracing off, and the time must exceed it: with 500, a call of 500 ms is
  // not logged and one of 501 ms is. The elapsed time is kept either way.
  if (m_nTraceThreshold == 0 || m_nLastElapsed <= m_nTraceThreshold) return;
  m_TraceInfo.Clear();
  m_TraceInfo.method.Format(u"WEB.%s", method);
  m_TraceInfo.detailText.SetText(m_strServiceName.GetText());
  m_TraceInfo.detailNumber = m_nLastElapsed;
  g_IPC.LogTrace(m_TraceInfo);
}

// ---- Connection -----------------------------------------------------------------------------

HRESULT W::get_DataSource(VARIANT* v) {
  CioDataConn* conn = ConnectionAt(m_pEnv, m_nSource);
  ResultText(v, conn ? conn->GetSourceName() : u"");
  return S_OK;
}

// A name that fails also drops the connection selected before, because Select runs with -1 ahead
// of the error. An unknown name leaves both indexes at -1.
HRESULT W::put_DataSource(VARIANT* v) {
  return GuardMember([&]() -> HRESULT {
    CioDataEnv* data = DataEnvOf(m_pEnv);
    CstrBuf name;
    ArgText(v, name);
    int named = -1, index = -1;
    // The name must be a web-service connection's own, or link to one; the
    // resolver's fallback to the first web service is no answer to a wrong name.
    // No name at all asks for the default: the first web-service connection, as Init takes it.
    if (data && name.IsEmpty()) {
      CmDataServices(data).ResolveWebService(u"", index, false);
    } else if (data && CmDataServices(data).ResolveAny(name.GetText(), named)) {
      const int target = CmDataServices(data).RedirectOf(named);
      // The web service found must be the one the name leads to. If the name finds connection 3
      // and that leads to 5, an answer of 5 is accepted, while a fallback answer of 1 is turned
      // into -1.
      if (CmDataServices(data).ResolveWebService(name.GetText(), index, false) && index != target) index = -1;
    }
    Select(index);
    if (m_nSource >= 0) return S_OK;
    if (m_pEnv) m_pEnv->ReportError(kInvalidSource);
    return E_INVALIDARG;
  });
}

// ---- The call -------------------------------------------------------------------------------

HRESULT W::Execute(VARIANT* data, VARIANT_BOOL* ok) {
  *ok = VARIANT_FALSE;
  // Failures of the call are told through ok and the reported errors; the method itself returns
  // S_OK for them, so a script must test the result.
  return GuardMember([&]() -> HRESULT {
    // A connector holds this object while it works and could call Execute again. Such a nested
    // call ends here with False, before it can clear the outer call's errors or reply.
    if (!m_pEnv || m_bExecuting) return S_OK;
    m_pEnv->ClearErrors();
    if (!ConnectionAt(m_pEnv, m_nSource)) {
      m_pEnv->ReportError(kNoSource);
      return S_OK;
    }
    // Without data the request stays as it was, normally the text ServiceName loaded. Given data
    // replaces it for later calls too.
    if (Given(data)) {
      CstrBuf text;
      ArgText(data, text);
      m_strRequest.SetText(text.GetText());
    }
    CvbaConnUse use(m_pEnv);
    // Declared after the connection use, so it is destroyed before it on every way out.
    vx::ComPtr<IioWEB> web;
    if (use.WebService(m_nSource)) web = use.Other<IioWEB>(IID_IioWEB);
    if (!web) {
      m_pEnv->ReportError(kNotRetrieved);
      return S_OK;
    }
    // The default list is stored, not just sent: after the call HeaderValue shows it, and headers
    // set later are added to it.
    if (m_strHeaders.IsEmpty()) m_strHeaders.SetText(kDefaultHeaders);
    vx::ComPtr<IDispatch> self(static_cast<IDispatch*>(this));
    // Emptied before the call, so that a connector that sets no reply does not leave the previous
    // answer standing.
    m_strReply.Empty();
    // From here until the connector returns, put_Reply accepts text.
    m_bExecuting = true;
    const DWORD start = GetTickCount();
    VARIANT_BOOL done = VARIANT_FALSE;
    const HRESULT hr = web->Execute(self.Get(), ErrSink(m_pEnv), &done);
    m_bExecuting = false;
    // Failed calls are timed and traced as well, since this comes before the result is judged.
    TraceCall(u"Execute", start);
    // A connector that fails its call has not answered, whatever it left in the flag.
    *ok = VBool(SUCCEEDED(hr) && done != VARIANT_FALSE);
    return S_OK;
  });
}

// ---- Headers --------------------------------------------------------------------------------

HRESULT W::get_HeaderValue(BSTR index, BSTR* v) {
  return GuardMember([&] {
    const WCHAR* name = TextOf(index);
    // An empty name asks for the whole list, marks included.
    if (!*name) {
      ResultBstr(v, m_strHeaders.GetText());
      return S_OK;
    }
    CmDynArray& da = CmDynArray::Shared();
    // Finds the header whose first part, before the value mark, is the name. With Accept, U+0002,
    // text/xml, U+0001, X-Id, U+0002, 7 in the list, X-Id is header 2 and its second part is 7. An
    // unknown name gives an empty text.
    const int at = da.LocateText(name, m_strHeaders.GetText(), 0, kValueMark, 1, false);
    ResultBstr(v, at > 0 ? da.Extract(m_strHeaders.GetText(), at, 2, 0) : u"");
    return S_OK;
  });
}

HRESULT W::put_HeaderValue(BSTR index, BSTR v) {
  return GuardMember([&]() -> HRESULT {
    const WCHAR* name = TextOf(index);
    const WCHAR* value = TextOf(v);
    // An empty name is passed over without an error, so it cannot add a nameless header.
    if (!*name) return S_OK;
    // Marks inside a name or value would split it into headers nobody set.
    if (HoldsHeaderMarks(name) || HoldsHeaderMarks(value)) {
      ReportScriptError(m_pEnv, m_ErrorInfo, u"WEB", u"CvbaWEB::put_HeaderValue", name, u"invalid header text");
      return E_INVALIDARG;
    }
    CmDynArray& da = CmDynArray::Shared();
    // Looking the name up first keeps one entry for each name: a second value replaces the first
    // in place. An empty value does not remove the header but leaves it with empty text.
    const int at = da.LocateText(name, m_strHeaders.GetText(), 0, kValueMark, 1, false);
    if (at > 0) {
      da.ReplaceValue(m_strHeaders, at, 2, value);
      return S_OK;
    }
    // The mark only separates headers, so the first one goes in without it; a leading mark would
    // count as an empty header 1.
    if (!m_strHeaders.IsEmpty()) m_strHeaders.AppendChar(kHeaderMark);
    m_strHeaders.Append(name);
    m_strHeaders.AppendChar(kValueMark);
    m_strHeaders.Append(value);
    return S_OK;
  });
}

// ---- The service ----------------------------------------------------------------------------

HRESULT W::get_ServiceName(BSTR* v) {
  ResultBstr(v, m_strServiceName.GetText());
  return S_OK;
}

// The name is stored before the lookup and stays when the lookup fails, while request and endpoint
// keep their former texts. An empty name, or an object not yet attached, stores the name and loads
// nothing.
HRESULT W::put_ServiceName(BSTR v) {
  return GuardMember([&]() -> HRESULT {
    if (m_pEnv) m_pEnv->ClearErrors();
    m_strServiceName.SetText(TextOf(v));
    if (m_strServiceName.IsEmpty() || !m_pEnv) return S_OK;
    CstrBuf record;
    CbyteBuf schema;
    m_pEnv->m_Host.ReadSchema(m_strServiceName.GetText(), record, schema);
    // An empty record is the sign that no service of this name was found.
    if (record.IsEmpty()) {
      ReportScriptError(m_pEnv, m_ErrorInfo, u"EmbeddedProc", u"CvbaWEB::put_ServiceName",
                        m_strServiceName.GetText(), u"item not found");
      return E_INVALIDARG;
    }
    // The schema's bytes begin with the request text; short bytes give none.
    schema.SetReadPos(0);
    m_strRequest.SetText(schema.ReadString(u""));
    // Field 8 of the service's record is the endpoint. It overwrites one set earlier, so a script
    // that wants its own must set Endpoint after ServiceName.
    m_strEndpoint.SetText(CmDynArray::Shared().Extract(record.GetText(), 8, 0, 0));
    return S_OK;
  });
}

// The request and the reply are the connector's to read and write: a script
// only reads them.
HRESULT W::get_Request(BSTR* v) {
  ResultBstr(v, m_strRequest.GetText());
  return S_OK;
}
// Refuses every caller, the connector included; the request changes only through ServiceName or
// Execute's data.
HRESULT W::put_Request(BSTR) { return E_INVALIDARG; }
HRESULT W::get_Reply(BSTR* v) {
  ResultBstr(v, m_strReply.GetText());
  return S_OK;
}
HRESULT W::put_Reply(BSTR v) {
  // Open only while Execute waits for the connector, so outside a call the reply stays what the
  // last one left.
  if (!m_bExecuting) return E_INVALIDARG;
  m_strReply.SetText(TextOf(v));
  return S_OK;
}

// Parameters are kept by no one here.
HRESULT W::get_InParam(VARIANT*, VARIANT*) { return S_OK; }
// A value written is accepted and dropped. Reading succeeds too but leaves the result variant as
// the caller prepared it.
HRESULT W::put_InParam(VARIANT*, VARIANT*) { return S_OK; }
// Unlike the other parameter readers, this one reports failure.
HRESULT W::get_InParamArray(VARIANT*, VARIANT*, LONG, VARIANT*) { return E_FAIL; }
HRESULT W::put_InParamArray(VARIANT*, VARIANT*, LONG, VARIANT*) { return S_OK; }
HRESULT W::get_OutParam(VARIANT*, VARIANT*) { return S_OK; }
HRESULT W::put_OutParam(VARIANT*, VARIANT*) { return S_OK; }

// ---- Stored settings ------------------------------------------------------------------------

#define VX_WEB_LONG(Name, member) \
  HRESULT W::get_##Name(LONG* v) {  \
    *v = member;                    \
    return S_OK;                    \
  }                                 \
  HRESULT W::put_##Name(LONG v) {   \
    member = v;                     \
    return S_OK;                    \
  }
// The text setters copy through TextOf inside GuardMember, while the number setters above are
// plain assignments that take any value, negative ones included.
#define VX_WEB_TEXT(Name, member)          \
  HRESULT W::get_##Name(BSTR* v) {         \
    ResultBstr(v, member.GetText());       \
    return S_OK;                           \
  }                                        \
  HRESULT W::put_##Name(BSTR v) {          \
    return GuardMember([&] {               \
      member.SetText(TextOf(v));           \
      return S_OK;                         \
    });                                    \
  }
// These three are also written by Select, so what a getter returns may come from the connection's
// record rather than from the script.
VX_WEB_LONG(ConnectTimeout, m_nConnectTimeout)
VX_WEB_LONG(SendTimeout, m_nSendTimeout)
VX_WEB_LONG(ReceiveTimeout, m_nReceiveTimeout)
VX_WEB_LONG(QueryType, m_nQueryType)
VX_WEB_TEXT(Endpoint, m_strEndpoint)
VX_WEB_TEXT(UserName, m_strUserName)
VX_WEB_TEXT(Password, m_strPassword)
#undef VX_WEB_LONG
#undef VX_WEB_TEXT
