/*
 * Gives scripts control of the client device: its sound, scanner, GPS, camera, files and ports.
 * Some members only send a screen record and go on. Others build a message in m_Request, call
 * Request, which sends it on a channel and waits, and then read the answer that PutReply has
 * placed in m_Reply. Those two buffers are shared by all members, so one request is allowed at a
 * time. Attach makes the object the receiver for its four channels and must come first; failures
 * reach the script as a False result, a queued error or a failed call.
 */
#include "engine/script/classes/CvbaDevice.h"

#include <string>

#include "common/VarArgs.h"
#include "engine/runtime/CmClient.h"
#include "engine/script/CvbaChannel.h"
#include "engine/script/EnvTypeLib.h"
#include "engine/script/classes/CvbaUI.h"
#include "interfaces/ScreenWire.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/CodePage.h"
#include "common/CmDynArray.h"
#include "platform/registry/Registry.h"

namespace {

using vx::Get;
using vx::Method;
using vx::Put;
using D = CvbaDevice;

// The numbers are the dispatch ids by which scripts bind, so they must stay with their members.
// The two halves of ForceLocal share 17, as reading and writing are one property.
constexpr vx::DispMember kMembers[] = {
    Method<&D::ClickAndSkipPrompts>(1, u"ClickAndSkipPrompts(Enabled As Boolean)"),
    Method<&D::ClickCoordinates>(2, u"ClickCoordinates(ByRef X As Variant, ByRef Y As Variant)"),
    Method<&D::GetGPSInfo>(3, u"GetGPSInfo(Optional ByRef Longitude As Variant, Optional ByRef Latitude As Variant, "
                              u"Optional ByRef Heading As Variant, Optional ByRef Altitude As Variant, "
                              u"Optional ByRef Speed As Variant) As Boolean"),
    Method<&D::GoOffline>(4, u"GoOffline(Optional User As Variant, Optional Menu As Variant, "
                             u"Optional Form As Variant) As Boolean"),
    Method<&D::GoOnline>(5, u"GoOnline(Optional ServerName As Variant, Optional Port As Long = 0) As Boolean"),
    Method<&D::IsOffline>(6, u"IsOffline() As Boolean"),
    Method<&D::IsOnline>(7, u"IsOnline() As Boolean"),
    Get<&D::get_Platform>(8, u"Platform As Long"),
    Method<&D::PlaySound>(9, u"PlaySound(WaveFile As String)"),
    Method<&D::PrinterOff>(10, u"PrinterOff()"),
    Method<&D::PrinterOn>(11, u"PrinterOn()"),
    Method<&D::Send>(12, u"Send(Packet As Variant)"),
    Method<&D::SendCommPort>(13, u"SendCommPort(Packet As Variant, Port As Variant) As Boolean"),
    Method<&D::SetCommPort>(14, u"SetCommPort(Enabled As Boolean, Port As Variant, Optional BaudRate As Long = 0, "
                                u"Optional ByteSize As Long = 0, Optional StopBits As Long = 0, "
                                u"Optional Parity As Long = 0, Optional FlowControl As Long = 0, "
                                u"Optional PollingInterval As Long = 0, Optional IsUnicode As Boolean = False, "
                                u"Optional bAddPrefix As Boolean = False, Optional iPacketSize As Long = 0) As Boolean"),
    Method<&D::SetCameraOption>(15, u"SetCameraOption(Option As Long, Value As Variant) As Boolean"),
    Method<&D::TakePicture>(16, u"TakePicture(ByRef Image As Variant, Optional Timeout As Long = 30) As Boolean"),
    Get<&D::get_ForceLocal>(17, u"ForceLocal As Boolean"),
    Put<&D::put_ForceLocal>(17, u"ForceLocal As Boolean"),
    Method<&D::WriteFile>(18, u"WriteFile(FileName As String, Data As Variant, Optional Overwrite As Boolean = False) "
                              u"As Boolean"),
    Method<&D::ReadFile>(19, u"ReadFile(FileName As String, ByRef Data As Variant) As Boolean"),
    Method<&D::EnableGPS>(20, u"EnableGPS(bEnable As Boolean)"),
    Method<&D::ScanEnable>(21, u"ScanEnable(bScanOn As Boolean)"),
    Method<&D::ScanTrigger>(22, u"ScanTrigger()"),
    Method<&D::Shell>(23, u"Shell(File As String, Optional Options As Long = 5)"),
    Get<&D::get_Id>(24, u"Id As String"),
};

// Screen records of the device.
constexpr BYTE kGoOnline = ScreenWire::kCmdMobileTarget, kPlaySound = ScreenWire::kCmdPlaySound,
               kShell = ScreenWire::kCmdRunProgram, kScanner = ScreenWire::kCmdScanner;
// Request codes.
constexpr BYTE kGpsInfo = 2, kGpsEnable = 3;
// Request codes count per channel, not overall: 2 is a picture here and a file read on the files
// channel. The device puts the code at the head of its reply, where it is compared with the one
// sent.
constexpr BYTE kCameraPicture = 2, kCameraOption = 3;
constexpr BYTE kFileWrite = 1, kFileRead = 2, kDeviceName = 5;
// The last three do for a port given by name what the first three do for one given by number.
constexpr BYTE kPortOff = 1, kPortOn = 2, kPortSend = 3, kNamedPortOff = 4, kNamedPortOn = 5, kNamedPortSend = 6;
constexpr LONG kHostsTable = 4;

// A packet argument as bytes: a byte array as it is, else text in the code page
// (or UTF-8 with utf8 set, without its NUL).
bool PacketBytes(const VARIANT* packet, UINT codePage, bool utf8, CbyteBuf& out) {
  out.Empty();
  if (VarIsByteArray(packet)) return GetArgBytes(packet, out);
  CstrBuf text;
  if (!GetArgString(packet, text)) return false;
  if (utf8) {
    // WriteString puts a byte count, which includes the NUL, before the UTF-8 bytes. Writing to a
    // scratch buffer and reading the count back gives the bare bytes: for "AB" the count is 3 and
    // 2 bytes are copied. An empty text leaves out empty, and that is still a success.
    CbyteBuf s;
    s.WriteString(text.GetBuffer());
    s.SetReadPos(0);
    const LONG n = s.ReadLong();
    if (n > 1) out.WriteRaw(s.ReadPtr(), n - 1);
    return true;
  }
  out.WriteText(codePage, text.GetBuffer());
  return true;
}

}  // namespace

