// IDispatch over a declarative member table.
//
// A class lists its members once, each with a DISPID, a kind and a Basic-style
// signature, and binds each to a method. The same table answers
// GetIDsOfNames and Invoke, and yields the class's type information:
//
//   class CvbaThing : public vx::DispatchObject<CvbaThing> {
//    public:
//     static const vx::DispInterface kDispInterface;
//     HRESULT Add(LONG a, LONG b, LONG* sum);                 // typed: checked against the signature
//     HRESULT get_Caption(BSTR* out);
//     HRESULT put_Caption(BSTR text);
//     HRESULT Format(vx::DispCall& call);                      // generic: reads call.Arg(i)
//   };
//
//   constexpr vx::DispMember kThingMembers[] = {
//       vx::Method<&CvbaThing::Add>(1, u"Add(A As Long, Optional B As Long = 1) As Long"),
//       vx::Get<&CvbaThing::get_Caption>(0, u"Caption As String"),      // DISPID 0: default member
//       vx::Put<&CvbaThing::put_Caption>(0, u"Caption As String"),
//       vx::Method<&CvbaThing::Format>(2, u"Format(ByRef Value As Variant, ParamArray Rest())"),
//   };
//   const vx::DispInterface CvbaThing::kDispInterface{
//       "{...}"_guid, u"IvbaThing", kThingMembers, &kMyTypeLib};
//
// Signature grammar (keywords and type names ignore case):
//   Name [ "(" [ Param { "," Param } ] ")" ] [ "As" Type ]
//   Param := { "Optional" | "ByRef" | "ByVal" | "ParamArray" } Name ["()"] [ "As" Type ] [ "=" Default ]
//   Type  := Variant | String | Long | Integer | Byte | Boolean | Single | Double | Currency | Date
//          | Object | Unknown | Decimal | LongLong | ULongLong | ULong | UInteger | SByte | Int | UInt
//          | Error, optionally followed by "()" for an array
//   Default := a number, &Hhex, True, False, or a "text"
// A missing "As" means Variant. For Put/PutRef members the "As" type is the type
// of the assigned value, which becomes the last parameter ("Item(Index As Long)
// As Variant" put takes Index, then the value).
//
// Typed methods take, in order: optionally `vx::DispCall&`, one C++ parameter
// per declared parameter, then for Get members and methods with "As" a
// pointer to the result. C++ types by declared type: Long/Error/Int LONG,
// ULong/UInt ULONG, Integer SHORT, Boolean VARIANT_BOOL (a SHORT) or bool,
// UInteger USHORT, Byte BYTE, SByte CHAR, LongLong LONGLONG, ULongLong
// ULONGLONG, Single float, Double/Date double, Currency CY, Decimal DECIMAL,
// String BSTR (or const WCHAR*), Object IDispatch*, Unknown IUnknown*, Variant
// VARIANT* (or const VARIANT&), arrays SAFEARRAY*; ByRef parameters and
// results take a pointer to those (ByRef Variant: VARIANT*). A mismatch
// between table and method does not compile. Instead of member functions,
// plain functions taking the object first (Class&, ...) serve as well.
//
// Server libraries: build them with hidden symbols (-fvisibility=hidden) and
// export only DllGetClassObject / DllCanUnloadNow (see Activation.h), so that
// their object counts stay their own.
//
// Invoke rules:
// - Names ignore case; unknown names give DISP_E_UNKNOWNNAME; parameter names
//   resolve to their 0-based position (for named arguments).
// - Arguments arrive in reverse order in DISPPARAMS; a put's value is the named
//   argument DISPID_PROPERTYPUT. Each argument is converted to its declared type
//   (DISP_E_TYPEMISMATCH / DISP_E_OVERFLOW with the argument's position in
//   rgvarg in *puArgErr); too many or too few give DISP_E_BADPARAMCOUNT, a
//   required argument passed as missing DISP_E_PARAMNOTOPTIONAL.
// - A missing optional argument takes its declared default; without one a
//   Variant parameter holds VT_ERROR/DISP_E_PARAMNOTFOUND and any other type
//   its zero value (DispCall::IsMissing tells).
// - A trailing ParamArray receives the remaining arguments, first one at index 0,
//   as a SAFEARRAY of VARIANT (lower bound 0, empty when none).
// - "ByRef X As Variant" hands the method the caller's variable itself
//   (through a VT_BYREF|VT_VARIANT reference, else the typed VT_BYREF as
//   passed), so the argument helpers can write into it. An argument passed by
//   value reaches the method as a copy owned by the call: what the method
//   writes into it is dropped, and the caller's value is left alone. A typed
//   ByRef parameter gets a converted copy that is written back, converted to the
//   caller's type, when the caller passed a reference.
// - A method that fails through DispCall::Raise makes Invoke answer
//   DISP_E_EXCEPTION with the EXCEPINFO filled (source, description, scode);
//   any other failure code is returned as it is.
#pragma once

