// A one-dimensional SAFEARRAY: builds argument arrays for calls into scripts
// and reads arrays coming from them. By-reference elements point to VARIANTs
// the wrapper keeps (the reference VARIANTs), so that a called script can change
// them and the caller can read the new values afterwards.
#pragma once

#include "common/CList.h"
#include "platform/com/Variant.h"

class CbyteBuf;

class CSafeArray {
 public:
  // No array.
  CSafeArray();
  CSafeArray(SAFEARRAY* array, bool owned);
  // The array a VARIANT variable holds (by value or by reference), not owned.
  explicit CSafeArray(const VARIANT* variable);
  CSafeArray(const CSafeArray&) = delete;
  CSafeArray& operator=(const CSafeArray&) = delete;
  virtual ~CSafeArray();

  // An owned array of n elements, lower bound 0; with references also n empty
  // reference VARIANTs.
  bool Create(VARTYPE vt, LONG n, bool references = false);
  bool CreateFromBytes(const void* bytes, LONG n);
  // The buffer's whole data.
  bool CreateFromBuffer(CbyteBuf& bytes);
  // An owned copy.
  bool Copy(SAFEARRAY* array);
  bool Copy(const VARIANT* variable);
  void Attach(SAFEARRAY* array) { Attach(array, false); }
  void Attach(SAFEARRAY* array, bool owned);
  // Hands the array over without destroying it.
  SAFEARRAY* Detach();
  void Destroy();

  SAFEARRAY* GetArray() const { return m_psa; }
  bool IsOwned() const { return m_bOwned; }
  LONG GetCount() const;
  bool Redim(LONG n);
  // SafeArrayGetElement / SafeArrayPutElement at an index of dimension 1.
  bool GetElement(LONG index, void* out);
  // The element VARIANT of a VT_VARIANT array (copied in).
  bool PutElement(LONG index, const VARIANT& value);
  // The raw form: a pointer to the value (for VT_BSTR the BSTR, for interfaces
  // the interface pointer). False for null.
  bool PutElementPtr(LONG index, void* value);
  // The element as text, valid until the next call; the empty text when absent
  // or not convertible.
  const WCHAR* GetString(LONG index);
  // The value converted to the element's type.
  bool PutVariant(LONG index, const VARIANT* value);

  // ---- Reference VARIANTs ----
  bool AllocRefVariants(LONG n);
  // Copies reference VARIANT i into `value` (when given) and returns it; null
  // when there is no such VARIANT.
  VARIANT* GetRefVariant(LONG i, VARIANT* value = nullptr);
  // Reference VARIANT `index` takes a copy of the value, and element `index`
  // (of a VT_VARIANT array) becomes a VT_BYREF|VT_VARIANT pointing to it.
  bool PutRefVariant(LONG index, const VARIANT* value);
  void ClearRefVariants();

  // An owned VT_VARIANT array of n elements, element i of VARTYPE types[i] with
  // its value taken from the arguments in order:
  //   VT_I2 VT_BOOL VT_UI2 VT_I1 VT_UI1 VT_I4 VT_INT VT_UI4 VT_UINT   an int
  //   VT_R4 VT_R8 VT_DATE                                               a double
  //   VT_CY                                                             a LONGLONG (ten-thousandths)
  //   VT_BSTR                                                           const WCHAR* (copied)
  //   VT_DISPATCH                                                       IDispatch* (AddRef'd)
  //   VT_DECIMAL                                                        const DECIMAL*
  //   VT_BYREF | base 2..23 (not VT_ERROR, VT_UNKNOWN, 15, VT_I8, VT_UI8) a pointer
  //     (to the caller's variable, which keeps what it owns: a referenced
  //     interface is not AddRef'd, as nothing would release that reference)
  // Other types take no argument and stay zero. Null when the array cannot be made.
  SAFEARRAY* CreateVariants(const VARTYPE* types, LONG n, ...);

 private:
  // Element i as a VARIANT of the array's element type / back from one.
  bool GetElementVariant(LONG index, VARIANT* out);
  bool PutElementVariant(LONG index, VARIANT* value);
  VARTYPE ElementType();

  SAFEARRAY* m_psa;
  bool m_bOwned;
  VARIANT m_varScratch;
  CList<tagVARIANT> m_RefVariants;  // owning; cleared by ClearRefVariants before they go
};
