/*
 * Presents the engine as a COM object that a container drives and that also acts as the engine's
 * own host. Init opens the local SQLite database, loads the environment properties and creates the
 * engine window. Input enters through SendData, which queues an entry in m_Inbox and posts a
 * message to that window; vxcRecvData then hands over the whole inbox at once, while GetData takes
 * entries from m_Outbox one by one. The vxc methods that need the database run inside Answer, call
 * m_Vexlo and copy the results to the caller's out-parameters. Echoed packets and the question for
 * the screen size leave as events.
 */
#include "engine/runtime/ioMC.h"

#include <vector>

#include "common/CmCommon.h"
#include "common/VarArgs.h"
#include "data/CDBConnRecord.h"
#include "data/CioDataConn.h"
#include "platform/kernel/Locale.h"
#include "platform/net/Winsock.h"

namespace {

// A null BSTR stands for an empty string in COM, so it is read as one. The result points into the
// caller's BSTR and is valid no longer than that.
const WCHAR* Text(BSTR b) { return b ? b : u""; }

// VARIANT_TRUE is -1, not 1, so a C++ bool has to be mapped and cannot simply be cast.
VARIANT_BOOL VBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// A text result into an out-text the caller may have left out.
void PutText(BSTR* out, CstrBuf& text) {
  if (out) AssignBstr(out, text.GetBuffer());
}

// The slot is nulled after the destroy, so freeing it twice is harmless. vxcConnect and vxcAttach
// count on that: they free psaInfo first, and PutArray frees the same slot again.
void FreeArray(SAFEARRAY** a) {
  if (a && *a) {
    SafeArrayDestroy(*a);
    *a = nullptr;
  }
}

// Replaces an out-array by the buffer's bytes.
void PutArray(SAFEARRAY** out, CbyteBuf& bytes) {
  if (!out) return;
  // The old array has to go before the slot is overwritten, or nothing would point to it any more
  // and it would leak.
  FreeArray(out);
  bytes.SetReadPos(0);
  *out = bytes.ToSafeArray();
}

// An optional argument the caller left out (or passed no slot for).
bool Absent(const VARIANT* v) { return !v || (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND); }

// Builds an inbox or outbox entry: channel byte, length block.
bool AppendEntry(CbyteBuf& box, LONG channel, SAFEARRAY* bytes) {
  // The length before the entry is the point to cut back to. If the box held 40 bytes and the
  // block fails after the channel byte was written, the box is rebuilt from its first 40 bytes, so
  // no channel byte stays behind without its block.
  LONG mark = box.GetLength();
  if (box.WriteRawByte(channel) && box.WriteSafeArrayBlock(bytes)) return true;
  // An entry is queued whole or not at all.
  CbyteBuf keep;
  keep.SetData(box.GetBuffer(), mark);
  box.AssignBuf(keep);
  return false;
}

// Whether an array may travel as an entry's bytes: none, or bytes in one dimension.
bool IsByteVector(SAFEARRAY* a) {
  if (!a) return true;
  VARTYPE vt = VT_EMPTY;
  // Signed and unsigned bytes both take one byte per element. Wider elements or a second dimension
  // are refused here, before anything is written to a box.
  return SafeArrayGetDim(a) == 1 && SUCCEEDED(SafeArrayElemType(a, &vt)) && (vt == VT_UI1 || vt == VT_I1);
}

}  // namespace

// ---- Dispatch description ---------------------------------------------------------------

