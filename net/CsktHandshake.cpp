// The handshake of a full-protocol link: the connecting side's hello (level,
// platform, parameters) and its parser of the answering side's replies
// (accept, refuse, redirect, restart, security and key records), and the
// answering side's parser of the hello with its accept, refusal and redirect.
//
// Every block read here comes from the peer: its length is checked against
// the bytes read and the receive area before anything is taken from it, and
// the readers of the argument reader never go past the block.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/CmWinCE.h"
#include "common/Check.h"
#include "net/CsktBase.h"
#include "net/CsktParseFrames.h"
#include "net/CsktTakenIds.h"
#include "platform/kernel/Clock.h"

namespace {

DWORD BigEndian32(const BYTE* p) {
  return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) | (static_cast<DWORD>(p[2]) << 8) | p[3];
}

bool WriteGuid(CbyteBuf& out, const GUID& guid) {
  bool ok = out.WriteLong(static_cast<LONG>(guid.Data1)) && out.WriteShort(guid.Data2) && out.WriteShort(guid.Data3);
  return ok && out.WriteRaw(guid.Data4, 8);
}

GUID ReadGuid(CbyteBuf& in) {
  GUID guid{};
  guid.Data1 = static_cast<DWORD>(in.ReadLong());
  guid.Data2 = static_cast<WORD>(in.ReadShort());
  guid.Data3 = static_cast<WORD>(in.ReadShort());
  in.ReadBytes(guid.Data4, 8);
  return guid;
}

// Borrows a block of the receive area for the argument reader and gives it
// back on every way out.
class ArgBlock {
 public:
  ArgBlock(CbyteBuf& reader, const BYTE* bytes, LONG n) : m_reader(reader) {
    m_reader.AttachBuffer(const_cast<BYTE*>(bytes), n, n);
  }
  ~ArgBlock() { m_reader.Detach(); }
  CbyteBuf* operator->() { return &m_reader; }
  CbyteBuf& operator*() { return m_reader; }

 private:
  CbyteBuf& m_reader;
};

// The event a refusal raises at the owner: the reasons the client answers in
// their own words have their own event.
LONG RefusalEvent(BYTE reason) {
  switch (reason) {
    case CsktBase::kRefuseOrder: return CsktBase::kEventRefusedOrder;
    case CsktBase::kRefuseVersion: return CsktBase::kEventRefusedVersion;
    case CsktBase::kRefuseNoUpgrade: return CsktBase::kEventRefusedNoUpgrade;
    default: return CsktBase::kEventRefused;
  }
}

}  // namespace

void CsktBase::StoreGuid(const GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  std::u16string wide(text, text + std::char_traits<char>::length(text));
  std::lock_guard<std::mutex> lock(m_valueLock);
  m_guid = guid;
  m_strGuid.SetText(wide.c_str());
}

void CsktBase::SetPlatform(SHORT code, const WCHAR* processor, BYTE buildFamily, bool nodeInstalled) {
  VX_DCHECK_THREAD(m_ownerThread);
  m_nPlatform = code;
  m_strProcessor.SetText(processor ? processor : u"");
  m_bBuildFamily = buildFamily;
  m_bNodeInstalled = nodeInstalled;
  m_bPlatformSet = true;
}

bool CsktBase::HoldsClientProgram(SHORT, const WCHAR*) { return false; }

bool CsktBase::HoldsCurrentClient(SHORT platform, const WCHAR* processor) {
  return HoldsClientProgram(platform, processor);
}

void CsktBase::OnUpgradeHello() {}

LONG CsktBase::BlockArgument(const BYTE* args, LONG available, const char* where) {
  if (available < 4) return kNeedMore;
  const DWORD length = BigEndian32(args);
  if (length > static_cast<DWORD>(kRecvAreaSize - 6)) {
    // No block of the handshake comes near this: one that claims more can
    // never complete, and waiting for it would stall the link.
    ProtocolError(where);
    return kStopRead;
  }
  if (available - 4 < static_cast<LONG>(length)) return kNeedMore;
  return static_cast<LONG>(length);
}

// ---- Connecting side ---------------------------------------------------------------