#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/com/Unknown.h"

namespace vx {

enum class DispKind : WORD {
  Method = DISPATCH_METHOD,
  Get = DISPATCH_PROPERTYGET,
  Put = DISPATCH_PROPERTYPUT,
  PutRef = DISPATCH_PROPERTYPUTREF,
};

class DispCall;
using DispHandler = HRESULT (*)(IDispatch* self, DispCall& call);

struct DispMember {
  DISPID id;
  DispKind kind;
  const char16_t* signature;
  DispHandler handler;   // null in event (outgoing) interfaces
  WORD funcFlags = 0;    // FUNCFLAG_FHIDDEN, FUNCFLAG_FRESTRICTED ... for the type information
};

struct TypeLibDesc;

// One dispatch interface: an object's members or an event interface.
struct DispInterface {
  GUID iid;
  const char16_t* name;
  std::span<const DispMember> members;
  const TypeLibDesc* lib = nullptr;
  WORD typeFlags = TYPEFLAG_FDISPATCHABLE;
  const char16_t* doc = nullptr;
};

struct CoClassInterface {
  const DispInterface* itf;
  INT flags;  // IMPLTYPEFLAG_FDEFAULT, IMPLTYPEFLAG_FSOURCE
};

// A creatable class: its interfaces (the default one, the default source of
// events), and the names it is registered under.
struct CoClassDesc {
  GUID clsid;
  const char16_t* name;
  std::span<const CoClassInterface> interfaces;
  const TypeLibDesc* lib = nullptr;
  const char16_t* progId = nullptr;                  // e.g. u"VexloEnv.ioMC.1"
  const char16_t* versionIndependentProgId = nullptr;  // e.g. u"VexloEnv.ioMC"
  WORD typeFlags = TYPEFLAG_FCANCREATE;
  const char16_t* doc = nullptr;
};

// An enumeration of a library: named constants (TKIND_ENUM, one VAR_CONST
// VT_I4 variable per member, member ids 0x40000000 + position).
struct EnumMember {
  const char16_t* name;
  LONG value;
};
struct EnumDesc {
  GUID guid;
  const char16_t* name;
  std::span<const EnumMember> members;
  const char16_t* doc = nullptr;
};

struct TypeLibDesc {
  GUID libid;
  const char16_t* name;
  WORD majorVersion;
  WORD minorVersion;
  std::span<const DispInterface* const> interfaces;
  std::span<const CoClassDesc* const> classes;
  LCID lcid = 0;
  const char16_t* doc = nullptr;
  std::span<const EnumDesc* const> enums = {};  // listed after the interfaces and classes
};

// Checks a description (signatures, DISPIDs and names agree, optional and
// ParamArray placement, defaults convert). Tests call it for every class.
bool ValidateDispInterface(const DispInterface& itf, std::u16string* error);

// The type information of a description. The objects live for the process;
// each call hands out a new reference.
HRESULT GetDispTypeInfo(const DispInterface& itf, ITypeInfo** out);
HRESULT GetCoClassTypeInfo(const CoClassDesc& cls, ITypeInfo** out);
HRESULT GetTypeLib(const TypeLibDesc& lib, ITypeLib** out);

// ---- One call in progress ----------------------------------------------------------
class DispCall {
 public:
  DISPID Id() const { return m_id; }
  WORD Flags() const { return m_flags; }
  LCID Lcid() const { return m_lcid; }
  const char16_t* MemberName() const;

