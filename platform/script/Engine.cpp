/*
 * Keeps everything one script host needs between calls: the loaded modules, the named cells that
 * compiled code refers to, and the objects, functions and classes the host registers. Source text
 * is compiled into a Module, whose public symbols are then published as Providers on the cells;
 * host registrations put Providers on the same cells, and a cell picks its active Provider again
 * after an add or a removal. Procedures and debugger expressions run on a single Vm, whose error
 * state the Err object exposes. A module taken out while the Vm runs is parked in retired_ and
 * freed once the Vm is idle. The base module at index 1 can be replaced but not unloaded, so there
 * is a module to fall back on.
 */
#include "platform/script/Engine.h"

#include <cmath>
#include <cstring>

#include "platform/com/Activation.h"
#include "platform/com/Dispatch.h"
#include "platform/kernel/Clock.h"
#include "platform/script/Collection.h"
#include "platform/script/Compiler.h"
#include "platform/script/Errors.h"
#include "platform/script/Lexer.h"
#include "platform/script/ScriptEngine.h"
#include "platform/script/VarOps.h"

namespace vx::script {
namespace {

// Widens char by char, which is valid because the text holds only ASCII digits and a sign. 24
// bytes fit a 64-bit long: at most 20 characters and the terminator.
std::u16string Utf16OfInt(long v) {
  char buf[24];
  snprintf(buf, sizeof buf, "%ld", v);
  return std::u16string(buf, buf + strlen(buf));
}

// Expects a folded key. These are the methods of IUnknown and IDispatch, which a type description
// may list next to the object's own members; without this filter they would become global
// functions of the script.
bool IsDispatchPlumbing(const std::u16string& key) {
  return key == u"queryinterface" || key == u"addref" || key == u"release" || key == u"gettypeinfocount" ||
         key == u"gettypeinfo" || key == u"getidsofnames" || key == u"invoke";
}

// Gives an empty string when there is no name. MEMBERID_NIL asks for the name of the type itself.
// SysFreeString accepts null, so the failure path needs no branch of its own.
std::u16string DocName(ITypeInfo* ti, MEMBERID id) {
  BSTR b = nullptr;
  std::u16string r;
  if (SUCCEEDED(ti->GetDocumentation(id, &b, nullptr, nullptr, nullptr)) && b) r.assign(StrView(b));
  SysFreeString(b);
  return r;
}

// The Err object: its state is the evaluator's.
class ErrObject : public vx::DispatchObject<ErrObject> {
 public:
  // Defined after the class, since the member table it refers to takes the addresses of the
  // methods below.
  static const vx::DispInterface kDispInterface;
  explicit ErrObject(Vm* vm) : vm_(vm) {}

  HRESULT GetNumber(LONG* out) {
    *out = vm_->Err().number;
    return S_OK;
  }
  HRESULT PutNumber(LONG v) {
    vm_->Err().number = v;
    return S_OK;
  }
  HRESULT GetDescription(BSTR* out) { return Text(vm_->Err().description, out); }
  HRESULT PutDescription(BSTR v) {
    vm_->Err().description.assign(StrView(v));
    return S_OK;
  }
  HRESULT GetSource(BSTR* out) { return Text(vm_->Err().source, out); }
  HRESULT PutSource(BSTR v) {
    vm_->Err().source.assign(StrView(v));
    return S_OK;
  }
  HRESULT GetHelpFile(BSTR* out) { return Text(vm_->Err().helpFile, out); }
  HRESULT PutHelpFile(BSTR v) {
    vm_->Err().helpFile.assign(StrView(v));
    return S_OK;
  }
  HRESULT GetHelpContext(LONG* out) {
    *out = vm_->Err().helpContext;
    return S_OK;
  }
  HRESULT PutHelpContext(LONG v) {
    vm_->Err().helpContext = v;
    return S_OK;
  }
  // Reads as 0 in every case; no field of the error state stands behind it, and the table has no
  // Put for it.
  HRESULT GetLastDllError(LONG* out) {
    *out = 0;
    return S_OK;
  }
  HRESULT Clear() {
    vm_->Err().Clear();
    return S_OK;
  }
  // Source and description are converted before the error state is touched, so a type mismatch
  // there leaves Err as it was. The error itself travels back through call.Raise, not through a
  // write to number or description here.
  HRESULT Raise(vx::DispCall& call, LONG number, VARIANT* source, VARIANT* description, VARIANT* helpFile,
                VARIANT* helpContext) {
    std::u16string desc, src;
    // An argument left out and one that holds Empty are treated alike. Deref looks through a
    // by-reference argument, so an Empty variable counts too.
    if (!IsMissing(*description) && Deref(*description).vt != VT_EMPTY) {
      if (ToText(*description, &desc)) return DISP_E_TYPEMISMATCH;
    } else {
      desc = ErrorDescription(number);
    }
    if (!IsMissing(*source) && Deref(*source).vt != VT_EMPTY)
      if (ToText(*source, &src)) return DISP_E_TYPEMISMATCH;
    ErrState& e = vm_->Err();
    // The help fields go straight into the error state, because call.Raise below carries only a
    // code, a text and a source.
    if (!IsMissing(*helpFile)) ToText(*helpFile, &e.helpFile);
    if (!IsMissing(*helpContext)) ToLong(*helpContext, &e.helpContext);
    // Zero means "no error" and cannot be raised, so error 5 is raised in its place with its own
    // standard text; a description given by the script is not used, its source is.
    if (number == 0) return call.Raise(static_cast<HRESULT>(0x800A0005), ErrorDescription(5).c_str(), src.c_str());
    // Plain script numbers 1..65535 are packed into an HRESULT: 13 becomes 0x800A000D. Anything
    // else, such as the negative value of 0x80004005, is taken to be an HRESULT already and passes
    // unchanged.
    const HRESULT code = number > 0 && number < 65536 ? static_cast<HRESULT>(0x800A0000u | static_cast<uint32_t>(number))
                                                        : static_cast<HRESULT>(number);
    return call.Raise(code, desc.c_str(), src.c_str());
  }

