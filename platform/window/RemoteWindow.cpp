// Windows reachable from other programs. Each titled top-level window listens
// on a Unix-domain socket in the device's run folder, named
// "wnd-<title hash>-<pid>-<window id>" so that FindWindowW by title only asks
// the candidates, and a dead program's files are recognised by their pid. One
// listener thread per process accepts connections; each connection is served
// on a thread of its own that posts or sends into the owning thread's queue
// (a send waits for the window procedure, so it must not hold up the others).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "platform/base/Utf16.h"
#include "platform/kernel/DeviceRoot.h"
#include "platform/kernel/Thread.h"
#include "platform/window/WindowInternal.h"
#include "platform/window/WindowWire.h"

namespace vx::win {

namespace {

constexpr int kIoTimeoutMs = 5000;  // real time: a peer that stops answering mid-record
constexpr int kPumpPollMs = 20;     // a sender looks at sends to itself this often
constexpr int kRecheckMs = 250;     // the listener looks at its socket files this often

// A window's socket file: the path other programs look in, and the file
// node that was made there.
struct Published {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};

struct Listener {
  std::mutex lock;
  std::map<uintptr_t, int> sockets;  // window id -> listening socket
  std::map<uintptr_t, Published> published;  // window id -> its socket file
  std::vector<int> retired;          // closed by the listener thread, which may be polling them
  int wake[2] = {-1, -1};
  bool started = false;
};

Listener& L() {
  static Listener* l = new Listener;
  return *l;
}

std::string FoldedUtf8(const std::u16string& s) {
  std::u16string f = s;
  WStrLowerInPlace(f.data());
  return Utf16ToUtf8(f);
}

std::string TitleHash(const std::u16string& title) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : FoldedUtf8(title)) h = (h ^ c) * 1099511628211ull;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, h);
  return buf;
}

// Parses "wnd-<hash>-<pid>-<id>".
bool ParseName(const char* name, unsigned* pid, uint64_t* id) {
  char hash[17];
  return std::sscanf(name, "wnd-%16[0-9a-f]-%u-%" SCNx64, hash, pid, id) == 3;
}

bool ProcessAlive(unsigned pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// A Unix socket address for a path, also when the path is longer than
// sun_path allows (then reached through the folder's descriptor).
struct UnixAddr {
  sockaddr_un sa{};
  socklen_t len = 0;
  int dirFd = -1;
  ~UnixAddr() {
    if (dirFd >= 0) close(dirFd);
  }
  bool Set(const std::string& path) {
    sa.sun_family = AF_UNIX;
    std::string use = path;
    if (use.size() >= sizeof sa.sun_path) {
      size_t slash = path.rfind('/');
      if (slash == std::string::npos) return false;
      dirFd = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (dirFd < 0) return false;
      use = "/proc/self/fd/" + std::to_string(dirFd) + path.substr(slash);
      if (use.size() >= sizeof sa.sun_path) return false;
    }
    std::memcpy(sa.sun_path, use.c_str(), use.size() + 1);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + use.size() + 1);
    return true;
  }
};

void SweepStale() {
  std::string dir = DeviceRunFolder();
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  const unsigned self = static_cast<unsigned>(getpid());
  while (dirent* e = readdir(d)) {
    unsigned pid;
    uint64_t id;
    if (!ParseName(e->d_name, &pid, &id) || pid == self) continue;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) unlink((dir + "/" + e->d_name).c_str());
  }
  closedir(d);
}

bool SendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Reads until the peer closes, at most `limit` bytes. With `pump`, waits until
// `deadline` on the clock (a send may take as long as the window procedure
// needs) and delivers sends to this thread meanwhile; else gives up after
// kIoTimeoutMs of real time.
bool ReadToEnd(int fd, size_t limit, bool pump, uint64_t deadline, std::vector<uint8_t>* out) {
  auto ioDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
  std::optional<ClockDeadline> registered;  // virtual time can then find the end of this wait
  if (pump && deadline != kNoDeadline) registered.emplace(deadline);
  uint8_t buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, pump ? kPumpPollMs : kIoTimeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) {
      if (pump) {
        DeliverIncomingSends(CurrentQueueIfAny());
        if (deadline != kNoDeadline && ClockNow() >= deadline) return false;
        continue;
      }
      if (std::chrono::steady_clock::now() >= ioDeadline) return false;
      continue;
    }
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (out->size() + static_cast<size_t>(n) > limit) return false;
    out->insert(out->end(), buf, buf + n);
  }
}

