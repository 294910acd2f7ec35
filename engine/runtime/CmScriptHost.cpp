#include "engine/runtime/CmScriptHost.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "common/CVxDispatch.h"
#include "common/Check.h"
#include "common/VarArgs.h"
#include "data/CioDataConn.h"
#include "data/CioVexlo.h"
#include "engine/runtime/CmClient.h"
#include "engine/runtime/CmEnvironment.h"
#include "engine/runtime/CmHostLink.h"
#include "engine/runtime/CmProgressOwner.h"
#include "engine/runtime/ioMC.h"
#include "interfaces/IioDB.h"
#include "net/CsktBase.h"
#include "platform/com/Activation.h"
#include "platform/kernel/Clock.h"
#include "platform/script/ScriptEngine.h"
#include "platform/window/Reentry.h"

static_assert(kEngineMsgBase == WM_USER + 500, "system messages are WM_USER + 500 + code");
// The host session's worker is a socket link: its notices are the link's events.
static_assert(kMsgSessionNotice == CsktBase::kEventMessage, "session notices are the link's events");

namespace {

// The host reference that the last shut-down step gives up. It is dropped only
// once the window procedure has returned, because the engine object that owns
// this window may go with it.
thread_local vx::ComPtr<IioMC> t_releaseAfterMessage;

// The window class of this module's engine windows. Every module that holds
// the engine (the engine library, a test program) registers its own, so that
// a window always runs the procedure of the code that made it.
const char kModuleAnchor = 0;
const WCHAR* EngineClassName() {
  static CstrBuf name = [] {
    CstrBuf n(u"VexloEngineWindow");
    n.AppendHex(static_cast<DWORD>(reinterpret_cast<uintptr_t>(&kModuleAnchor)));
    return n;
  }();
  return name.GetText();
}

// The control message a connection gets for a connector notice (kSysMsgConnectorNotice).
constexpr int kConnectorNoticeControl = 4;

// Codes of the connector-notice queue.
constexpr SHORT kNoticeNotify = 1013;
constexpr SHORT kNoticeStart = 1015;
constexpr SHORT kNoticeMarker = 1016;

// The script engine's event sink: answers for IUnknown, IDispatch and the
// engine's event interface, and hands every event to the engine window.
class ScriptEventSink : public vx::ComObject<ScriptEventSink, IDispatch> {
 public:
  explicit ScriptEventSink(CmScriptHost* host) : m_pHost(host) {}
  bool QueryInterfaceExtra(REFIID riid, void** ppv) {
    if (riid != DIID_ScriptEngineEvents) return false;
    AddRef();
    *ppv = static_cast<IDispatch*>(this);
    return true;
  }
  void Detach() { m_pHost = nullptr; }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    return m_pHost ? m_pHost->OnScriptEvent(id, params) : S_OK;
  }

 private:
  CmScriptHost* m_pHost;
};

// The binding interface of the script engine: property 3, read with an
// event's index, gives the procedure bound to the event.
constexpr DISPID kBindingProcedure = 3;

// What a script event run at a pump does, as an event procedure for the event
// dispatcher: the object is the event's binding and its procedure at once.
class InjectedEvent : public vx::ComObject<InjectedEvent, IScriptProcedure> {
 public:
  explicit InjectedEvent(const std::function<bool()>& effect) : m_effect(effect) {}
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != kBindingProcedure || !(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
    AddRef();
    result->vt = VT_DISPATCH;
    result->pdispVal = this;
    return S_OK;
  }
  STDMETHODIMP IsDefined(VARIANT_BOOL* defined) override {
    if (defined) *defined = VARIANT_TRUE;
    return S_OK;
  }
  // A script's failed call does not fail its procedure: the call answers
  // false, and the error goes to the event's list.
  STDMETHODIMP Call(SAFEARRAY*) override {
    m_effect();
    return S_OK;
  }
  STDMETHODIMP CallValue(SAFEARRAY* args, VARIANT* result) override {
    if (result) VariantInit(result);
    return Call(args);
  }

 private:
  const std::function<bool()>& m_effect;
};

// Runs what a script event does the way the engine runs a script's event:
// through the event dispatcher, counted as an event, with an error list of
// its own when it comes inside a call (which then finds its own list as it
// left it).
void RunAsEvent(CmEnvironment& env, const std::function<bool()>& effect) {
  const auto event = vx::ComPtr<InjectedEvent>::Adopt(new InjectedEvent(effect));
  env.m_Events.Invoke(event.Get(), 0, nullptr, u"Event", u"Injected");
}

// A script event runs when the engine's window handles the message that
// brings it (a notice, a tick, the client's record): the re-entry injector
// posts its events' doings to the window, numbered, and the window runs each
// as it takes its message. A pump that hands the thread's messages out runs
// it there; one that keeps them for later (a signature stroke) has it after.
constexpr UINT kMsgScriptEvent = WM_USER + 2;
thread_local std::map<LPARAM, std::function<bool()>> t_postedEvents;
thread_local LPARAM t_lastPostedEvent = 0;

bool PostScriptEvent(HWND engine, std::function<bool()> effect) {
  const LPARAM number = ++t_lastPostedEvent;
  if (!PostMessageW(engine, kMsgScriptEvent, 0, number)) return false;
  t_postedEvents.emplace(number, std::move(effect));
  return true;
}

void RunPostedScriptEvent(CmEnvironment& env, LPARAM number) {
  const auto it = t_postedEvents.find(number);
  if (it == t_postedEvents.end()) return;
  const std::function<bool()> effect = std::move(it->second);
  t_postedEvents.erase(it);
  RunAsEvent(env, effect);
}

CmHostSessionFactory g_sessionFactory = &CmHostLink::Make;

bool ReadEntry(CbyteBuf& queue, LONG& code, LONG& value1, LONG& value2) {
  if (queue.Remaining() < 12) return false;
  code = queue.ReadLong();
  value1 = queue.ReadLong();
  value2 = queue.ReadLong();
  return true;
}

}  // namespace

CmHostSessionFactory SetHostSessionFactory(CmHostSessionFactory factory) {
  return std::exchange(g_sessionFactory, factory);
}

CmScriptHost::CmScriptHost(CmEnvironment* env) : m_pEnv(env) {}

