// The registry's storage: one SQLite file shared by every process of the
// device. Keys form a tree of rows (id, parent, name); ids are never reused, so
// a handle that remembers an id can tell when its key has been deleted.
// Internal to platform/registry; callers use Registry.h.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/WinTypes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vx::reg {

using KeyId = int64_t;

// Row ids of the predefined roots (HKEY_CLASSES_ROOT ... HKEY_USERS).
constexpr KeyId kFirstRootId = 1;
constexpr int kRootCount = 4;

struct ValueRow {
  std::u16string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct SubkeyRow {
  std::u16string name;
  std::u16string className;
  ULONGLONG written = 0;  // FILETIME ticks
};

struct KeyInfo {
  std::u16string className;
  DWORD subkeys = 0, maxSubkeyName = 0, maxSubkeyClass = 0;  // counts and lengths in units
  DWORD values = 0, maxValueName = 0, maxData = 0;           // maxData in bytes
  ULONGLONG written = 0;
};

class Store;

// The operations available inside one transaction. Each returns a Win32 error
// code; a storage failure ends the transaction, which is then rolled back.
class Txn {
 public:
  explicit Txn(Store& s) : s_(s) {}
  // ERROR_SUCCESS when the key still exists, else ERROR_KEY_DELETED.
  LONG CheckAlive(KeyId id);
  LONG FindChild(KeyId parent, std::u16string_view name, KeyId& out);
  LONG CreateChild(KeyId parent, std::u16string_view name, std::u16string_view className, KeyId& out);
  LONG HasChildren(KeyId id, bool& out);
  LONG ParentOf(KeyId id, KeyId& out);  // 0 for a root
  // Deletes the key's subkeys and values; with `self` the key as well.
  LONG DeleteSubtree(KeyId id, bool self);
  LONG Touch(KeyId id);  // sets the key's last-write time to now

  LONG GetValue(KeyId key, std::u16string_view name, ValueRow& out);
  LONG SetValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, size_t size);
  LONG DeleteValue(KeyId key, std::u16string_view name);
  LONG ValueAt(KeyId key, DWORD index, ValueRow& out);  // ERROR_NO_MORE_ITEMS past the end
  LONG SubkeyAt(KeyId key, DWORD index, SubkeyRow& out);
  LONG Info(KeyId key, KeyInfo& out);

 private:
  Store& s_;
};

class Store {
 public:
  static Store& Get();

  // Runs `fn` as one transaction under the process lock; a writer takes the
  // file's write lock up front so that it never deadlocks against another
  // writer. Commits when `fn` answers ERROR_SUCCESS, else rolls back.
  LONG Run(bool write, const std::function<LONG(Txn&)>& fn);
  // The storage error of the last write this process could not make
  // (ERROR_SUCCESS when none failed).
  LONG LastWriteFailure();
  void Close();
  // Moves every change into the registry file and empties its write-ahead log.
  LONG Checkpoint();
  // Closes the file and renames a damaged one to "<file>.damaged", so that the
  // next open starts an empty registry for registration to fill again.
  LONG SetAsideDamaged();
  static std::string FilePath();

 private:
  friend class Txn;
  friend class Stmt;
  LONG RunLocked(bool write, const std::function<LONG(Txn&)>& fn);
  LONG OpenLocked();
  void CloseLocked();
  LONG CheckpointLocked();
  // ERROR_BADDB when the file's pages do not hold together.
  LONG CheckIntact();
  sqlite3_stmt* Prepare(const char* sql);
  LONG Exec(const char* sql);
  // Maps a SQLite result to a Win32 error code.
  LONG Error(int rc);

  std::mutex mu_;
  sqlite3* db_ = nullptr;
  LONG lastWriteFailure_ = ERROR_SUCCESS;
  int pid_ = 0;  // the process that opened db_: a forked child must not use it
  std::vector<std::pair<const char*, sqlite3_stmt*>> stmts_;
};

// Case folding used for every name comparison (as WStrCmpI compares).
std::u16string FoldName(std::u16string_view name);

}  // namespace vx::reg
