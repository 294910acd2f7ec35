#include "cnc/CcncSession.h"

#include <memory>

#include "cnc/CapiReg.h"
#include "cnc/CcncMdm.h"
#include "cnc/CncAccess.h"
#include "common/CSafeArray.h"
#include "common/CioFile.h"
#include "platform/kernel/File.h"

bool CcncSession::Prepare(HWND manager, const WCHAR* guidText) {
  m_hManager = manager;
  if (!PrepareLink(nullptr, guidText)) return false;
  SetExactRefusals(true);
  // A management server may send its request again at any moment (a log
  // request every few hundred milliseconds is usual): the copy comes in as
  // the link's received event, as the server's own does.
  m_reentry.Clear();
  m_reentry.Add("node: management request", [this] {
    if (m_lastRequest.empty() || GetState() != kStateReady || !IsWindow(GetWindow())) return false;
    m_sentAgain.push_back(m_lastRequest);
    return PostMessageW(GetWindow(), kEventMessage, kEventReceived, 0) != FALSE;
  });
  OfferPeerGoes("node: the management peer disconnects");
  CapiReg reg;
  SetSecuritySettings(reg.GetText(HKEY_LOCAL_MACHINE, kProductKey, cnc::kSecurityValue));
  return true;
}

bool CcncSession::AttachAccepted(HWND manager, SOCKET socket, const WCHAR* guidText, DWORD id) {
  try {
    SetSessionNumber(id);
    if (!Prepare(manager, guidText)) {
      closesocket(socket);
      return false;
    }
    StoreSocket(socket);
    m_dwDeadline = GetTickCount() + kKeepAliveMs;
    if (!CreateSocket(false, true)) return false;
    StoreLocalAddress();
    // The server says hello first; nothing is accepted before it did.
    SetState(kStateHandshake);
    return StartThread();
  } catch (...) {
    return false;
  }
}

bool CcncSession::ConnectOut(HWND manager, ULONG address, USHORT port, const WCHAR* guidText) {
  try {
    if (!Prepare(manager, guidText) || !CreateSocket(false, true)) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    m_dwDeadline = GetTickCount() + 15000;
    if (connect(m_socket, reinterpret_cast<sockaddr*>(&to), sizeof to) == SOCKET_ERROR && CheckSocketError())
      return false;
    SetState(kStateConnecting);
    return StartThread();
  } catch (...) {
    return false;
  }
}

bool CcncSession::Parse() {
  // The server's hello (level, platform, parameters) and the security and
  // key records; a block length beyond the receive area and a payload that
  // outgrows it before the accept break the link.
  ParseHandshakeRequest();
  return true;
}

void CcncSession::SetState(LONG state) {
  try {
    if (m_nState.exchange(state) == state) return;
    switch (state) {
      case kStateClosed:
        if (m_hManager) PostMessageW(m_hManager, kEventMessage, 0, static_cast<LPARAM>(GetSessionNumber()));
        break;
      case kStateCreate:  // the hello never came
      case kStateFailure:
        Close(false, true, true);
        break;
      default:
        break;
    }
  } catch (...) {
    vx::LogCaught(u"CcncSession::SetState");
  }
}

