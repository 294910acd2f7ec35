#include "localdb/CioDBConn.h"

#include <atomic>
#include <string>

#include "common/CmDynArray.h"
#include "localdb/CioDB.h"
#include "localdb/CioThread.h"
#include "platform/com/Bstr.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/Resource.h"

namespace {

constexpr WORD kConnDialogId = 203;

LRESULT CALLBACK ConnWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CioDBConn*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self) return self->OnMessage(msg, wParam, lParam);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Window classes are known process-wide: every copy of this code (the
// library, and a program that links it as well) registers its own class,
// named after its own window procedure. The name is kept in plain storage
// for the unload, which must not start anything (such as formatting with
// its per-thread buffers) that would outlive the library's code.
WCHAR g_className[40] = {};
std::atomic<bool> g_classRegistered{false};

const WCHAR* ConnClassName() {
  static const bool registered = [] {
    CstrBuf text;
    text.Format(u"VexloLocalDbConn%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&ConnWndProc)));
    WStrCopy(g_className, 40, text.GetText());
    WNDCLASSW wc{};
    wc.lpfnWndProc = ConnWndProc;
    wc.lpszClassName = g_className;
    if (RegisterClassW(&wc) == 0) return false;
    g_classRegistered = true;
    return true;
  }();
  return registered ? g_className : nullptr;
}

// The window is made after the library's dialog template 203 (its style: a
// popup with the set-font flag); a copy of this code without the template,
// in a program that links it, makes a plain popup.
DWORD ConnWindowStyle() {
  HMODULE self = vx::ModuleFromAddress(reinterpret_cast<const void*>(&ConnWndProc));
  HRSRC res = self ? FindResourceW(self, MAKEINTRESOURCE(kConnDialogId), RT_DIALOG) : nullptr;
  const auto* p = res ? static_cast<const BYTE*>(LockResource(LoadResource(self, res))) : nullptr;
  if (!p || SizeofResource(self, res) < 4) return WS_POPUP;
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

struct KeyGroup {
  const char* key;
  int group;
};
constexpr KeyGroup kPropertyKeys[] = {
    {"PROVIDER", 60}, {"TIMEOUT", 62},  {"USER", 5},       {"PASSWD", 6},    {"CURSORTYPE", 29},
    {"AUTOLOGIN", 8}, {"STARTMENU", 71}, {"ASHOST", 70},   {"LANG", 50},     {"SYSNR", 74},
    {"CLIENT", 22},   {"GWHOST", 44},   {"GWSERV", 45},    {"TRACE", 75},    {"PORT", 59},
    {"DEVNAME", 34},  {"CODEPAGE", 37}, {"AUTOWRAP", 15},  {"LOCALECHO", 53}, {"SENDCRLF", 68},
    {"GROUP", 13},    {"MSHOST", 55},   {"R3NAME", 63},    {"DOMAIN", 82},   {"WINUSER", 85},
    {"WINPASSWD", 84}, {"ON_CCE", 56},  {"CFIT", 21},
};

bool SameKey(const WCHAR* text, const char* key) {
  for (; *key; ++text, ++key) {
    WCHAR c = *text;
    if (c >= u'a' && c <= u'z') c = static_cast<WCHAR>(c - 32);
    if (c != static_cast<WCHAR>(*key)) return false;
  }
  return *text == 0;
}

}  // namespace

CioDBConn::CioDBConn(IioDBCallback* callback) : m_pCallback(callback), m_dwLastReconnect(GetTickCount()) {}

CioDBConn::~CioDBConn() {
  m_windows.clear();
  if (m_hWnd) {
    HWND hwnd = m_hWnd;
    m_hWnd = nullptr;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
  }
}

bool CioDBConn::NameWindow(const WCHAR* windowId, HWND* messageWindow) {
  DestroyOwnWindow();
  if (messageWindow) *messageWindow = nullptr;
  const WCHAR* className = ConnClassName();
  if (!className) return false;
  std::u16string name = windowId ? windowId : u"";
  CstrBuf ids;
  ids.Format(u"%d%d!", static_cast<int>(m_nSource), static_cast<int>(m_nItemId));
  name += ids.GetText();
  if (name.size() > 512) name.resize(512);
  HWND hwnd =
      CreateWindowExW(0, className, name.c_str(), ConnWindowStyle(), 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (!hwnd) return false;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  m_hWnd = hwnd;
  if (messageWindow) *messageWindow = hwnd;
  // The engine closes a connection it releases as it may at any moment (the
  // trace off, then the close), and the minute timer ends a time window.
  m_reentry.Clear();
  m_reentry.Add("connector: close", [hwnd] {
    return PostMessageW(hwnd, kIoMsgTrace, 0, 255) && PostMessageW(hwnd, kIoMsgClose, 0, 0);
  });
  m_reentry.Add("connector: time window's end", [this, hwnd] {
    return !m_windows.empty() && PostMessageW(hwnd, WM_TIMER, kTimerMinute, 0) != FALSE;
  });
  RegisterNestedCalls();
  return true;
}

void CioDBConn::RegisterNestedCalls() {
  // A script event run at a pump of one of this connection's calls reaches
  // the same connection: a read, a write and a list, as its DB.Execute and
  // DB.MakeList make them.
  auto nested = [this](auto call) {
    return [this, call] {
      if (m_nCalls == 0 || !m_pDB || m_pDB->IsNotOpen()) return false;
      call(*m_pDB);
      return true;
    };
  };
  m_reentry.Add("connector: a read on the same connection", nested([](CioDB& db) {
    vx::BstrText sql(u"select name from sqlite_master");
    vx::BstrText rows;
    db.Read(sql.Get(), rows.Ref(), VARIANT_FALSE, nullptr);
  }));
  m_reentry.Add("connector: a write on the same connection", nested([](CioDB& db) {
    vx::BstrText create(u"create table if not exists ReentryWrites (n integer)");
    vx::BstrText insert(u"insert into ReentryWrites (n) values (1)");
    db.Execute(create.Get(), nullptr);
    db.Execute(insert.Get(), nullptr);
  }));
  m_reentry.Add("connector: a list on the same connection", nested([](CioDB& db) {
    vx::BstrText sql(u"select name from sqlite_master");
    vx::BstrText columns, list;
    db.SelectList(sql.Get(), 0, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, columns.Ref(), list.Ref(), nullptr);
  }));
}

void CioDBConn::DestroyOwnWindow() {
  m_reentry.Clear();
  if (!m_hWnd) return;
  HWND hwnd = m_hWnd;
  m_hWnd = nullptr;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  DestroyWindow(hwnd);
}

int CioDBConn::PropertyField(const WCHAR* key) {
  if (!key) return 0;
  for (const KeyGroup& k : kPropertyKeys)
    if (SameKey(key, k.key)) return k.group;
  return 0;
}

void CioDBConn::ParseProps() {
  CmDynArray da;
  m_strWork.SetText(m_strProps.GetText());
  const WCHAR* options = m_strOptions.GetText();
  int items = da.DCount(options, u'|');
  for (int i = 1; i <= items; ++i) {
    CstrBuf item(da.FieldText(options, u'|', i, 1));
    CstrBuf key(da.FieldText(item.GetText(), u'=', 1, 1));
    int group = PropertyField(key.GetText());
    if (group > 0) da.ReplaceGroup(m_strWork, group, da.FieldText(item.GetText(), u'=', 2, 1));
  }
  const WCHAR* work = m_strWork.GetText();
  m_nSubtype = da.GetGroupInt(work, 2, 0);
  m_nEngineType = da.GetGroupInt(work, 35, 0);
  m_strSource.SetText(da.GetGroup(work, 3, u""));
  m_strWindows.SetText(da.GetGroup(work, 12, u""));
  m_windows.clear();
  int count = da.DCount(m_strWindows.GetText(), CmDynArray::kAttrMark);
  for (int a = 1; a <= count; ++a) {
    auto window = std::make_unique<CioTimeWindow>();
    window->Parse(da.Extract(m_strWindows.GetText(), a, 0, 0));
    m_windows.push_back(std::move(window));
  }
  m_strLang.SetText(da.GetGroup(work, 50, u""));
  m_strReconnectCodes.SetText(da.GetGroup(work, 38, u""));
  m_bLogOnOnly = da.GetGroupBool(work, 8, false);
  m_bIdleClose = m_nOwnerType == 1 && m_nItemId > 1;
  m_nTimeout = da.GetGroupInt(work, 62, 60);
  m_nReconnectHours = da.GetGroupInt(work, 7, 0);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  SetTimer(kTimerMinute, (60u - now.wSecond % 60u) * 1000u);
}

void CioDBConn::Request(DWORD bits) {
  VX_DCHECK_THREAD(m_affinity);
  m_dwRequests |= bits;
  SetTimer(kTimerRequest, kRequestTick);
}

void CioDBConn::SetTimer(UINT_PTR id, UINT ms) {
  if (m_bShuttingDown || !m_hWnd) return;
  ::SetTimer(m_hWnd, id, ms, nullptr);
}

void CioDBConn::NotifyState(LONG state) {
  if (state >= 0) m_nState = state;
  if (!m_hOwner || !m_hWnd) return;
  WPARAM ids = IioPackIds(m_nOwnerType, m_nSource, m_nItemId);
  LPARAM current = m_nState.load();
  PostMessageW(m_hOwner, kIoMsgState, ids, current);
  if (m_hServer && m_hServer != m_hOwner) PostMessageW(m_hServer, kIoMsgState, ids, current);
}

void CioDBConn::NotifyTime(DWORD ms) {
  if (!m_hServer || !m_hWnd) return;
  PostMessageW(m_hServer, kIoMsgElapsed, IioPackIds(m_nOwnerType, m_nSource, m_nItemId), ms ? ms : 1);
}

bool CioDBConn::CheckSchedule() {
  if (m_windows.empty()) return false;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  for (const auto& w : m_windows)
    if (w->Contains(now)) return true;
  return false;
}

void CioDBConn::Reopen(bool report) {
  if (report) {
    m_bNotOpen = true;
    NotifyState(kIoStateRetry);
  }
  Request(kReqClose | kReqOpen);
}

void CioDBConn::Close() {
  // A connection being ended waits here (bounded) for an open under way
  // rather than for later ticks: its end must not depend on how soon the
  // worker finishes measured in ticks, or the window and the connection
  // outlive the engine's release of them.
  if (!(m_dwRequests & kReqShutdown) && m_pCallback->WorkerRunning()) return;
  m_pCallback->CloseConnection();
  m_dwLastUse = GetTickCount();
  NotifyState(m_dwClosed ? kIoStateHeld : kIoStateClosed);
  m_bNotOpen = true;
  m_dwRequests &= ~kReqClose;
  if (m_dwNotices & kNoticeClose) NotifyDone(kNoticeClose, true);
}

void CioDBConn::Open() {
  if (m_pCallback->WorkerRunning()) return;
  bool logOnPending = (m_dwNotices & kNoticeOpen) != 0;
  if (CheckSchedule())
    m_dwClosed |= 1;
  else
    m_dwClosed &= ~1u;
  DWORD now = GetTickCount();
  if (m_dwClosed || (m_bLogOnOnly && !logOnPending) || (m_dwLastOpen && now - m_dwLastOpen < kOpenSpacing)) {
    m_dwRequests &= ~kReqOpen;
    return;
  }
  m_pCallback->OpenConnection(logOnPending);
  m_dwRequests &= ~kReqOpen;
  // The asynchronous path normally reports 2 here; the worker posts 6 when it is open.
  NotifyState(m_bNotOpen ? kIoStateRetry : kIoStateOpen);
  if (logOnPending) NotifyDone(kNoticeOpen, !m_bNotOpen);
  m_dwLastOpen = GetTickCount();
}

bool CioDBConn::Shutdown() {
  m_bShuttingDown = true;
  if (m_hWnd) {
    KillTimer(m_hWnd, kTimerMinute);
    KillTimer(m_hWnd, kTimerRequest);
    PostMessageW(m_hWnd, kIoMsgEnd, 0, 0);
  }
  return true;
}

void CioDBConn::OnRequestTimer() {
  // A request that comes due inside a running method or an open transaction
  // waits for its end: its bits stay set and the timer keeps ticking.
  if (m_bTimerBusy) return;
  // The owner commits the levels it left open before it asks the close, but
  // a commit asked at a pump inside a call is refused (the call's outer
  // transaction): the transaction would stay open, with nobody left to end
  // it, and the close, the window and the database would wait for ever. Once
  // no call runs, it is committed as the owner asked.
  if (m_bOwnerClose && m_nCalls == 0 && m_nTransactions > 0 && !InOuterTransaction())
    m_pCallback->CommitLeftTransactions();
  if (Busy()) return;
  m_bTimerBusy = true;
  if (m_dwRequests & kReqClose) {
    Close();
  } else if (m_dwRequests & kReqShutdown) {
    Shutdown();
    m_dwRequests &= ~kReqShutdown;
  } else if (m_dwRequests & kReqOpen) {
    Open();
  } else if (m_hWnd) {
    KillTimer(m_hWnd, kTimerRequest);
  }
  m_bTimerBusy = false;
}

void CioDBConn::OnMinuteTimer() {
  if (m_dwRequests) return;
  SYSTEMTIME local{};
  GetLocalTime(&local);
  SetTimer(kTimerMinute, (60u - local.wSecond % 60u) * 1000u);
  if (CheckSchedule())
    m_dwClosed |= 1;
  else
    m_dwClosed &= ~1u;
  LONG state = m_nState.load();
  if (m_dwClosed && state > kIoStateHeld) Request(kReqClose);
  if (!m_dwClosed && state <= kIoStateHeld) Request(kReqOpen);
  DWORD now = GetTickCount();
  if (m_nReconnectHours > 0 && (now - m_dwLastReconnect) / 3600000u >= static_cast<DWORD>(m_nReconnectHours)) {
    m_dwLastOpen = 0;
    m_dwLastReconnect = now;
    Reopen(false);
  }
  if (m_bIdleClose && (now - m_dwLastUse) / 1000u >= kIdleCloseSeconds) Request(kReqShutdown | kReqClose);
}

// Ending the window no longer ends the process: the engine may share it with
// the connector (the client hosts both), so the window goes and state 0 tells
// the engine the connection is gone.
LRESULT CioDBConn::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  VX_DCHECK_THREAD(m_affinity);
  switch (msg) {
    case WM_TIMER:
      if (wParam == kTimerMinute) OnMinuteTimer();
      if (wParam == kTimerRequest) OnRequestTimer();
      return 0;
    case WM_DESTROY:
    case WM_USER + 1:
      return 0;
    default:
      break;
  }
  if (msg < kIoMsgControlFirst || msg > kIoMsgControlLast) return DefWindowProcW(m_hWnd, msg, wParam, lParam);
  switch (msg) {
    case kIoMsgClose:
      m_bOwnerClose = true;
      Request(kReqShutdown | kReqClose);
      break;
    case kIoMsgOpen:
      m_dwLastOpen = 0;
      Request(kReqOpen);
      break;
    case kIoMsgEnd: {
      // No request runs any more: a log-on or log-off still waiting hears that it was not done.
      EndNotices();
      // Posting needs the window: report first, then destroy.
      NotifyState(kIoStateGone);
      DestroyOwnWindow();
      // Last: dropping the connection's own reference may delete this object.
      if (m_pDB) m_pDB->DropSelf();
      return 0;
    }
    case kIoMsgTrace:
      m_bTrace = wParam != 0;
      break;
    case kIoMsgReopen:
      m_dwLastOpen = 0;
      Reopen(false);
      break;
    case kIoMsgHold:
      m_dwLastOpen = 0;
      if (wParam) {
        m_dwClosed |= 2;
        Request(kReqClose);
      } else {
        m_dwClosed &= ~2u;
        Request(kReqOpen);
      }
      break;
    case kIoMsgState:
      NotifyState(-1);
      break;
    default:
      break;
  }
  return 0;
}

void CioDBConn::SendTrace(const WCHAR* statement, DWORD ms) {
  if (!m_hWnd || !IsWindow(m_hWnd) || !m_hServer) return;
  // The record's field is 16 bits: a longer statement reads as the longest time it can say.
  DWORD shown = ms == 0 ? 1 : (ms > 0xFFFF ? 0xFFFF : ms);
  m_record.Empty();
  m_record.WriteByte(1);
  m_record.WriteByte(static_cast<BYTE>(m_nOwnerType));
  m_record.WriteByte(static_cast<BYTE>(m_nSource));
  m_record.WriteShort(static_cast<SHORT>(m_nItemId));
  m_record.WriteString(statement ? statement : u"");
  m_record.WriteShort(static_cast<SHORT>(static_cast<WORD>(shown)));
  COPYDATASTRUCT cds{};
  cds.dwData = kIoTraceDataKind;
  cds.cbData = static_cast<DWORD>(m_record.GetLength());
  cds.lpData = m_record.GetBuffer();
  SendMessageW(m_hServer, WM_COPYDATA, reinterpret_cast<WPARAM>(m_hWnd), reinterpret_cast<LPARAM>(&cds));
}

void CioDBConn::NotifyDone(DWORD bits, bool result) {
  m_dwNotices &= ~bits;
  if (m_hNotify) PostMessageW(m_hNotify, kIoMsgDone, static_cast<WPARAM>(m_nSource), result ? 1 : 0);
  if (!m_dwNotices) m_hNotify = nullptr;
}

void CioDBConn::TakeNotice(DWORD bits, HWND notify) {
  EndNotices();
  m_dwNotices = bits;
  m_hNotify = notify;
  // An ending connection carries out no more requests: the caller hears so at once.
  if (m_bShuttingDown || !m_hWnd) EndNotices();
}

void CioDBConn::EndNotices() {
  if (m_dwNotices) NotifyDone(m_dwNotices, false);
}

void CioDBConn::MarkStart() { m_dwLastUse = GetTickCount(); }

void CioDBConn::TransactionBegun() {
  if (m_nTransactions++ == 0) m_nTransactionCall = vx::PumpingCall::Begun();
}

void CioDBConn::RunDue() {
  if (m_nCalls > 0 || !m_pDB) return;
  if (m_bReleaseDue) {
    m_bReleaseDue = false;
    m_pDB->ReleaseObjects();
  }
  if (m_bOpenDue && !Busy()) {
    m_bOpenDue = false;
    m_pDB->OpenNow();
  }
}

namespace vx_localdb {

void TerminateModule() {
  if (g_classRegistered.exchange(false)) UnregisterClassW(g_className, nullptr);
}

}  // namespace vx_localdb
