// SIP: the soft input panel of a graphic client: shown or hidden, its
// conversion mode, the input method by name, and the client's list of input
// methods and the current one (asked on channel 0, answered on channel 6).
// Other clients have no panel: every member does nothing there.
#pragma once

#include "engine/runtime/CmChannelSink.h"
#include "engine/script/CvbaObject.h"

class CvbaSIP : public vx::DispatchObject<CvbaSIP>, public CvbaLink, public CmChannelSink {
 public:
  static const vx::DispInterface kDispInterface;
  static constexpr BYTE kMode = 110, kShow = 111, kSetType = 112, kGetTypes = 113, kGetCurrentType = 114;
  static constexpr DWORD kReplyTimeoutMs = 10000;

  ~CvbaSIP();
  CvbaLink& Attach(CmEnvironment* env) override;

  HRESULT Mode(LONG mode, VARIANT_BOOL* result);
  HRESULT Show(LONG show, VARIANT_BOOL* result);
  HRESULT SetType(VARIANT* im, VARIANT_BOOL* result);
  HRESULT GetTypes(BSTR* result);
  HRESULT GetCurrentType(BSTR* result);

  // Channel 6: the reply replaces the one before.
  void PutReply(BYTE channel, const BYTE* data, LONG length) override;

 private:
  bool Graphic() const { return m_pEnv && m_pEnv->m_nClientKind == kClientGraphic; }
  HRESULT Query(BYTE request, BSTR* result);

  CbyteBuf m_Request, m_Reply;
  bool m_bWaiting = false;
};