 private:
  // The caller owns the returned BSTR. The length is passed explicitly, so embedded nulls survive,
  // and an empty string still gives a non-null BSTR; null therefore means out of memory and
  // nothing else.
  static HRESULT Text(const std::u16string& s, BSTR* out) {
    *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  // Borrowed from the Engine that creates this object; it must be alive whenever a member is
  // called.
  Vm* vm_;
};

// Get and Put of one property share an id. Id 0 is COM's default member, so the object used as a
// plain value stands for Number. The signature texts must follow the order of the C++ parameters:
// the four Optional ones of Raise match its four VARIANT pointers.
constexpr vx::DispMember kErrMembers[] = {
    vx::Get<&ErrObject::GetNumber>(0, u"Number As Long"),
    vx::Put<&ErrObject::PutNumber>(0, u"Number As Long"),
    vx::Get<&ErrObject::GetDescription>(1, u"Description As String"),
    vx::Put<&ErrObject::PutDescription>(1, u"Description As String"),
    vx::Get<&ErrObject::GetSource>(2, u"Source As String"),
    vx::Put<&ErrObject::PutSource>(2, u"Source As String"),
    vx::Get<&ErrObject::GetHelpFile>(3, u"HelpFile As String"),
    vx::Put<&ErrObject::PutHelpFile>(3, u"HelpFile As String"),
    vx::Get<&ErrObject::GetHelpContext>(4, u"HelpContext As Long"),
    vx::Put<&ErrObject::PutHelpContext>(4, u"HelpContext As Long"),
    vx::Get<&ErrObject::GetLastDllError>(5, u"LastDllError As Long"),
    vx::Method<&ErrObject::Raise>(
        6, u"Raise(Number As Long, Optional Source, Optional Description, Optional HelpFile, Optional HelpContext)"),
    vx::Method<&ErrObject::Clear>(7, u"Clear()"),
};

}  // namespace

const vx::DispInterface ErrObject::kDispInterface{"{6C1E2F3A-9B7D-4E21-8A55-3D2F7C1B9E04}"_guid, u"ErrObject",
                                                  kErrMembers};

// The base module goes in first, so modules_[0] exists from here on; Evaluate falls back to it
// when no script frame is active.
Engine::Engine() : vm_(std::make_unique<Vm>(this)) {
  auto base = std::make_unique<Module>();
  base->name = u"**None";
  base->key = FoldName(base->name);
  modules_.push_back(std::move(base));
  Compile(modules_[0].get(), u"Option Explicit");
}

// Modules are unpublished while both they and the cells are alive, since RemoveProvider reaches
// the cell through the Provider. The pointers in extensions_ are not owned: the cells own the
// Providers.
Engine::~Engine() {
  evalCache_.clear();
  for (auto& m : modules_) Unpublish(m.get());
  modules_.clear();
  retired_.clear();
  extensions_.clear();
}

// ---- cells --------------------------------------------------------------------------------

Cell* Engine::GlobalCell(const std::u16string& key, const std::u16string& name) {
  // Asking for a cell creates it, even before anything defines the name. The map holds it by
  // unique_ptr, so its address stays put while the map grows and Providers can keep a plain
  // pointer to it. The first request fixes the spelling in name.
  auto& slot = globals_[key];
  if (!slot) {
    slot = std::make_unique<Cell>();
    slot->name = name;
  }
  return slot.get();
}

// The same create-on-demand rule with one table per scope, so a name registered for one module
// stays apart from a global with the same key. Both keys must be folded.
Cell* Engine::ScopedCell(const std::u16string& moduleKey, const std::u16string& key, const std::u16string& name) {
  auto& slot = scoped_[moduleKey][key];
  if (!slot) {
    slot = std::make_unique<Cell>();
    slot->name = name;
  }
  return slot.get();
}

// Uses find, so a mere question creates no cell. A cell with no active Provider counts as
// undefined, and no late lookup is tried.
bool Engine::NameDefined(const std::u16string& moduleKey, const std::u16string& key) const {
  if (auto s = scoped_.find(moduleKey); s != scoped_.end()) {
    if (auto c = s->second.find(key); c != s->second.end() && c->second->active) return true;
  }
  auto g = globals_.find(key);
  return g != globals_.end() && g->second->active;
}

// Searches in module order and the first match wins. A symbol with the right key but another kind,
// or a private one, does not end the search. On failure *where is left untouched.
const Symbol* Engine::FindPublicSymbol(const std::u16string& key, Symbol::Kind kind, Module** where) const {
  for (const auto& m : modules_) {
    auto s = m->symbols.find(key);
    if (s == m->symbols.end() || s->second.kind != kind || !s->second.isPublic) continue;
    if (where) *where = m.get();
    return &s->second;
  }
  return nullptr;
}

// Publish skips enumerations, so no cell knows them and the modules' symbol tables have to be
// searched.
bool Engine::PublicEnumDefined(const std::u16string& key) const {
  return FindPublicSymbol(key, Symbol::EnumSym) != nullptr;
}

// The name is folded here, but scope must arrive folded already; an empty scope means global.
Cell* Engine::CellFor(const std::u16string& scope, const std::u16string& name) {
  std::u16string key = FoldName(name);
  return scope.empty() ? GlobalCell(key, name) : ScopedCell(scope, key, name);
}

// The cell takes ownership. A caller that must find the Provider again saves the raw pointer
// before moving it in, as Publish and the extension methods do. seq records the order of
// registration.
void Engine::AddProvider(Cell* cell, std::unique_ptr<Provider> p) {
  p->seq = ++seq_;
  p->cell = cell;
  cell->providers.push_back(std::move(p));
  cell->Pick();
}

// Frees p, so the cell is read from it first and the caller's pointer is dead afterwards. Pick has
// to follow at once, because the cell's active Provider may be the one just erased. The cell
// itself stays, so references to it remain valid.
void Engine::RemoveProvider(Provider* p) {
  Cell* cell = p->cell;
  auto& v = cell->providers;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it->get() == p) {
      v.erase(it);
      break;
    }
  }
  cell->Pick();
}

// Last resort for a name without a definition: asks the unscoped function objects for it by name,
// which also reaches objects that offer no type information. The first object that knows the name
// wins and gets a Provider.
Provider* Engine::LateLookup(Cell* cell) {
  if (!cell || cell->lateLookupDone) return cell ? cell->active : nullptr;
  // Set before the search, so a miss is remembered as well and the objects are not asked on each
  // use. AddGlobalFunctions and RemoveExtensions reset the flag on global cells when the set of
  // objects changes.
  cell->lateLookupDone = true;
  for (auto& [scope, obj] : functionObjects_) {
    if (!scope.empty()) continue;
    DISPID id = LookupName(obj.Get(), cell->name);
    if (id == DISPID_UNKNOWN) continue;
    auto p = std::make_unique<Provider>();
    p->kind = Provider::MethodDef;
    // Names that come from the host carry rank 1, while Publish gives module symbols rank 2.
    p->rank = 1;
    p->disp = obj;
    p->dispid = id;
    Provider* raw = p.get();
    AddProvider(cell, std::move(p));
    // Listed under the empty scope, so a full RemoveExtensions takes it away again, while removing
    // one named scope leaves it.
    extensions_.emplace_back(std::u16string(), raw);
    return cell->active;
  }
  return cell->active;
}

