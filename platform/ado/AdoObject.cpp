// The recordset as an automation object: what a receiver of a detached
// recordset or a client copy can ask through IDispatch.
#include "platform/ado/Ado.h"
#include "platform/base/Utf16.h"
#include "platform/com/Bstr.h"

namespace vx::ado {

namespace {

// Each entry ties a member function to a dispatch number and a signature text. A caller may keep a
// number it has looked up, so a new member takes a new number and the old ones stay put. Number 0
// is the default member in automation, so an index applied straight to the object reaches
// GetCollect.
constexpr DispMember kRecordsetMembers[] = {
    Get<&RecordsetObject::GetCollect>(0, u"Collect(Index As Variant) As Variant"),
    Get<&RecordsetObject::GetEOF>(1, u"EOF As Boolean"),
    Get<&RecordsetObject::GetBOF>(2, u"BOF As Boolean"),
    Get<&RecordsetObject::GetRecordCount>(3, u"RecordCount As Long"),
    Get<&RecordsetObject::GetState>(4, u"State As Long"),
    Get<&RecordsetObject::GetFieldCount>(5, u"FieldCount As Long"),
    Get<&RecordsetObject::GetFieldName>(6, u"FieldName(Index As Long) As String"),
    Method<&RecordsetObject::MoveFirst>(7, u"MoveFirst"),
    Method<&RecordsetObject::MoveNext>(8, u"MoveNext"),
    Method<&RecordsetObject::MovePrevious>(9, u"MovePrevious"),
    Method<&RecordsetObject::MoveLast>(10, u"MoveLast"),
    Method<&RecordsetObject::Close>(11, u"Close"),
};

}  // namespace

const DispInterface RecordsetObject::kDispInterface{IID_IAdoRecordset, u"IAdoRecordset", kRecordsetMembers};

HRESULT RecordsetObject::Wrap(std::shared_ptr<Recordset> recordset, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The out pointer is already null here, so a caller that ignores the error holds no stale
  // interface.
  if (!recordset) return E_INVALIDARG;
  // Born with the one reference the receiver owns.
  *out = static_cast<IDispatch*>(new RecordsetObject(std::move(recordset)));
  return S_OK;
}

// The pointer is borrowed: the temporary share ends with this call, and only the object's own m_rs
// keeps the recordset alive. Use Share to outlast the object.
Recordset* RecordsetObject::From(IUnknown* object) { return Share(object).get(); }

std::shared_ptr<Recordset> RecordsetObject::Share(IUnknown* object) {
  IDispatch* ours = nullptr;
  if (!object || FAILED(object->QueryInterface(IID_IAdoRecordset, reinterpret_cast<void**>(&ours))) || !ours)
    return nullptr;
  // Answering to IID_IAdoRecordset is the only proof that the object is a RecordsetObject. No
  // other class may answer to it, or this cast yields a wrong pointer.
  auto* self = static_cast<RecordsetObject*>(static_cast<DispatchImpl<RecordsetObject>*>(ours));
  ours->Release();  // the caller holds the object itself
  return self->m_rs;
}

HRESULT RecordsetObject::GetEOF(VARIANT_BOOL* out) {
  *out = m_rs->IsEOF() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT RecordsetObject::GetBOF(VARIANT_BOOL* out) {
  *out = m_rs->IsBOF() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT RecordsetObject::GetRecordCount(LONG* out) {
  *out = m_rs->RecordCount();
  return S_OK;
}

HRESULT RecordsetObject::GetState(LONG* out) {
  *out = m_rs->State();
  return S_OK;
}

HRESULT RecordsetObject::GetFieldCount(LONG* out) {
  *out = m_rs->FieldCount();
  return S_OK;
}

HRESULT RecordsetObject::GetFieldName(LONG index, BSTR* out) {
  const FieldInfo* field = m_rs->Field(index);
  if (!field) return kErrItemNotFound;
  *out = SysAllocString(field->name.c_str());
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Text is looked up as a field name, so "2" means a field called 2, while other types are
// converted to a position. A failed conversion leaves -1, which Field rejects just like a position
// past the end.
LONG RecordsetObject::FieldOf(const VARIANT& index) const {
  const VARIANT* v = (index.vt == (VT_BYREF | VT_VARIANT) && index.pvarVal) ? index.pvarVal : &index;
  if (v->vt == VT_BSTR) return m_rs->FieldIndex(v->bstrVal ? v->bstrVal : u"");
  VARIANT number;
  VariantInit(&number);
  LONG field = -1;
  if (SUCCEEDED(VariantChangeType(&number, v, 0, VT_I4))) field = number.lVal;
  VariantClear(&number);
  return m_rs->Field(field) ? field : -1;
}

HRESULT RecordsetObject::GetCollect(const VARIANT& index, VARIANT* out) {
  const LONG field = FieldOf(index);
  if (field < 0) return kErrItemNotFound;
  return m_rs->GetValue(field, out);
}

// The moves first write out a pending edit, so the error a caller gets here may come from the
// database and not from the move.
HRESULT RecordsetObject::MoveFirst() { return m_rs->MoveFirst(); }
HRESULT RecordsetObject::MoveNext() { return m_rs->MoveNext(); }
HRESULT RecordsetObject::MovePrevious() { return m_rs->MovePrevious(); }
HRESULT RecordsetObject::MoveLast() { return m_rs->MoveLast(); }
HRESULT RecordsetObject::Close() { return m_rs->Close(); }

}  // namespace vx::ado