CmScriptHost::~CmScriptHost() {
  DropSession();
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
}

// ---- The window -----------------------------------------------------------------------------

bool CmScriptHost::Create() {
  if (m_hWnd && IsWindow(m_hWnd)) return true;
  m_affinity.Rebind();  // the window, and with it the engine, lives on this thread
  WNDCLASSW wc{};
  wc.lpfnWndProc = WndProc;
  wc.lpszClassName = EngineClassName();
  RegisterClassW(&wc);  // already there for a second engine: fine
  m_hWnd = CreateWindowExW(0, EngineClassName(), kEngineWindowTitle, WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 474, 293,
                           nullptr, nullptr, nullptr, this);
  if (!m_hWnd) return false;
  RegisterArrivals();
  OnInitDialog();
  return true;
}

void CmScriptHost::RegisterArrivals() {
  // Each is posted as its real sender posts it: the host program's quit and end
  // of session, the client going away and coming back, the address watch's
  // notices, the window's own tick. A window gone takes none.
  const HWND w = m_hWnd;
  auto post = [w](UINT msg, WPARAM first, LPARAM second) { return PostMessageW(w, msg, first, second) != FALSE; };
  m_reentry.Add("engine: quit (1524)", [post] { return post(kEngineMsgBase, 0, 0); });
  m_reentry.Add("engine: session end (1525)", [post] { return post(EngineMessage(kSysMsgEndSession), 0, 0); });
  m_reentry.Add("engine: client inactive and back (1528)", [post] {
    return post(EngineMessage(kSysMsgClientActive), 0, 0) && post(EngineMessage(kSysMsgClientActive), 1, 0);
  });
  m_reentry.Add("engine: out of range (1552)",
                [post] { return post(EngineMessage(kSysMsgNetworkRange), kRangeLeft, 0); });
  m_reentry.Add("engine: in range (1552)",
                [post] { return post(EngineMessage(kSysMsgNetworkRange), kRangeEntered, 0); });
  m_reentry.Add("engine: tick", [this, post] { return m_nTickPeriod && post(WM_TIMER, kTimerTick, 0); });
  m_reentry.Add("engine: the client's answer to what is shown", [this] { return SendOfferedAnswer(); },
                 vx::reentry::Kind::Answer);
  m_reentry.Add("engine: a connection's close", [this] { return PostConnectionClosed(); });
  // The host session's socket worker: the link closed, an item arrived.
  m_reentry.Add("engine: the link session closed (WM_USER+1)",
                [this, post] { return m_pSession && post(kMsgSessionNotice, CsktBase::kEventClosed, 0); });
  m_reentry.Add("engine: the link session's data arrived (WM_USER+1)",
                [this, post] { return m_pSession && post(kMsgSessionNotice, CsktBase::kEventReceived, 0); });
  // The host program's notices: collection suspended and resumed, data
  // waiting at the host, the connectors restarted.
  // The host always resumes what it suspended, and the resume is what ends
  // the suspension's box: an answer to it, offered while a suspension is
  // under way or on its way.
  auto suspensionSent = std::make_shared<bool>(false);
  m_reentry.Add("engine: collection suspended (1535)", [post, suspensionSent] {
    return (*suspensionSent = post(EngineMessage(kSysMsgSuspendCollection), 1, 0));
  });
  m_reentry.Add(
      "engine: collection resumed (1535)",
      [this, post, suspensionSent] {
        if (!*suspensionSent && !m_pEnv->m_bSuspended) return false;
        *suspensionSent = false;
        return post(EngineMessage(kSysMsgSuspendCollection), 0, 0);
      },
      vx::reentry::Kind::Answer);
  m_reentry.Add("engine: data waits at the host (1531)",
                [post] { return post(EngineMessage(kSysMsgDataWaiting), 0, 0); });
  m_reentry.Add("engine: connectors restarted (1551)", [this, post] {
    const int last = m_pEnv->m_DataEnv.ConnectionCount() - 1;
    return last >= 0 && post(EngineMessage(kSysMsgRestartConnectors), 0, last);
  });
  // Another program's prompt data: sent, so it is handled inside the pump.
  m_reentry.Add("engine: another program's prompt data (WM_COPYDATA 81)", [w] {
    static const BYTE kRecord[] = {kPromptDataValue, 0, 1, 0, 0, '4', '2'};
    COPYDATASTRUCT cds{static_cast<ULONG_PTR>(kSysMsgPromptData), sizeof(kRecord), const_cast<BYTE*>(kRecord)};
    return IsWindow(w) && SendMessageW(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)) != 0;
  });
  // The client's records behind its answer: a second answer in the same
  // packet, and a command its bar sent for the form before the box came up.
  m_reentry.Add("engine: another answer in the same packet behind the first", [this] { return SendAnswerAndAnother(); },
                vx::reentry::Kind::Answer);
  m_reentry.Add("engine: the form's Submit sent before what is shown", [this] { return SendFormCommand(u"Submit"); });
  m_reentry.Add("engine: the form's Exit sent before what is shown", [this] { return SendFormCommand(u"Exit"); });
  // What a script event can do, called as its script calls it, inside an
  // event as the engine runs a script's events: posted to the window, which
  // runs it as it takes the message. Each is offered while it can be done
  // now; when its message comes, what it needs is looked at again.
  const auto asEvent = [this](std::function<bool()> canCome, std::function<bool()> effect) {
    return [this, canCome = std::move(canCome), effect = std::move(effect)] {
      return canCome() && PostScriptEvent(m_hWnd, [canCome, effect] { return canCome() && effect(); });
    };
  };
  const auto formShown = [this] {
    CmEnvironment& env = *m_pEnv;
    return env.m_bAppInitialised && env.m_pForms && !env.m_strFormName.IsEmpty();
  };
  const auto appRuns = [this] { return m_pEnv->m_bAppInitialised; };
  m_reentry.Add("engine: an event's App.CallForm of the form shown", asEvent(formShown, [this] {
    CmEnvironment& env = *m_pEnv;
    if (CallScriptObject(kExtApp, u"CallForm", {env.m_strFormName.GetText()})) return true;
    // An engine without the script objects: the pending call the method leaves.
    env.RequestCallForm(env.m_strFormName.GetText(), 0);
    return true;
  }));
  m_reentry.Add("engine: an event's App.PromptNo", asEvent(
      [this, formShown] { return formShown() && m_pEnv->m_nPromptCount >= 1 && !m_pEnv->m_bStop; }, [this] {
        CVxDispatch app;
        app.Attach(m_pEnv->m_pExtensions[kExtApp].Get(), true);
        return app.HasObject() && app.PutPropertyLong(u"PromptNo", 1);
      }));
  // The connections in turn: each offer takes the next one.
  auto nextConnection = std::make_shared<int>(0);
  m_reentry.Add("engine: an event's DB.LogOn", [this, appRuns, nextConnection] {
    const int count = m_pEnv->m_DataEnv.ConnectionCount();
    if (!appRuns() || count <= 0) return false;
    const int index = (*nextConnection)++ % count;
    return PostScriptEvent(m_hWnd, [this, appRuns, index] {
      const CioDataConn* conn = index < m_pEnv->m_DataEnv.ConnectionCount() ? m_pEnv->m_DataEnv.Connection(index) : nullptr;
      return appRuns() && conn && CallScriptObject(kExtDB, u"LogOn", {conn->GetSourceName()});
    });
  });
  m_reentry.Add("engine: an event's write (DB.Execute insert)", asEvent(appRuns, [this] {
    return CallScriptObject(kExtDB, u"Execute", {u"create table if not exists ReentryWrites (n integer)"}) &&
           CallScriptObject(kExtDB, u"Execute", {u"insert into ReentryWrites (n) values (1)"});
  }));
  m_reentry.Add("engine: an event's failed call (DB.LogOff of no connection)", asEvent(appRuns, [this] {
    return CallScriptObject(kExtDB, u"LogOff", {u"NoSuchConnection"}, true);
  }));
}

