/*
 * Gives the data-connection tests an in-memory host. Records sit in a map, and a real script
 * engine asks an event sink for module sources taken from that map. The constructor builds COM,
 * the notice window, the engine and the sink in that order; the destructor lets the connections
 * close first and then takes the rest down. Connector notices reach a connection as window
 * messages, so they arrive only while the owning thread pumps, as PumpUntil and WaitAndPump do.
 */
#include "tests/data/DataEnvFake.h"

#include <chrono>
#include <functional>
#include <thread>

#include "platform/com/Com.h"
#include "platform/window/TestHarness.h"

namespace datatest {

namespace {

// Answers the script engine's requests for module sources from the stored
// macros ("**Name" is the macro Name).
class SourceSink : public vx::ComObject<SourceSink, IDispatch> {
 public:
  explicit SourceSink(FakeEnv* env) : m_env(env) {}
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    if (id != kScriptEventModuleSource) return S_OK;
    // IDispatch passes arguments last first: rgvarg[2] is the event's first argument, the module
    // name, rgvarg[1] the source text to replace and rgvarg[0] a flag.
    std::u16string name = p->rgvarg[2].bstrVal ? p->rgvarg[2].bstrVal : u"";
    if (name.rfind(u"**", 0) == 0) name = name.substr(2);
    // The loop goes on after a hit, so a name held in both tables ends with the screen's code; a
    // name in neither leaves the source as it came.
    for (int kind : {CioDataEnv::kTableMacros, CioDataEnv::kTableScreens}) {
      auto it = m_env->store.find({kind, name});
      if (it == m_env->store.end()) continue;
      SysFreeString(*p->rgvarg[1].pbstrVal);
      *p->rgvarg[1].pbstrVal = SysAllocString(it->second.code.c_str());
    }
    *p->rgvarg[0].pboolVal = VARIANT_FALSE;
    return S_OK;
  }

