// vbaPrompt: a script's handle on one prompt of the current form, bound to
// its number (-1 unbound, 0 the form itself). Scripts get one from VxPrompt;
// the form hands one to the script engine for every prompt when it opens.
// Each member reads or writes one property of the prompt by id; on a label
// prompt the appearance members act on the label block, through a label part
// the object holds. Sub-objects (label, list, picture, font) are made afresh
// on every read.
#pragma once

#include "common/CmIPC.h"
#include "engine/script/CvbaPromptRoad.h"
#include "engine/script/classes/CvbaPromptParts.h"

class CvbaPrompt : public vx::DispatchObject<CvbaPrompt>, public CvbaPromptRoad {
 public:
  static const vx::DispInterface kDispInterface;

  // Binds the object to prompt n of the current form; a number outside the
  // form leaves it unbound. A label prompt gets its label part.
  void SetIndex(LONG n);
  // A new Prompt object attached to the environment and bound to prompt n
  // (the environment's maker of the prompts' script objects).
  static HRESULT Make(CmEnvironment& env, LONG prompt, IUnknown** object);

  HRESULT get_Text(VARIANT* out);
  HRESULT put_Text(VARIANT* v);
  HRESULT get_Align(LONG* out);
  HRESULT put_Align(LONG v);
  HRESULT get_Autosize(LONG* out);
  HRESULT put_Autosize(LONG v);
  HRESULT get_BackColor1(VARIANT* out);
  HRESULT put_BackColor1(LONG v);
  HRESULT get_BackColor2(VARIANT* out);
  HRESULT put_BackColor2(LONG v);
  HRESULT get_BackGradient(LONG* out);
  HRESULT put_BackGradient(LONG v);
  HRESULT get_BorderStyle(LONG* out);
  HRESULT put_BorderStyle(LONG v);
  HRESULT get_Caption(BSTR* out);
  HRESULT put_Caption(VARIANT* v);
  HRESULT get_Checked(VARIANT_BOOL* out);
  HRESULT put_Checked(VARIANT_BOOL v);
  HRESULT get_Defaults(BSTR* out);
  HRESULT put_Defaults(VARIANT* v);
  HRESULT get_DisplayOnly(VARIANT_BOOL* out);
  HRESULT put_DisplayOnly(VARIANT_BOOL v);
  HRESULT get_Edits(BSTR* out);
  HRESULT put_Edits(VARIANT* v);
  HRESULT get_ErrMsg(BSTR* out);
  HRESULT put_ErrMsg(VARIANT* v);
  HRESULT get_FieldId(BSTR* out);
  HRESULT get_ForeColor(VARIANT* out);
  HRESULT put_ForeColor(LONG v);
  HRESULT get_Format(BSTR* out);
  HRESULT put_Format(VARIANT* v);
  HRESULT get_Height(VARIANT* out);
  HRESULT put_Height(VARIANT* v);
  HRESULT get_Index(VARIANT* out);
  HRESULT get_Left(VARIANT* out);
  HRESULT put_Left(VARIANT* v);
  HRESULT get_PageNo(VARIANT* out);
  HRESULT get_Password(VARIANT_BOOL* out);
  HRESULT put_Password(VARIANT_BOOL v);
  HRESULT get_Required(VARIANT_BOOL* out);
  HRESULT put_Required(VARIANT_BOOL v);
  HRESULT get_ScrollBars(LONG* out);
  HRESULT put_ScrollBars(LONG v);
  HRESULT get_SelLength(VARIANT* out);
  HRESULT put_SelLength(SHORT v);
  HRESULT get_SelStart(VARIANT* out);
  HRESULT put_SelStart(SHORT v);
  HRESULT get_Top(VARIANT* out);
  HRESULT put_Top(VARIANT* v);
  HRESULT get_Type(LONG* out);
  HRESULT get_ValTable(BSTR* out);
  HRESULT put_ValTable(VARIANT* v);
  HRESULT get_ValField(BSTR* out);
  HRESULT put_ValField(VARIANT* v);
  HRESULT get_Visible(VARIANT_BOOL* out);
  HRESULT put_Visible(VARIANT_BOOL v);
  HRESULT get_Width(VARIANT* out);
  HRESULT put_Width(VARIANT* v);
  HRESULT get_KeyBoardMode(LONG* out);
  HRESULT put_KeyBoardMode(LONG v);
  HRESULT get_Label(IDispatch** out);
  HRESULT get_List(IDispatch** out);
  HRESULT get_Image(IDispatch** out);
  HRESULT get_Font(IDispatch** out);
  HRESULT RefusePart(IDispatch* v);
  HRESULT SetFocus(VARIANT_BOOL saveRsp, VARIANT_BOOL validateRsp, VARIANT_BOOL* result);

  bool HoldsLabel() const { return m_pLabel.Get() != nullptr; }

 private:
  // A new part of the map's class NN bound to this prompt.
  template <class T>
  HRESULT MakePart(BYTE nn, const WCHAR* failure, IDispatch** out);
  // The selection of the prompt (0, 0 when there is none); false without a prompt.
  bool Selection(int& start, int& length);

  vx::ComPtr<CvbaPromptLabel> m_pLabel;
  CmErrorInfo* ErrorRecord() override { return &m_ErrorInfo; }
  CmErrorInfo m_ErrorInfo;
};
