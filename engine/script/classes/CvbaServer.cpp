#include "engine/script/classes/CvbaServer.h"

#include <string>

#include "common/VarArgs.h"
#include "engine/script/CvbaChannel.h"
#include "engine/script/EnvTypeLib.h"
#include "net/CioPing.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"

namespace {

using vx::Method;
using S = CvbaServer;
using vbachannel::ArrayArg;

constexpr vx::DispMember kMembers[] = {
    Method<&S::CallMacro>(1, u"CallMacro(MacroName As String, QueueOffline As Boolean, ByRef Params As Variant) "
                             u"As Long"),
    Method<&S::CommandTimeout>(2, u"CommandTimeout(Timeout As Long)"),
    Method<&S::Connect>(3, u"Connect() As Boolean"),
    Method<&S::Disconnect>(4, u"Disconnect() As Boolean"),
    Method<&S::ExecuteSQL>(5, u"ExecuteSQL(SQL As String, Optional ByRef Cols As Variant, "
                              u"Optional ByRef Rows As Variant) As Boolean"),
    Method<&S::NotYet>(6, u"GetTable(SQL As String, LocalTable As String, Optional KeyFields As Variant) As Boolean"),
    Method<&S::IsConnected>(7, u"IsConnected() As Boolean"),
    Method<&S::Ping>(8, u"Ping(Optional ServerName As Variant) As Boolean"),
    Method<&S::QueueMacro>(9, u"QueueMacro(MacroName As String, Optional Params As Variant) As Long"),
    Method<&S::NotYet>(10, u"SendQueue(Optional DestQueue As Variant) As Boolean"),
    Method<&S::NotYet>(11, u"SendTable(SQL As String, RemoteTable As String, Optional KeyFields As Variant) "
                           u"As Boolean"),
    Method<&S::SetHost>(12, u"SetHost(Optional ServerName As Variant, Optional Port As Long = 0) As Boolean"),
    Method<&S::ShowProgress>(13, u"ShowProgress(ShowDialog As Boolean)"),
    Method<&S::NotYet>(14, u"SyncApps(Optional Profile As Variant) As Boolean"),
    Method<&S::MakeList>(15, u"MakeList(SQL As String, ByRef List As String, Optional RtnAllCols As Boolean = False, "
                             u"Optional Normalize As Boolean = False) As Boolean"),
    Method<&S::WriteFile>(16, u"WriteFile(FileName As String, Data As Variant, Optional Overwrite As Boolean = False) "
                              u"As Boolean"),
    Method<&S::ReadFile>(17, u"ReadFile(FileName As String, ByRef Data As Variant) As Boolean"),
    Method<&S::NotYet>(18, u"SetWAN(bEnabled As Boolean, WANName As String, UserId As String, Password As String)"),
    Method<&S::NotYet>(19, u"SetVPN(bEnabled As Boolean, VPNName As String, UserId As String, Password As String)"),
    Method<&S::SetCredentials>(20, u"SetCredentials(Domain As String, UserId As String, Password As String)"),
};

constexpr const WCHAR* kWindowClass = u"VexloScriptServer";
constexpr const WCHAR* kScriptName = u"Server";
constexpr LONG kHostsTable = 4;
constexpr LONG kDefaultScriptPort = 21097;

}  // namespace