void CsktBase::SendHello() {
  try {
    // Links without a handshake are up at once. Their peer is ready too:
    // nothing in modes 0 to 2 could ever say so later, and a queue that waits
    // for it would never be sent.
    if (m_nKind == 9 || m_nMode != kModeProtocol) {
      m_bPeerReady = true;
      SetState(kStateReady);
      return;
    }
    m_dwHelloDeadline = GetTickCount() + kHelloTimeoutMs;
    // Only the session the server names on this connection counts.
    m_dwOfferedSession = 0;
    if (!m_bPlatformSet) {
      // What the platform identification says of this build.
      m_nPlatform = static_cast<SHORT>(CmWinCE::PlatformCode());
      m_strProcessor.SetText(CmWinCE::ProcessorName());
      m_bBuildFamily = m_nPlatform == kPlatformDesktop || m_nPlatform == 100 ? 2 : 1;
      m_bNodeInstalled = CmWinCE::NodeExists();
    }
    const GUID guid = GetGuid();
    CstrBuf theme = GetTheme();
    const bool asked = m_bFreshStart;
    const bool fresh = asked || (m_bNumberingNew && !m_bFreshChosen);
    m_bFreshOfNumbering = fresh && !asked;
    CbyteBuf* hello = GetSendBuffer();
    if (!hello) return;
    const BYTE level[] = {kEscape, kCmdRecordStart, kEscape, kCmdLevel, kProtocolLevel};
    const BYTE platform[] = {kEscape, kCmdRecordStart, kEscape, kCmdPlatform};
    const BYTE parameters[] = {kEscape, kCmdRecordStart, kEscape, kCmdParameters};
    bool ok = hello->WriteRaw(level, sizeof level) && hello->WriteRaw(platform, sizeof platform) && hello->BeginBlock();
    for (BYTE v : kVersion) ok = ok && hello->WriteRawByte(v);
    ok = ok && hello->WriteShort(m_nPlatform) && hello->WriteString(m_strProcessor.GetBuffer()) &&
         hello->WriteBool(m_bNodeInstalled) && hello->EndBlock();
    ok = ok && hello->WriteRaw(parameters, sizeof parameters) && hello->BeginBlock() &&
         hello->WriteRawByte(m_nKind & 0xFF) && WriteGuid(*hello, guid) && hello->WriteBool(m_bParameterFlag) &&
         hello->WriteLong(static_cast<LONG>(m_lcid)) && hello->WriteBool(fresh) &&
         hello->WriteRawByte(m_bBuildFamily) && hello->WriteShort(m_nScreenWidth) &&
         hello->WriteShort(m_nScreenHeight) && hello->WriteString(theme.GetBuffer()) &&
         hello->WriteBool(m_bRedirected) && hello->EndBlock();
    if (!ok) {
      ReleaseSendBuffer(hello);
      return;
    }
    SendBuffer(hello);
  } catch (...) {
    vx::LogCaught(u"CsktBase::SendHello");
  }
}

bool CsktBase::SendUpgradeHello(BYTE installKind) {
  try {
    const GUID guid = GetGuid();
    const SHORT platform = m_bPlatformSet ? m_nPlatform : static_cast<SHORT>(CmWinCE::PlatformCode());
    CstrBuf processor(m_bPlatformSet ? m_strProcessor.GetBuffer() : CmWinCE::ProcessorName());
    CbyteBuf* hello = GetSendBuffer();
    if (!hello) return false;
    const BYTE command[] = {kEscape, kCmdRecordStart, kEscape, kCmdUpgradeHello};
    const bool ok = hello->WriteRaw(command, sizeof command) && hello->BeginBlock() &&
                    hello->WriteRawByte(m_nKind & 0xFF) && WriteGuid(*hello, guid) && hello->WriteShort(platform) &&
                    hello->WriteString(processor.GetBuffer()) && hello->WriteRawByte(installKind) && hello->EndBlock();
    if (!ok) {
      ReleaseSendBuffer(hello);
      return false;
    }
    return SendBuffer(hello);
  } catch (...) {
    vx::LogCaught(u"CsktBase::SendUpgradeHello");
    return false;
  }
}