// One request to a window of another program.
bool Call(const std::string& path, const wire::Request& req, bool pump, uint64_t deadline, wire::Reply* reply) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  UnixAddr a;
  if (a.Set(path) && connect(fd, reinterpret_cast<sockaddr*>(&a.sa), a.len) == 0) {
    auto bytes = wire::EncodeRequest(req);
    std::vector<uint8_t> answer;
    ok = SendAll(fd, bytes.data(), bytes.size()) && shutdown(fd, SHUT_WR) == 0 &&
         ReadToEnd(fd, wire::kMaxReply, pump, deadline, &answer) &&
         wire::DecodeReply(answer.data(), answer.size(), reply);
  }
  close(fd);
  return ok;
}

// Answers a request; a post is answered first and carried out after the
// reply went out (`postAfter`), so a program that quits on the message still
// confirms it.
wire::Reply Serve(const wire::Request& req, bool* postAfter) {
  *postAfter = false;
  wire::Reply rep;
  HWND hwnd = ToHwnd(static_cast<uintptr_t>(req.window));
  auto w = Lookup(hwnd);
  bool reachable = false;
  if (w && !w->remote) {
    std::lock_guard<std::mutex> g(TableLock());
    reachable = !w->publishedPath.empty();
    rep.title = Utf16ToUtf8(w->title);
    rep.className = Utf16ToUtf8(w->cls->name);
    rep.threadId = w->tid;
  }
  if (!reachable) {
    rep = wire::Reply{};
    rep.status = ERROR_INVALID_WINDOW_HANDLE;
    return rep;
  }
  if (req.kind == wire::kDescribe) return rep;
  rep.title.clear();
  rep.className.clear();
  if (!MessageCrossesProcesses(req.message) || (req.kind == wire::kPost && req.message == WM_COPYDATA)) {
    rep.status = ERROR_MESSAGE_SYNC_ONLY;
    return rep;
  }
  WPARAM wp = static_cast<WPARAM>(req.wParam);
  LPARAM lp = static_cast<LPARAM>(req.lParam);
  if (req.kind == wire::kPost) {
    *postAfter = true;
    return rep;
  }
  if (req.message == WM_COPYDATA) {
    COPYDATASTRUCT cds{static_cast<ULONG_PTR>(req.dwData), static_cast<DWORD>(req.data.size()),
                       req.data.empty() ? nullptr : const_cast<uint8_t*>(req.data.data())};
    wp = 0;
    lp = reinterpret_cast<LPARAM>(&cds);
    rep.result = SendMessageW(hwnd, WM_COPYDATA, wp, lp);
  } else {
    rep.result = SendMessageW(hwnd, req.message, wp, lp);
  }
  return rep;
}

void ServeConnection(int fd) {
  timeval tv{kIoTimeoutMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::vector<uint8_t> bytes;
  wire::Request req;
  wire::Reply rep;
  bool postAfter = false;
  if (ReadToEnd(fd, wire::kRequestHeader + wire::kMaxData, false, kNoDeadline, &bytes) &&
      wire::DecodeRequest(bytes.data(), bytes.size(), &req)) {
    rep = Serve(req, &postAfter);
  } else {
    rep.status = ERROR_INVALID_DATA;
  }
  auto out = wire::EncodeReply(rep);
  SendAll(fd, out.data(), out.size());
  close(fd);
  if (postAfter)
    PostMessageW(ToHwnd(static_cast<uintptr_t>(req.window)), req.message, static_cast<WPARAM>(req.wParam),
                 static_cast<LPARAM>(req.lParam));
}

// A listening socket bound at `path` (made anew there); -1 on failure. `pub`
// gets the socket file's node.
int ListenAt(const std::string& path, Published& pub) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  UnixAddr a;
  unlink(path.c_str());
  struct stat st {};
  if (!a.Set(path) || bind(fd, reinterpret_cast<sockaddr*>(&a.sa), a.len) != 0 || listen(fd, 16) != 0 ||
      stat(path.c_str(), &st) != 0) {
    close(fd);
    return -1;
  }
  chmod(path.c_str(), 0600);
  pub = Published{path, st.st_dev, st.st_ino};
  return fd;
}

