// The security (DF) and key (E0) records of the handshake, on both sides:
// the answering side starts the security handshake or sends its public keys
// once its owner approved the device, the two sides pass security tokens until
// the accepting step completes, then swap public keys when session encryption
// is wanted; the accept follows.
//
// Tokens and key blobs come from the peer as the payload before the command:
// they are bounded by the payload (never beyond the receive area), and every
// length inside them is checked by the package or CioSktCrypt.
#include "common/CmIPC.h"
#include "net/CsktBase.h"

namespace {

DWORD BigEndian32(const BYTE* p) {
  return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) | (static_cast<DWORD>(p[2]) << 8) | p[3];
}

}  // namespace

void CsktBase::SetSecuritySettings(const WCHAR* settings) {
  VX_DCHECK_THREAD(m_ownerThread);
  m_strSecuritySettings.SetText(settings ? settings : u"");
  CstrBuf group;
  group.GetField(m_strSecuritySettings.GetBuffer(), 1);
  m_nSecurityKind = group.IsTrue() ? 1 : 0;
  group.GetField(m_strSecuritySettings.GetBuffer(), 11);
  m_bEncryptionWanted = group.IsTrue();
}

bool CsktBase::SendTokenRecord(BYTE code, const BYTE* token, LONG n, const BYTE* args, LONG argLength) {
  try {
    CbyteBuf* record = GetSendBuffer();
    if (!record) return false;
    static const BYTE kStart[] = {kEscape, kCmdRecordStart};
    const BYTE command[] = {kEscape, code};
    bool ok = record->WriteRaw(kStart, 2);
    record->SetDoubleFF(true);
    ok = ok && (n <= 0 || record->WriteBytes(token, n));
    record->SetDoubleFF(false);
    ok = ok && record->WriteRaw(command, 2) && (argLength <= 0 || record->WriteRaw(args, argLength));
    if (!ok) {
      ReleaseSendBuffer(record);
      return false;
    }
    return SendBuffer(record);
  } catch (...) {
    return false;
  }
}

// ---- Answering side -----------------------------------------------------------------

bool CsktBase::StartSecurity() {
  try {
    if (!m_security.InitFromSettings(m_strSecuritySettings.GetBuffer())) {
      Refuse(kRefuseSecurity);
      return false;
    }
    CbyteBuf block;
    bool ok = block.BeginBlock() && block.WriteRawByte(static_cast<BYTE>(m_nSecurityKind)) && block.WriteBool(1) &&
              block.WriteRawByte(m_security.GetPackage()) &&
              block.WriteString(m_security.GetTargetName().GetText()) && block.EndBlock();
    // The device's tokens are read by the handshake parser, which runs in
    // the handshake state (an approved session waits in state 7).
    SetState(kStateHandshake);
    return ok && SendTokenRecord(kCmdSecurity, nullptr, 0, block.GetBuffer(), block.GetLength());
  } catch (...) {
    Refuse(kRefuseSecurity);
    return false;
  }
}

bool CsktBase::SendPublicKeys() {
  try {
    const BYTE* blob = nullptr;
    LONG n = 0;
    if (!m_crypt.InitByName(m_strSecuritySettings.GetBuffer()) || !m_crypt.ExportPublicKeys(blob, n)) {
      Refuse(kRefuseKeys);
      return false;
    }
    CbyteBuf args;
    if (!args.WriteLong(m_crypt.GetProviderType()) || !args.WriteLong(static_cast<LONG>(m_crypt.GetAlgorithm())))
      return false;
    m_bEncryptionOn = true;
    SetState(kStateHandshake);  // the device's keys come back to the handshake parser
    return SendTokenRecord(kCmdKeys, blob, n, args.GetBuffer(), args.GetLength());
  } catch (...) {
    Refuse(kRefuseKeys);
    return false;
  }
}

