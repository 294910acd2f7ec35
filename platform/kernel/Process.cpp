#include "platform/kernel/Process.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/Utf16.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Path.h"
#include "platform/kernel/Thread.h"

extern char** environ;

namespace vx {

namespace {

// State is read and changed under WaitLock().
class ProcessObject : public WaitableObject {
 public:
  explicit ProcessObject(pid_t pid, int pidfd = -1) : pid(pid), pidfd(pidfd) {}
  ~ProcessObject() override {
    if (pidfd >= 0) close(pidfd);
  }
  bool IsSignalled(DWORD) const override { return done; }

  const pid_t pid;
  // Set for a process that is not this program's child (OpenProcess): the
  // descriptor names that process even after its id is reused.
  const int pidfd;
  bool done = false;
  DWORD exitCode = STILL_ACTIVE;
  bool terminated = false;
  DWORD terminateCode = 0;
};

// This program's running children by id, so that opening one by its id
// gives the object its creator holds (one exit code for both).
std::mutex& ChildrenLock() {
  static std::mutex m;
  return m;
}
std::map<pid_t, std::weak_ptr<ProcessObject>>& Children() {
  static auto* children = new std::map<pid_t, std::weak_ptr<ProcessObject>>;
  return *children;
}

// The process's main thread: a handle of its own (a wait on both the process
// and its thread is legal) that ends with the process.
class MainThreadObject : public WaitableObject {
 public:
  explicit MainThreadObject(std::shared_ptr<ProcessObject> p) : process(std::move(p)) {}
  bool IsSignalled(DWORD tid) const override { return process->IsSignalled(tid); }

  const std::shared_ptr<ProcessObject> process;
};

// Reaps the child and publishes its end. The child is reaped only under
// WaitLock(), so TerminateProcess (also under it) never signals a pid that
// has been reaped and perhaps reused.
void WatchProcess(std::shared_ptr<ProcessObject> p) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(p->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> g(WaitLock());
    int status = 0;
    pid_t r;
    do {
      r = waitpid(p->pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == p->pid && WIFEXITED(status))
      p->exitCode = static_cast<DWORD>(WEXITSTATUS(status));
    else if (p->terminated)
      p->exitCode = p->terminateCode;
    else if (r == p->pid && WIFSIGNALED(status))
      p->exitCode = 128u + static_cast<DWORD>(WTERMSIG(status));
    else
      p->exitCode = 0xFFFFFFFFu;  // reaped by someone else: the code is lost
    p->done = true;
  }
  {
    std::lock_guard<std::mutex> g(ChildrenLock());
    auto it = Children().find(p->pid);
    if (it != Children().end() && it->second.lock() == p) Children().erase(it);
  }
  NotifyWaiters();
}

// Publishes the end of a process that is not a child: its exit code is not
// ours to read, unless we ended it.
void WatchForeignProcess(std::shared_ptr<ProcessObject> p) {
  pollfd end{p->pidfd, POLLIN, 0};
  while (poll(&end, 1, -1) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> g(WaitLock());
    p->exitCode = p->terminated ? p->terminateCode : 0xFFFFFFFFu;
    p->done = true;
  }
  NotifyWaiters();
}

std::shared_ptr<ProcessObject> OpenForeignProcess(pid_t pid) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return nullptr;
  auto p = std::make_shared<ProcessObject>(pid, pidfd);
  std::thread(WatchForeignProcess, p).detach();
  return p;
}

bool IsSpace(WCHAR c) { return c == u' ' || c == u'\t'; }

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool EndsWithExe(const std::u16string& s) {
  return s.size() > 4 && WStrCmpI(s.c_str() + s.size() - 4, u".exe") == 0;
}

// `name` in `dir`, exactly or else ignoring case.
std::string FindInFolder(const std::string& dir, const std::string& name) {
  if (dir.empty()) return {};
  std::string exact = dir + "/" + name;
  if (IsExecutableFile(exact)) return exact;
  std::string found;
  if (DIR* d = opendir(dir.c_str())) {
    std::u16string wanted = Utf8ToUtf16(name);
    while (dirent* e = readdir(d)) {
      if (WStrCmpI(Utf8ToUtf16(e->d_name).c_str(), wanted.c_str()) == 0 && IsExecutableFile(dir + "/" + e->d_name)) {
        found = dir + "/" + e->d_name;
        break;
      }
    }
    closedir(d);
  }
  return found;
}

std::vector<std::string> ProgramFolders() {
  std::vector<std::string> dirs{InstallFolderHost()};
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = p.find(':', start);
    std::string dir = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty()) dirs.push_back(dir);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return dirs;
}

