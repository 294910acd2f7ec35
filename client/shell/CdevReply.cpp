/*
 * Packs a service's answer into a CbyteBuf and sends it as a byte array; also makes hidden service
 * windows and logs dropped requests.
 */
#include "client/shell/CdevReply.h"

#include "common/CmCommon.h"
#include "common/CmIPC.h"
#include "platform/kernel/Library.h"

namespace cdev {

void WriteStatus(CbyteBuf& reply, BYTE op, bool ok, const WCHAR* text) {
  reply.WriteByte(op);
  reply.BeginBlock();
  reply.WriteBool(ok);
  if (!ok) reply.WriteString(text);
  reply.EndBlock();
}

void SendThrough(IappServiceHost* host, LONG service, CbyteBuf& reply) {
  SAFEARRAY* array = reply.ToSafeArray();
  if (host) host->SendReplyArray(static_cast<BYTE>(service), array, false);
  // The array stays ours after the call and is destroyed even when there is no host.
  if (array) SafeArrayDestroy(array);
}

HWND CreateServiceWindow(const WCHAR* className, WNDPROC proc, void* service) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = className;
  // The result is not looked at: a class already registered under the name serves as well.
  RegisterClassW(&wc);
  return CreateWindowExW(0, className, u"static", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance, service);
}

void LogDropped(const WCHAR* source, const WCHAR* text, LONG number) {
  CmErrorInfo info(0, g_Common.TranslateText(text));
  info.source.SetText(source);
  info.detailNumber = number;
  g_IPC.LogError(info);
}

}  // namespace cdev
