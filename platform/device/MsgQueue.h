// Point-to-point message queues: named, in-process queues of whole messages
// with a reader end and a writer end. The power manager reports through them.
// Every handle is a kernel handle (CloseMsgQueue and CloseHandle both close it);
// reads wait on the one clock, so virtual time ends their time-outs.
#pragma once

#include <memory>

#include "platform/base/WinTypes.h"

#define MSGQUEUE_NOPRECOMMIT 0x00000001
#define MSGQUEUE_ALLOW_BROKEN 0x00000002
#define MSGQUEUE_MSGALERT 0x00000001

#ifndef ERROR_PIPE_NOT_CONNECTED
#define ERROR_PIPE_NOT_CONNECTED 233L
#endif
#ifndef ERROR_OUTOFMEMORY
#define ERROR_OUTOFMEMORY 14L
#endif

struct MSGQUEUEOPTIONS {
  DWORD dwSize;         // sizeof(MSGQUEUEOPTIONS)
  DWORD dwFlags;        // MSGQUEUE_ALLOW_BROKEN: a writer may go on without readers and vice versa
  DWORD dwMaxMessages;  // 0: no limit
  DWORD cbMaxMessage;   // largest message in bytes (> 0)
  BOOL bReadAccess;     // the reader end (else the writer end)
};
typedef MSGQUEUEOPTIONS* LPMSGQUEUEOPTIONS;

// A name already in use opens the same queue (ERROR_ALREADY_EXISTS is set, the
// first creator's options stay). A null name makes a private queue. Null with
// ERROR_INVALID_PARAMETER for missing or malformed options.
HANDLE CreateMsgQueue(LPCWSTR name, LPMSGQUEUEOPTIONS options);
// Reader ends only (else ERROR_ACCESS_DENIED). Waits at most `timeout` ms for a
// message: ERROR_TIMEOUT when none came; ERROR_INSUFFICIENT_BUFFER when the next
// message is longer than the buffer (it stays queued); ERROR_PIPE_NOT_CONNECTED
// when the queue is empty, has no writer and does not allow that.
BOOL ReadMsgQueue(HANDLE queue, LPVOID buffer, DWORD bufferSize, LPDWORD bytesRead, DWORD timeout, DWORD* flags);
// Writer ends only. ERROR_INSUFFICIENT_BUFFER for a message over the queue's
// size limit; a full queue waits at most `timeout` ms (ERROR_TIMEOUT);
// ERROR_PIPE_NOT_CONNECTED without a reader on a queue that does not allow that.
BOOL WriteMsgQueue(HANDLE queue, LPVOID buffer, DWORD bytes, DWORD timeout, DWORD flags);
BOOL CloseMsgQueue(HANDLE queue);

namespace vx::device {

// The queue behind any of its ends, held for a system service that writes to
// it (as the power manager does) even after the caller's handle is gone or its
// number reused. Null when the handle is no queue.
std::shared_ptr<void> QueueRef(HANDLE anyEnd);
// Writes one message into such a queue. False when the message is too long or
// the queue is full.
bool PostToQueue(const std::shared_ptr<void>& queue, const void* bytes, DWORD size);
// Whether a handle is one of a message queue's ends.
bool IsMsgQueue(HANDLE h);

}  // namespace vx::device
