/*
 * Drives a script engine through whichever of three COM interfaces it answers, behind one set of
 * methods. Attach queries for them and records the kind it got; Common turns that kind into the
 * shared base pointer, or null while nothing is attached. The methods set a default result, then
 * run the engine through Call, so without an engine the caller simply gets that default. Setting
 * the script and handling modules by index differ between the interfaces, so those methods look at
 * the kind and use the typed pointer.
 */
#include "engine/runtime/CmScriptEngine.h"

#include "common/Check.h"

namespace {

// Texts handed in: a BSTR copy for the call's duration.
class InText {
 public:
  // A null text reaches the engine as an empty string.
  explicit InText(const WCHAR* text) : m_b(SysAllocString(text ? text : u"")) {}
  ~InText() { SysFreeString(m_b); }
  InText(const InText&) = delete;
  InText& operator=(const InText&) = delete;
  // Lends the BSTR without giving it away. An InText built in an argument list lives until that
  // call returns, so the engine must copy what it wants to keep.
  operator BSTR() const { return m_b; }

 private:
  BSTR m_b;
};

// Runs one engine call: a null interface or an exception from the call gives
// the caller's default, which the out-parameter already holds.
template <class Fn>
void Call(IScriptEngineCommon* engine, Fn&& fn) {
  // The HRESULT of the engine call is dropped here; a failed call shows only in what it left in
  // the out-parameter.
  if (engine) vx::GuardLog(u"CmScriptEngine::Call", [&] { fn(engine); });
}

}  // namespace

CmScriptEngine::CmScriptEngine(IUnknown* engine) { Attach(engine); }

CmScriptEngine::~CmScriptEngine() {
  m_pBasicAlt.Reset();
  m_pBasic.Reset();
  m_pIndexed.Reset();
}

void CmScriptEngine::ReleaseAll() {
  // The kind goes first: a call that comes back in while a pointer is being released then finds no
  // engine.
  m_nKind = kNone;
  m_pBasic.Reset();
  m_pIndexed.Reset();
  m_pBasicAlt.Reset();
}

// The old engine is let go before the new one is queried, so the caller must hold its own
// reference to `engine`. Null, or an object that answers none of the interfaces, leaves this
// detached.
bool CmScriptEngine::Attach(IUnknown* engine) {
  ReleaseAll();
  if (!engine) return false;
  // An engine that answers several versions is taken in the first one asked for.
  if (SUCCEEDED(engine->QueryInterface(IID_IScriptEngine1, m_pBasic.PutVoid())) && m_pBasic) {
    m_nKind = kBasic;
  } else if (SUCCEEDED(engine->QueryInterface(IID_IScriptEngine3, m_pBasicAlt.PutVoid())) && m_pBasicAlt) {
    m_nKind = kBasicAlt;
  } else if (SUCCEEDED(engine->QueryInterface(IID_IScriptEngine2, m_pIndexed.PutVoid())) && m_pIndexed) {
    m_nKind = kIndexed;
  }
  return m_nKind != kNone;
}

IScriptEngineCommon* CmScriptEngine::Common() const {
  switch (m_nKind) {
    case kBasic:
      return m_pBasic.Get();
    case kBasicAlt:
      return m_pBasicAlt.Get();
    case kIndexed:
      return m_pIndexed.Get();
    default:
      return nullptr;
  }
}

bool CmScriptEngine::AddExtension(const WCHAR* name, IDispatch* object) {
  VARIANT_BOOL added = VARIANT_FALSE;
  Call(Common(), [&](IScriptEngineCommon* e) { e->AddExtension(InText(name), object, &added); });
  // VARIANT_TRUE is -1, not 1, so results are tested against VARIANT_FALSE.
  return added != VARIANT_FALSE;
}

void CmScriptEngine::DisableCommands(const WCHAR* names) {
  Call(Common(), [&](IScriptEngineCommon* e) { e->DisableCommands(InText(names)); });
}

void CmScriptEngine::SetScript(const WCHAR* text) {
  Call(Common(), [&](IScriptEngineCommon*) {
    InText t(text);
    // The last branch can only mean kBasicAlt: for kNone, Common gives null and this body never
    // runs. An indexed engine takes the text at index 0.
    if (m_nKind == kIndexed)
      m_pIndexed->SetScript(0, t);
    else if (m_nKind == kBasic)
      m_pBasic->SetScript(t);
    else
      m_pBasicAlt->SetScript(t);
  });
}

// `*procedure` must be null on entry: it is not cleared here, and the return value only tests it
// after the call.
bool CmScriptEngine::GetProcedure(const WCHAR* path, IScriptProcedure** procedure) {
  if (!procedure) return false;
  Call(Common(), [&](IScriptEngineCommon* e) { e->GetProcedure(InText(path), procedure); });
  return *procedure != nullptr;
}

