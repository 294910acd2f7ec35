#include "platform/kernel/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/DeviceRoot.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Path.h"

namespace vx {

namespace {

// Access bits of a handle use the values of the share bits they pair with.
constexpr DWORD kRead = FILE_SHARE_READ;
constexpr DWORD kWrite = FILE_SHARE_WRITE;
constexpr DWORD kDelete = FILE_SHARE_DELETE;
constexpr DWORD kShareAll = kRead | kWrite | kDelete;

// ---- Attributes ----------------------------------------------------------------

constexpr char kAttrName[] = "user.vexlo.attributes";
constexpr DWORD kKeptBits =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;

// The bits kept in the extended attribute; `present` tells whether it was there.
DWORD StoredBits(const std::string& path, int fd, bool& present) {
  char buf[24];
  ssize_t n = fd >= 0 ? fgetxattr(fd, kAttrName, buf, sizeof buf - 1) : getxattr(path.c_str(), kAttrName, buf, sizeof buf - 1);
  present = n > 0;
  if (!present) return 0;
  buf[n] = 0;
  return static_cast<DWORD>(std::strtoul(buf, nullptr, 10)) & (kKeptBits | FILE_ATTRIBUTE_READONLY);
}

DWORD AttributesOf(const std::string& path, const struct stat& st, int fd = -1) {
  bool present = false;
  DWORD bits = StoredBits(path, fd, present);
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY | bits;
  DWORD a = present ? (bits & kKeptBits) : FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

bool IsReadOnlyFile(const struct stat& st) { return !S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR); }

// Keeps the extended bits of a file or folder; the default set needs no attribute.
bool StoreBits(const std::string& path, int fd, bool isDir, DWORD bits) {
  bits &= isDir ? (kKeptBits | FILE_ATTRIBUTE_READONLY) : kKeptBits;
  int rc;
  if (bits == (isDir ? 0 : FILE_ATTRIBUTE_ARCHIVE)) {
    rc = fd >= 0 ? fremovexattr(fd, kAttrName) : removexattr(path.c_str(), kAttrName);
    if (rc == 0 || errno == ENODATA || errno == ENOTSUP) return true;
  } else {
    std::string text = std::to_string(bits);
    rc = fd >= 0 ? fsetxattr(fd, kAttrName, text.data(), text.size(), 0)
                 : setxattr(path.c_str(), kAttrName, text.data(), text.size(), 0);
    if (rc == 0) return true;
    if (errno == ENOTSUP && (bits & ~FILE_ATTRIBUTE_ARCHIVE) == 0) return true;
  }
  SetLastError(errno == ENOTSUP ? ERROR_NOT_SUPPORTED : Win32ErrorFromErrno(errno));
  return false;
}

bool SetReadOnlyBit(const std::string& path, int fd, const struct stat& st, bool readOnly) {
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = readOnly ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  if (wanted == mode) return true;
  if ((fd >= 0 ? fchmod(fd, wanted) : chmod(path.c_str(), wanted)) == 0) return true;
  SetLastError(Win32ErrorFromErrno(errno));
  return false;
}

// ---- Errors --------------------------------------------------------------------

std::string ParentOf(const std::string& host) {
  size_t slash = host.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : host.substr(0, slash);
}

// A missing file is "file not found" when its folder exists, else "path not found".
DWORD MissingError(const std::string& host) {
  struct stat st;
  std::string parent = ParentOf(host);
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD ErrorOf(int err, const std::string& host) {
  return err == ENOENT || err == ENOTDIR ? MissingError(host) : Win32ErrorFromErrno(err);
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The device root and the install folder are never removed, moved or replaced.
bool IsProtectedFolder(const std::string& host) { return host == DeviceRoot() || host == InstallFolderHost(); }

// ---- Sharing -------------------------------------------------------------------

struct FileKey {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileKey& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

class FileObject;

struct ShareTable {
  std::mutex lock;
  std::multimap<FileKey, FileObject*> open;
};

ShareTable& Shares() {
  static ShareTable* t = new ShareTable;  // never destroyed: handles may close during exit
  return *t;
}

// A handle without read, write or delete access (attributes only) neither
// conflicts nor is conflicted with, as on the device.
bool Conflicts(DWORD newAccess, DWORD newShare, DWORD oldAccess, DWORD oldShare) {
  if (!newAccess || !oldAccess) return false;
  return ((newAccess & ~oldShare) | (oldAccess & ~newShare)) & kShareAll;
}

// Lock bytes for other processes, far beyond any real data: one per access kind
// (held by handles that have it) and one per share kind (held by handles that deny it).
constexpr off_t kLockBase = static_cast<off_t>(1) << 62;
constexpr off_t AccessByte(int kind) { return kLockBase + kind; }
constexpr off_t DenyByte(int kind) { return kLockBase + 3 + kind; }

bool HeldByOthers(int fd, off_t at) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;  // best effort: no locks, no conflict
  return fl.l_type != F_UNLCK;
}

bool ConflictsAcrossProcesses(int fd, DWORD access, DWORD share) {
  if (!access) return false;
  for (int kind = 0; kind < 3; ++kind) {
    DWORD bit = 1u << kind;
    if ((access & bit) && HeldByOthers(fd, DenyByte(kind))) return true;
    if (!(share & bit) && HeldByOthers(fd, AccessByte(kind))) return true;
  }
  return false;
}

void HoldLocks(int fd, DWORD access, DWORD share) {
  if (!access) return;
  auto hold = [fd](off_t at) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    fcntl(fd, F_OFD_SETLK, &fl);
  };
  for (int kind = 0; kind < 3; ++kind) {
    DWORD bit = 1u << kind;
    if (access & bit) hold(AccessByte(kind));
    if (!(share & bit)) hold(DenyByte(kind));
  }
}

// The step from looking for other processes' locks to holding one's own,
// made one step across processes: a whole-file flock on the opener's own
// descriptor, held only for that step. flock and the byte-range locks above
// (and SQLite's, and LockFileEx's) are apart on this host, so the gate binds
// only openers. Taken before the share table's mutex and never while holding it.
class OpenGate {
 public:
  OpenGate(int fd, bool on) : m_fd(on ? fd : -1) {
    if (m_fd < 0) return;
    while (flock(m_fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        m_fd = -1;  // no gate on this file system: the test and the taking stay two steps
        return;
      }
    }
  }
  ~OpenGate() {
    if (m_fd >= 0) flock(m_fd, LOCK_UN);
  }
  OpenGate(const OpenGate&) = delete;
  OpenGate& operator=(const OpenGate&) = delete;

 private:
  int m_fd;
};

class FileObject : public KernelObject {
 public:
  int fd = -1;
  DWORD access = 0;  // kRead | kWrite | kDelete
  DWORD share = 0;   // FILE_SHARE_*
  FileKey key{};
  bool registered = false;
  bool deleteOnClose = false;
  std::string hostPath;

  ~FileObject() override {
    if (registered) {
      auto& t = Shares();
      std::lock_guard<std::mutex> g(t.lock);
      auto range = t.open.equal_range(key);
      for (auto it = range.first; it != range.second; ++it) {
        if (it->second == this) {
          t.open.erase(it);
          break;
        }
      }
    }
    if (deleteOnClose) {
      struct stat st;
      if (lstat(hostPath.c_str(), &st) == 0 && st.st_dev == key.dev && st.st_ino == key.ino) unlink(hostPath.c_str());
    }
    if (fd >= 0) close(fd);
  }
};

bool ConflictsInProcess(const FileKey& key, DWORD access, DWORD share) {
  auto range = Shares().open.equal_range(key);
  for (auto it = range.first; it != range.second; ++it)
    if (Conflicts(access, share, it->second->access, it->second->share)) return true;
  return false;
}

// Whether deleting or renaming the file would break a handle that does not share delete.
bool DeleteConflicts(const std::string& host, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  auto& t = Shares();
  std::lock_guard<std::mutex> g(t.lock);
  if (ConflictsInProcess(FileKey{st.st_dev, st.st_ino}, kDelete, kShareAll)) return true;
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  bool conflict = ConflictsAcrossProcesses(fd, kDelete, kShareAll);
  close(fd);
  return conflict;
}

std::shared_ptr<FileObject> FileOf(HANDLE h) {
  auto f = LookupHandleAs<FileObject>(h);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

// ---- Opening -------------------------------------------------------------------

// Opens or creates a host file by the device's rules. `existed` tells whether
// the file was there before. On failure returns null with `error` set.
std::shared_ptr<FileObject> OpenHost(const std::string& host, DWORD desiredAccess, DWORD shareMode,
                                     DWORD disposition, DWORD flagsAndAttributes, DWORD& error, bool& existed) {
  existed = false;
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  DWORD access = 0;
  if (desiredAccess & (GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL)) access |= kRead;
  if (desiredAccess & (GENERIC_WRITE | GENERIC_ALL)) access |= kWrite;
  if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) access |= kDelete;
  const bool truncating = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  if (disposition == TRUNCATE_EXISTING && !(access & kWrite)) {
    error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  const bool mayCreate = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  // Writers get a read-write descriptor when possible so they can hold the
  // share locks (read locks need a readable descriptor).
  const bool writable = (access & kWrite) || truncating;
  const int base = O_CLOEXEC | O_NOCTTY;

  int fd = -1;
  bool lockable = true;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    if (mayCreate) {
      fd = open(host.c_str(), base | (writable ? O_RDWR : O_RDONLY) | O_CREAT | O_EXCL, 0666);
      if (fd >= 0) break;
      if (errno != EEXIST) {
        error = ErrorOf(errno, host);
        return nullptr;
      }
      if (disposition == CREATE_NEW) {
        error = ERROR_FILE_EXISTS;
        return nullptr;
      }
    }
    fd = open(host.c_str(), base | (writable ? O_RDWR : O_RDONLY));
    if (fd < 0 && writable && errno == EACCES && (access & kRead) == 0) {
      fd = open(host.c_str(), base | O_WRONLY);
      lockable = false;
    }
    if (fd < 0) {
      if (errno == ENOENT && mayCreate) continue;  // removed in between: make it after all
      error = errno == EISDIR ? ERROR_ACCESS_DENIED : ErrorOf(errno, host);
      return nullptr;
    }
    existed = true;
  }
  if (fd < 0) {
    error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
      (existed && IsReadOnlyFile(st) && ((access & (kWrite | kDelete)) || truncating))) {
    error = ERROR_ACCESS_DENIED;
    close(fd);
    return nullptr;
  }

  auto file = std::make_shared<FileObject>();
  file->access = access;
  file->share = shareMode & kShareAll;
  file->key = FileKey{st.st_dev, st.st_ino};
  file->deleteOnClose = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  file->hostPath = host;
  {
    // Another process's opener looks for the same locks and takes its own: it
    // waits at this gate until this one has taken or refused, so of two
    // openers at the very same moment one is first and the other sees it.
    OpenGate gate(fd, lockable && S_ISREG(st.st_mode));
    auto& t = Shares();
    std::lock_guard<std::mutex> g(t.lock);
    if (ConflictsInProcess(file->key, file->access, file->share) ||
        (lockable && ConflictsAcrossProcesses(fd, file->access, file->share))) {
      close(fd);
      file->deleteOnClose = false;
      error = ERROR_SHARING_VIOLATION;
      return nullptr;
    }
    if (lockable) HoldLocks(fd, file->access, file->share);
    file->fd = fd;
    t.open.emplace(file->key, file.get());
    file->registered = true;
  }
  if (existed && truncating && ftruncate(fd, 0) != 0) {
    error = Win32ErrorFromErrno(errno);
    return nullptr;
  }
  if (!existed || disposition == CREATE_ALWAYS) {
    // A new or replaced file takes the caller's attributes plus ARCHIVE. A lost
    // HIDDEN or TEMPORARY on a file system without extended attributes does not
    // fail the open.
    StoreBits(host, fd, false, (flagsAndAttributes & kKeptBits) | FILE_ATTRIBUTE_ARCHIVE);
    if (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) SetReadOnlyBit(host, fd, st, true);
  }
  return file;
}

// ---- Describing entries ----------------------------------------------------------

struct EntryInfo {
  DWORD attributes;
  FILETIME creation, access, write;
  uint64_t size;
};

int64_t NsOf(const struct timespec& ts) { return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec; }

EntryInfo Describe(const std::string& host, const struct stat& st, int fd = -1) {
  EntryInfo e{};
  e.attributes = AttributesOf(host, st, fd);
  e.access = FileTimeFromUnixNs(NsOf(st.st_atim));
  e.write = FileTimeFromUnixNs(NsOf(st.st_mtim));
  e.creation = e.write;
  struct statx sx;
  int rc = fd >= 0 ? statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) : statx(AT_FDCWD, host.c_str(), 0, STATX_BTIME, &sx);
  if (rc == 0 && (sx.stx_mask & STATX_BTIME)) e.creation = FileTimeFromUnixNs(sx.stx_btime.tv_sec * 1000000000ll + sx.stx_btime.tv_nsec);
  e.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  return e;
}

// stat that follows links but still describes a dangling link.
bool StatEntry(const std::string& host, struct stat& st) {
  return stat(host.c_str(), &st) == 0 || lstat(host.c_str(), &st) == 0;
}

// ---- Finding -----------------------------------------------------------------------

class FindObject : public KernelObject {
 public:
  std::vector<WIN32_FIND_DATAW> entries;
  size_t next = 0;
};

// Copies contents from one open file to another; false with the last error set.
bool CopyContents(int from, int to) {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    ssize_t n = read(from, buf.data(), buf.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(Win32ErrorFromErrno(errno));
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        SetLastError(Win32ErrorFromErrno(errno));
        return false;
      }
      done += w;
    }
  }
}

