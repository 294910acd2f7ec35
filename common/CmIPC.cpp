#include "common/CmIPC.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <map>
#include <string>
#include <vector>

#include "common/Check.h"
#include "common/CioFile.h"
#include "common/CmCommon.h"
#include "common/CmRecordLayout.h"
#include "platform/base/Utf16.h"
#include "platform/com/Activation.h"
#include "platform/com/Guid.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Sync.h"

// Made ahead of the plain initializers, as the folders of CmCommon.cpp are:
// a library's load-time set-up may already write to the log.
[[gnu::init_priority(200)]] CmIPC g_IPC;

namespace {

// ---- Record layouts ------------------------------------------------------------
// B byte, I 4-byte integer, S string (4-byte length counting the NUL, then the bytes).
constexpr const char* kErrorLayout = "BIIIIISSSSSSSISS";
constexpr const char* kTraceLayout = "BIIISSSIS";

uint32_t BE32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// ---- The log's lock and where the log stands ----------------------------------

// Identifies the file a handle is open on, for as long as it exists.
struct FileId {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileId&) const = default;
};

// False for a file that is no longer in any folder (deleted while open).
bool IdOf(HANDLE h, FileId& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  id = FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return info.nNumberOfLinks > 0;
}

// Whether `path` still names the file open at `h`: another writer may have
// moved the full log aside between our open and our lock.
bool PathNames(const WCHAR* path, HANDLE h) {
  FileId held, named;
  if (!IdOf(h, held)) return false;
  HANDLE look = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (look == INVALID_HANDLE_VALUE || !look) return false;
  const bool same = IdOf(look, named) && named == held;
  CloseHandle(look);
  return same;
}

// The writers of one log lock one byte of the log file itself, far past any
// entry, so the lock is wherever the log is: nothing else in the device's
// folders (a run folder a clean-up tool moves away) can part two writers.
bool LockLog(HANDLE h) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(CmIPC::kLockByte);
  at.OffsetHigh = static_cast<DWORD>(static_cast<ULONGLONG>(CmIPC::kLockByte) >> 32);
  return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != FALSE;
}

// Opens a log file for appending; shared, since the lock (not the open)
// keeps writers apart and a writer may move the file aside while others
// wait on it.
HANDLE OpenLogFile(const WCHAR* path) {
  HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h ? h : INVALID_HANDLE_VALUE;
}

// The log at `path`, open and locked. A file moved aside while we waited for
// its lock is let go for the one the path names now. Where no lock can be
// had, the log is written without one (`locked` false), as before any lock
// existed: a record is worth more than the small chance of meeting a writer.
HANDLE OpenLockedLog(const WCHAR* path, bool& locked) {
  constexpr int kAttempts = 16;
  for (int attempt = 0;; ++attempt) {
    HANDLE h = OpenLogFile(path);
    if (h == INVALID_HANDLE_VALUE) return h;
    locked = LockLog(h);
    if (!locked || attempt + 1 == kAttempts || PathNames(path, h)) return h;
    CloseHandle(h);
  }
}

bool ReadAt(HANDLE h, LONGLONG pos, BYTE* out, DWORD n) {
  LARGE_INTEGER at{};
  at.QuadPart = pos;
  DWORD got = 0;
  return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ReadFile(h, out, n, &got, nullptr) && got == n;
}

