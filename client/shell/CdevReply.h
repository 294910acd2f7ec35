// The reply shape shared by the services that answer each record themselves
// (pictures, serial ports): the op byte, then a block holding true, or false
// and a text; and the way such a reply leaves through the service callback.
#pragma once

#include "client/shell/IappShell.h"
#include "common/CbyteBuf.h"
#include "platform/window/Window.h"

namespace cdev {

// Appends the op byte and a block with the status (and the text when false).
void WriteStatus(CbyteBuf& reply, BYTE op, bool ok, const WCHAR* text);
// The reply's bytes as a byte array with the service code (raw false).
void SendThrough(IappServiceHost* host, LONG service, CbyteBuf& reply);

// A hidden window of a service on the calling thread, with the service as
// its object (vx::win::WindowObject); null when it cannot be made.
HWND CreateServiceWindow(const WCHAR* className, WNDPROC proc, void* service);

// Leaves the trace of a request no service answers in the error log: the
// source, the text and the number that tells what was dropped.
void LogDropped(const WCHAR* source, const WCHAR* text, LONG number);

}  // namespace cdev
