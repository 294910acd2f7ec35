// The engine object: the in-process COM object through which a client program
// drives the engine, and (on a device) the engine's own host, answering the
// vxc methods from the local application database.
//
// Every method catches its failures itself; apart from Init and GetData a
// failure leaves the out-parameters as far as they got and still answers S_OK.
// Out-arrays and out-texts passed in are freed before new ones are stored.
// All methods run on the thread that created the object.
#pragma once

#include "common/CbyteBuf.h"
#include "common/Check.h"
#include "common/CmIPC.h"
#include "data/CioVexlo.h"
#include "engine/runtime/CmEnvironment.h"
#include "interfaces/IioMC.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Dispatch.h"

class ioMC : public vx::ComObject<ioMC, vx::DispatchImpl<ioMC, IioMC>, vx::ConnectionPointContainerImpl> {
 public:
  static const vx::DispInterface kDispInterface;

  ioMC();
  ~ioMC() override;

  // ---- IioMC: host road ----
  STDMETHODIMP vxcAttach(LONG iDevNo, SAFEARRAY** psaInfo, SAFEARRAY** psaSktInfo) override;
  STDMETHODIMP vxcConnAvailable(LONG iSource, VARIANT_BOOL* bIsAvailable) override;
  STDMETHODIMP vxcConnect(LONG hWnd, LONG iProcId, LONG* hServer, SAFEARRAY** psaInfo,
                          SAFEARRAY** psaSktInfo) override;
  STDMETHODIMP vxcDelete(LONG iTable, BSTR sId) override;
  STDMETHODIMP vxcGetConn(LONG iDevNo, LONG iSource, VARIANT_BOOL bIgnoreState, LONG iScreenId, LONG* iState,
                          LONG* iIndex, IDispatch** pObj) override;
  STDMETHODIMP vxcGetDefault(LONG iTable, BSTR sId, BSTR* sRecord, BSTR* sCode) override;
  STDMETHODIMP vxcGetIndex(BSTR sId, BSTR* sCatId, BSTR* sSource) override;
  STDMETHODIMP vxcGetSource(BSTR sId, BSTR* sSource) override;
  STDMETHODIMP vxcGetType(BSTR sId, LONG* iType, LONG* iTable) override;
  STDMETHODIMP vxcGetUserList(BSTR* sList) override;
  STDMETHODIMP vxcReadData(LONG iTable, BSTR sId, VARIANT* vRecord, VARIANT* vCode, VARIANT* vBlob) override;
  STDMETHODIMP vxcReadImage(BSTR ImageId, SAFEARRAY** ppsaImage) override;
  STDMETHODIMP vxcReadQueue(BSTR sId, BSTR* sQueueName, SAFEARRAY** ppsa) override;
  STDMETHODIMP vxcReadResource(LONG iTable, BSTR sId, SAFEARRAY** ppsa) override;
  STDMETHODIMP vxcReadSchema(BSTR sId, BSTR* sRecord, SAFEARRAY** szSchema) override;
  STDMETHODIMP vxcRecvData(LONG iDevNo, SAFEARRAY** pData) override;
  STDMETHODIMP vxcScreenIds(BSTR sSourceId, SAFEARRAY** pData) override;
  STDMETHODIMP vxcScreenIndexes(BSTR sSourceId, BSTR* sIndexes) override;
  STDMETHODIMP vxcSelect(LONG iTable, BSTR sWhere, VARIANT_BOOL bIdsOnly, BSTR* sList) override;
  STDMETHODIMP vxcSelectCRC(LONG iTable, BSTR* sList) override;
  STDMETHODIMP vxcEchoData(LONG iDevNo, LONG iDest, SAFEARRAY** szPacket, VARIANT_BOOL bRawData) override;
  STDMETHODIMP vxcReleaseSocket(LONG iDevNo, VARIANT_BOOL bAttached) override;
  STDMETHODIMP vxcSendMsg(LONG iDevNo, BSTR sMsg) override;
  STDMETHODIMP vxcSpool(LONG iDevNo, VARIANT_BOOL* pbCanSpool) override;
  STDMETHODIMP vxcSystemMessage(LONG iDevNo, BSTR* sData) override;
  STDMETHODIMP vxcUpdateLog(LONG iDevNo, BSTR sUserId, BSTR sAppId, BSTR sAppDesc, BSTR sAppOptions) override;
  STDMETHODIMP vxcWriteData(LONG iTable, BSTR sId, VARIANT* pvRecord, VARIANT* pvCode, VARIANT* pvBlob) override;
  STDMETHODIMP vxcWriteQueue(BSTR sId, BSTR sQueueName, SAFEARRAY** ppsa) override;
  STDMETHODIMP vxcWriteResource(BSTR sId, SAFEARRAY** ppsa) override;
  STDMETHODIMP vxcTranslate(LONG iLocale, BSTR sId, BSTR* psText) override;
  STDMETHODIMP vxcSizeChange(LONG iDevNo, LONG iDevWidth, LONG iDevHeight) override;
  STDMETHODIMP vxcSocketClosed(LONG iDevNo) override;
  STDMETHODIMP vxcReleaseReservation(LONG iDevNo, LONG iSource) override;
  STDMETHODIMP vxcReleaseConn(LONG iSource, LONG iIndex) override;
  STDMETHODIMP netReadData(LONG iTable, BSTR sId, VARIANT* vRecord, VARIANT* vCode, VARIANT* vBlob) override;
  STDMETHODIMP vxcReadIcon(BSTR sId, LONG* piType, BSTR* psResId) override;
  STDMETHODIMP vxcInitConn(LONG iDevNo, LONG iSource, LONG hWnd) override;
  STDMETHODIMP vxcDebugData(SAFEARRAY** szPacket) override;