// As with GetProcedure, `*binding` must come in null for the result to mean anything.
bool CmScriptEngine::BindEvents(const WCHAR* path, IDispatch* holder, IDispatch** binding) {
  if (!binding) return false;
  Call(Common(), [&](IScriptEngineCommon* e) { e->BindEvents(InText(path), holder, binding); });
  return *binding != nullptr;
}

bool CmScriptEngine::IsModuleLoaded(const WCHAR* name) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  Call(Common(), [&](IScriptEngineCommon* e) { e->IsModuleLoaded(InText(name), &yes); });
  return yes != VARIANT_FALSE;
}

bool CmScriptEngine::LoadModule(const WCHAR* name) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  Call(Common(), [&](IScriptEngineCommon* e) { e->LoadModule(InText(name), &yes); });
  return yes != VARIANT_FALSE;
}

bool CmScriptEngine::UnloadModuleByName(const WCHAR* name) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  Call(Common(), [&](IScriptEngineCommon* e) { e->UnloadModuleByName(InText(name), &yes); });
  return yes != VARIANT_FALSE;
}

bool CmScriptEngine::RemoveExtensions(const WCHAR* scope) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  Call(Common(), [&](IScriptEngineCommon* e) { e->RemoveExtensions(InText(scope), &yes); });
  return yes != VARIANT_FALSE;
}

LONG CmScriptEngine::GetErrorLine() {
  LONG line = 0;
  Call(Common(), [&](IScriptEngineCommon* e) { e->GetErrorLine(&line); });
  return line;
}

void CmScriptEngine::GetErrorText(CstrBuf& out) {
  BSTR* slot = out.BstrRef(true);
  Call(Common(), [&](IScriptEngineCommon* e) { e->GetErrorText(slot); });
  // The engine wrote through the slot rather than through CstrBuf's own methods, so Sync follows,
  // even when the call threw.
  out.Sync();
}

bool CmScriptEngine::CallersLine(CstrBuf& out) {
  BSTR* slot = out.BstrRef(true);
  Call(Common(), [&](IScriptEngineCommon* e) { e->Evaluate(InText(u"CallersLine(-1)"), slot); });
  out.Sync();
  return true;
}

bool CmScriptEngine::IsIdle() {
  // Idle is the default, so a missing engine does not hold up a caller that waits for it.
  VARIANT_BOOL idle = VARIANT_TRUE;
  Call(Common(), [&](IScriptEngineCommon* e) {
    // A failing call may already have written to `idle`, so the default is put back.
    if (FAILED(e->IsIdle(&idle))) idle = VARIANT_TRUE;
  });
  return idle != VARIANT_FALSE;
}

void CmScriptEngine::PrepareUnload(bool force) {
  Call(Common(), [&](IScriptEngineCommon* e) { e->PrepareUnload(force ? VARIANT_TRUE : VARIANT_FALSE); });
}

bool CmScriptEngine::Finish() {
  // Unlike IsIdle, the default here is the negative answer: no engine reports not done.
  VARIANT_BOOL done = VARIANT_FALSE;
  Call(Common(), [&](IScriptEngineCommon* e) { e->Finish(&done); });
  return done != VARIANT_FALSE;
}

void CmScriptEngine::SetDebugMode(bool on) {
  Call(Common(), [&](IScriptEngineCommon* e) { e->SetDebugMode(on ? VARIANT_TRUE : VARIANT_FALSE); });
}

void CmScriptEngine::DebugCommand(CstrBuf& text, LONG command) {
  // The text's own slot is passed instead of an InText copy, so the engine can replace the text in
  // place.
  BSTR* slot = text.BstrRef(false);
  Call(Common(), [&](IScriptEngineCommon* e) { e->DebugCommand(slot, command); });
  text.Sync();
}

SHORT CmScriptEngine::ModuleCount() {
  SHORT count = 0;
  if (m_nKind == kIndexed) Call(Common(), [&](IScriptEngineCommon*) { m_pIndexed->ModuleCount(&count); });
  return count;
}

bool CmScriptEngine::SelectModule(SHORT index) {
  // Engines without indexed modules have nothing to select, which counts as success: for kBasic,
  // ModuleCount gives 0 and SelectModule(3) gives true. For kIndexed the answer is the engine's,
  // false by default.
  if (m_nKind != kIndexed) return true;
  VARIANT_BOOL yes = VARIANT_FALSE;
  Call(Common(), [&](IScriptEngineCommon*) { m_pIndexed->SelectModule(index, &yes); });
  return yes != VARIANT_FALSE;
}

bool CmScriptEngine::UnloadModule(SHORT index) {
  if (m_nKind != kIndexed) return true;
  VARIANT_BOOL yes = VARIANT_FALSE;
  Call(Common(), [&](IScriptEngineCommon*) { m_pIndexed->UnloadModule(index, &yes); });
  return yes != VARIANT_FALSE;
}

void CmScriptEngine::SetModuleName(SHORT index, const WCHAR* name) {
  if (m_nKind != kIndexed) return;
  Call(Common(), [&](IScriptEngineCommon*) { m_pIndexed->SetModuleName(index, InText(name)); });
}
