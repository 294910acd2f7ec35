// The table-driven IDispatch: parsing member tables, GetIDsOfNames and Invoke.
#include "platform/com/Dispatch.h"

#include <cstring>
#include <exception>
#include <map>
#include <mutex>

#include "platform/base/Utf16.h"
#include "platform/com/DispTable.h"
#include "platform/com/VariantUtil.h"

namespace vx {
namespace {

using disp_detail::ParseSignature;
using disp_detail::SigInfo;
using disp_detail::SigParam;

// A default literal as a VARIANT of its natural type.
HRESULT LiteralValue(std::u16string_view text, VARIANT* out) {
  // The result starts as VT_EMPTY, so a conversion that fails further down leaves the caller
  // nothing to free.
  VariantInit(out);
  if (!text.empty() && text.front() == u'"') {
    std::u16string s;
    // The bounds drop the enclosing quotes, and a doubled quote is pushed once before its twin is
    // skipped. With the six characters "a""b" the loop pushes a, then one quote, steps over the
    // second, pushes b and stops at the closing quote, giving a"b.
    for (size_t i = 1; i + 1 < text.size(); ++i) {
      s.push_back(text[i]);
      if (text[i] == u'"') ++i;  // "" stands for one quote
    }
    out->vt = VT_BSTR;
    out->bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return out->bstrVal ? S_OK : E_OUTOFMEMORY;
  }
  // The view points into the middle of a signature and has no terminator of its own; the copy
  // supplies the one that WStrCmpI and SysAllocString rely on.
  std::u16string t(text);
  if (WStrCmpI(t.c_str(), u"True") == 0 || WStrCmpI(t.c_str(), u"False") == 0) {
    out->vt = VT_BOOL;
    out->boolVal = WStrCmpI(t.c_str(), u"True") == 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  VARIANT src;
  VariantInit(&src);
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocString(t.c_str());
  // The ampersand test is needed because hex digits include E: &H1E must stay integral, while 1e3
  // and 2.5 become VT_R8.
  bool integral = t.find_first_of(u".eE") == std::u16string::npos || t.find(u'&') != std::u16string::npos;
  // A fixed locale instead of the caller's, so that a literal such as 2.5 reads the same for every
  // caller.
  HRESULT hr = VariantChangeTypeEx(out, &src, 1033, 0, integral ? VT_I4 : VT_R8);
  // A whole number too large for a Long is tried again as 64-bit: 3000000000 exceeds 2147483647,
  // so it ends up as VT_I8.
  if (hr == DISP_E_OVERFLOW && integral) hr = VariantChangeTypeEx(out, &src, 1033, 0, VT_I8);
  VariantClear(&src);
  return hr;
}

// Describes one declared type in e and uses pointee for the second level when there is one. A
// by-reference Long becomes VT_PTR in e with VT_I4 in pointee; a plain Long leaves pointee
// untouched. Since e keeps the raw address of pointee, pointee must outlive e and stay where it
// is.
void FillElem(ELEMDESC& e, TYPEDESC& pointee, VARTYPE vt, bool byRef) {
  // This also wipes the parameter flags and the default pointer, so BuildFuncDesc sets those after
  // the call.
  std::memset(&e, 0, sizeof e);
  VARTYPE base = vt & ~VT_ARRAY;
  if (vt & VT_ARRAY) {
    // SAFEARRAY(T): the element type hangs below.
    pointee.vt = base;
    if (byRef) {
      // A reference to an array: VT_PTR -> VT_SAFEARRAY -> T is not representable with one
      // pointee; describe it as a reference to VT_SAFEARRAY of Variant-compatible T.
      e.tdesc.vt = VT_PTR;
      e.tdesc.lptdesc = &pointee;
      pointee.vt = VT_SAFEARRAY;
      pointee.lptdesc = nullptr;
    } else {
      e.tdesc.vt = VT_SAFEARRAY;
      e.tdesc.lptdesc = &pointee;
    }
  } else if (byRef) {
    pointee.vt = vt;
    e.tdesc.vt = VT_PTR;
    e.tdesc.lptdesc = &pointee;
  } else {
    e.tdesc.vt = vt;
  }
}

// Derives the FUNCDESC of a member from its parsed parameters. The descriptor holds raw pointers
// into m, among them the address of m.resultPointee, so m must already be at its final address and
// its vectors must not be resized afterwards.
void BuildFuncDesc(ParsedMember& m) {
  size_t n = m.params.size();
  // All three arrays get their full size before the loop takes addresses of their elements;
  // growing them inside the loop would leave earlier pointers dangling.
  m.elems.resize(n);
  m.pointees.resize(n);
  m.defaults.resize(n);
  SHORT optional = 0;
  for (size_t i = 0; i < n; ++i) {
    const ParsedParam& p = m.params[i];
    FillElem(m.elems[i], m.pointees[i], p.vt, p.byRef);
    USHORT flags = PARAMFLAG_FIN;
    if (p.byRef) flags |= PARAMFLAG_FOUT;
    if (p.optional) {
      flags |= PARAMFLAG_FOPT;
      ++optional;
    }
    if (p.hasDefault) {
      flags |= PARAMFLAG_FHASDEFAULT;
      m.defaults[i].cBytes = sizeof(PARAMDESCEX);
      m.defaults[i].varDefaultValue = p.def;  // shares the table's value, never cleared through here
      m.elems[i].paramdesc.pparamdescex = &m.defaults[i];
    }
    m.elems[i].paramdesc.wParamFlags = flags;
  }
  FUNCDESC& fd = m.fd;
  fd.memid = m.id;
  fd.lprgelemdescParam = n ? m.elems.data() : nullptr;
  fd.funckind = FUNC_DISPATCH;
  // The cast holds because DispKind is defined from the DISPATCH_ constants, whose values match
  // those of INVOKEKIND.
  fd.invkind = static_cast<INVOKEKIND>(m.kind);
  fd.callconv = CC_STDCALL;
  fd.cParams = static_cast<SHORT>(n);
  // By the FUNCDESC convention, -1 announces a trailing array that takes the remaining arguments;
  // otherwise this is the number of optional parameters, 1 for Add(A As Long, Optional B As Long =
  // 1).
  fd.cParamsOpt = m.hasParamArray ? -1 : optional;
  fd.wFuncFlags = m.entry->funcFlags;
  // VT_EMPTY marks a member without a result. Invoke reads the same marker when it presets the
  // result.
  if (m.resultVt == VT_EMPTY)
    fd.elemdescFunc.tdesc.vt = VT_VOID;
  else
    FillElem(fd.elemdescFunc, m.resultPointee, m.resultVt, false);
}

// Parses each signature, checks it against the members accepted so far and completes the
// descriptors at the end. A faulty member is left out and the rest stay usable; the first problem
// is kept in error, which ValidateDispInterface reports.
std::shared_ptr<DispTable> BuildTable(const DispInterface& itf) {
  auto t = std::make_shared<DispTable>();
  t->iid = itf.iid;
  t->name = itf.name ? itf.name : u"";
  t->doc = itf.doc ? itf.doc : u"";
  t->typeFlags = itf.typeFlags;
  auto fail = [&](const std::u16string& what) {
    if (t->error.empty()) t->error = what;
  };
  t->members.reserve(itf.members.size());
  for (const DispMember& e : itf.members) {
    SigInfo info;
    // ParseSignature stores up to this many parameters and fails a signature that declares more,
    // so paramCount stays within the vector below.
    std::vector<SigParam> params(64);
    if (!ParseSignature(e.signature, info, params.data(), static_cast<int>(params.size()))) {
      fail(std::u16string(u"bad signature \"") + (e.signature ? e.signature : u"") + u"\": " + info.error);
      continue;
    }
    ParsedMember m;
    // The table points at the declaration instead of copying it, so the member array behind itf
    // must outlive any use of entry.
    m.entry = &e;
    m.id = e.id;
    m.kind = e.kind;
    m.name.assign(info.name, info.nameLen);
    bool put = e.kind == DispKind::Put || e.kind == DispKind::PutRef;
    bool ok = true;
    for (int i = 0; i < info.paramCount; ++i) {
      const SigParam& sp = params[i];
      ParsedParam p;
      p.name.assign(sp.name, sp.nameLen);
      p.vt = sp.vt;
      p.optional = sp.optional;
      p.byRef = sp.byRef;
      p.paramArray = sp.paramArray;
      // A zero length can only mean that no default was written: the parser rejects an empty
      // literal, and even an empty text keeps its two quotes.
      if (sp.defLen) {
        VARIANT lit;
        HRESULT hr = LiteralValue(std::u16string_view(sp.defText, sp.defLen), &lit);
        // A typed parameter stores its default already converted, so 1 for a Double is held as
        // VT_R8; a Variant parameter keeps the literal's natural type.
        if (SUCCEEDED(hr) && p.vt != VT_VARIANT) {
          hr = VariantChangeTypeEx(&p.def, &lit, 1033, VARIANT_ALPHABOOL, p.vt);
          VariantClear(&lit);
        } else if (SUCCEEDED(hr)) {
          // The bitwise copy hands over ownership of any string, which is why lit is not cleared
          // on this path.
          p.def = lit;
        }
        if (FAILED(hr)) {
          fail(m.name + u": the default of " + p.name + u" does not convert to its type");
          // The member is marked instead of abandoned here, so that defaults converted for its
          // other parameters reach the cleanup below.
          ok = false;
        }
        p.hasDefault = SUCCEEDED(hr);
      }
      if (p.paramArray) m.hasParamArray = true;
      m.params.push_back(std::move(p));
    }
    // The assigned value becomes an extra last parameter without a name. Invoke relies on this:
    // for a put there is at least one parameter, and slot n - 1 is the value. Item(Index As Long)
    // As Variant thus has two.
    if (put) {
      ParsedParam v;
      v.vt = info.hasAs ? info.asVt : static_cast<VARTYPE>(VT_VARIANT);
      // A ParamArray has to come last, and in a put that place belongs to the value.
      if (m.hasParamArray) {
        fail(m.name + u": a property put cannot take a ParamArray");
        ok = false;
      }
      m.params.push_back(v);
    } else if (e.kind == DispKind::Get || info.hasAs) {
      m.resultVt = info.hasAs ? info.asVt : static_cast<VARTYPE>(VT_VARIANT);
    }
    for (const ParsedMember& o : t->members) {
      bool sameName = WStrCmpI(o.name.c_str(), m.name.c_str()) == 0;
      // Name and DISPID must either both match or both differ. Caption with 0 may appear as Get
      // and as Put, but Caption with 0 next to Text with 0, or Caption with 0 next to Caption with
      // 3, is refused.
      if (sameName != (o.id == m.id)) {
        fail(m.name + u": names and DISPIDs must pair up (" + o.name + u")");
        ok = false;
      } else if (sameName && o.kind == m.kind) {
        fail(m.name + u": declared twice");
        ok = false;
      }
    }
    if (!ok) {
      // A rejected member does not enter the table, so the table's destructor would not release
      // these defaults.
      for (ParsedParam& p : m.params) VariantClear(&p.def);
      continue;
    }
    t->members.push_back(std::move(m));
  }
  // Run only after the last push_back, because moving a ParsedMember would invalidate the pointers
  // BuildFuncDesc stores.
  for (ParsedMember& m : t->members) BuildFuncDesc(m);
  return t;
}

// Guards the map, not the tables in it: a finished table is handed out as const, and Invoke reads
// it without the lock.
std::mutex g_tablesLock;
// Never destroyed: tables may be used until the very end of the process.
auto* g_tables = new std::map<const DispInterface*, std::shared_ptr<DispTable>>();

}  // namespace

// The descriptors hold bitwise copies of these defaults, so each value is cleared once, through
// its parameter.
DispTable::~DispTable() {
  for (ParsedMember& m : members)
    for (ParsedParam& p : m.params) VariantClear(&p.def);
}

// Picks the member with this DISPID whose kind best fits the call flags, or null. Put flags are
// tested first, so they win when combined with others.
const ParsedMember* DispTable::Find(DISPID id, WORD flags) const {
  // Indexed directly by the kind's value; the kinds are 1, 2, 4 and 8, hence nine places.
  const ParsedMember* byKind[9] = {};
  bool any = false;
  for (const ParsedMember& m : members)
    if (m.id == id) {
      any = true;
      if (!byKind[static_cast<int>(m.kind)]) byKind[static_cast<int>(m.kind)] = &m;
    }
  if (!any) return nullptr;
  const ParsedMember* method = byKind[DISPATCH_METHOD];
  const ParsedMember* get = byKind[DISPATCH_PROPERTYGET];
  const ParsedMember* put = byKind[DISPATCH_PROPERTYPUT];
  const ParsedMember* putRef = byKind[DISPATCH_PROPERTYPUTREF];
  // Either form of assignment falls back to the other, so a class that declares just one of them
  // accepts both.
  if (flags & DISPATCH_PROPERTYPUTREF) return putRef ? putRef : put;
  if (flags & DISPATCH_PROPERTYPUT) return put ? put : putRef;
  // Basic asks with METHOD|PROPERTYGET alike for both; take what matches best.
  if (flags & DISPATCH_METHOD) return method ? method : get;
  // A plain property read also reaches a method when no Get is declared.
  if (flags & DISPATCH_PROPERTYGET) return get ? get : method;
  return nullptr;
}

// Returns the first match in declaration order. Get and Put of one property share their name and
// DISPID, so either one yields the right id.
const ParsedMember* DispTable::FindByName(const WCHAR* name) const {
  for (const ParsedMember& m : members)
    if (WStrCmpI(m.name.c_str(), name) == 0) return &m;
  return nullptr;
}

std::shared_ptr<const DispTable> GetDispTableShared(const DispInterface& itf) {
  // Held while the table is built, so two threads asking at once get the same one. If building
  // throws, the slot stays empty and the next call tries again.
  std::lock_guard<std::mutex> g(g_tablesLock);
  auto& slot = (*g_tables)[&itf];
  if (!slot) slot = BuildTable(itf);
  return slot;
}

const DispTable& GetDispTable(const DispInterface& itf) {
  // The module that declared itf is loaded while it is used, so its entry stays.
  return *GetDispTableShared(itf);
}

// Unloads a library and drops what was cached under addresses inside it. Without this, another
// library mapped at the same place could be answered from an old table, since the map is keyed by
// address.
void FreeLibraryAndDescriptions(HMODULE module) {
  if (!module) return;
  // Gathered while the library is mapped: afterwards its addresses name no module.
  std::vector<const void*> keys;
  {
    std::lock_guard<std::mutex> g(g_tablesLock);
    for (const auto& entry : *g_tables)
      if (ModuleFromAddress(entry.first) == module) keys.push_back(entry.first);
  }
  TypeInfoKeysOf(module, &keys);
  // The lock is released by now: unloading can run the library's own teardown code, and a table
  // lookup from there would block on this non-recursive mutex.
  FreeLibrary(module);
  // One key is enough to tell, because the keys belong to one module. If other references keep it
  // loaded, its tables stay valid and cached.
  if (keys.empty() || ModuleFromAddress(keys.front()) != nullptr) return;  // still mapped
  {
    std::lock_guard<std::mutex> g(g_tablesLock);
    // The keys are compared as addresses and not dereferenced, as their memory is unmapped. A key
    // without a table is simply not found.
    for (const void* k : keys) g_tables->erase(static_cast<const DispInterface*>(k));
  }
  ForgetTypeInfo(keys);
}

bool ValidateDispInterface(const DispInterface& itf, std::u16string* error) {
  std::shared_ptr<DispTable> t;
  try {
    // Builds a separate table outside the cache, so a check leaves the live one alone.
    t = BuildTable(itf);
  } catch (...) {
    if (error) *error = u"out of memory";
    return false;
  }
  // Written on success too, which empties any text the caller's string held before.
  if (error) *error = t->error;
  return t->error.empty();
}

// ---- DispCall ------------------------------------------------------------------------

DispCall::~DispCall() {
  // Frees the call's own copies only. Where use points to a caller's variable, that variable is
  // not touched.
  for (ArgSlot& s : m_args) VariantClear(&s.temp);
  VariantClear(&m_result);
}

const char16_t* DispCall::MemberName() const {
  return m_member ? static_cast<const ParsedMember*>(m_member)->name.c_str() : u"";
}

HRESULT DispCall::Raise(HRESULT code, const WCHAR* description, const WCHAR* source) {
  // Invoke looks at this flag before the handler's return value, so a call that raised fails even
  // if the handler then returns S_OK.
  m_raised = true;
  m_raisedCode = code;
  try {
    m_description = description ? description : u"";
    m_source = source ? source : u"";
  } catch (...) {
    // The texts could not be kept: the caller hears why instead.
    m_raisedCode = E_OUTOFMEMORY;
  }
  return DISP_E_EXCEPTION;
}

// ---- GetIDsOfNames -----------------------------------------------------------------------

HRESULT IdsFromTable(const DispTable& t, LPOLESTR* names, UINT count, DISPID* ids) {
  if (!names || !ids || count == 0) return E_INVALIDARG;
  // Filled in first, so the ids are defined on every return below.
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (!names[0]) return DISP_E_UNKNOWNNAME;
  const ParsedMember* m = t.FindByName(names[0]);
  if (!m) return DISP_E_UNKNOWNNAME;
  ids[0] = m->id;
  HRESULT hr = S_OK;
  for (UINT i = 1; i < count; ++i) {
    // Parameter names give their position, looked up in any member of that name.
    for (const ParsedMember& o : t.members) {
      if (o.id != m->id || !names[i]) continue;
      for (size_t k = 0; k < o.params.size(); ++k)
        if (!o.params[k].name.empty() && WStrCmpI(o.params[k].name.c_str(), names[i]) == 0) {
          ids[i] = static_cast<DISPID>(k);
          break;
        }
      if (ids[i] != DISPID_UNKNOWN) break;
    }
    // The loop goes on after an unknown name, so the remaining names still get their positions.
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT DispatchEngine::GetIDsOfNames(const DispInterface& itf, REFIID riid, LPOLESTR* names, UINT count,
                                      DISPID* ids) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  try {
    return IdsFromTable(GetDispTable(itf), names, count, ids);
  } catch (...) {
    // Exceptions must not cross the COM boundary, so they end here as a failure code.
    return E_OUTOFMEMORY;
  }
}

// ---- Invoke --------------------------------------------------------------------------------

namespace {

// Basic passes an omitted argument as this error value; the chain is followed first, so a
// reference to such a value counts as missing too.
bool IsMissingArg(const VARIANT* v) {
  const VARIANT* d = VarDerefChain(v);
  return d && d->vt == VT_ERROR && d->scode == DISP_E_PARAMNOTFOUND;
}

// A zero value of a declared type (the missing optional argument without default).
void ZeroOf(VARTYPE vt, VARIANT* out) {
  VariantInit(out);
  if (vt == VT_VARIANT) {
    // The same marker IsMissingArg tests for, so a method can pass the value on to another call
    // and it still counts as omitted.
    out->vt = VT_ERROR;
    out->scode = DISP_E_PARAMNOTFOUND;
  } else {
    out->vt = vt;
  }
}

void FillExcepInfo(EXCEPINFO* e, HRESULT code, const std::u16string& source, const std::u16string& description) {
  if (!e) return;
  // Clears the help fields and the deferred fill-in pointer as well, which the caller would
  // otherwise read as garbage. The strings set next are the caller's to free.
  std::memset(e, 0, sizeof *e);
  e->bstrSource = SysAllocStringLen(source.data(), static_cast<UINT>(source.size()));
  e->bstrDescription = SysAllocStringLen(description.data(), static_cast<UINT>(description.size()));
  e->scode = code;
}

}  // namespace

HRESULT DispatchEngine::Invoke(const DispInterface& itf, IDispatch* self, DISPID id, REFIID riid, LCID lcid,
                               WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  if (params->cArgs && !params->rgvarg) return E_INVALIDARG;
  // Named arguments are counted within cArgs; checking that here keeps the subtraction for
  // positional from wrapping around.
  if (params->cNamedArgs > params->cArgs || (params->cNamedArgs && !params->rgdispidNamedArgs)) return E_INVALIDARG;
  if (result) VariantInit(result);

  try {
    // Held for the whole call, so m and its defaults survive even if the table is dropped from the
    // map while the handler runs.
    std::shared_ptr<const DispTable> table = GetDispTableShared(itf);
    const DispTable& t = *table;
    const ParsedMember* m = t.Find(id, flags);
    if (!m || !m->entry->handler) return DISP_E_MEMBERNOTFOUND;
    bool put = m->kind == DispKind::Put || m->kind == DispKind::PutRef;

    const UINT cArgs = params->cArgs, cNamed = params->cNamedArgs;
    VARIANT* rg = params->rgvarg;
    const size_t n = m->params.size();
    // Where each declared parameter comes from: an index into rgvarg, or -1.
    std::vector<long> source(n, -1);
    // For Format(ByRef Value As Variant, ParamArray Rest()) n is 2 and fixed is 1.
    size_t fixed = n - (m->hasParamArray ? 1 : 0);  // parameters before a ParamArray
    // Named arguments occupy the front of rgvarg in the order of their ids, so k serves as the
    // index into both arrays. A ParamArray cannot be named, nor can a put's value by its position.
    for (UINT k = 0; k < cNamed; ++k) {
      DISPID nid = params->rgdispidNamedArgs[k];
      size_t slot;
      if (nid == DISPID_PROPERTYPUT && put)
        slot = n - 1;
      else if (nid >= 0 && static_cast<size_t>(nid) < fixed && !(put && static_cast<size_t>(nid) == n - 1))
        slot = static_cast<size_t>(nid);
      else {
        if (argErr) *argErr = k;
        return DISP_E_PARAMNOTFOUND;
      }
      source[slot] = static_cast<long>(k);
    }
    UINT positional = cArgs - cNamed;
    // A put without the named value takes its last positional argument.
    if (put && source[n - 1] < 0) {
      if (positional == 0) return DISP_E_BADPARAMCOUNT;
      // The last positional argument sits right after the named ones. For Item(5) = x sent as {x,
      // 5} without names, the value takes index 0 and one positional argument remains for Index.
      source[n - 1] = static_cast<long>(cNamed);
      --positional;
    }
    size_t byPosition = put ? fixed - 1 : fixed;
    if (positional > byPosition && !m->hasParamArray) return DISP_E_BADPARAMCOUNT;
    for (size_t i = 0; i < byPosition && i < positional; ++i) {
      if (source[i] >= 0) {  // given by name and by position
        if (argErr) *argErr = cArgs - 1 - static_cast<UINT>(i);
        return DISP_E_PARAMNOTFOUND;
      }
      // Positional arguments are stored last to first. Add(1, B:=2) arrives as {2, 1} with one
      // name: B has index 0 already, and A gets 2 - 1 - 0 = 1.
      source[i] = static_cast<long>(cArgs - 1 - i);
    }

    // ParamArray elements the caller passed as variables: like every by-reference
    // argument, what the method leaves in them goes back to those variables.
    struct ElementRef {
      UINT element;
      VARIANT* caller;
    };
    std::vector<ElementRef> paramArrayRefs;
    DispCall call;
    call.m_id = id;
    call.m_flags = flags;
    call.m_lcid = lcid;
    call.m_member = m;
    call.m_args.resize(n);
    // Each slot is initialized before any of the returns below, because the destructor clears them
    // all. The vector must not grow from here on, as use points into it.
    for (DispCall::ArgSlot& s : call.m_args) {
      VariantInit(&s.temp);
      s.use = &s.temp;
    }
    for (size_t i = 0; i < n; ++i) {
      const ParsedParam& p = m->params[i];
      DispCall::ArgSlot& s = call.m_args[i];
      if (p.paramArray) {
        // With three arguments and one fixed parameter, extra is 2 and the elements come from
        // rgvarg[1], then rgvarg[0].
        UINT extra = positional > fixed ? positional - static_cast<UINT>(fixed) : 0;
        SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, extra);
        if (!psa) return E_OUTOFMEMORY;
        // From here the slot owns the array, so an early return frees it along with the elements
        // copied so far.
        s.temp.vt = VT_ARRAY | VT_VARIANT;
        s.temp.parray = psa;
        auto* elems = static_cast<VARIANT*>(psa->pvData);
        for (UINT k = 0; k < extra; ++k) {
          VARIANT* given = &rg[cArgs - 1 - (fixed + k)];
          HRESULT hr = VariantCopyInd(&elems[k], given);
          if (FAILED(hr)) {
            if (argErr) *argErr = cArgs - 1 - static_cast<UINT>(fixed + k);
            return hr;
          }
          if (given->vt & VT_BYREF) paramArrayRefs.push_back({k, given});
        }
        continue;
      }
      VARIANT* arg = source[i] >= 0 ? &rg[source[i]] : nullptr;
      if (!arg || IsMissingArg(arg)) {
        if (!p.optional) {
          // A required argument that is absent altogether is a count error; one passed explicitly
          // as missing is reported with its position.
          if (!arg) return DISP_E_BADPARAMCOUNT;
          if (argErr) *argErr = static_cast<UINT>(source[i]);
          return DISP_E_PARAMNOTOPTIONAL;
        }
        s.missing = true;
        if (p.hasDefault) {
          // A copy, because the method may change its argument and the table's default must serve
          // later calls.
          HRESULT hr = VariantCopy(&s.temp, &p.def);
          if (FAILED(hr)) return hr;
        } else {
          ZeroOf(p.vt, &s.temp);
        }
        continue;
      }
      if (p.vt == VT_VARIANT && p.byRef && (arg->vt & VT_BYREF)) {
        // The caller's variable itself, so that the method can write into it.
        s.use = VarDerefChain(arg);
        if (!s.use) return E_INVALIDARG;
        continue;
      }
      // A value (a literal, an expression) is the caller's to free after the
      // call: the method gets a copy of its own, and what it writes there goes.
      HRESULT hr = p.vt == VT_VARIANT ? VariantCopyInd(&s.temp, arg)
                                      : VariantChangeTypeEx(&s.temp, arg, lcid, VARIANT_ALPHABOOL, p.vt);
      if (FAILED(hr)) {
        if (argErr) *argErr = static_cast<UINT>(source[i]);
        return hr;
      }
      // Remembered for the write-back. For ByRef X As Long given an Integer variable, the method
      // works on a Long copy, and its final value is converted back to Integer after the call.
      if (p.byRef && (arg->vt & VT_BYREF)) s.callerRef = arg;
    }

    VariantInit(&call.m_result);
    // Typed methods write just the payload through a pointer such as LONG*, so the type tag has to
    // be in place beforehand. A Variant result starts empty, and the method sets its type itself.
    if (m->resultVt != VT_EMPTY && m->resultVt != VT_VARIANT) call.m_result.vt = m->resultVt;

    HRESULT hr;
    // Separates exceptions of the method, which become a raised error with its text, from those of
    // the engine itself, handled by the outer catch blocks.
    try {
      hr = m->entry->handler(self, call);
    } catch (const std::exception& ex) {
      std::u16string what = Utf8ToUtf16(ex.what());
      call.Raise(E_UNEXPECTED, what.c_str());
      hr = DISP_E_EXCEPTION;
    } catch (...) {
      call.Raise(E_UNEXPECTED, u"unexpected failure");
      hr = DISP_E_EXCEPTION;
    }

    // By-reference results go back to the caller's variables, converted to their types.
    for (DispCall::ArgSlot& s : call.m_args)
      if (s.callerRef) StoreThroughReference(s.callerRef, &s.temp, lcid, VARIANT_ALPHABOOL);
    // Like the loop above, this runs whether the method succeeded or failed. Entries exist only
    // when there is a ParamArray, which is the last slot.
    for (const ElementRef& r : paramArrayRefs) {
      const VARIANT& slot = call.m_args[n - 1].temp;
      // The method had write access to this slot and may have replaced or shrunk the array, so
      // type and bounds are checked again.
      SAFEARRAY* psa = slot.vt == (VT_ARRAY | VT_VARIANT) ? slot.parray : nullptr;
      if (!psa || r.element >= psa->rgsabound[0].cElements) continue;
      VARIANT& e = static_cast<VARIANT*>(psa->pvData)[r.element];
      // Values only: arrays and objects stay as the caller's variables hold them.
      if (!(e.vt & VT_ARRAY) && e.vt != VT_DISPATCH && e.vt != VT_UNKNOWN)
        StoreThroughReference(r.caller, &e, lcid, VARIANT_ALPHABOOL);
    }

    if (call.m_raised) {
      FillExcepInfo(excep, call.m_raisedCode, call.m_source.empty() ? t.name : call.m_source, call.m_description);
      return DISP_E_EXCEPTION;
    }
    // The result stays VT_EMPTY for the caller; whatever the method left in its own is freed with
    // the call.
    if (FAILED(hr)) return hr;
    if (result) {
      *result = call.m_result;
      // Ownership has moved to the caller, so this resets without freeing; VariantClear here would
      // release what was just handed over.
      VariantInit(&call.m_result);
    }
    // Returned as it is, so a success code other than S_OK reaches the caller.
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace vx
