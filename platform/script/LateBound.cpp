/*
 * InvokeSite and InvokeId both end in DoInvoke, which lays out the arguments, makes the call and
 * hands back 0 or an error number. InvokeSite first needs DISPIDs for the member and its named
 * arguments: it reuses those in the MemberSite when the object or its type matches the last one
 * seen there, and otherwise asks the object and refills the site. A failed Invoke goes through
 * MapFailure, which also frees the strings of the EXCEPINFO.
 */
#include "platform/script/LateBound.h"

#include <cstring>
#include <vector>

#include "platform/script/Errors.h"

namespace vx::script {
namespace {

// A COM object starts with its vtable pointer. Comparing it as well as the address keeps the site
// cache from matching an object of another class that was created at a reused address.
void* VtableOf(IDispatch* d) { return *reinterpret_cast<void**>(d); }

int MapFailure(HRESULT hr, EXCEPINFO& ei, CallError* err) {
  if (hr == DISP_E_EXCEPTION) {
    // A server may put off filling the EXCEPINFO; the callback has to run before the codes and
    // strings are read.
    if (ei.pfnDeferredFillIn) ei.pfnDeferredFillIn(&ei);
    int32_t n = ei.wCode ? ei.wCode : (ei.scode ? ErrorFromHresult(ei.scode) : kErrAutomation);
    if (err) {
      err->number = n;
      if (ei.bstrDescription) err->description.assign(StrView(ei.bstrDescription));
      if (ei.bstrSource) err->source.assign(StrView(ei.bstrSource));
    }
    // The caller of Invoke owns these strings. SysFreeString accepts null, so unset ones need no
    // test.
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrHelpFile);
    return n;
  }
  SysFreeString(ei.bstrSource);
  SysFreeString(ei.bstrDescription);
  SysFreeString(ei.bstrHelpFile);
  int32_t n = ErrorFromHresult(hr);
  if (err) err->number = n;
  return n;
}

// The VARIANTs are copied bit by bit into rg, so ownership stays with args and rg is not cleared.
// For f(a, b, x:=c), args is {a, b, c} and named is 1: rg becomes {c, b, a} and ids[0] is the
// DISPID of x.
int DoInvoke(IDispatch* d, DISPID id, WORD flags, VARIANT* args, int argc, const DISPID* namedIds, int named,
             VARIANT* result, CallError* err) {
  // DISPPARAMS lists the arguments last first, named ones ahead of the rest.
  VARIANT small[16];
  std::vector<VARIANT> big;
  VARIANT* rg = small;
  if (argc > 16) {
    big.resize(static_cast<size_t>(argc));
    rg = big.data();
  }
  DISPID smallIds[8];
  std::vector<DISPID> bigIds;
  DISPID* ids = smallIds;
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  // The value of a put travels as a named argument under DISPID_PROPERTYPUT, so it takes a slot in
  // ids too.
  const int totalNamed = named + (put ? 1 : 0);
  if (totalNamed > 8) {
    bigIds.resize(static_cast<size_t>(totalNamed));
    ids = bigIds.data();
  }
  int k = 0;
  int positional = argc - named - (put ? 1 : 0);
  // Fewer arguments than names, or a put without its value, would make the indexes below negative.
  if (positional < 0) return kErrWrongArgCount;
  if (put) {
    rg[k] = args[argc - 1];
    ids[k] = DISPID_PROPERTYPUT;
    ++k;
  }
  for (int i = 0; i < named; ++i) {
    rg[k] = args[positional + i];
    ids[k] = namedIds[i];
    ++k;
  }
  for (int i = positional - 1; i >= 0; --i) rg[k++] = args[i];
  DISPPARAMS dp{argc ? rg : nullptr, totalNamed ? ids : nullptr, static_cast<UINT>(argc), static_cast<UINT>(totalNamed)};
  EXCEPINFO ei;
  std::memset(&ei, 0, sizeof ei);
  UINT argErr = 0;
  Var res;
  HRESULT hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, put ? nullptr : &res, &ei, &argErr);
  if (hr == DISP_E_MEMBERNOTFOUND && (flags & DISPATCH_PROPERTYPUTREF)) {
    // Set on a property that only has a put: take the put.
    std::memset(&ei, 0, sizeof ei);
    // The same dp serves again, since both kinds of put tag the value with DISPID_PROPERTYPUT.
    hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &dp, nullptr, &ei, &argErr);
  }
  if (FAILED(hr)) return MapFailure(hr, ei, err);
  if (result) {
    // A by-reference VARIANT does not own what it points to, so it is copied rather than moved.
    if (res.vt & VT_BYREF) {
      Var copy;
      if (int e = CopyValue(copy, res)) return e;
      MoveValue(*result, copy);
    } else {
      MoveValue(*result, res);
    }
  }
  return 0;
}

}  // namespace

