// Files and folders of the device, in the shapes of the Win32 calls the system
// was written against. Paths are device paths (Path.h); handles live in the
// kernel handle table (Handle.h) and are closed with CloseHandle.
//
// How the device's behaviour is kept on the host:
//  - Read-only is the owner-write bit of a file: clear means read-only. The
//    layer itself refuses writing, truncating, deleting and replacing such files,
//    so the device's rules hold even for a process running as root. For folders
//    read-only is kept with the other attributes below and only refuses
//    RemoveDirectoryW.
//  - HIDDEN, SYSTEM, ARCHIVE and TEMPORARY (and a folder's READONLY) are kept in
//    the extended attribute "user.vexlo.attributes" (decimal text). Without it a
//    file shows ARCHIVE and a folder nothing else. On a file system without user
//    extended attributes SetFileAttributesW still sets and clears READONLY of
//    files (ARCHIVE then stays on) but fails with ERROR_NOT_SUPPORTED for the
//    other bits.
//  - Share modes are enforced among all handles of this process through one
//    table keyed by device and inode: a new open, DeleteFileW and MoveFileW
//    conflict with open handles exactly as on the device
//    (ERROR_SHARING_VIOLATION). Between processes the same rules hold as far as
//    open-file-description locks can carry them: every handle holds read locks
//    on bytes far beyond any real data, one per access it has and one per access
//    it does not share, and an opener tests for the bytes it conflicts with.
//    Openers of one file in different processes take that test and their own
//    locks one at a time, so of two opening at the very same moment without
//    sharing exactly one succeeds; a handle opened write-only on a file its
//    user may not read takes no locks.
//  - A file is never opened over a folder: CreateFileW on a folder fails with
//    ERROR_ACCESS_DENIED, as on the device.
#pragma once

#include "platform/base/WinTypes.h"

// ---- Access, sharing, creation ---------------------------------------------
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

#ifndef ERROR_NEGATIVE_SEEK
#define ERROR_NEGATIVE_SEEK 131L
#endif
#ifndef ERROR_NOT_SAME_DEVICE
#define ERROR_NOT_SAME_DEVICE 17L
#endif

// Accepted in the signatures; only a null pointer is supported (ERROR_NOT_SUPPORTED otherwise).
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };
struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};

// ---- Files -------------------------------------------------------------------
// Results and last errors as on the device: CREATE_NEW on an existing file
// ERROR_FILE_EXISTS; OPEN_EXISTING / TRUNCATE_EXISTING on a missing one
// ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND when its folder is missing);
// CREATE_ALWAYS / OPEN_ALWAYS succeed with ERROR_ALREADY_EXISTS when the file was
// there and 0 when they made it; a conflicting open ERROR_SHARING_VIOLATION;
// writing a read-only file ERROR_ACCESS_DENIED.
// FILE_FLAG_DELETE_ON_CLOSE is honoured; the other flags are accepted as hints.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
// Without `distanceHigh` the distance is a signed 32-bit value and the new position
// must fit in 32 bits. Success sets the last error to NO_ERROR, so a position of
// 0xFFFFFFFF can be told from INVALID_SET_FILE_POINTER.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod);
DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
// The host keeps no settable creation time: GetFileTime reports the birth time
// when the file system has one (else the last write), SetFileTime ignores it.
// A null pointer or a zero FILETIME leaves a time as it is.
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);

// ---- Locks and identity --------------------------------------------------------
#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001u
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002u
// A lock on a byte range of an open file (the range may lie past its end),
// starting at the OVERLAPPED's offset; held for this handle until
// CloseHandle, and given back by the host when the process dies. Handles of this process and of others wait for each other alike. On
// this system the lock binds only those who ask for one: reads and writes of
// the range are not refused. Without LOCKFILE_FAIL_IMMEDIATELY the call waits;
// with it a taken range fails with ERROR_LOCK_VIOLATION.
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped);

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;  // 0 once the file was deleted while open
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
typedef BY_HANDLE_FILE_INFORMATION* LPBY_HANDLE_FILE_INFORMATION;
// The volume serial number and the file index name one file for as long as
// it exists: two handles with the same pair are open on the same file.
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);

// ---- Attributes --------------------------------------------------------------
DWORD GetFileAttributesW(LPCWSTR fileName);
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes);
BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID info);

// ---- Finding -----------------------------------------------------------------
// `fileName` is a folder and a last part with '*' and '?', matched ignoring case.
// "." and ".." are never reported. No match: ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND
// when the folder is missing); past the last entry FindNextFileW fails with
// ERROR_NO_MORE_FILES. The entries are those present at FindFirstFileW.
HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW findData);
BOOL FindClose(HANDLE find);

// ---- Folders and whole files ---------------------------------------------------
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryW(LPCWSTR pathName);
// A read-only file is refused (ERROR_ACCESS_DENIED); callers clear the attribute first.
BOOL DeleteFileW(LPCWSTR fileName);
// Fails with ERROR_ALREADY_EXISTS when the target exists (a change of case only
// renames the file itself); works for folders. Files move across host file
// systems by copying.
BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName);
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
// MoveFileW, except that with MOVEFILE_REPLACE_EXISTING a file takes the place
// of an existing file in one step (the target keeps its name): a reader sees
// the old file or the new one, never neither. A read-only target is refused
// (ERROR_ACCESS_DENIED), as is a folder on either side; an open handle on either
// file without FILE_SHARE_DELETE gives ERROR_SHARING_VIOLATION. Both must lie
// on one host file system (else ERROR_NOT_SAME_DEVICE).
BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);
// Copies contents, attributes and the last-write time. With `failIfExists` an
// existing target fails with ERROR_FILE_EXISTS; a read-only target is refused.
BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists);
