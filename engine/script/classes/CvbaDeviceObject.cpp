/*
 * Lets a script drive an object hosted by a graphical client: each script call becomes a request
 * record, and the script waits for the answer. Create takes a slot from the environment, Execute
 * sends a method call to that slot, and a release gives it back. WriteHeader, WaitReply and
 * PutReply carry these three exchanges; a slot, a counter and a pending request code tie each
 * answer to its call. Records from the client that are not answers are raised to the script as
 * OnEvent. A name must be set and an environment attached before Create, and Create must come
 * before Execute.
 */
#include "engine/script/classes/CvbaDeviceObject.h"

#include <algorithm>
#include <string>

#include "common/Check.h"
#include "common/VarArgs.h"
#include "engine/script/CvbaChannel.h"
#include "engine/script/EnvObjectMap.h"
#include "engine/script/EnvTypeLib.h"
#include "engine/script/classes/CvbaDataRecord.h"
#include "interfaces/DeviceWire.h"

namespace {

using vx::Get;
using vx::Method;
using vx::Put;
using O = CvbaDeviceObject;

// Name's getter and setter share id 1, which makes them one property. The script's Release maps to
// ReleaseObject, because Release is already the COM reference-count method.
constexpr vx::DispMember kMembers[] = {
    Get<&O::get_Name>(1, u"Name As String"),
    Put<&O::put_Name>(1, u"Name As String"),
    Get<&O::get_LastError>(2, u"LastError As Variant"),
    Get<&O::get_ReturnValue>(3, u"ReturnValue As Variant"),
    Method<&O::Create>(4, u"Create() As Boolean"),
    Method<&O::Execute>(5, u"Execute(MethodName As String, ByRef Params As Variant) As Boolean"),
    Method<&O::ReleaseObject>(6, u"Release() As Boolean"),
    Method<&O::Init>(200, u"Init(pDisp As Object)"),
};

constexpr vx::DispMember kEventMembers[] = {
    {1, vx::DispKind::Method, u"OnEvent(EventName As String, rsData As Object)", nullptr},
};

constexpr const WCHAR* kScriptName = u"DeviceObject";

// Goes through unsigned, so a negative HRESULT prints as its bit pattern: E_FAIL gives "80004005".
// Digits come out lowest first and are inserted at the front: 31 yields "f", then "1f". The do
// loop makes 0 print as "0".
std::u16string Hex(LONG value) {
  static const char16_t digits[] = u"0123456789abcdef";
  std::u16string out;
  auto v = static_cast<uint32_t>(value);
  do {
    out.insert(out.begin(), digits[v & 15]);
    v >>= 4;
  } while (v);
  return out;
}

}  // namespace

const vx::DispInterface CvbaDeviceObject::kDispInterface{
    "5E2A7C31-0500-7662-6153-434F4D000000"_guid, u"_DeviceObject", kMembers, &kVexloEnvLib,
    TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};
const vx::DispInterface CvbaDeviceObject::kEventInterface{"5E2A7C31-0500-7662-6153-434F4D000001"_guid,
                                                          u"__DeviceObject", kEventMembers, &kVexloEnvLib,
                                                          TYPEFLAG_FDISPATCHABLE};

O::CvbaDeviceObject() {
  VariantInit(&m_vReturn);
  AddConnectionPoint(&m_Events);
}

O::~CvbaDeviceObject() {
  // An exception leaving a destructor would end the process, and the release request below waits
  // on the client, so failures are logged here and the cleanup after it still runs.
  try {
    ReleaseRemote();
  } catch (...) {
    vx::LogCaught(u"CvbaDeviceObject::~CvbaDeviceObject");
  }
  // Whatever the client said, the slot must not outlive its proxy.
  FreeSlot();
  m_Events.UnadviseAll();
  VariantClear(&m_vReturn);
}

// Resetting the slot to -1 makes a second call do nothing, so the destructor can call this after
// ReleaseRemote already has.
void O::FreeSlot() {
  if (m_pEnv && m_nSlot >= 0) m_pEnv->FreeHostedSlot(m_nSlot, this);
  m_nSlot = -1;
}

HRESULT O::Init(IDispatch* engine) {
  if (CmEnvironment* env = EnvironmentOf(engine)) Attach(env);
  return S_OK;
}

HRESULT O::get_Name(BSTR* name) {
  ResultBstr(name, m_strName.GetBuffer());
  return S_OK;
}

HRESULT O::put_Name(BSTR name) {
  // The name is read again for each request header, so changing it after Create changes what later
  // requests carry while the slot stays the same.
  m_strName.SetText(TextOf(name));
  return S_OK;
}

HRESULT O::get_LastError(VARIANT* result) {
  ResultLong(result, m_nLastError);
  return S_OK;
}

HRESULT O::get_ReturnValue(VARIANT* result) {
  if (result) SetVarCopy(result, &m_vReturn);
  return S_OK;
}

void O::QueueFailure(const WCHAR* method, const WCHAR* text) {
  ReportScriptError(m_pEnv, m_ErrorInfo, kScriptName, method, m_strName.GetBuffer(), text, false);
}

