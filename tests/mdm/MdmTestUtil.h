// The device-management library as the node uses it: loaded by its device
// name through the platform's library loader, Execute called with request
// bytes, the reply array read and destroyed, Release called, the library
// freed again.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/CbyteBuf.h"
#include "common/CioFile.h"
#include "common/CmCommon.h"
#include "interfaces/MdmExecute.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Sync.h"
#include "platform/window/Window.h"
#include "platform/kernel/Path.h"
#include "tests/support/ExpectBytes.h"
#include "tests/support/TestSupport.h"

namespace mdmtest {

using vxtest::Bytes;
using vxtest::ExpectBytes;

struct Answer {
  BOOL result = FALSE;
  std::optional<Bytes> reply;  // none: the pointer stayed null
};

class MdmLibrary {
 public:
  MdmLibrary() {
    m_module = LoadLibraryW(u"VexloMdm.dll");
    if (!m_module) return;
    m_execute = reinterpret_cast<mdm::ExecuteFn>(GetProcAddress(m_module, mdm::kExecuteEntry));
    m_release = reinterpret_cast<mdm::ReleaseFn>(GetProcAddress(m_module, mdm::kReleaseEntry));
  }
  ~MdmLibrary() {
    if (m_release) m_release();
    if (m_module) FreeLibrary(m_module);
  }
  bool Loaded() const { return m_execute && m_release; }
  HMODULE Module() const { return m_module; }
  // One request; `held` is an array already at the reply address.
  Answer Run(const Bytes& request, SAFEARRAY* held = nullptr) {
    Answer answer;
    SAFEARRAY* reply = held;
    answer.result = m_execute(request.empty() ? nullptr : request.data(), static_cast<LONG>(request.size()), &reply);
    if (reply) {
      CbyteBuf bytes;
      bytes.AttachSafeArray(reply);
      answer.reply = vxtest::Written(bytes);
      bytes.Detach();
      SafeArrayDestroy(reply);
    }
    return answer;
  }

 private:
  HMODULE m_module = nullptr;
  mdm::ExecuteFn m_execute = nullptr;
  mdm::ReleaseFn m_release = nullptr;
};

// One request through a freshly loaded library, as the node sends it.
inline Answer Execute(const Bytes& request) {
  MdmLibrary library;
  EXPECT_TRUE(library.Loaded());
  return library.Loaded() ? library.Run(request) : Answer{};
}

// The application database file the library opens (expanded device path).
inline std::u16string DatabasePath() {
  g_Common.InitFolders(u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", u"Client.ini");
  CstrBuf path;
  g_Common.GetDatabasePath(path);
  return path.GetText();
}

inline std::string Utf8(const std::u16string& s) {
  CstrBuf text(s.c_str());
  std::string out;
  for (const WCHAR* p = text.GetText(); *p; ++p) out.push_back(static_cast<char>(*p));  // ASCII paths only
  return out;
}

inline Bytes Failure(BYTE command, const std::string& message) {
  return ExpectBytes().u8(command).u8(0).text(message.c_str()).b;
}

// The stand-in client program beside this test (see standin/StandInClient.cpp).
inline constexpr UINT kEndStandIn = WM_USER + 1;  // ends the stand-in whatever its flags
inline constexpr DWORD kProgramWaitMs = 30000;  // a generous bound on another program's start and end, not a measure

// Waits (real time) for another program's window; its start is not ours to drive.
inline HWND AwaitWindow(const WCHAR* title) {
  for (int i = 0; i < 4000; ++i) {
    if (HWND w = FindWindowW(nullptr, title)) return w;
    Sleep(5);
  }
  return nullptr;
}

// The stand-in client with the arguments; its process handle (null when it did not start).
inline HANDLE StartStandIn(const std::vector<std::u16string>& args) {
  std::vector<std::u16string> words{u"VexloClient.exe"};
  words.insert(words.end(), args.begin(), args.end());
  std::u16string line = vx::JoinCommandLine(words);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return nullptr;
  CloseHandle(info.hThread);
  return info.hProcess;
}

// The exit code once the process has ended; -1 when it is still running after the bound.
inline long ExitCode(HANDLE process) {
  DWORD code = 0;
  const bool ended = WaitForSingleObject(process, kProgramWaitMs) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return ended ? static_cast<long>(code) : -1;
}

// What the stand-in's batch and node windows noted ("message wParam lParam" lines).
inline std::string BatchLog() {
  std::ifstream in(vxtest::Root() + "/batch.txt");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace mdmtest
