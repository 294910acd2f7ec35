// The interfaces every automation object and client speaks: IUnknown,
// IDispatch, class factories, connection points, enumerators and the type
// information interfaces, with the structures they pass.
//
// Interfaces are abstract structs with pure virtual methods in the classic
// order; no virtual destructors (objects die through Release).
//
// To make an interface of your own known to vx::ComObject (ComObject.h):
//   struct IioMC : IDispatch { ... };
//   VX_DECLARE_INTERFACE(IioMC, IDispatch, IID_IioMC)      // at global scope
#pragma once

#include "platform/com/Guid.h"
#include "platform/com/Variant.h"

// Declared ahead because signatures further down take pointers to interfaces defined only later,
// such as ITypeInfo in IDispatch and IConnectionPointContainer in IConnectionPoint.
struct ITypeInfo;
struct ITypeLib;
struct ITypeComp;
struct IConnectionPoint;
struct IConnectionPointContainer;
struct IEnumConnections;
struct IEnumConnectionPoints;

// ---- IUnknown ----------------------------------------------------------------
struct IUnknown {
  // These three methods fill the first three vtable slots of each interface derived from IUnknown,
  // so callers bound to the binary layout break if they are reordered. A successful QueryInterface
  // hands out a counted reference that the caller must give back with Release.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;
};
typedef IUnknown* LPUNKNOWN;

// ---- IDispatch ---------------------------------------------------------------
#define DISPID_UNKNOWN (-1)
// Identifies the default member. The conversion code reads this member as a property when an
// object has to become a plain value.
#define DISPID_VALUE 0
// Used as the id of a named argument, not of a member: it marks the argument that holds the new
// value in a property assignment.
#define DISPID_PROPERTYPUT (-3)
#define DISPID_NEWENUM (-4)
#define DISPID_EVALUATE (-5)
#define DISPID_CONSTRUCTOR (-6)
#define DISPID_DESTRUCTOR (-7)
#define DISPID_COLLECT (-8)
#define MEMBERID_NIL DISPID_UNKNOWN

// Single bits, so a caller can combine them in wFlags, for example 0x1 | 0x2 when the syntax does
// not tell a method call from a property read. The values match INVOKEKIND below.
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

// Arguments in reverse order: the first argument is rgvarg[cArgs - 1].
// Named arguments come first (rgvarg[0 .. cNamedArgs-1], ids in rgdispidNamedArgs).
struct DISPPARAMS {
  VARIANTARG* rgvarg;
  // For obj.Item(1) = 5, cArgs is 2 and cNamedArgs is 1: rgvarg[0] holds 5 with
  // rgdispidNamedArgs[0] set to DISPID_PROPERTYPUT, and rgvarg[1] holds the index 1.
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

// Filled by Invoke when it returns DISP_E_EXCEPTION. The three strings then belong to the caller,
// who has to free them.
struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  // When this is set, the caller must run it before reading the other fields, since the callee has
  // put off filling them.
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};
typedef EXCEPINFO* LPEXCEPINFO;

struct IDispatch : IUnknown {
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) PURE;
  STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) PURE;
  // The first name is the member and the following ones are its parameter names, so rgDispId needs
  // room for cNames ids.
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) PURE;
  // Implementations must accept null for pExcepInfo and puArgErr, because the default value lookup
  // in VarConvert.cpp passes null for both. The riid argument is reserved and is passed as
  // IID_NULL.
  STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                    VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) PURE;
};
typedef IDispatch* LPDISPATCH;

// ---- IClassFactory -----------------------------------------------------------
struct IClassFactory : IUnknown {
  // pUnkOuter is null unless the new object is to be aggregated into an outer one.
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE;
  STDMETHOD(LockServer)(BOOL fLock) PURE;
};

// ---- Connection points ---------------------------------------------------------
struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
  // The pUnk in each returned entry carries a reference that the caller must release. Fewer
  // entries than requested, reported with S_FALSE, mean the end of the sequence.
  STDMETHOD(Next)(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cConnections) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumConnections** ppEnum) PURE;
};