// ---- modules --------------------------------------------------------------------------------

void Engine::SetError(int line, const std::u16string& text) {
  errorLine_ = line;
  errorText_ = text;
}

// Only compiles; publishing is left to the caller. SetScript and LoadModuleSource pass a new
// Module that is not in modules_ yet and drop it on failure, so a bad text does not disturb what
// is loaded.
bool Engine::Compile(Module* m, const std::u16string& text) {
  ModuleAst ast;
  CompileError err;
  if (!ParseModule(text, &ast, &err) || !CompileModule(ast, m, this, &err)) {
    SetError(err.line, err.text);
    return false;
  }
  return true;
}

// Puts each public symbol, enumerations apart, on its global cell. The raw pointers kept in
// m->published are what Unpublish later uses to take them off again.
void Engine::Publish(Module* m) {
  for (const auto& [key, sym] : m->symbols) {
    if (!sym.isPublic || sym.kind == Symbol::EnumSym) continue;
    auto p = std::make_unique<Provider>();
    p->rank = 2;
    p->module = m;
    switch (sym.kind) {
      case Symbol::VarSym:
        p->kind = Provider::VarDef;
        // Points into the module's own storage, so the elements of vars must not move while the
        // module is published. A constant, by contrast, is copied into the Provider.
        p->var = &m->vars[sym.index];
        p->vt = m->varInfo[sym.index].vt;
        break;
      case Symbol::ConstSym:
        p->kind = Provider::ConstDef;
        CopyValue(p->value, *m->consts[sym.index]);
        break;
      case Symbol::ProcSym:
        p->kind = Provider::ProcDef;
        p->proc = m->procs[sym.index].get();
        break;
      default: continue;
    }
    Provider* raw = p.get();
    // A procedure passes on the spelling from its source; for variables and constants only the
    // folded key is at hand. It matters just when the cell is new.
    const std::u16string& name = sym.kind == Symbol::ProcSym ? m->procs[sym.index]->name : key;
    AddProvider(GlobalCell(key, name), std::move(p));
    m->published.push_back(raw);
  }
}

// The pointers are dead once the loop is done; clearing the list makes a second call harmless.
void Engine::Unpublish(Module* m) {
  for (Provider* p : m->published) RemoveProvider(p);
  m->published.clear();
}

// Takes ownership. With the Vm idle the module is destroyed on return. With the Vm running, a
// frame may still be executing one of its procedures, so it waits in retired_ until Call, Evaluate
// or Finish finds the Vm idle.
void Engine::Retire(std::unique_ptr<Module> m) {
  Unpublish(m.get());
  // Cached expressions are keyed by the address of a procedure or module. A later allocation could
  // get the same address, so entries must not outlive the module.
  evalCache_.clear();
  if (vm_->Running()) {
    retired_.push_back(std::move(m));
  }
}

Module* Engine::FindModule(const std::u16string& name) const {
  // Callers that ask often (event bindings) keep the key folded already: a
  // key matches itself without a folded copy being made.
  for (const auto& m : modules_)
    if (m->key == name) return m.get();
  // Second try with the name folded, and a third with the "**" prefix added: "Main" is looked up
  // as "main" and then as "**main". A name that already starts with "**" skips the third.
  std::u16string key = FoldName(name);
  for (const auto& m : modules_)
    if (m->key == key) return m.get();
  if (key.compare(0, 2, u"**") != 0) {
    key = u"**" + key;
    for (const auto& m : modules_)
      if (m->key == key) return m.get();
  }
  return nullptr;
}

// Indexes are 1-based here, so index 1 is modules_[0], the base module.
bool Engine::SelectModule(int index) {
  if (index < 1 || index > ModuleCount()) return false;
  selected_ = index;
  return true;
}

// Index 1 is refused, which keeps the base module in place. The module leaves the list before it
// is retired, so no search by name can find it any more while it is being taken down.
bool Engine::UnloadModuleAt(int index) {
  if (index < 2 || index > ModuleCount()) return false;
  auto m = std::move(modules_[static_cast<size_t>(index - 1)]);
  modules_.erase(modules_.begin() + (index - 1));
  // Counts changes to the module list and to module names, so that a remembered lookup can be seen
  // to be out of date.
  ++moduleGeneration_;
  Retire(std::move(m));
  // Keeps the selection in range: with 3 modules and the third selected, unloading one moves the
  // selection to 2.
  if (selected_ > ModuleCount()) selected_ = ModuleCount();
  return true;
}

bool Engine::UnloadModuleByName(const std::u16string& name) {
  Module* m = FindModule(name);
  if (!m) return false;
  // Starts at 1 to pass over the base module; asking for it by name gives false.
  for (size_t i = 1; i < modules_.size(); ++i)
    if (modules_[i].get() == m) return UnloadModuleAt(static_cast<int>(i + 1));
  return false;
}

// An index out of range is ignored. Nothing needs publishing again, because global cells are keyed
// by symbol and not by module name.
void Engine::SetModuleName(int index, const std::u16string& name) {
  if (index < 1 || index > ModuleCount()) return;
  Module* m = modules_[static_cast<size_t>(index - 1)].get();
  m->name = name;
  m->key = FoldName(name);
  ++moduleGeneration_;
}

// Replaces the selected module. The new text is compiled first and swapped in only on success, so
// after an error the old module is still loaded and published. On success the script starts with a
// new Module, and the old variables go with the old one.
bool Engine::SetScript(const std::u16string& text) {
  const size_t at = static_cast<size_t>(selected_ - 1);
  Module* old = modules_[at].get();
  auto m = std::make_unique<Module>();
  m->name = old->name;
  m->key = old->key;
  if (!Compile(m.get(), text)) {
    if (events_) events_->ErrorRaised();
    return false;
  }
  auto previous = std::move(modules_[at]);
  modules_[at] = std::move(m);
  ++moduleGeneration_;
  // The old Providers have to leave the cells before the new ones arrive; otherwise a name defined
  // in both versions would have two for a while.
  Retire(std::move(previous));
  Publish(modules_[at].get());
  return true;
}

