// The device registry: keys, typed values and enumeration, in the shapes the
// callers were written against, kept persistent in one SQLite file under the
// device root (<root>/.registry/registry.db, beside the layer's other private
// folders and outside the device's own file names).
//
// Behaviour the callers rely on:
// - Every call is its own short transaction, so several processes can read and
//   write at once; a writer waits for another writer instead of failing.
// - Key and value names ignore case (Unicode simple case folding, as WStrCmpI)
//   and keep the case they were created with. Subkeys enumerate in name order
//   (ignoring case), values in the order they were first set.
// - Value data are the bytes the caller gave, whatever the type; string sizes
//   are in bytes and include the terminating NUL when the caller counted it.
// - A handle to a key that another handle or process deleted stays valid to
//   close; everything else on it answers ERROR_KEY_DELETED, also when a key of
//   the same name has been created again.
// - Access masks are checked as the desktop system checks them (a key opened for
//   reading cannot be written); a mask of 0 means full access, as the device
//   passes it. HKEY_CLASSES_ROOT is a root of its own, not a merged view.
// - REG_OPTION_VOLATILE is accepted; such keys persist like any other.
#pragma once

#include <string>

#include "platform/base/WinTypes.h"

typedef DWORD REGSAM;
typedef HKEY* PHKEY;

// Predefined roots: the 32-bit values sign-extended, as callers that read them
// from records widen them. The zero-extended forms are accepted as well.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(0x80000000u))))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(0x80000001u))))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(0x80000002u))))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(0x80000003u))))

// Access rights.
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x20019u
#define KEY_EXECUTE 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

// Value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u
#define REG_QWORD_LITTLE_ENDIAN 11u

// RegCreateKeyExW options and dispositions.
#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_OPTION_VOLATILE 0x1u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

// Result codes of the registry beyond the common ones.
#define ERROR_NOACCESS 998L
#define ERROR_BADDB 1009L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_IO_FAILED 1016L
#define ERROR_KEY_DELETED 1018L

// Longest key name (one path component) and value name, in UTF-16 units.
#define VX_REG_MAX_KEY_NAME 255u
#define VX_REG_MAX_VALUE_NAME 16383u

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                     const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LONG RegCloseKey(HKEY hKey);
// Fails with ERROR_ACCESS_DENIED while the key has subkeys. An empty subkey
// names the key of the handle itself.
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Deletes the subkey with all its subkeys and values; with a null or empty
// subkey it empties the key of the handle and keeps the key.
LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
// A string value stored without its terminating NUL gets one written after the
// data when the buffer has room for it (not counted in *lpcbData), so a caller
// that treats the buffer as a text never reads past it.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData);
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                   LPDWORD lpcchClass, LPFILETIME lpftLastWriteTime);
LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                      LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, LPFILETIME lpftLastWriteTime);
// Makes every change committed so far durable on disk.
LONG RegFlushKey(HKEY hKey);

namespace vx {

// Shorthands for the common one-value reads and writes under a root and a full
// key path (null or empty value name: the key's default value).
// A string read accepts REG_SZ and REG_EXPAND_SZ (not expanded) and gives the
// text up to its first NUL; a DWORD read accepts a 4-byte REG_DWORD.
bool RegGetString(HKEY root, const WCHAR* path, const WCHAR* name, std::u16string& out);
bool RegGetDword(HKEY root, const WCHAR* path, const WCHAR* name, DWORD& out);
// Writes create the key (and the keys above it) when missing; a string is
// stored with its terminating NUL; a null text is stored as the empty string.
bool RegSetString(HKEY root, const WCHAR* path, const WCHAR* name, const WCHAR* text, DWORD type = REG_SZ);
bool RegSetDword(HKEY root, const WCHAR* path, const WCHAR* name, DWORD value);
// Whether a key can be opened for reading: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND,
// or the registry's own error (a full disk, a damaged file).
LONG RegKeyStatus(HKEY root, const WCHAR* path);

// Linux path of the registry file of the current device root.
std::string RegistryFilePath();
// Closes this process's connection to the registry file; the next call opens
// it again (for the current device root). Open handles stay valid.
void RegistryClose();
// Moves every committed change into the registry file and cuts its write-ahead
// log back to nothing (registration calls it when done; closing does it too).
LONG RegistryCheckpoint();
// Why the last write of this process failed in the registry's storage (a full
// disk, a damaged file ...); ERROR_SUCCESS when none did.
LONG RegistryLastWriteFailure();
// For a registry reported damaged (ERROR_BADDB): keeps the file as
// "<file>.damaged" and lets the next call start an empty registry.
LONG RegistrySetAsideDamaged();

}  // namespace vx