const vx::DispInterface CvbaDevice::kDispInterface{"5E2A7C31-0500-7662-6144-657600000000"_guid, u"_vbaDevice",
                                                   kMembers, &kVexloEnvLib,
                                                   TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

// The environment holds plain pointers to this object as channel receiver; they have to be gone
// before the object is.
D::~CvbaDevice() { Attach(nullptr); }

// Moves the object to another environment, or to none with null. The old environment's entries are
// removed while m_pEnv still points to it, and only where they still name this object: another
// device object attached later has taken the channels over and keeps them.
CvbaLink& D::Attach(CmEnvironment* env) {
  for (LONG ch : {vbachannel::kGps, vbachannel::kCamera, vbachannel::kFiles, vbachannel::kPorts})
    if (m_pEnv && m_pEnv->m_pChannelSinks[ch] == this) m_pEnv->m_pChannelSinks[ch] = nullptr;
  CvbaLink::Attach(env);
  if (env) {
    for (LONG ch : {vbachannel::kGps, vbachannel::kCamera, vbachannel::kFiles, vbachannel::kPorts})
      env->m_pChannelSinks[ch] = this;
    // Needs the new link, as the host table and the port setting are read through m_pEnv.
    LoadHosts();
  }
  return *this;
}

// Finds the server and port that GoOnline uses when the script names none. A missing host entry
// falls back to the local machine, and a port setting of 0 to kDefaultPort.
void D::LoadHosts() {
  if (!m_pEnv) return;
  CstrBuf hosts;
  m_pEnv->m_Host.ReadData(kHostsTable, u"Hosts", &hosts, nullptr, nullptr);
  m_strHost.SetText(CmDynArray::Shared().Extract(hosts.GetBuffer(), 1, 1, 0));
  if (m_strHost.IsEmpty()) m_strHost.SetText(u"127.0.0.1");
  CstrBuf port;
  EnvProp(51, port);
  m_nPort = port.ToLong();
  if (m_nPort == 0) m_nPort = kDefaultPort;
}

void D::PutReply(BYTE channel, const BYTE* data, LONG length) {
  // A reply answers only the wait on its own channel: the late reply of a
  // request that gave up (a file read that timed out) must not end another
  // channel's wait, nor be read as its answer; one that no wait asked for is
  // dropped.
  if (channel != m_nWaitChannel) return;
  // Emptied first, so a second reply during the same wait replaces the first and is not appended
  // to it.
  m_Reply.Empty();
  m_Reply.WriteRaw(data, length);
}

// Puts an error on the script's error list. In this class kind is 3 for a refused, late or
// malformed exchange, and 0 when the device itself answered that it failed.
void D::QueueDeviceError(LONG kind, const WCHAR* method, const WCHAR* text) {
  if (!m_pEnv) return;
  CmErrorInfo record;
  record.number = kind;
  record.source.SetText(method);
  record.context1.SetText(u"Device");
  record.description.SetText(text ? text : u"");
  m_pEnv->QueueError(record);
}

// Sends m_Request and waits for the answer in m_Reply. There are three outcomes: a reply (true), a
// timeout (false) and a refusal because another request is still waiting (false with refused set).
// Callers must test refused first and return E_FAIL; its error is already queued here, while a
// timeout is left for the caller to report.
bool D::Request(LONG channel, DWORD timeoutMs, const WCHAR* method, bool& refused) {
  refused = false;
  // Holds m_bWaiting for the length of this call. A script event that runs during the wait could
  // otherwise start a second request on the same buffers.
  vbachannel::RequestScope scope(m_bWaiting);
  if (!scope.Granted()) {
    refused = true;
    QueueDeviceError(3, method, vbachannel::NestedRequestText(u"Device").GetText());
    return false;
  }
  // Set before sending, as PutReply drops whatever does not match it and the reply arrives inside
  // SendAndWait. Resetting it afterwards makes a late reply count as unasked for.
  m_nWaitChannel = channel;
  const bool replied = vbachannel::SendAndWait(m_pEnv, m_Request, channel, m_Reply, timeoutMs);
  m_nWaitChannel = kNoWait;
  return replied;
}

// Reads a reply made of a code byte and a block that starts with a success flag. On success the
// block's read position is left just behind the flag, where any result data begins. On failure the
// text after the flag is the device's reason.
bool D::ParseStatusReply(CbyteBuf& reply, BYTE expected, CbyteBuf& block, std::u16string& problem, LONG& kind) {
  reply.SetReadPos(0);
  block.Empty();
  const BYTE code = reply.ReadByte();
  // A reply with code 7 where 2 was expected gives "Invalid device response (7) received".
  if (code != expected) {
    kind = 3;
    problem = u"Invalid device response (" + Utf8ToUtf16(std::to_string(code)) + u") received";
    return false;
  }
  reply.ReadBlock(block);
  block.SetReadPos(0);
  if (block.ReadBool()) return true;
  kind = 0;
  const WCHAR* reason = block.ReadString(u"");
  problem = reason ? reason : u"";
  return false;
}

// Takes the success flag and then up to five values, counting those read. A short reply still
// succeeds: with three values count is 3 and the caller must not use the rest. The variants must
// be initialised beforehand, since each is cleared before it is filled.
bool D::ParseGpsReply(CbyteBuf& reply, VARIANT (&values)[5], int& count) {
  count = 0;
  reply.SetReadPos(0);
  if (!reply.ReadBool()) return false;
  for (VARIANT& v : values) {
    VariantClear(&v);
    if (!reply.ReadVariant(&v)) {
      VariantClear(&v);
      break;
    }
    ++count;
  }
  return true;
}

// Turns the end of a camera or port request into one yes or no and queues the matching error: no
// reply, a wrong code or the device's own reason. The caller must have dealt with a refusal
// already, or it would be reported a second time as a timeout.
bool D::CheckReply(bool replied, BYTE expected, const WCHAR* method, CbyteBuf& block) {
  if (!replied) {
    QueueDeviceError(3, method, u"Device response timed out");
    return false;
  }
  std::u16string problem;
  LONG kind = 0;
  if (ParseStatusReply(m_Reply, expected, block, problem, kind)) return true;
  QueueDeviceError(kind, method, problem.c_str());
  return false;
}

// Writes to the log through g_IPC and not to the script's error list: the script sees only the
// False result.
void D::LogFileFailure(const WCHAR* what, const WCHAR* fileName, const WCHAR* reason) {
  m_ErrorInfo.Clear();
  std::u16string first = std::u16string(what) + u" '" + (fileName ? fileName : u"") + u"' failed on the client.";
  m_ErrorInfo.AddDescription(first.c_str());
  m_ErrorInfo.AddDescription(u"Reason:  ");
  m_ErrorInfo.AddDescription(reason);
  g_IPC.LogError(m_ErrorInfo);
}

// Sends m_Request without waiting, so nothing comes back to tell whether the device acted on it.
void D::SendScreenRecord(bool noDebugCopy) { vbachannel::Send(m_pEnv, m_Request, vbachannel::kScreen, noDebugCopy); }

// ---- Simple members ----------------------------------------------------------------------

HRESULT D::ClickAndSkipPrompts(VARIANT_BOOL enabled) {
  if (m_pEnv) m_pEnv->m_bClickAndSkip = enabled != VARIANT_FALSE;
  return S_OK;
}

HRESULT D::ClickCoordinates(VARIANT* x, VARIANT* y) {
  return GuardMember([&] {
    // Stays 0, 0 when there is no environment or no client. The coordinates are handed out as
    // 16-bit values.
    POINT p{0, 0};
    if (m_pEnv && m_pEnv->m_pClient) p = m_pEnv->m_pClient->LastClick();
    PutArgShort(x, static_cast<SHORT>(p.x));
    PutArgShort(y, static_cast<SHORT>(p.y));
    return S_OK;
  });
}

HRESULT D::GoOffline(VARIANT*, VARIANT*, VARIANT*, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return S_OK;
}

HRESULT D::IsOffline(VARIANT_BOOL* result) {
  *result = VARIANT_TRUE;
  return S_OK;
}

HRESULT D::IsOnline(VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return S_OK;
}

HRESULT D::get_Platform(LONG* result) {
  *result = m_pEnv ? m_pEnv->m_nPlatformClass : 0;
  return S_OK;
}

HRESULT D::get_ForceLocal(VARIANT_BOOL* result) {
  *result = VBool(m_pEnv && m_pEnv->m_bForceLocal);
  return S_OK;
}

HRESULT D::put_ForceLocal(VARIANT_BOOL value) {
  if (m_pEnv) m_pEnv->m_bForceLocal = value != VARIANT_FALSE;
  return S_OK;
}

// ---- Screen records -----------------------------------------------------------------------

HRESULT D::GoOnline(VARIANT* serverName, LONG port, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    if (!m_pEnv) return S_OK;
    CstrBuf host;
    // A left-out server name leaves host empty, and the values from LoadHosts step in; a port of 0
    // does the same for the port.
    ArgText(serverName, host);
    m_Request.Empty();
    m_Request.WriteRawByte(kGoOnline);
    m_Request.WriteString(host.IsEmpty() ? m_strHost.GetBuffer() : host.GetBuffer());
    m_Request.WriteLong(port == 0 ? m_nPort : port);
    // True below means that the record was sent, not that the device has connected.
    SendScreenRecord(false);
    *result = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT D::PlaySound(BSTR waveFile) {
  return GuardMember([&] {
    m_Request.Empty();
    m_Request.WriteRawByte(kPlaySound);
    m_Request.WriteString(TextOf(waveFile));
    SendScreenRecord(false);
    return S_OK;
  });
}

HRESULT D::Shell(BSTR file, LONG options) {
  return GuardMember([&] {
    m_Request.Empty();
    m_Request.WriteRawByte(kShell);
    m_Request.WriteString(TextOf(file));
    m_Request.WriteLong(options);
    SendScreenRecord(true);
    return S_OK;
  });
}

HRESULT D::ScanEnable(VARIANT_BOOL scanOn) {
  return GuardMember([&] {
    m_Request.Empty();
    m_Request.WriteRawByte(kScanner);
    // 1 turns the scanner on and 2 turns it off; ScanTrigger sends 3 in the same kind of record.
    m_Request.WriteShort(scanOn ? 1 : 2);
    SendScreenRecord(true);
    return S_OK;
  });
}

HRESULT D::ScanTrigger() {
  return GuardMember([&] {
    m_Request.Empty();
    m_Request.WriteRawByte(kScanner);
    m_Request.WriteShort(3);
    SendScreenRecord(true);
    return S_OK;
  });
}

// ---- Terminal printer -----------------------------------------------------------------------

HRESULT D::PrinterOn() {
  CvbaUI::SetPrinter(m_pEnv, true, true);
  return S_OK;
}

HRESULT D::PrinterOff() {
  CvbaUI::SetPrinter(m_pEnv, false, true);
  return S_OK;
}

HRESULT D::Send(VARIANT* packet) {
  return GuardMember([&] {
    // Only a terminal has a printer stream to write to; for other clients the call succeeds and
    // does nothing. The bytes go out in the session's code page, not in UTF-8.
    if (!CvbaUI::IsTerminal(m_pEnv)) return S_OK;
    CbyteBuf bytes;
    if (!PacketBytes(packet, m_pEnv->m_nCodePage, false, bytes)) return S_OK;
    CvbaUI::WriteRaw(m_pEnv, bytes.GetBuffer(), bytes.GetLength(), false);
    return S_OK;
  });
}

// ---- GPS ------------------------------------------------------------------------------------

HRESULT D::GetGPSInfo(VARIANT* longitude, VARIANT* latitude, VARIANT* heading, VARIANT* altitude, VARIANT* speed,
                      VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    // The order must match the order of values in the reply, as values[i] goes to args[i].
    VARIANT* args[] = {longitude, latitude, heading, altitude, speed};
    // Zeroed before the request, so after a timeout or a refusal the script finds 0 and not an old
    // position.
    for (VARIANT* a : args)
      if (Given(a)) PutArgDouble(a, 0.0);
    m_Request.Empty();
    m_Request.WriteRawByte(kGpsInfo);
    bool refused = false;
    const bool replied = Request(vbachannel::kGps, kReplyTimeoutMs, u"CvbaDevice::GetGPSInfo", refused);
    if (refused) return E_FAIL;
    // A timeout is told by the False result alone; no error is queued, unlike for files, camera
    // and ports.
    if (!replied) return S_OK;
    // A reply that says the position could not be had carries none.
    VARIANT values[5];
    for (VARIANT& v : values) VariantInit(&v);
    int count = 0;
    const bool ok = ParseGpsReply(m_Reply, values, count);
    for (int i = 0; i < count; ++i)
      if (Given(args[i])) PutArgVariant(args[i], &values[i]);
    // The arguments have their values by now; clearing comes before the return on failure, so both
    // ways out free what the reply brought.
    for (VARIANT& v : values) VariantClear(&v);
    if (!ok) return S_OK;
    *result = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT D::EnableGPS(VARIANT_BOOL enable) {
  return GuardMember([&] {
    m_Request.Empty();
    m_Request.WriteRawByte(kGpsEnable);
    m_Request.WriteBool(enable != VARIANT_FALSE);
    bool refused = false;
    const bool replied = Request(vbachannel::kGps, kReplyTimeoutMs, u"CvbaDevice::EnableGPS", refused);
    if (refused) return E_FAIL;
    if (!replied) return S_OK;
    m_Reply.SetReadPos(0);
    // The reply is a bare flag with a reason after it, with no code or block, so CheckReply cannot
    // be used here.
    if (!m_Reply.ReadBool()) {
      CstrBuf reason(m_Reply.ReadString(u""));
      m_pEnv->ReportError(u"Device.EnableGPS() failed!\r\nReason: %s", reason.GetBuffer());
    }
    return S_OK;
  });
}

// ---- Camera -----------------------------------------------------------------------------------

HRESULT D::TakePicture(VARIANT* image, LONG timeout, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    // Cleared before any check, so a failed call never leaves an earlier picture in the variable.
    vbachannel::ClearArg(image);
    if (!Graphic()) return S_OK;
    m_Request.Empty();
    m_Request.WriteRawByte(kCameraPicture);
    m_Request.BeginBlock();
    // This timeout is for the device. The wait on this side lasts kCameraTimeoutMs whatever the
    // script passes.
    m_Request.WriteShort(timeout);
    m_Request.EndBlock();
    bool refused = false;
    const bool replied = Request(vbachannel::kCamera, kCameraTimeoutMs, u"CvbaDevice::TakePicture", refused);
    if (refused) return E_FAIL;
    CbyteBuf block;
    if (!CheckReply(replied, kCameraPicture, u"CvbaDevice::TakePicture", block)) return S_OK;
    CbyteBuf picture;
    // ParseStatusReply has read past the success flag, so all that remains in the block is the
    // image.
    picture.WriteRaw(block.ReadPtr(), block.Remaining());
    PutArgBytes(image, picture);
    *result = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT D::SetCameraOption(LONG option, VARIANT* value, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    if (!Graphic()) return S_OK;
    CstrBuf text;
    // The option value travels as text whatever its type.
    ArgText(value, text);
    m_Request.Empty();
    m_Request.WriteRawByte(kCameraOption);
    m_Request.BeginBlock();
    m_Request.WriteRawByte(option);
    m_Request.WriteString(text.GetBuffer());
    m_Request.EndBlock();
    bool refused = false;
    const bool replied = Request(vbachannel::kCamera, kCameraTimeoutMs, u"CvbaDevice::SetCameraOption", refused);
    if (refused) return E_FAIL;
    CbyteBuf block;
    *result = VBool(CheckReply(replied, kCameraOption, u"CvbaDevice::SetCameraOption", block));
    return S_OK;
  });
}

// ---- Files --------------------------------------------------------------------------------------

HRESULT D::WriteFile(BSTR fileName, VARIANT* data, VARIANT_BOOL overwrite, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    if (!Graphic()) return S_OK;
    // A byte array is written as it is and anything else as text; the flag sent with it tells the
    // device which it gets.
    const bool binary = VarIsByteArray(data);
    m_Request.Empty();
    m_Request.WriteRawByte(kFileWrite);
    m_Request.WriteRawByte(binary ? 1 : 0);
    m_Request.WriteString(TextOf(fileName));
    // VARIANT_TRUE is -1, so True is sent as 255 and False as 0.
    m_Request.WriteRawByte(overwrite & 0xFF);
    // Data that cannot be packed ends the call before anything is sent.
    if (!vbachannel::WriteData(m_Request, data)) return E_INVALIDARG;
    bool refused = false;
    const bool replied = Request(vbachannel::kFiles, kReplyTimeoutMs, u"CvbaDevice::WriteFile", refused);
    if (refused) return E_FAIL;
    if (!replied) {
      QueueDeviceError(3, u"CvbaDevice::WriteFile", u"Device response timed out");
      return S_OK;
    }
    // File replies have no block: the code, the flag and the reason follow each other directly, so
    // they are read here and not by CheckReply.
    m_Reply.SetReadPos(0);
    if (m_Reply.ReadByte() != kFileWrite) return S_OK;
    if (m_Reply.ReadBool()) {
      *result = VARIANT_TRUE;
    } else {
      CstrBuf reason(m_Reply.ReadString(u""));
      LogFileFailure(u"WriteFile", TextOf(fileName), reason.GetBuffer());
    }
    return S_OK;
  });
}