void CsktBase::ParseHandshakeReply(bool acceptOrRefuseOnly) {
  ParseFrames([this, acceptOrRefuseOnly](BYTE code, const BYTE* args, LONG available) -> LONG {
    LONG used = 0;
    if (acceptOrRefuseOnly && code != kCmdAccept && code != kCmdRefuse) code = 0;
    switch (code) {
      case kCmdAccept: {
        if (available < 1) return kNeedMore;
        used = 1;
        // A fresh start that only the new numbering asked for finds nothing
        // of before here: what was queued meanwhile is of the new numbering.
        if (args[0] != 0 && !m_bFreshOfNumbering) ClearCaches();
        TakeAcceptedSession();
        m_bNumberingNew = false;
        m_bFreshOfNumbering = false;
        m_bFreshStart = false;
        m_bRedirected = false;
        m_bPeerReady = true;
        // Ready goes out before the state says so: the ready event lets the
        // owner's thread send at once, and its first record must not pass ours.
        static const BYTE kReady[] = {kEscape, kCmdRecordStart, kEscape, kCmdPeerReady};
        SendRaw(kReady, sizeof kReady);
        // The server parses transfer records from here on.
        AskMissingBlocks();
        SetState(kStateReady);
        break;
      }
      case kCmdSession:
        if (available < 4) return kNeedMore;
        used = 4;
        m_dwOfferedSession = BigEndian32(args);
        break;
      case kCmdRefuse: {
        if (available < 1) return kNeedMore;
        const BYTE reason = args[0];
        // The user is asked for the password again after any refusal.
        m_security.Reset();
        PostEvent(RefusalEvent(reason), 0);
        Close(true, true, false);
        return kStopRead;
      }
      case kCmdRedirect: {
        LONG length = BlockArgument(args, available, "ParseHandshakeReply");
        if (length < 0) return length;
        CstrBuf host;
        LONG port = 0;
        {
          ArgBlock block(m_argReader, args + 4, length);
          host.SetText(block->ReadString(u""));
          port = block->ReadLong();
        }
        if (host.GetLength() == 0 || port <= 0 || port > 65535) {
          ProtocolError("ParseHandshakeReply");
          return kStopRead;
        }
        {
          std::lock_guard<std::mutex> lock(m_valueLock);
          m_strConnectHost.SetFromBuf(host);
          m_nConnectPort = port;
        }
        m_bRedirected = true;
        // A new connection to the new server; nothing of this read belongs to it.
        StoreSocket(INVALID_SOCKET);
        ++m_nCloses;
        m_nCarried = 0;
        ClearCaches();
        m_nBlocksInFlight = 0;
        m_payload.Empty();
        if (CreateSocket(true, false)) Connect();
        return kStopRead;
      }
      case kCmdSecurity:
        used = OnSecurityReply(args, available);
        if (used < 0) return used;
        break;
      case kCmdKeys:
        used = OnKeysReply(args, available);
        if (used < 0) return used;
        break;
      case kCmdRestart:
        ClearCaches();
        SetState(kStateHandshake);
        break;
      default:
        break;
    }
    m_payload.Empty();
    return used;
  });
}

void CsktBase::TakeAcceptedSession() {
  const DWORD offered = m_dwOfferedSession;
  m_dwOfferedSession = 0;
  if (offered == 0) return;
  if (offered != m_dwPeerSession) {
    m_incoming.ForgetNumbering();
    m_outgoing.SendAllAgain();
  } else {
    m_incoming.KeepNumbering();
  }
  m_dwPeerSession = offered;
}

void CsktBase::AskMissingBlocks() {
  CsktCacheLock lock(m_incoming);
  if (!lock) return;
  m_incoming.RestartClocks();
  for (int i = 0; i < m_incoming.HeldCount(); ++i) {
    CsktHeader* item = m_incoming.HeldAt(i);
    if (!item || item->m_bDone) continue;
    item->m_bAsking = true;
    item->m_nAskedEnd = 0;
    item->m_dwAskedAt = 0;
    AskMissing(item, item->SentEnd() + 1);
  }
}

// ---- Answering side -----------------------------------------------------------------

