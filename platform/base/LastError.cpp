#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/base/ErrorText.h"
#include "platform/base/WinTypes.h"

namespace {
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

DWORD Win32ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOSPC: return ERROR_DISK_FULL;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_BUSY;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EIO: return ERROR_WRITE_FAULT;
    default: return ERROR_INVALID_FUNCTION;
  }
}

std::u16string SystemErrorText(LONG code) {
  // An HRESULT made from a Win32 code speaks of that code.
  const LONG win32 = HRESULT_FACILITY(code) == FACILITY_WIN32 && code < 0 ? HRESULT_CODE(code) : code;
  int err = 0;
  switch (win32) {
    case ERROR_DISK_FULL: err = ENOSPC; break;
    case ERROR_ACCESS_DENIED: err = EACCES; break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: err = ENOMEM; break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: err = ENOENT; break;
    case ERROR_TOO_MANY_OPEN_FILES: err = EMFILE; break;
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT: err = EIO; break;
    case 1009L: return u"the registry file is damaged";  // ERROR_BADDB
    default: break;
  }
  char text[64];
  if (err) {
    const char* words = std::strerror(err);
    std::snprintf(text, sizeof text, "%s", words ? words : "");
  } else if (code < 0) {
    std::snprintf(text, sizeof text, "error 0x%08X", static_cast<unsigned>(code));
  } else {
    std::snprintf(text, sizeof text, "error %ld", static_cast<long>(code));
  }
  // The C library's words are ASCII.
  return std::u16string(text, text + std::strlen(text));
}