HRESULT D::ReadFile(BSTR fileName, VARIANT* data, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    if (!Graphic() || !data) return S_OK;
    // What the variable holds on entry chooses the form of the answer: a byte array asks for
    // bytes, anything else for text. This has to be read before ClearArg, which empties the
    // variable.
    const bool binary = VarIsByteArray(data);
    if (binary) vbachannel::ClearArg(data);
    m_Request.Empty();
    m_Request.WriteRawByte(kFileRead);
    m_Request.WriteRawByte(binary ? 1 : 0);
    m_Request.WriteString(TextOf(fileName));
    bool refused = false;
    const bool replied = Request(vbachannel::kFiles, kReplyTimeoutMs, u"CvbaDevice::ReadFile", refused);
    if (refused) return E_FAIL;
    if (!replied) {
      QueueDeviceError(3, u"CvbaDevice::ReadFile", u"Device response timed out");
      return S_OK;
    }
    m_Reply.SetReadPos(0);
    if (m_Reply.ReadByte() != kFileRead) return S_OK;
    if (!m_Reply.ReadBool()) {
      CstrBuf reason(m_Reply.ReadString(u""));
      LogFileFailure(u"ReadFile", TextOf(fileName), reason.GetBuffer());
      return S_OK;
    }
    // The device reported success, but its data could not be read in the form asked for; the
    // result stays False and the error goes to the script.
    if (!vbachannel::ReadData(m_Reply, data, binary)) {
      QueueDeviceError(3, u"CvbaDevice::ReadFile", u"invalid device response");
      return S_OK;
    }
    *result = VARIANT_TRUE;
    return S_OK;
  });
}

