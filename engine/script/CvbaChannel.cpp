#include "engine/script/CvbaChannel.h"

#include "common/VarArgs.h"
#include "engine/runtime/CmClient.h"
#include "platform/kernel/Clock.h"
#include "platform/window/PumpingCall.h"
#include "platform/window/Window.h"
#include "platform/window/Reentry.h"

namespace vbachannel {

// The application's running flag, not the client's active one: a client that
// only went to the background (another program in front, the camera screen)
// still has its session, and the reply comes when it is back.
bool SessionOpen(const CmEnvironment* env) { return env && env->m_bAppActive && !env->m_bEndSent; }

void Send(CmEnvironment* env, CbyteBuf& record, LONG channel, bool noDebugCopy) {
  if (!env) return;
  if (env->m_pClient) {
    env->m_pClient->Send(record, noDebugCopy, false, channel);
    return;
  }
  // Without a client link (no application yet) the bytes go as they are.
  env->m_Host.EchoData(channel, record.GetBuffer(), record.GetLength(), 0, false, noDebugCopy);
  record.Empty();
}

bool SendAndWait(CmEnvironment* env, CbyteBuf& record, LONG channel, CbyteBuf& reply, DWORD timeoutMs,
                 bool noDebugCopy, bool systemMessages) {
  if (!env) return false;
  // The events the wait lets run run inside the request: they leave alone the
  // transaction the waiting script began, as at a log-on's or a box's wait.
  vx::PumpingCall pumping;
  const DWORD start = GetTickCount();
  reply.Empty();
  Send(env, record, channel, noDebugCopy);
  for (;;) {
    if (systemMessages) env->m_ScriptHost.ProcessSystemMessages();
    env->ProcessReceived(true);
    if (env->m_pClient) env->m_pClient->Run(true);
    if (reply.GetLength() > 0) return true;
    if (!SessionOpen(env)) return false;
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs) break;
    const DWORD left = timeoutMs - elapsed;
    if (!PumpMessages(left < 333 ? left : 333)) return false;
  }
  return reply.GetLength() > 0;
}

bool PumpMessages(DWORD waitMs, int most) {
  vx::reentry::CallUnderWay waiting;  // a wait inside a call: its pumps are nested ones
  MsgWaitForMultipleObjects(0, nullptr, FALSE, waitMs, QS_ALLINPUT);
  MSG msg;
  for (int i = 0; i < most && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

bool WriteData(CbyteBuf& out, const VARIANT* data) {
  if (VarIsByteArray(data)) {
    CbyteBuf bytes;
    if (!GetArgBytes(data, bytes)) return false;
    out.WriteBlock(bytes.GetBuffer(), bytes.GetLength());
    return true;
  }
  // Anything else must be text or a value that reads as text: an object, an
  // array of other elements or a Null would go as an empty text and wipe the file.
  const VARIANT* v = VarDeref(data);
  const VARTYPE type = v ? static_cast<VARTYPE>(v->vt & VT_TYPEMASK) : static_cast<VARTYPE>(VT_EMPTY);
  CstrBuf text;
  if (!v || (v->vt & VT_ARRAY) || type == VT_DISPATCH || type == VT_UNKNOWN || !GetArgString(data, text)) return false;
  out.WriteString(text.GetText());
  return true;
}

void ClearArg(VARIANT* arg) {
  VARIANT* target = VarDeref(arg);
  if (!target) return;
  if (target->vt & VT_BYREF) {
    if ((target->vt & VT_ARRAY) && target->pparray && *target->pparray) {
      SafeArrayDestroy(*target->pparray);
      *target->pparray = nullptr;
    }
    return;
  }
  VariantClear(target);
}

bool ReadData(CbyteBuf& in, VARIANT* data, bool binary) {
  if (binary) {
    CbyteBuf bytes;
    return in.ReadBlock(bytes) && PutArgBytes(data, bytes);
  }
  CstrBuf text;
  return ReadText(in, text) && PutArgString(data, text.GetText());
}

bool ReadText(CbyteBuf& in, CstrBuf& out) {
  out.Empty();
  // An empty string and a malformed one read alike: the length tells them apart.
  if (in.Remaining() < 4) return false;
  const LONG at = in.GetReadPos();
  const LONG length = in.ReadLong();
  in.SetReadPos(at);
  const WCHAR* text = in.ReadString(nullptr);
  if (!text && length != 0) return false;
  out.SetText(text ? text : u"");
  return true;
}

ArrayArg::ArrayArg(VARIANT* v) : array(VarArrayOf(v)), size(SafeArrayCount(array)) {
  if (array) SafeArrayGetLBound(array, 1, &lower);
  if (array && (array->fFeatures & FADF_VARIANT) == 0) size = 0;
}

VARIANT* ArrayArg::At(LONG i) const {
  void* p = nullptr;
  LONG index = lower + i;
  return array && i < size && SUCCEEDED(SafeArrayPtrOfIndex(array, &index, &p)) ? static_cast<VARIANT*>(p) : nullptr;
}

void ArrayArg::Put(LONG i, VARIANT& value) const {
  VARIANT* e = At(i);
  if (!e) return;
  if (e->vt & VT_BYREF) {
    PutArgVariant(e, &value);
    return;
  }
  VARIANT converted;
  VariantInit(&converted);
  if (e->vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&converted, &value, 0, e->vt)))
    VariantCopy(e, &converted);
  else
    VariantCopy(e, &value);
  VariantClear(&converted);
}

}  // namespace vbachannel
