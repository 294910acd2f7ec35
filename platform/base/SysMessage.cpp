#include "platform/base/SysMessage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

struct Entry {
  DWORD code;
  const char16_t* text;
};

// Sorted by code.
constexpr Entry kMessages[] = {
    {0, u"The operation completed successfully."},
    {1, u"Incorrect function."},
    {2, u"The system cannot find the file specified."},
    {3, u"The system cannot find the path specified."},
    {4, u"The system cannot open the file."},
    {5, u"Access is denied."},
    {6, u"The handle is invalid."},
    {8, u"Not enough storage is available to process this command."},
    {11, u"An attempt was made to load a program with an incorrect format."},
    {13, u"The data is invalid."},
    {14, u"Not enough storage is available to complete this operation."},
    {15, u"The system cannot find the drive specified."},
    {18, u"There are no more files."},
    {21, u"The device is not ready."},
    {29, u"The system cannot write to the specified device."},
    {30, u"The system cannot read from the specified device."},
    {31, u"A device attached to the system is not functioning."},
    {32, u"The process cannot access the file because it is being used by another process."},
    {33, u"The process cannot access the file because another process has locked a portion of the file."},
    {38, u"Reached the end of the file."},
    {39, u"The disk is full."},
    {50, u"The request is not supported."},
    {53, u"The network path was not found."},
    {59, u"An unexpected network error occurred."},
    {64, u"The specified network name is no longer available."},
    {67, u"The network name cannot be found."},
    {80, u"The file exists."},
    {87, u"The parameter is incorrect."},
    {109, u"The pipe has been ended."},
    {111, u"The file name is too long."},
    {112, u"There is not enough space on the disk."},
    {120, u"This function is not supported on this system."},
    {122, u"The data area passed to a system call is too small."},
    {123, u"The filename, directory name, or volume label syntax is incorrect."},
    {126, u"The specified module could not be found."},
    {127, u"The specified procedure could not be found."},
    {145, u"The directory is not empty."},
    {161, u"The specified path is invalid."},
    {170, u"The requested resource is in use."},
    {183, u"Cannot create a file when that file already exists."},
    {203, u"The system could not find the environment option that was entered."},
    {206, u"The filename or extension is too long."},
    {234, u"More data is available."},
    {258, u"The wait operation timed out."},
    {259, u"No more data is available."},
    {267, u"The directory name is invalid."},
    {288, u"Attempt to release mutex not owned by caller."},
    {299, u"Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
    {487, u"Attempt to access invalid address."},
    {735, u"The wait was ended because a mutex was abandoned."},
    {995, u"The I/O operation has been aborted because of either a thread exit or an application request."},
    {997, u"Overlapped I/O operation is in progress."},
    {1009, u"The configuration registry database is corrupt."},
    {1010, u"The configuration registry key is invalid."},
    {1168, u"Element not found."},
    {1223, u"The operation was canceled by the user."},
    {1400, u"Invalid window handle."},
    {1460, u"This operation returned because the timeout period expired."},
    {10004, u"A blocking operation was interrupted."},
    {10009, u"The socket handle is not valid."},
    {10013, u"An attempt was made to access a socket in a way forbidden by its access permissions."},
    {10014, u"The system detected an invalid pointer address in attempting to use a pointer argument in a call."},
    {10022, u"An invalid argument was supplied."},
    {10024, u"Too many open sockets."},
    {10035, u"A non-blocking socket operation could not be completed immediately."},
    {10036, u"A blocking operation is currently executing."},
    {10037, u"An operation was attempted on a non-blocking socket that already had an operation in progress."},
    {10038, u"An operation was attempted on something that is not a socket."},
    {10040, u"A message sent on a datagram socket was larger than the internal message buffer."},
    {10047, u"An address incompatible with the requested protocol was used."},
    {10048, u"Only one usage of each socket address (protocol/network address/port) is normally permitted."},
    {10049, u"The requested address is not valid in its context."},
    {10050, u"A socket operation encountered a dead network."},
    {10051, u"A socket operation was attempted to an unreachable network."},
    {10052, u"The connection has been broken due to keep-alive activity detecting a failure while the operation was in progress."},
    {10053, u"An established connection was aborted by the software in your host machine."},
    {10054, u"An existing connection was forcibly closed by the remote host."},
    {10055, u"An operation on a socket could not be performed because the system lacked sufficient buffer space or because a queue was full."},
    {10056, u"A connect request was made on an already connected socket."},
    {10057, u"A request to send or receive data was disallowed because the socket is not connected."},
    {10058, u"A request to send or receive data was disallowed because the socket had already been shut down."},
    {10060, u"A connection attempt failed because the connected party did not properly respond after a period of time, or the established connection failed because the connected host has failed to respond."},
    {10061, u"No connection could be made because the target machine actively refused it."},
    {10064, u"A socket operation failed because the destination host was down."},
    {10065, u"A socket operation was attempted to an unreachable host."},
    {10091, u"The network subsystem is unavailable."},
    {10093, u"Either the application has not called WSAStartup, or WSAStartup failed."},
    {11001, u"No such host is known."},
    {11002, u"This is usually a temporary error during hostname resolution."},
    {11004, u"The requested name is valid, but no data of the requested type was found."},
};

}  // namespace

bool SysErrorMessage(DWORD code, std::u16string& out) {
  auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), code,
                             [](const Entry& e, DWORD c) { return e.code < c; });
  if (it == std::end(kMessages) || it->code != code) return false;
  try {
    out = it->text;
  } catch (...) {
    return false;
  }
  return true;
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
    default: break;
  }
  char text[64];
  std::u16string table;
  if (err) {
    // On this system the C library's words are the system's own.
    const char* words = std::strerror(err);
    std::snprintf(text, sizeof text, "%s", words ? words : "");
  } else if (SysErrorMessage(static_cast<DWORD>(win32), table)) {
    return table;
  } else if (code < 0) {
    std::snprintf(text, sizeof text, "error 0x%08X", static_cast<unsigned>(code));
  } else {
    std::snprintf(text, sizeof text, "error %ld", static_cast<long>(code));
  }
  // The C library's words are ASCII.
  return std::u16string(text, text + std::strlen(text));
}