DISPID LookupName(IDispatch* d, const std::u16string& name) {
  std::u16string n(name);
  LPOLESTR names[1] = {n.data()};
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return DISPID_UNKNOWN;
  return id;
}

int InvokeSite(IDispatch* d, MemberSite& site, WORD flags, VARIANT* args, int argc, VARIANT* result, CallError* err) {
  if (!d) return kErrObjectNotSet;
  const int named = static_cast<int>(site.argNames.size());
  bool hit = site.cachedObj == d && site.cachedVtable == VtableOf(d);
  ITypeInfo* type = nullptr;
  if (!hit) {
    // Another object of the type seen last (a loop over a collection) shares its DISPIDs.
    if (SUCCEEDED(d->GetTypeInfo(0, LOCALE_USER_DEFAULT, &type)) && type) {
      hit = type == site.cachedType && site.cachedVtable == VtableOf(d);
      type->Release();  // identity only: type information lives as long as its library
    } else {
      type = nullptr;
    }
    if (hit) site.cachedObj = d;
  }
  if (!hit) {
    std::vector<std::u16string> texts;
    texts.reserve(1 + site.argNames.size());
    texts.push_back(site.name);
    for (const auto& a : site.argNames) texts.push_back(a);
    std::vector<LPOLESTR> names;
    for (auto& t : texts) names.push_back(t.data());
    std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
    HRESULT hr = d->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), LOCALE_USER_DEFAULT, ids.data());
    if (FAILED(hr)) {
      // The ids were preset to DISPID_UNKNOWN, so if the member's own entry was filled in, the
      // name that failed is one of the arguments.
      if (ids[0] == DISPID_UNKNOWN || hr == DISP_E_MEMBERNOTFOUND) return kErrNoSuchMember;
      if (named) return kErrNamedArgNotFound;
      return kErrNoSuchMember;
    }
    // The site is written only once all names are resolved; a failed lookup leaves the earlier
    // entry whole.
    site.cachedObj = d;
    site.cachedVtable = VtableOf(d);
    site.cachedType = type;
    site.cachedId = ids[0];
    site.cachedNamed.assign(ids.begin() + 1, ids.end());
  }
  return DoInvoke(d, site.cachedId, flags, args, argc, site.cachedNamed.data(), named, result, err);
}

int InvokeId(IDispatch* d, DISPID id, WORD flags, VARIANT* args, int argc, VARIANT* result, CallError* err) {
  if (!d) return kErrObjectNotSet;
  return DoInvoke(d, id, flags, args, argc, nullptr, 0, result, err);
}

int ObjectOf(const VARIANT& v, IDispatch** out) {
  *out = nullptr;
  const VARIANT& d = Deref(v);
  IUnknown* u = nullptr;
  if (d.vt == VT_DISPATCH || d.vt == VT_UNKNOWN) {
    u = d.punkVal;
  } else if (d.vt == (VT_BYREF | VT_DISPATCH) || d.vt == (VT_BYREF | VT_UNKNOWN)) {
    u = *d.ppunkVal;
  } else {
    return kErrObjectRequired;
  }
  if (!u) return kErrObjectNotSet;
  if (d.vt == VT_DISPATCH || d.vt == (VT_BYREF | VT_DISPATCH)) {
    *out = static_cast<IDispatch*>(u);
    (*out)->AddRef();
    return 0;
  }
  // QueryInterface already counts the reference it returns, which matches the AddRef above.
  if (FAILED(u->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out))) || !*out) return kErrActionNotSupported;
  return 0;
}

std::u16string ObjectTypeName(IDispatch* d) {
  if (!d) return u"Nothing";
  ITypeInfo* ti = nullptr;
  std::u16string name = u"Object";
  if (SUCCEEDED(d->GetTypeInfo(0, LOCALE_USER_DEFAULT, &ti)) && ti) {
    BSTR b = nullptr;
    if (SUCCEEDED(ti->GetDocumentation(MEMBERID_NIL, &b, nullptr, nullptr, nullptr)) && b) {
      name.assign(StrView(b));
      // "_Worksheet" becomes "Worksheet"; the size test keeps a name that is just "_" from ending
      // up empty.
      if (name.size() > 1 && name[0] == u'_') name.erase(0, 1);
    }
    SysFreeString(b);
    ti->Release();
  }
  return name;
}

}  // namespace vx::script