LONG CsktBase::OnSecurityRequest(const BYTE* args, LONG available) {
  if (available < 1) return kNeedMore;
  if (args[0] != m_nSecurityKind || m_nSecurityKind == 0) {
    Refuse(kRefuseSecurity);
    return kStopRead;
  }
  bool done = false;
  const BYTE* token = nullptr;
  LONG n = 0;
  if (!m_security.AcceptStep(m_payload, done, token, n)) {
    Refuse(kRefuseSecurity);
    return kStopRead;
  }
  if (n > 0) {
    const BYTE answer[] = {0, 0, 0, 2, static_cast<BYTE>(m_nSecurityKind), 0};
    if (!SendTokenRecord(kCmdSecurity, token, n, answer, sizeof answer)) return kStopRead;
  }
  if (done) {
    if (m_bEncryptionWanted)
      SendPublicKeys();
    else
      AcceptPeer();
  }
  return 1;
}

LONG CsktBase::OnKeysRequest() {
  if (!m_crypt.ImportPublicKeys(m_payload)) {
    m_bEncryptionOn = false;
    Refuse(kRefuseKeys);
    return kStopRead;
  }
  m_bEncryptionOn = true;
  AcceptPeer();
  return 0;
}

// ---- Connecting side -------------------------------------------------------------

LONG CsktBase::OnSecurityReply(const BYTE* args, LONG available) {
  if (available < 4) return kNeedMore;
  const DWORD length = BigEndian32(args);
  // The block holds at least the kind and the first flag.
  if (length < 2 || length > static_cast<DWORD>(kRecvAreaSize - 6)) {
    ProtocolError("OnSecurityReply");
    return kStopRead;
  }
  if (available - 4 < static_cast<LONG>(length)) return kNeedMore;
  m_argReader.AttachBuffer(const_cast<BYTE*>(args + 4), static_cast<LONG>(length), static_cast<LONG>(length));
  const BYTE kind = m_argReader.ReadByte();
  const bool first = m_argReader.ReadBool();
  BYTE package = 0;
  CstrBuf target;
  if (first) {
    package = m_argReader.ReadByte();
    target.SetText(m_argReader.ReadString(u""));
  }
  m_argReader.Detach();
  const LONG used = static_cast<LONG>(4 + length);
  if (first) {
    m_security.SetPackage(package);
    m_security.SetTargetName(target.GetBuffer());
    if (package == CioSktSecurity::kPackageNtlm && !m_security.HasCredentials()) {
      // The owner asks the user; the answering side waits meanwhile.
      PostEvent(kEventNeedCredentials, 0);
      return used;
    }
    if (!m_security.Init(GetConnectHost().GetBuffer()) || !m_security.AcquireCredentials()) {
      PostEvent(kEventSecurityFailed, 0);
      return used;
    }
  }
  if (kind == 1) {
    bool done = false;
    const BYTE* token = nullptr;
    LONG n = 0;
    if (!m_security.ClientStep(m_payload, done, token, n)) {
      PostEvent(kEventSecurityFailed, 0);
      return used;
    }
    // A complete Schannel context carries blocks of at most its message
    // size. Until then the block size stays: an item queued meanwhile with
    // blocks of the package's token size could never be encrypted.
    if (done && m_security.IsEncrypting()) m_nBlockSize = m_security.GetMaxSize();
    if (n > 0) SendTokenRecord(kCmdSecurity, token, n, &kind, 1);
  }
  return used;
}

LONG CsktBase::OnKeysReply(const BYTE* args, LONG available) {
  if (available < 8) return kNeedMore;
  const LONG providerType = static_cast<LONG>(BigEndian32(args));
  const ALG_ID algorithm = BigEndian32(args + 4);
  const BYTE* blob = nullptr;
  LONG n = 0;
  if (!m_crypt.Init(providerType, algorithm) || !m_crypt.ImportPublicKeys(m_payload) ||
      !m_crypt.ExportPublicKeys(blob, n)) {
    m_bEncryptionOn = false;
    PostEvent(kEventKeyExchangeFailed, 0);
    return 8;
  }
  m_bEncryptionOn = true;
  SendTokenRecord(kCmdKeys, blob, n, nullptr, 0);
  return 8;
}
