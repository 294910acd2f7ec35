// The engine object's interface: how a client program drives the application
// engine (VexloEnv) in its own process, and how the engine reaches its host.
//
// A client creates "VexloEnv.ioMC", advises an _IioMCEvents sink on the
// object's connection point, calls Init, SetForm, then SendData for every
// record (with its channel) and Shutdown at its end. The engine answers with
// mceEchoData (a packet on a channel: 0 carries screen packets) and asks the
// client's screen size with mceGetSize.
//
// The methods whose names begin with vxc are the host road: the engine asks
// them of whatever object stands as its host (on a device, the engine object
// itself). IioMC is dual: the vtable below in this order after IDispatch, and
// the same members by the dispatch identifiers of IioMCDispId.
//
// Inbox entry (SendData, vxcRecvData) and outbox entry (GetData), in the record
// encoding: channel byte, 4-byte big-endian length, that many bytes.
//
// Connect record (vxcConnect): device number (4), client kind (4), reserved
// (4), host session value (4), device address (string); for client kinds 1, 5
// and 14 then device GUID (string), locale (4), environment flag (1 byte),
// platform class (4), screen width (4), screen height (4), display theme
// (string). Attach record (vxcAttach): the same from the host session value
// on, without the theme, ending in a 4-byte 0.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

inline constexpr GUID LIBID_VexloEnvLib = "5E2A7C31-0500-4D43-006D-000000000000"_guid;
inline constexpr CLSID CLSID_ioMC = "5E2A7C31-0500-4D43-006D-000000000001"_guid;
inline constexpr IID IID_IioMC = "5E2A7C31-0500-4D43-006D-100000000001"_guid;
inline constexpr IID DIID__IioMCEvents = "5E2A7C31-0500-4D43-006D-100000000002"_guid;

inline constexpr const char16_t* kIioMCProgId = u"VexloEnv.ioMC";
inline constexpr const char16_t* kIioMCProgIdVersion = u"VexloEnv.ioMC.1";

// Channels of engine-client traffic.
enum IioMCChannel : LONG {
  kChanScreen = 0,  // screen packets to the client, input records from it
  kChanDebug = 1,
  kChanDeviceObject = 3,
  kChanDevice4 = 4,
  kChanDevice5 = 5,
  kChanSip = 6,
  kChanDevice7 = 7,
  kChanSysRecord = 9,  // named items: system-record updates (target, id, row image)
  kChanSync = 10,
  kChanDevice11 = 11,
};

enum IioMCDispId : DISPID {
  kDispVxcAttach = 1,
  kDispVxcConnAvailable = 2,
  kDispVxcConnect = 3,
  kDispVxcDelete = 4,
  kDispVxcGetConn = 6,
  kDispVxcGetDefault = 7,
  kDispVxcGetIndex = 8,
  kDispVxcGetSource = 9,
  kDispVxcGetType = 10,
  kDispVxcGetUserList = 11,
  kDispVxcReadData = 12,
  kDispVxcReadImage = 13,
  kDispVxcReadQueue = 14,
  kDispVxcReadResource = 15,
  kDispVxcReadSchema = 16,
  kDispVxcRecvData = 18,
  kDispVxcScreenIds = 19,
  kDispVxcScreenIndexes = 20,
  kDispVxcSelect = 21,
  kDispVxcSelectCRC = 22,
  kDispVxcEchoData = 23,
  kDispVxcReleaseSocket = 24,
  kDispVxcSendMsg = 25,
  kDispVxcSpool = 27,
  kDispVxcSystemMessage = 28,
  kDispVxcUpdateLog = 29,
  kDispVxcWriteData = 30,
  kDispVxcWriteQueue = 31,
  kDispVxcWriteResource = 32,
  kDispVxcTranslate = 33,
  kDispVxcSizeChange = 34,
  kDispVxcSocketClosed = 35,
  kDispVxcReleaseReservation = 37,
  kDispVxcReleaseConn = 38,
  kDispNetReadData = 51,
  kDispVxcReadIcon = 60,
  kDispVxcInitConn = 61,
  kDispVxcDebugData = 80,
  kDispInit = 101,
  kDispGetData = 102,
  kDispSendData = 103,
  kDispShutdown = 104,
  kDispSetForm = 105,
};

enum IioMCEventDispId : DISPID {
  kDispMceEchoData = 1,  // (Dest As Int, ByRef Data As Byte())
  kDispMceGetSize = 2,   // (ByRef piWidth As Int, ByRef piHeight As Int)
};