 private:
  FakeEnv* m_env;
};

LRESULT CALLBACK NoticeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* env = reinterpret_cast<FakeEnv*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages sent while the window is being created find no environment yet and take the default
  // path.
  if (env && msg == kIoMsgState) {
    // Bits 2 to 9 of wParam carry the connection index: 0x0D >> 2 gives 3. An index outside the
    // list yields null and the notice is dropped.
    if (CioDataConn* conn = env->Connection(static_cast<int>((wParam >> 2) & 0xFF))) conn->OnConnectorState(static_cast<LONG>(lParam));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

FakeEnv::FakeEnv() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Registered once per process, because a second environment registering the same class name
  // would fail.
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = NoticeProc;
    wc.lpszClassName = u"VxTestDataEnv";
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  window = CreateWindowExW(0, u"VxTestDataEnv", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  vx::script::CreateScriptEngine(IID_IScriptEngine2, reinterpret_cast<void**>(&engine));
  auto* sink = new SourceSink(this);
  m_sink = sink;
  vx::ComPtr<IConnectionPointContainer> cpc;
  vx::ComPtr<IConnectionPoint> cp;
  if (engine && SUCCEEDED(engine->QueryInterface(IID_IConnectionPointContainer, cpc.PutVoid())) &&
      SUCCEEDED(cpc->FindConnectionPoint(DIID_ScriptEngineEvents, cp.Put())))
    cp->Advise(sink, &m_cookie);
}

FakeEnv::~FakeEnv() {
  // Connections first: their windows end with a close request.
  for (auto& c : conns) c->ReleaseAndClose();
  // The windows can only close while this thread pumps. The connections stay in the list until
  // then, so a late notice still finds its object.
  PumpUntil([&] {
    for (auto& c : conns)
      if (c->GetWindow() && IsWindow(c->GetWindow())) return false;
    return true;
  });
  conns.clear();
  // Gives back the reference SetConnector took for each map entry.
  for (auto& [name, connector] : connectors) connector->Release();
  if (engine) {
    vx::ComPtr<IConnectionPointContainer> cpc;
    vx::ComPtr<IConnectionPoint> cp;
    // The sink comes off before Finish, so the engine cannot call it while shutting down.
    if (SUCCEEDED(engine->QueryInterface(IID_IConnectionPointContainer, cpc.PutVoid())) &&
        SUCCEEDED(cpc->FindConnectionPoint(DIID_ScriptEngineEvents, cp.Put())))
      cp->Unadvise(m_cookie);
    VARIANT_BOOL done;
    engine->Finish(&done);
    engine->Release();
  }
  m_sink->Release();
  DestroyWindow(window);
  CoUninitialize();
}

CioDataConn& FakeEnv::AddConnection(const std::u16string& record) {
  int n = static_cast<int>(conns.size());
  Store(kTableSysFile, u"DataConn" + Utf8ToUtf16(std::to_string(n)), record);
  // The record is stored before Load, which gets only the number. The returned reference stays
  // valid when the list grows, since the list holds pointers.
  conns.push_back(std::make_unique<CioDataConn>(this));
  conns.back()->Load(n);
  return *conns.back();
}

void FakeEnv::Store(int tableKind, const std::u16string& id, const std::u16string& record, const std::u16string& code,
                    int type) {
  store[{tableKind, id}] = Stored{record, code, type};
}

bool FakeEnv::AddGlobal(const std::u16string& name, IDispatch* object) {
  // The name travels inside the key: "DB" becomes "-DB.".
  BSTR key = SysAllocString((u"-" + name + u".").c_str());
  VARIANT_BOOL ok = VARIANT_FALSE;
  engine->AddExtension(key, object, &ok);
  SysFreeString(key);
  return ok != VARIANT_FALSE;
}

bool FakeEnv::ReadData(int tableKind, const WCHAR* id, CstrBuf* record, CstrBuf* code) {
  // Emptied before the lookup, so a miss never leaves a caller with old text.
  if (record) record->Empty();
  if (code) code->Empty();
  auto it = store.find({tableKind, id ? id : u""});
  if (it == store.end()) return false;
  if (record) record->SetText(it->second.record.c_str());
  if (code) code->SetText(it->second.code.c_str());
  return true;
}

bool FakeEnv::GetType(const WCHAR* id, int& type, int& tableKind) {
  type = tableKind = 0;
  // Macros come first here, so a name in both tables reports the macro's type.
  for (int kind : {kTableMacros, kTableScreens}) {
    auto it = store.find({kind, id ? id : u""});
    if (it == store.end()) continue;
    type = it->second.type;
    tableKind = kind;
    return true;
  }
  return false;
}

// Items are numbered from 1 in the order they were queued.
bool FakeEnv::WriteQueue(const WCHAR* id, const WCHAR* queue, const CbyteBuf& bytes, LONG& seqNo) {
  seqNo = 0;
  if (queueFails) return false;
  const BYTE* b = bytes.GetBuffer();
  queued.push_back({id, queue, std::vector<unsigned char>(b, b + bytes.GetLength())});
  seqNo = static_cast<LONG>(queued.size());
  return true;
}

IioThread* FakeEnv::GetConnector(const WCHAR* library) {
  auto it = connectors.find(library);
  // The pointer is lent: no reference is added for the caller.
  return it == connectors.end() ? nullptr : it->second;
}

void FakeEnv::SetConnector(const WCHAR* library, IioThread* connector) {
  // Taken before the old reference is released, so setting the same connector again cannot drop
  // its last one.
  connector->AddRef();
  if (IioThread* old = GetConnector(library)) old->Release();
  connectors[library] = connector;
}

void FakeEnv::AddError(const WCHAR* source, const WCHAR* item, const WCHAR* text) {
  errors.push_back(std::u16string(source ? source : u"") + u"|" + (item ? item : u"") + u"|" + (text ? text : u""));
}

// The engine's path names the macro module and its Transaction signature;
// the procedure is the module's Transaction function.
CioDataEnv::RunResult FakeEnv::RunProcedure(const WCHAR* path, SAFEARRAY* params, VARIANT* result) {
  std::u16string p = path ? path : u"";
  // "Mod|signature" gives "Mod"; without a bar, find returns npos and substr keeps the whole path.
  std::u16string module = p.substr(0, p.find(u'|'));
  VARIANT_BOOL loaded = VARIANT_FALSE;
  BSTR name = SysAllocString(module.c_str());
  engine->IsModuleLoaded(name, &loaded);
  if (!loaded) engine->LoadModule(name, &loaded);
  SysFreeString(name);
  if (!loaded) return kNoProcedure;
  BSTR procPath = SysAllocString((module + u"|Transaction").c_str());
  vx::ComPtr<IScriptProcedure> proc;
  engine->GetProcedure(procPath, proc.Put());
  SysFreeString(procPath);
  if (!proc) return kNoProcedure;
  return SUCCEEDED(proc->CallValue(params, result)) ? kRan : kFailed;
}

void FakeEnv::WaitAndPump(DWORD ms) {
  // With no handles to wait for, only a message or the timeout ends the wait.
  MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
  vx::wintest::RunUntilIdle();
}

bool FakeEnv::IsModuleLoaded(const WCHAR* name) {
  VARIANT_BOOL loaded = VARIANT_FALSE;
  BSTR b = SysAllocString(name);
  engine->IsModuleLoaded(b, &loaded);
  SysFreeString(b);
  return loaded != VARIANT_FALSE;
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The condition is tested before the deadline, so one already met succeeds even with ms 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    vx::wintest::RunUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace datatest