// A module already loaded counts as success and its source is not requested again. Otherwise the
// text comes from the event sink; without a sink nothing can be loaded this way.
bool Engine::LoadModule(const std::u16string& name) {
  if (IsModuleLoaded(name)) return true;
  std::u16string text;
  if (!events_ || !events_->ModuleSource(name, &text)) {
    SetError(0, u"No source for module " + name);
    if (events_) events_->ErrorRaised();
    return false;
  }
  return LoadModuleSource(name, text);
}

bool Engine::LoadModuleSource(const std::u16string& name, const std::u16string& text) {
  if (IsModuleLoaded(name)) return true;
  if (modules_.size() >= 32000) {
    SetError(0, u"Too many modules");
    return false;
  }
  auto m = std::make_unique<Module>();
  m->name = name;
  m->key = FoldName(name);
  if (!Compile(m.get(), text)) {
    if (events_) events_->ErrorRaised();
    return false;
  }
  // Publishing before the push is fine: moving the unique_ptr into the list does not move the
  // Module, so the Providers' pointers into it stay valid.
  Publish(m.get());
  modules_.push_back(std::move(m));
  ++moduleGeneration_;
  return true;
}

// An empty name checks all modules and stops at the first that fails. A name that matches no
// module passes.
bool Engine::CheckNames(const std::u16string& name) {
  if (!name.empty()) {
    Module* m = FindModule(name);
    return !m || CheckModuleNames(m);
  }
  for (const auto& m : modules_)
    if (!CheckModuleNames(m.get())) return false;
  return true;
}

bool Engine::CheckModuleNames(Module* m) {
  const CellRef* first = nullptr;
  for (const CellRef& ref : m->cellRefs) {
    // A reference without a positive line has no place to report and is skipped. LateLookup comes
    // last because it asks the host's objects, and a hit there leaves a Provider on the cell.
    if (ref.line <= 0 || ref.Active() || LateLookup(ref.global)) continue;
    if (!first || ref.line < first->line) first = &ref;
  }
  if (!first) return true;
  SetError(first->line, first->explicitVar ? u"Variable not defined" : u"Sub or Function not defined");
  return false;
}

// ---- host objects -------------------------------------------------------------------------

bool Engine::AddExtension(const std::u16string& name, IDispatch* obj) {
  // The text decides what obj becomes. "**Mod|Doc" splits into the folded scope "**mod" and the
  // rest "Doc"; without the "**" and the bar the scope is empty, meaning global. The rest then
  // selects global functions (empty), a class, an init object, a type library or a named object.
  std::u16string scope;
  std::u16string rest = name;
  if (rest.size() >= 2 && rest[0] == u'*' && rest[1] == u'*') {
    size_t bar = rest.find(u'|');
    if (bar != std::u16string::npos) {
      scope = FoldName(rest.substr(0, bar));
      rest = rest.substr(bar + 1);
    }
  }
  if (rest.empty()) return obj && AddGlobalFunctions(obj, scope);
  if (rest == u"~" || rest == u"=" || rest == u"*") return obj && AddClass(obj, scope);
  if (rest[0] == u'^') {
    std::u16string body = rest.substr(1);
    // For "^Lib.Widget.Init" the ending is checked on the folded copy, but the class name
    // "Lib.Widget" is cut from the unfolded one to keep its spelling. A bare ".Init" with no class
    // is refused.
    const std::u16string tail = u".init";
    std::u16string folded = FoldName(body);
    if (folded.size() <= tail.size() || folded.compare(folded.size() - tail.size(), tail.size(), tail) != 0) return false;
    std::u16string cls = body.substr(0, body.size() - tail.size());
    // The entry may be made here before the class is registered; AddClass then fills in the other
    // fields and leaves wantsInit and init alone. A null obj is allowed: CreateObject then uses
    // the engine-wide init object.
    ClassEntry& e = classes_[FoldName(cls)];
    if (e.name.empty()) e.name = cls;
    e.wantsInit = true;
    e.init = obj;
    return true;
  }
  // obj plays no part here; the library is found through objects registered earlier.
  if (rest[0] == u'{') return AddTypeLibReference(rest, scope);
  // "-Name." and ".Name." make the object a named global; a bare name does too.
  std::u16string objName = rest;
  if (!objName.empty() && (objName[0] == u'-' || objName[0] == u'.')) objName.erase(0, 1);
  if (!objName.empty() && objName.back() == u'.') objName.pop_back();
  if (objName.empty() || !obj) return false;
  auto p = std::make_unique<Provider>();
  p->kind = Provider::ObjectDef;
  p->rank = 1;
  p->disp = obj;
  Provider* raw = p.get();
  AddProvider(CellFor(scope, objName), std::move(p));
  // The raw pointer with its scope is what RemoveExtensions works from; the cell owns the
  // Provider.
  extensions_.emplace_back(scope, raw);
  return true;
}

// Keeps the object for lookups by name and, if it has type information, gives each of its callable
// members a cell at once. Names that an earlier late lookup missed get another chance, hence the
// reset of the flags.
bool Engine::AddGlobalFunctions(IDispatch* obj, const std::u16string& scope) {
  functionObjects_.emplace_back(scope, ComPtr<IDispatch>(obj));
  for (auto& [k, c] : globals_) c->lateLookupDone = false;
  ITypeInfo* ti = nullptr;
  if (FAILED(obj->GetTypeInfo(0, LOCALE_USER_DEFAULT, &ti)) || !ti) return true;  // found by name when called
  TYPEATTR* ta = nullptr;
  if (SUCCEEDED(ti->GetTypeAttr(&ta)) && ta) {
    // The count is copied out because ta must not be read after ReleaseTypeAttr; the same goes for
    // id and the flags of each FUNCDESC below.
    const WORD n = ta->cFuncs;
    ti->ReleaseTypeAttr(ta);
    for (UINT i = 0; i < n; ++i) {
      FUNCDESC* fd = nullptr;
      if (FAILED(ti->GetFuncDesc(i, &fd)) || !fd) continue;
      const MEMBERID id = fd->memid;
      const bool restricted = (fd->wFuncFlags & FUNCFLAG_FRESTRICTED) != 0;
      ti->ReleaseFuncDesc(fd);
      if (restricted) continue;
      std::u16string fname = DocName(ti, id);
      std::u16string key = FoldName(fname);
      if (fname.empty() || IsDispatchPlumbing(key)) continue;
      Cell* cell = CellFor(scope, fname);
      // One member can appear more than once: the get and put of a property are separate functions
      // with the same id, and the host may register the same object again. One Provider per object
      // and id is enough.
      bool dup = false;
      for (const auto& p : cell->providers)
        if (p->kind == Provider::MethodDef && p->disp.Get() == obj && p->dispid == id) dup = true;
      if (dup) continue;
      auto p = std::make_unique<Provider>();
      p->kind = Provider::MethodDef;
      p->rank = 1;
      p->disp = obj;
      p->dispid = id;
      Provider* raw = p.get();
      AddProvider(cell, std::move(p));
      extensions_.emplace_back(scope, raw);
    }
  }
  ti->Release();
  return true;
}