// The mode a copy takes: the target's when it replaces one, else the one a
// new file got (`created`); and a program's (execute where it may be read)
// when the source is one, so that a program put in place can run, over a
// file that could not run too (an upgrade an earlier copy left without it).
mode_t CopyMode(int sourceFd, const struct stat& source, const struct stat* target, mode_t created) {
  const mode_t mode = target ? target->st_mode & 07777 : created;
  char head[4] = {};
  const bool program = (source.st_mode & S_IXUSR) ||
                       (pread(sourceFd, head, sizeof head, 0) >= 2 &&
                        (std::memcmp(head, "#!", 2) == 0 || std::memcmp(head, "\x7f" "ELF", 4) == 0));
  return program ? mode | ((mode & 0444) >> 2) : mode;
}

// Whether an existing target may be replaced by a copy: not a folder, not
// read-only, and no handle open on it that a writer denying all sharing would
// conflict with (the device refuses the copy then, and the caller may defer).
DWORD ReplaceRefusal(const std::string& to, const struct stat& tst) {
  if (S_ISDIR(tst.st_mode) || IsReadOnlyFile(tst)) return ERROR_ACCESS_DENIED;
  {
    auto& t = Shares();
    std::lock_guard<std::mutex> g(t.lock);
    if (ConflictsInProcess(FileKey{tst.st_dev, tst.st_ino}, kWrite, 0)) return ERROR_SHARING_VIOLATION;
  }
  // Read-only: a running program cannot be opened for writing.
  const int fd = open(to.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 0;
  const bool conflict = ConflictsAcrossProcesses(fd, kWrite, 0);
  close(fd);
  return conflict ? ERROR_SHARING_VIOLATION : 0;
}

// A name beside `to` for the copy on its way, unique in this host.
std::string TemporaryBeside(const std::string& to) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = to.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : to.substr(0, slash);
  const std::string name = to.substr(slash == std::string::npos ? 0 : slash + 1);
  return folder + "/." + name + "." + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".copying";
}