  // Declared parameters (a put's value is the last; a ParamArray counts once).
  UINT ArgCount() const { return static_cast<UINT>(m_args.size()); }
  // The argument converted to its declared type (see the Invoke rules above).
  VARIANT& Arg(UINT i) { return *m_args[i].use; }
  bool IsMissing(UINT i) const { return m_args[i].missing; }
  // The result, preset to the declared result type with a zero value.
  VARIANT& Result() { return m_result; }

  // Fails the call with a description: Invoke answers DISP_E_EXCEPTION with
  // EXCEPINFO {source (the interface name when null), description, scode = code}.
  // Returns DISP_E_EXCEPTION so that `return call.Raise(...)` reads naturally.
  HRESULT Raise(HRESULT code, const WCHAR* description, const WCHAR* source = nullptr);

  struct ArgSlot {
    VARIANT temp;           // converted copy (or default) owned by the call
    VARIANT* use = nullptr;  // what the method sees: &temp or the caller's variable
    VARIANT* callerRef = nullptr;  // the caller's by-reference argument to write back to
    bool missing = false;
  };

 private:
  friend class DispatchEngine;
  DispCall() = default;
  ~DispCall();
  DispCall(const DispCall&) = delete;
  DispCall& operator=(const DispCall&) = delete;

  DISPID m_id = 0;
  WORD m_flags = 0;
  LCID m_lcid = 0;
  const void* m_member = nullptr;
  std::vector<ArgSlot> m_args;
  VARIANT m_result{};
  bool m_raised = false;
  HRESULT m_raisedCode = S_OK;
  std::u16string m_description;
  std::u16string m_source;
};

// The table-driven machinery behind DispatchImpl (also usable by hand).
class DispatchEngine {
 public:
  static HRESULT GetIDsOfNames(const DispInterface& itf, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids);
  static HRESULT Invoke(const DispInterface& itf, IDispatch* self, DISPID id, REFIID riid, LCID lcid, WORD flags,
                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr);
};

// ---- IDispatch implementation over Derived::kDispInterface ----------------------------
// Interface is IDispatch or a dual interface derived from it. The object also
// answers QueryInterface for the dispatch interface's own IID.
template <class Derived, class Interface = IDispatch>
class DispatchImpl : public Interface {
 public:
  using InterfaceType = Interface;
  static bool AnswersIid(const DispatchImpl&, REFIID riid) { return riid == Derived::kDispInterface.iid; }

  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 1;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    if (iTInfo != 0) return DISP_E_BADINDEX;
    return GetDispTypeInfo(Derived::kDispInterface, ppTInfo);
  }
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override {
    return DispatchEngine::GetIDsOfNames(Derived::kDispInterface, riid, rgszNames, cNames, rgDispId);
  }
  STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                      VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    return DispatchEngine::Invoke(Derived::kDispInterface, static_cast<IDispatch*>(this), dispIdMember, riid, lcid,
                                  wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  }
};

// The usual case: an automation object with IDispatch and optional further interfaces.
template <class Derived, class... MoreInterfaces>
using DispatchObject = ComObject<Derived, DispatchImpl<Derived>, MoreInterfaces...>;