namespace {

using vx::Method;

// Ties each method to its dispatch id and to the signature text that describes it to callers. The
// text is written by hand, so a change to a method's parameters has to be repeated in its row.
constexpr vx::DispMember kIioMCMembers[] = {
    Method<&ioMC::vxcAttach>(kDispVxcAttach,
                             u"vxcAttach(iDevNo As Long, ByRef psaInfo As Byte(), "
                             u"ByRef psaSktInfo As Byte())"),
    Method<&ioMC::vxcConnAvailable>(kDispVxcConnAvailable,
                                    u"vxcConnAvailable(iSource As Long, ByRef bIsAvailable As Boolean)"),
    Method<&ioMC::vxcConnect>(kDispVxcConnect,
                              u"vxcConnect(hWnd As Long, iProcId As Long, ByRef hServer As Long, "
                              u"ByRef psaInfo As Byte(), ByRef psaSktInfo As Byte())"),
    Method<&ioMC::vxcDelete>(kDispVxcDelete, u"vxcDelete(iTable As Long, sId As String)"),
    Method<&ioMC::vxcGetConn>(kDispVxcGetConn,
                              u"vxcGetConn(iDevNo As Long, iSource As Long, bIgnoreState As Boolean, "
                              u"iScreenId As Long, ByRef iState As Long, ByRef iIndex As Long, ByRef pObj As Object)"),
    Method<&ioMC::vxcGetDefault>(kDispVxcGetDefault,
                                 u"vxcGetDefault(iTable As Long, sId As String, "
                                 u"ByRef sRecord As String, ByRef sCode As String)"),
    Method<&ioMC::vxcGetIndex>(kDispVxcGetIndex,
                               u"vxcGetIndex(sId As String, ByRef sCatId As String, ByRef sSource As String)"),
    Method<&ioMC::vxcGetSource>(kDispVxcGetSource, u"vxcGetSource(sId As String, ByRef sSource As String)"),
    Method<&ioMC::vxcGetType>(kDispVxcGetType, u"vxcGetType(sId As String, ByRef iType As Long, ByRef iTable As Long)"),
    Method<&ioMC::vxcGetUserList>(kDispVxcGetUserList, u"vxcGetUserList(ByRef sList As String)"),
    Method<&ioMC::vxcReadData>(kDispVxcReadData,
                               u"vxcReadData(iTable As Long, sId As String, Optional ByRef vRecord As Variant, "
                               u"Optional ByRef vCode As Variant, Optional ByRef vBlob As Variant)"),
    Method<&ioMC::vxcReadImage>(kDispVxcReadImage, u"vxcReadImage(ImageId As String, ByRef ppsaImage As Byte())"),
    Method<&ioMC::vxcReadQueue>(kDispVxcReadQueue,
                                u"vxcReadQueue(sId As String, ByRef sQueueName As String, ByRef ppsa As Byte())"),
    Method<&ioMC::vxcReadResource>(kDispVxcReadResource,
                                   u"vxcReadResource(iTable As Long, sId As String, ByRef ppsa As Byte())"),
    Method<&ioMC::vxcReadSchema>(kDispVxcReadSchema,
                                 u"vxcReadSchema(sId As String, ByRef sRecord As String, ByRef szSchema As Byte())"),
    Method<&ioMC::vxcRecvData>(kDispVxcRecvData, u"vxcRecvData(iDevNo As Long, ByRef pData As Byte())"),
    Method<&ioMC::vxcScreenIds>(kDispVxcScreenIds, u"vxcScreenIds(sSourceId As String, ByRef pData As Byte())"),
    Method<&ioMC::vxcScreenIndexes>(kDispVxcScreenIndexes,
                                    u"vxcScreenIndexes(sSourceId As String, ByRef sIndexes As String)"),
    Method<&ioMC::vxcSelect>(kDispVxcSelect,
                             u"vxcSelect(iTable As Long, sWhere As String, bIdsOnly As Boolean, "
                             u"ByRef sList As String)"),
    Method<&ioMC::vxcSelectCRC>(kDispVxcSelectCRC, u"vxcSelectCRC(iTable As Long, ByRef sList As String)"),
    Method<&ioMC::vxcEchoData>(kDispVxcEchoData,
                               u"vxcEchoData(iDevNo As Long, iDest As Long, "
                               u"ByRef szPacket As Byte(), bRawData As Boolean)"),
    Method<&ioMC::vxcReleaseSocket>(kDispVxcReleaseSocket, u"vxcReleaseSocket(iDevNo As Long, bAttached As Boolean)"),
    Method<&ioMC::vxcSendMsg>(kDispVxcSendMsg, u"vxcSendMsg(iDevNo As Long, sMsg As String)"),
    Method<&ioMC::vxcSpool>(kDispVxcSpool, u"vxcSpool(iDevNo As Long, ByRef pbCanSpool As Boolean)"),
    Method<&ioMC::vxcSystemMessage>(kDispVxcSystemMessage, u"vxcSystemMessage(iDevNo As Long, ByRef sData As String)"),
    Method<&ioMC::vxcUpdateLog>(kDispVxcUpdateLog,
                                u"vxcUpdateLog(iDevNo As Long, sUserId As String, "
                                u"sAppId As String, sAppDesc As String, sAppOptions As String)"),
    Method<&ioMC::vxcWriteData>(kDispVxcWriteData,
                                u"vxcWriteData(iTable As Long, sId As String, Optional ByRef pvRecord As Variant, "
                                u"Optional ByRef pvCode As Variant, Optional ByRef pvBlob As Variant)"),
    Method<&ioMC::vxcWriteQueue>(kDispVxcWriteQueue,
                                 u"vxcWriteQueue(sId As String, sQueueName As String, ByRef ppsa As Byte())"),
    Method<&ioMC::vxcWriteResource>(kDispVxcWriteResource, u"vxcWriteResource(sId As String, ByRef ppsa As Byte())"),
    Method<&ioMC::vxcTranslate>(kDispVxcTranslate,
                                u"vxcTranslate(iLocale As Long, sId As String, ByRef psText As String)"),
    Method<&ioMC::vxcSizeChange>(kDispVxcSizeChange,
                                 u"vxcSizeChange(iDevNo As Long, iDevWidth As Long, iDevHeight As Long)"),
    Method<&ioMC::vxcSocketClosed>(kDispVxcSocketClosed, u"vxcSocketClosed(iDevNo As Long)"),
    Method<&ioMC::vxcReleaseReservation>(kDispVxcReleaseReservation,
                                         u"vxcReleaseReservation(iDevNo As Long, iSource As Long)"),
    Method<&ioMC::vxcReleaseConn>(kDispVxcReleaseConn, u"vxcReleaseConn(iSource As Long, iIndex As Long)"),
    Method<&ioMC::netReadData>(kDispNetReadData,
                               u"netReadData(iTable As Long, sId As String, Optional ByRef vRecord As Variant, "
                               u"Optional ByRef vCode As Variant, Optional ByRef vBlob As Variant)"),
    Method<&ioMC::vxcReadIcon>(kDispVxcReadIcon,
                               u"vxcReadIcon(sId As String, ByRef piType As Long, ByRef psResId As String)"),
    Method<&ioMC::vxcInitConn>(kDispVxcInitConn, u"vxcInitConn(iDevNo As Long, iSource As Long, hWnd As Long)"),
    Method<&ioMC::vxcDebugData>(kDispVxcDebugData, u"vxcDebugData(ByRef szPacket As Byte())"),
    Method<&ioMC::Init>(kDispInit, u"Init(hClip As Long, hSplash As Long) As Boolean"),
    Method<&ioMC::GetData>(kDispGetData, u"GetData(ByRef Dest As Long, ByRef Buffer As Byte()) As Boolean"),
    Method<&ioMC::SendData>(kDispSendData, u"SendData(Dest As Long, ByRef Buffer As Byte()) As Boolean"),
    Method<&ioMC::Shutdown>(kDispShutdown, u"Shutdown()"),
    Method<&ioMC::SetForm>(kDispSetForm, u"SetForm(sUser As String, sMenu As String, sForm As String) As Boolean"),
};

// These members are implemented by the subscriber and called from here. Their parameter order must
// agree with the argument arrays that FireEchoData and FireGetSize fill in reverse.
constexpr vx::DispMember kEventMembers[] = {
    vx::Event(kDispMceEchoData, u"mceEchoData(Dest As Int, ByRef Data As Byte())"),
    vx::Event(kDispMceGetSize, u"mceGetSize(ByRef piWidth As Int, ByRef piHeight As Int)"),
};

}  // namespace

