// DeviceObject: a COM object that lives in the client program on the device.
// The script names it by ProgID; the engine asks the client (channel 3) to
// create it, calls its methods by name with VARIANT arguments, receives its
// events and finally asks the client to release it.
//
// Every proxy that has a client object holds a slot of the environment's
// hosted-object table; the slot is the object's number in every record, and
// it does not move while the proxy lives, so replies and events of one object
// never reach another when a third is released.
#pragma once

#include "engine/runtime/CmChannelSink.h"
#include "engine/script/CvbaObject.h"
#include "platform/com/ConnectionPoint.h"

class CvbaDeviceObject
    : public vx::ComObject<CvbaDeviceObject, vx::DispatchImpl<CvbaDeviceObject>, vx::ConnectionPointContainerImpl>,
      public CvbaLink,
      public CmChannelSink {
 public:
  static const vx::DispInterface kDispInterface;
  static const vx::DispInterface kEventInterface;
  static constexpr BYTE kCreate = 1, kExecute = 2, kRelease = 3, kEvent = 4;
  static constexpr DWORD kReplyTimeoutMs = 30000;

  CvbaDeviceObject();
  ~CvbaDeviceObject() override;

  HRESULT get_Name(BSTR* name);
  HRESULT put_Name(BSTR name);
  HRESULT get_LastError(VARIANT* result);
  HRESULT get_ReturnValue(VARIANT* result);
  HRESULT Create(VARIANT_BOOL* result);
  HRESULT Execute(BSTR methodName, VARIANT* params, VARIANT_BOOL* result);
  HRESULT ReleaseObject(VARIANT_BOOL* result);  // the script's Release
  HRESULT Init(IDispatch* engine);

  // ---- For the engine ----
  // A channel-3 record of this object's slot (without the slot byte): a
  // reply (its op first) that counts only when it answers the call now
  // waiting, or an event (a 32-bit value, then kEvent; interfaces/DeviceWire.h).
  void PutReply(BYTE channel, const BYTE* data, LONG length) override;
  LONG Slot() const { return m_nSlot; }
  WORD CallCounter() const { return m_nCounter; }

 private:
  bool CheckClient();
  bool WaitReply();
  // Asks the client to release its object; true when there was none or it did.
  bool ReleaseRemote();
  void WriteHeader(BYTE code);
  void QueueFailure(const WCHAR* method, const WCHAR* text);
  void FireOnEvent(const BYTE* data, LONG length);
  void FreeSlot();

  vx::ConnectionPoint m_Events{GetUnknown(), kEventInterface.iid};
  WORD m_nCounter = 0;
  LONG m_nSlot = -1;
  LONG m_nLastError = 0;
  BYTE m_nPendingCode = 0;  // the request whose reply is awaited, 0 none
  CstrBuf m_strName;
  VARIANT m_vReturn;
  CbyteBuf m_Request, m_Reply;
  CmErrorInfo* ErrorRecord() override { return &m_ErrorInfo; }
  CmErrorInfo m_ErrorInfo;
  bool m_bWaiting = false;
};
