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
  // The runtime's parts (CvbaAppRuntime.cpp): locale, the form timer, macros,
  // menus, boxes and pick lists, values, keys, the display.
  HRESULT put_Locale(LONG locale);
  HRESULT get_TimerEnabled(VARIANT_BOOL* on);
  HRESULT put_TimerEnabled(VARIANT_BOOL on);
  HRESULT get_TimerInterval(LONG* ms);
  HRESULT put_TimerInterval(LONG ms);
  HRESULT CallMacro(BSTR macroName, VARIANT_BOOL queueOffline, SAFEARRAY* params, LONG* result);
  HRESULT CallMenu(BSTR menuName);
  HRESULT ChangeLoginForm(BSTR formName);
  HRESULT ConnAvailable(VARIANT* dataSource, VARIANT_BOOL* ok);
  HRESULT ExecuteMenuSelection(VARIANT* selection);
  HRESULT GetInput(VARIANT* column, VARIANT* row, VARIANT* inputLength, VARIANT* result);
  HRESULT GetValue(VARIANT* fldId, VARIANT* formName, VARIANT* result);
  HRESULT IpAddress(BSTR* address);
  HRESULT MsgBox(BSTR messageText, LONG buttonType, SHORT defaultButton, VARIANT* userButtons, VARIANT* captionText,
                 VARIANT* result);
  HRESULT SendChar(LONG keyAscii);
  HRESULT SendKey(LONG keyCode);
  HRESULT SetDisplay(BSTR displayName, SHORT width, SHORT height);
  HRESULT SetMenu(BSTR menuName);
  HRESULT SetValue(VARIANT* fldId, VARIANT* value, VARIANT* formName);
  HRESULT ShowList(BSTR list, VARIANT_BOOL forceDisplay, VARIANT* result);
  HRESULT Sleep(LONG seconds);
  HRESULT GetString(VARIANT* textId, VARIANT* defaultText, BSTR* text);
  HRESULT Balloon(BSTR text, LONG duration);

  // The text of a message with each "%" and the character after it replaced
  // by the next parameter's text, that character kept.
  static void FormatMessage(const WCHAR* description, SAFEARRAY* params, CstrBuf& out);
  // The text of a client kind ("GUI", "TE", ...; "" for others).
  static const WCHAR* ClientTypeText(LONG kind);

 private:
  // Writes the user record back to the user table under the current user id.
  void WriteUserRecord();
  CmErrorInfo* ErrorRecord() override { return &m_ErrorInfo; }
  CmErrorInfo m_ErrorInfo;
};
