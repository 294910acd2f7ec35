// How script methods read and write their arguments, and a few COM and
// formatting helpers shared by the engine.
//
// Arguments arrive as VARIANTs that may be missing (optional), passed by value,
// or passed by reference (a script variable). Every reader first follows
// VT_BYREF|VT_VARIANT references to the VARIANT that holds the value. An
// argument is missing when the pointer is null or its type is VT_EMPTY, VT_NULL
// or VT_ERROR. A reader given a missing argument stores the empty value and,
// with a missing flag, sets it and succeeds; without one it fails (a required
// argument is absent). Booleans convert to and from text as True/False.
//
// Writers replace a by-value argument. A by-reference argument receives the
// value converted to the referenced variable's type; a reference to a Variant
// variable (VT_BYREF|VT_VARIANT) is followed to the variable, whose value is
// then replaced as a by-value argument would be. A by-value argument must be
// the writer's own: the dispatch layer hands a method a copy of a value a
// script passed (a literal, an expression), since the script frees its value
// after the call; writing into the script's own would free it twice.
#pragma once

#include <cstdarg>

#include "platform/base/WinTypes.h"
#include "platform/com/Guid.h"
#include "platform/com/Variant.h"

class CstrBuf;
class CbyteBuf;

// ---- Type tests ----
// The VARIANT that holds the value at the end of a VT_BYREF|VT_VARIANT chain
// (null for null, or for a chain that ends in a null reference or loops).
VARIANT* VarDeref(VARIANT* v);
const VARIANT* VarDeref(const VARIANT* v);
bool VarIsMissing(const VARIANT* v);
bool VarIsError(const VARIANT* v);
bool VarIsByteArray(const VARIANT* v);
// The array a VARIANT holds by value or by reference (after VarDeref); null
// when it holds none.
SAFEARRAY* VarArrayOf(const VARIANT* v);
// Elements of dimension 1 of an array; 0 for null.
LONG SafeArrayCount(const SAFEARRAY* array);

// ---- Readers ----
// textFirst: a value whose VARTYPE has the bit 0x8 is converted to text first.
bool GetArgLong(const VARIANT* arg, LONG& out, bool* missing = nullptr, bool textFirst = false);
bool GetArgShort(const VARIANT* arg, SHORT& out, bool* missing = nullptr, bool textFirst = false);
// A text gives the code of its first unit; anything else converts to a number.
bool GetArgKeyCode(const VARIANT* arg, LONG& out, bool* missing = nullptr);
bool GetArgBool(const VARIANT* arg, bool& out, bool* missing = nullptr);
bool GetArgString(const VARIANT* arg, CstrBuf& out, bool* missing = nullptr);
// The array itself (not copied, no element type check); fails for a value that
// holds no array.
bool GetArgArray(const VARIANT* arg, SAFEARRAY*& out, bool* missing = nullptr);
bool GetArgBytes(const VARIANT* arg, CbyteBuf& out, bool* missing = nullptr);
// out is cleared, then receives a copy of the value without VT_BYREF.
bool GetArgVariant(const VARIANT* arg, VARIANT* out, bool* missing = nullptr);

// ---- Writers ----
bool PutArgString(VARIANT* arg, const WCHAR* text);
bool PutArgDouble(VARIANT* arg, double value);
bool PutArgLong(VARIANT* arg, LONG value);
bool PutArgShort(VARIANT* arg, SHORT value);
// By value: the argument takes the value converted to the argument's own type,
// or the value's type when the argument is missing.
bool PutArgVariant(VARIANT* arg, const VARIANT* value);
// The value converted to vt; the source VARIANT is cleared afterwards in every case.
bool PutArgConverted(VARIANT* arg, VARIANT* value, VARTYPE vt);
// A byte array of the buffer's bytes, at most n of them when 0 < n < length. An
// array already in the argument (or in the referenced variable) is resized
// instead of replaced. The buffer's read position is reset.
bool PutArgBytes(VARIANT* arg, CbyteBuf& bytes, LONG n = 0);

// ---- VARIANT setters ----
void SetVariantBool(VARIANT_BOOL* out, bool value);
void SetVarShort(VARIANT* v, SHORT value);
void SetVarLong(VARIANT* v, LONG value);
bool SetVarCopy(VARIANT* dest, const VARIANT* src);
// Null gives an empty text.
bool SetVarString(VARIANT* v, const WCHAR* text);
// The BSTR variable holds a copy of the text afterwards (the old one freed);
// unchanged on failure.
bool AssignBstr(BSTR* variable, const WCHAR* text);
// VT_ARRAY with the array's element type (VT_UI1 when unknown); the VARIANT
// owns the array afterwards. Nothing for a null array.
void SetVarArray(VARIANT* v, SAFEARRAY* array);
HRESULT SafeArrayElemType(SAFEARRAY* array, VARTYPE* vt);

// ---- COM helpers ----
// The ProgID is `format` with the number put in (when it is not 0), e.g.
// u"VexloEnv.vbaApp%d". The object is created asking for IDispatch; for an IID
// other than GUID_NULL that interface is queried instead. Null on failure.
void* CreateObjectByProgID(const WCHAR* format, REFIID iid, DWORD classContext, int number);
// "{LIBID}#major#minor#0" of the type library of the object a ProgID creates.
bool GetTypeLibReference(const WCHAR* progId, CstrBuf& out);

// ---- Colour and text helpers ----
// percent < 1: colour1; > 99: colour2; else each channel moved that far.
COLORREF BlendColor(int percent, COLORREF colour1, COLORREF colour2);
// printf into a buffer of `units` units (NUL included); never writes past it and
// always terminates. Returns the units written without the NUL; -1 for a null
// buffer or format.
int SPrintfW(WCHAR* buffer, int units, const WCHAR* format, ...);
int SnPrintfW(WCHAR* buffer, int units, const WCHAR* format, ...);
// The variable holds a new heap copy (free()) of the text, an empty text for
// null; the string it held is freed unless keep is set. When memory runs out
// the variable keeps what it held and the answer is false.
bool AssignStringCopy(WCHAR** variable, const WCHAR* text, bool keep = false);
