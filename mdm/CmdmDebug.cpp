// The debugging client (9): the client runs in batch mode, and the engine in
// it is told where the development environment listens.
#include <string>

#include "common/CioFile.h"
#include "common/CmCommon.h"
#include "mdm/CmdmSession.h"
#include "mdm/MdmWindows.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Process.h"
#include "platform/net/Winsock.h"
#include "platform/window/Window.h"

namespace {

constexpr DWORD kBatchWaitMs = 10000;

HWND FindBatchWindow() {
  HWND window = FindWindowW(nullptr, mdm::kBatchWindowTitle);
  return window && IsWindow(window) ? window : nullptr;
}

}  // namespace

bool PostNodeMessage(HWND window, UINT n, WPARAM wParam, LPARAM lParam) {
  return window && PostMessageW(window, mdm::kControlMessageBase + n, wParam, lParam);
}

bool CmdmSession::StartDebugClient(MdmRequest& in, SAFEARRAY** reply) {
  CstrBuf address, client, engine, message;
  if (!in.ReadText(address)) return BadRequest(reply);
  const LONG port = in.ReadInt();
  client.BuildPath(false, g_strInstallDir.GetText(), u"VexloClient.exe");
  engine.BuildPath(false, g_strInstallDir.GetText(), u"VexloEnv.dll");
  if (!CioFile::Exists(client.GetText()))
    return ErrorReply(false, u"Vexlo mobile client not installed on this device!", reply);
  if (!CioFile::Exists(engine.GetText()))
    return ErrorReply(false, u"Vexlo mobile engine not installed on this device!", reply);
  HWND batch = FindBatchWindow();
  if (!batch) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // The client reads "-batch" as its only argument. Here a command line
    // begins with the program, so the switch follows the client's path (alone
    // it would be taken for the program and the client would start normally).
    std::u16string commandLine = vx::JoinCommandLine({client.GetText(), u"-batch"});
    if (!CreateProcessW(client.GetText(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
      message.SetText(u"Client failed to initialize at ");
      message.Append(client.GetText());
      message.Append(u"; error reported is ");
      message.AppendInt(static_cast<LONG>(GetLastError()));
      return ErrorReply(false, message.GetText(), reply);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    for (const ULONGLONG start = GetTickCount64(); !(batch = FindBatchWindow());) {
      if (GetTickCount64() - start >= kBatchWaitMs) break;
      Sleep(1000);
    }
    if (!batch) return ErrorReply(false, u"Debugging session could not be started", reply);
  }
  CbyteBuf out;
  BeginReply(out);
  SendReply(out, reply);
  const std::string dotted = Utf16ToUtf8(address.GetText());
  PostNodeMessage(batch, mdm::kDebugAddress, 0, static_cast<LPARAM>(inet_addr(dotted.c_str())));
  PostNodeMessage(batch, mdm::kDebugPort, 0, port);
  PostNodeMessage(batch, mdm::kDebugStart, 0, 0);
  return true;
}