// A clean-up tool may move or remove the run folder while programs run: the
// windows would then be found by nobody, and a second instance of a program
// would start beside the first. Each socket file that no longer names the
// socket made for it is made again where other programs look. On the
// listener thread.
void KeepPublished() {
  auto& l = L();
  std::lock_guard<std::mutex> g(l.lock);
  for (auto& [id, pub] : l.published) {
    struct stat st {};
    if (stat(pub.path.c_str(), &st) == 0 && st.st_dev == pub.dev && st.st_ino == pub.ino) continue;
    DeviceRunFolder();  // makes the folder again
    Published again;
    const int fd = ListenAt(pub.path, again);
    if (fd < 0) continue;
    auto it = l.sockets.find(id);
    if (it == l.sockets.end()) {
      close(fd);
      continue;
    }
    l.retired.push_back(it->second);
    it->second = fd;
    pub = again;
  }
}

void ListenerLoop() {
  auto& l = L();
  for (;;) {
    std::vector<pollfd> polls;
    {
      std::lock_guard<std::mutex> g(l.lock);
      for (int fd : l.retired) close(fd);
      l.retired.clear();
      polls.push_back(pollfd{l.wake[0], POLLIN, 0});
      for (auto& [id, fd] : l.sockets) polls.push_back(pollfd{fd, POLLIN, 0});
    }
    const int ready = poll(polls.data(), polls.size(), kRecheckMs);
    KeepPublished();
    if (ready <= 0) continue;
    if (polls[0].revents) {
      char drain[64];
      while (read(l.wake[0], drain, sizeof drain) > 0) {
      }
    }
    for (size_t i = 1; i < polls.size(); ++i) {
      if (!(polls[i].revents & POLLIN)) continue;
      for (;;) {
        int c = accept4(polls[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) break;
        try {
          std::thread(ServeConnection, c).detach();
        } catch (...) {
          close(c);
        }
      }
    }
  }
}

void WakeListener() {
  char c = 1;
  if (write(L().wake[1], &c, 1) < 0) {
    // The pipe is full: the listener is awake anyway.
  }
}

bool Publish(HWND hwnd, const std::u16string& title) {
  auto& l = L();
  {
    std::lock_guard<std::mutex> g(l.lock);
    if (!l.started) {
      if (pipe2(l.wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
      try {
        std::thread(ListenerLoop).detach();
      } catch (...) {
        return false;
      }
      l.started = true;
    }
  }
  SweepStale();
  char name[96];
  std::snprintf(name, sizeof name, "wnd-%s-%u-%" PRIx64, TitleHash(title).c_str(), static_cast<unsigned>(getpid()),
                static_cast<uint64_t>(IdOf(hwnd)));
  std::string path = DeviceRunFolder() + "/" + name;
  Published pub;
  int fd = ListenAt(path, pub);
  if (fd < 0) return false;
  auto w = Lookup(hwnd);
  if (w) {
    std::lock_guard<std::mutex> g(TableLock());
    w->publishedPath = path;
  }
  {
    std::lock_guard<std::mutex> g(l.lock);
    l.sockets[IdOf(hwnd)] = fd;
    l.published[IdOf(hwnd)] = pub;
  }
  WakeListener();
  if (!w) Unpublish(hwnd);
  return true;
}

HWND ProxyFor(const std::string& path, uint64_t id, unsigned pid, const wire::Reply& rep) {
  for (auto& w : AllWindows())
    if (w->remote && w->remotePath == path) return ToHwnd(w->id);
  auto w = std::make_shared<WindowObj>();
  w->remote = true;
  w->remotePath = path;
  w->remoteId = id;
  w->remotePid = pid;
  w->remoteTid = rep.threadId;
  w->title = Utf8ToUtf16(rep.title);
  w->remoteClass = Utf8ToUtf16(rep.className);
  w->created = true;
  return InsertWindow(w);
}

}  // namespace

bool MessageCrossesProcesses(UINT msg) {
  // WM_QUIT is how one program asks another to end (the client asks the node
  // so before it replaces it).
  return msg >= WM_USER || msg == WM_NULL || msg == WM_CLOSE || msg == WM_QUIT || msg == WM_TIMER ||
         msg == WM_COMMAND || msg == WM_COPYDATA;
}

void UpdatePublication(HWND hwnd) {
  auto w = Lookup(hwnd);
  if (!w || w->remote) return;
  bool want;
  std::u16string title;
  {
    std::lock_guard<std::mutex> g(TableLock());
    want = w->created && !w->destroying && !w->messageOnly && !(w->style & WS_CHILD) && !w->title.empty();
    title = w->title;
  }
  Unpublish(hwnd);  // the name follows the title
  if (want) Publish(hwnd, title);
}

void Unpublish(HWND hwnd) {
  std::string path;
  if (auto w = Lookup(hwnd)) {
    std::lock_guard<std::mutex> g(TableLock());
    path.swap(w->publishedPath);
  }
  auto& l = L();
  {
    // Under the listener's lock, so that the listener cannot make the file
    // again after it is gone.
    std::lock_guard<std::mutex> g(l.lock);
    if (!path.empty()) unlink(path.c_str());
    l.published.erase(IdOf(hwnd));
    auto it = l.sockets.find(IdOf(hwnd));
    if (it == l.sockets.end()) return;
    l.retired.push_back(it->second);
    l.sockets.erase(it);
  }
  WakeListener();
}

HWND FindRemoteWindow(LPCWSTR className, LPCWSTR windowName) {
  SweepStale();
  std::string dir = DeviceRunFolder();
  std::string prefix = windowName ? "wnd-" + TitleHash(windowName) + "-" : "wnd-";
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) names.push_back(e->d_name);
    closedir(d);
  }
  const unsigned self = static_cast<unsigned>(getpid());
  for (auto& name : names) {
    unsigned pid;
    uint64_t id;
    if (!ParseName(name.c_str(), &pid, &id) || pid == self) continue;
    std::string path = dir + "/" + name;
    wire::Request req;
    req.kind = wire::kDescribe;
    req.window = id;
    wire::Reply rep;
    if (!Call(path, req, false, kNoDeadline, &rep) || rep.status != 0) continue;
    if (className && WStrCmpI(className, Utf8ToUtf16(rep.className).c_str()) != 0) continue;
    if (windowName && WStrCmpI(windowName, Utf8ToUtf16(rep.title).c_str()) != 0) continue;
    return ProxyFor(path, id, pid, rep);
  }
  return nullptr;
}

