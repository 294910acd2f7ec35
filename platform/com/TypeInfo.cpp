// Type information from member tables: ITypeInfo for dispatch interfaces and
// classes, ITypeLib for a library description. The objects are built once per
// description and live for the process (AddRef and Release only count); they
// own copies of their names and descriptions, so a reference handed out stays
// valid whatever happens to the module that declared the tables.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <type_traits>

#include "platform/base/Utf16.h"
#include "platform/com/Activation.h"
#include "platform/com/DispTable.h"

// Answers requests that do not suit the kind of type: name lookup or Invoke without a member
// table, CreateInstance on anything but a class, and GetDllEntry throughout.
#define TYPE_E_WRONGTYPEKIND (static_cast<HRESULT>(0x8002802AL))

namespace vx {
namespace {

BSTR Bstr(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

template <class I>
class Immortal : public I {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == InterfaceInfo<I>::Iid()) {
      *ppv = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_refs); }
  STDMETHODIMP_(ULONG) Release() override {
    long n = --m_refs;
    // The count has a floor of 1 and nothing is deleted here: a Release at count 1 goes to 0, is
    // put back to 1 and returns 1.
    if (n < 1) m_refs = n = 1;
    return static_cast<ULONG>(n);
  }

 private:
  std::atomic<long> m_refs{1};
};

class TypeLibObject;

// One class serves three kinds of type. An interface fills table, a class fills impls and
// implFlags, an enumeration fills values, vars and varNames; methods tell them apart by which of
// these are present.
class TypeInfoObject final : public Immortal<ITypeInfo> {
 public:
  const DispTable* table = nullptr;  // dispatch interfaces
  // Shares ownership of the table. GetFuncDesc hands out pointers into it, so it has to live as
  // long as this object; table is the same pointer in raw form.
  std::shared_ptr<const DispTable> tableRef;
  // Held without a reference, which works because these objects are not destroyed. Entry i belongs
  // with implFlags[i].
  std::vector<ITypeInfo*> impls;     // classes
  std::vector<INT> implFlags;
  // Must not be resized once vars is filled, because each lpvarValue holds the address of an
  // element.
  std::vector<VARIANT> values;           // enumerations: the constants
  std::vector<VARDESC> vars;             //   their descriptions (pointing into values)
  // Parallel to vars: FindVar finds the position in one and returns the name from the other.
  std::vector<std::u16string> varNames;
  // Null for a type that no library has claimed; GetContainingTypeLib then fails with
  // TYPE_E_LIBNOTREGISTERED.
  TypeLibObject* lib = nullptr;
  UINT index = 0;
  std::u16string name, doc;
  TYPEATTR attr{};