// The folder's entries on the disk (best effort: not every file system can).
void SyncFolderOf(const std::string& path) {
  const int fd = open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Fills the temporary copy: contents, mode, times, attributes, all on the
// disk before it may take the target's name.
bool FillCopy(int sourceFd, int fd, const std::string& temp, const struct stat& st, DWORD attributes, mode_t mode,
              const struct stat* target) {
  if (!CopyContents(sourceFd, fd)) return false;
  // The replaced file's owner keeps it where this host lets the copy say so.
  if (target && fchown(fd, target->st_uid, target->st_gid) != 0) errno = 0;
  if (fchmod(fd, mode) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return false;
  }
  StoreBits(temp, fd, false, (attributes & kKeptBits) | FILE_ATTRIBUTE_ARCHIVE);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(fd, times);
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    struct stat tst;
    if (fstat(fd, &tst) == 0) SetReadOnlyBit(temp, fd, tst, true);
  }
  if (fsync(fd) != 0 && errno != EINVAL) {
    SetLastError(Win32ErrorFromErrno(errno));
    return false;
  }
  return true;
}

// Gives the finished copy the target's name in one step; with `failIfExists`
// only when no file has it.
bool PutInPlace(const std::string& temp, const std::string& to, bool failIfExists) {
  int rc;
  if (!failIfExists) {
    rc = rename(temp.c_str(), to.c_str());
  } else {
    rc = renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // File system without no-replace renames: a link fails on an existing name.
      rc = link(temp.c_str(), to.c_str());
      if (rc == 0) unlink(temp.c_str());
    }
  }
  if (rc == 0) return true;
  SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorOf(errno, to));
  return false;
}

