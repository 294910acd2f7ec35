// App: the scripts' handle on the running application. Every member drives
// the environment: the current user and its record, the form's prompts, the
// pending action of the main loop, pick-list texts and the error log.
#pragma once

#include "engine/script/CvbaObject.h"

class CvbaApp : public vx::DispatchObject<CvbaApp>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;

  HRESULT get_Locale(LONG* locale);
  HRESULT get_PromptNo(SHORT* prompt);
  HRESULT put_PromptNo(SHORT prompt);
  HRESULT get_User(BSTR* user);
  HRESULT put_User(BSTR user);
  HRESULT get_UserProperty(VARIANT* propertyId, VARIANT* value);
  HRESULT put_UserProperty(VARIANT* propertyId, VARIANT* value);
  HRESULT ChangeUserPassword(BSTR oldPwd, BSTR newPwd, VARIANT_BOOL* ok);
  HRESULT ClientType(BSTR* type);
  HRESULT ExitSession();
  HRESULT ExitForm();
  HRESULT LogError(BSTR procedureId, BSTR description, SAFEARRAY* params);
  HRESULT LogErrorEx(BSTR procedureId, BSTR description, LONG category, SAFEARRAY* params);
  HRESULT MakeList(BSTR* listData, VARIANT* selectionValue, VARIANT* displayValue, VARIANT* listHeading);
  HRESULT PromptCount(VARIANT* count);
  // Form calls and focus (CvbaAppForms.cpp): each tells the event dispatcher
  // that the script moved on, so an OnEnter response is not written back.
  HRESULT CallForm(BSTR formName, VARIANT_BOOL returnFromCall, VARIANT_BOOL saveRsp, VARIANT_BOOL initScreen);
  HRESULT ClearValues(VARIANT* formName);
  HRESULT SetFocus(VARIANT* fldId, VARIANT_BOOL saveRsp, VARIANT_BOOL validateRsp, VARIANT_BOOL* result);
  // Members whose runtime parts (forms and prompts, boxes and lists, menus,
  // the macro runner, locale changes, timers) the engine does not have yet.
  HRESULT NotYet(vx::DispCall& call);

  // The text of a message with each "%" and the character after it replaced
  // by the next parameter's text, that character kept.
  static void FormatMessage(const WCHAR* description, SAFEARRAY* params, CstrBuf& out);
  // The text of a client kind ("GUI", "TE", ...; "" for others).
  static const WCHAR* ClientTypeText(LONG kind);

 private:
  // Writes the user record back to the user table under the current user id.
  void WriteUserRecord();
  CmErrorInfo m_ErrorInfo;
};