// Environment block of "name=value" texts ending in an empty one.
template <class Ch>
std::vector<std::string> EnvironmentBlock(const Ch* block) {
  std::vector<std::string> out;
  while (*block) {
    std::basic_string<Ch> entry(block);
    if constexpr (sizeof(Ch) == 1)
      out.emplace_back(entry);
    else
      out.push_back(Utf16ToUtf8(entry));
    block += entry.size() + 1;
  }
  return out;
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(const WCHAR* cmd) {
  std::vector<std::u16string> words;
  if (!cmd) return words;
  const WCHAR* p = cmd;
  while (IsSpace(*p)) ++p;
  if (!*p) return words;
  // The program: quotes group, nothing is escaped.
  std::u16string first;
  bool quoted = false;
  for (; *p && (quoted || !IsSpace(*p)); ++p) {
    if (*p == u'"')
      quoted = !quoted;
    else
      first += *p;
  }
  words.push_back(std::move(first));
  for (;;) {
    while (IsSpace(*p)) ++p;
    if (!*p) break;
    std::u16string word;
    quoted = false;
    while (*p && (quoted || !IsSpace(*p))) {
      size_t slashes = 0;
      while (*p == u'\\') ++slashes, ++p;
      if (*p == u'"') {
        word.append(slashes / 2, u'\\');
        if (slashes % 2) {
          word += u'"';
          ++p;
        } else if (quoted && p[1] == u'"') {
          word += u'"';
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
      } else {
        word.append(slashes, u'\\');
        if (*p && (quoted || !IsSpace(*p))) word += *p++;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::u16string JoinCommandLine(const std::vector<std::u16string>& words) {
  std::u16string out;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::u16string& w = words[i];
    if (i) out += u' ';
    bool plain = !w.empty() && w.find_first_of(u" \t\"") == std::u16string::npos;
    if (plain) {
      out += w;
      continue;
    }
    out += u'"';
    if (i == 0) {
      out += w;  // a program name holds no quotes; backslashes stay literal
    } else {
      size_t slashes = 0;
      for (WCHAR c : w) {
        if (c == u'\\') {
          ++slashes;
          continue;
        }
        out.append(c == u'"' ? slashes * 2 + 1 : slashes, u'\\');
        slashes = 0;
        out += c;
      }
      out.append(slashes * 2, u'\\');  // they stand before the closing quote
    }
    out += u'"';
  }
  return out;
}

std::string FindProgram(const std::u16string& name) {
  if (name.empty()) return {};
  std::string utf8 = Utf16ToUtf8(name);
  if (utf8[0] == '/' && IsExecutableFile(utf8)) return utf8;  // already a host path
  size_t cut = name.find_last_of(u"\\/");
  std::u16string base = cut == std::u16string::npos ? name : name.substr(cut + 1);
  bool exe = EndsWithExe(base);
  if (cut != std::u16string::npos) {
    // A device path to a program or script kept in the device's tree; an
    // ".exe" there is the one started, as the device starts the file it is
    // given (an upgraded agent replaced in its folder).
    std::string host = DeviceToLinuxPath(name.c_str());
    if (!host.empty() && IsExecutableFile(host)) return host;
  }
  std::string stem = Utf16ToUtf8(exe ? base.substr(0, base.size() - 4) : base);
  if (stem.empty()) return {};
  auto dirs = ProgramFolders();
  // A file literally called "X.exe" in the program's folder wins.
  if (exe) {
    std::string literal = dirs[0] + "/" + Utf16ToUtf8(base);
    if (IsExecutableFile(literal)) return literal;
  }
  for (size_t i = 0; i < dirs.size(); ++i) {
    // The program's own folder ignores case as the device does; PATH does not.
    std::string hit = i == 0 ? FindInFolder(dirs[i], stem) : dirs[i] + "/" + stem;
    if (!hit.empty() && IsExecutableFile(hit)) return hit;
  }
  return {};
}

}  // namespace vx

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD flags, LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW,
                    LPPROCESS_INFORMATION info) {
  std::vector<std::u16string> words = vx::SplitCommandLine(commandLine);
  std::u16string program;
  if (applicationName && *applicationName)
    program = applicationName;
  else if (!words.empty())
    program = words[0];
  if (program.empty() || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = vx::FindProgram(program);
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::vector<std::string> args{path};
  for (size_t i = 1; i < words.size(); ++i) args.push_back(Utf16ToUtf8(words[i]));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStrings;
  std::vector<char*> envp;
  char** env = environ;
  if (environment) {
    envStrings = (flags & CREATE_UNICODE_ENVIRONMENT) ? vx::EnvironmentBlock(static_cast<const WCHAR*>(environment))
                                                      : vx::EnvironmentBlock(static_cast<const char*>(environment));
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string dir;
  if (currentDirectory && *currentDirectory) {
    if (!vx::DeviceToLinuxPath(currentDirectory, dir)) {
      posix_spawn_file_actions_destroy(&actions);
      return FALSE;  // last error set by the translation
    }
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  }
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    SetLastError(Win32ErrorFromErrno(rc));
    return FALSE;
  }

  auto obj = std::make_shared<vx::ProcessObject>(pid);
  try {
    {
      std::lock_guard<std::mutex> g(vx::ChildrenLock());
      vx::Children()[pid] = obj;
    }
    std::thread(vx::WatchProcess, obj).detach();
  } catch (...) {
    // Without a watcher nobody would ever see the end: stop the child again.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  info->hProcess = vx::InsertHandle(obj);
  info->hThread = vx::InsertHandle(std::make_shared<vx::MainThreadObject>(obj));
  info->dwProcessId = static_cast<DWORD>(pid);
  info->dwThreadId = static_cast<DWORD>(pid);  // the main thread's id is the process id
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  auto p = vx::LookupHandleAs<vx::ProcessObject>(process);
  if (!p || !exitCode) {
    SetLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(vx::WaitLock());
  *exitCode = p->exitCode;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  auto p = vx::LookupHandleAs<vx::ProcessObject>(process);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(vx::WaitLock());
  if (p->done) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!p->terminated) {
    p->terminated = true;
    p->terminateCode = exitCode;
  }
  if (p->pidfd >= 0)
    syscall(SYS_pidfd_send_signal, p->pidfd, SIGKILL, nullptr, 0);
  else
    kill(p->pid, SIGKILL);
  return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  const auto pid = static_cast<pid_t>(processId);
  if (pid <= 0 || pid == getpid()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<vx::ProcessObject> p;
  {
    std::lock_guard<std::mutex> g(vx::ChildrenLock());
    auto it = vx::Children().find(pid);
    if (it != vx::Children().end()) p = it->second.lock();
  }
  if (!p) p = vx::OpenForeignProcess(pid);
  if (!p) {
    SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return vx::InsertHandle(p);
}