bool CmScriptHost::CallScriptObject(int extension, const WCHAR* member, std::initializer_list<const WCHAR*> texts,
                                    bool failureWanted) {
  CVxDispatch object;
  object.Attach(m_pEnv->m_pExtensions[extension].Get(), true);
  DISPID id = 0;
  if (!object.HasObject() || !object.GetDispId(member, id)) return false;
  object.SetArgCount(static_cast<int>(texts.size()));
  int i = 0;
  for (const WCHAR* text : texts) {
    const vx::BstrText arg(text);
    BSTR b = arg.Get();
    object.SetArgString(&b, i++, 0);  // copied into the argument
  }
  VARIANT out;
  VariantInit(&out);
  const bool done = object.CallByDispId(id, &out);
  VariantClear(&out);
  object.FreeArgs();
  // A call made to fail counts once it was made.
  return done || failureWanted;
}

bool CmScriptHost::SendOfferedAnswer() {
  CbyteBuf record;
  return m_pEnv->m_pClient && m_pEnv->m_pClient->WriteOfferedAnswer(record) && SendClientRecords(record);
}

bool CmScriptHost::SendAnswerAndAnother() {
  CmEnvironment& env = *m_pEnv;
  CbyteBuf records;
  if (!env.m_pClient || !env.m_pClient->WriteOfferedAnswer(records) || records.GetLength() < 3) return false;
  // The second record has the first one's head: its kind, link mode and counter.
  const BYTE* head = records.GetBuffer();
  const BYTE kind = head[0], mode = head[1], counter = head[2];
  records.WriteRawByte(kind);
  records.WriteRawByte(mode);
  records.WriteRawByte(counter);
  if (kind == ScreenWire::kReplyMsgBox) {
    // Another button of the box.
    const int buttons = std::max<int>(static_cast<int>(env.m_MsgBox.Buttons().size()), 2);
    records.WriteShort(static_cast<SHORT>((env.m_MsgBox.Selected() + 1) % buttons));
    records.WriteLong(13);
  } else if (kind == ScreenWire::kReplyListEvent) {
    // The list reports another row as it closes (key 0: a row, not a choice).
    records.WriteShort(static_cast<SHORT>(std::max(env.m_Menu.Selection(), 0) + 1));
    records.WriteLong(0);
  } else {
    records.WriteString(u"another line");
  }
  return SendClientRecords(records);
}

bool CmScriptHost::SendFormCommand(const WCHAR* command) {
  CmEnvironment& env = *m_pEnv;
  // Only while a box, list or input box is up and not yet answered: the
  // command was sent for the form under it.
  if (!env.ShownIs(false) || !env.ClientSendsRecords()) return false;
  CbyteBuf record;
  record.WriteRawByte(ScreenWire::kReplyCommand);
  record.WriteRawByte(env.ScreenState().LinkMode());
  record.WriteRawByte(env.ScreenState().Sequence());
  record.WriteShort(0);
  record.WriteString(command);
  return SendClientRecords(record);
}

bool CmScriptHost::SendClientRecords(CbyteBuf& record) {
  CmEnvironment& env = *m_pEnv;
  // A device on the host session: its link queues the record and tells this window.
  if (m_pSession) return m_pSession->AddReceived(record.GetBuffer(), record.GetLength());
  // A client in this process hands its record to the engine object, which is
  // then its own host: queued in the host's inbox, and the window told that
  // data waits. Without the engine window known there, nothing would tell it.
  IioMC* self = env.m_pEngineObject ? static_cast<ioMC*>(env.m_pEngineObject) : nullptr;
  if (!self || env.m_pHost.Get() != self || env.m_hEngineWnd != m_hWnd) {
    // Another host (a debug session's, a test's): the record goes where the
    // screen channel's items from a host land, to be taken at the next look.
    if (record.GetLength() == 0) return false;
    env.DispatchChannel(kChanScreen, record.GetBuffer(), record.GetLength());
    return true;
  }
  SAFEARRAY* bytes = record.ToSafeArray();
  VARIANT_BOOL queued = VARIANT_FALSE;
  self->SendData(kChanScreen, &bytes, &queued);
  if (bytes) SafeArrayDestroy(bytes);
  return queued != VARIANT_FALSE;
}