// ---- Signature parsing (also at compile time) ------------------------------------------
namespace disp_detail {

struct SigParam {
  const char16_t* name = nullptr;
  size_t nameLen = 0;
  VARTYPE vt = VT_VARIANT;  // VT_ARRAY|x for arrays
  bool optional = false;
  bool byRef = false;
  bool paramArray = false;
  const char16_t* defText = nullptr;  // the default's literal text
  size_t defLen = 0;
};

struct SigInfo {
  const char16_t* name = nullptr;
  size_t nameLen = 0;
  int paramCount = 0;  // as written (a put's value not counted)
  bool hasAs = false;
  VARTYPE asVt = VT_VARIANT;
  const char16_t* error = nullptr;  // what went wrong, null when well-formed
};

constexpr bool IsSpace(char16_t c) { return c == ' ' || c == '\t'; }
constexpr bool IsIdentStart(char16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
constexpr bool IsIdentChar(char16_t c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
constexpr char16_t AsciiLower(char16_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c; }

constexpr bool WordIs(const char16_t* s, size_t n, const char* word) {
  size_t i = 0;
  for (; i < n; ++i)
    if (!word[i] || AsciiLower(s[i]) != AsciiLower(static_cast<char16_t>(word[i]))) return false;
  return word[i] == 0;
}

// The VARTYPE of a type name, VT_ILLEGAL for an unknown one.
constexpr VARTYPE TypeFromName(const char16_t* s, size_t n) {
  struct Entry {
    const char* name;
    VARTYPE vt;
  };
  constexpr Entry table[] = {
      {"Variant", VT_VARIANT}, {"String", VT_BSTR},     {"Long", VT_I4},        {"Integer", VT_I2},
      {"Byte", VT_UI1},        {"Boolean", VT_BOOL},    {"Single", VT_R4},      {"Double", VT_R8},
      {"Currency", VT_CY},     {"Date", VT_DATE},       {"Object", VT_DISPATCH}, {"Unknown", VT_UNKNOWN},
      {"Decimal", VT_DECIMAL}, {"LongLong", VT_I8},     {"ULongLong", VT_UI8},  {"ULong", VT_UI4},
      {"UInteger", VT_UI2},    {"SByte", VT_I1},        {"Int", VT_INT},        {"UInt", VT_UINT},
      {"Error", VT_ERROR},     {"IDispatch", VT_DISPATCH}, {"IUnknown", VT_UNKNOWN},
  };
  for (const Entry& e : table)
    if (WordIs(s, n, e.name)) return e.vt;
  return VT_ILLEGAL;
}

class SigReader {
 public:
  constexpr explicit SigReader(const char16_t* s) : m_s(s) {}
  constexpr void SkipSpace() {
    while (IsSpace(m_s[m_pos])) ++m_pos;
  }
  constexpr char16_t Peek() {
    SkipSpace();
    return m_s[m_pos];
  }
  constexpr bool Take(char16_t c) {
    if (Peek() != c) return false;
    ++m_pos;
    return true;
  }
  // Reads an identifier; false when there is none.
  constexpr bool Ident(const char16_t*& start, size_t& len) {
    SkipSpace();
    if (!IsIdentStart(m_s[m_pos])) return false;
    start = m_s + m_pos;
    size_t b = m_pos;
    while (IsIdentChar(m_s[m_pos])) ++m_pos;
    len = m_pos - b;
    return true;
  }
  // Peeks an identifier without consuming it.
  constexpr bool PeekWord(const char* word) {
    SkipSpace();
    size_t p = m_pos;
    while (IsIdentChar(m_s[p])) ++p;
    return p > m_pos && WordIs(m_s + m_pos, p - m_pos, word);
  }
  constexpr void SkipWord() {
    SkipSpace();
    while (IsIdentChar(m_s[m_pos])) ++m_pos;
  }
  // A default literal: up to the next ',' or ')' outside quotes.
  constexpr bool Literal(const char16_t*& start, size_t& len) {
    SkipSpace();
    start = m_s + m_pos;
    size_t b = m_pos;
    if (m_s[m_pos] == '"') {
      ++m_pos;
      for (;;) {
        if (!m_s[m_pos]) return false;
        if (m_s[m_pos] == '"') {
          if (m_s[m_pos + 1] == '"') {
            m_pos += 2;
            continue;
          }
          ++m_pos;
          break;
        }
        ++m_pos;
      }
    } else {
      while (m_s[m_pos] && m_s[m_pos] != ',' && m_s[m_pos] != ')') ++m_pos;
    }
    size_t e = m_pos;
    while (e > b && IsSpace(m_s[e - 1])) --e;
    len = e - b;
    return len > 0;
  }
  constexpr bool AtEnd() { return Peek() == 0; }

 private:
  const char16_t* m_s;
  size_t m_pos = 0;
};

// Whether a default literal is one the table accepts.
constexpr bool ValidDefault(const char16_t* s, size_t n) {
  if (n >= 2 && s[0] == '"') return s[n - 1] == '"';
  if (WordIs(s, n, "True") || WordIs(s, n, "False")) return true;
  size_t i = 0;
  if (s[i] == '-' || s[i] == '+') ++i;
  if (i + 2 < n + 1 && s[i] == '&' && (s[i + 1] == 'H' || s[i + 1] == 'h')) {
    i += 2;
    if (i >= n) return false;
    for (; i < n; ++i)
      if (!((s[i] >= '0' && s[i] <= '9') || (AsciiLower(s[i]) >= 'a' && AsciiLower(s[i]) <= 'f'))) return false;
    return true;
  }
  bool digits = false;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, digits = true;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, digits = true;
  }
  if (!digits) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    bool exp = false;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, exp = true;
    if (!exp) return false;
  }
  return i == n;
}

// Parses a signature. Fills `info` and, when `params` is not null, up to
// maxParams parameters. Returns false with info.error set when malformed.
constexpr bool ParseSignature(const char16_t* sig, SigInfo& info, SigParam* params, int maxParams) {
  if (!sig) {
    info.error = u"no signature";
    return false;
  }
  SigReader r(sig);
  if (!r.Ident(info.name, info.nameLen)) {
    info.error = u"the member name is missing";
    return false;
  }
  bool sawOptional = false, sawParamArray = false;
  if (r.Take('(')) {
    if (!r.Take(')')) {
      for (;;) {
        SigParam p;
        for (;;) {
          if (r.PeekWord("Optional")) {
            p.optional = true;
          } else if (r.PeekWord("ByRef")) {
            p.byRef = true;
          } else if (r.PeekWord("ByVal")) {
            p.byRef = false;
          } else if (r.PeekWord("ParamArray")) {
            p.paramArray = true;
          } else {
            break;
          }
          r.SkipWord();
        }
        if (!r.Ident(p.name, p.nameLen)) {
          info.error = u"a parameter name is missing";
          return false;
        }
        bool array = false;
        if (r.Take('(')) {
          if (!r.Take(')')) {
            info.error = u"'()' expected after a parameter name";
            return false;
          }
          array = true;
        }
        VARTYPE vt = VT_VARIANT;
        if (r.PeekWord("As")) {
          r.SkipWord();
          const char16_t* t = nullptr;
          size_t tn = 0;
          if (!r.Ident(t, tn) || (vt = TypeFromName(t, tn)) == VT_ILLEGAL) {
            info.error = u"unknown parameter type";
            return false;
          }
          if (r.Take('(')) {
            if (!r.Take(')')) {
              info.error = u"'()' expected after a type";
              return false;
            }
            array = true;
          }
        }
        p.vt = array ? static_cast<VARTYPE>(VT_ARRAY | vt) : vt;
        if (r.Take('=')) {
          if (!r.Literal(p.defText, p.defLen) || !ValidDefault(p.defText, p.defLen)) {
            info.error = u"bad default value";
            return false;
          }
          if (!p.optional) {
            info.error = u"a default needs Optional";
            return false;
          }
        }
        if (sawParamArray) {
          info.error = u"ParamArray must be the last parameter";
          return false;
        }
        if (p.paramArray) {
          if (p.optional || p.byRef || p.vt != (VT_ARRAY | VT_VARIANT)) {
            info.error = u"ParamArray takes an array of Variant and nothing else";
            return false;
          }
          sawParamArray = true;
        } else if (p.optional) {
          sawOptional = true;
        } else if (sawOptional) {
          info.error = u"a required parameter follows an optional one";
          return false;
        }
        if (params && info.paramCount < maxParams) params[info.paramCount] = p;
        ++info.paramCount;
        if (r.Take(',')) continue;
        if (r.Take(')')) break;
        info.error = u"',' or ')' expected";
        return false;
      }
    }
  }
  if (r.PeekWord("As")) {
    r.SkipWord();
    const char16_t* t = nullptr;
    size_t tn = 0;
    VARTYPE vt = VT_ILLEGAL;
    if (!r.Ident(t, tn) || (vt = TypeFromName(t, tn)) == VT_ILLEGAL) {
      info.error = u"unknown result type";
      return false;
    }
    if (r.Take('(')) {
      if (!r.Take(')')) {
        info.error = u"'()' expected after the result type";
        return false;
      }
      vt = static_cast<VARTYPE>(VT_ARRAY | vt);
    }
    info.hasAs = true;
    info.asVt = vt;
  }
  if (!r.AtEnd()) {
    info.error = u"unexpected text after the signature";
    return false;
  }
  if (info.paramCount > maxParams && params) {
    info.error = u"too many parameters";
    return false;
  }
  return true;
}

// ---- C++ types of typed methods ----
template <class S>
constexpr bool StorageIs(VARTYPE vt) {
  switch (vt) {
    case VT_I2:
    case VT_BOOL: return std::is_same_v<S, SHORT>;
    case VT_I4:
    case VT_INT:
    case VT_ERROR: return std::is_same_v<S, LONG>;
    case VT_UI4:
    case VT_UINT: return std::is_same_v<S, ULONG>;
    case VT_UI1: return std::is_same_v<S, BYTE>;
    case VT_I1: return std::is_same_v<S, CHAR>;
    case VT_UI2: return std::is_same_v<S, USHORT>;
    case VT_I8: return std::is_same_v<S, LONGLONG>;
    case VT_UI8: return std::is_same_v<S, ULONGLONG>;
    case VT_R4: return std::is_same_v<S, FLOAT>;
    case VT_R8:
    case VT_DATE: return std::is_same_v<S, DOUBLE>;
    case VT_CY: return std::is_same_v<S, CY>;
    case VT_DECIMAL: return std::is_same_v<S, DECIMAL>;
    case VT_BSTR: return std::is_same_v<S, BSTR>;
    case VT_DISPATCH: return std::is_same_v<S, IDispatch*>;
    case VT_UNKNOWN: return std::is_same_v<S, IUnknown*>;
    case VT_VARIANT: return std::is_same_v<S, VARIANT>;
    default: return (vt & VT_ARRAY) != 0 && std::is_same_v<S, SAFEARRAY*>;
  }
}

// A by-value parameter of C++ type T for declared type vt.
template <class T>
constexpr bool ValueFits(VARTYPE vt) {
  if (vt == VT_VARIANT)
    return std::is_same_v<T, VARIANT*> || std::is_same_v<T, const VARIANT*> || std::is_same_v<T, const VARIANT&> ||
           std::is_same_v<T, VARIANT&>;
  if (vt == VT_BSTR && std::is_same_v<T, const WCHAR*>) return true;
  if (vt == VT_BOOL && std::is_same_v<T, bool>) return true;
  if (vt == VT_DECIMAL && std::is_same_v<T, const DECIMAL&>) return true;
  return StorageIs<T>(vt);
}

// A by-reference parameter or result pointer of C++ type T for declared type vt.
template <class T>
constexpr bool PointerFits(VARTYPE vt) {
  if constexpr (std::is_pointer_v<T>)
    return StorageIs<std::remove_pointer_t<T>>(vt);
  else
    return false;
}

template <class S>
S* PointerTo(VARIANT& v) {
  if constexpr (std::is_same_v<S, VARIANT>) return &v;
  else if constexpr (std::is_same_v<S, DECIMAL>) return &v.decVal;
  else if constexpr (std::is_same_v<S, SHORT>) return &v.iVal;
  else if constexpr (std::is_same_v<S, LONG>) return &v.lVal;
  else if constexpr (std::is_same_v<S, ULONG>) return &v.ulVal;
  else if constexpr (std::is_same_v<S, BYTE>) return &v.bVal;
  else if constexpr (std::is_same_v<S, CHAR>) return &v.cVal;
  else if constexpr (std::is_same_v<S, USHORT>) return &v.uiVal;
  else if constexpr (std::is_same_v<S, LONGLONG>) return &v.llVal;
  else if constexpr (std::is_same_v<S, ULONGLONG>) return &v.ullVal;
  else if constexpr (std::is_same_v<S, FLOAT>) return &v.fltVal;
  else if constexpr (std::is_same_v<S, DOUBLE>) return &v.dblVal;
  else if constexpr (std::is_same_v<S, CY>) return &v.cyVal;
  else if constexpr (std::is_same_v<S, BSTR>) return &v.bstrVal;
  else if constexpr (std::is_same_v<S, IDispatch*>) return &v.pdispVal;
  else if constexpr (std::is_same_v<S, IUnknown*>) return &v.punkVal;
  else if constexpr (std::is_same_v<S, SAFEARRAY*>) return &v.parray;
  else static_assert(sizeof(S) == 0, "no VARIANT storage of this type");
}

// Reading a converted argument as T.
template <class T>
T ValueOf(VARIANT& v) {
  if constexpr (std::is_same_v<T, VARIANT*> || std::is_same_v<T, const VARIANT*>)
    return &v;
  else if constexpr (std::is_same_v<T, VARIANT&> || std::is_same_v<T, const VARIANT&>)
    return v;
  else if constexpr (std::is_same_v<T, bool>)
    return v.boolVal != VARIANT_FALSE;
  else if constexpr (std::is_same_v<T, const WCHAR*>)
    return v.bstrVal;
  else if constexpr (std::is_same_v<T, const DECIMAL&>)
    return v.decVal;
  else
    return *PointerTo<T>(v);
}

template <class T>
T ArgAs(VARIANT& v) {
  if constexpr (std::is_pointer_v<T> && !std::is_same_v<T, const WCHAR*> && !std::is_same_v<T, BSTR> &&
                !std::is_same_v<T, IDispatch*> && !std::is_same_v<T, IUnknown*> &&
                !std::is_same_v<T, SAFEARRAY*> && !std::is_same_v<T, VARIANT*> &&
                !std::is_same_v<T, const VARIANT*>)
    return PointerTo<std::remove_pointer_t<T>>(v);
  else
    return ValueOf<T>(v);
}

// Only reached at compile time for a table that does not fit its method.
inline void SignatureDoesNotMatchMethod() {}
inline void MalformedSignature() {}

template <class... A>
struct ArgList {
  static constexpr size_t size = sizeof...(A);
};

template <class F>
struct MethodTraits;
template <class C, class... A>
struct MethodTraits<HRESULT (C::*)(A...)> {
  using Class = C;
  using Args = std::tuple<A...>;
};
template <class C, class... A>
struct MethodTraits<HRESULT (*)(C&, A...)> {
  using Class = C;
  using Args = std::tuple<A...>;
};

template <class Tuple>
constexpr bool FirstIsCall() {
  if constexpr (std::tuple_size_v<Tuple> == 0)
    return false;
  else
    return std::is_same_v<std::tuple_element_t<0, Tuple>, DispCall&>;
}

// Checks the C++ parameter list of a typed method against a signature.
template <class Tuple, size_t Offset>
consteval bool CheckTyped(const char16_t* sig, DispKind kind) {
  SigInfo info;
  SigParam params[48];
  if (!ParseSignature(sig, info, params, 48)) {
    MalformedSignature();
    return false;
  }
  int declared = info.paramCount;
  bool put = kind == DispKind::Put || kind == DispKind::PutRef;
  if (put) params[declared++] = SigParam{nullptr, 0, info.hasAs ? info.asVt : static_cast<VARTYPE>(VT_VARIANT)};
  bool result = !put && (kind == DispKind::Get || info.hasAs);
  VARTYPE resultVt = info.hasAs ? info.asVt : static_cast<VARTYPE>(VT_VARIANT);
  constexpr size_t n = std::tuple_size_v<Tuple> - Offset;
  if (n != static_cast<size_t>(declared) + (result ? 1 : 0)) {
    SignatureDoesNotMatchMethod();
    return false;
  }
  bool ok = true;
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((ok = ok && [&] {
       using T = std::tuple_element_t<I + Offset, Tuple>;
       if (I < static_cast<size_t>(declared)) {
         const SigParam& p = params[I];
         if (p.byRef && p.vt == VT_VARIANT) return std::is_same_v<T, VARIANT*>;
         return p.byRef ? PointerFits<T>(p.vt) : ValueFits<T>(p.vt);
       }
       return PointerFits<T>(resultVt);
     }()),
     ...);
  }(std::make_index_sequence<n>{});
  if (!ok) SignatureDoesNotMatchMethod();
  return ok;
}

