/*
 * Turns a script's calls into small binary requests to a graphic client, each starting with a
 * request code byte. Mode, Show and SetType send and answer True without waiting for a reply.
 * GetTypes and GetCurrentType share Query, which sends and then waits for a reply that PutReply
 * stores in m_Reply. Attach enters the object in the environment's table of channel sinks, so it
 * has to come before a query. Both directions reuse one buffer each, which is why a query first
 * has to be granted m_bWaiting.
 */
#include "engine/script/classes/CvbaSIP.h"

#include "common/VarArgs.h"
#include "engine/script/CvbaChannel.h"
#include "engine/script/EnvTypeLib.h"

namespace {

using vx::Method;
using S = CvbaSIP;

constexpr vx::DispMember kMembers[] = {
    Method<&S::Mode>(1, u"Mode(Mode As Long) As Boolean"),
    Method<&S::Show>(2, u"Show(Show As Long) As Boolean"),
    Method<&S::SetType>(3, u"SetType(IM As Variant) As Boolean"),
    Method<&S::GetTypes>(4, u"GetTypes() As String"),
    Method<&S::GetCurrentType>(5, u"GetCurrentType() As String"),
};

}  // namespace

const vx::DispInterface CvbaSIP::kDispInterface{"5E2A7C31-0500-7662-6153-697000000000"_guid, u"_vbaSIP", kMembers,
                                                &kVexloEnvLib,
                                                TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

// Takes the object out of the sink table, so that the environment keeps no pointer to a destroyed
// sink.
S::~CvbaSIP() { Attach(nullptr); }

CvbaLink& S::Attach(CmEnvironment* env) {
  // The slot is cleared just when it still holds this object; another sink that has taken it over
  // since stays registered.
  if (m_pEnv && m_pEnv->m_pChannelSinks[vbachannel::kSip] == this) m_pEnv->m_pChannelSinks[vbachannel::kSip] = nullptr;
  CvbaLink::Attach(env);
  if (env) env->m_pChannelSinks[vbachannel::kSip] = this;
  return *this;
}

void S::PutReply(BYTE, const BYTE* data, LONG length) {
  m_Reply.Empty();
  m_Reply.WriteRaw(data, length);
}

HRESULT S::Mode(LONG mode, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    if (!Graphic()) return S_OK;
    m_Request.Empty();
    m_Request.WriteRawByte(kMode);
    m_Request.WriteLong(mode);
    vbachannel::Send(m_pEnv, m_Request, vbachannel::kScreen, true);
    *result = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT S::Show(LONG show, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    if (!Graphic()) return S_OK;
    m_Request.Empty();
    m_Request.WriteRawByte(kShow);
    // The low byte alone travels: 1 goes as 1, 256 as 0 and -1 as 255.
    m_Request.WriteRawByte(show & 0xFF);
    vbachannel::Send(m_pEnv, m_Request, vbachannel::kScreen, false);
    *result = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT S::SetType(VARIANT* im, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    if (!Graphic()) return S_OK;
    CstrBuf name;
    if (!GetArgString(im, name)) return E_INVALIDARG;
    m_Request.Empty();
    m_Request.WriteRawByte(kSetType);
    m_Request.WriteString(name.GetBuffer());
    vbachannel::Send(m_pEnv, m_Request, vbachannel::kScreen, true);
    *result = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT S::GetTypes(BSTR* result) { return Query(kGetTypes, result); }
HRESULT S::GetCurrentType(BSTR* result) { return Query(kGetCurrentType, result); }

HRESULT S::Query(BYTE request, BSTR* result) {
  ResultBstr(result, u"");
  return GuardMember([&] {
    if (!Graphic()) return S_OK;
    vbachannel::RequestScope scope(m_bWaiting);
    // A query that is refused fails here, before it touches the buffers of the one still waiting.
    if (!scope.Granted()) return E_FAIL;
    m_Request.Empty();
    m_Request.WriteRawByte(request);
    if (!vbachannel::SendAndWait(m_pEnv, m_Request, vbachannel::kScreen, m_Reply, kReplyTimeoutMs, true))
      return E_FAIL;
    m_Reply.SetReadPos(0);
    // The reply repeats the request code in its first byte. One with another code fails the call,
    // and the script keeps the empty string set at the start.
    if (m_Reply.ReadByte() != request) return E_FAIL;
    const WCHAR* text = m_Reply.ReadString(u"");
    ResultBstr(result, text);
    return S_OK;
  });
}