bool CmScriptHost::PostConnectionClosed() {
  CmDataEnv& data = m_pEnv->m_DataEnv;
  const HWND owner = data.OwnerWindow();
  if (!owner || !IsWindow(owner)) return false;
  for (int i = 0; i < data.ConnectionCount(); ++i) {
    const CioDataConn* conn = data.Connection(i);
    if (!conn || conn->GetState() != CioDataConn::kOpen) continue;
    const WPARAM ids = IioPackIds(CioDataConn::kOwnerType, conn->GetIndex(), conn->GetPoolIndex());
    return PostMessageW(owner, kIoMsgState, ids, kIoStateClosed) != FALSE;
  }
  return false;
}

LRESULT CALLBACK CmScriptHost::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    static_cast<CmScriptHost*>(cs->lpCreateParams)->m_hWnd = hwnd;
  }
  auto* self = reinterpret_cast<CmScriptHost*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  if (!self || !self->HandleMessage(msg, wParam, lParam)) return DefWindowProcW(hwnd, msg, wParam, lParam);
  vx::ComPtr<IioMC> last = std::move(t_releaseAfterMessage);  // released after `self` is no longer used
  return msg == WM_COPYDATA ? 1 : 0;
}

bool CmScriptHost::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  try {
    switch (msg) {
      case WM_TIMER:
        OnTimer(wParam);
        return true;
      case WM_COPYDATA: {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (cds) QueueCopyData(cds->dwData, static_cast<const BYTE*>(cds->lpData), cds->cbData);
        ScheduleTick();
        return true;
      }
      case WM_DESTROY:
        OnDestroy();
        return true;
      case kMsgSessionNotice:
        OnSessionNotice(static_cast<LONG>(wParam), static_cast<LONG>(lParam));
        ScheduleTick();
        return true;
      case kMsgScriptEvent:
        RunPostedScriptEvent(*m_pEnv, lParam);
        return true;
      default:
        break;
    }
    if (msg >= kEngineMsgBase && msg <= kEngineMsgLast) {
      QueueSystemMessage(static_cast<LONG>(msg - kEngineMsgBase), static_cast<LONG>(wParam),
                         static_cast<LONG>(lParam));
      ScheduleTick();
      return true;
    }
  } catch (...) {
    ScheduleTick();
    return true;
  }
  return false;
}

void CmScriptHost::OnInitDialog() {
  // Without a script engine the project still runs; it only lacks scripts.
  if (FAILED(CoCreateInstance(CLSID_ScriptEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IScriptEngine2,
                              m_pScript.PutVoid())))
    return;
  m_pEnv->m_Script.Attach(m_pScript.Get());
  m_pEnv->RegisterExtensions(m_pScript.Get());
  vx::ComPtr<IConnectionPointContainer> cpc;
  vx::ComPtr<IConnectionPoint> cp;
  if (FAILED(m_pScript.As(IID_IConnectionPointContainer, &cpc)) ||
      FAILED(cpc->FindConnectionPoint(DIID_ScriptEngineEvents, cp.Put())))
    return;
  auto* sink = new ScriptEventSink(this);
  m_pSink = vx::ComPtr<IUnknown>::Adopt(sink->GetUnknown());
  if (FAILED(cp->Advise(m_pSink.Get(), &m_nSinkCookie))) m_nSinkCookie = 0;
}

void CmScriptHost::OnDestroy() {
  m_reentry.Clear();
  KillTimer(m_hWnd, kTimerTick);
  m_nTickPeriod = 0;
  KillTimer(m_hWnd, kTimerRuntime);
  if (m_pScript && m_nSinkCookie) {
    vx::ComPtr<IConnectionPointContainer> cpc;
    vx::ComPtr<IConnectionPoint> cp;
    if (SUCCEEDED(m_pScript.As(IID_IConnectionPointContainer, &cpc)) &&
        SUCCEEDED(cpc->FindConnectionPoint(DIID_ScriptEngineEvents, cp.Put())))
      cp->Unadvise(m_nSinkCookie);
    m_nSinkCookie = 0;
  }
  if (m_pSink) static_cast<ScriptEventSink*>(static_cast<IDispatch*>(m_pSink.Get()))->Detach();
  m_pSink.Reset();
  // Nothing may call into the engine once it is gone: the bindings and the
  // environment's wrapper let go of it with the window.
  m_pEnv->m_Events.UnbindSystemEvents();
  m_pEnv->m_Script.Attach(nullptr);
  if (m_pScript) {
    VARIANT_BOOL done = VARIANT_FALSE;
    m_pScript->PrepareUnload(VARIANT_TRUE);
    m_pScript->RemoveExtensions(nullptr, &done);
    m_pScript->Finish(&done);
    m_pScript.Reset();
  }
  m_hWnd = nullptr;
}

void CmScriptHost::OnSessionNotice(LONG code, LONG value) {
  // The client says its version in its hello; every notice comes after that.
  if (m_pSession) m_pEnv->m_nClientVersion = m_pSession->ClientVersion();
  switch (code) {
    // The host session's link closed or failed. A refusal with an event of
    // its own has the refusal reason for its event.
    case CsktBase::kEventSecurityFailed:
    case CsktBase::kEventKeyExchangeFailed:
    case CsktBase::kRefuseOrder:
    case CsktBase::kRefuseVersion:
    case CsktBase::kRefuseNoUpgrade:
      m_pEnv->m_Host.ResetScript();
      m_pEnv->m_Host.SocketClosed();
      break;
    case CsktBase::kEventReceived:
      TakeSessionItems();
      break;
    case CsktBase::kEventRequest:
      AnswerSessionRequests();
      break;
    case CsktBase::kEventUnknownCommand:  // the client's command byte
      m_pEnv->m_nCommandByte = static_cast<BYTE>(value);
      break;
    default:
      break;
  }
}