// Gate for requests to the client. A closed session is refused silently, the other refusals queue
// an error. The session test comes first because the lines after it use m_pEnv without a null
// check.
bool O::CheckClient() {
  if (!vbachannel::SessionOpen(m_pEnv)) return false;
  if (m_strName.IsEmpty()) {
    m_pEnv->ReportError(
        u"DeviceObject methods are being called without a DeviceObject.Name.  Please make sure you have set the "
        u"DeviceObject to a valid Program Id.");
    return false;
  }
  if (m_pEnv->m_nClientKind != kClientGraphic) {
    m_pEnv->ReportError(u"DeviceObject methods can only be called with Vexlo GUI clients.");
    return false;
  }
  if (m_pEnv->m_bDebugging && !m_pEnv->m_bHostSession) {
    m_pEnv->ReportError(u"A DeviceObject method has been called without a valid client connection.");
    return false;
  }
  return true;
}

// Starts each request afresh: code, slot as one byte, counter, name. Answers echo the code and
// counter, which PutReply compares. The slot must be set before this is called.
void O::WriteHeader(BYTE code) {
  m_Request.Empty();
  m_Request.WriteRawByte(code);
  m_Request.WriteRawByte(m_nSlot & 0xFF);
  m_Request.WriteShort(m_nCounter);
  m_Request.WriteString(m_strName.GetBuffer());
}

bool O::WaitReply() {
  m_nLastError = 0;
  // The request's first byte is its code. It is noted before sending so that PutReply can accept
  // the answer during the wait, and cleared afterwards so the object no longer counts as waiting
  // for it.
  m_nPendingCode = m_Request.GetLength() > 0 ? m_Request.GetBuffer()[0] : 0;
  const bool replied = vbachannel::SendAndWait(m_pEnv, m_Request, vbachannel::kHosted, m_Reply, kReplyTimeoutMs,
                                               true, true);
  m_nPendingCode = 0;
  m_Reply.SetReadPos(0);
  return replied;
}

// Sorts incoming records: one that starts with a request code is an answer, anything else is
// examined as an event. Events are raised right here, even during a wait, so a handler that calls
// Create or Execute then is refused by their RequestScope.
void O::PutReply(BYTE, const BYTE* data, LONG length) {
  if (!data || length <= 0) return;
  CbyteBuf in;
  in.SetData(data, length);
  const BYTE code = in.ReadByte();
  if (code != kCreate && code != kExecute && code != kRelease) {
    // An event: the client's 32-bit value (always 0), then its kind.
    in.Skip(3);
    if (in.ReadByte() == kEvent) FireOnEvent(in.ReadPtr(), in.Remaining());
    return;
  }
  if (in.Remaining() < 2) return;
  const WORD counter = static_cast<WORD>(in.ReadShort());
  // Only the answer to the call waiting now: a late answer to an earlier call
  // (another counter) or to another kind of request is dropped.
  if (counter != m_nCounter || code != m_nPendingCode) return;
  // Code and counter are stripped, so the waiting method reads its own result from the first byte.
  m_Reply.WriteRaw(in.ReadPtr(), in.Remaining());
}

// Turns an event into a one-row data record and passes it to the script with the event's name.
// Payload order: event name, joined parameter names, a count byte, then that many values.
void O::FireOnEvent(const BYTE* data, LONG length) {
  CbyteBuf in;
  in.SetData(data, length);
  CstrBuf name(in.ReadString(u""));
  // The client joins the parameter names by U+0001; the record lists them as values.
  std::u16string names = in.ReadString(u"");
  std::replace(names.begin(), names.end(), devwire::kHostedNameSeparator, u'\x2');
  CstrBuf fields(names.c_str());
  const BYTE count = in.ReadByte();
  vx::ComPtr<IClassFactory> factory;
  vx::ComPtr<IDispatch> recordDisp;
  if (FAILED(vexloenv::GetClassObject(vexloenv::EnvClsid(0x05), IID_IClassFactory, factory.PutVoid())) ||
      FAILED(factory->CreateInstance(nullptr, IID_IDispatch, recordDisp.PutVoid()))) {
    ReportScriptError(m_pEnv, m_ErrorInfo, kScriptName, u"CvbaDeviceObject::RecvData", name.GetBuffer(),
                      u"create object failed for this event", false);
    return;
  }
  auto* record = dynamic_cast<CvbaDataRecord*>(recordDisp.Get());
  if (!record) return;
  record->Attach(m_pEnv);
  record->Define(name.GetBuffer(), fields.GetBuffer(), true);
  for (LONG i = 1; i <= count; ++i) {
    VARIANT value, id, row;
    VariantInit(&value);
    VariantInit(&id);
    VariantInit(&row);
    // An unreadable value ends the filling, but the event is still raised with the values set so
    // far.
    if (!in.ReadVariant(&value)) break;
    SetVarLong(&id, i);
    SetVarLong(&row, 1);
    record->put_Param(&id, &row, &value);
    VariantClear(&value);
  }
  VARIANT args[2];
  VariantInit(&args[0]);
  SetVarString(&args[0], name.GetBuffer());
  args[1].vt = VT_DISPATCH;
  // Borrowed pointer without AddRef: recordDisp holds the reference, so args[1] must not be
  // cleared below.
  args[1].pdispVal = recordDisp.Get();
  m_Events.FireInOrder(1, args, 2);
  VariantClear(&args[0]);
}