struct IConnectionPoint : IUnknown {
  STDMETHOD(GetConnectionInterface)(IID* pIID) PURE;
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) PURE;
  // The cookie written here is the only handle for ending the connection through Unadvise. Until
  // then the connection point keeps a reference to the sink, which can form a cycle if the sink
  // also holds the source.
  STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) PURE;
  STDMETHOD(Unadvise)(DWORD dwCookie) PURE;
  STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) PURE;
};

struct IEnumConnectionPoints : IUnknown {
  STDMETHOD(Next)(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cConnections) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumConnectionPoints** ppEnum) PURE;
};

struct IConnectionPointContainer : IUnknown {
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) PURE;
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) PURE;
};

// ---- IEnumVARIANT (For Each over a collection's DISPID_NEWENUM) ----------------
struct IEnumVARIANT : IUnknown {
  // Each VARIANT handed out is owned by the caller and must be cleared before its slot is used
  // again.
  STDMETHOD(Next)(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) PURE;
  STDMETHOD(Skip)(ULONG celt) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumVARIANT** ppEnum) PURE;
};

// ---- Type information ----------------------------------------------------------
enum TYPEKIND {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
  TKIND_MAX = 8,
};

enum FUNCKIND {
  FUNC_VIRTUAL = 0,
  FUNC_PUREVIRTUAL = 1,
  FUNC_NONVIRTUAL = 2,
  FUNC_STATIC = 3,
  FUNC_DISPATCH = 4,
};

// Numerically equal to the DISPATCH_ flags, so an invkind can be tested directly against wFlags.
enum INVOKEKIND {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8,
};

enum CALLCONV {
  CC_FASTCALL = 0,
  CC_CDECL = 1,
  CC_MSCPASCAL = 2,
  // Shares the value 2 with CC_MSCPASCAL, so a switch cannot have a case for both.
  CC_PASCAL = 2,
  CC_MACPASCAL = 3,
  CC_STDCALL = 4,
  CC_SYSCALL = 6,
  CC_MAX = 9,
};

enum SYSKIND {
  SYS_WIN16 = 0,
  SYS_WIN32 = 1,
  SYS_MAC = 2,
  SYS_WIN64 = 3,
};

#define PARAMFLAG_NONE 0x00
#define PARAMFLAG_FIN 0x01
#define PARAMFLAG_FOUT 0x02
#define PARAMFLAG_FLCID 0x04
#define PARAMFLAG_FRETVAL 0x08
#define PARAMFLAG_FOPT 0x10
#define PARAMFLAG_FHASDEFAULT 0x20
#define PARAMFLAG_FHASCUSTDATA 0x40

#define IMPLTYPEFLAG_FDEFAULT 0x1
#define IMPLTYPEFLAG_FSOURCE 0x2
#define IMPLTYPEFLAG_FRESTRICTED 0x4
#define IMPLTYPEFLAG_FDEFAULTVTABLE 0x8

#define TYPEFLAG_FAPPOBJECT 0x0001
#define TYPEFLAG_FCANCREATE 0x0002
#define TYPEFLAG_FLICENSED 0x0004
#define TYPEFLAG_FPREDECLID 0x0008
#define TYPEFLAG_FHIDDEN 0x0010
#define TYPEFLAG_FCONTROL 0x0020
#define TYPEFLAG_FDUAL 0x0040
#define TYPEFLAG_FNONEXTENSIBLE 0x0080
#define TYPEFLAG_FOLEAUTOMATION 0x0100
#define TYPEFLAG_FRESTRICTED 0x0200
#define TYPEFLAG_FAGGREGATABLE 0x0400
#define TYPEFLAG_FREPLACEABLE 0x0800
#define TYPEFLAG_FDISPATCHABLE 0x1000

#define FUNCFLAG_FRESTRICTED 0x0001
#define FUNCFLAG_FSOURCE 0x0002
#define FUNCFLAG_FBINDABLE 0x0004
#define FUNCFLAG_FHIDDEN 0x0040
#define FUNCFLAG_FDEFAULTBIND 0x0020