// Finds the class name and CLSID from a sample object. IProvideClassInfo names the class directly;
// without a name from there, the type library around the object's interface is searched. With no
// name at all nothing is registered.
bool Engine::AddClass(IDispatch* obj, const std::u16string& scope) {
  std::u16string name;
  CLSID clsid{};
  bool hasClsid = false;
  IProvideClassInfo* pci = nullptr;
  if (SUCCEEDED(obj->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&pci))) && pci) {
    ITypeInfo* ci = nullptr;
    if (SUCCEEDED(pci->GetClassInfo(&ci)) && ci) {
      TYPEATTR* ta = nullptr;
      if (SUCCEEDED(ci->GetTypeAttr(&ta)) && ta) {
        clsid = ta->guid;
        hasClsid = true;
        ci->ReleaseTypeAttr(ta);
      }
      name = DocName(ci, MEMBERID_NIL);
      ci->Release();
    }
    pci->Release();
  }
  if (name.empty()) {
    ITypeInfo* ti = nullptr;
    if (FAILED(obj->GetTypeInfo(0, LOCALE_USER_DEFAULT, &ti)) || !ti) return false;
    IID iid{};
    TYPEATTR* ta = nullptr;
    if (SUCCEEDED(ti->GetTypeAttr(&ta)) && ta) {
      iid = ta->guid;
      ti->ReleaseTypeAttr(ta);
    }
    // The coclass whose default interface this is names the class.
    ITypeLib* tl = nullptr;
    UINT index = 0;
    if (SUCCEEDED(ti->GetContainingTypeLib(&tl, &index)) && tl) {
      const UINT count = tl->GetTypeInfoCount();
      for (UINT i = 0; i < count && name.empty(); ++i) {
        TYPEKIND kind;
        if (FAILED(tl->GetTypeInfoType(i, &kind)) || kind != TKIND_COCLASS) continue;
        ITypeInfo* co = nullptr;
        if (FAILED(tl->GetTypeInfo(i, &co)) || !co) continue;
        TYPEATTR* cta = nullptr;
        if (SUCCEEDED(co->GetTypeAttr(&cta)) && cta) {
          for (UINT k = 0; k < cta->cImplTypes; ++k) {
            INT flags = 0;
            HREFTYPE ref;
            // Source interfaces are events the class raises, not interfaces it implements, so they
            // cannot identify it. Among the others any one with the same GUID is a match, whether
            // or not it is flagged as default.
            if (FAILED(co->GetImplTypeFlags(k, &flags)) || (flags & IMPLTYPEFLAG_FSOURCE)) continue;
            if (FAILED(co->GetRefTypeOfImplType(k, &ref))) continue;
            ITypeInfo* itf = nullptr;
            if (FAILED(co->GetRefTypeInfo(ref, &itf)) || !itf) continue;
            TYPEATTR* ita = nullptr;
            if (SUCCEEDED(itf->GetTypeAttr(&ita)) && ita) {
              if (ita->guid == iid) {
                // A non-empty name also ends both loops, so the first coclass that matches wins.
                name = DocName(co, MEMBERID_NIL);
                clsid = cta->guid;
                hasClsid = true;
              }
              itf->ReleaseTypeAttr(ita);
            }
            itf->Release();
            if (!name.empty()) break;
          }
          co->ReleaseTypeAttr(cta);
        }
        co->Release();
      }
      tl->Release();
    }
    if (name.empty()) {
      // No coclass was found, so the interface names the class: "_Widget" gives "Widget". hasClsid
      // may then still be false, and CreateObject has to find the CLSID by other means.
      name = DocName(ti, MEMBERID_NIL);
      if (name.size() > 1 && name[0] == u'_') name.erase(0, 1);
    }
    ti->Release();
  }
  if (name.empty()) return false;
  ClassEntry& e = classes_[FoldName(name)];
  e.name = name;
  e.clsid = clsid;
  e.hasClsid = hasClsid;
  e.scope = scope;
  e.prototype = obj;
  return true;
}

bool Engine::AddTypeLibReference(const std::u16string& text, const std::u16string& scope) {
  // "{LIBID}#major#minor#0": the library is one a registered object lives in
  // (our type libraries are descriptions inside the servers, not files to load).
  size_t close = text.find(u'}');
  // Only the GUID counts; the version numbers after the brace are not read.
  if (close == std::u16string::npos) return false;
  GUID libid;
  std::u16string idText = text.substr(0, close + 1);
  if (!vx::GuidFromString(idText.c_str(), &libid)) return false;
  // A separate list, because AddLibraryConstants appends to extensions_. The pointers are borrowed
  // from the registrations, which stay in place meanwhile. An object from the library must have
  // been registered before, or the result is false.
  std::vector<IDispatch*> candidates;
  for (auto& [s, p] : extensions_)
    if (p->disp) candidates.push_back(p->disp.Get());
  for (auto& [s, o] : functionObjects_) candidates.push_back(o.Get());
  for (auto& [k, c] : classes_)
    if (c.prototype) candidates.push_back(c.prototype.Get());
  for (IDispatch* d : candidates) {
    ITypeInfo* ti = nullptr;
    if (FAILED(d->GetTypeInfo(0, LOCALE_USER_DEFAULT, &ti)) || !ti) continue;
    ITypeLib* tl = nullptr;
    UINT index = 0;
    bool match = false;
    if (SUCCEEDED(ti->GetContainingTypeLib(&tl, &index)) && tl) {
      TLIBATTR* la = nullptr;
      if (SUCCEEDED(tl->GetLibAttr(&la)) && la) {
        match = la->guid == libid;
        tl->ReleaseTLibAttr(la);
      }
      if (match) AddLibraryConstants(tl, scope);
      tl->Release();
    }
    ti->Release();
    if (match) return true;
  }
  return false;
}