  // Hands out the object's own structure, not a copy, so callers must treat it as read-only.
  // ReleaseTypeAttr has nothing to free for the same reason.
  STDMETHODIMP GetTypeAttr(TYPEATTR** pp) override {
    if (!pp) return E_INVALIDARG;
    *pp = &attr;
    return S_OK;
  }
  STDMETHODIMP GetTypeComp(ITypeComp** pp) override {
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetFuncDesc(UINT i, FUNCDESC** pp) override {
    if (!pp) return E_INVALIDARG;
    *pp = nullptr;
    if (!table || i >= table->members.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pp = const_cast<FUNCDESC*>(&table->members[i].fd);
    return S_OK;
  }
  STDMETHODIMP GetVarDesc(UINT i, VARDESC** pp) override {
    if (!pp) return E_INVALIDARG;
    *pp = nullptr;
    if (i >= vars.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pp = &vars[i];
    return S_OK;
  }
  // Writes the member's name first and then its parameter names in order, stopping at max. For a
  // method with parameters a and b and max 2, the caller gets the method name and a, with count 2.
  // The caller frees the strings.
  STDMETHODIMP GetNames(MEMBERID memid, BSTR* names, UINT max, UINT* count) override {
    if (!names || !count) return E_INVALIDARG;
    *count = 0;
    // Constants are tried first. On an interface vars is empty, so the search falls through to the
    // member table.
    if (const std::u16string* v = FindVar(memid)) {
      if (max > 0) names[(*count)++] = Bstr(*v);
      return S_OK;
    }
    const ParsedMember* m = FindMember(memid);
    if (!m) return TYPE_E_ELEMENTNOTFOUND;
    if (max == 0) return S_OK;
    names[(*count)++] = Bstr(m->name);
    for (const ParsedParam& p : m->params) {
      if (*count >= max) break;
      if (p.name.empty()) continue;  // the value of a put has no name
      names[(*count)++] = Bstr(p.name);
    }
    return S_OK;
  }
  // The handle is simply the position in impls, and GetRefTypeInfo uses it as such. It therefore
  // has meaning only on the object that issued it.
  STDMETHODIMP GetRefTypeOfImplType(UINT i, HREFTYPE* ref) override {
    if (!ref) return E_INVALIDARG;
    if (i >= impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *ref = i;
    return S_OK;
  }
  STDMETHODIMP GetImplTypeFlags(UINT i, INT* flags) override {
    if (!flags) return E_INVALIDARG;
    if (i >= implFlags.size()) return TYPE_E_ELEMENTNOTFOUND;
    *flags = implFlags[i];
    return S_OK;
  }
  STDMETHODIMP GetIDsOfNames(LPOLESTR* names, UINT n, MEMBERID* ids) override {
    if (!table) return TYPE_E_WRONGTYPEKIND;
    return IdsFromTable(*table, names, n, ids);
  }
  STDMETHODIMP Invoke(PVOID instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* argErr) override {
    if (!instance) return E_INVALIDARG;
    if (!table) return TYPE_E_WRONGTYPEKIND;
    // The table serves only as a check of the kind; the object does the call itself. instance must
    // really be an IDispatch pointer, since the cast from PVOID cannot verify it.
    return static_cast<IDispatch*>(instance)->Invoke(memid, IID_NULL, 0, flags, params, result, excep, argErr);
  }
  STDMETHODIMP GetDocumentation(MEMBERID memid, BSTR* pName, BSTR* pDoc, DWORD* ctx, BSTR* file) override {
    std::u16string n, d;
    if (memid == MEMBERID_NIL) {
      n = name;
      d = doc;
    } else if (const std::u16string* v = FindVar(memid)) {
      n = *v;
    } else {
      const ParsedMember* m = FindMember(memid);
      // Returns before any output is written, so on an unknown id the caller's variables keep
      // their old contents.
      if (!m) return TYPE_E_ELEMENTNOTFOUND;
      n = m->name;
    }
    if (pName) *pName = Bstr(n);
    // Only the type itself has a description here; for a member or constant d stays empty and the
    // caller gets null.
    if (pDoc) *pDoc = d.empty() ? nullptr : Bstr(d);
    if (ctx) *ctx = 0;
    if (file) *file = nullptr;
    return S_OK;
  }
  STDMETHODIMP GetDllEntry(MEMBERID, INVOKEKIND, BSTR* dll, BSTR* entry, WORD* ordinal) override {
    if (dll) *dll = nullptr;
    if (entry) *entry = nullptr;
    if (ordinal) *ordinal = 0;
    return TYPE_E_WRONGTYPEKIND;
  }
  STDMETHODIMP GetRefTypeInfo(HREFTYPE ref, ITypeInfo** pp) override {
    if (!pp) return E_INVALIDARG;
    *pp = nullptr;
    if (ref >= impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pp = impls[ref];
    (*pp)->AddRef();
    return S_OK;
  }
  STDMETHODIMP AddressOfMember(MEMBERID, INVOKEKIND, PVOID* pp) override {
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, PVOID* ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (attr.typekind != TKIND_COCLASS) return TYPE_E_WRONGTYPEKIND;
    // The class id comes from the description, and the class is activated in-process only.
    return CoCreateInstance(attr.guid, outer, CLSCTX_INPROC_SERVER, riid, ppv);
  }
  STDMETHODIMP GetMops(MEMBERID, BSTR* mops) override {
    if (mops) *mops = nullptr;
    return S_OK;
  }
  STDMETHODIMP GetContainingTypeLib(ITypeLib** pp, UINT* idx) override;
  // The three release methods are empty because the matching getters return pointers into this
  // object or its table.
  STDMETHODIMP_(void) ReleaseTypeAttr(TYPEATTR*) override {}
  STDMETHODIMP_(void) ReleaseFuncDesc(FUNCDESC*) override {}
  STDMETHODIMP_(void) ReleaseVarDesc(VARDESC*) override {}

 private:
  const std::u16string* FindVar(MEMBERID memid) const {
    for (size_t i = 0; i < vars.size(); ++i)
      if (vars[i].memid == memid) return &varNames[i];
    return nullptr;
  }
  // A property's get describes the name first, as type libraries list it.
  const ParsedMember* FindMember(MEMBERID memid) const {
    if (!table) return nullptr;
    const ParsedMember* found = nullptr;
    // Takes the first member with the id, but lets a later one replace it as long as the current
    // choice is a put. Put followed by get yields the get; get followed by put keeps the get; a
    // put alone is still found.
    for (const ParsedMember& m : table->members)
      if (m.id == memid && (!found || found->kind == DispKind::Put || found->kind == DispKind::PutRef)) found = &m;
    return found;
  }
};

// Holds its types in one list: interfaces, then classes, then enumerations. The position in that
// list is the index callers use.
class TypeLibObject final : public Immortal<ITypeLib> {
 public:
  TLIBATTR attr{};
  std::u16string name, doc;
  std::vector<TypeInfoObject*> types;

  STDMETHODIMP_(UINT) GetTypeInfoCount() override { return static_cast<UINT>(types.size()); }
  STDMETHODIMP GetTypeInfo(UINT i, ITypeInfo** pp) override {
    if (!pp) return E_INVALIDARG;
    *pp = nullptr;
    if (i >= types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pp = types[i];
    (*pp)->AddRef();
    return S_OK;
  }
  STDMETHODIMP GetTypeInfoType(UINT i, TYPEKIND* kind) override {
    if (!kind) return E_INVALIDARG;
    if (i >= types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *kind = types[i]->attr.typekind;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** pp) override {
    if (!pp) return E_INVALIDARG;
    *pp = nullptr;
    for (TypeInfoObject* t : types)
      if (t->attr.guid == guid) {
        *pp = t;
        t->AddRef();
        return S_OK;
      }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  STDMETHODIMP GetLibAttr(TLIBATTR** pp) override {
    if (!pp) return E_INVALIDARG;
    *pp = &attr;
    return S_OK;
  }
  STDMETHODIMP GetTypeComp(ITypeComp** pp) override {
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetDocumentation(INT i, BSTR* pName, BSTR* pDoc, DWORD* ctx, BSTR* file) override {
    // Index -1 stands for the library itself; other values are passed on to the type at that
    // position.
    if (i == -1) {
      if (pName) *pName = Bstr(name);
      if (pDoc) *pDoc = doc.empty() ? nullptr : Bstr(doc);
      if (ctx) *ctx = 0;
      if (file) *file = nullptr;
      return S_OK;
    }
    // The sign is tested before the cast, because a negative index would turn into a huge unsigned
    // one.
    if (i < 0 || static_cast<size_t>(i) >= types.size()) return TYPE_E_ELEMENTNOTFOUND;
    return types[i]->GetDocumentation(MEMBERID_NIL, pName, pDoc, ctx, file);
  }
  // Looks through type names, interface members and enumeration constants. The hash argument is
  // ignored, since the names are compared directly.
  STDMETHODIMP IsName(LPOLESTR text, ULONG, BOOL* found) override {
    if (!text || !found) return E_INVALIDARG;
    *found = FALSE;
    for (TypeInfoObject* t : types) {
      if (WStrCmpI(t->name.c_str(), text) == 0) *found = TRUE;
      if (t->table)
        for (const ParsedMember& m : t->table->members)
          if (WStrCmpI(m.name.c_str(), text) == 0) *found = TRUE;
      for (const std::u16string& v : t->varNames)
        if (WStrCmpI(v.c_str(), text) == 0) *found = TRUE;
    }
    return S_OK;
  }
  STDMETHODIMP FindName(LPOLESTR text, ULONG, ITypeInfo** infos, MEMBERID* ids, USHORT* count) override {
    if (!text || !infos || !ids || !count) return E_INVALIDARG;
    // count works both ways: room in the arrays on entry, number of hits on return. With room for
    // 2 and three matching types, the first two in list order are returned.
    USHORT max = *count, n = 0;
    for (TypeInfoObject* t : types) {
      if (n >= max) break;
      MEMBERID id = DISPID_UNKNOWN;
      bool hit = WStrCmpI(t->name.c_str(), text) == 0;
      // A match on the type's own name wins over its members and is reported as MEMBERID_NIL. Each
      // type yields at most one entry, even if several of its members match.
      if (hit) id = MEMBERID_NIL;
      if (!hit && t->table)
        for (const ParsedMember& m : t->table->members)
          if (WStrCmpI(m.name.c_str(), text) == 0) {
            hit = true;
            id = m.id;
            break;
          }
      for (size_t v = 0; !hit && v < t->varNames.size(); ++v)
        if (WStrCmpI(t->varNames[v].c_str(), text) == 0) {
          hit = true;
          id = t->vars[v].memid;
        }
      if (!hit) continue;
      // Every pointer returned carries its own reference, which the caller has to release.
      t->AddRef();
      infos[n] = t;
      ids[n] = id;
      ++n;
    }
    *count = n;
    return S_OK;
  }
  STDMETHODIMP_(void) ReleaseTLibAttr(TLIBATTR*) override {}
};

// Defined outside the class because the conversion to ITypeLib and the AddRef call need
// TypeLibObject to be complete.
STDMETHODIMP TypeInfoObject::GetContainingTypeLib(ITypeLib** pp, UINT* idx) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  if (!lib) return TYPE_E_LIBNOTREGISTERED;
  *pp = lib;
  lib->AddRef();
  if (idx) *idx = index;
  return S_OK;
}

// ---- Building and caching -----------------------------------------------------------

std::recursive_mutex g_lock;
// Never destroyed: the objects live for the process.
auto* g_itfs = new std::map<const DispInterface*, TypeInfoObject*>();
// The maps are keyed by the address of the description, not by its GUID, so two descriptions with
// equal contents give two objects.
auto* g_classes = new std::map<const CoClassDesc*, TypeInfoObject*>();
auto* g_libs = new std::map<const TypeLibDesc*, TypeLibObject*>();
// Built from libraries that have left the process (see ForgetTypeInfo).
auto* g_retired = new std::vector<IUnknown*>();

// Declared early because the functions below and LibFor call each other: a type asks for its
// library, and the library builds its types.
TypeLibObject* LibFor(const TypeLibDesc& desc);

// Sets only what all kinds share and leaves the function, variable and implemented-type counts
// alone, so LibFor can run it again on a finished interface. Without a library the locale is 0 and
// the version fields are not touched.
void FillCommon(TypeInfoObject* t, const GUID& guid, TYPEKIND kind, WORD flags, const TypeLibDesc* lib) {
  TYPEATTR& a = t->attr;
  a.guid = guid;
  a.lcid = lib ? lib->lcid : 0;
  a.memidConstructor = MEMBERID_NIL;
  a.memidDestructor = MEMBERID_NIL;
  a.cbSizeInstance = sizeof(void*);
  a.typekind = kind;
  a.cbAlignment = alignof(void*);
  a.wTypeFlags = flags;
  if (lib) {
    a.wMajorVerNum = lib->majorVersion;
    a.wMinorVerNum = lib->minorVersion;
  }
}

// Builds and caches without looking first. Callers must have checked g_itfs, or a second object
// would replace the one already handed out.
TypeInfoObject* NewItfInfo(const DispInterface& itf, TypeLibObject* lib, UINT index) {
  auto* t = new TypeInfoObject();
  t->tableRef = GetDispTableShared(itf);
  t->table = t->tableRef.get();
  t->name = t->table->name;
  t->doc = t->table->doc;
  t->lib = lib;
  t->index = index;
  FillCommon(t, itf.iid, TKIND_DISPATCH, itf.typeFlags, itf.lib);
  // An interface that names no library takes locale and version from the one building it. This
  // relies on LibFor filling the library's attributes before it goes through the interfaces.
  if (!itf.lib && lib) {
    t->attr.lcid = lib->attr.lcid;
    t->attr.wMajorVerNum = lib->attr.wMajorVerNum;
    t->attr.wMinorVerNum = lib->attr.wMinorVerNum;
  }
  t->attr.cFuncs = static_cast<WORD>(t->table->members.size());
  // Three IUnknown methods plus four of IDispatch make 7 slots, or 56 bytes with 8-byte pointers.
  t->attr.cbSizeVft = static_cast<WORD>(7 * sizeof(void*));  // the IDispatch methods
  (*g_itfs)[&itf] = t;
  return t;
}

TypeInfoObject* ItfFor(const DispInterface& itf) {
  auto it = g_itfs->find(&itf);
  if (it != g_itfs->end()) return it->second;
  TypeLibObject* lib = itf.lib ? LibFor(*itf.lib) : nullptr;
  // Building the library may just have created this interface with its proper index, so the cache
  // is asked again. Only an interface its library does not list gets past this, with index 0.
  it = g_itfs->find(&itf);  // the library lists it
  if (it != g_itfs->end()) return it->second;
  return NewItfInfo(itf, lib, 0);
}

TypeInfoObject* NewClassInfo(const CoClassDesc& cls, TypeLibObject* lib, UINT index) {
  auto* t = new TypeInfoObject();
  t->name = cls.name ? cls.name : u"";
  t->doc = cls.doc ? cls.doc : u"";
  t->lib = lib;
  t->index = index;
  (*g_classes)[&cls] = t;
  // The class is already in g_classes at this point. ItfFor may build a library that lists this
  // same class, and that library must find this object instead of making another.
  for (const CoClassInterface& ci : cls.interfaces) {
    // A null entry is skipped for both vectors, which keeps interfaces and flags aligned.
    if (!ci.itf) continue;
    t->impls.push_back(ItfFor(*ci.itf));
    t->implFlags.push_back(ci.flags);
  }
  FillCommon(t, cls.clsid, TKIND_COCLASS, cls.typeFlags, cls.lib);
  t->attr.cImplTypes = static_cast<WORD>(t->impls.size());
  return t;
}

TypeInfoObject* ClassFor(const CoClassDesc& cls) {
  auto it = g_classes->find(&cls);
  if (it != g_classes->end()) return it->second;
  TypeLibObject* lib = cls.lib ? LibFor(*cls.lib) : nullptr;
  it = g_classes->find(&cls);
  if (it != g_classes->end()) return it->second;
  return NewClassInfo(cls, lib, 0);
}

// Enumerations have no cache of their own. They are made only while LibFor builds a library, and
// the cached library keeps them.
TypeInfoObject* NewEnumInfo(const EnumDesc& e, const TypeLibDesc& libDesc, TypeLibObject* lib, UINT index) {
  auto* t = new TypeInfoObject();
  t->name = e.name ? e.name : u"";
  t->doc = e.doc ? e.doc : u"";
  t->lib = lib;
  t->index = index;
  const size_t n = e.members.size();
  // All vectors get their final size before the loop, because the loop stores addresses of
  // elements in values.
  t->values.resize(n);
  t->vars.resize(n);
  t->varNames.resize(n);
  for (size_t i = 0; i < n; ++i) {
    t->values[i].vt = VT_I4;
    t->values[i].lVal = e.members[i].value;
    VARDESC& v = t->vars[i];
    v = VARDESC{};
    // Ids are made up from the position: the third constant gets 0x40000002. Reordering the
    // members therefore changes their ids.
    v.memid = static_cast<MEMBERID>(0x40000000 + i);
    v.lpvarValue = &t->values[i];
    v.elemdescVar.tdesc.vt = VT_I4;
    v.varkind = VAR_CONST;
    t->varNames[i] = e.members[i].name ? e.members[i].name : u"";
  }
  FillCommon(t, e.guid, TKIND_ENUM, 0, &libDesc);
  t->attr.cVars = static_cast<WORD>(n);
  // Has to come after FillCommon, which writes the size of a pointer here; the constants are VT_I4
  // values.
  t->attr.cbSizeInstance = sizeof(LONG);
  return t;
}

// Finds or builds a library with all its types. The new object goes into g_libs before its types
// are built, so a class whose interface leads back to this library gets the unfinished object
// instead of starting an endless recursion. Callers hold g_lock, so other threads do not see that
// state.
TypeLibObject* LibFor(const TypeLibDesc& desc) {
  auto it = g_libs->find(&desc);
  if (it != g_libs->end()) return it->second;
  auto* lib = new TypeLibObject();
  (*g_libs)[&desc] = lib;
  lib->attr.guid = desc.libid;
  lib->attr.lcid = desc.lcid;
  lib->attr.syskind = SYS_WIN64;
  lib->attr.wMajorVerNum = desc.majorVersion;
  lib->attr.wMinorVerNum = desc.minorVersion;
  lib->name = desc.name ? desc.name : u"";
  lib->doc = desc.doc ? desc.doc : u"";
  UINT index = 0;
  // Interfaces come before classes so that they are cached with their real index by the time a
  // class asks for them through ItfFor.
  for (const DispInterface* itf : desc.interfaces) {
    // Null entries use up no index. With the second of three missing, the third gets index 1,
    // which matches its position in types.
    if (!itf) continue;
    auto found = g_itfs->find(itf);
    TypeInfoObject* t = found != g_itfs->end() ? found->second : NewItfInfo(*itf, lib, index);
    // An interface that does not name its library (its module sits below the
    // one that describes the library) belongs to the first library listing it.
    if (!t->lib && !itf->lib) {
      t->lib = lib;
      t->index = index;
      FillCommon(t, itf->iid, TKIND_DISPATCH, itf->typeFlags, &desc);
    }
    lib->types.push_back(t);
    ++index;
  }
  for (const CoClassDesc* cls : desc.classes) {
    if (!cls) continue;
    auto found = g_classes->find(cls);
    // A class that already has an object is listed as it is and keeps the library and index it was
    // given.
    lib->types.push_back(found != g_classes->end() ? found->second : NewClassInfo(*cls, lib, index));
    ++index;
  }
  for (const EnumDesc* e : desc.enums) {
    if (!e) continue;
    lib->types.push_back(NewEnumInfo(*e, desc, lib, index));
    ++index;
  }
  return lib;
}

// A description belongs to the module whose address range contains it. Only addresses are
// collected; the objects are left alone.
template <class Map>
void KeysIn(const Map& map, HMODULE module, std::vector<const void*>* keys) {
  for (const auto& entry : map)
    if (ModuleFromAddress(entry.first) == module) keys->push_back(entry.first);
}

// Runs make under the lock, adds the caller's reference and turns any exception into
// E_OUTOFMEMORY, so none leaves through an HRESULT function. out stays null on failure.
template <class F>
HRESULT Hand(ITypeInfo** out, F make) {
  if (!out) return E_POINTER;
  *out = nullptr;
  try {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    ITypeInfo* t = make();
    t->AddRef();
    *out = t;
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

// Appends to keys without clearing it, and changes nothing in the caches. The result is in the
// form ForgetTypeInfo takes.
void TypeInfoKeysOf(HMODULE module, std::vector<const void*>* keys) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  KeysIn(*g_itfs, module, keys);
  KeysIn(*g_classes, module, keys);
  KeysIn(*g_libs, module, keys);
}

// Drops the cache entries for these addresses, so a description later placed at the same address
// gets a new object. The keys are only compared, not dereferenced, so the descriptions need not
// exist any more.
void ForgetTypeInfo(const std::vector<const void*>& keys) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  // The objects themselves live on for whoever holds them: a library, its
  // classes and interfaces point at each other (also across modules) without
  // references, so none can be freed alone. They are retired, not lost.
  auto retire = [](auto& map, const void* k) {
    auto it = map.find(static_cast<typename std::remove_reference_t<decltype(map)>::key_type>(k));
    if (it == map.end()) return;
    // Stored before the erase: if the vector cannot grow, the entry is still in its map.
    g_retired->push_back(it->second);
    map.erase(it);
  };
  // A key does not say which kind of description it was, so each one is tried on all three maps; a
  // miss does nothing.
  for (const void* k : keys) {
    retire(*g_itfs, k);
    retire(*g_classes, k);
    retire(*g_libs, k);
  }
}

HRESULT GetDispTypeInfo(const DispInterface& itf, ITypeInfo** out) {
  return Hand(out, [&] { return ItfFor(itf); });
}

HRESULT GetCoClassTypeInfo(const CoClassDesc& cls, ITypeInfo** out) {
  return Hand(out, [&] { return ClassFor(cls); });
}

// Follows the same steps as Hand, written out because that helper deals in ITypeInfo pointers.
HRESULT GetTypeLib(const TypeLibDesc& desc, ITypeLib** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  try {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    TypeLibObject* lib = LibFor(desc);
    lib->AddRef();
    *out = lib;
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace vx
