#include "platform/script/Records.h"

#include "platform/script/Arrays.h"
#include "platform/script/Errors.h"

namespace vx::script {

int StartValue(const Module& m, VARTYPE vt, int fixedBounds, RecordOfVar rec, VARIANT* out) {
  out->vt = VT_EMPTY;
  out->llVal = 0;
  if (fixedBounds >= 0) {
    SAFEARRAY* sa = nullptr;
    if (int e = ArrayCreate(static_cast<VARTYPE>(vt & VT_TYPEMASK), m.bounds[fixedBounds], true, &sa)) return e;
    out->vt = vt;
    out->parray = sa;
    return rec.record >= 0 ? FillRecords(m, sa, rec.record) : 0;
  }
  if (rec.record >= 0 && !rec.array) return CopyValue(*out, m.records[rec.record]->prototype);
  InitDeclared(*out, vt);
  return 0;
}

int FillRecords(const Module& m, SAFEARRAY* sa, int record) {
  if (!sa || ArrayElemType(sa) != VT_VARIANT) return kErrTypeMismatch;
  const uint64_t n = ArrayElementCount(sa);
  for (uint64_t i = 0; i < n; ++i) {
    auto* e = static_cast<VARIANT*>(ArrayNth(sa, i));
    if (e->vt != VT_EMPTY) continue;
    if (int err = CopyValue(*e, m.records[record]->prototype)) return err;
  }
  return 0;
}

}  // namespace vx::script