void CcncSession::OnSocketEvent(LONG event, LONG) {
  try {
    switch (event) {
      case kEventParameters:
        // The hello is complete: the security handshake or keys when the
        // settings ask for them, else the accept. The accept always tells the
        // server to start afresh: each connection is a new session that holds
        // nothing a resumed transfer could continue.
        if (GetState() == kStateHandshake || GetState() == kStateHandshakeRecv) {
          SetFreshStart(true);
          AttachPeer();
        }
        break;
      case kEventReceived:
        // Served now, a request would take the library's one session (and the
        // installation's popup and databases) from the installation that is
        // pumping messages further down the stack: the items stay queued, in
        // order, until it has returned.
        if (CcncMdm::InUse()) {
          SetTimer(m_hWindow, kTimerWaitLibrary, kWaitLibraryMs, nullptr);
          break;
        }
        while (CsktHeader* popped = Incoming().PopReceived()) {
          std::unique_ptr<CsktHeader> item(popped);
          const BYTE* bytes = item->Data();
          const LONG n = static_cast<LONG>(item->m_data.size());
          if (vx::reentry::On() && n > 0 && bytes[0] == kRecordRequest) m_lastRequest.assign(bytes, bytes + n);
          OnRecord(bytes, n);
          if (GetState() != kStateReady) break;
        }
        while (!m_sentAgain.empty() && GetState() == kStateReady) {
          std::vector<BYTE> again = std::move(m_sentAgain.front());
          m_sentAgain.pop_front();
          OnRecord(again.data(), static_cast<LONG>(again.size()));
        }
        break;
      default:
        break;
    }
  } catch (...) {
    vx::LogCaught(u"CcncSession::OnSocketEvent");
  }
}

void CcncSession::OnWindowTimer(UINT_PTR id) {
  if (id != kTimerWaitLibrary || CcncMdm::InUse()) return;
  KillTimer(m_hWindow, kTimerWaitLibrary);
  OnSocketEvent(kEventReceived, 0);
}

void CcncSession::OnRecord(const BYTE* bytes, LONG n) {
  CbyteBuf record;
  if (n <= 0 || !record.WriteRaw(bytes, n)) return;
  record.SetReadPos(0);
  while (record.More()) {
    switch (record.ReadByte()) {
      case kRecordRequest:
        ExecuteRequest(record);
        return;  // the request runs to the end of the item
      case kRecordRename:
        RenameTempFile(record);
        break;
      case kRecordCopy:
        CopyTempFile(record);
        break;
      case kRecordClose:
        Close(true, true, false);
        return;
      default:
        break;
    }
  }
}

void CcncSession::ExecuteRequest(CbyteBuf& record) {
  CSafeArray reply;
  CcncMdm library;
  if (!library.Execute(record, reply) || !reply.GetArray()) return;
  CbyteBuf bytes;
  bytes.WriteSafeArrayBytes(reply.GetArray());
  if (bytes.GetLength() <= 0) return;
  Send(0, bytes.GetBuffer(), bytes.GetLength());
  PumpTransfers();
}

void CcncSession::RenameTempFile(CbyteBuf& record) {
  CstrBuf name(record.ReadString(u""));
  if (!cnc::IsBareFileName(name.GetText())) {
    LogFileError(ERROR_INVALID_NAME, u"Refused file name", name.GetText(), nullptr, nullptr);
    return;
  }
  CstrBuf source, target, folder;
  cnc::GetTransferFolder(folder);
  target.BuildPath(false, folder.GetText(), name.GetText());
  if (!TakeReceivedFile(source)) {
    LogFileError(ERROR_FILE_NOT_FOUND, u"Error renaming temp file", u"", u"to", target.GetText());
    return;
  }
  // No replace: a job of that name already waiting stays as it is.
  if (!MoveFileExW(source.GetText(), target.GetText(), 0)) {
    LogFileError(GetLastError(), u"Error renaming temp file", source.GetText(), u"to", target.GetText());
    return;
  }
  ForgetReceivedFile();
}

void CcncSession::CopyTempFile(CbyteBuf& record) {
  CstrBuf destination(record.ReadString(u""));
  if (!cnc::IsDeviceFolderPath(destination.GetText())) {
    LogFileError(ERROR_ACCESS_DENIED, u"Refused copy destination", destination.GetText(), nullptr, nullptr);
    return;
  }
  CstrBuf source;
  if (!TakeReceivedFile(source)) {
    LogFileError(ERROR_FILE_NOT_FOUND, u"Error copying temp file", u"", u"to", destination.GetText());
    return;
  }
  CstrBuf expanded(destination);
  CioFile::ExpandPath(expanded);
  if (!CopyFileW(source.GetText(), expanded.GetText(), FALSE))
    LogFileError(GetLastError(), u"Error copying temp file", source.GetText(), u"to", expanded.GetText());
}