// ---- Serial ports -------------------------------------------------------------------------------

HRESULT D::SetCommPort(VARIANT_BOOL enabled, VARIANT* port, LONG baudRate, LONG byteSize, LONG stopBits,
                       LONG parity, LONG flowControl, LONG pollingInterval, VARIANT_BOOL isUnicode,
                       VARIANT_BOOL addPrefix, LONG packetSize, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    if (!Graphic()) return S_OK;
    SHORT number = 0;
    // A port that converts to a short is addressed by number, any other by its text.
    const bool numbered = GetArgShort(port, number);
    const bool on = enabled != VARIANT_FALSE;
    // Kept outside the branches because CheckReply later compares the reply's code with the one
    // sent.
    BYTE code = 0;
    m_Request.Empty();
    if (numbered) {
      code = on ? kPortOn : kPortOff;
      m_Request.WriteRawByte(code);
      m_Request.BeginBlock();
      m_Request.WriteRawByte(number);
      // The line settings go along only when a numbered port is switched on. Switching off needs
      // just the number, and a named port is sent by name alone in both cases. The order of the
      // fields is the message format and has to stay.
      if (on) {
        m_Request.WriteLong(baudRate);
        m_Request.WriteRawByte(byteSize);
        m_Request.WriteRawByte(stopBits);
        m_Request.WriteRawByte(parity);
        m_Request.WriteRawByte(flowControl);
        m_Request.WriteLong(pollingInterval);
        m_Request.WriteBool(isUnicode != VARIANT_FALSE);
        m_Request.WriteBool(addPrefix != VARIANT_FALSE);
        m_Request.WriteLong(packetSize);
      }
      m_Request.EndBlock();
    } else {
      CstrBuf name;
      ArgText(port, name);
      code = on ? kNamedPortOn : kNamedPortOff;
      m_Request.WriteRawByte(code);
      m_Request.BeginBlock();
      m_Request.WriteString(name.GetBuffer());
      m_Request.EndBlock();
    }
    bool refused = false;
    const bool replied = Request(vbachannel::kPorts, kReplyTimeoutMs, u"CvbaDevice::SetCommPort", refused);
    if (refused) return E_FAIL;
    CbyteBuf block;
    *result = VBool(CheckReply(replied, code, u"CvbaDevice::SetCommPort", block));
    return S_OK;
  });
}