void CmScriptHost::TakeSessionItems() {
  if (!m_pSession) return;
  CmEnvironment& env = *m_pEnv;
  // Clients that share a host session say which of them an item is for.
  const bool tagged =
      env.m_nClientKind == kClientRss || env.m_nClientKind == kClientSoa || env.m_nClientKind == kClientSoaSocket;
  // What a terminal sends on channel 0 is what the development environment
  // must see to follow the session: it gets the bytes as they came.
  const bool terminal = env.m_nClientKind == kClientTerminal || env.m_nClientKind == kClientTerminalSocket;
  DWORD type = 0;
  CbyteBuf bytes;
  while (m_pSession->PopReceived(type, bytes)) {
    if (terminal && type == 0 && env.m_bClientActive && bytes.GetLength() > 0)
      env.SendToDebugger(0, bytes.GetBuffer(), bytes.GetLength());
    env.m_Received.WriteByte(static_cast<BYTE>(type));
    env.m_Received.WriteLong(bytes.GetLength() + (tagged ? 1 : 0));
    if (tagged) env.m_Received.WriteByte(static_cast<BYTE>(env.m_nHostSession));
    if (bytes.GetLength() > 0) env.m_Received.WriteRaw(bytes.GetBuffer(), bytes.GetLength());
    bytes.Empty();
  }
  env.ProcessReceived(false);
  PostToHost(kMsgDataProcessed, static_cast<WPARAM>(env.m_nDeviceNo), 0);
}

void CmScriptHost::AnswerSessionRequests() {
  if (!m_pSession) return;
  LONG code = 0, value = 0;
  CstrBuf name;
  while (m_pSession->PopRequest(code, value, name)) {
    CbyteBuf data;
    m_pEnv->m_Host.ReadResource(value, name.GetBuffer(), data);
    m_pSession->SendNamedItem(code, name.GetBuffer(), data);
  }
}

LONG CmScriptHost::OpenSession(CbyteBuf& socketInfo) {
  DropSession();
  // No description: the engine talks to its client through IioMC only (always so on a device).
  if (socketInfo.GetLength() == 0) return 1;
  CmEnvironment& env = *m_pEnv;
  CstrBuf security;
  env.m_Host.ReadData(kObjSysFile, u"Security", &security, nullptr, nullptr);
  std::unique_ptr<CmHostSession> session = g_sessionFactory ? g_sessionFactory() : nullptr;
  if (!session) return 0;
  session->SetSecuritySettings(security.GetBuffer());
  if (!session->Open(env.m_nClientKind, m_hWnd)) return 0;
  session->SetDeviceAddress(env.m_strDeviceAddress.GetBuffer());
  session->SetLocale(env.m_lcidClient);
  if (!session->AttachSocket(socketInfo.GetBuffer(), socketInfo.GetLength())) {
    session->Close();
    return 0;
  }
  m_pSession = std::move(session);
  env.m_bHostSession = true;
  return 1;
}

void CmScriptHost::DropSession() {
  if (!m_pSession) return;
  std::unique_ptr<CmHostSession> session = std::move(m_pSession);
  m_pEnv->m_bHostSession = false;
  m_pEnv->m_nClientVersion = 0;
  session->Close();
}

void CmScriptHost::RequestStart() {
  m_bStartPending = true;
  m_nStartCount = 0;
  m_bStop = false;
  m_nShutdownStep = 0;
  ScheduleTick();
}

void CmScriptHost::SetForm(const WCHAR* user, const WCHAR* menu, const WCHAR* form) {
  m_strUser.SetText(user);
  m_strMenu.SetText(menu);
  m_strForm.SetText(form);
}

void CmScriptHost::EndOfSession() {
  m_bExitRequest = false;
  if (m_hWnd) KillTimer(m_hWnd, kTimerRuntime);
  DropConnectorNotices();
}

void CmScriptHost::PostToHost(UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND host = m_pEnv->m_hHostWnd ? m_pEnv->m_hHostWnd : m_hWnd;
  if (host && IsWindow(host)) PostMessageW(host, msg, wParam, lParam);
}

// ---- The tick -------------------------------------------------------------------------------

UINT CmScriptHost::TickPeriod() {
  CmEnvironment& env = *m_pEnv;
  if (m_bStartPending || m_bStop || m_nEngineWaits > 0) return 1;
  // The host session's link runs its rounds on the tick.
  if (m_pSession && env.m_bAppInitialised) return 1;
  if (m_SystemMessages.GetLength() > 0 || HasConnectorNotices()) return 1;
  if (env.m_bDebugConnectRequest && env.m_bAppActive) return 1;
  // Kept objects are let go once nobody else holds them, which only a look tells.
  if (env.KeptObjects() > 0) return 1;
  if (m_bExitRequest && env.m_bRemoteClient) return 1;
  if (env.m_pClient && env.m_pClient->HasWork()) return 1;
  // Otherwise the tick comes when the next timed duty is due: the form's
  // timer or the main loop's look at the device's addresses.
  UINT period = env.m_pClient ? env.m_pClient->WatchDueIn() : 0;
  if (m_bAppTimer && m_nAppTimerMs > 0) {
    const uint64_t since = vx::ClockNow() - m_nAppTimerTick;
    const auto every = static_cast<uint64_t>(m_nAppTimerMs);
    const UINT timer = since >= every ? 1 : static_cast<UINT>(every - since);
    if (period == 0 || timer < period) period = timer;
  }
  return period;
}

void CmScriptHost::ScheduleTick() {
  if (!m_hWnd) return;
  const UINT period = TickPeriod();
  if (period == 0) {
    if (m_nTickPeriod) KillTimer(m_hWnd, kTimerTick);
    m_nTickPeriod = 0;
    return;
  }
  // A tick already due within 1 ms is left alone: setting it again would put
  // it off, and a stream of messages could then keep it off for good.
  if (m_nTickPeriod == 1 && period == 1) return;
  if (SetTimer(m_hWnd, kTimerTick, period, nullptr)) m_nTickPeriod = period;
}

void CmScriptHost::OnTimer(UINT_PTR id) {
  VX_DCHECK_THREAD(m_affinity);
  if (id == kTimerRuntime) {
    RuntimeStep();
    ScheduleTick();
    return;
  }
  if (id != kTimerTick) return;
  if (m_pSession && m_pEnv->m_bAppInitialised) m_pSession->Step();
  if (m_bStop) {
    m_pEnv->m_bAppActive = false;
    m_pEnv->m_bStop = true;
  }
  if (m_bInTick) return;  // a modal loop inside a tick pumps our timer
  m_bInTick = true;
  if (m_bStartPending) {
    m_pEnv->Start();
  } else if (m_bStop) {
    RuntimeStep();
    ShutdownStep();
  } else {
    RuntimeStep();
  }
  m_bInTick = false;
  ScheduleTick();
}