template <auto F>
HRESULT Thunk(IDispatch* self, DispCall& call);

}  // namespace disp_detail

// ---- Member table entries --------------------------------------------------------------
template <auto F>
consteval DispMember MakeMember(DISPID id, DispKind kind, const char16_t* sig, WORD funcFlags) {
  using Traits = disp_detail::MethodTraits<decltype(F)>;
  using Args = typename Traits::Args;
  constexpr bool generic = disp_detail::FirstIsCall<Args>();
  if constexpr (generic && std::tuple_size_v<Args> == 1) {
    disp_detail::SigInfo info;
    if (!disp_detail::ParseSignature(sig, info, nullptr, 0)) disp_detail::MalformedSignature();
  } else {
    disp_detail::CheckTyped<Args, generic ? 1 : 0>(sig, kind);
  }
  return DispMember{id, kind, sig, &disp_detail::Thunk<F>, funcFlags};
}

template <auto F>
consteval DispMember Method(DISPID id, const char16_t* sig, WORD funcFlags = 0) {
  return MakeMember<F>(id, DispKind::Method, sig, funcFlags);
}
template <auto F>
consteval DispMember Get(DISPID id, const char16_t* sig, WORD funcFlags = 0) {
  return MakeMember<F>(id, DispKind::Get, sig, funcFlags);
}
template <auto F>
consteval DispMember Put(DISPID id, const char16_t* sig, WORD funcFlags = 0) {
  return MakeMember<F>(id, DispKind::Put, sig, funcFlags);
}
template <auto F>
consteval DispMember PutRef(DISPID id, const char16_t* sig, WORD funcFlags = 0) {
  return MakeMember<F>(id, DispKind::PutRef, sig, funcFlags);
}
// A member of an outgoing (event) interface: described, not implemented here.
consteval DispMember Event(DISPID id, const char16_t* sig, DispKind kind = DispKind::Method, WORD funcFlags = 0) {
  disp_detail::SigInfo info;
  if (!disp_detail::ParseSignature(sig, info, nullptr, 0)) disp_detail::MalformedSignature();
  return DispMember{id, kind, sig, nullptr, funcFlags};
}