bool RemotePost(const std::shared_ptr<WindowObj>& proxy, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!MessageCrossesProcesses(msg) || msg == WM_COPYDATA) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return false;
  }
  wire::Request req;
  req.kind = wire::kPost;
  req.window = proxy->remoteId;
  req.message = msg;
  req.wParam = wParam;
  req.lParam = static_cast<uint64_t>(lParam);
  wire::Reply rep;
  if (!Call(proxy->remotePath, req, false, kNoDeadline, &rep)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (rep.status != 0) SetLastError(rep.status);
  return rep.status == 0;
}

bool RemoteSend(const std::shared_ptr<WindowObj>& proxy, UINT msg, WPARAM wParam, LPARAM lParam, uint64_t deadline,
                LRESULT* result) {
  *result = 0;
  if (!MessageCrossesProcesses(msg)) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return false;
  }
  wire::Request req;
  req.kind = wire::kSend;
  req.window = proxy->remoteId;
  req.message = msg;
  req.wParam = wParam;
  req.lParam = static_cast<uint64_t>(lParam);
  if (msg == WM_COPYDATA) {
    auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!cds || cds->cbData > wire::kMaxData || (cds->cbData && !cds->lpData)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    req.wParam = req.lParam = 0;
    req.dwData = cds->dwData;
    auto* p = static_cast<const uint8_t*>(cds->lpData);
    if (cds->cbData) req.data.assign(p, p + cds->cbData);
  }
  wire::Reply rep;
  if (!Call(proxy->remotePath, req, true, deadline, &rep)) {
    bool late = deadline != kNoDeadline && ClockNow() >= deadline;
    SetLastError(late ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (rep.status != 0) {
    SetLastError(rep.status);
    return false;
  }
  *result = static_cast<LRESULT>(rep.result);
  return true;
}

bool RemoteAlive(const std::shared_ptr<WindowObj>& proxy) {
  struct stat st;
  return stat(proxy->remotePath.c_str(), &st) == 0 && ProcessAlive(proxy->remotePid);
}

}  // namespace vx::win
