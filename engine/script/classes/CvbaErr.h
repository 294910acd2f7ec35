// SysErr: the scripts' view of the environment's error list (every script
// object queues its failures there), records of the scripts' own, and who and
// where the session is.
#pragma once

#include "engine/script/CvbaObject.h"

class CvbaErr : public vx::DispatchObject<CvbaErr>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;

  HRESULT AddError(LONG errNo, LONG nativeError, BSTR desc);
  HRESULT Clear();
  HRESULT get_Count(VARIANT* count);
  HRESULT get_Description(VARIANT* index, BSTR* text);
  HRESULT get_NativeError(VARIANT* index, VARIANT* value);
  HRESULT get_Number(VARIANT* index, VARIANT* value);
  HRESULT get_IpAddress(BSTR* text);
  HRESULT get_UserName(BSTR* text);
  HRESULT get_AppName(BSTR* text);
  HRESULT get_DevGUID(BSTR* text);
  HRESULT ActiveUser(BSTR* formId, BSTR* userId, BSTR* ipAddr, BSTR* guid);
  HRESULT GetEnv(BSTR* userId, BSTR* formId, BSTR* moduleId, LONG* lineNo, BSTR* ipAddr, BSTR* guid);

  // The number of the list's first record (0 when the list is empty); its
  // description goes to text when one is given (emptied first).
  static LONG FirstErrorNumber(CmEnvironment* env, CstrBuf* text);
  // The module (asterisks removed) and line of a "CallersLine" text:
  // "...[Module|Procedure#line]...".
  static void ParseCallersLine(const WCHAR* text, CstrBuf& module, LONG& line);

 private:
  // The record at a script's index (0, 1 and missing: the first); null past the end.
  const CmErrorInfo* At(VARIANT* index) const;
  void CallersPosition(CstrBuf& module, LONG& line) const;
};
