// Starting other programs. A Windows command line is split into the program's
// arguments by the Windows rules; "X.exe", with or without a folder, names the
// host program X in the running program's folder first, then on the PATH. The
// process handle is waitable (signalled when the process has ended) and keeps
// its exit code. Children inherit the environment, so they share the device root.
#pragma once

#include <string>
#include <vector>

#include "platform/base/WinTypes.h"

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
typedef STARTUPINFOW* LPSTARTUPINFOW;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;  // the process's main thread: waitable like the process
  DWORD dwProcessId;
  DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESTDHANDLES 0x00000100u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define CREATE_NO_WINDOW 0x08000000u

// The program is `applicationName` when given, else the first word of
// `commandLine`; the arguments are the command line's words after the first.
// `environment` (a block of "name=value" texts ending in an empty one, UTF-16
// with CREATE_UNICODE_ENVIRONMENT) replaces the inherited environment when
// given; `currentDirectory` is a device path. Security, handle inheritance,
// window and console flags are accepted and ignored. Fails with
// ERROR_FILE_NOT_FOUND when no program of that name is found.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processSa,
                    LPSECURITY_ATTRIBUTES threadSa, BOOL inheritHandles, DWORD flags, LPVOID environment,
                    LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION info);
// STILL_ACTIVE while the process runs. A process ended by a signal it was not
// sent through TerminateProcess reports 128 + the signal number.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// Kills the process; its exit code becomes `exitCode`. Fails with
// ERROR_ACCESS_DENIED when it has already ended.
BOOL TerminateProcess(HANDLE process, UINT exitCode);

#define PROCESS_TERMINATE 0x0001u
#define PROCESS_VM_READ 0x0010u
#define PROCESS_QUERY_INFORMATION 0x0400u
// A handle to a running process by its id (the rights are not checked): a
// child of this program gives the object its creator holds; another process
// is waitable too, its exit code unknown (0xFFFFFFFF) unless ended through
// TerminateProcess. This program's own id is refused. Fails with
// ERROR_INVALID_PARAMETER when no such process runs.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);

namespace vx {

// The words of a Windows command line: blanks separate words; quotes group;
// 2n backslashes before a quote give n backslashes and the quote groups,
// 2n+1 give n backslashes and a literal quote; "" inside quotes is a literal
// quote; other backslashes are literal. The first word (the program) takes
// quotes only as grouping and backslashes always literally.
std::vector<std::u16string> SplitCommandLine(const WCHAR* commandLine);
// The command line that SplitCommandLine splits into `words`.
std::u16string JoinCommandLine(const std::vector<std::u16string>& words);

// Host path of the program a command line names ("VexloNode.exe",
// "\Program Files\Vexlo5\VexloNode.exe", "sh"); empty when not found.
std::string FindProgram(const std::u16string& name);

}  // namespace vx