// BOOL arguments are VARIANT_BOOL (true = -1); int arguments are 32-bit.
struct IioMC : IDispatch {
  STDMETHOD(vxcAttach)(LONG iDevNo, SAFEARRAY** psaInfo, SAFEARRAY** psaSktInfo) PURE;
  STDMETHOD(vxcConnAvailable)(LONG iSource, VARIANT_BOOL* bIsAvailable) PURE;
  STDMETHOD(vxcConnect)(LONG hWnd, LONG iProcId, LONG* hServer, SAFEARRAY** psaInfo, SAFEARRAY** psaSktInfo) PURE;
  STDMETHOD(vxcDelete)(LONG iTable, BSTR sId) PURE;
  STDMETHOD(vxcGetConn)(LONG iDevNo, LONG iSource, VARIANT_BOOL bIgnoreState, LONG iScreenId, LONG* iState,
                        LONG* iIndex, IDispatch** pObj) PURE;
  STDMETHOD(vxcGetDefault)(LONG iTable, BSTR sId, BSTR* sRecord, BSTR* sCode) PURE;
  STDMETHOD(vxcGetIndex)(BSTR sId, BSTR* sCatId, BSTR* sSource) PURE;
  STDMETHOD(vxcGetSource)(BSTR sId, BSTR* sSource) PURE;
  STDMETHOD(vxcGetType)(BSTR sId, LONG* iType, LONG* iTable) PURE;
  STDMETHOD(vxcGetUserList)(BSTR* sList) PURE;
  STDMETHOD(vxcReadData)(LONG iTable, BSTR sId, VARIANT* vRecord, VARIANT* vCode, VARIANT* vBlob) PURE;
  STDMETHOD(vxcReadImage)(BSTR ImageId, SAFEARRAY** ppsaImage) PURE;
  STDMETHOD(vxcReadQueue)(BSTR sId, BSTR* sQueueName, SAFEARRAY** ppsa) PURE;
  STDMETHOD(vxcReadResource)(LONG iTable, BSTR sId, SAFEARRAY** ppsa) PURE;
  STDMETHOD(vxcReadSchema)(BSTR sId, BSTR* sRecord, SAFEARRAY** szSchema) PURE;
  STDMETHOD(vxcRecvData)(LONG iDevNo, SAFEARRAY** pData) PURE;
  STDMETHOD(vxcScreenIds)(BSTR sSourceId, SAFEARRAY** pData) PURE;
  STDMETHOD(vxcScreenIndexes)(BSTR sSourceId, BSTR* sIndexes) PURE;
  STDMETHOD(vxcSelect)(LONG iTable, BSTR sWhere, VARIANT_BOOL bIdsOnly, BSTR* sList) PURE;
  STDMETHOD(vxcSelectCRC)(LONG iTable, BSTR* sList) PURE;
  STDMETHOD(vxcEchoData)(LONG iDevNo, LONG iDest, SAFEARRAY** szPacket, VARIANT_BOOL bRawData) PURE;
  STDMETHOD(vxcReleaseSocket)(LONG iDevNo, VARIANT_BOOL bAttached) PURE;
  STDMETHOD(vxcSendMsg)(LONG iDevNo, BSTR sMsg) PURE;
  STDMETHOD(vxcSpool)(LONG iDevNo, VARIANT_BOOL* pbCanSpool) PURE;
  STDMETHOD(vxcSystemMessage)(LONG iDevNo, BSTR* sData) PURE;
  STDMETHOD(vxcUpdateLog)(LONG iDevNo, BSTR sUserId, BSTR sAppId, BSTR sAppDesc, BSTR sAppOptions) PURE;
  STDMETHOD(vxcWriteData)(LONG iTable, BSTR sId, VARIANT* pvRecord, VARIANT* pvCode, VARIANT* pvBlob) PURE;
  // ppsa: the item in; out, the sequence number its queue gave it (4 bytes,
  // big-endian). A failed call means the item was not stored.
  STDMETHOD(vxcWriteQueue)(BSTR sId, BSTR sQueueName, SAFEARRAY** ppsa) PURE;
  STDMETHOD(vxcWriteResource)(BSTR sId, SAFEARRAY** ppsa) PURE;
  STDMETHOD(vxcTranslate)(LONG iLocale, BSTR sId, BSTR* psText) PURE;
  STDMETHOD(vxcSizeChange)(LONG iDevNo, LONG iDevWidth, LONG iDevHeight) PURE;
  STDMETHOD(vxcSocketClosed)(LONG iDevNo) PURE;
  STDMETHOD(vxcReleaseReservation)(LONG iDevNo, LONG iSource) PURE;
  STDMETHOD(vxcReleaseConn)(LONG iSource, LONG iIndex) PURE;
  STDMETHOD(netReadData)(LONG iTable, BSTR sId, VARIANT* vRecord, VARIANT* vCode, VARIANT* vBlob) PURE;
  STDMETHOD(vxcReadIcon)(BSTR sId, LONG* piType, BSTR* psResId) PURE;
  STDMETHOD(vxcInitConn)(LONG iDevNo, LONG iSource, LONG hWnd) PURE;
  STDMETHOD(vxcDebugData)(SAFEARRAY** szPacket) PURE;
  STDMETHOD(Init)(LONG hClip, LONG hSplash, VARIANT_BOOL* pRetVal) PURE;
  STDMETHOD(GetData)(LONG* Dest, SAFEARRAY** Buffer, VARIANT_BOOL* pRetVal) PURE;
  STDMETHOD(SendData)(LONG Dest, SAFEARRAY** Buffer, VARIANT_BOOL* pRetVal) PURE;
  STDMETHOD(Shutdown)() PURE;
  STDMETHOD(SetForm)(BSTR sUser, BSTR sMenu, BSTR sForm, VARIANT_BOOL* bRetVal) PURE;
};

VX_DECLARE_INTERFACE(IioMC, IDispatch, IID_IioMC)