const vx::DispInterface CvbaServer::kDispInterface{"5E2A7C31-0500-7662-6153-657200000000"_guid, u"_vbaServer",
                                                   kMembers, &kVexloEnvLib,
                                                   TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

S::CvbaServer() = default;

S::~CvbaServer() {
  m_bExplicit = false;
  StopLink();
  if (m_hWindow) {
    SetWindowLongPtrW(m_hWindow, GWLP_USERDATA, 0);
    if (IsWindow(m_hWindow)) DestroyWindow(m_hWindow);
    m_hWindow = nullptr;
  }
}

CvbaLink& S::Attach(CmEnvironment* env) {
  CvbaLink::Attach(env);
  if (!env) return *this;
  if (!m_hWindow) {
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = WindowProc;
      wc.lpszClassName = kWindowClass;
      return RegisterClassW(&wc) != 0;
    }();
    if (registered)
      m_hWindow = CreateWindowExW(0, kWindowClass, nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (m_hWindow) SetWindowLongPtrW(m_hWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  CstrBuf hosts;
  env->m_Host.ReadData(kHostsTable, u"Hosts", &hosts, nullptr, nullptr);
  m_Link.Reconnect(hosts.GetText());
  return *this;
}

LRESULT CALLBACK S::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CvbaServer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && message == CsktBase::kEventMessage) {
    self->OnNotify(static_cast<LONG>(wParam), static_cast<LONG>(lParam));
    return 0;
  }
  if (self && message == WM_DESTROY) {
    self->m_bExplicit = false;
    self->StopLink();
    self->m_hWindow = nullptr;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void S::QueueServerError(const WCHAR* method, const WCHAR* parameter, const WCHAR* text) {
  ReportScriptError(m_pEnv, m_ErrorInfo, kScriptName, method, parameter, text, false);
}

void S::OnNotify(LONG event, LONG value) {
  switch (event) {
    case CsktBase::kEventClosed:
      if (!m_bConnecting) m_Link.SetState(CsktBase::kStateClosed);
      break;
    case CsktBase::kEventReady:
      m_bConnectedEvent = true;
      if (m_pEnv) m_pEnv->m_Events.SystemConnect();
      break;
    case CsktBase::kEventNeedCredentials:
      if (!m_bCredentials)
        QueueServerError(u"CvbaServer::OnNotify", u"Authentication",
                         u"Network credentials (domain/user/password) not provided");
      break;
    case CsktBase::kEventSecurityFailed:
      QueueServerError(u"CvbaServer::OnNotify", u"Authentication",
                       u"Network credentials (domain/user/password) are invalid");
      m_bCredentials = false;
      m_Link.SetState(CsktBase::kStateClosed);
      break;
    case CsktBase::kEventKeyExchangeFailed:
    case 11:
    case 12:
    case 13:
      m_Link.SetState(CsktBase::kStateClosed);
      break;
    case CsktBase::kEventReceived:
      // The reply is the last item that arrived.
      while (CsktHeader* item = m_Link.Incoming().PopReceived()) {
        m_Reply.Empty();
        if (!item->m_data.empty()) m_Reply.WriteRaw(item->m_data.data(), static_cast<LONG>(item->m_data.size()));
        delete item;
      }
      break;
    case CsktBase::kEventSocketError:
    case CsktBase::kEventRefused:
      m_Link.SetState(CsktBase::kStateClosed);
      m_Link.ParseConnectString();
      break;
    default:
      break;
  }
  (void)value;
  if (m_bConnectedEvent && !Ready()) {
    m_bConnectedEvent = false;
    if (m_pEnv) m_pEnv->m_Events.SystemDisconnect();
  }
}

void S::StopLink() {
  m_Link.TerminateThread(1000);
  m_Link.Close(true, false, true);
}

bool S::ConnectSession() {
  if (Ready()) return true;
  m_bConnecting = true;
  StopLink();
  const DWORD start = GetTickCount();
  bool ok = m_Link.Open(kLinkKind, 0, m_pEnv ? m_pEnv->m_strDeviceGuid.GetText() : u"", nullptr);
  if (ok) {
    m_Link.SetState(CsktBase::kStateConnect);
    ok = m_Link.StartThread();
  }
  // A time-out of 0 is "no limit": connecting then ends when the link is
  // ready, fails or the session ends.
  while (ok && !Ready()) {
    const LONG state = m_Link.GetState();
    if (state == CsktBase::kStateClosed || state == CsktBase::kStateFailure) break;
    if (m_nTimeoutMs > 0 && GetTickCount() - start >= static_cast<DWORD>(m_nTimeoutMs)) break;
    if (!vbachannel::SessionOpen(m_pEnv)) break;
    if (!vbachannel::PumpMessages(25)) break;
  }
  if (!Ready()) {
    const std::u16string text = u"unable to connect on port " + Utf8ToUtf16(std::to_string(m_Link.GetConnectPort()));
    QueueServerError(u"CvbaServer::Connect", m_Link.GetConnectHost().GetText(), text.c_str());
    StopLink();
  }
  m_bConnecting = false;
  return Ready();
}

bool S::EnsureConnected() { return Ready() || ConnectSession(); }

void S::CloseSession() {
  if (!m_bExplicit) StopLink();
}

void S::BeginRequest(BYTE code) {
  m_Request.Empty();
  m_nContext = static_cast<LONG>(GetTickCount());
  m_Request.WriteLong(m_nContext);
  m_Request.WriteRawByte(code);
}

bool S::Transact(const WCHAR* method, const WCHAR* parameter, bool autoSession) {
  m_Reply.Empty();
  if (autoSession && !EnsureConnected()) return false;
  if (!m_Link.Send(0, m_Request.GetBuffer(), m_Request.GetLength())) {
    CloseSession();
    return false;
  }
  const DWORD start = GetTickCount();
  while (m_Reply.GetLength() == 0 && Ready() && vbachannel::SessionOpen(m_pEnv) &&
         (m_nTimeoutMs == 0 || GetTickCount() - start < static_cast<DWORD>(m_nTimeoutMs))) {
    if (!vbachannel::PumpMessages(25)) break;
  }
  const WCHAR* problem = nullptr;
  CstrBuf serverText;
  m_Reply.SetReadPos(0);
  if (m_Reply.GetLength() == 0) {
    problem = u"no server response";
  } else if (m_Reply.ReadLong() != m_nContext) {
    problem = u"invalid context returned by server";
  } else if (!m_Reply.ReadBool()) {
    serverText.SetText(m_Reply.ReadString(u""));
    problem = serverText.GetText();
  }
  if (problem) {
    QueueServerError(method, parameter, problem);
    CloseSession();
    return false;
  }
  if (autoSession) CloseSession();
  return true;
}

// ---- Members --------------------------------------------------------------------------------

HRESULT S::CommandTimeout(LONG seconds) {
  m_nTimeoutMs = seconds < 0 ? 0 : seconds == 0 ? kDefaultTimeoutMs : seconds * 1000;
  return S_OK;
}

HRESULT S::Connect(VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    if (m_pEnv) m_pEnv->ClearErrors();
    m_bExplicit = ConnectSession();
    *result = VBool(m_bExplicit);
    return S_OK;
  });
}

HRESULT S::Disconnect(VARIANT_BOOL* result) {
  m_bExplicit = false;
  StopLink();
  *result = VARIANT_TRUE;
  return S_OK;
}

HRESULT S::IsConnected(VARIANT_BOOL* result) {
  *result = VBool(Ready());
  return S_OK;
}

HRESULT S::ShowProgress(VARIANT_BOOL show) {
  m_bShowProgress = show != VARIANT_FALSE;
  return S_OK;
}

HRESULT S::SetCredentials(BSTR domain, BSTR user, BSTR password) {
  m_Link.SetCredentials(TextOf(user), TextOf(domain), TextOf(password));
  m_bCredentials = true;
  return S_OK;
}

HRESULT S::SetHost(VARIANT* serverName, LONG port, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    CstrBuf name;
    ArgText(serverName, name);
    name.Trim();
    if (!name.IsEmpty()) {
      LONG p = port;
      if (p == 0) {
        CstrBuf group;
        EnvProp(52, group);
        p = group.ToLong();
        if (p == 0) p = kDefaultScriptPort;
      }
      m_Link.SetFixedAddress(name.GetText(), p);
    } else if (m_pEnv) {
      CstrBuf hosts;
      m_pEnv->m_Host.ReadData(kHostsTable, u"Hosts", &hosts, nullptr, nullptr);
      m_Link.Reconnect(hosts.GetText());
    }
    *result = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT S::Ping(VARIANT* serverName, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    CstrBuf name;
    ArgText(serverName, name);
    if (name.IsEmpty()) name.SetText(m_Link.GetConnectHost().GetText());
    CioPing ping;
    if (ping.Start(name.GetText(), 5000, nullptr, 0)) *result = VBool(ping.Ping());
    return S_OK;
  });
}

