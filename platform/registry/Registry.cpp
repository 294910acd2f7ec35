/*
 * Answers the Win32 registry calls from a transactional key store. An entry point typically
 * resolves its handle to a key id and a set of rights, checks the arguments, and does its store
 * work in one Run call, whose first argument is true for work that changes the store. Results are
 * copied to the caller's buffers after that call. A handle keeps only an id, so the key may have
 * been deleted since it was opened; this is why the bodies check that the key is alive in the same
 * transaction that uses it. Predefined roots are recognized by their value and have no entry in
 * the handle table.
 */
#include "platform/registry/Registry.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/kernel/Handle.h"
#include "platform/registry/RegistryStore.h"

using vx::reg::KeyId;
using vx::reg::Store;
using vx::reg::Txn;

namespace {

// The rights an open key can carry. Effective drops other bits of a requested mask.
constexpr REGSAM kAllRights =
    KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK;

// An open key lives in the process's handle table, so a stale or forged
// handle is refused instead of being followed.
struct RegKeyObject : vx::KernelObject {
  RegKeyObject(KeyId i, REGSAM a) : id(i), access(a) {}
  KeyId id;
  // Fixed when the key is opened; the entry points test it on later calls.
  REGSAM access;
};

// A copy of what a handle stands for, taken once per call, so the rest of the call does not depend
// on the handle staying open.
struct KeyRef {
  KeyId id = 0;
  REGSAM access = 0;
};

// The predefined roots, sign- or zero-extended from their 32-bit values.
bool RootOf(HKEY h, KeyId& id) {
  // With at least three roots, 0x80000002 and 0xFFFFFFFF80000002 both give kFirstRootId + 2. Any
  // other upper half, such as 1, means the value is not a root. On false, id is left as it was.
  uint64_t v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
  uint64_t hi = v >> 32;
  uint32_t lo = static_cast<uint32_t>(v);
  if ((hi != 0 && hi != 0xFFFFFFFFu) || lo < 0x80000000u || lo >= 0x80000000u + vx::reg::kRootCount) return false;
  id = vx::reg::kFirstRootId + (lo - 0x80000000u);
  return true;
}

LONG Resolve(HKEY h, KeyRef& out) {
  // Roots are tried first, since they are not in the handle table. They carry all rights.
  if (RootOf(h, out.id)) {
    out.access = kAllRights;
    return ERROR_SUCCESS;
  }
  auto obj = vx::LookupHandleAs<RegKeyObject>(reinterpret_cast<HANDLE>(h));
  if (!obj) return ERROR_INVALID_HANDLE;
  out.id = obj->id;
  out.access = obj->access;
  return ERROR_SUCCESS;
}

// The rights a requested mask grants. The device passes 0 and means everything.
REGSAM Effective(REGSAM sam) {
  constexpr REGSAM kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u, kGenericAll = 0x10000000u,
                   kMaximumAllowed = 0x02000000u;
  if (sam == 0 || (sam & (kGenericAll | kMaximumAllowed))) return kAllRights;
  // Bits outside the registry rights are dropped: KEY_READ, 0x20019, keeps 0x19, which is query,
  // enumerate and notify. A mask holding only unknown bits ends up with no rights at all.
  REGSAM r = sam & kAllRights;
  if (sam & kGenericRead) r |= KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
  if (sam & kGenericWrite) r |= KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
  return r;
}

// Allocates and can throw, so it is called from inside Guard.
HKEY NewHandle(KeyId id, REGSAM access) {
  return reinterpret_cast<HKEY>(vx::InsertHandle(std::make_shared<RegKeyObject>(id, access)));
}

// Makes null and empty the same, both for paths and for value names. The view borrows the caller's
// string and is good only while the call lasts.
std::u16string_view View(LPCWSTR s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// Splits a subkey path into names. A single trailing backslash is allowed; a
// leading one or an empty name in the middle is a malformed path.
LONG SplitPath(LPCWSTR path, std::vector<std::u16string_view>& parts) {
  std::u16string_view s = View(path);
  if (s.empty()) return ERROR_SUCCESS;
  if (s.front() == u'\\') return ERROR_BAD_PATHNAME;
  // Only one backslash is taken off. "A\B\" gives A and B, while "A\\" still ends in a backslash
  // afterwards, yields an empty second name and is refused. A lone "\" has already failed the test
  // for a leading one.
  if (s.back() == u'\\') s.remove_suffix(1);
  for (size_t start = 0;;) {
    size_t end = s.find(u'\\', start);
    std::u16string_view part = s.substr(start, end == s.npos ? s.npos : end - start);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    if (part.size() > VX_REG_MAX_KEY_NAME) return ERROR_INVALID_PARAMETER;
    parts.push_back(part);
    if (end == s.npos) return ERROR_SUCCESS;
    start = end + 1;
  }
}

// Follows the names down from a live key.
LONG Walk(Txn& t, KeyId from, const std::vector<std::u16string_view>& parts, KeyId& out) {
  // With no names the result is the starting key itself. The loop stops at the first error, and
  // out means something only on ERROR_SUCCESS.
  LONG rc = t.CheckAlive(from);
  out = from;
  for (size_t i = 0; i < parts.size() && rc == ERROR_SUCCESS; ++i) rc = t.FindChild(out, parts[i], out);
  return rc;
}

// Runs an entry point's body; nothing escapes to the caller.
template <class F>
LONG Guard(F body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // This handler must stay ahead of the catch-all, which would otherwise report lack of memory
    // as an I/O failure.
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return ERROR_REGISTRY_IO_FAILED;
  }
}

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Copies value data to the caller. Text that was stored without its final NUL
// (two for a multi-string) gets them after the data when the buffer has room;
// they are not counted in the size.
void CopyData(const vx::reg::ValueRow& v, LPBYTE out, DWORD room) {
  // The caller must have checked that room holds the data itself; only the added NULs are tested
  // against room here.
  size_t n = v.data.size();
  if (n) std::memcpy(out, v.data.data(), n);
  if (!IsText(v.type)) return;
  // Counts the NUL units already at the end, up to the number wanted. Data of odd length is not
  // examined and counts as having none.
  size_t want = v.type == REG_MULTI_SZ ? 2 : 1, have = 0;
  if (n % 2 == 0)
    while (have < want && have * 2 < n && v.data[n - 2 - have * 2] == 0 && v.data[n - 1 - have * 2] == 0) ++have;
  // The end is rounded up to a whole unit before the missing NULs are added. A REG_SZ of 4 bytes
  // without a NUL gives 6, so a buffer of 6 gets two zero bytes and one of 5 gets none. With 3
  // bytes the end is also 6: one byte fills the unit and two are the NUL.
  size_t end = (n + 1) / 2 * 2 + (want - have) * 2;
  if (have < want && end <= room) std::memset(out + n, 0, end - n);
}

// Writes a name into a caller's buffer of *cch units (NUL included);
// ERROR_MORE_DATA when it does not fit.
LONG PutName(const std::u16string& name, LPWSTR out, LPDWORD cch) {
  // A name of 5 units needs *cch to be at least 6, and *cch comes back as 5, without the NUL. When
  // the name does not fit, neither the buffer nor the count is touched.
  if (name.size() >= *cch) return ERROR_MORE_DATA;
  std::memcpy(out, name.data(), name.size() * sizeof(WCHAR));
  out[name.size()] = 0;
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

void PutTime(ULONGLONG t, LPFILETIME ft) {
  if (!ft) return;
  ft->dwLowDateTime = static_cast<DWORD>(t);
  ft->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

}  // namespace

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR lpClass, DWORD, REGSAM samDesired,
                     const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  return Guard([&]() -> LONG {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    KeyRef k;
    std::vector<std::u16string_view> parts;
    LONG rc = Resolve(hKey, k);
    if (rc == ERROR_SUCCESS) rc = SplitPath(lpSubKey, parts);
    if (rc != ERROR_SUCCESS) return rc;
    KeyId dummy;
    // Opening a root with no path gives the same predefined handle back, so samDesired has no
    // effect and no table entry is made.
    if (parts.empty() && RootOf(hKey, dummy)) {
      *phkResult = hKey;
      if (lpdwDisposition) *lpdwDisposition = REG_OPENED_EXISTING_KEY;
      return ERROR_SUCCESS;
    }
    KeyId id = 0;
    bool created = false;
    rc = Store::Get().Run(true, [&](Txn& t) {
      // Set again inside the body so that the flag describes this run alone, should the body be
      // run more than once.
      created = false;
      LONG r = t.CheckAlive(k.id);
      id = k.id;
      for (size_t i = 0; i < parts.size() && r == ERROR_SUCCESS; ++i) {
        // Below a key that was just created nothing can exist yet, so the lookup is skipped and
        // the name treated as missing. For A\B\C with only A present, A is found, then B and C are
        // created.
        r = created ? ERROR_FILE_NOT_FOUND : t.FindChild(id, parts[i], id);
        if (r != ERROR_FILE_NOT_FOUND) continue;
        // The right to create is needed only when a name is missing; opening an existing path
        // passes without it.
        if (!(k.access & KEY_CREATE_SUB_KEY)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
        bool last = i + 1 == parts.size();
        // The class goes to the last key of the path only; keys created on the way there get an
        // empty one.
        r = t.CreateChild(id, parts[i], last ? View(lpClass) : std::u16string_view(), id);
        created = true;
      }
      return r;
    });
    if (rc != ERROR_SUCCESS) return rc;
    *phkResult = NewHandle(id, Effective(samDesired));
    // Reported as created if any key along the path was new.
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return Guard([&]() -> LONG {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    KeyRef k;
    std::vector<std::u16string_view> parts;
    LONG rc = Resolve(hKey, k);
    if (rc == ERROR_SUCCESS) rc = SplitPath(lpSubKey, parts);
    if (rc != ERROR_SUCCESS) return rc;
    KeyId id = 0;
    // For a key that is not a root, an empty path goes on to the store and yields a second handle
    // to the same key, with its own rights and to be closed separately.
    if (parts.empty() && RootOf(hKey, id)) {
      *phkResult = hKey;
      return ERROR_SUCCESS;
    }
    rc = Store::Get().Run(false, [&](Txn& t) { return Walk(t, k.id, parts, id); });
    if (rc != ERROR_SUCCESS) return rc;
    *phkResult = NewHandle(id, Effective(samDesired));
    return ERROR_SUCCESS;
  });
}

LONG RegCloseKey(HKEY hKey) {
  KeyId root;
  // Roots have no table entry, so closing one succeeds and changes nothing.
  if (RootOf(hKey, root)) return ERROR_SUCCESS;
  HANDLE h = reinterpret_cast<HANDLE>(hKey);
  // Only registry handles: another kind of kernel object stays open.
  if (!vx::LookupHandleAs<RegKeyObject>(h) || !vx::RemoveHandle(h)) return ERROR_INVALID_HANDLE;
  return ERROR_SUCCESS;
}

// Deletes the key the path names below the handle's key: a leaf only, or with
// `tree` everything under it. A root is never deleted.
static LONG RemoveKey(HKEY hKey, LPCWSTR lpSubKey, bool tree) {
  return Guard([&]() -> LONG {
    KeyRef k;
    std::vector<std::u16string_view> parts;
    LONG rc = Resolve(hKey, k);
    if (rc == ERROR_SUCCESS) rc = SplitPath(lpSubKey, parts);
    if (rc != ERROR_SUCCESS) return rc;
    return Store::Get().Run(true, [&](Txn& t) {
      KeyId id = 0, parent = 0;
      LONG r = Walk(t, k.id, parts, id);
      // The parent is looked up before the deletion, while the key is still there to ask about.
      if (r == ERROR_SUCCESS) r = t.ParentOf(id, parent);
      if (r != ERROR_SUCCESS) return r;
      // Comes before the root test below, so a root can be emptied through its own handle although
      // it cannot be deleted.
      if (tree && parts.empty()) {
        // The key itself stays; only its contents go.
        r = t.DeleteSubtree(id, false);
        return r == ERROR_SUCCESS ? t.Touch(id) : r;
      }
      // A parent of 0 marks a root.
      if (parent == 0) return static_cast<LONG>(ERROR_ACCESS_DENIED);
      bool children = false;
      // Only the leaf form looks for children; with tree set, the flag stays false and the
      // deletion goes ahead.
      if (!tree && (r = t.HasChildren(id, children)) != ERROR_SUCCESS) return r;
      if (children) return static_cast<LONG>(ERROR_ACCESS_DENIED);
      r = t.DeleteSubtree(id, true);
      // The parent is touched because its set of subkeys has changed.
      return r == ERROR_SUCCESS ? t.Touch(parent) : r;
    });
  });
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  // Null is refused, but an empty string is not: it names the handle's own key, which is then
  // deleted if it is a leaf and not a root.
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return RemoveKey(hKey, lpSubKey, false);
}

// Here a null path is allowed and means emptying the handle's own key.
LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) { return RemoveKey(hKey, lpSubKey, true); }

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return Guard([&]() -> LONG {
    KeyRef k;
    LONG rc = Resolve(hKey, k);
    if (rc != ERROR_SUCCESS) return rc;
    if (!(k.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    // Null data with a count of 0 passes and stores an empty value.
    if (!lpData && cbData) return ERROR_NOACCESS;
    std::u16string_view name = View(lpValueName);
    if (name.size() > VX_REG_MAX_VALUE_NAME) return ERROR_INVALID_PARAMETER;
    return Store::Get().Run(true, [&](Txn& t) {
      // Checking and writing share one transaction, so the key cannot disappear between the two.
      LONG r = t.CheckAlive(k.id);
      return r == ERROR_SUCCESS ? t.SetValue(k.id, name, dwType, lpData, cbData) : r;
    });
  });
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  return Guard([&]() -> LONG {
    KeyRef k;
    LONG rc = Resolve(hKey, k);
    if (rc != ERROR_SUCCESS) return rc;
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    vx::reg::ValueRow v;
    rc = Store::Get().Run(false, [&](Txn& t) {
      LONG r = t.CheckAlive(k.id);
      return r == ERROR_SUCCESS ? t.GetValue(k.id, View(lpValueName), v) : r;
    });
    if (rc != ERROR_SUCCESS) return rc;
    if (lpType) *lpType = v.type;
    if (!lpcbData) return ERROR_SUCCESS;
    // The buffer size is saved before being overwritten with the data size, which the caller gets
    // even on failure. For a value of 10 bytes and a buffer of 4, *lpcbData becomes 10, the data
    // is not copied and the result is ERROR_MORE_DATA. The type has been set by then too.
    DWORD size = static_cast<DWORD>(v.data.size()), room = *lpcbData;
    *lpcbData = size;
    if (!lpData) return ERROR_SUCCESS;
    if (room < size) return ERROR_MORE_DATA;
    CopyData(v, lpData, room);
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return Guard([&]() -> LONG {
    KeyRef k;
    LONG rc = Resolve(hKey, k);
    if (rc != ERROR_SUCCESS) return rc;
    if (!(k.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    return Store::Get().Run(true, [&](Txn& t) {
      LONG r = t.CheckAlive(k.id);
      return r == ERROR_SUCCESS ? t.DeleteValue(k.id, View(lpValueName)) : r;
    });
  });
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return Guard([&]() -> LONG {
    KeyRef k;
    LONG rc = Resolve(hKey, k);
    if (rc != ERROR_SUCCESS) return rc;
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    vx::reg::ValueRow v;
    rc = Store::Get().Run(false, [&](Txn& t) {
      LONG r = t.CheckAlive(k.id);
      // Each call looks the index up in a transaction of its own, so values added or deleted
      // between calls may shift the positions.
      return r == ERROR_SUCCESS ? t.ValueAt(k.id, dwIndex, v) : r;
    });
    if (rc != ERROR_SUCCESS) return rc;
    if (lpType) *lpType = v.type;
    // A name that does not fit does not end the call: the data size is still reported, but no data
    // is copied.
    rc = PutName(v.name, lpValueName, lpcchValueName);
    if (!lpcbData) return rc;
    DWORD size = static_cast<DWORD>(v.data.size()), room = *lpcbData;
    *lpcbData = size;
    if (!lpData || rc != ERROR_SUCCESS) return rc;
    // The name has been written by now and its count cut to the name's length, so a caller trying
    // again with a larger data buffer must first restore the name buffer's size.
    if (room < size) return ERROR_MORE_DATA;
    CopyData(v, lpData, room);
    return ERROR_SUCCESS;
  });
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                   LPDWORD lpcchClass, LPFILETIME lpftLastWriteTime) {
  return Guard([&]() -> LONG {
    KeyRef k;
    LONG rc = Resolve(hKey, k);
    if (rc != ERROR_SUCCESS) return rc;
    if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
    if (!(k.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    vx::reg::SubkeyRow row;
    rc = Store::Get().Run(false, [&](Txn& t) {
      LONG r = t.CheckAlive(k.id);
      return r == ERROR_SUCCESS ? t.SubkeyAt(k.id, dwIndex, row) : r;
    });
    if (rc != ERROR_SUCCESS) return rc;
    rc = PutName(row.name, lpName, lpcchName);
    // The class is tried only once the name has fitted. The write time is filled in either way.
    if (rc == ERROR_SUCCESS && lpClass) rc = PutName(row.className, lpClass, lpcchClass);
    PutTime(row.written, lpftLastWriteTime);
    return rc;
  });
}

LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                      LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, LPFILETIME lpftLastWriteTime) {
  return Guard([&]() -> LONG {
    KeyRef k;
    LONG rc = Resolve(hKey, k);
    if (rc != ERROR_SUCCESS) return rc;
    if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
    if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    vx::reg::KeyInfo info;
    rc = Store::Get().Run(false, [&](Txn& t) { return t.Info(k.id, info); });
    if (rc != ERROR_SUCCESS) return rc;
    DWORD classLen = static_cast<DWORD>(info.className.size());
    if (lpClass) {
      rc = PutName(info.className, lpClass, lpcchClass);
      // PutName leaves the count alone on failure, so the needed length is set here, without the
      // NUL: a class of 4 units reports 4 and needs room for 5. The error is kept while the
      // remaining outputs are still filled in.
      if (rc != ERROR_SUCCESS) *lpcchClass = classLen;
    } else if (lpcchClass) {
      *lpcchClass = classLen;
    }
    if (lpcSubKeys) *lpcSubKeys = info.subkeys;
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubkeyName;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = info.maxSubkeyClass;
    if (lpcValues) *lpcValues = info.values;
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueName;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxData;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    PutTime(info.written, lpftLastWriteTime);
    return rc;
  });
}

LONG RegFlushKey(HKEY hKey) {
  // Every change is synced when its call commits; only the handle is checked.
  return Guard([&]() -> LONG {
    KeyRef k;
    LONG rc = Resolve(hKey, k);
    if (rc != ERROR_SUCCESS) return rc;
    // A handle whose key has since been deleted fails here, although the handle itself is still
    // valid.
    return Store::Get().Run(false, [&](Txn& t) { return t.CheckAlive(k.id); });
  });
}

namespace vx {

// The functions from here on concern the store as a whole, not one key. They run outside Guard, so
// an exception thrown in the store would reach their caller.
std::string RegistryFilePath() { return reg::Store::FilePath(); }

void RegistryClose() { reg::Store::Get().Close(); }

LONG RegistryCheckpoint() { return reg::Store::Get().Checkpoint(); }
LONG RegistryLastWriteFailure() { return reg::Store::Get().LastWriteFailure(); }

LONG RegistrySetAsideDamaged() { return reg::Store::Get().SetAsideDamaged(); }

}  // namespace vx