namespace disp_detail {

// The method's k-th C++ argument: a declared parameter, or past them the result.
template <class T>
T ArgAt(DispCall& call, size_t k) {
  VARIANT& v = k < call.ArgCount() ? call.Arg(static_cast<UINT>(k)) : call.Result();
  return ArgAs<T>(v);
}

template <auto F, class C, size_t... I>
HRESULT CallTyped(C* obj, DispCall& call, std::index_sequence<I...>) {
  using Args = typename MethodTraits<decltype(F)>::Args;
  constexpr bool generic = FirstIsCall<Args>();
  constexpr size_t offset = generic ? 1 : 0;
  if constexpr (std::is_member_function_pointer_v<decltype(F)>) {
    if constexpr (generic)
      return (obj->*F)(call, ArgAt<std::tuple_element_t<I + offset, Args>>(call, I)...);
    else
      return (obj->*F)(ArgAt<std::tuple_element_t<I + offset, Args>>(call, I)...);
  } else {
    if constexpr (generic)
      return F(*obj, call, ArgAt<std::tuple_element_t<I + offset, Args>>(call, I)...);
    else
      return F(*obj, ArgAt<std::tuple_element_t<I + offset, Args>>(call, I)...);
  }
}

template <auto F>
HRESULT Thunk(IDispatch* self, DispCall& call) {
  using Traits = MethodTraits<decltype(F)>;
  using C = typename Traits::Class;
  using Args = typename Traits::Args;
  C* obj = dynamic_cast<C*>(self);
  if (!obj) return E_UNEXPECTED;
  constexpr size_t n = std::tuple_size_v<Args> - (FirstIsCall<Args>() ? 1 : 0);
  return CallTyped<F>(obj, call, std::make_index_sequence<n>{});
}

}  // namespace disp_detail
}  // namespace vx
