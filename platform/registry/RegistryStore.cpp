#include "platform/registry/RegistryStore.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>

#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/DeviceRoot.h"
#include "platform/kernel/SqliteAttach.h"
#include "platform/registry/Registry.h"

namespace vx::reg {

namespace {

// A writer waits this long for another process's write to finish.
constexpr int kBusyTimeoutMs = 10000;
// After a checkpoint the write-ahead log is cut back to this size, so a device
// root does not need room for a log many times the registry's own size.
constexpr int kWalLimitBytes = 64 * 1024;

// Names are stored as UTF-16 blobs so that any unit sequence survives, lone
// surrogates included. The folded name is big-endian, so that byte order is
// code-unit order and ORDER BY fold sorts names ignoring case.
std::string Blob(std::u16string_view s, bool bigEndian) {
  std::string b(s.size() * 2, '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    char lo = static_cast<char>(s[i] & 0xFF), hi = static_cast<char>(s[i] >> 8);
    b[2 * i] = bigEndian ? hi : lo;
    b[2 * i + 1] = bigEndian ? lo : hi;
  }
  return b;
}

std::u16string FromBlobLe(const void* p, int bytes) {
  std::u16string s;
  auto* b = static_cast<const unsigned char*>(p);
  if (!b || bytes < 2) return s;
  s.resize(static_cast<size_t>(bytes) / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return s;
}

// Last-write times come from the system's one clock, so virtual time moves them too.
ULONGLONG NowFileTime() {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

const char16_t* const kRootNames[kRootCount] = {u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE",
                                                u"HKEY_USERS"};

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"  // never reused: handles remember ids
    " parent INTEGER,"                        // null for the roots
    " name BLOB NOT NULL,"                    // UTF-16LE as created
    " fold BLOB NOT NULL,"                    // case-folded, UTF-16BE
    " class BLOB NOT NULL,"
    " written INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, fold);"
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY,"  // enumeration order: first set first
    " key INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " fold BLOB NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS vals_by_name ON vals(key, fold);"
    "PRAGMA user_version = 1;";

}  // namespace

std::u16string FoldName(std::u16string_view name) {
  std::u16string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    char32_t c = name[i++];
    if (c >= 0xD800 && c <= 0xDBFF && i < name.size() && name[i] >= 0xDC00 && name[i] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (name[i++] - 0xDC00);
    c = WCharFold(c);
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// A cached prepared statement, reset when the borrower is done with it.
class Stmt {
 public:
  Stmt(Store& s, const char* sql) : s_(s), st_(s.Prepare(sql)) {}
  ~Stmt() {
    if (st_) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
    }
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Int(int i, int64_t v) {
    if (st_) sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  // Binds a blob that outlives the statement's use (empty binds an empty blob, never NULL).
  Stmt& Bytes(int i, const void* p, size_t n) {
    if (!st_) return *this;
    if (n == 0)
      sqlite3_bind_zeroblob(st_, i, 0);
    else
      sqlite3_bind_blob64(st_, i, p, n, SQLITE_STATIC);
    return *this;
  }
  Stmt& Bytes(int i, const std::string& b) { return Bytes(i, b.data(), b.size()); }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() {
    if (!st_) return s_.db_ ? sqlite3_errcode(s_.db_) : SQLITE_ERROR;
    return sqlite3_step(st_);
  }
  // Runs a statement that returns no rows.
  LONG Run() {
    int rc = Step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : s_.Error(rc);
  }
  // Steps to the first row: ERROR_SUCCESS, `missing` when there is none, or a storage error.
  LONG Row(LONG missing) {
    int rc = Step();
    if (rc == SQLITE_ROW) return ERROR_SUCCESS;
    return rc == SQLITE_DONE ? missing : s_.Error(rc);
  }

  int64_t ColInt(int c) { return sqlite3_column_int64(st_, c); }
  std::u16string ColName(int c) { return FromBlobLe(sqlite3_column_blob(st_, c), sqlite3_column_bytes(st_, c)); }
  void ColBytes(int c, std::vector<BYTE>& out) {
    auto* p = static_cast<const BYTE*>(sqlite3_column_blob(st_, c));
    int n = sqlite3_column_bytes(st_, c);
    if (p && n > 0)
      out.assign(p, p + n);
    else
      out.clear();
  }

 private:
  Store& s_;
  sqlite3_stmt* st_;
};

// ---- Txn --------------------------------------------------------------------

LONG Txn::CheckAlive(KeyId id) { return Stmt(s_, "SELECT 1 FROM keys WHERE id=?1").Int(1, id).Row(ERROR_KEY_DELETED); }

LONG Txn::FindChild(KeyId parent, std::u16string_view name, KeyId& out) {
  Stmt q(s_, "SELECT id FROM keys WHERE parent=?1 AND fold=?2");
  std::string fold = Blob(FoldName(name), true);
  LONG rc = q.Int(1, parent).Bytes(2, fold).Row(ERROR_FILE_NOT_FOUND);
  if (rc == ERROR_SUCCESS) out = q.ColInt(0);
  return rc;
}

LONG Txn::CreateChild(KeyId parent, std::u16string_view name, std::u16string_view className, KeyId& out) {
  std::string n = Blob(name, false), f = Blob(FoldName(name), true), c = Blob(className, false);
  LONG rc = Stmt(s_, "INSERT INTO keys(parent, name, fold, class, written) VALUES(?1, ?2, ?3, ?4, ?5)")
                .Int(1, parent)
                .Bytes(2, n)
                .Bytes(3, f)
                .Bytes(4, c)
                .Int(5, static_cast<int64_t>(NowFileTime()))
                .Run();
  if (rc != ERROR_SUCCESS) return rc;
  out = sqlite3_last_insert_rowid(s_.db_);
  return Touch(parent);
}

LONG Txn::HasChildren(KeyId id, bool& out) {
  LONG rc = Stmt(s_, "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1").Int(1, id).Row(ERROR_FILE_NOT_FOUND);
  out = rc == ERROR_SUCCESS;
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

LONG Txn::ParentOf(KeyId id, KeyId& out) {
  Stmt q(s_, "SELECT ifnull(parent, 0) FROM keys WHERE id=?1");
  LONG rc = q.Int(1, id).Row(ERROR_KEY_DELETED);
  if (rc == ERROR_SUCCESS) out = q.ColInt(0);
  return rc;
}

LONG Txn::DeleteSubtree(KeyId id, bool self) {
  LONG rc = Stmt(s_,
                 "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent=sub.id) "
                 "DELETE FROM vals WHERE key IN (SELECT id FROM sub)")
                .Int(1, id)
                .Run();
  if (rc != ERROR_SUCCESS) return rc;
  return Stmt(s_,
              "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent=sub.id) "
              "DELETE FROM keys WHERE id IN (SELECT id FROM sub) AND (?2 OR id<>?1)")
      .Int(1, id)
      .Int(2, self ? 1 : 0)
      .Run();
}

LONG Txn::Touch(KeyId id) {
  return Stmt(s_, "UPDATE keys SET written=?2 WHERE id=?1")
      .Int(1, id)
      .Int(2, static_cast<int64_t>(NowFileTime()))
      .Run();
}

LONG Txn::GetValue(KeyId key, std::u16string_view name, ValueRow& out) {
  Stmt q(s_, "SELECT name, type, data FROM vals WHERE key=?1 AND fold=?2");
  std::string fold = Blob(FoldName(name), true);
  LONG rc = q.Int(1, key).Bytes(2, fold).Row(ERROR_FILE_NOT_FOUND);
  if (rc != ERROR_SUCCESS) return rc;
  out.name = q.ColName(0);
  out.type = static_cast<DWORD>(q.ColInt(1));
  q.ColBytes(2, out.data);
  return ERROR_SUCCESS;
}

LONG Txn::SetValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, size_t size) {
  // An existing value keeps its name's case and its place in the enumeration.
  std::string n = Blob(name, false), f = Blob(FoldName(name), true);
  // Writing the value it already holds changes nothing on disk, so registering
  // an already registered server leaves the file and its log untouched.
  LONG rc = Stmt(s_,
                 "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                 "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data "
                 "WHERE type IS NOT excluded.type OR data IS NOT excluded.data")
                .Int(1, key)
                .Bytes(2, n)
                .Bytes(3, f)
                .Int(4, type)
                .Bytes(5, data, size)
                .Run();
  if (rc != ERROR_SUCCESS || sqlite3_changes(s_.db_) == 0) return rc;
  return Touch(key);
}

LONG Txn::DeleteValue(KeyId key, std::u16string_view name) {
  std::string fold = Blob(FoldName(name), true);
  LONG rc = Stmt(s_, "DELETE FROM vals WHERE key=?1 AND fold=?2").Int(1, key).Bytes(2, fold).Run();
  if (rc != ERROR_SUCCESS) return rc;
  if (sqlite3_changes(s_.db_) == 0) return ERROR_FILE_NOT_FOUND;
  return Touch(key);
}

LONG Txn::ValueAt(KeyId key, DWORD index, ValueRow& out) {
  Stmt q(s_, "SELECT name, type, data FROM vals WHERE key=?1 ORDER BY id LIMIT 1 OFFSET ?2");
  LONG rc = q.Int(1, key).Int(2, index).Row(ERROR_NO_MORE_ITEMS);
  if (rc != ERROR_SUCCESS) return rc;
  out.name = q.ColName(0);
  out.type = static_cast<DWORD>(q.ColInt(1));
  q.ColBytes(2, out.data);
  return ERROR_SUCCESS;
}

LONG Txn::SubkeyAt(KeyId key, DWORD index, SubkeyRow& out) {
  Stmt q(s_, "SELECT name, class, written FROM keys WHERE parent=?1 ORDER BY fold LIMIT 1 OFFSET ?2");
  LONG rc = q.Int(1, key).Int(2, index).Row(ERROR_NO_MORE_ITEMS);
  if (rc != ERROR_SUCCESS) return rc;
  out.name = q.ColName(0);
  out.className = q.ColName(1);
  out.written = static_cast<ULONGLONG>(q.ColInt(2));
  return ERROR_SUCCESS;
}

LONG Txn::Info(KeyId key, KeyInfo& out) {
  {
    Stmt q(s_, "SELECT class, written FROM keys WHERE id=?1");
    LONG rc = q.Int(1, key).Row(ERROR_KEY_DELETED);
    if (rc != ERROR_SUCCESS) return rc;
    out.className = q.ColName(0);
    out.written = static_cast<ULONGLONG>(q.ColInt(1));
  }
  {
    Stmt q(s_,
           "SELECT count(*), ifnull(max(length(name)), 0) / 2, ifnull(max(length(class)), 0) / 2 FROM keys WHERE "
           "parent=?1");
    LONG rc = q.Int(1, key).Row(ERROR_REGISTRY_IO_FAILED);
    if (rc != ERROR_SUCCESS) return rc;
    out.subkeys = static_cast<DWORD>(q.ColInt(0));
    out.maxSubkeyName = static_cast<DWORD>(q.ColInt(1));
    out.maxSubkeyClass = static_cast<DWORD>(q.ColInt(2));
  }
  Stmt q(s_, "SELECT count(*), ifnull(max(length(name)), 0) / 2, ifnull(max(length(data)), 0) FROM vals WHERE key=?1");
  LONG rc = q.Int(1, key).Row(ERROR_REGISTRY_IO_FAILED);
  if (rc != ERROR_SUCCESS) return rc;
  out.values = static_cast<DWORD>(q.ColInt(0));
  out.maxValueName = static_cast<DWORD>(q.ColInt(1));
  out.maxData = static_cast<DWORD>(q.ColInt(2));
  return ERROR_SUCCESS;
}

// ---- Store ------------------------------------------------------------------

Store& Store::Get() {
  static Store* s = new Store;  // never destroyed: other statics may use the registry during exit
  return *s;
}

std::string Store::FilePath() { return vx::DeviceRoot() + "/.registry/registry.db"; }

LONG Store::Error(int rc) {
  // A file that cannot grow on a full disk may come back as a failed read or
  // write of the file or its shared memory: the system's own reason names it.
  const int primary = rc & 0xFF;
  if ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) && db_ && sqlite3_system_errno(db_) == ENOSPC)
    return ERROR_DISK_FULL;
  switch (primary) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_NOMEM:
    case SQLITE_TOOBIG:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_PERM:
    case SQLITE_READONLY:
      return ERROR_ACCESS_DENIED;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_BADDB;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

sqlite3_stmt* Store::Prepare(const char* sql) {
  // Statements are cached by the address of their literal text.
  for (auto& [text, st] : stmts_)
    if (text == sql) return st;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return nullptr;
  }
  stmts_.emplace_back(sql, st);
  return st;
}

LONG Store::Exec(const char* sql) { return Error(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

LONG Store::OpenLocked() {
  if (db_ && pid_ != getpid()) {
    // Inherited through fork: the parent still owns this connection and its
    // locks, so the child leaves it alone and opens its own.
    db_ = nullptr;
    stmts_.clear();
  }
  if (db_) return ERROR_SUCCESS;

  std::string path = FilePath();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  int rc =
      vx::OpenSqlite(path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, &db_);
  if (rc != SQLITE_OK) {
    const LONG err = Error(rc);
    CloseLocked();
    return err;
  }
  pid_ = getpid();
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // Write-ahead logging lets readers go on while another process writes. Should
  // the file system refuse it, the rollback journal is just as safe, only slower.
  LONG err = Exec("PRAGMA journal_mode=WAL");
  if (err == ERROR_BADDB) {
    CloseLocked();
    return err;
  }
  // Each change is on disk when its call returns.
  Exec("PRAGMA synchronous=FULL");
  Exec(("PRAGMA journal_size_limit=" + std::to_string(kWalLimitBytes)).c_str());
  // Registration writes hundreds of values one by one: the log is folded into
  // the file whenever it reaches that size, not at SQLite's 4 MB, so a small
  // device root has room for it.
  Exec(("PRAGMA wal_autocheckpoint=" + std::to_string(kWalLimitBytes / 4096)).c_str());
  // A file cut short (a copy that hit a full disk) still has a valid header;
  // find the damage now and say so, rather than fail somewhere later.
  err = CheckIntact();
  if (err != ERROR_SUCCESS) {
    CloseLocked();
    return err;
  }

  err = Exec("BEGIN IMMEDIATE");
  if (err == ERROR_SUCCESS) err = Exec(kSchema);
  for (int i = 0; i < kRootCount && err == ERROR_SUCCESS; ++i) {
    std::u16string_view name = kRootNames[i];
    std::string n = Blob(name, false), f = Blob(FoldName(name), true);
    err = Stmt(*this,
               "INSERT OR IGNORE INTO keys(id, parent, name, fold, class, written) VALUES(?1, NULL, ?2, ?3, ?4, 0)")
              .Int(1, kFirstRootId + i)
              .Bytes(2, n)
              .Bytes(3, f)
              .Bytes(4, nullptr, 0)
              .Run();
  }
  if (err == ERROR_SUCCESS) err = Exec("COMMIT");
  if (err != ERROR_SUCCESS) CloseLocked();  // closing also ends the transaction
  return err;
}

LONG Store::CheckIntact() {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check(1)", -1, &st, nullptr);
  LONG err = Error(rc);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      err = text && std::string_view(text) == "ok" ? ERROR_SUCCESS : ERROR_BADDB;
    } else {
      err = rc == SQLITE_DONE ? ERROR_SUCCESS : Error(rc);
    }
  }
  sqlite3_finalize(st);
  return err;
}

LONG Store::CheckpointLocked() {
  if (!db_) return ERROR_SUCCESS;
  // TRUNCATE empties the log file once every change is in the registry itself;
  // another process reading at the moment only makes it stop short, harmlessly.
  int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  return Error(rc);
}

LONG Store::Checkpoint() {
  std::lock_guard<std::mutex> g(mu_);
  if (db_ && pid_ != getpid()) return ERROR_SUCCESS;
  return CheckpointLocked();
}

void Store::CloseLocked() {
  for (auto& entry : stmts_) sqlite3_finalize(entry.second);
  stmts_.clear();
  if (db_ && pid_ == getpid()) CheckpointLocked();
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

LONG Store::SetAsideDamaged() {
  std::lock_guard<std::mutex> g(mu_);
  if (db_ && pid_ != getpid()) {
    db_ = nullptr;
    stmts_.clear();
  }
  CloseLocked();
  std::string path = FilePath();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return ERROR_SUCCESS;
  // The damaged file is kept beside the new one for whoever wants to look at it;
  // its logs belong to it and must not be replayed into the new file.
  std::filesystem::rename(path, path + ".damaged", ec);
  if (ec) return ERROR_REGISTRY_IO_FAILED;
  for (const char* side : {"-wal", "-shm"}) std::filesystem::remove(path + side, ec);
  return ERROR_SUCCESS;
}

void Store::Close() {
  std::lock_guard<std::mutex> g(mu_);
  if (db_ && pid_ != getpid()) {
    db_ = nullptr;
    stmts_.clear();
  }
  CloseLocked();
}

LONG Store::Run(bool write, const std::function<LONG(Txn&)>& fn) {
  std::lock_guard<std::mutex> g(mu_);
  const LONG rc = RunLocked(write, fn);
  // Callers that turn a failed write into a code of their own lose its reason;
  // the storage's own reason is kept for them to name.
  switch (write ? rc : ERROR_SUCCESS) {
    case ERROR_DISK_FULL: case ERROR_ACCESS_DENIED: case ERROR_CANTOPEN: case ERROR_BADDB:
    case ERROR_REGISTRY_IO_FAILED: case ERROR_NOT_ENOUGH_MEMORY: case ERROR_BUSY:
      lastWriteFailure_ = rc;
      break;
    default:
      break;
  }
  return rc;
}

LONG Store::LastWriteFailure() {
  std::lock_guard<std::mutex> g(mu_);
  return lastWriteFailure_;
}

LONG Store::RunLocked(bool write, const std::function<LONG(Txn&)>& fn) {
  LONG rc = OpenLocked();
  if (rc != ERROR_SUCCESS) return rc;
  rc = Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
  if (rc != ERROR_SUCCESS) return rc;
  Txn t(*this);
  try {
    rc = fn(t);
  } catch (const std::bad_alloc&) {
    rc = ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    rc = ERROR_REGISTRY_IO_FAILED;
  }
  if (rc == ERROR_SUCCESS) {
    rc = Exec("COMMIT");
    if (rc == ERROR_SUCCESS) return rc;
  }
  Exec("ROLLBACK");
  return rc;
}

}  // namespace vx::reg