bool CutAt(HANDLE h, LONGLONG pos) {
  LARGE_INTEGER at{};
  at.QuadPart = pos;
  return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

bool WriteAt(HANDLE h, LONGLONG pos, const BYTE* bytes, size_t n) {
  LARGE_INTEGER at{};
  at.QuadPart = pos;
  DWORD done = 0;
  return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && WriteFile(h, bytes, static_cast<DWORD>(n), &done, nullptr) &&
         done == n;
}

// Whether bytes hold one error or trace record, every field in its place.
bool WholeRecord(const BYTE* bytes, size_t n) {
  if (n == 0) return false;
  const char* layout = bytes[0] == CmIPC::kErrorRecord ? kErrorLayout
                       : bytes[0] == CmIPC::kTraceRecord ? kTraceLayout
                                                         : nullptr;
  return layout && CmFitsLayout(bytes, n, layout);
}

// The size of the next entry at `pos` when its length fits the data, else 0.
size_t EntrySize(const std::vector<BYTE>& log, size_t pos) {
  if (log.size() - pos < 4) return 0;
  const size_t n = BE32(&log[pos]);
  return n <= log.size() - pos - 4 ? 4 + n : 0;
}

// The size of the whole entry at `pos` (its length fits the data and its
// record has every field in its place), else 0. A look costs the record's
// fields, not its bytes, so looking at every place of a log stays linear.
size_t WholeEntrySize(const std::vector<BYTE>& log, size_t pos) {
  const size_t n = EntrySize(log, pos);
  return n && WholeRecord(&log[pos + 4], n - 4) ? n : 0;
}

// Adds bytes the log cannot keep to "<log>.damaged" beside it, where it can:
// on a full card or with a folder in the way they go. The log is mended all the
// same, since refusing every record that comes would lose far more than the
// damaged entry.
void SetAside(const WCHAR* path, const BYTE* bytes, size_t n) {
  const std::u16string aside = std::u16string(path) + u".damaged";
  HANDLE h = CreateFileW(aside.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE || !h) return;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h, &size)) WriteAt(h, size.QuadPart, bytes, n);
  CloseHandle(h);
}

// Mends a log whose lengths do not lead to its end: a damaged length (a
// flipped bit, another tool's write), a torn last write, or both. Everything
// from the first damage on is first kept in "<log>.damaged" (where it can be);
// then, in one pass from there, every whole entry found is moved up behind the
// whole ones before it, and what lies between them (the damaged entry, the
// torn tail) is dropped from the log. So one bad length costs only its own
// entry, whatever else is wrong further on, and the pass stays linear in the
// log. Returns the new end, -1 when the log was left as it was.
LONGLONG MendLog(HANDLE h, LONGLONG size, const WCHAR* path) {
  std::vector<BYTE> log(static_cast<size_t>(size));
  if (!ReadAt(h, 0, log.data(), static_cast<DWORD>(size))) return -1;
  size_t pos = 0;
  while (size_t n = WholeEntrySize(log, pos)) pos += n;
  const size_t damage = pos;
  if (damage == log.size()) return size;
  SetAside(path, &log[damage], log.size() - damage);
  size_t end = damage;
  while (pos < log.size()) {
    if (size_t n = WholeEntrySize(log, pos)) {
      std::memmove(&log[end], &log[pos], n);  // end <= pos: nothing still to be looked at is written over
      end += n;
      pos += n;
    } else {
      ++pos;
    }
  }
  if (end > damage && !WriteAt(h, static_cast<LONGLONG>(damage), &log[damage], end - damage)) return -1;
  return CutAt(h, static_cast<LONGLONG>(end)) ? static_cast<LONGLONG>(end) : -1;
}

// Where the entries lead from `pos` by their lengths: the end of the last one
// that fits the file.
LONGLONG WalkEntries(HANDLE h, LONGLONG pos, LONGLONG size) {
  BYTE len[4];
  while (size - pos >= 4 && ReadAt(h, pos, len, 4)) {
    LONGLONG next = pos + 4 + BE32(len);
    if (next > size) break;
    pos = next;
  }
  return pos;
}

// Walks the entries by their lengths, from `from` (where this process knows
// an entry begins) or else from the start; where they do not lead to the end
// of the file, mends it (above). Returns the end of the last whole entry.
LONGLONG RepairTail(HANDLE h, LONGLONG size, const WCHAR* path, LONGLONG from) {
  if (from > 0 && from <= size && WalkEntries(h, from, size) == size) return size;
  return WalkEntries(h, 0, size) == size ? size : MendLog(h, size, path);
}

// Where each log this process wrote ended after its last entry, and which
// file that was. Another writer's entries since then are walked from there
// before this process appends, so an entry torn by a writer that died (or a
// log another tool cut) is mended before anything lands behind it, while a
// writer alone pays for no walk at all. The error log and the trace log are
// written under locks of their own, so the table has its own lock too.
class KnownEnds {
 public:
  // Where an entry of the file `id` at `path` begins; 0 when not known.
  static LONGLONG Find(const std::u16string& path, const FileId& id) {
    std::lock_guard<std::mutex> g(Lock());
    auto it = Ends().find(path);
    return it != Ends().end() && it->second.first == id ? it->second.second : 0;
  }
  static void Set(const std::u16string& path, const FileId& id, LONGLONG end) {
    std::lock_guard<std::mutex> g(Lock());
    Ends()[path] = {id, end};
  }

