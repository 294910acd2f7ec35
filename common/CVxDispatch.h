// A small client for automation objects reached only through IDispatch: holds
// one object, prepares positional and named arguments, looks member names up,
// gets and puts properties and calls methods. The last HRESULT and the
// description of the last failed call are kept for the caller.
//
// Arguments are kept in the reverse order IDispatch::Invoke expects (argument
// i at position count - 1 - i), so callers set them in parameter order.
// By-reference setters point at the caller's own variable, which the called
// member may change; a BSTR given by value is not copied (the caller keeps it
// alive until the call is made).
//
// The local database connector and the node program share this class; the
// connector only attaches objects it is given, the node also creates them.
#pragma once

#include <utility>
#include <vector>

#include "common/CstrBuf.h"
#include "platform/com/Com.h"

class CVxDispatch {
 public:
  // The by-reference flags callers pass: 0x4000 (VT_BYREF) for every kind, 26
  // for the kinds that accept it as well.
  static constexpr int kByRef = VT_BYREF;
  static constexpr int kByRefAlt = 26;

  CVxDispatch();
  CVxDispatch(const CVxDispatch&) = delete;
  CVxDispatch& operator=(const CVxDispatch&) = delete;
  virtual ~CVxDispatch();

  // Holds the object (with a reference added when addRef).
  virtual void Attach(IDispatch* object, bool addRef);
  // One own count less; the held object is released. Deletes the wrapper at 0 when asked.
  virtual void Release(bool deleteAtZero);
  LONG AddRef();
  // Creates the object of a ProgID (in-process first; see the source for the retry).
  bool Create(const WCHAR* progId);
  // The held object with a reference added (null when none).
  IDispatch* GetDispatch();

  void FreeArgs();
  bool SetArgCount(int n);
  bool SetNamedCount(int n);
  bool SetNamedArg(DISPID id, int i);
  bool SetArgString(BSTR* value, int i, int byRef);
  bool SetArgInt(int* value, int i, int byRef);
  bool SetArgLong(LONG* value, int i, int byRef);
  bool SetArgBool(VARIANT_BOOL* value, int i, int byRef);
  bool SetArgDouble(double* value, int i, int byRef);
  bool SetArgArray(SAFEARRAY** value, VARTYPE elementType, int i, int byRef);
  bool SetArgDispatch(IDispatch** value, int i, int byRef);
  bool SetArgVariant(VARIANT* value, int i, int byRef);
  // A dereferenced copy of argument i.
  bool GetArg(VARIANT* dest, int i);
  VARIANT* ArgAt(int i);
  int GetArgCount() const { return static_cast<int>(m_args.size()); }

  bool GetDispId(const WCHAR* name, DISPID& id);
  // The same for a name in the current locale's multibyte code page.
  bool GetDispIdA(const char* name, DISPID& id);
  bool PutProperty(const WCHAR* name);
  bool PutPropertyLong(const WCHAR* name, LONG value);
  bool PutPropertyString(const WCHAR* name, BSTR text);
  bool GetProperty(const WCHAR* name, VARIANT* out);
  bool GetPropertyInt(const WCHAR* name, int& out);
  bool GetPropertyLong(const WCHAR* name, LONG& out);
  // A text property as a new BSTR the caller frees; another type is E_FAIL.
  bool GetPropertyBSTR(const WCHAR* name, BSTR& out);
  bool GetPropertyText(const WCHAR* name, CstrBuf& out);
  bool CallByDispId(DISPID id, VARIANT* out);

  HRESULT GetLastResult() const { return m_hrLast; }
  const WCHAR* GetLastErrorText() const { return m_strError.GetText(); }
  bool HasObject() const { return m_pObject != nullptr; }

 protected:
  // Argument i's slot, emptied; null (and E_FAIL) for an index out of range.
  VARIANT* Slot(int i);
  bool Invoke(DISPID id, WORD flags, VARIANT* out, bool keepError);
  bool GetPropertyAs(const WCHAR* name, VARTYPE vt, VARIANT& value);

  LONG m_nRefs;
  std::vector<VARIANT> m_args;
  std::vector<DISPID> m_named;
  HRESULT m_hrLast;
  CstrBuf m_strError;
  IDispatch* m_pObject;
};
