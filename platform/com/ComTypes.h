// Scalar types, method-declaration macros and result codes of the automation
// layer. Interfaces use the platform's default calling convention, so the
// declaration macros carry none.
#pragma once

#include "platform/base/WinTypes.h"

// Supplies the automation layer with its scalar types, the macros that shape interface methods,
// and its result codes. Interfaces declare methods with STDMETHOD or STDMETHOD_ and close them
// with PURE; implementing classes repeat the signature with the STDMETHODIMP forms. The failure
// codes have their top bit set and are cast to HRESULT, which makes them negative, the property
// FAILED looks at.
typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
typedef LONG SCODE;
typedef LONG DISPID;
typedef DISPID MEMBERID;
typedef DWORD HREFTYPE;
typedef double DATE;
typedef void* PVOID;

// True is -1, all sixteen bits set, so a bitwise NOT turns it into VARIANT_FALSE. Comparing with 1
// would miss it.
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

// Interface declaration shapes.
#define STDMETHODCALLTYPE
// For methods returning HRESULT; STDMETHOD_ takes the return type first, as ULONG for AddRef.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define PURE = 0
// Holds no virtual, so it also fits definitions outside the class; in-class uses add override
// themselves.
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
// C linkage keeps the function's plain name, by which a library's exports are looked up.
#define STDAPI extern "C" HRESULT

// ---- Locales ---------------------------------------------------------------
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_NEUTRAL 0x0000u
#define LOCALE_INVARIANT 0x007Fu

// ---- Result codes ----------------------------------------------------------
#define DISP_E_UNKNOWNINTERFACE (static_cast<HRESULT>(0x80020001L))
// Bits 16 to 26 are the facility and the low sixteen the code: 0x80020003 is facility 2, code 3.
#define DISP_E_MEMBERNOTFOUND (static_cast<HRESULT>(0x80020003L))
// By convention also the value inside a VT_ERROR argument that stands for an omitted optional one.
#define DISP_E_PARAMNOTFOUND (static_cast<HRESULT>(0x80020004L))
#define DISP_E_TYPEMISMATCH (static_cast<HRESULT>(0x80020005L))
#define DISP_E_UNKNOWNNAME (static_cast<HRESULT>(0x80020006L))
#define DISP_E_NONAMEDARGS (static_cast<HRESULT>(0x80020007L))
#define DISP_E_BADVARTYPE (static_cast<HRESULT>(0x80020008L))
#define DISP_E_EXCEPTION (static_cast<HRESULT>(0x80020009L))
#define DISP_E_OVERFLOW (static_cast<HRESULT>(0x8002000AL))
#define DISP_E_BADINDEX (static_cast<HRESULT>(0x8002000BL))
#define DISP_E_UNKNOWNLCID (static_cast<HRESULT>(0x8002000CL))
#define DISP_E_ARRAYISLOCKED (static_cast<HRESULT>(0x8002000DL))
#define DISP_E_BADPARAMCOUNT (static_cast<HRESULT>(0x8002000EL))
#define DISP_E_PARAMNOTOPTIONAL (static_cast<HRESULT>(0x8002000FL))
#define DISP_E_BADCALLEE (static_cast<HRESULT>(0x80020010L))
#define DISP_E_NOTACOLLECTION (static_cast<HRESULT>(0x80020011L))
#define DISP_E_DIVBYZERO (static_cast<HRESULT>(0x80020012L))

// Same facility as the DISP_E codes, kept apart by code values from 0x8000 up.
#define TYPE_E_LIBNOTREGISTERED (static_cast<HRESULT>(0x8002801DL))
#define TYPE_E_ELEMENTNOTFOUND (static_cast<HRESULT>(0x8002802BL))

#define CLASS_E_NOAGGREGATION (static_cast<HRESULT>(0x80040110L))
#define CLASS_E_CLASSNOTAVAILABLE (static_cast<HRESULT>(0x80040111L))
#define REGDB_E_READREGDB (static_cast<HRESULT>(0x80040150L))
#define REGDB_E_WRITEREGDB (static_cast<HRESULT>(0x80040151L))
#define REGDB_E_CLASSNOTREG (static_cast<HRESULT>(0x80040154L))
#define REGDB_E_IIDNOTREG (static_cast<HRESULT>(0x80040155L))
#define CO_E_NOTINITIALIZED (static_cast<HRESULT>(0x800401F0L))
#define CO_E_ALREADYINITIALIZED (static_cast<HRESULT>(0x800401F1L))
#define CO_E_CLASSSTRING (static_cast<HRESULT>(0x800401F3L))
#define CO_E_DLLNOTFOUND (static_cast<HRESULT>(0x800401F8L))
#define CO_E_ERRORINDLL (static_cast<HRESULT>(0x800401F9L))
#define CO_E_OBJNOTREG (static_cast<HRESULT>(0x800401FBL))
#define RPC_E_CHANGED_MODE (static_cast<HRESULT>(0x80010106L))

// Facility 4 codes from 0x0200 up belong to the interface that returns them, so the same number
// can mean something else from another interface.
#define CONNECT_E_NOCONNECTION (static_cast<HRESULT>(0x80040200L))
#define CONNECT_E_ADVISELIMIT (static_cast<HRESULT>(0x80040201L))
#define CONNECT_E_CANNOTCONNECT (static_cast<HRESULT>(0x80040202L))
#define CONNECT_E_OVERRIDDEN (static_cast<HRESULT>(0x80040203L))
