// The device request channels as script objects use them: a request record
// goes to the client on a numbered channel, and the object waits for the
// client's reply on the same channel while the engine keeps running (input
// taken in, the client link's loop run, window messages dispatched).
#pragma once

#include <climits>

#include "common/CbyteBuf.h"
#include "engine/runtime/CmEnvironment.h"

namespace vbachannel {

constexpr LONG kScreen = 0;
constexpr LONG kHosted = 3;
constexpr LONG kGps = 4;
constexpr LONG kCamera = 5;
constexpr LONG kSip = 6;
constexpr LONG kFiles = 7;
constexpr LONG kPorts = 11;

// The session is running and no end was asked for (the client may be inactive).
bool SessionOpen(const CmEnvironment* env);
// Sends the record (emptied afterwards) on the channel; channel 0 gets the
// screen packet header in front. noDebugCopy keeps it from the debugging link.
void Send(CmEnvironment* env, CbyteBuf& record, LONG channel, bool noDebugCopy = false);
// Sends the record and waits until `reply` holds bytes (true), the session
// ends or `timeoutMs` pass since `start` (false). Each round: the script
// host's system messages when asked, the received entries demultiplexed, the
// client link's loop run once, then up to 333 ms waiting for window messages.
bool SendAndWait(CmEnvironment* env, CbyteBuf& record, LONG channel, CbyteBuf& reply, DWORD timeoutMs,
                 bool noDebugCopy = false, bool systemMessages = false);

// Waits up to waitMs for window messages and dispatches what is there (at
// most `most` of them); false when the program is quitting (the quit message
// stays for the outer loop).
bool PumpMessages(DWORD waitMs, int most = INT_MAX);

// A request's data that is a byte array or text: a block of the bytes, or the
// text. False, with nothing written, for data that is neither.
bool WriteData(CbyteBuf& out, const VARIANT* data);
// Empties a by-reference argument (an array it holds is destroyed), so a
// request that fails leaves nothing of an earlier answer in it.
void ClearArg(VARIANT* arg);
// Reads what WriteData wrote into Data: a block for a byte array (binary),
// else a string. False, and Data left alone, when the bytes are cut short or
// a length runs past them.
bool ReadData(CbyteBuf& in, VARIANT* data, bool binary);
// One string of a reply; false when the reply ends before it or its length
// does not fit what came (an empty string reads as one).
bool ReadText(CbyteBuf& in, CstrBuf& out);

// The elements of an array argument (by value or through a reference); an
// array of anything but VARIANTs counts as empty.
struct ArrayArg {
  explicit ArrayArg(VARIANT* v);
  VARIANT* At(LONG i) const;
  // Writes a value the other side sent back into element i: an element that
  // refers to a script variable gets it through the argument writer, any
  // other takes it converted to its own type (as it is when it has none).
  void Put(LONG i, VARIANT& value) const;
  SAFEARRAY* array = nullptr;
  LONG size = 0, lower = 0;
};

// One request at a time per object: a request made while the object still
// waits for the reply of another (an event handler running inside the wait)
// would overwrite the outer request's buffers, so it is refused.
class RequestScope {
 public:
  explicit RequestScope(bool& busy) : m_busy(busy), m_owner(!busy) { m_busy = true; }
  ~RequestScope() {
    if (m_owner) m_busy = false;
  }
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;
  // False for a request nested inside another one of the same object.
  bool Granted() const { return m_owner; }

 private:
  bool& m_busy;
  bool m_owner;
};

// The text of the refusal of a nested request, naming the object that
// refused it (the script may use several that talk to the device).
inline CstrBuf NestedRequestText(const WCHAR* object) {
  CstrBuf text;
  text.Format(u"A %s request was made while another one of the same object still waits for its reply.", object);
  return text;
}

}  // namespace vbachannel
