// The device-service requests and replies between the engine (or a host
// server) and the client: the service codes that tag them and, per service,
// the op bytes and the texts of refusals. The client's services read and
// answer them through these names; the engine's Device objects write them.
//
// Encoding is the record buffer's (CbyteBuf): integers big-endian, booleans
// one byte (non-zero true), texts as a 4-byte length counting a NUL, the
// UTF-8 bytes and the NUL; a block is a 4-byte length and that many bytes.
// A field missing at the end of a request reads as its default.
//
// Settled meanings:
//  - File requests (kChanDevice7) are records one after another; the reply
//    is that of the last record (the buffer is emptied before each).
//  - Picture and port requests (kChanDevice5, kChanDevice11) are records of
//    an op byte and a parameter block; each record gets its own reply, the op
//    byte and a block (true, or false and a text).
//  - GPS requests (kChanDevice4) are one op byte (and a flag for op 3).
//  - Hosted-object requests (kChanDeviceObject) are records one after
//    another; the reply is that of the last record. Replies start with the
//    caller's slot, the op and the request id, events with the slot, a 32-bit
//    value (always 0) and kEventRecord; replies never carry an op of 0, so
//    the engine tells the two apart by the byte after the slot. An event's
//    parameter names travel joined by U+0001; the engine turns them into the
//    value list of its event record.
#pragma once

#include "platform/base/WinTypes.h"

namespace devwire {

// ---- File service (kChanDevice7) -----------------------------------------
enum FileOp : BYTE {
  kFileWrite = 1,       // binary flag, path, overwrite flag, block or text
  kFileRead = 2,        // binary flag, path
  kFileDeviceName = 5,  // nothing
};
inline constexpr const WCHAR* kFileExists = u"File Already Exists";
inline constexpr const WCHAR* kFileNotFound = u"File Not Found";

// ---- GPS service (kChanDevice4) ------------------------------------------
enum GpsOp : BYTE {
  kGpsPosition = 2,
  kGpsEnable = 3,
};
inline constexpr const WCHAR* kGpsPositionFormat = u"GPSGetPosition %s";
inline constexpr const WCHAR* kGpsNotSupported = u"is not supported on this device";
inline constexpr const WCHAR* kGpsInvalid = u"Invalid GPS command received!";

// ---- Hosted objects (kChanDeviceObject) ---------------------------------
enum HostedOp : BYTE {
  kHostedCreate = 1,   // slot, request id, ProgID
  kHostedCall = 2,     // slot, request id, ProgID, method, count n, n VARIANTs
  kHostedRelease = 3,  // slot, request id, ProgID
  kHostedEvent = 4,    // the kind of an event record
};
// The separator of an event's parameter names on the wire.
inline constexpr WCHAR kHostedNameSeparator = u'\x1';
// An event carries at most this many names: the event's own and 49 parameters'.
inline constexpr UINT kHostedMaxNames = 50;

// ---- Picture service (kChanDevice5) --------------------------------------
enum CameraOp : BYTE {
  kCameraTakePicture = 2,  // 16-bit time-out in seconds (60 when the block is shorter)
  kCameraOption = 3,       // refused
};
inline constexpr const WCHAR* kCameraTimedOut = u"TakePicture timed out.";
inline constexpr const WCHAR* kCameraOptionRefused = u"option not supported";

// ---- Port service (kChanDevice11) ----------------------------------------
enum PortOp : BYTE {
  kPortClose = 1,       // port number (0: every port)
  kPortOpen = 2,        // number, baud, data bits, stop bits, parity, flow, poll ms, wide, prefix, record length
  kPortWrite = 3,       // number (0: the first open port), length n, n bytes
  kPortNamedClose = 4,  // 4 to 6: named (Bluetooth) ports, refused
  kPortNamedOpen = 5,
  kPortNamedWrite = 6,
};
// Stop-bit codes of kPortOpen.
enum PortStopBits : BYTE { kStopOne = 1, kStopTwo = 2, kStopOneAndHalf = 3 };
// Parity codes of kPortOpen.
enum PortParity : BYTE { kParityEven = 1, kParityMark = 2, kParityNone = 3, kParityOdd = 4, kParitySpace = 5 };
// Flow-control bits of kPortOpen.
enum PortFlow : BYTE {
  kFlowCts = 0x01,
  kFlowDsr = 0x02,
  kFlowDtrHandshake = 0x04,
  kFlowRtsHandshake = 0x08,
  kFlowXonXoff = 0x10,
};
inline constexpr const WCHAR* kUnknownRequest = u"unknown request";
inline constexpr const WCHAR* kPortNamesRefused =
    u"Bluetooth names are not supported on this device. Use comm port instead.";
inline constexpr const WCHAR* kPortOpenFailed = u"Unable to open port (%s) error %#X ";
inline constexpr const WCHAR* kPortConfigFailed = u"Unable to configure port (%s) error %#X ";
inline constexpr const WCHAR* kPortTimeoutsFailed = u"Unable to set timeouts for port (%s) error %#X ";
inline constexpr const WCHAR* kPortNotEnabled = u"com port not enabled";
inline constexpr const WCHAR* kPortWriteFailed = u"failed to write data";

}  // namespace devwire