HRESULT D::SendCommPort(VARIANT* packet, VARIANT* port, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    if (!m_pEnv) return S_OK;
    // A terminal gets the bytes straight into its output stream in the session's code page. No
    // reply exists for that, so True means written, not received.
    if (CvbaUI::IsTerminal(m_pEnv)) {
      CbyteBuf bytes;
      if (!PacketBytes(packet, m_pEnv->m_nCodePage, false, bytes)) return S_OK;
      CvbaUI::WriteRaw(m_pEnv, bytes.GetBuffer(), bytes.GetLength(), true);
      *result = VARIANT_TRUE;
      return S_OK;
    }
    if (!Graphic()) return S_OK;
    CbyteBuf data;
    // Graphic clients get text as UTF-8 without a NUL, so the port receives the characters alone.
    if (!PacketBytes(packet, CP_UTF8, true, data)) return S_OK;
    SHORT number = 0;
    const bool numbered = GetArgShort(port, number);
    const BYTE code = numbered ? kPortSend : kNamedPortSend;
    m_Request.Empty();
    m_Request.WriteRawByte(code);
    m_Request.BeginBlock();
    if (numbered) {
      m_Request.WriteRawByte(number);
    } else {
      CstrBuf name;
      ArgText(port, name);
      m_Request.WriteString(name.GetBuffer());
    }
    // The data is a block of its own inside the outer one, so its length travels with it and it
    // may hold any byte, zero included.
    m_Request.WriteBlock(data.GetBuffer(), data.GetLength());
    m_Request.EndBlock();
    bool refused = false;
    const bool replied = Request(vbachannel::kPorts, kReplyTimeoutMs, u"CvbaDevice::SendCommPort", refused);
    if (refused) return E_FAIL;
    CbyteBuf block;
    *result = VBool(CheckReply(replied, code, u"CvbaDevice::SendCommPort", block));
    return S_OK;
  });
}