void CmScriptHost::RuntimeStep() {
  try {
    m_pEnv->ReleaseFinished();
    if (m_SystemMessages.GetLength() > 0) ProcessSystemMessages();
    if (HasConnectorNotices()) ProcessConnectorNotices();
    if (m_pEnv->m_bDebugConnectRequest && m_pEnv->m_bAppActive) {
      m_pEnv->m_bDebugConnectRequest = false;
      m_pEnv->ConnectDebugger();
    }
    if (m_bAppTimer && m_nAppTimerMs > 0 && vx::ClockNow() - m_nAppTimerTick >= static_cast<uint64_t>(m_nAppTimerMs)) {
      m_pEnv->m_Events.OnTimer();
      m_nAppTimerTick = vx::ClockNow();
    }
    if (m_pEnv->m_pClient) m_pEnv->m_pClient->Run();
    if (m_bExitRequest && m_pEnv->m_bRemoteClient) m_pEnv->EndSession(false);
  } catch (...) {
    // A failure ends this step only.
    vx::LogCaught(u"CmScriptHost::RuntimeStep");
  }
}

bool CmScriptHost::Waited(bool done) { return done || vx::ClockNow() >= m_nDeadline; }

bool CmScriptHost::ScriptIdle() {
  VARIANT_BOOL idle = VARIANT_TRUE;
  if (m_pScript) m_pScript->IsIdle(&idle);
  return idle != VARIANT_FALSE;
}

void CmScriptHost::ShutdownStep() {
  CmEnvironment& env = *m_pEnv;
  switch (m_nShutdownStep) {
    case 0:
      m_bAppTimer = false;
      m_nDeadline = vx::ClockNow() + kWaitMainLoopMs;
      PostToHost(kMsgShutdownState, static_cast<WPARAM>(env.m_nDeviceNo), 0);
      m_nShutdownStep = 1;
      break;
    case 1:
      if (Waited(env.m_nMainLoopDepth <= 0 && env.m_nEventDepth <= 0)) m_nShutdownStep = 2;
      break;
    case 2: {
      DropSession();
      env.m_Events.Terminate();
      env.SendEndOfSession();
      env.m_Script.PrepareUnload(false);
      env.RestoreModules(0, 0);
      if (m_pScript) {
        VARIANT_BOOL removed = VARIANT_FALSE;
        m_pScript->RemoveExtensions(nullptr, &removed);
      }
      env.m_nMainLoopDepth = 1;  // no new run of the main loop starts
      env.DisconnectServer();
      DropConnectorNotices();
      QueueConnectorNotice(kNoticeNotify, -1, -1);
      QueueConnectorNotice(kNoticeMarker, 0, 0);
      m_nDeadline = vx::ClockNow() + kWaitScriptMs;
      m_nShutdownStep = 3;
      break;
    }
    case 3:
      if (Waited(ScriptIdle())) m_nShutdownStep = 4;
      break;
    case 4:
      if (m_pScript) {
        VARIANT_BOOL finished = VARIANT_FALSE;
        m_pScript->Finish(&finished);
      }
      m_nDeadline = vx::ClockNow() + kWaitConnectorsMs;
      m_nShutdownStep = 5;
      break;
    default: {
      if (HasConnectorNotices()) {
        if (vx::ClockNow() < m_nDeadline) break;
        DropConnectorNotices();
      }
      // The depth of 1 set at step 2 only kept new runs from starting; left
      // there it would make the session end below stop before doing anything.
      env.m_nMainLoopDepth = 0;
      env.EndSession(true);
      m_nShutdownStep = 0;
      m_bStop = false;
      m_SystemMessages.Empty();
      KillTimer(m_hWnd, kTimerTick);
      m_nTickPeriod = 0;
      PostToHost(kMsgShutdownState, static_cast<WPARAM>(env.m_nDeviceNo), 1);
      DestroyWindow(m_hWnd);
      PostQuitMessage(0);
      // Last: the engine object may live only through this reference.
      t_releaseAfterMessage = std::move(env.m_pHost);
      break;
    }
  }
}

// ---- System messages ------------------------------------------------------------------------

void CmScriptHost::QueueSystemMessage(LONG code, LONG value1, LONG value2) {
  m_SystemMessages.WriteLong(code);
  m_SystemMessages.WriteLong(value1);
  m_SystemMessages.WriteLong(value2);
  ProcessSystemMessages();
}

void CmScriptHost::QueueCopyData(ULONG_PTR code, const BYTE* bytes, DWORD count) {
  // Records of other programs are hostile until proven otherwise: only prompt
  // data records are read, and only when they hold at least their head.
  if (code != static_cast<ULONG_PTR>(kSysMsgPromptData)) return;
  if (!bytes || count < static_cast<DWORD>(kPromptDataHead) || count > 0x7FFFFFF0u) return;
  m_SystemMessages.WriteLong(kSysMsgPromptData);
  m_SystemMessages.WriteLong(0);
  m_SystemMessages.WriteLong(static_cast<LONG>(count) - kPromptDataHead);
  m_SystemMessages.WriteRaw(bytes, static_cast<LONG>(count));
  ProcessSystemMessages();
}

void CmScriptHost::ProcessSystemMessages(bool guarded) {
  if (guarded) {
    if (m_nGuard & 1) return;
    m_nGuard |= 1;
  }
  try {
    LONG code = 0, value1 = 0, value2 = 0;
    CbyteBuf data;
    HWND window = m_hWnd;
    while (TakeSystemMessage(code, value1, value2, data)) {
      RunSystemMessage(code, value1, value2, data);
      if (window && !m_hWnd) break;  // a message ended the engine window
    }
  } catch (...) {
    vx::LogCaught(u"CmScriptHost::ProcessSystemMessages");
  }
  if (guarded) m_nGuard &= ~1u;
}