// The members of the library's enumerations become constants, once per
// library and scope (the host registers its references again on a restart).
void Engine::AddLibraryConstants(ITypeLib* tl, const std::u16string& scope) {
  TLIBATTR* la = nullptr;
  if (FAILED(tl->GetLibAttr(&la)) || !la) return;
  // The key has the form "scope|{GUID}"; RemoveExtensions relies on the scope and bar at the front
  // to drop the right entries.
  const std::u16string key = scope + u"|" + vx::GuidToString(la->guid);
  tl->ReleaseTLibAttr(la);
  for (const auto& r : libraries_)
    if (r == key) return;
  libraries_.push_back(key);
  const UINT count = tl->GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    TYPEKIND kind;
    if (FAILED(tl->GetTypeInfoType(i, &kind)) || kind != TKIND_ENUM) continue;
    ITypeInfo* ti = nullptr;
    if (FAILED(tl->GetTypeInfo(i, &ti)) || !ti) continue;
    TYPEATTR* ta = nullptr;
    WORD vars = 0;
    if (SUCCEEDED(ti->GetTypeAttr(&ta)) && ta) {
      vars = ta->cVars;
      ti->ReleaseTypeAttr(ta);
    }
    for (UINT v = 0; v < vars; ++v) {
      VARDESC* vd = nullptr;
      if (FAILED(ti->GetVarDesc(v, &vd)) || !vd) continue;
      if (vd->varkind == VAR_CONST && vd->lpvarValue) {
        const std::u16string name = DocName(ti, vd->memid);
        if (!name.empty()) {
          auto p = std::make_unique<Provider>();
          p->kind = Provider::ConstDef;
          p->rank = 1;
          // The value is copied because the VARDESC is released below. If the copy fails, the
          // Provider is freed with p and the constant is left out.
          if (CopyValue(p->value, *vd->lpvarValue) == 0) {
            Provider* raw = p.get();
            AddProvider(CellFor(scope, name), std::move(p));
            extensions_.emplace_back(scope, raw);
          }
        }
      }
      ti->ReleaseVarDesc(vd);
    }
    ti->Release();
  }
}

// An empty scope removes everything the host registered; otherwise only entries of that scope go
// and global ones stay.
bool Engine::RemoveExtensions(const std::u16string& scopeText) {
  const std::u16string scope = FoldName(scopeText);
  std::vector<std::pair<std::u16string, Provider*>> keep;
  for (auto& [s, p] : extensions_) {
    if (scope.empty() || s == scope) {
      RemoveProvider(p);
    } else {
      keep.emplace_back(s, p);
    }
  }
  extensions_ = std::move(keep);
  // Forgotten together with its constants, so that the library can be added again later. The bar
  // is part of the comparison: scope "**mod" matches "**mod|..." but not "**mod2|...".
  std::erase_if(libraries_, [&](const std::u16string& k) {
    return scope.empty() || k.compare(0, scope.size() + 1, scope + u"|") == 0;
  });
  if (scope.empty()) {
    functionObjects_.clear();
    classes_.clear();
  } else {
    std::vector<std::pair<std::u16string, ComPtr<IDispatch>>> objs;
    for (auto& fo : functionObjects_)
      if (fo.first != scope) objs.push_back(fo);
    functionObjects_ = std::move(objs);
    for (auto it = classes_.begin(); it != classes_.end();) {
      if (it->second.scope == scope)
        it = classes_.erase(it);
      else
        ++it;
    }
  }
  // A name that was found through a removed object may be known to one that remains, so the next
  // use has to ask again.
  for (auto& [k, c] : globals_) c->lateLookupDone = false;
  return true;
}

// Splits at spaces, tabs and commas, and runs of them yield no empty names: "Beep, Kill" adds two
// folded keys. Names add up over several calls until Finish clears the set.
void Engine::DisableCommands(const std::u16string& names) {
  size_t i = 0;
  while (i < names.size()) {
    while (i < names.size() && (names[i] == u' ' || names[i] == u'\t' || names[i] == u',')) ++i;
    size_t b = i;
    while (i < names.size() && names[i] != u' ' && names[i] != u'\t' && names[i] != u',') ++i;
    if (i > b) disabled_.insert(FoldName(names.substr(b, i - b)));
  }
}

// Finds a CLSID in this order: a registered class, a GUID in braces, then a ProgID. With viaNew a
// name without a dot is not tried as a ProgID. *out is replaced only on success; on failure err is
// filled in.
int Engine::CreateObject(const std::u16string& name, bool viaNew, VARIANT* out, CallError* err) {
  const std::u16string key = FoldName(name);
  const ClassEntry* entry = nullptr;
  CLSID clsid{};
  bool have = false;
  auto it = classes_.find(key);
  if (it != classes_.end() && it->second.hasClsid) {
    entry = &it->second;
    clsid = it->second.clsid;
    have = true;
  } else if (!name.empty() && name[0] == u'{') {
    have = vx::GuidFromString(name.c_str(), &clsid);
  } else if (!viaNew || name.find(u'.') != std::u16string::npos) {
    have = SUCCEEDED(CLSIDFromProgID(name.c_str(), &clsid));
  }
  // Reached only when the steps above found nothing.
  if (!have && viaNew && (key == u"collection" || key == u"vba.collection")) {
    // The language's own class (named alone or through its library), unless
    // the host registered one of that name.
    Release(*out);
    out->vt = VT_DISPATCH;
    out->pdispVal = NewCollection();
    return 0;
  }
  if (!have) {
    err->number = kErrCantCreate;
    err->description = ErrorDescription(kErrCantCreate) + u": " + name;
    return kErrCantCreate;
  }
  // The CLSID came from a GUID or ProgID, but the class may still be registered under another
  // name; its entry is wanted for the init settings.
  if (!entry) {
    for (const auto& [k, e] : classes_)
      if (e.hasClsid && e.clsid == clsid) entry = &e;
  }
  // An entry without a CLSID, such as one made by a "^Class.Init" registration, can still say that
  // the object wants Init.
  if (!entry && it != classes_.end()) entry = &it->second;
  IDispatch* d = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d));
  if (FAILED(hr) || !d) {
    err->number = kErrCantCreate;
    err->description = ErrorDescription(kErrCantCreate) + u": " + name;
    return kErrCantCreate;
  }
  // Takes over the reference from CoCreateInstance, so the early return after a failed Init
  // releases the object.
  ComPtr<IDispatch> obj = ComPtr<IDispatch>::Adopt(d);
  if (entry && entry->wantsInit) {
    // The class's own init object goes before the engine-wide one. With neither, or with an object
    // that has no Init member, the object is returned without the call.
    IDispatch* initObj = entry->init ? entry->init.Get() : initObject_.Get();
    if (initObj) {
      DISPID id = LookupName(d, u"Init");
      if (id != DISPID_UNKNOWN) {
        Var arg;
        SetDispatch(arg, initObj);
        if (int e = InvokeId(d, id, DISPATCH_METHOD, &arg, 1, nullptr, err)) return e;
      }
    }
  }
  Release(*out);
  out->vt = VT_DISPATCH;
  out->pdispVal = obj.Detach();
  return 0;
}