// The engine library's type library (engine/script) lists both interfaces and
// the class; it is built before any object of the library is handed out.
const vx::DispInterface ioMC::kDispInterface{IID_IioMC, u"IioMC", kIioMCMembers, nullptr,
                                             TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL};
const vx::DispInterface kIioMCEventsInterface{DIID__IioMCEvents, u"_IioMCEvents", kEventMembers, nullptr};

// ---- Life ---------------------------------------------------------------------------------

ioMC::ioMC() {
  AddConnectionPoint(&m_Events);
  m_Env.m_pEngineObject = this;
}

ioMC::~ioMC() {
  // The environment may still hold this object as its host; that reference
  // must not outlive us (it is released without a second delete).
  if (m_Env.m_pHost.Get() == static_cast<IioMC*>(this)) m_Env.m_pHost.Detach();
  m_Events.UnadviseAll();
}

// ---- Start, input, end ----------------------------------------------------------------------

namespace {
constexpr const WCHAR* kBadVersion =
    u"Invalid Vexlo database version, please rebuild and redeploy the application files.";
}  // namespace

// Logs the text and gives Init the E_FAIL to return; Init has already set its out-result to false
// by then. The error record is a reused member, so it is cleared first to keep an earlier
// attempt's text out of this one.
HRESULT ioMC::FailInit(const WCHAR* text) {
  m_ErrorInfo.Clear();
  m_ErrorInfo.SetSource(u"ioMC", "Init");
  m_ErrorInfo.AddDescription(text);
  g_IPC.LogError(m_ErrorInfo);
  return E_FAIL;
}