bool CmScriptHost::TakeSystemMessage(LONG& code, LONG& value1, LONG& value2, CbyteBuf& data) {
  // Out of the queue before it runs: a modal wait inside it works through the
  // entries behind it, never this one again.
  CbyteBuf& queue = m_SystemMessages;
  queue.SetReadPos(0);
  if (!ReadEntry(queue, code, value1, value2)) return false;
  data.Empty();
  if (code == kSysMsgPromptData) {
    // The record's head, then value2 data bytes; a count the queue does not
    // hold leaves nothing behind it that can be delimited.
    const LONG size = kPromptDataHead + value2;
    if (value2 < 0 || queue.Remaining() < size) {
      queue.Empty();
      return true;
    }
    data.SetData(queue.ReadPtr(), size);
    queue.Skip(size);
  }
  queue.Compact();
  return true;
}

void CmScriptHost::RunSystemMessage(LONG code, LONG value1, LONG value2, CbyteBuf& data) {
  CmEnvironment& env = *m_pEnv;
  switch (code) {
    case kSysMsgEndSession:
      env.m_bAppActive = false;
      env.m_bStop = true;
      m_bStop = true;
      break;
    case kSysMsgClientActive:
      ClientActivated(value1);
      break;
    case kSysMsgConnectorNotice:
      // Connection 0 stands for every connection.
      for (int i = 0; i < env.m_DataEnv.ConnectionCount(); ++i)
        if (value1 == 0 || value1 == i)
          if (CioDataConn* conn = env.m_DataEnv.Connection(i)) conn->PostControl(kConnectorNoticeControl, value2, 2);
      break;
    case kSysMsgConnectionControl:
      // Only the connection's own control messages: a number from outside
      // must not make the engine post any message it likes.
      if (value2 >= 0 && value2 <= static_cast<LONG>(kEngineMsgLast - kEngineMsgBase))
        if (CioDataConn* conn = env.m_DataEnv.Connection(value1))
          conn->PostControl(value2, m_nControlValues[0], m_nControlValues[1]);
      break;
    case kSysMsgReservationEnds:
      if (CioDataConn* conn = env.m_DataEnv.Connection(value1)) {
        if (conn->IsLocked())
          conn->SetLocked(false);
        else
          env.m_Host.ReleaseReservation(env.m_nDeviceNo, value1);
      }
      break;
    case kSysMsgCommandByte:
      env.m_nCommandByte = static_cast<BYTE>(value2);
      break;
    case kSysMsgDataWaiting:
      if (env.m_bAppInitialised) env.ProcessReceived(true);
      break;
    case kSysMsgHostMessage:
      env.m_Host.SystemMessage();
      break;
    case kSysMsgAttach:
      env.m_Host.Attach();
      env.ApplyLocale(env.m_lcidRequested);
      env.ScrapeHostScreen(true);
      env.ScreenState().AskResync();
      break;
    case kSysMsgSuspendCollection:
      env.m_bSuspended = value1 != 0;
      // Resumed: the box that told of the suspension ends (only that one).
      if (!env.m_bSuspended) env.m_MsgBox.EndSuspensionBox();
      PostToHost(kMsgCollection, static_cast<WPARAM>(env.m_nDeviceNo), env.m_bSuspended ? 3 : 6);
      break;
    case kSysMsgForwardToHost:
      if (env.m_hHostWnd && env.m_hHostWnd != m_hWnd) PostToHost(EngineMessage(kSysMsgForwardToHost), value1, value2);
      break;
    case kSysMsgServerProgress:
      if (env.m_bAppInitialised)
        if (CmProgressOwner* progress = env.ProgressOwner()) progress->OnProgress(value1, value2);
      break;
    case kSysMsgConnectorResult:
      env.SetConnectorResult(value1, value2);
      break;
    case kSysMsgHostInputReady:
      env.m_bHostInputWait = false;
      break;
    case kSysMsgControlValues:
      m_nControlValues[0] = value1;
      m_nControlValues[1] = value2;
      break;
    case kSysMsgReloadEnvProps:
      env.ReadEnvProps();
      break;
    case kSysMsgNetworkRange:
      if (value1 & kRangeEntered) env.m_Events.InRange();
      if (value1 & kRangeLeft) env.m_Events.OutOfRange();
      break;
    case kSysMsgDebugAddress:
      env.m_nDebugHost = value2;
      break;
    case kSysMsgDebugPort:
      env.m_nDebugPort = value2;
      break;
    case kSysMsgDebugConnect:
      env.m_bDebugConnectRequest = true;
      break;
    case kSysMsgConnectionState:
      env.m_DataEnv.OnConnectorState(value1, value2);
      break;
    case kSysMsgRestartConnectors:
      QueueConnectorNotice(kNoticeNotify, static_cast<SHORT>(value1), static_cast<SHORT>(value2));
      QueueConnectorNotice(kNoticeStart, static_cast<SHORT>(value1), static_cast<SHORT>(value2));
      break;
    case kSysMsgPromptData: {
      // The record's head, then value2 data bytes (none when the entry was cut).
      if (value2 < 0 || data.GetLength() < kPromptDataHead + value2) break;
      data.SetReadPos(0);
      BYTE kind = data.ReadByte();
      data.ReadByte();
      BYTE prompt = data.ReadByte();
      data.ReadShort();
      if (kind == kPromptDataValue) env.SetPromptData(prompt, data.ReadPtr(), value2);
      break;
    }
    default:
      // Codes whose parts (connectors, the debugging link, the script
      // objects) are not in this engine yet are passed over, as unknown ones are.
      break;
  }
}

void CmScriptHost::ClientActivated(LONG value) {
  CmEnvironment& env = *m_pEnv;
  env.m_bClientActive = value != 0;
  CmScreenState& screen = env.ScreenState();
  screen.ClientActivated(env.m_bClientActive);
  CmClient* client = env.m_pClient.get();
  if (!client) return;
  const bool graphic = env.m_nClientKind == kClientGraphic;
  if (env.m_bClientActive) {
    // The client kept its screen while away: the form goes to the debugging
    // link only, a list or box shown goes to the client again in full.
    const bool shown = env.m_nDisplayMode != ScreenWire::kModeForm;
    if (graphic || !shown) client->SendScreen(true);
    if (shown) {
      env.RefreshShown();
      // The refresh works through the window messages: the session may have
      // ended meanwhile and taken its client with it.
      if (env.m_pClient.get() != client) return;
      screen.EndRecordDrawn();
    }
  }
  if (!graphic) return;
  // The state record whole, as the client reads it; a record cut to one byte
  // after its code would leave the client reading its sequence from nothing.
  CbyteBuf record;
  client->WriteStateRecord(record);
  client->Send(record);
}