// Only the part after the last dot counts: "Lib.Widget" is compared as "widget". "Object" matches
// at once; for the rest the object's type name, its class name and finally its interface name are
// tried.
bool Engine::TypeIs(IDispatch* obj, const std::u16string& className) {
  std::u16string want = FoldName(className);
  size_t dot = want.rfind(u'.');
  if (dot != std::u16string::npos) want = want.substr(dot + 1);
  if (want == u"object") return true;
  if (FoldName(ObjectTypeName(obj)) == want) return true;
  IProvideClassInfo* pci = nullptr;
  bool r = false;
  if (SUCCEEDED(obj->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&pci))) && pci) {
    ITypeInfo* ci = nullptr;
    if (SUCCEEDED(pci->GetClassInfo(&ci)) && ci) {
      r = FoldName(DocName(ci, MEMBERID_NIL)) == want;
      ci->Release();
    }
    pci->Release();
  }
  if (!r) {
    auto it = classes_.find(want);
    if (it != classes_.end() && it->second.hasClsid) {
      // Registered class: compare with the interface of a fresh instance's kind.
      ITypeInfo* ti = nullptr;
      if (SUCCEEDED(obj->GetTypeInfo(0, LOCALE_USER_DEFAULT, &ti)) && ti) {
        std::u16string itf = FoldName(DocName(ti, MEMBERID_NIL));
        // Accepts the interface name with or without the customary underscore: "_widget" or
        // "widget".
        r = itf == u"_" + want || itf == want;
        ti->Release();
      }
    }
  }
  return r;
}

IDispatch* Engine::ErrObject() {
  // Made on first use and then shared by all callers, who get a borrowed pointer. The class name
  // is qualified because inside this method plain ErrObject means the method.
  if (!errObject_) errObject_ = ComPtr<IDispatch>::Adopt(new vx::script::ErrObject(vm_.get()));
  return errObject_.Get();
}

void Engine::FireYield() {
  if (events_) events_->Yield();
}

void Engine::FirePrint(const std::u16string& text, int32_t value) {
  if (events_) events_->DebugOutput(text, value);
}

// The pending text is dropped, not joined, so text must already be the whole line. An open line is
// held back; a finished one goes out with value 0, while OnBreak marks its notices with 1.
void Engine::PrintLine(std::u16string text, bool open) {
  pendingPrint_.clear();
  if (open) {
    pendingPrint_ = std::move(text);
    return;
  }
  FirePrint(text, 0);
}

void Engine::DeliverOpenLine() {
  if (!pendingPrint_.empty()) PrintLine(TakePendingPrint(), false);
}

void Engine::OnBreak(const std::u16string& where) { FirePrint(u"Break " + where, 1); }

// Basic's generator: a 24-bit linear congruence, seeds mixed as Randomize does.
float Engine::Rnd(float arg) {
  // A negative argument sets the state from its own bits, so the same argument gives the same
  // number each time: -1 is 0xBF800000, and adding its top byte 0xBF leaves 0x8000BF in 24 bits.
  // Zero repeats the last result without a step; a positive one just steps.
  if (arg < 0) {
    uint32_t bits;
    std::memcpy(&bits, &arg, sizeof bits);
    rndState_ = (bits + (bits >> 24)) & 0xFFFFFF;
  } else if (arg == 0) {
    return lastRnd_;
  }
  // The product may wrap at 32 bits without harm, since only the low 24 bits are kept.
  rndState_ = (rndState_ * 0x43FD43FDu + 0xC39EC3u) & 0xFFFFFF;
  // Divides by 2^24. The state is at most 2^24 - 1, which a float holds exactly, so the result can
  // be 0 but stays below 1.
  lastRnd_ = static_cast<float>(rndState_) / 16777216.0f;
  return lastRnd_;
}

void Engine::Randomize(double seed, bool useTimer) {
  if (useTimer) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    // Seconds since local midnight: 13:30:15.5 gives 48615.5.
    seed = st.wHour * 3600.0 + st.wMinute * 60.0 + st.wSecond + st.wMilliseconds / 1000.0;
  }
  uint64_t bits;
  std::memcpy(&bits, &seed, sizeof bits);
  uint32_t hi = static_cast<uint32_t>(bits >> 32);
  // Only the upper half of the double is used, folded to 16 bits and placed in bits 8..23: seed
  // 1.0 has 0x3FF00000 there and gives 0x3FF000. The low byte of the old state stays, so the same
  // seed repeats a sequence only from the same low byte; a negative Rnd beforehand ensures that.
  rndState_ = (rndState_ & 0xFF) | (((hi ^ (hi >> 16)) & 0xFFFF) << 8);
}

// ---- running ----------------------------------------------------------------------------------

Proc* Engine::FindProcIn(const std::u16string& moduleKey, const std::u16string& procKey) const {
  // The module may be given in any form FindModule accepts, but procKey must be folded. Private
  // procedures are found too.
  Module* m = FindModule(moduleKey);
  if (!m) return nullptr;
  auto it = m->symbols.find(procKey);
  if (it == m->symbols.end() || it->second.kind != Symbol::ProcSym) return nullptr;
  return m->procs[it->second.index].get();
}

Proc* Engine::FindProc(const std::u16string& path) const {
  // "Mod|Start" looks in that one module; plain "Start" takes the first public procedure of that
  // name in module order.
  size_t bar = path.find(u'|');
  if (bar != std::u16string::npos) return FindProcIn(path.substr(0, bar), FoldName(path.substr(bar + 1)));
  Module* m = nullptr;
  const Symbol* s = FindPublicSymbol(FoldName(path), Symbol::ProcSym, &m);
  return s ? m->procs[s->index].get() : nullptr;
}

// A null procedure gives false with no error recorded. A run-time error is turned into text that
// ends in "(module|procedure)", stored with its line, and then announced through ErrorRaised.
bool Engine::Call(Proc* p, VARIANT* args, int argc, VARIANT* result) {
  if (!p) return false;
  int e = vm_->Call(p, args, argc, result);
  // The Vm can still be running here, when this call was made from within a script; retired
  // modules then have to wait for the outermost call.
  if (!vm_->Running()) retired_.clear();
  if (e == 0) return true;
  const ErrState& le = vm_->LastError();
  const ErrorPlace& place = vm_->LastPlace();
  SetError(place.line, u"Run-time error " + Utf16OfInt(le.number) + u": " + le.description + u" (" + place.module + u"|" +
                           place.proc + u")");
  if (events_) events_->ErrorRaised();
  return false;
}

