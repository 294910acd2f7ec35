#include "client/shell/CappStartup.h"

#include <random>
#include <string>
#include <vector>

#include "client/shell/CappWindows.h"
#include "common/CioFile.h"
#include "common/CmCommon.h"
#include "common/CmIPC.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Sync.h"

namespace CappStartup {

namespace {

// Tokens separated by runs of spaces; a quoted token ends after the next
// quote (kept) or at the next space.
std::vector<std::u16string> Tokens(std::u16string_view text) {
  std::vector<std::u16string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == u' ') ++i;
    if (i >= text.size()) break;
    size_t start = i;
    if (text[i] == u'"') {
      size_t q = text.find(u'"', i + 1), sp = text.find(u' ', i + 1);
      size_t end = std::min(q == std::u16string_view::npos ? text.size() : q + 1, sp == std::u16string_view::npos ? text.size() : sp);
      i = end;
    } else {
      while (i < text.size() && text[i] != u' ') ++i;
    }
    out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

bool IsSwitch(const std::u16string& token, std::u16string_view name) {
  return token.size() == name.size() + 1 && (token[0] == u'-' || token[0] == u'/') && token.substr(1) == name;
}

void Log(LONG code, const WCHAR* text) {
  CmErrorInfo info(0, g_Common.TranslateText(text));
  info.SetSource(u"VexloClient", u"__FUNCTION__ unsupported on this platform");
  info.detailNumber = code;
  g_IPC.LogError(info);
}

}  // namespace

void ParseCommandLine(const WCHAR* commandLine, CappCommandLine& out) {
  std::u16string lower(commandLine ? commandLine : u"");
  for (char16_t& ch : lower)
    if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
  std::vector<std::u16string> tokens = Tokens(lower);
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::u16string& t = tokens[i];
    if (IsSwitch(t, u"batch")) {
      out.batch = true;
    } else if (IsSwitch(t, u"ignoreguid")) {
      out.ignoreGuid = true;
    } else if (IsSwitch(t, u"c")) {
      out.c = true;
    } else if (IsSwitch(t, u"i")) {
      if (i + 1 < tokens.size()) out.i = CstrBuf(tokens[++i].c_str()).ToLong();
    } else if (IsSwitch(t, u"s")) {
      if (i + 1 < tokens.size()) out.s.SetText(tokens[++i].c_str());
    }
  }
}

HWND FindRunningClient() {
  HWND running = FindWindowW(nullptr, CappMainFrame::Title());
  if (running) SetForegroundWindow(running);
  return running;
}

namespace {

constexpr WCHAR kNodeTitle[] = u"VexloCNC";
// How long a new agent is watched for an early end before it counts as running.
constexpr uint64_t kAgentStartMs = 5000;

// Asks a running agent to quit and waits up to 3000 ms for its window to go.
void StopRunningAgent(void (*pause)(DWORD)) {
  HWND node = FindWindowW(nullptr, kNodeTitle);
  if (!node) return;
  const uint64_t start = vx::ClockNow();
  PostMessageW(node, WM_QUIT, 0, 0);
  while (FindWindowW(nullptr, kNodeTitle)) {
    if (vx::ClockNow() - start > 3000) {
      Log(128, u"A timeout occurred while waiting for MDM process to exit.");
      return;
    }
    pause(50);
  }
}

// Starts the agent at `path`; true when it runs: its window appeared, it is
// still running after a while, or it ended at once without a failure (as a
// second agent beside a running one does). A window that was there before
// is the old agent's, still busy after the quit: it says nothing of the new.
bool StartAgent(const WCHAR* path, void (*pause)(DWORD)) {
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  WCHAR args[1] = {0};
  const HWND before = FindWindowW(nullptr, kNodeTitle);
  if (!CreateProcessW(path, args, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  bool runs = true;
  for (const uint64_t start = vx::ClockNow();;) {
    if (const HWND now = FindWindowW(nullptr, kNodeTitle); now && now != before) break;
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) {
      DWORD code = 1;
      runs = GetExitCodeProcess(pi.hProcess, &code) && code == 0;
      break;
    }
    if (vx::ClockNow() - start > kAgentStartMs) break;
    pause(50);
  }
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return runs;
}

}  // namespace

bool UpdateNodeAgent(const WCHAR* installDir, void (*pause)(DWORD)) {
  CstrBuf upgrade, agent, aside;
  upgrade.BuildPath(true, installDir, u"VexloNode.exe.upd");
  agent.BuildPath(true, installDir, u"VexloNode.exe");
  aside.BuildPath(true, installDir, u"VexloNode.exe.old");
  if (!CioFile::Exists(upgrade.GetBuffer())) return false;

  StopRunningAgent(pause);
  pause(1000);
  // The old agent is first moved aside rather than deleted, so that it can
  // come back when the upgrade does not take its place or does not run. When
  // it cannot be moved it is deleted as before; when that fails too it stays
  // and runs.
  bool movedAside = false;
  if (CioFile::Exists(agent.GetBuffer())) {
    CioFile::DeleteFile(aside.GetBuffer());
    movedAside = MoveFileW(agent.GetBuffer(), aside.GetBuffer()) != FALSE;
    if (!movedAside && !DeleteFileW(agent.GetBuffer()))
      Log(138, u"The VexloNode.exe file could not be deleted.");
  }
  if (!MoveFileW(upgrade.GetBuffer(), agent.GetBuffer())) {
    Log(144, u"The VexloNode.exe file could not be renamed.  The MDM could not be updated.");
    const bool back = movedAside && MoveFileW(aside.GetBuffer(), agent.GetBuffer());
    StartAgent(movedAside && !back ? aside.GetBuffer() : agent.GetBuffer(), pause);
    return false;
  }
  if (StartAgent(agent.GetBuffer(), pause) || !movedAside) {
    // Without an old agent to go back to, the new one stays whatever it does.
    if (movedAside) CioFile::DeleteFile(aside.GetBuffer());
    return true;
  }
  // The new agent does not run: it waits again as the upgrade, and the old
  // one comes back, so that the device keeps an agent that runs.
  Log(144, u"The new VexloNode.exe did not start.  The MDM could not be updated.");
  MoveFileW(agent.GetBuffer(), upgrade.GetBuffer());
  const bool back = MoveFileW(aside.GetBuffer(), agent.GetBuffer()) != FALSE;
  StartAgent(back ? agent.GetBuffer() : aside.GetBuffer(), pause);
  return false;
}

void DeviceIdentifier(bool ignoreGuid, CstrBuf& out) {
  if (ignoreGuid) {
    std::mt19937 gen(static_cast<unsigned>(vx::ClockNow()));
    GUID g{};
    const uint32_t r1 = gen(), r2 = gen(), r3 = gen(), r4 = gen();
    g.Data1 = r1;
    g.Data2 = static_cast<WORD>(r2);
    g.Data3 = static_cast<WORD>(r2 >> 16);
    for (int i = 0; i < 4; ++i) g.Data4[i] = static_cast<BYTE>(r3 >> (8 * i));
    for (int i = 0; i < 4; ++i) g.Data4[4 + i] = static_cast<BYTE>(r4 >> (8 * i));
    out.FromGUID(g);
    return;
  }
  CstrBuf ini;
  ini.BuildPath(false, u"%USERDATA%", u"Vexlo5", u"Client.ini");
  g_Common.GetDeviceGuid(ini.GetBuffer(), out);
}

}  // namespace CappStartup
