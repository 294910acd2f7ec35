// The file service: the engine or the host server writes files onto the
// device, reads them back and asks for the device's name (service code
// kChanDevice7, records in interfaces/DeviceWire.h). The dispatcher sends the
// reply buffer when it holds data. UI thread only.
//
// A write that replaces a file goes to a temporary file beside it, which then
// takes the old file's place in one rename: a write that fails half-way (a
// full disk, a file-size limit) leaves the old file whole.
#pragma once

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"

class CdevFileService {
 public:
  // Performs the records in order; an unknown op discards the rest.
  void Execute(CbyteBuf& request);
  CbyteBuf& Reply() { return m_reply; }

 private:
  void WriteFile(CbyteBuf& request);
  void ReadFile(CbyteBuf& request);
  void DeviceName();
  // The reply's failure: success false and the text.
  void Refuse(BYTE op, const WCHAR* text);
  // The platform's message text for the error code.
  void RefuseWithError(BYTE op, DWORD error);

  CbyteBuf m_reply;
};