// Evaluates in the innermost script frame, or in the base module if there is none. On failure *out
// holds the error text; unlike Call, this method records no engine error and fires no event.
bool Engine::Evaluate(const std::u16string& expr, std::u16string* out) {
  out->clear();
  const int frame = vm_->TopScriptFrame();
  Proc* ctx = frame >= 0 ? vm_->FrameProc(frame) : nullptr;
  Module* m = ctx ? ctx->module : modules_[0].get();
  // The procedure or module is part of the key, since the same text can mean different variables
  // in different places.
  auto key = std::make_pair(static_cast<const void*>(ctx ? static_cast<const void*>(ctx) : m), expr);
  // Shared ownership keeps the compiled expression alive while it runs, even if it unloads a
  // module and Retire empties the cache.
  std::shared_ptr<Proc> proc;
  auto it = evalCache_.find(key);
  if (it != evalCache_.end()) {
    proc = it->second;
  } else {
    ExprP e;
    CompileError err;
    proc = std::make_shared<Proc>();
    if (!ParseExpression(expr, &e, &err) || !CompileEval(*e, m, ctx, this, proc.get(), &err)) {
      *out = err.text;
      return false;
    }
    // The cache is emptied as a whole when it has grown past 256 entries, instead of tracking
    // which ones are old.
    if (evalCache_.size() > 256) evalCache_.clear();
    evalCache_.emplace(key, proc);
  }
  Var result;
  int e = vm_->RunEval(proc.get(), frame, &result);
  if (!vm_->Running()) retired_.clear();
  if (e != 0) {
    *out = vm_->LastError().description;
    return false;
  }
  if (result.vt == VT_NULL) {
    *out = u"Null";
    return true;
  }
  if (result.vt & VT_ARRAY) {
    *out = TypeNameOf(result);
    return true;
  }
  if (result.vt == VT_DISPATCH || result.vt == VT_UNKNOWN) {
    *out = TypeNameOf(result);
    return true;
  }
  // A value with no text form is shown by its type name, as arrays and objects are above.
  if (ToText(result, out) != 0) *out = TypeNameOf(result);
  return true;
}

// A paused script has to go on before it can end, so it is resumed in any case; force also asks
// the Vm to stop.
void Engine::PrepareUnload(bool force) {
  vm_->Resume();
  if (force) vm_->RequestStop();
}

void Engine::ResetToBase() {
  // Modules are then unloaded from the last one down, so no index shifts under the loop.
  evalCache_.clear();
  while (modules_.size() > 1) UnloadModuleAt(ModuleCount());
  // Must come before SetScript, which replaces whichever module is selected.
  selected_ = 1;
  SetModuleName(1, u"**None");
  SetScript(u"Option Explicit");
}

bool Engine::Finish() {
  // Nothing can be taken down under running code: a stop is requested, and the caller has to call
  // again until the result is true.
  if (vm_->Running()) {
    vm_->RequestStop();
    return false;
  }
  // An open Debug.Print line is still output: nothing printed is lost.
  DeliverOpenLine();
  ResetToBase();
  RemoveExtensions(u"");
  disabled_.clear();
  initObject_ = nullptr;
  vm_->ClearBreakpoints();
  SetDebugMode(false);
  retired_.clear();
  return true;
}

// ---- debugging ---------------------------------------------------------------------------------

void Engine::SetDebugMode(bool on) {
  debug_ = on;
  vm_->SetDebug(on);
  // Without a debugger nobody would release a paused script, so stepping is cancelled and the Vm
  // resumed.
  if (!on) {
    vm_->SetStep(Vm::StepMode::None);
    vm_->Resume();
  }
}

// text carries the argument in and the reply out. It may be null; otherwise it is overwritten,
// with an empty string if the command has no reply.
void Engine::DebugCommand(std::u16string* text, int32_t command) {
  std::u16string in = text ? *text : std::u16string();
  std::u16string out;
  switch (command) {
    case kDbgState:
      // Paused is tested before Running, so a script stopped in the middle of a run is reported as
      // a break with its line.
      out = vm_->Paused() ? u"break " + vm_->CallersLine(0) : vm_->Running() ? u"run" : u"idle";
      break;
    case kDbgContinue:
      vm_->SetStep(Vm::StepMode::None);
      vm_->Resume();
      break;
    case kDbgStepInto:
    case kDbgStepOver:
    case kDbgStepOut: {
      // The step mode is set before Resume, so the Vm already knows it when it goes on.
      vm_->SetStep(command == kDbgStepInto ? Vm::StepMode::Into
                   : command == kDbgStepOver ? Vm::StepMode::Over
                                             : Vm::StepMode::Out);
      vm_->Resume();
      break;
    }
    // Sets the same mode as a step into, but without Resume, as there is no pause to leave.
    case kDbgBreak: vm_->SetStep(Vm::StepMode::Into); break;
    case kDbgSetBreakpoint:
    case kDbgClearBreakpoint: {
      size_t bar = in.rfind(u'|');
      if (bar == std::u16string::npos) break;
      std::u16string mod = in.substr(0, bar);
      if (mod.compare(0, 2, u"**") != 0) mod = u"**" + mod;
      int32_t line = 0;
      Var lv;
      // Goes through a Variant so that the script's own conversion reads the number and refuses
      // text that is not one.
      SetString(lv, in.substr(bar + 1));
      if (ToLong(lv, &line) != 0) break;
      vm_->SetBreakpoint(FoldName(mod), line, command == kDbgSetBreakpoint);
      out = u"ok";
      break;
    }
    case kDbgClearAll: vm_->ClearBreakpoints(); break;
    case kDbgEvaluate:
      // On failure Evaluate leaves its message in out, which is sent back behind a prefix.
      if (!Evaluate(in, &out)) out = u"Error: " + out;
      break;
    case kDbgWhere: out = vm_->Paused() ? vm_->CallersLine(0) : u""; break;
    case kCheckNames:
      if (!CheckNames(in)) {
        out = errorText_;
        if (events_) events_->ErrorRaised();
      }
      break;
    default: break;
  }
  if (text) *text = out;
}

}  // namespace vx::script
