// Methods whose work is not built yet: procedure and table calls, schema
// browsing, transaction queues, logs, import and export, and the list form of
// a query. Each answers E_NOTIMPL and clears nothing, so a caller can tell it
// apart from a call that ran.
#include "localdb/CioDB.h"

STDMETHODIMP CioDB::SelectList(BSTR, LONG, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, BSTR*, BSTR*, IDispatch*) { return E_NOTIMPL; }