 private:
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static std::map<std::u16string, std::pair<FileId, LONGLONG>>& Ends() {
    static std::map<std::u16string, std::pair<FileId, LONGLONG>> ends;
    return ends;
  }
};

std::u16string StripAccessorPrefix(std::u16string method) {
  if (method.rfind(u"get_", 0) == 0) method.erase(0, 4);
  if (method.rfind(u"put_", 0) == 0) method.erase(0, 4);
  return method;
}

// The out-of-process logger of the desktop builds: its fourth method after
// those of IUnknown and IDispatch takes the record as a byte array.
constexpr CLSID kLoggerClass = "5E2A7C31-0500-4950-4300-000000000003"_guid;
constexpr IID kLoggerInterface = "5E2A7C31-0500-4950-4300-000000000001"_guid;

struct IErrorLogger : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved2() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
  virtual HRESULT STDMETHODCALLTYPE LogRecord(SAFEARRAY* record) = 0;
};

bool OfferToLogger(const CbyteBuf& record) {
  IErrorLogger* logger = nullptr;
  if (FAILED(CoCreateInstance(kLoggerClass, nullptr, CLSCTX_LOCAL_SERVER, kLoggerInterface,
                              reinterpret_cast<void**>(&logger))) ||
      !logger)
    return false;
  HRESULT hr = E_FAIL;
  if (SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(record.GetLength()))) {
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(sa, &data))) {
      std::memcpy(data, record.GetBuffer(), static_cast<size_t>(record.GetLength()));
      SafeArrayUnaccessData(sa);
      hr = logger->LogRecord(sa);
    }
    SafeArrayDestroy(sa);
  }
  logger->Release();
  return hr == S_OK;
}

}  // namespace

// ---- CmErrorInfo -----------------------------------------------------------------

CmErrorInfo::CmErrorInfo() : number(0), systemCode(0), detailCode(0), detailNumber(0) {}

CmErrorInfo::CmErrorInfo(LONG n, const WCHAR* text) : CmErrorInfo() {
  number = n;
  AddDescription(text);
}

void CmErrorInfo::AddDescription(const WCHAR* text) {
  if (!text || !*text) return;
  if (description.NotEmpty()) description.Append(u"\r\n");
  description.Append(text);
}

void CmErrorInfo::AddDetail(const WCHAR* name, const WCHAR* value, bool newLine) {
  if (!name || !*name || !value || !*value) return;
  if (description.NotEmpty()) description.Append(newLine ? u"\r\n" : u", ");
  description.Append(name);
  description.Append(u": ");
  description.Append(value);
  description.TrimRight();
}

void CmErrorInfo::SetSource(const WCHAR* className, const WCHAR* methodName) {
  std::u16string s = className ? className : u"";
  s += u'.';
  s += StripAccessorPrefix(methodName ? methodName : u"");
  source.SetText(std::u16string_view(s));
}

void CmErrorInfo::SetSource(const WCHAR* className, const char* methodName) {
  std::u16string method = Utf8ToUtf16(methodName ? methodName : "");
  SetSource(className, method.c_str());
}

void CmErrorInfo::Clear() {
  number = systemCode = detailCode = detailNumber = 0;
  for (CstrBuf* s : {&context1, &context2, &context3, &context4, &context5, &context6, &context7, &source,
                     &description})
    s->Empty();
}

// ---- CmTraceInfo -----------------------------------------------------------------

CmTraceInfo::CmTraceInfo() : detailNumber(0), traceNumber2(0) {}

void CmTraceInfo::SetMethod(const WCHAR* className, const WCHAR* methodName) {
  if (className && *className)
    method.Format(u"%s.%s()", className, methodName ? methodName : u"");
  else
    method.Format(u"DB.%s()", methodName ? methodName : u"");
}

void CmTraceInfo::Clear() {
  detailNumber = traceNumber2 = 0;
  for (CstrBuf* s : {&method, &detailText, &traceText2, &traceText3}) s->Empty();
}

// ---- CmIPC -------------------------------------------------------------------------

CmIPC::CmIPC() = default;

CmIPC::~CmIPC() = default;

void CmIPC::LocalStamp(LONG& date, LONG& time) {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  date = st.wYear * 10000 + st.wMonth * 100 + st.wDay;
  time = st.wHour * 10000 + st.wMinute * 100 + st.wSecond;
}

