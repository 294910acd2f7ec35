// Device: what a script asks of the device that runs the client: sounds, the
// scanner, programs, serial ports, the camera, GPS, files, its name, a switch
// to a host server and the printer port of a text terminal. The engine cannot
// reach the device itself: each action is a request record to the client on a
// numbered channel, and the answer comes back as a reply on the same channel.
#pragma once

#include "engine/runtime/CmChannelSink.h"
#include "engine/script/CvbaObject.h"

class CvbaDevice : public vx::DispatchObject<CvbaDevice>, public CvbaLink, public CmChannelSink {
 public:
  static const vx::DispInterface kDispInterface;

  static constexpr LONG kDefaultPort = 21098;
  static constexpr DWORD kReplyTimeoutMs = 10000;
  static constexpr DWORD kCameraTimeoutMs = 60000;
  // Clients from this version on answer the device name request.
  static constexpr LONG kIdVersion = 5000811;

  ~CvbaDevice();
  CvbaLink& Attach(CmEnvironment* env) override;

  HRESULT ClickAndSkipPrompts(VARIANT_BOOL enabled);
  HRESULT ClickCoordinates(VARIANT* x, VARIANT* y);
  HRESULT GetGPSInfo(VARIANT* longitude, VARIANT* latitude, VARIANT* heading, VARIANT* altitude, VARIANT* speed,
                     VARIANT_BOOL* result);
  HRESULT GoOffline(VARIANT* user, VARIANT* menu, VARIANT* form, VARIANT_BOOL* result);
  HRESULT GoOnline(VARIANT* serverName, LONG port, VARIANT_BOOL* result);
  HRESULT IsOffline(VARIANT_BOOL* result);
  HRESULT IsOnline(VARIANT_BOOL* result);
  HRESULT get_Platform(LONG* result);
  HRESULT PlaySound(BSTR waveFile);
  HRESULT PrinterOff();
  HRESULT PrinterOn();
  HRESULT Send(VARIANT* packet);
  HRESULT SendCommPort(VARIANT* packet, VARIANT* port, VARIANT_BOOL* result);
  HRESULT SetCommPort(VARIANT_BOOL enabled, VARIANT* port, LONG baudRate, LONG byteSize, LONG stopBits, LONG parity,
                      LONG flowControl, LONG pollingInterval, VARIANT_BOOL isUnicode, VARIANT_BOOL addPrefix,
                      LONG packetSize, VARIANT_BOOL* result);
  HRESULT SetCameraOption(LONG option, VARIANT* value, VARIANT_BOOL* result);
  HRESULT TakePicture(VARIANT* image, LONG timeout, VARIANT_BOOL* result);
  HRESULT get_ForceLocal(VARIANT_BOOL* result);
  HRESULT put_ForceLocal(VARIANT_BOOL value);
  HRESULT WriteFile(BSTR fileName, VARIANT* data, VARIANT_BOOL overwrite, VARIANT_BOOL* result);
  HRESULT ReadFile(BSTR fileName, VARIANT* data, VARIANT_BOOL* result);
  HRESULT EnableGPS(VARIANT_BOOL enable);
  HRESULT ScanEnable(VARIANT_BOOL scanOn);
  HRESULT ScanTrigger();
  HRESULT Shell(BSTR file, LONG options);
  HRESULT get_Id(BSTR* result);

  // ---- For the engine ----
  // The default host (the "Hosts" system record) and port (EnvProps group 51).
  void LoadHosts();
  // Channels 4, 5, 7 and 11: the reply replaces the one before.
  void PutReply(BYTE channel, const BYTE* data, LONG length) override;
  const WCHAR* DefaultHost() const { return m_strHost.GetText(); }

  // ---- Readers of the client's replies (bytes from the outside) ----
  // A camera or port reply: byte code, block { bool ok [, string reason] }.
  // True for the expected code and ok, `block` then read up to the payload;
  // otherwise `problem` says why and `kind` is the error kind (3: the reply
  // itself is wrong, 0: the client's own reason).
  static bool ParseStatusReply(CbyteBuf& reply, BYTE expected, CbyteBuf& block, std::u16string& problem, LONG& kind);
  // A position reply: bool ok, then up to five values (longitude, latitude,
  // heading, altitude, speed); `count` tells how many were whole. False when
  // the client could not give a position.
  static bool ParseGpsReply(CbyteBuf& reply, VARIANT (&values)[5], int& count);
  LONG DefaultPort() const { return m_nPort; }

 private:
  bool Graphic() const { return m_pEnv && m_pEnv->m_nClientKind == kClientGraphic; }
  // Sends the request on a channel and waits; false for no reply. A request
  // made while another one waits is refused (`refused` set, an error queued).
  bool Request(LONG channel, DWORD timeoutMs, const WCHAR* method, bool& refused);
  // A record of the device's own to the environment's error list.
  void QueueDeviceError(LONG kind, const WCHAR* method, const WCHAR* text);
  // The reply of a camera or port request: code and block { bool ok [, reason] }.
  // True for the expected code and ok; the reply's block stays readable in `block`.
  bool CheckReply(bool replied, BYTE expected, const WCHAR* method, CbyteBuf& block);
  // A file request's failure for the error log.
  void LogFileFailure(const WCHAR* what, const WCHAR* fileName, const WCHAR* reason);
  void SendScreenRecord(bool noDebugCopy);

  CstrBuf m_strHost;
  LONG m_nPort = kDefaultPort;
  CbyteBuf m_Request, m_Reply;
  CmErrorInfo* ErrorRecord() override { return &m_ErrorInfo; }
  CmErrorInfo m_ErrorInfo;
  bool m_bWaiting = false;
  // The channel whose reply the wait under way takes (kNoWait: none).
  static constexpr LONG kNoWait = -1;
  LONG m_nWaitChannel = kNoWait;
};
