// Calls from the connector into the script objects its callers hand over
// (the script's Err object, stored-procedure parameters, listing receivers),
// late-bound by member name. One wrapper lives for one IioDB call; it caches
// the member ids it looked up for that call.
#pragma once

#include "common/CVxDispatch.h"
#include "common/CmIPC.h"

class CioScriptObject : public CVxDispatch {
 public:
  // Holds the object with a reference of its own (null: every call fails).
  explicit CioScriptObject(IDispatch* object);
  ~CioScriptObject() override;

  // Error object.
  bool AddError(LONG number, LONG nativeError, const WCHAR* description);
  // User id, form id, module id, line number, IP address and device id into the record.
  bool GetEnv(CmErrorInfo& record);
  // The active user as the Err object declares it: form id, user id, IP
  // address and device identifier, all texts by reference.
  bool ActiveUser(CstrBuf& formId, CstrBuf& userId, CstrBuf& address, CstrBuf& deviceId);
  // Receivers.
  bool SchemaDetail(const WCHAR* a, const WCHAR* b, const WCHAR* c, const WCHAR* d);
  bool AddItem(LONG number, const WCHAR* const texts[5]);
  bool AddItem(LONG number, const WCHAR* text);
  // Whether the receiver set the cancel flag of the last SchemaDetail or three-argument AddItem.
  bool Cancelled() const { return m_bCancelled; }

 private:
  bool Lookup(DISPID& cache, const WCHAR* name);
  bool Call(DISPID id);

  DISPID m_id1 = 0;  // AddError / SchemaDetail / AddItem
  DISPID m_id2 = 0;  // ActiveUser
  DISPID m_id3 = 0;  // GetEnv
  bool m_bCancelled = false;
};