HRESULT S::CallMacro(BSTR macroName, VARIANT_BOOL queueOffline, VARIANT* params, LONG* result) {
  *result = kMacroNotProcessed;
  return GuardMember([&] {
    if (m_pEnv) m_pEnv->ClearErrors();
    const ArrayArg args(params);
    if (args.size > 0x7FFF) return S_OK;
    BeginRequest(kCallMacro);
    m_Request.WriteString(TextOf(macroName));
    m_Request.WriteBool(queueOffline != VARIANT_FALSE);
    m_Request.WriteShort(args.size);
    for (LONG i = 0; i < args.size; ++i) m_Request.WriteVariant(args.At(i));
    if (!Transact(u"CvbaServer::CallMacro", TextOf(macroName), true)) return S_OK;
    const LONG code = m_Reply.ReadByte();
    *result = code;
    if (code != kMacroSucceeded && code != kMacroFailed) return S_OK;
    // The server's values go back into the arguments, never past the last one.
    for (LONG i = 0; i < args.size; ++i) {
      VARIANT v;
      VariantInit(&v);
      if (!m_Reply.ReadVariant(&v)) break;
      args.Put(i, v);
      VariantClear(&v);
    }
    return S_OK;
  });
}

HRESULT S::QueueMacro(BSTR macroName, VARIANT* params, LONG* result) {
  *result = 0;
  return GuardMember([&] {
    if (m_pEnv) m_pEnv->ClearErrors();
    std::u16string joined;
    const ArrayArg args(params);
    if (args.array) {
      for (LONG i = 0; i < args.size; ++i) {
        CstrBuf t;
        ArgText(args.At(i), t);
        if (i) joined += u'\x0006';
        joined += t.GetText();
      }
    } else {
      CstrBuf t;
      ArgText(params, t);
      joined = t.GetText();
    }
    BeginRequest(kQueueMacro);
    m_Request.WriteString(TextOf(macroName));
    m_Request.WriteString(joined.c_str());
    m_Request.WriteString(m_pEnv ? m_pEnv->m_strFormName.GetText() : u"");
    m_Request.WriteString(m_pEnv ? m_pEnv->m_strUserId.GetText() : u"");
    m_Request.WriteString(m_pEnv ? m_pEnv->m_strDeviceAddress.GetText() : u"");
    m_Request.WriteString(m_pEnv ? m_pEnv->m_strDeviceGuid.GetText() : u"");
    if (Transact(u"CvbaServer::QueueMacro", TextOf(macroName), true)) *result = m_Reply.ReadLong();
    return S_OK;
  });
}