// ---- The device name ------------------------------------------------------------------------------

HRESULT D::get_Id(BSTR* result) {
  // Set before anything can fail, so the caller gets a valid empty string on each early way out.
  ResultBstr(result, u"");
  return GuardMember([&] {
    if (!m_pEnv) return S_OK;
    // The name has three sources: the client device in a host session, a fixed text while
    // debugging, and otherwise the registry of this machine. In a session, failures come back as
    // text in the result with S_OK, so a script has to compare the text to notice them.
    if (m_pEnv->m_bHostSession && m_pEnv->m_nClientVersion > 0) {
      // A client below kIdVersion is not asked at all, which spares the script the wait for an
      // answer.
      if (m_pEnv->m_nClientVersion < kIdVersion) {
        ResultBstr(result, u"Device.Id is not supported in this version of Vexlo!");
        return S_OK;
      }
      m_Request.Empty();
      m_Request.WriteRawByte(kDeviceName);
      bool refused = false;
      // Travels on the files channel under a code of its own. The reply is that code and the name,
      // with no success flag between them.
      const bool replied = Request(vbachannel::kFiles, kReplyTimeoutMs, u"CvbaDevice::get_Id", refused);
      if (refused) return E_FAIL;
      if (!replied) {
        ResultBstr(result, u"Error retrieving Id.");
        return S_OK;
      }
      m_Reply.SetReadPos(0);
      if (m_Reply.ReadByte() != kDeviceName) {
        ResultBstr(result, u"Fatal error executing Device.Id!");
        return S_OK;
      }
      CstrBuf name(m_Reply.ReadString(u""));
      ResultBstr(result, name.GetBuffer());
      return S_OK;
    }
    if (m_pEnv->m_bDebugging) {
      ResultBstr(result, u"Vexlo Worksmith");
      return S_OK;
    }
    std::u16string name;
    // When the value cannot be read, the result stays the empty string set at the start.
    if (vx::RegGetString(HKEY_LOCAL_MACHINE, u"Ident", u"Name", name)) ResultBstr(result, name.c_str());
    return S_OK;
  });
}