// The stages feed one another, so their order matters: the path opens the database, the database
// yields EnvProps, and the window handle can be taken only after Create. A stage that fails leaves
// through FailInit with the result still false; it turns true only at the very end. The catch-all
// keeps C++ exceptions from crossing the COM boundary.
STDMETHODIMP ioMC::Init(LONG hClip, LONG hSplash, VARIANT_BOOL* pRetVal) {
  VX_DCHECK_THREAD(m_affinity);
  try {
    if (pRetVal) *pRetVal = VARIANT_FALSE;
    // Window handles arrive as 32-bit Longs. The step through LONG_PTR sign-extends the value,
    // which is how Windows expects a 32-bit handle to be widened in a 64-bit process.
    m_Env.m_hSplash = reinterpret_cast<HWND>(static_cast<LONG_PTR>(hSplash));
    m_Env.m_hClip = reinterpret_cast<HWND>(static_cast<LONG_PTR>(hClip));
    g_Common.InitFolders(u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", u"Client.ini");
    g_Common.InitLocale(0);
    CstrBuf path;
    g_Common.GetDatabasePath(path);
    CDBConnRecord rec;
    rec.SetInt(CDBConnRecord::kSubtype, kSubSQLite);
    rec.SetInt(CDBConnRecord::kEngineType, kEngineSQLite);
    rec.SetBool(CDBConnRecord::kCreateMissing, true);
    rec.SetField(CDBConnRecord::kDatabaseFile, path.GetBuffer());
    rec.SetField(CDBConnRecord::kReserved, u"0");
    rec.SetField(CDBConnRecord::kConnectionText, path.GetBuffer());
    DWORD flags = 0;
    bool opened = m_Vexlo.Connect(rec.GetText(), 0, 0, &flags);
    // The engine's database layer refuses another release as a failed open:
    // that database gets the version message.
    if ((opened && (flags & CioVexlo::kFlagUpgraded)) || (!opened && m_Vexlo.IsOtherRelease()))
      return FailInit(kBadVersion);
    // A release mismatch was answered above with the version message, so this text covers the
    // other reasons for a failed open.
    if (!opened) return FailInit(u"Invalid Vexlo database.  The Mobile client could not initialize successfully.");
    CstrBuf props;
    m_Vexlo.ReadObject(false, kObjSysFile, u"EnvProps", &props, nullptr, nullptr, nullptr);
    SetEnvProps(props.GetText());
    m_Env.m_bRemoteClient = false;
    m_Env.m_bLocalEngine = true;
    // Makes this object the host of its own environment. The destructor compares against this same
    // IioMC pointer and detaches it, so the two places have to change together.
    m_Env.m_pHost = static_cast<IioMC*>(this);
    if (!m_Env.m_ScriptHost.Create()) return FailInit(u"The engine window could not be created.");
    // SendData posts its notice to this handle, and vxcConnect hands it out as the server handle.
    m_Env.m_hEngineWnd = m_Env.m_ScriptHost.GetHwnd();
    m_Env.m_ScriptHost.RequestStart();
    if (pRetVal) *pRetVal = VARIANT_TRUE;
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

STDMETHODIMP ioMC::SendData(LONG Dest, SAFEARRAY** Buffer, VARIANT_BOOL* pRetVal) {
  VX_DCHECK_THREAD(m_affinity);
  // The result is always written: true only when the entry was queued whole.
  bool queued = false;
  try {
    SAFEARRAY* bytes = Buffer ? *Buffer : nullptr;
    // An entry stores its channel in one byte, so 255 is the highest Dest accepted and 256 or -1
    // is refused. A refusal shows only in the out-result; the HRESULT remains S_OK.
    if (Dest >= 0 && Dest <= 0xFF && IsByteVector(bytes)) queued = AppendEntry(m_Inbox, Dest, bytes);
    // The message carries no data, it only tells the engine to look. Without a window the entry
    // simply stays in m_Inbox until vxcRecvData collects it, and the call still answers true.
    if (queued && m_Env.m_hEngineWnd && IsWindow(m_Env.m_hEngineWnd))
      PostMessageW(m_Env.m_hEngineWnd, EngineMessage(kSysMsgDataWaiting), 0, 0);
  } catch (...) {
    queued = false;
  }
  if (pRetVal) *pRetVal = VBool(queued);
  return S_OK;
}

STDMETHODIMP ioMC::GetData(LONG* Dest, SAFEARRAY** Buffer, VARIANT_BOOL* pRetVal) {
  VX_DCHECK_THREAD(m_affinity);
  try {
    if (pRetVal) *pRetVal = VARIANT_TRUE;
    // An empty outbox is not a failure: the result stays true, and Dest and Buffer keep what the
    // caller passed in.
    if (!Buffer || m_Outbox.GetLength() == 0) return S_OK;
    FreeArray(Buffer);
    m_Outbox.SetReadPos(0);
    // Reads in the order AppendEntry writes, channel byte and then length block; the two have to
    // stay in step.
    LONG channel = m_Outbox.ReadByte();
    SAFEARRAY* bytes = m_Outbox.ReadSafeArrayBlock();
    if (Dest) *Dest = channel;
    *Buffer = bytes;
    // What is left to read lies inside the outbox's own memory, so it is copied to a second buffer
    // before the outbox is replaced. With two entries taking 10 and 25 bytes, the first call
    // leaves a box of 25 bytes that starts at the second entry's channel.
    CbyteBuf rest;
    rest.SetData(m_Outbox.ReadPtr(), m_Outbox.Remaining());
    m_Outbox.AssignBuf(rest);
    return S_OK;
  } catch (...) {
    if (pRetVal) *pRetVal = VARIANT_FALSE;
    return E_FAIL;
  }
}

STDMETHODIMP ioMC::Shutdown() {
  VX_DCHECK_THREAD(m_affinity);
  // S_OK from this call means that the stop was requested, not that the engine has already ended.
  m_Env.m_ScriptHost.RequestStop();
  m_Env.m_ScriptHost.ScheduleTick();  // the shut-down steps run on the tick
  return S_OK;
}

STDMETHODIMP ioMC::SetForm(BSTR sUser, BSTR sMenu, BSTR sForm, VARIANT_BOOL* bRetVal) {
  VX_DCHECK_THREAD(m_affinity);
  // Null strings reach the script host as empty ones. The answer below is true whatever the host
  // makes of the names, so it does not prove that the form was opened.
  m_Env.m_ScriptHost.SetForm(Text(sUser), Text(sMenu), Text(sForm));
  if (bRetVal) *bRetVal = VARIANT_TRUE;
  return S_OK;
}

// ---- Events ---------------------------------------------------------------------------------

HRESULT ioMC::FireEchoData(LONG dest, SAFEARRAY** data) {
  VARIANTARG args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[0].vt = VT_ARRAY | VT_UI1 | VT_BYREF;  // Data (the last argument first)
  // The array is passed by reference and remains the caller's. Neither argument owns anything,
  // which is why no VariantClear follows the call.
  args[0].pparray = data;
  args[1].vt = VT_INT;
  args[1].intVal = dest;
  return m_Events.Fire(kDispMceEchoData, args, 2);
}

// Subscribers answer by writing through pointers to the two locals, which are INT to match VT_INT.
// If nobody is subscribed, or a subscriber sets nothing, both stay 0 and the caller gets a size of
// 0 by 0.
void ioMC::FireGetSize(LONG& width, LONG& height) {
  INT w = 0, h = 0;
  VARIANTARG args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[0].vt = VT_INT | VT_BYREF;  // piHeight
  args[0].pintVal = &h;
  args[1].vt = VT_INT | VT_BYREF;  // piWidth
  args[1].pintVal = &w;
  m_Events.Fire(kDispMceGetSize, args, 2);
  width = w;
  height = h;
}

// ---- Host road: records -----------------------------------------------------------------

void ioMC::LocalAddress(CstrBuf& out) {
  // Loopback stands as the answer until the table yields something better, so each early return
  // below still leaves a complete address text.
  out.SetText(u"127.0.0.1");
  try {
    ULONG size = 0;
    // The first call passes no buffer and only learns the size needed; the second fills a block of
    // that size. Should the table grow in between, the second call fails and the loopback text
    // stays.
    GetIpAddrTable(nullptr, &size, TRUE);
    if (size < sizeof(MIB_IPADDRTABLE)) return;
    std::vector<BYTE> block(size);
    auto* table = reinterpret_cast<PMIB_IPADDRTABLE>(block.data());
    if (GetIpAddrTable(table, &size, TRUE) != 0 || table->dwNumEntries == 0) return;
    DWORD addr = table->table[0].dwAddr;
    // The bytes are viewed through addr, not through the table, so assigning addr below also
    // changes what gets printed. The value is in network order: its first byte in memory is the
    // first number of the dotted form, on any processor.
    const auto* b = reinterpret_cast<const BYTE*>(&addr);
    // When the first entry is loopback, the second is taken, if there is one. Entries after that
    // are not looked at.
    if (b[0] == 127 && b[1] == 0 && b[2] == 0 && b[3] == 1 && table->dwNumEntries > 1) {
      addr = table->table[1].dwAddr;
    }
    out.Format(u"%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  } catch (...) {
    out.SetText(u"127.0.0.1");
  }
}

// Lays out the record shared by vxcConnect and vxcAttach. The fields carry no names or tags, so
// their order is the format, and a reader has to take them in the same order. vxcConnect asks for
// the three leading numbers and the closing theme text; vxcAttach leaves out both and appends a 0
// of its own.
void ioMC::BuildConnectRecord(CbyteBuf& rec, bool withHead, LONG width, LONG height, bool withTheme) {
  CstrBuf address, guid, ini, theme;
  LocalAddress(address);
  ini.BuildPath(false, u"%USERDATA%", u"Vexlo5", u"Client.ini");
  g_Common.GetDeviceGuid(ini.GetBuffer(), guid);
  if (withHead) {
    rec.WriteLong(1);               // device number
    rec.WriteLong(kClientGraphic);  // client kind
    rec.WriteLong(0);               // reserved
  }
  rec.WriteLong(m_Env.m_nHostSession);
  rec.WriteString(address.GetBuffer());
  rec.WriteString(guid.GetBuffer());
  rec.WriteLong(static_cast<LONG>(g_lcidProcess));
  rec.WriteBool(EnvPropFlag(8));
  rec.WriteLong(1);  // device platform class
  rec.WriteLong(width);
  rec.WriteLong(height);
  if (withTheme) {
    EnvProp(59, theme);
    rec.WriteString(theme.GetBuffer());
  }
}

STDMETHODIMP ioMC::vxcConnect(LONG, LONG, LONG* hServer, SAFEARRAY** psaInfo, SAFEARRAY** psaSktInfo) {
  return Answer(u"ioMC::vxcConnect", [&] {
    FreeArray(psaInfo);
    // No socket information is produced here: an array passed in is destroyed and its slot comes
    // back null.
    FreeArray(psaSktInfo);
    LONG width = 0, height = 0;
    // The size has to be known before the record is built, because it is written in the middle of
    // it. The event is answered before Fire returns.
    FireGetSize(width, height);
    CbyteBuf rec;
    BuildConnectRecord(rec, true, width, height, true);
    PutArray(psaInfo, rec);
    // Narrows the handle to a 32-bit Long, the reverse of the widening in Init.
    if (hServer) *hServer = static_cast<LONG>(reinterpret_cast<LONG_PTR>(m_Env.m_hEngineWnd));
  });
}

STDMETHODIMP ioMC::vxcAttach(LONG, SAFEARRAY** psaInfo, SAFEARRAY** psaSktInfo) {
  return Answer(u"ioMC::vxcAttach", [&] {
    FreeArray(psaInfo);
    FreeArray(psaSktInfo);
    // The attach record does not ask the client: it carries the size the
    // engine already knows (our display layer reports no screen resolution).
    LONG width = m_Env.m_nScreenWidth, height = m_Env.m_nScreenHeight;
    CbyteBuf rec;
    BuildConnectRecord(rec, false, width, height, false);
    rec.WriteLong(0);
    PutArray(psaInfo, rec);
  });
}

// ---- Host road: the local application database ------------------------------------------

STDMETHODIMP ioMC::vxcConnAvailable(LONG, VARIANT_BOOL* bIsAvailable) {
  // The answer is no for every source, and nothing is looked up. The connections the engine does
  // have are reached through vxcGetConn.
  if (bIsAvailable) *bIsAvailable = VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP ioMC::vxcDelete(LONG iTable, BSTR sId) {
  return Answer(u"ioMC::vxcDelete", [&] { m_Vexlo.DeleteObject(iTable, Text(sId)); });
}

STDMETHODIMP ioMC::vxcGetConn(LONG, LONG iSource, VARIANT_BOOL, LONG, LONG* iState, LONG* iIndex, IDispatch** pObj) {
  // The caller's old object reference is given up before the slot is reused. With state 0 and
  // index -1 set below, an unknown place in the list answers these values and not leftovers of an
  // earlier call.
  if (pObj && *pObj) {
    (*pObj)->Release();
    *pObj = nullptr;
  }
  if (iState) *iState = 0;
  if (iIndex) *iIndex = -1;
  // On a device the engine is its own host: the connection at that place of
  // the environment's list, with its connector's interface.
  return Answer(u"ioMC::vxcGetConn", [&] {
    CioDataConn* conn = m_Env.m_DataEnv.Connection(iSource);
    if (!conn) return;
    if (iState) *iState = conn->GetState();
    if (iIndex) *iIndex = conn->GetIndex();
    // GetDB's object has precedence, and GetOther's is the fallback. If both are null, pObj stays
    // null although state and index have been filled in.
    IDispatch* object = conn->GetDB() ? static_cast<IDispatch*>(conn->GetDB()) : conn->GetOther();
    if (pObj && object) {
      // The caller receives a reference of its own and has to release it; the connection's
      // reference is not touched.
      object->AddRef();
      *pObj = object;
    }
  });
}

STDMETHODIMP ioMC::vxcGetDefault(LONG iTable, BSTR sId, BSTR* sRecord, BSTR* sCode) {
  return Answer(u"ioMC::vxcGetDefault", [&] {
    CstrBuf record, code;
    // The defaults step in only when the stored object cannot be read. An object that was read is
    // returned as it is, even if its record or code is empty.
    if (!m_Vexlo.ReadObject(false, iTable, Text(sId), &record, &code, nullptr, nullptr)) {
      m_Vexlo.GetDefaultObject(iTable, Text(sId), record);
      // The default code is that of Login.bas whatever id was asked for; only the default record
      // goes by sId.
      m_Vexlo.GetDefaultObject(iTable, u"Login.bas", code);
    }
    PutText(sRecord, record);
    PutText(sCode, code);
  });
}

STDMETHODIMP ioMC::vxcGetIndex(BSTR sId, BSTR* sCatId, BSTR* sSource) {
  return Answer(u"ioMC::vxcGetIndex", [&] {
    CstrBuf cat, source;
    m_Vexlo.GetIndexEntry(Text(sId), cat, source);
    PutText(sCatId, cat);
    PutText(sSource, source);
  });
}

STDMETHODIMP ioMC::vxcGetSource(BSTR sId, BSTR* sSource) {
  return Answer(u"ioMC::vxcGetSource", [&] {
    CstrBuf link;
    m_Vexlo.GetSchemaLink(Text(sId), link);
    PutText(sSource, link);
  });
}

STDMETHODIMP ioMC::vxcGetType(BSTR sId, LONG* iType, LONG* iTable) {
  return Answer(u"ioMC::vxcGetType", [&] {
    // Both start at 0, so that is what the caller sees if the lookup sets neither.
    LONG type = 0, table = 0;
    m_Vexlo.GetSchemaInfo(Text(sId), type, table);
    if (iType) *iType = type;
    if (iTable) *iTable = table;
  });
}

STDMETHODIMP ioMC::vxcGetUserList(BSTR* sList) {
  return Answer(u"ioMC::vxcGetUserList", [&] {
    // The list is put together by hand for one user, with 0x0002 after each of the first three
    // fields: 1, 1 and the user id. The literal is split because a hex escape swallows all hex
    // digits behind it: unsplit, the second 1 would become part of the escape and vanish as a
    // field.
    CstrBuf list(
        u"1\x0002"
        u"1\x0002");
    list.Append(m_Env.m_strUserId.GetBuffer());
    list.AppendChar(0x0002);
    list.Append(m_Env.m_strFormDesc.GetBuffer());
    // Split for the same reason as above: the A of Application is a hex digit and would be read as
    // part of the escape before it. The U of Users is not, so that part can stay joined.
    list.Append(
        u"\x0004###\x0001Users\x0001"
        u"Application");
    PutText(sList, list);
  });
}

STDMETHODIMP ioMC::vxcReadData(LONG iTable, BSTR sId, VARIANT* vRecord, VARIANT* vCode, VARIANT* vBlob) {
  return Answer(u"ioMC::vxcReadData", [&] {
    CstrBuf record, code;
    CbyteBuf blob;
    // An argument the caller left out reaches ReadObject as null, and the same test below keeps
    // its variant from being written. The two sets of tests have to agree, or a caller would get
    // an empty value for a part that was never read.
    m_Vexlo.ReadObject(false, iTable, Text(sId), Absent(vRecord) ? nullptr : &record, Absent(vCode) ? nullptr : &code,
                       Absent(vBlob) ? nullptr : &blob, nullptr);
    if (!Absent(vRecord)) PutArgString(vRecord, record.GetBuffer());
    if (!Absent(vCode)) PutArgString(vCode, code.GetBuffer());
    if (!Absent(vBlob)) PutArgBytes(vBlob, blob);
  });
}

STDMETHODIMP ioMC::netReadData(LONG, BSTR, VARIANT*, VARIANT*, VARIANT*) { return E_NOTIMPL; }

STDMETHODIMP ioMC::vxcReadImage(BSTR ImageId, SAFEARRAY** ppsaImage) {
  return Answer(u"ioMC::vxcReadImage", [&] {
    CbyteBuf image;
    m_Vexlo.GetImage(Text(ImageId), image);
    PutArray(ppsaImage, image);
  });
}

STDMETHODIMP ioMC::vxcReadQueue(BSTR sId, BSTR* sQueueName, SAFEARRAY** ppsa) {
  return Answer(u"ioMC::vxcReadQueue", [&] {
    CstrBuf name;
    CbyteBuf bytes;
    m_Vexlo.GetQueue(Text(sId), name, bytes);
    PutText(sQueueName, name);
    PutArray(ppsa, bytes);
  });
}

STDMETHODIMP ioMC::vxcReadResource(LONG iTable, BSTR sId, SAFEARRAY** ppsa) {
  return Answer(u"ioMC::vxcReadResource", [&] {
    CbyteBuf row;
    m_Vexlo.ReadObjectRow(iTable, Text(sId), row);
    PutArray(ppsa, row);
  });
}

STDMETHODIMP ioMC::vxcReadSchema(BSTR sId, BSTR* sRecord, SAFEARRAY** szSchema) {
  return Answer(u"ioMC::vxcReadSchema", [&] {
    CstrBuf record;
    CbyteBuf schema;
    // The schema bytes are the blob part of the schema object, so a single read gives both
    // results. The code part is not requested.
    m_Vexlo.ReadObject(false, kObjSchema, Text(sId), &record, nullptr, &schema, nullptr);
    PutText(sRecord, record);
    PutArray(szSchema, schema);
  });
}

STDMETHODIMP ioMC::vxcRecvData(LONG, SAFEARRAY** pData) {
  return Answer(u"ioMC::vxcRecvData", [&] {
    if (!pData) return;
    // All waiting entries go out in one array, still in the form SendData queued them: channel,
    // block, channel, block. The receiver has to split them itself.
    PutArray(pData, m_Inbox);
    // The inbox is emptied only once an array really exists. If none could be made, the entries
    // stay for the next call.
    if (*pData) m_Inbox.Empty();
  });
}

STDMETHODIMP ioMC::vxcScreenIds(BSTR sSourceId, SAFEARRAY** pData) {
  return Answer(u"ioMC::vxcScreenIds", [&] {
    CbyteBuf map;
    m_Vexlo.ReadScreenMap(Text(sSourceId), map);
    PutArray(pData, map);
  });
}

STDMETHODIMP ioMC::vxcScreenIndexes(BSTR sSourceId, BSTR* sIndexes) {
  return Answer(u"ioMC::vxcScreenIndexes", [&] {
    CstrBuf tree;
    m_Vexlo.ListScreenTree(Text(sSourceId), tree);
    PutText(sIndexes, tree);
  });
}

STDMETHODIMP ioMC::vxcSelect(LONG iTable, BSTR sWhere, VARIANT_BOOL bIdsOnly, BSTR* sList) {
  return Answer(u"ioMC::vxcSelect", [&] {
    CstrBuf list;
    // Comparing with VARIANT_FALSE makes every nonzero value count as true, including the 1 that a
    // caller may pass instead of -1.
    m_Vexlo.ListObjects(iTable, Text(sWhere), bIdsOnly != VARIANT_FALSE, list);
    PutText(sList, list);
  });
}

STDMETHODIMP ioMC::vxcSelectCRC(LONG iTable, BSTR* sList) {
  return Answer(u"ioMC::vxcSelectCRC", [&] {
    CstrBuf list;
    m_Vexlo.ListObjectCrcs(iTable, list);
    PutText(sList, list);
  });
}

STDMETHODIMP ioMC::vxcEchoData(LONG, LONG iDest, SAFEARRAY** szPacket, VARIANT_BOOL) {
  // The packet goes straight to the event's subscribers and does not pass through m_Outbox, so
  // GetData will not return it. The device number and the raw flag play no part.
  return Answer(u"ioMC::vxcEchoData", [&] { FireEchoData(iDest, szPacket); });
}

// Answers success without doing anything, so a caller that releases in its usual course is not
// stopped. vxcSendMsg, by contrast, reports that it is not implemented.
STDMETHODIMP ioMC::vxcReleaseSocket(LONG, VARIANT_BOOL) { return S_OK; }
STDMETHODIMP ioMC::vxcSendMsg(LONG, BSTR) { return E_NOTIMPL; }

STDMETHODIMP ioMC::vxcSpool(LONG, VARIANT_BOOL* pbCanSpool) {
  if (pbCanSpool) *pbCanSpool = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP ioMC::vxcSystemMessage(LONG, BSTR* sData) {
  // The slot is set to an empty text instead of being left alone, so a text from an earlier call
  // cannot be taken for a new message.
  if (sData) AssignBstr(sData, u"");
  return S_OK;
}

STDMETHODIMP ioMC::vxcUpdateLog(LONG, BSTR, BSTR, BSTR, BSTR) { return E_NOTIMPL; }

STDMETHODIMP ioMC::vxcWriteData(LONG iTable, BSTR sId, VARIANT* pvRecord, VARIANT* pvCode, VARIANT* pvBlob) {
  return Answer(u"ioMC::vxcWriteData", [&] {
    CstrBuf record, code;
    CbyteBuf blob;
    // A part counts as given only if the argument is present and could be converted. Otherwise
    // WriteObject gets null for it, which keeps a part that was left out distinct from an empty
    // text passed on purpose.
    bool hasRecord = !Absent(pvRecord) && GetArgString(pvRecord, record);
    bool hasCode = !Absent(pvCode) && GetArgString(pvCode, code);
    bool hasBlob = !Absent(pvBlob) && GetArgBytes(pvBlob, blob);
    m_Vexlo.WriteObject(iTable, Text(sId), hasRecord ? record.GetBuffer() : nullptr,
                        hasCode ? code.GetBuffer() : nullptr, hasBlob ? &blob : nullptr, nullptr, nullptr);
  });
}

// The array answers the item's sequence number (4 bytes, big-endian); an item
// that could not be stored fails the call, so that nobody counts it as queued.
STDMETHODIMP ioMC::vxcWriteQueue(BSTR sId, BSTR sQueueName, SAFEARRAY** ppsa) {
  // Declared outside the lambda so that the return below can judge by it. It becomes true only
  // through SetQueue, so a lambda that ends before that point fails the call as well.
  bool stored = false;
  HRESULT hr = Answer(u"ioMC::vxcWriteQueue", [&] {
    CbyteBuf bytes;
    // The same array is input and output: its bytes must be read here, before PutArray replaces
    // them by the sequence number.
    if (ppsa && *ppsa) bytes.WriteSafeArrayBytes(*ppsa);
    LONG seqNo = 0;
    stored = m_Vexlo.SetQueue(Text(sId), Text(sQueueName), bytes, &seqNo);
    if (!stored) {
      // The database's reason (a full disk, a locked file) goes to the
      // session's error list, where the script that queued reads it, and to
      // the error log: a transaction that is not queued is never silent.
      CmErrorInfo record(0, u"The transaction could not be queued: ");
      // The database may have no text to offer; the fixed phrase then keeps the message from
      // ending at its colon.
      record.description.Append(*m_Vexlo.GetErrorText() ? m_Vexlo.GetErrorText() : u"the database refused it");
      record.source.SetText(u"ioMC::vxcWriteQueue");
      record.context1.SetText(Text(sQueueName));
      m_Env.QueueError(record);
      g_IPC.LogError(record);
      return;
    }
    // Without a slot the item is queued all the same and the call succeeds; only the number goes
    // unreported.
    if (!ppsa) return;
    CbyteBuf number;
    // Number 258, for example, reaches the caller as the bytes 0, 0, 1, 2.
    number.WriteLong(seqNo);
    PutArray(ppsa, number);
  });
  return stored ? hr : E_FAIL;
}

STDMETHODIMP ioMC::vxcWriteResource(BSTR sId, SAFEARRAY** ppsa) {
  return Answer(u"ioMC::vxcWriteResource", [&] {
    CbyteBuf row;
    if (ppsa && *ppsa) row.WriteSafeArrayBytes(*ppsa);
    // Unlike vxcReadResource this call has no table number, so the id and the row bytes are all
    // that WriteObjectRow gets.
    m_Vexlo.WriteObjectRow(Text(sId), row);
  });
}

STDMETHODIMP ioMC::vxcTranslate(LONG iLocale, BSTR sId, BSTR* psText) {
  return Answer(u"ioMC::vxcTranslate", [&] {
    CstrBuf text;
    m_Vexlo.Translate(iLocale, Text(sId), text);
    PutText(psText, text);
  });
}

// These four notices answer success and change nothing. In particular, a new size reported here
// does not alter the one vxcAttach sends, which comes from the environment.
STDMETHODIMP ioMC::vxcSizeChange(LONG, LONG, LONG) { return S_OK; }
STDMETHODIMP ioMC::vxcSocketClosed(LONG) { return S_OK; }
STDMETHODIMP ioMC::vxcReleaseReservation(LONG, LONG) { return S_OK; }
STDMETHODIMP ioMC::vxcReleaseConn(LONG, LONG) { return S_OK; }

STDMETHODIMP ioMC::vxcReadIcon(BSTR sId, LONG* piType, BSTR* psResId) {
  return Answer(u"ioMC::vxcReadIcon", [&] {
    // Starts at 0, which the caller gets if the lookup does not set it.
    LONG type = 0;
    CstrBuf resId;
    m_Vexlo.GetIcon(Text(sId), type, resId);
    if (piType) *piType = type;
    PutText(psResId, resId);
  });
}

// Nothing is prepared here and the debug packets of the next method are dropped; both answer
// success so that their callers carry on.
STDMETHODIMP ioMC::vxcInitConn(LONG, LONG, LONG) { return S_OK; }
STDMETHODIMP ioMC::vxcDebugData(SAFEARRAY**) { return S_OK; }