// Copies a host file by the device's rules (see CopyFileW). The copy is made
// whole beside the target and then renamed over it: a target is never
// truncated, so a full disk or a power loss leaves it as it was, and a
// program running from it or a library mapped from it keeps its pages.
bool CopyHost(const std::string& from, const std::string& to, bool failIfExists) {
  DWORD error = 0;
  bool existed = false;
  auto source = OpenHost(from, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, error, existed);
  if (!source) return Fail(error);
  struct stat st, tst;
  if (fstat(source->fd, &st) != 0) return Fail(Win32ErrorFromErrno(errno));
  const DWORD attributes = AttributesOf(from, st, source->fd);
  const bool replacing = stat(to.c_str(), &tst) == 0;
  if (replacing && failIfExists) return Fail(ERROR_FILE_EXISTS);
  if (replacing) {
    if (DWORD refusal = ReplaceRefusal(to, tst)) return Fail(refusal);
  }
  // A link is replaced where it points, as a write through it would.
  std::error_code ec;
  const std::string place = replacing ? std::filesystem::canonical(to, ec).string() : to;
  if (ec) return Fail(ErrorOf(ec.value(), to));
  const std::string temp = TemporaryBeside(place);
  const int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return Fail(ErrorOf(errno, temp));
  struct stat created;
  if (fstat(fd, &created) != 0) created.st_mode = 0600;
  const struct stat* replaced = replacing ? &tst : nullptr;
  const bool filled = FillCopy(source->fd, fd, temp, st, attributes,
                               CopyMode(source->fd, st, replaced, created.st_mode & 07777), replaced);
  close(fd);
  if (!filled || !PutInPlace(temp, place, failIfExists)) {
    const DWORD e = GetLastError();
    unlink(temp.c_str());  // the old file stays as it was; no half copy is left
    return Fail(e);
  }
  SyncFolderOf(place);
  return true;
}

}  // namespace
}  // namespace vx