HRESULT O::Create(VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    if (!CheckClient()) return S_OK;
    vbachannel::RequestScope scope(m_bWaiting);
    if (!scope.Granted()) {
      QueueFailure(u"CvbaDeviceObject::Create", vbachannel::NestedRequestText(u"DeviceObject").GetText());
      return E_FAIL;
    }
    // An object from an earlier Create is released first, since this proxy holds one slot at a
    // time.
    ReleaseRemote();
    if (m_nSlot < 0) m_nSlot = m_pEnv->TakeHostedSlot(this);
    m_pEnv->ClearErrors();
    // Stays E_FAIL when no slot is free or no answer comes, so the queued text ends in 80004005.
    // Zero alone is success; even S_FALSE is reported as "error: 1".
    LONG hr = E_FAIL;
    if (m_nSlot >= 0) {
      WriteHeader(kCreate);
      if (WaitReply()) hr = m_Reply.ReadLong(E_FAIL);
    }
    if (hr == 0)
      *result = VARIANT_TRUE;
    else
      QueueFailure(u"CvbaDeviceObject::Create", (u"create object failed, error: " + Hex(hr)).c_str());
    m_Reply.Empty();
    // Moves on after success and failure alike, so an answer arriving late carries an old counter
    // and is dropped.
    ++m_nCounter;
    return S_OK;
  });
}

HRESULT O::Execute(BSTR methodName, VARIANT* params, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    if (!CheckClient()) return S_OK;
    m_pEnv->ClearErrors();
    const std::u16string method = TextOf(methodName);
    vbachannel::RequestScope scope(m_bWaiting);
    if (!scope.Granted()) {
      QueueFailure(u"CvbaDeviceObject::Execute", vbachannel::NestedRequestText(u"DeviceObject").GetText());
      return E_FAIL;
    }
    const vbachannel::ArrayArg args(params);
    const LONG size = args.size;
    // The count travels as one byte; an object without a slot gets no answer.
    if (m_nSlot < 0 || size > 255) {
      QueueFailure(u"CvbaDeviceObject::Execute", (u"execute '" + method + u" failed").c_str());
      ++m_nCounter;
      return S_OK;
    }
    WriteHeader(kExecute);
    m_Request.WriteString(method.c_str());
    m_Request.WriteRawByte(size);
    for (LONG i = 0; i < size; ++i) m_Request.WriteVariant(args.At(i));
    if (!WaitReply()) {
      QueueFailure(u"CvbaDeviceObject::Execute", (u"execute '" + method + u" failed due to timeout").c_str());
    } else if (!m_Reply.ReadBool()) {
      QueueFailure(u"CvbaDeviceObject::Execute", (u"execute '" + method + u" failed").c_str());
    } else {
      *result = VARIANT_TRUE;
      // Cleared first so the previous string or object is not leaked. A failed call never gets
      // here, so ReturnValue then still holds the last successful result.
      VariantClear(&m_vReturn);
      m_Reply.ReadVariant(&m_vReturn);
      // Values for the ByRef parameters follow the return value. With two arguments and three
      // values sent back, the first two are stored and the third is discarded; with one sent back,
      // the second argument keeps its value.
      const LONG count = m_Reply.ReadByte();
      // The client may answer with more values than the call had: never past the array.
      for (LONG i = 0; i < count && i < size; ++i) {
        VARIANT v;
        VariantInit(&v);
        if (!m_Reply.ReadVariant(&v)) break;
        args.Put(i, v);
        VariantClear(&v);
      }
    }
    m_Reply.Empty();
    ++m_nCounter;
    return S_OK;
  });
}

// True when there is nothing to release or the client cannot be asked; in the second case the slot
// is kept, and the destructor frees it.
bool O::ReleaseRemote() {
  if (m_nSlot < 0) return true;
  if (!CheckClient()) return true;
  WriteHeader(kRelease);
  const bool ok = WaitReply() && m_Reply.ReadBool();
  m_Reply.Empty();
  // Freed even if the client refused or did not answer, and only after the request, whose header
  // needs the slot number.
  FreeSlot();
  ++m_nCounter;
  return ok;
}

HRESULT O::ReleaseObject(VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    if (!m_pEnv) return S_OK;
    m_pEnv->ClearErrors();
    vbachannel::RequestScope scope(m_bWaiting);
    if (!scope.Granted()) {
      QueueFailure(u"CvbaDeviceObject::Release", vbachannel::NestedRequestText(u"DeviceObject").GetText());
      return E_FAIL;
    }
    // Releasing an object that was never created therefore gives True without sending anything.
    const bool ok = ReleaseRemote();
    if (!ok) QueueFailure(u"CvbaDeviceObject::Release", u"release failed");
    *result = VBool(ok);
    return S_OK;
  });
}