bool CmIPC::BuildErrorRecord(const CmErrorInfo& r, LONG date, LONG time, CbyteBuf& out) {
  out.Empty();
  bool ok = out.WriteByte(kErrorRecord) && out.WriteLong(r.number) && out.WriteLong(date) && out.WriteLong(time) &&
            out.WriteLong(r.systemCode) && out.WriteLong(r.detailCode) && out.WriteString(r.context1.GetText()) &&
            out.WriteString(r.description.GetText()) && out.WriteString(r.context2.GetText()) &&
            out.WriteString(r.context3.GetText()) && out.WriteString(r.context4.GetText()) &&
            out.WriteString(r.context5.GetText()) && out.WriteString(r.source.GetText()) &&
            out.WriteLong(r.detailNumber) && out.WriteString(r.context6.GetText()) &&
            out.WriteString(r.context7.GetText());
  return ok;
}

bool CmIPC::BuildTraceRecord(const CmTraceInfo& r, LONG date, LONG time, CbyteBuf& out) {
  out.Empty();
  return out.WriteByte(kTraceRecord) && out.WriteLong(date) && out.WriteLong(time) && out.WriteLong(r.detailNumber) &&
         out.WriteString(r.detailText.GetText()) && out.WriteString(r.traceText2.GetText()) &&
         out.WriteString(r.method.GetText()) && out.WriteLong(r.traceNumber2) &&
         out.WriteString(r.traceText3.GetText());
}

void CmIPC::ErrorLogPath(CstrBuf& out) {
  // One device root is one device with one log: the desktop programs (the
  // node, the management library it loads) and the device programs write the
  // same file, which the user's application-data folder holds in both builds.
  out.BuildPath(false, u"%USERDATA%", u"Vexlo5", u"VexloErr.log");
  CioFile::ExpandPath(out);
}

void CmIPC::TraceLogPath(CstrBuf& out) {
  out.BuildPath(false, u"%APPDATA%", u"Vexlo", u"VexloErr.log");
  CioFile::ExpandPath(out);
}

void CmIPC::LogError(CmErrorInfo& record) {
  try {
    LONG date = 0, time = 0;
    LocalStamp(date, time);
    CbyteBuf bytes;
    bool built = BuildErrorRecord(record, date, time, bytes);
    record.Clear();
    if (!built) return;
    if (CmCommon::IsDesktop() && OfferToLogger(bytes)) return;
    CstrBuf path;
    ErrorLogPath(path);
    Append(path.GetBuffer(), bytes, true);
  } catch (...) {
    record.Clear();
  }
}

void CmIPC::LogTrace(CmTraceInfo& record) {
  try {
    LONG date = 0, time = 0;
    LocalStamp(date, time);
    CbyteBuf bytes;
    if (!BuildTraceRecord(record, date, time, bytes)) return;
    CstrBuf path;
    TraceLogPath(path);
    Append(path.GetBuffer(), bytes);
  } catch (...) {
    vx::LogCaught(u"CmIPC::LogTrace");
  }
}

bool CmIPC::Append(const WCHAR* path, const CbyteBuf& record, bool createFolder) {
  // One buffer, one write: the length prefix and the record together.
  auto n = static_cast<size_t>(record.GetLength());
  std::vector<BYTE> entry(4 + n);
  entry[0] = static_cast<BYTE>(n >> 24);
  entry[1] = static_cast<BYTE>(n >> 16);
  entry[2] = static_cast<BYTE>(n >> 8);
  entry[3] = static_cast<BYTE>(n);
  if (n) std::memcpy(entry.data() + 4, record.GetBuffer(), n);

  // Readers may look at the file meanwhile; they stop at an entry not yet whole.
  bool locked = false;
  HANDLE h = OpenLockedLog(path, locked);
  if (createFolder && h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
    // A program that logs before it has set up its folders must not lose the record.
    std::u16string folder(path);
    size_t cut = folder.find_last_of(u"\\/");
    if (cut != std::u16string::npos && cut > 0) {
      CstrBuf parent;
      parent.SetText(folder.substr(0, cut).c_str());
      CioFile::CreateFolders(parent);
      h = OpenLockedLog(path, locked);
    }
  }
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = false;
  LARGE_INTEGER size{};
  FileId id;
  if (GetFileSizeEx(h, &size)) {
    IdOf(h, id);
    LONGLONG end = RepairTail(h, size.QuadPart, path, KnownEnds::Find(path, id));
    if (end > 0 && end + static_cast<LONGLONG>(entry.size()) > LogLimit()) {
      h = StartNextGeneration(h, path);
      LARGE_INTEGER fresh{};
      end = h != INVALID_HANDLE_VALUE && GetFileSizeEx(h, &fresh) ? RepairTail(h, fresh.QuadPart, path, 0) : -1;
      IdOf(h, id);
    }
    LARGE_INTEGER at{};
    at.QuadPart = end;
    DWORD done = 0;
    if (end >= 0 && SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) {
      ok = WriteFile(h, entry.data(), static_cast<DWORD>(entry.size()), &done, nullptr) && done == entry.size();
      if (!ok) CutAt(h, end);  // a short write (a full disk) is taken back whole
      KnownEnds::Set(path, id, ok ? end + static_cast<LONGLONG>(entry.size()) : end);
    }
  }
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);  // lets go of the lock
  return ok;
}