bool CsktBase::AcceptPeer() {
  // No pass of the worker may run between the accept and the ready state:
  // the peer answers the accept at once (FF EE, then transfers), and a pass
  // still in the handshake state would hand that to the handshake parser,
  // which drops it.
  auto pass = PassLock();
  if (m_bFreshStart) {
    // The peer starts afresh and empties its caches on this accept: what this
    // side held for the old connection can never complete, and the peer will
    // number its transfers from the start again.
    ClearCaches();
  }
  RecallTaken(m_bFreshStart);
  // The session goes first, in the same write: a device that knows it takes
  // it with the accept; an older one's handshake parser passes over it.
  const DWORD session = m_dwSession.load();
  const BYTE accept[] = {kEscape,
                         kCmdRecordStart,
                         kEscape,
                         kCmdSession,
                         static_cast<BYTE>(session >> 24),
                         static_cast<BYTE>(session >> 16),
                         static_cast<BYTE>(session >> 8),
                         static_cast<BYTE>(session),
                         kEscape,
                         kCmdRecordStart,
                         kEscape,
                         kCmdAccept,
                         static_cast<BYTE>(m_bFreshStart ? 1 : 0)};
  const bool ok = SendRaw(accept, sizeof accept);
  m_bFreshStart = false;
  m_bRedirected = false;
  // The peer's ready (FF EE) comes after our accept: from then on it parses
  // transfer records, the asks for missing blocks among them.
  m_bAskAgainDue = ok;
  m_incoming.RestartClocks();
  if (ok) SetState(kStateReady);
  return ok;
}

void CsktBase::RecallTaken(bool fresh) {
  if (!m_bRemembersDevices) return;
  // A device without a GUID cannot be told from another.
  static const GUID kNone{};
  const GUID guid = GetGuid();
  std::u16string device;
  if (std::memcmp(&guid, &kNone, sizeof guid) != 0) {
    CstrBuf text = GetGuidText();
    device.assign(text.GetBuffer(), static_cast<size_t>(text.GetLength()));
  }
  DWORD numbering = 0;
  if (!device.empty()) {
    CsktTakenIds& ids = CsktTakenIds::Shared();
    if (fresh) {
      numbering = ids.Forget(device);
    } else {
      std::vector<CsktCache::Delivered> taken;
      numbering = ids.Recall(device, taken);
      m_incoming.Recall(taken);
    }
  }
  std::lock_guard<std::mutex> lock(m_valueLock);
  m_takenDevice = std::move(device);
  m_dwTakenNumbering = numbering;
}

void CsktBase::NoteTaken(const CsktCache::Delivered& taken) {
  if (!m_bRemembersDevices) return;
  std::u16string device;
  DWORD numbering = 0;
  {
    std::lock_guard<std::mutex> lock(m_valueLock);
    if (m_takenDevice.empty()) return;
    device = m_takenDevice;
    numbering = m_dwTakenNumbering;
  }
  CsktTakenIds::Shared().Add(device, numbering, taken);
}

bool CsktBase::AttachPeer() {
  VX_DCHECK_THREAD(m_ownerThread);
  // The security context, the keys and the state change here while a pass
  // would read them: none runs meanwhile.
  auto pass = PassLock();
  if (m_nMode != kModeProtocol) {
    m_bPeerReady = true;
    SetState(kStateReady);
    return true;
  }
  if (m_nSecurityKind > 0) return StartSecurity();
  if (m_bEncryptionWanted) return SendPublicKeys();
  return AcceptPeer();
}

bool CsktBase::Refuse(BYTE reason) {
  bool ok = true;
  if (m_nMode == kModeProtocol) {
    // Older devices know reason 11 only as 12.
    const BYTE wire = reason == kRefuseOrder && !m_bExactRefusals ? static_cast<BYTE>(kRefuseVersion) : reason;
    const BYTE refuse[] = {kEscape, kCmdRecordStart, kEscape, kCmdRefuse, wire};
    ok = SendRaw(refuse, sizeof refuse);
  } else if (m_nMode == kModeRaw && m_nKind == 2) {
    static const char kText[] = "\r\n\r\nConnection Refused..\r\n";
    ok = SendRaw(reinterpret_cast<const BYTE*>(kText), sizeof kText - 1);
  }
  m_dwCloseDeadline = GetTickCount() + 10000;
  SetState(kStateRefusing);
  return ok;
}

bool CsktBase::Redirect(const WCHAR* host, LONG port) {
  VX_DCHECK_THREAD(m_ownerThread);
  try {
    CbyteBuf* record = GetSendBuffer();
    if (!record) return false;
    const BYTE head[] = {kEscape, kCmdRecordStart, kEscape, kCmdRedirect};
    bool ok = record->WriteRaw(head, sizeof head) && record->BeginBlock() && record->WriteString(host) &&
              record->WriteLong(port) && record->EndBlock();
    if (!ok) {
      ReleaseSendBuffer(record);
      return false;
    }
    return SendBuffer(record);
  } catch (...) {
    return false;
  }
}

