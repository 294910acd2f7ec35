/*
 * Turns typed calls into late-bound ones on a script object: a method resolves its member's id,
 * fills numbered argument slots from local variables, invokes the id and reads by-reference
 * results back. AddError, SchemaDetail and AddItem share one cached id, so a wrapper that has
 * called one of them must not be used for another. GetEnv and ActiveUser have ids of their own and
 * do not disturb it.
 */
#include "localdb/CioScriptObject.h"

CioScriptObject::CioScriptObject(IDispatch* object) { Attach(object, true); }

CioScriptObject::~CioScriptObject() = default;

// Zero means not looked up yet, so a failed lookup that leaves the cache at zero is tried again on
// the next call.
bool CioScriptObject::Lookup(DISPID& cache, const WCHAR* name) {
  if (cache) return true;
  return GetDispId(name, cache);
}

// A receiver can refuse by returning False, which counts as failure just like a failed invocation;
// a result of another type, or none, counts as success.
bool CioScriptObject::Call(DISPID id) {
  VARIANT result;
  VariantInit(&result);
  bool ok = CallByDispId(id, &result);
  if (ok && result.vt == VT_BOOL) ok = result.boolVal != VARIANT_FALSE;
  VariantClear(&result);
  return ok;
}

bool CioScriptObject::AddError(LONG number, LONG nativeError, const WCHAR* description) {
  if (!Lookup(m_id1, u"AddError")) return false;
  int n = number, native = nativeError;
  CstrBuf text(description ? description : u"");
  BSTR b = text.GetBSTR();
  SetArgCount(3);
  SetArgInt(&n, 0, 0);
  SetArgInt(&native, 1, 0);
  SetArgString(&b, 2, 0);
  VARIANT ignored;
  VariantInit(&ignored);
  // The script's own return value is dropped, so true means no more than that the call went
  // through.
  bool ok = CallByDispId(m_id1, &ignored);
  VariantClear(&ignored);
  return ok;
}

bool CioScriptObject::GetEnv(CmErrorInfo& record) {
  if (!Lookup(m_id3, u"GetEnv")) return false;
  CstrBuf user, form, module, address, device;
  int line = 0;
  SetArgCount(6);
  SetArgString(user.BstrRef(true), 0, kByRef);
  SetArgString(form.BstrRef(true), 1, kByRef);
  SetArgString(module.BstrRef(true), 2, kByRef);
  SetArgInt(&line, 3, kByRef);
  SetArgString(address.BstrRef(true), 4, kByRef);
  SetArgString(device.BstrRef(true), 5, kByRef);
  VARIANT ignored;
  VariantInit(&ignored);
  bool ok = CallByDispId(m_id3, &ignored);
  VariantClear(&ignored);
  FreeArgs();
  // The record is written after the call is known to have succeeded, so a failure leaves its
  // earlier contents in place.
  if (!ok) return false;
  // The error record's context fields, in its own order.
  record.context2.SetText(user.GetText());
  record.context1.SetText(form.GetText());
  record.context3.SetText(module.GetText());
  record.detailNumber = line;
  record.context4.SetText(address.GetText());
  record.context5.SetText(device.GetText());
  return true;
}

// The form id comes first here and the user id second, the reverse of GetEnv.
bool CioScriptObject::ActiveUser(CstrBuf& formId, CstrBuf& userId, CstrBuf& address, CstrBuf& deviceId) {
  if (!Lookup(m_id2, u"ActiveUser")) return false;
  SetArgCount(4);
  SetArgString(formId.BstrRef(true), 0, kByRef);
  SetArgString(userId.BstrRef(true), 1, kByRef);
  SetArgString(address.BstrRef(true), 2, kByRef);
  SetArgString(deviceId.BstrRef(true), 3, kByRef);
  VARIANT ignored;
  VariantInit(&ignored);
  bool ok = CallByDispId(m_id2, &ignored);
  VariantClear(&ignored);
  FreeArgs();
  return ok;
}

bool CioScriptObject::SchemaDetail(const WCHAR* a, const WCHAR* b, const WCHAR* c, const WCHAR* d) {
  if (!Lookup(m_id1, u"SchemaDetail")) return false;
  CstrBuf t[4] = {CstrBuf(a ? a : u""), CstrBuf(b ? b : u""), CstrBuf(c ? c : u""), CstrBuf(d ? d : u"")};
  BSTR bs[4];
  VARIANT_BOOL cancel = VARIANT_FALSE;
  SetArgCount(5);
  for (int i = 0; i < 4; ++i) {
    bs[i] = t[i].GetBSTR();
    SetArgString(&bs[i], i, 0);
  }
  SetArgBool(&cancel, 4, kByRef);
  bool ok = Call(m_id1);
  // Taken over even when the call failed or returned False, so Cancelled can tell a wish to stop
  // from an error.
  m_bCancelled = cancel != VARIANT_FALSE;
  return ok;
}

// True means go on. A missing member ends the listing, and the cancel flag goes straight into the
// result without touching Cancelled.
bool CioScriptObject::AddItem(LONG number, const WCHAR* const texts[5]) {
  if (!Lookup(m_id1, u"AddItem")) return false;
  int n = number;
  CstrBuf t[5];
  BSTR bs[5];
  VARIANT_BOOL cancel = VARIANT_FALSE;
  SetArgCount(7);
  SetArgInt(&n, 0, 0);
  for (int i = 0; i < 5; ++i) {
    t[i].SetText(texts[i] ? texts[i] : u"");
    bs[i] = t[i].GetBSTR();
    SetArgString(&bs[i], i + 1, 0);
  }
  SetArgBool(&cancel, 6, kByRef);
  VARIANT ignored;
  VariantInit(&ignored);
  CallByDispId(m_id1, &ignored);  // a failing call still lets the listing go on
  VariantClear(&ignored);
  return cancel == VARIANT_FALSE;
}

bool CioScriptObject::AddItem(LONG number, const WCHAR* text) {
  if (!Lookup(m_id1, u"AddItem")) return false;
  int n = number;
  CstrBuf t(text ? text : u"");
  BSTR b = t.GetBSTR();
  VARIANT_BOOL cancel = VARIANT_FALSE;
  SetArgCount(3);
  SetArgInt(&n, 0, 0);
  SetArgString(&b, 1, 0);
  SetArgBool(&cancel, 2, kByRef);
  bool ok = Call(m_id1);
  m_bCancelled = cancel != VARIANT_FALSE;
  return ok;
}