using namespace vx;

// ---- Files -------------------------------------------------------------------------

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES /*security*/,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
  std::string host;
  if (!DeviceToLinuxPath(fileName, host)) return INVALID_HANDLE_VALUE;
  DWORD error = 0;
  bool existed = false;
  auto file = OpenHost(host, desiredAccess, shareMode, creationDisposition, flagsAndAttributes, error, existed);
  if (!file) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = InsertHandle(file);
  bool reportsExisting = existed && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
  SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  if (bytesRead) *bytesRead = 0;
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (overlapped) return Fail(ERROR_NOT_SUPPORTED);
  if (!(f->access & kRead)) return Fail(ERROR_ACCESS_DENIED);
  if (!buffer && bytesToRead) return Fail(ERROR_INVALID_PARAMETER);
  DWORD done = 0;
  while (done < bytesToRead) {
    ssize_t n = read(f->fd, static_cast<char*>(buffer) + done, bytesToRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (bytesRead) *bytesRead = done;
      return Fail(Win32ErrorFromErrno(errno));
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (bytesRead) *bytesRead = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  if (bytesWritten) *bytesWritten = 0;
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (overlapped) return Fail(ERROR_NOT_SUPPORTED);
  if (!(f->access & kWrite)) return Fail(ERROR_ACCESS_DENIED);
  if (!buffer && bytesToWrite) return Fail(ERROR_INVALID_PARAMETER);
  DWORD done = 0;
  while (done < bytesToWrite) {
    ssize_t n = write(f->fd, static_cast<const char*>(buffer) + done, bytesToWrite - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (bytesWritten) *bytesWritten = done;
      return Fail(Win32ErrorFromErrno(errno));
    }
    done += static_cast<DWORD>(n);
  }
  if (bytesWritten) *bytesWritten = done;
  return TRUE;
}

namespace {

// Moves the file position; false with the last error set.
bool Seek(FileObject& f, int64_t distance, DWORD method, int64_t& position) {
  int64_t origin = 0;
  if (method == FILE_CURRENT) {
    origin = lseek(f.fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    origin = fstat(f.fd, &st) == 0 ? st.st_size : -1;
  } else if (method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (origin < 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return false;
  }
  if ((distance > 0 && origin > INT64_MAX - distance) || origin + distance < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  position = origin + distance;
  if (lseek(f.fd, position, SEEK_SET) < 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return false;
  }
  return true;
}

}  // namespace

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
  auto f = FileOf(file);
  if (!f) return INVALID_SET_FILE_POINTER;
  int64_t move = distanceHigh ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                     static_cast<uint32_t>(distance))
                              : static_cast<int64_t>(distance);
  if (!distanceHigh) {
    // The result must fit in 32 bits; check before moving.
    int64_t probe = 0;
    int64_t here = lseek(f->fd, 0, SEEK_CUR);
    if (!Seek(*f, move, moveMethod, probe)) return INVALID_SET_FILE_POINTER;
    if (probe > 0xFFFFFFFFll) {
      lseek(f->fd, here, SEEK_SET);
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
    }
    SetLastError(NO_ERROR);
    return static_cast<DWORD>(probe);
  }
  int64_t position = 0;
  if (!Seek(*f, move, moveMethod, position)) return INVALID_SET_FILE_POINTER;
  *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(position & 0xFFFFFFFF);
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  int64_t position = 0;
  if (!Seek(*f, distance.QuadPart, moveMethod, position)) return FALSE;
  if (newPosition) newPosition->QuadPart = position;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
  auto f = FileOf(file);
  if (!f) return INVALID_FILE_SIZE;
  struct stat st;
  if (fstat(f->fd, &st) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(size & 0xFFFFFFFF);
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (!fileSize) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (fstat(f->fd, &st) != 0) return Fail(Win32ErrorFromErrno(errno));
  fileSize->QuadPart = st.st_size;
  return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (!(f->access & kWrite)) return Fail(ERROR_ACCESS_DENIED);
  off_t here = lseek(f->fd, 0, SEEK_CUR);
  if (here < 0 || ftruncate(f->fd, here) != 0) return Fail(Win32ErrorFromErrno(errno));
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (fsync(f->fd) != 0 && errno != EINVAL) return Fail(Win32ErrorFromErrno(errno));
  return TRUE;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  struct stat st;
  if (fstat(f->fd, &st) != 0) return Fail(Win32ErrorFromErrno(errno));
  EntryInfo e = Describe(f->hostPath, st, f->fd);
  if (creation) *creation = e.creation;
  if (lastAccess) *lastAccess = e.access;
  if (lastWrite) *lastWrite = e.write;
  return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* /*creation*/, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (!(f->access & kWrite)) return Fail(ERROR_ACCESS_DENIED);
  auto toSpec = [](const FILETIME* ft) {
    struct timespec ts {};
    if (!ft || (ft->dwLowDateTime == 0 && ft->dwHighDateTime == 0) ||
        (ft->dwLowDateTime == 0xFFFFFFFF && ft->dwHighDateTime == 0xFFFFFFFF)) {
      ts.tv_nsec = UTIME_OMIT;
      return ts;
    }
    int64_t ns = UnixNsFromFileTime(*ft);
    int64_t rem = ((ns % 1000000000) + 1000000000) % 1000000000;
    ts.tv_sec = static_cast<time_t>((ns - rem) / 1000000000);
    ts.tv_nsec = static_cast<long>(rem);
    return ts;
  };
  struct timespec times[2] = {toSpec(lastAccess), toSpec(lastWrite)};
  if (futimens(f->fd, times) != 0) return Fail(Win32ErrorFromErrno(errno));
  return TRUE;
}

// ---- Locks and identity ------------------------------------------------------------

namespace {

// The range of a LockFileEx call as a host lock: open-file-description locks,
// so that every handle, in this process or another, is a holder of its own.
bool RangeLock(HANDLE file, short type, bool wait, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
  auto f = vx::FileOf(file);
  if (!f) return false;
  const uint64_t length = static_cast<uint64_t>(bytesHigh) << 32 | bytesLow;
  if (!overlapped || length == 0) return vx::Fail(ERROR_INVALID_PARAMETER);
  const uint64_t start = static_cast<uint64_t>(overlapped->OffsetHigh) << 32 | overlapped->Offset;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  if (start > kMax) return vx::Fail(ERROR_INVALID_PARAMETER);
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = length > kMax - start ? 0 : static_cast<off_t>(length);  // 0: to the end of every file
  int r;
  do {
    r = fcntl(f->fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return true;
  return vx::Fail(errno == EAGAIN || errno == EACCES ? ERROR_LOCK_VIOLATION : Win32ErrorFromErrno(errno));
}

}  // namespace

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD /*reserved*/, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
  const short type = (flags & LOCKFILE_EXCLUSIVE_LOCK) ? F_WRLCK : F_RDLCK;
  return RangeLock(file, type, !(flags & LOCKFILE_FAIL_IMMEDIATELY), bytesLow, bytesHigh, overlapped) ? TRUE : FALSE;
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (!info) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (fstat(f->fd, &st) != 0) return Fail(Win32ErrorFromErrno(errno));
  const EntryInfo e = Describe(f->hostPath, st, f->fd);
  *info = BY_HANDLE_FILE_INFORMATION{};
  info->dwFileAttributes = e.attributes;
  info->ftCreationTime = e.creation;
  info->ftLastAccessTime = e.access;
  info->ftLastWriteTime = e.write;
  info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev ^ (static_cast<uint64_t>(st.st_dev) >> 32));
  info->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
  info->nFileSizeLow = static_cast<DWORD>(st.st_size);
  info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  info->nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_ino) >> 32);
  info->nFileIndexLow = static_cast<DWORD>(st.st_ino);
  return TRUE;
}

// ---- Attributes ----------------------------------------------------------------------

DWORD GetFileAttributesW(LPCWSTR fileName) {
  std::string host;
  if (!DeviceToLinuxPath(fileName, host)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (!StatEntry(host, st)) {
    SetLastError(ErrorOf(errno, host));
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(host, st);
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  if (level != GetFileExInfoStandard || !info) return Fail(ERROR_INVALID_PARAMETER);
  std::string host;
  if (!DeviceToLinuxPath(fileName, host)) return FALSE;
  struct stat st;
  if (!StatEntry(host, st)) return Fail(ErrorOf(errno, host));
  EntryInfo e = Describe(host, st);
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
  data->dwFileAttributes = e.attributes;
  data->ftCreationTime = e.creation;
  data->ftLastAccessTime = e.access;
  data->ftLastWriteTime = e.write;
  data->nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(e.size & 0xFFFFFFFF);
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes) {
  std::string host;
  if (!DeviceToLinuxPath(fileName, host)) return FALSE;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return Fail(ErrorOf(errno, host));
  if (attributes == FILE_ATTRIBUTE_NORMAL) attributes = 0;
  bool isDir = S_ISDIR(st.st_mode);
  if (isDir) return StoreBits(host, -1, true, attributes) ? TRUE : FALSE;
  // The extended attribute is written while the file is still writable, for
  // owners that are not root.
  bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly) return StoreBits(host, -1, false, attributes) && SetReadOnlyBit(host, -1, st, true) ? TRUE : FALSE;
  return SetReadOnlyBit(host, -1, st, false) && StoreBits(host, -1, false, attributes) ? TRUE : FALSE;
}

// ---- Finding ---------------------------------------------------------------------------

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
  if (!findData || !fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Folder part (with its last separator) and the pattern after it.
  std::u16string_view whole(fileName);
  size_t sep = whole.find_last_of(u"\\/");
  std::u16string folder, pattern;
  if (sep != std::u16string_view::npos) {
    folder = whole.substr(0, sep + 1);
    pattern = whole.substr(sep + 1);
  } else if (whole.size() >= 2 && whole[1] == u':') {
    folder = whole.substr(0, 2);
    pattern = whole.substr(2);
  } else {
    folder = u".";
    pattern = whole;
  }
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  for (WCHAR c : pattern) {
    if (c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|') {
      SetLastError(ERROR_INVALID_NAME);
      return INVALID_HANDLE_VALUE;
    }
  }
  std::string host;
  if (!DeviceToLinuxPath(folder.c_str(), host)) return INVALID_HANDLE_VALUE;
  DIR* dir = opendir(host.c_str());
  if (!dir) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const bool atRoot = host == DeviceRoot();
  auto find = std::make_shared<FindObject>();
  std::vector<std::u16string> names;
  while (dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    if (atRoot && name == ".run") continue;  // the layer's own rendezvous folder (DeviceRunFolder)
    std::u16string deviceName = DeviceNameOf(host, name);
    if (deviceName.size() >= MAX_PATH || !MatchWildcard(pattern, deviceName)) continue;
    std::string path = host + "/" + name;
    struct stat st;
    if (!StatEntry(path, st)) continue;
    EntryInfo e = Describe(path, st);
    WIN32_FIND_DATAW data{};
    data.dwFileAttributes = e.attributes;
    data.ftCreationTime = e.creation;
    data.ftLastAccessTime = e.access;
    data.ftLastWriteTime = e.write;
    data.nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(e.size & 0xFFFFFFFF);
    WStrCopy(data.cFileName, MAX_PATH, deviceName.c_str());
    find->entries.push_back(data);
  }
  closedir(dir);
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // A stable order, as the device's own listings are: by name, ignoring case.
  std::sort(find->entries.begin(), find->entries.end(), [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
    int c = WStrCmpI(a.cFileName, b.cFileName);
    return c != 0 ? c < 0 : WStrCmp(a.cFileName, b.cFileName) < 0;
  });
  *findData = find->entries[0];
  find->next = 1;
  return InsertHandle(find);
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW findData) {
  auto f = LookupHandleAs<FindObject>(find);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (!findData) return Fail(ERROR_INVALID_PARAMETER);
  if (f->next >= f->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *findData = f->entries[f->next++];
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  if (!LookupHandleAs<FindObject>(find) || !RemoveHandle(find)) return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

// ---- Folders and whole files -------------------------------------------------------------

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES /*security*/) {
  std::string host;
  if (!DeviceToLinuxPath(pathName, host)) return FALSE;
  if (mkdir(host.c_str(), 0777) == 0) return TRUE;
  if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
  return Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
  std::string host;
  if (!DeviceToLinuxPath(pathName, host)) return FALSE;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return Fail(ErrorOf(errno, host));
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  if (IsProtectedFolder(host) || (AttributesOf(host, st) & FILE_ATTRIBUTE_READONLY)) return Fail(ERROR_ACCESS_DENIED);
  if (rmdir(host.c_str()) != 0) return Fail(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : Win32ErrorFromErrno(errno));
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR fileName) {
  std::string host;
  if (!DeviceToLinuxPath(fileName, host)) return FALSE;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return Fail(ErrorOf(errno, host));
  if (S_ISDIR(st.st_mode) || IsReadOnlyFile(st)) return Fail(ERROR_ACCESS_DENIED);
  if (DeleteConflicts(host, st)) return Fail(ERROR_SHARING_VIOLATION);
  if (unlink(host.c_str()) != 0) return Fail(ErrorOf(errno, host));
  return TRUE;
}

BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName) {
  std::string from, to;
  if (!DeviceToLinuxPath(existingFileName, from) || !DeviceToLinuxPath(newFileName, to)) return FALSE;
  struct stat st, tst;
  if (lstat(from.c_str(), &st) != 0) return Fail(ErrorOf(errno, from));
  if (IsProtectedFolder(from) || IsProtectedFolder(to)) return Fail(ERROR_ACCESS_DENIED);
  if (lstat(to.c_str(), &tst) == 0) {
    if (tst.st_dev != st.st_dev || tst.st_ino != st.st_ino) return Fail(ERROR_ALREADY_EXISTS);
    // The same entry named again in its own folder: only its case may change,
    // so rename it to the name as written.
    std::vector<std::u16string> parts;
    DWORD error = 0;
    if (!SplitDevicePath(newFileName, parts, error) || parts.empty() || ParentOf(to) != ParentOf(from))
      return Fail(ERROR_ALREADY_EXISTS);
    std::string written = Utf16ToUtf8(parts.back());
    std::string current = from.substr(from.rfind('/') + 1);
    if (WStrCmpI(parts.back().c_str(), Utf8ToUtf16(current).c_str()) != 0) return Fail(ERROR_ALREADY_EXISTS);
    if (written == current) return TRUE;
    to = ParentOf(to) + "/" + written;
  }
  if (to.size() > from.size() && to.compare(0, from.size(), from) == 0 && to[from.size()] == '/')
    return Fail(ERROR_ACCESS_DENIED);  // a folder cannot move into itself
  if (DeleteConflicts(from, st)) return Fail(ERROR_SHARING_VIOLATION);
  int rc = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // File system without no-replace renames: checked above, so rename plainly.
    rc = lstat(to.c_str(), &tst) == 0 ? (errno = EEXIST, -1) : rename(from.c_str(), to.c_str());
  }
  if (rc == 0) return TRUE;
  if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
  if (errno == EXDEV) {
    if (!S_ISREG(st.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
    if (!CopyHost(from, to, true)) return FALSE;
    unlink(from.c_str());
    return TRUE;
  }
  return Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
}

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
  if (!(flags & MOVEFILE_REPLACE_EXISTING)) return MoveFileW(existingFileName, newFileName);
  std::string from, to;
  if (!DeviceToLinuxPath(existingFileName, from) || !DeviceToLinuxPath(newFileName, to)) return FALSE;
  struct stat st, tst;
  if (lstat(from.c_str(), &st) != 0) return Fail(ErrorOf(errno, from));
  // Nothing to replace (or the same entry): a plain move.
  if (lstat(to.c_str(), &tst) != 0 || (tst.st_dev == st.st_dev && tst.st_ino == st.st_ino))
    return MoveFileW(existingFileName, newFileName);
  if (IsProtectedFolder(from) || IsProtectedFolder(to)) return Fail(ERROR_ACCESS_DENIED);
  if (!S_ISREG(st.st_mode) || !S_ISREG(tst.st_mode) || IsReadOnlyFile(tst)) return Fail(ERROR_ACCESS_DENIED);
  if (DeleteConflicts(from, st) || DeleteConflicts(to, tst)) return Fail(ERROR_SHARING_VIOLATION);
  // rename(2) replaces the target atomically; `to` is the existing entry's own name.
  if (rename(from.c_str(), to.c_str()) == 0) return TRUE;
  if (errno == EXDEV) return Fail(ERROR_NOT_SAME_DEVICE);
  return Fail(Win32ErrorFromErrno(errno));
}

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) {
  std::string from, to;
  if (!DeviceToLinuxPath(existingFileName, from) || !DeviceToLinuxPath(newFileName, to)) return FALSE;
  return CopyHost(from, to, failIfExists != FALSE) ? TRUE : FALSE;
}