bool CsktBase::SendRestart() {
  VX_DCHECK_THREAD(m_ownerThread);
  return SendControl(kCmdRestart, 0, 0);
}

void CsktBase::ParseHandshakeRequest() {
  ParseFrames([this](BYTE code, const BYTE* args, LONG available) -> LONG {
    LONG used = 0;
    switch (code) {
      case kCmdLevel:
        if (available < 1) return kNeedMore;
        m_bPeerLevel = args[0];
        if (m_bPeerLevel != kProtocolLevel) {
          Refuse(kRefuseOrder);
          return kStopRead;
        }
        used = 1;
        break;
      case kCmdPlatform: {
        LONG length = BlockArgument(args, available, "ParseHandshakeRequest");
        if (length < 0) return length;
        if (m_bPeerLevel != kProtocolLevel) {
          Refuse(kRefuseOrder);
          return kStopRead;
        }
        used = 4 + length;
        ArgBlock block(m_argReader, args + 4, length);
        BYTE version[4];
        for (BYTE& v : version) v = block->ReadByte();
        const SHORT platform = block->ReadShort();
        CstrBuf processor(block->ReadString(u""));
        const bool nodeInstalled = block->ReadBool();
        if (version[0] != kVersion[0] || version[1] != kVersion[1] || version[2] != kVersion[2] ||
            (nodeInstalled && version[3] != kVersion[3] && HoldsCurrentClient(platform, processor.GetBuffer()))) {
          Refuse(kRefuseVersion);
          return kStopRead;
        }
        m_nPeerPlatform = platform;
        m_nPeerVersion = version[0] * 1000000 + version[1] * 10000 + version[2] * 100 + version[3];
        SetPeerProcessor(processor);
        break;
      }
      case kCmdParameters: {
        LONG length = BlockArgument(args, available, "ParseHandshakeRequest");
        if (length < 0) return length;
        if (m_bPeerLevel != kProtocolLevel || m_nPeerPlatform == 0) {
          Refuse(kRefuseOrder);
          return kStopRead;
        }
        used = 4 + length;
        {
          ArgBlock block(m_argReader, args + 4, length);
          m_nKind = block->ReadByte();
          StoreGuid(ReadGuid(*block));
          m_bParameterFlag = block->ReadBool();
          m_lcid = static_cast<LCID>(block->ReadLong());
          m_bFreshStart = block->ReadBool();
          m_bPeerBuildFamily = block->ReadByte();
          m_nScreenWidth = static_cast<WORD>(block->ReadShort());
          m_nScreenHeight = static_cast<WORD>(block->ReadShort());
          const CstrBuf theme(block->ReadString(u""));
          {
            std::lock_guard<std::mutex> lock(m_valueLock);
            m_strTheme.SetFromBuf(theme);
          }
          m_bRedirected = block->ReadBool();
        }
        m_payload.Empty();
        if (m_bRedirected)
          SetState(kStateParameters);
        else
          PostEvent(kEventParameters, 0);
        return used;
      }
      case kCmdUpgradeHello: {
        LONG length = BlockArgument(args, available, "ParseHandshakeRequest");
        if (length < 0) return length;
        used = 4 + length;
        CstrBuf processor;
        SHORT platform = 0;
        {
          ArgBlock block(m_argReader, args + 4, length);
          m_nKind = block->ReadByte();
          StoreGuid(ReadGuid(*block));
          platform = block->ReadShort();
          processor.SetText(block->ReadString(u""));
          m_bPeerUpgradeMode = block->ReadByte();
        }
        m_payload.Empty();
        if (!HoldsClientProgram(platform, processor.GetBuffer())) {
          Refuse(kRefuseNoUpgrade);
          return kStopRead;
        }
        m_nPeerPlatform = platform;
        SetPeerProcessor(processor);
        m_bPeerReady = true;
        OnUpgradeHello();
        AcceptPeer();
        return used;
      }
      case kCmdSecurity:
        used = OnSecurityRequest(args, available);
        if (used < 0) return used;
        break;
      case kCmdKeys:
        used = OnKeysRequest();
        if (used < 0) return used;
        break;
      default:
        break;
    }
    m_payload.Empty();
    return used;
  });
}