  // ---- IioMC: the client's side ----
  STDMETHODIMP Init(LONG hClip, LONG hSplash, VARIANT_BOOL* pRetVal) override;
  STDMETHODIMP GetData(LONG* Dest, SAFEARRAY** Buffer, VARIANT_BOOL* pRetVal) override;
  STDMETHODIMP SendData(LONG Dest, SAFEARRAY** Buffer, VARIANT_BOOL* pRetVal) override;
  STDMETHODIMP Shutdown() override;
  STDMETHODIMP SetForm(BSTR sUser, BSTR sMenu, BSTR sForm, VARIANT_BOOL* bRetVal) override;

  // ---- Events ----
  HRESULT FireEchoData(LONG dest, SAFEARRAY** data);
  void FireGetSize(LONG& width, LONG& height);

  CmEnvironment& Environment() { return m_Env; }
  CbyteBuf& Inbox() { return m_Inbox; }

  // The local IPv4 address as "a.b.c.d" ("127.0.0.1" when none can be had).
  static void LocalAddress(CstrBuf& out);

 private:
  // Builds the connect (withHead) or attach record.
  void BuildConnectRecord(CbyteBuf& rec, bool withHead, LONG width, LONG height, bool withTheme);
  HRESULT FailInit(const WCHAR* text);
  // Runs a method's body; a failure inside keeps its reason in the last
  // error text, and the method still answers S_OK with its out-parameters as
  // far as they got.
  template <class Body>
  HRESULT Answer(const WCHAR* source, Body&& body) {
    vx::Guard(m_strLastError, source, [&] {
      body();
      return true;
    });
    return S_OK;
  }

  vx::ConnectionPoint m_Events{GetUnknown(), DIID__IioMCEvents};
  vx::ThreadAffinity m_affinity;  // the thread that created the object
  CmEnvironment m_Env;
  CbyteBuf m_Outbox;
  CbyteBuf m_Inbox;
  CioVexlo m_Vexlo;
  CmErrorInfo m_ErrorInfo;
  CstrBuf m_strLastError;
};

// The type library of the engine ("VexloEnvLib") and the ioMC class in it.
extern const vx::DispInterface kIioMCEventsInterface;