HRESULT S::ExecuteSQL(BSTR sql, VARIANT* cols, VARIANT* rows, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    if (Given(cols)) PutArgString(cols, u"");
    if (Given(rows)) PutArgString(rows, u"");
    if (m_pEnv) m_pEnv->ClearErrors();
    BeginRequest(kExecuteSql);
    m_Request.WriteString(TextOf(sql));
    if (!Transact(u"CvbaServer::ExecuteSQL", TextOf(sql), true)) return S_OK;
    CstrBuf c(m_Reply.ReadString(u""));
    CstrBuf r(m_Reply.ReadString(u""));
    if (Given(cols)) PutArgString(cols, c.GetText());
    if (Given(rows)) PutArgString(rows, r.GetText());
    *result = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT S::MakeList(BSTR sql, BSTR* list, VARIANT_BOOL allColumns, VARIANT_BOOL normalize, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    ResultBstr(list, u"");
    if (m_pEnv) m_pEnv->ClearErrors();
    BeginRequest(kMakeList);
    m_Request.WriteString(TextOf(sql));
    m_Request.WriteBool(allColumns != VARIANT_FALSE);
    m_Request.WriteBool(normalize != VARIANT_FALSE);
    if (!Transact(u"CvbaServer::MakeList", TextOf(sql), true)) return S_OK;
    CstrBuf text(m_Reply.ReadString(u""));
    ResultBstr(list, text.GetText());
    *result = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT S::WriteFile(BSTR fileName, VARIANT* data, VARIANT_BOOL overwrite, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    if (m_pEnv) m_pEnv->ClearErrors();
    const bool binary = VarIsByteArray(data);
    BeginRequest(kWriteFile);
    m_Request.WriteString(TextOf(fileName));
    m_Request.WriteRawByte(binary ? 1 : 0);
    m_Request.WriteRawByte(overwrite & 0xFF);
    vbachannel::WriteData(m_Request, data);
    *result = VBool(Transact(u"CvbaServer::WriteFile", TextOf(fileName), true));
    return S_OK;
  });
}

HRESULT S::ReadFile(BSTR fileName, VARIANT* data, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    if (m_pEnv) m_pEnv->ClearErrors();
    const bool binary = VarIsByteArray(data);
    if (!binary) PutArgString(data, u"");
    BeginRequest(kReadFile);
    m_Request.WriteString(TextOf(fileName));
    m_Request.WriteRawByte(binary ? 1 : 0);
    if (!Transact(u"CvbaServer::ReadFile", TextOf(fileName), true)) return S_OK;
    if (!vbachannel::ReadData(m_Reply, data, binary)) {
      QueueServerError(u"CvbaServer::ReadFile", TextOf(fileName), u"invalid server response");
      return S_OK;
    }
    *result = VARIANT_TRUE;
    return S_OK;
  });
}