#define LIBFLAG_FRESTRICTED 0x01
#define LIBFLAG_FCONTROL 0x02
#define LIBFLAG_FHIDDEN 0x04
#define LIBFLAG_FHASDISKIMAGE 0x08

struct ARRAYDESC;

// vt decides which union member is valid, and descriptions nest: a pointer to a long is VT_PTR
// whose lptdesc leads to a second TYPEDESC with VT_I4. For simple types the union is unused.
struct TYPEDESC {
  union {
    TYPEDESC* lptdesc;   // VT_PTR, VT_SAFEARRAY: the pointed-to / element type
    ARRAYDESC* lpadesc;  // VT_CARRAY
    HREFTYPE hreftype;   // VT_USERDEFINED
  };
  VARTYPE vt;
};

struct ARRAYDESC {
  TYPEDESC tdescElem;
  USHORT cDims;
  // Declared with one element but really cDims long. An array of 3 dimensions needs space for two
  // more bounds than sizeof(ARRAYDESC) provides, so copying this struct by value loses them.
  SAFEARRAYBOUND rgbounds[1];
};

struct IDLDESC {
  ULONG_PTR dwReserved;
  USHORT wIDLFlags;
};

struct PARAMDESCEX {
  ULONG cBytes;
  VARIANTARG varDefaultValue;
};

struct PARAMDESC {
  PARAMDESCEX* pparamdescex;  // set with PARAMFLAG_FHASDEFAULT
  USHORT wParamFlags;
};

struct ELEMDESC {
  TYPEDESC tdesc;
  // Both views start with a pointer-sized field followed by a USHORT, so wIDLFlags and wParamFlags
  // occupy the same place.
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
};

struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  // The three counts that follow bound the index arguments of GetFuncDesc, GetVarDesc and
  // GetRefTypeOfImplType, which start at 0.
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  // Meaningful only when typekind is TKIND_ALIAS, where it describes the aliased type.
  TYPEDESC tdescAlias;
  IDLDESC idldescType;
};

struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  // Points to cParams entries. The return type is kept apart in elemdescFunc.
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;  // -1: the last parameter is a parameter array
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
};

enum VARKIND {
  VAR_PERINSTANCE = 0,
  VAR_STATIC = 1,
  VAR_CONST = 2,
  VAR_DISPATCH = 3,
};

struct VARDESC {
  MEMBERID memid;
  LPOLESTR lpstrSchema;
  // varkind selects the member: lpvarValue for VAR_CONST, oInst for VAR_PERINSTANCE.
  union {
    ULONG oInst;
    VARIANT* lpvarValue;  // VAR_CONST
  };
  ELEMDESC elemdescVar;
  WORD wVarFlags;
  VARKIND varkind;
};

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

struct ITypeInfo : IUnknown {
  // The attribute, function and variable descriptions stay owned by the type info. Each must go
  // back to the same object through its matching Release method, not through a general free.
  STDMETHOD(GetTypeAttr)(TYPEATTR** ppTypeAttr) PURE;
  STDMETHOD(GetTypeComp)(ITypeComp** ppTComp) PURE;
  STDMETHOD(GetFuncDesc)(UINT index, FUNCDESC** ppFuncDesc) PURE;
  STDMETHOD(GetVarDesc)(UINT index, VARDESC** ppVarDesc) PURE;
  STDMETHOD(GetNames)(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) PURE;
  // The handle has meaning only to this type info, so it has to be resolved with GetRefTypeInfo on
  // the same object.
  STDMETHOD(GetRefTypeOfImplType)(UINT index, HREFTYPE* pRefType) PURE;
  STDMETHOD(GetImplTypeFlags)(UINT index, INT* pImplTypeFlags) PURE;
  STDMETHOD(GetIDsOfNames)(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) PURE;
  STDMETHOD(Invoke)(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                    EXCEPINFO* pExcepInfo, UINT* puArgErr) PURE;
  STDMETHOD(GetDocumentation)(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                              BSTR* pBstrHelpFile) PURE;
  STDMETHOD(GetDllEntry)(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName, BSTR* pBstrName,
                         WORD* pwOrdinal) PURE;
  STDMETHOD(GetRefTypeInfo)(HREFTYPE hRefType, ITypeInfo** ppTInfo) PURE;
  STDMETHOD(AddressOfMember)(MEMBERID memid, INVOKEKIND invKind, PVOID* ppv) PURE;
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) PURE;
  STDMETHOD(GetMops)(MEMBERID memid, BSTR* pBstrMops) PURE;
  STDMETHOD(GetContainingTypeLib)(ITypeLib** ppTLib, UINT* pIndex) PURE;
  STDMETHOD_(void, ReleaseTypeAttr)(TYPEATTR* pTypeAttr) PURE;
  STDMETHOD_(void, ReleaseFuncDesc)(FUNCDESC* pFuncDesc) PURE;
  STDMETHOD_(void, ReleaseVarDesc)(VARDESC* pVarDesc) PURE;
};