namespace {
std::atomic<LONGLONG> g_logLimit{0};
}  // namespace

LONGLONG CmIPC::LogLimit() {
  LONGLONG n = g_logLimit.load();
  return n > 0 ? n : kDefaultLogLimit;
}

void CmIPC::SetLogLimit(LONGLONG bytes) { g_logLimit.store(bytes > 0 ? bytes : 0); }

HANDLE CmIPC::StartNextGeneration(HANDLE h, const WCHAR* path) {
  // Moved while still locked, and the new log locked before the old one is
  // let go: a writer waiting on the old file then finds that the path names
  // another one, and waits for that one's lock instead.
  std::u16string old = std::u16string(path) + u".old";
  if (!MoveFileExW(path, old.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    // The log starts over in place: the newest entries still win over the
    // oldest and the file stays bounded.
    if (CutAt(h, 0)) return h;
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  bool locked = false;
  HANDLE next = OpenLockedLog(path, locked);
  CloseHandle(h);
  return next;
}

bool CmIPC::NextEntry(CbyteBuf& log, CbyteBuf& record) {
  record.Empty();
  if (log.Remaining() < 4) {
    log.SetReadPos(log.GetLength());
    return false;
  }
  auto n = static_cast<uint32_t>(log.ReadLong());
  if (n > static_cast<uint32_t>(log.Remaining())) {
    log.SetReadPos(log.GetLength());
    return false;
  }
  bool ok = record.SetData(log.ReadPtr(), static_cast<LONG>(n));
  log.Skip(static_cast<LONG>(n));
  return ok || n == 0;
}

bool CmIPC::ReadErrorRecord(CbyteBuf& record, CmErrorInfo& out, LONG& date, LONG& time) {
  out.Clear();
  date = time = 0;
  record.SetReadPos(0);
  if (!CmFitsLayout(record.GetBuffer(), static_cast<size_t>(record.GetLength()), kErrorLayout) ||
      record.GetBuffer()[0] != kErrorRecord)
    return false;
  auto text = [&](CstrBuf& into) { into.SetText(record.ReadString(u"")); };
  record.ReadByte();
  out.number = record.ReadLong();
  date = record.ReadLong();
  time = record.ReadLong();
  out.systemCode = record.ReadLong();
  out.detailCode = record.ReadLong();
  text(out.context1);
  text(out.description);
  text(out.context2);
  text(out.context3);
  text(out.context4);
  text(out.context5);
  text(out.source);
  out.detailNumber = record.ReadLong();
  text(out.context6);
  text(out.context7);
  return true;
}

bool CmIPC::ReadTraceRecord(CbyteBuf& record, CmTraceInfo& out, LONG& date, LONG& time) {
  out.Clear();
  date = time = 0;
  record.SetReadPos(0);
  if (!CmFitsLayout(record.GetBuffer(), static_cast<size_t>(record.GetLength()), kTraceLayout) ||
      record.GetBuffer()[0] != kTraceRecord)
    return false;
  auto text = [&](CstrBuf& into) { into.SetText(record.ReadString(u"")); };
  record.ReadByte();
  date = record.ReadLong();
  time = record.ReadLong();
  out.detailNumber = record.ReadLong();
  text(out.detailText);
  text(out.traceText2);
  text(out.method);
  out.traceNumber2 = record.ReadLong();
  text(out.traceText3);
  return true;
}
