#include "engine/script/CvbaChannel.h"

#include "engine/runtime/CmClient.h"
#include "platform/kernel/Clock.h"
#include "platform/window/Window.h"

namespace vbachannel {

bool SessionOpen(const CmEnvironment* env) { return env && env->m_bClientActive && !env->m_bEndSent; }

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
    MsgWaitForMultipleObjects(0, nullptr, FALSE, left < 333 ? left : 333, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {  // the program ends: leave the quit for the outer loop
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return reply.GetLength() > 0;
}

}  // namespace vbachannel