struct ITypeLib : IUnknown {
  STDMETHOD_(UINT, GetTypeInfoCount)() PURE;
  STDMETHOD(GetTypeInfo)(UINT index, ITypeInfo** ppTInfo) PURE;
  STDMETHOD(GetTypeInfoType)(UINT index, TYPEKIND* pTKind) PURE;
  STDMETHOD(GetTypeInfoOfGuid)(REFGUID guid, ITypeInfo** ppTinfo) PURE;
  STDMETHOD(GetLibAttr)(TLIBATTR** ppTLibAttr) PURE;
  STDMETHOD(GetTypeComp)(ITypeComp** ppTComp) PURE;
  STDMETHOD(GetDocumentation)(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                              BSTR* pBstrHelpFile) PURE;
  STDMETHOD(IsName)(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) PURE;
  // pcFound works both ways: on entry it gives the capacity of ppTInfo and rgMemId, on return the
  // number of matches written.
  STDMETHOD(FindName)(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                      USHORT* pcFound) PURE;
  STDMETHOD_(void, ReleaseTLibAttr)(TLIBATTR* pTLibAttr) PURE;
};

struct IProvideClassInfo : IUnknown {
  STDMETHOD(GetClassInfo)(ITypeInfo** ppTI) PURE;
};

// ---- Interface identities for vx::ComObject --------------------------------------
// InterfaceInfo<I>: the IID of I and the interface it derives from, so that an
// object implementing I also answers for I's bases. Undefined for unknown
// interfaces, which makes a missing declaration a compile error.
template <class I>
struct InterfaceInfo;

// Iid() returns a reference, so iid must name an object that outlives its users and not a
// temporary. Base links each interface to its parent, which lets a walk go from IDispatch to
// IUnknown and on to void.
#define VX_DECLARE_INTERFACE(Interface, BaseInterface, iid) \
  template <>                                               \
  struct InterfaceInfo<Interface> {                         \
    static constexpr const GUID& Iid() { return iid; }      \
    using Base = BaseInterface;                             \
  };

// The void base ends the chain; a walk over the bases has to stop there, since InterfaceInfo<void>
// is not defined.
VX_DECLARE_INTERFACE(IUnknown, void, IID_IUnknown)
VX_DECLARE_INTERFACE(IDispatch, IUnknown, IID_IDispatch)
VX_DECLARE_INTERFACE(IClassFactory, IUnknown, IID_IClassFactory)
VX_DECLARE_INTERFACE(IConnectionPoint, IUnknown, IID_IConnectionPoint)
VX_DECLARE_INTERFACE(IConnectionPointContainer, IUnknown, IID_IConnectionPointContainer)
VX_DECLARE_INTERFACE(IEnumConnections, IUnknown, IID_IEnumConnections)
VX_DECLARE_INTERFACE(IEnumConnectionPoints, IUnknown, IID_IEnumConnectionPoints)
VX_DECLARE_INTERFACE(IEnumVARIANT, IUnknown, IID_IEnumVARIANT)
VX_DECLARE_INTERFACE(ITypeInfo, IUnknown, IID_ITypeInfo)
VX_DECLARE_INTERFACE(ITypeLib, IUnknown, IID_ITypeLib)
VX_DECLARE_INTERFACE(IProvideClassInfo, IUnknown, IID_IProvideClassInfo)
