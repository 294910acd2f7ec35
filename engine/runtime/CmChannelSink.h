// The receiving end of a device request channel: the script object that waits
// for the client's answers on that channel (the Device object on 4, 5, 7 and
// 11, the SIP object on 6, each hosted-object proxy in its slot of channel 3).
// The environment only routes; the object owns what it keeps.
#pragma once

#include "platform/base/WinTypes.h"

class CmChannelSink {
 public:
  // One record the client sent on the channel (for channel 3 without the slot byte).
  virtual void PutReply(BYTE channel, const BYTE* data, LONG length) = 0;

 protected:
  ~CmChannelSink() = default;
};