// ---- Connector notices ----------------------------------------------------------------------

void CmScriptHost::QueueConnectorNotice(SHORT code, SHORT first, SHORT last) {
  m_ConnectorNotices.WriteShort(code);
  m_ConnectorNotices.WriteShort(first);
  m_ConnectorNotices.WriteShort(last);
}

void CmScriptHost::DropConnectorNotices() {
  m_ConnectorNotices.Empty();
  // A close dropped halfway (a restart's, its connections asked to close and
  // waited for) must not make the next close notice skip its own asking:
  // that one would then wait for windows nobody asked to close.
  m_pEnv->m_DataEnv.ForgetNotice();
}

void CmScriptHost::ProcessConnectorNotices() {
  if (m_nGuard & 2) return;
  m_nGuard |= 2;
  try {
    m_ConnectorNotices.SetReadPos(0);
    SHORT code = m_ConnectorNotices.ReadShort();
    SHORT first = m_ConnectorNotices.ReadShort();
    SHORT last = m_ConnectorNotices.ReadShort();
    bool finished = true;
    if (code == kNoticeNotify)
      finished = m_pEnv->m_DataEnv.NotifyConnections(first, last);
    else if (code == kNoticeStart && !m_bStop)
      // Not on the way to the engine's end: its close of the connections is
      // asked or done already, and a connector started now would be left
      // running after the engine's quit, with nobody to close it.
      m_pEnv->m_DataEnv.StartConnectors(first, last);
    if (finished) {
      CbyteBuf rest;
      if (m_ConnectorNotices.GetLength() > 6)
        rest.SetData(m_ConnectorNotices.GetBuffer() + 6, m_ConnectorNotices.GetLength() - 6);
      m_ConnectorNotices.AssignBuf(rest);
    }
  } catch (...) {
    vx::LogCaught(u"CmScriptHost::ProcessConnectorNotices");
  }
  m_nGuard &= ~2u;
}

// ---- Module texts -----------------------------------------------------------------------------

void CmScriptHost::SetValue(const WCHAR* name, const WCHAR* text) {
  CbyteBuf pairs;
  pairs.WriteString(name);
  pairs.WriteString(text);
  CstrBuf wanted(name ? name : u"");
  m_ModuleTexts.SetReadPos(0);
  while (m_ModuleTexts.Remaining() > 0) {
    CstrBuf n(m_ModuleTexts.ReadString(u""));
    CstrBuf t(m_ModuleTexts.ReadString(u""));
    if (n.Equals(wanted.GetBuffer(), false)) continue;
    pairs.WriteString(n.GetBuffer());
    pairs.WriteString(t.GetBuffer());
  }
  m_ModuleTexts.AssignBuf(pairs);
}

void CmScriptHost::GetModuleText(const WCHAR* requested, CstrBuf& out) {
  out.Empty();
  CstrBuf name(requested ? requested : u"");
  name.Mid(2, name.GetLength());  // the "**" in front
  bool offered = false;
  m_ModuleTexts.SetReadPos(0);
  while (m_ModuleTexts.Remaining() > 0) {
    CstrBuf n(m_ModuleTexts.ReadString(u""));
    CstrBuf t(m_ModuleTexts.ReadString(u""));
    if (n.Equals(name.GetBuffer(), false)) {
      out.SetFromBuf(t);
      offered = true;
      break;
    }
  }
  if (!offered) m_pEnv->m_Host.ReadData(kObjModules, name.GetBuffer(), nullptr, &out, nullptr);
  if (out.IsEmpty()) out.SetText(u"Option Explicit");
}

// ---- Script engine events -------------------------------------------------------------------

void CmScriptHost::StopOverdueScript() {
  // A script that runs on after the session was asked to stop holds up the
  // shut-down, whose steps cannot run while the tick that called the script
  // is still on the stack. It gets the shut-down's wait for scripts, then
  // the engine stops it (the run ends with its error).
  if (!m_bStop || !m_pScript) {
    m_nStopSeen = 0;
    return;
  }
  const uint64_t now = vx::ClockNow();
  if (m_nStopSeen == 0) {
    m_nStopSeen = now ? now : 1;
  } else if (now - m_nStopSeen >= kWaitScriptMs) {
    m_pScript->PrepareUnload(VARIANT_TRUE);
  }
}

void CmScriptHost::DispatchWaiting(int max) {
  vx::reentry::CallUnderWay waiting;  // a wait inside a call: its pumps are nested ones
  MSG msg;
  for (int i = 0; i < max; ++i) {
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) || msg.message == WM_QUIT) return;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

HRESULT CmScriptHost::OnScriptEvent(DISPID id, DISPPARAMS* params) {
  try {
    UINT n = params ? params->cArgs : 0;
    switch (id) {
      case kScriptEventYield:
        DispatchWaiting(50);
        StopOverdueScript();
        return S_OK;
      case kScriptEventError:
        m_pEnv->OnScriptError();
        return S_OK;
      case kScriptEventModuleSource: {
        if (n < 3) return DISP_E_BADPARAMCOUNT;
        CstrBuf name, text;
        GetArgString(&params->rgvarg[2], name);
        GetModuleText(name.GetBuffer(), text);
        PutArgString(&params->rgvarg[1], text.GetBuffer());
        VARIANT no;
        VariantInit(&no);
        no.vt = VT_BOOL;
        no.boolVal = VARIANT_FALSE;
        PutArgVariant(&params->rgvarg[0], &no);
        return S_OK;
      }
      case kScriptEventDebugOutput: {
        if (n < 1) return DISP_E_BADPARAMCOUNT;
        CstrBuf text;
        GetArgString(&params->rgvarg[n - 1], text);
        LONG value = 0;
        if (n >= 2) {
          VARIANT v;
          VariantInit(&v);
          if (SUCCEEDED(VariantChangeType(&v, &params->rgvarg[n - 2], 0, VT_I4))) value = v.lVal;
          VariantClear(&v);
        }
        m_pEnv->DebugPrint(text.GetBuffer(), value);
        return S_OK;
      }
      default:
        return S_OK;
    }
  } catch (...) {
    return E_FAIL;
  }
}
