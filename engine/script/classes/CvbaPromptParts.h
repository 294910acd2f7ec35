// The parts of one prompt a Prompt object hands out: its font (the field's or
// the label's), its label block, its picture and its list rows and columns.
// None is registered with the script engine or made by scripts; the Prompt
// object (or a label, for its font) makes them through the object map and
// binds them to its environment and prompt number. Every member is one read
// or write of a property id on the prompt of that number of the current form.
#pragma once

#include "common/CmIPC.h"
#include "engine/script/CvbaPromptRoad.h"

class CvbaPromptFont : public vx::DispatchObject<CvbaPromptFont>, public CvbaPromptRoad {
 public:
  static const vx::DispInterface kDispInterface;
  // label: the label's font, else the field's.
  void Bind(CmEnvironment* env, LONG prompt, bool label) {
    BindPrompt(env, prompt);
    m_bLabel = label;
  }
  bool ForLabel() const { return m_bLabel; }
  // A new font part of the prompt handed out; a creation failure is logged
  // through the record and answers E_FAIL.
  static HRESULT Make(CmEnvironment* env, LONG prompt, bool label, CmErrorInfo& record, IDispatch** out);

  HRESULT get_Bold(VARIANT_BOOL* out);
  HRESULT put_Bold(VARIANT_BOOL v);
  HRESULT get_Italic(VARIANT_BOOL* out);
  HRESULT put_Italic(VARIANT_BOOL v);
  HRESULT get_Size(VARIANT* out);
  HRESULT put_Size(LONG v);
  HRESULT get_Underline(VARIANT_BOOL* out);
  HRESULT put_Underline(VARIANT_BOOL v);

 private:
  int StyleId() const;
  HRESULT GetBit(DWORD bit, VARIANT_BOOL* out);
  bool m_bLabel = false;
};

class CvbaPromptLabel : public vx::DispatchObject<CvbaPromptLabel>, public CvbaPromptRoad {
 public:
  static const vx::DispInterface kDispInterface;
  void Bind(CmEnvironment* env, LONG prompt) { BindPrompt(env, prompt); }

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
  HRESULT get_ForeColor(VARIANT* out);
  HRESULT put_ForeColor(LONG v);
  HRESULT get_Height(VARIANT* out);
  HRESULT put_Height(VARIANT* v);
  HRESULT get_Left(VARIANT* out);
  HRESULT put_Left(VARIANT* v);
  HRESULT get_Theme(VARIANT* out);
  HRESULT put_Theme(LONG v);
  HRESULT get_Top(VARIANT* out);
  HRESULT put_Top(VARIANT* v);
  HRESULT get_Width(VARIANT* out);
  HRESULT put_Width(VARIANT* v);
  HRESULT get_Font(IDispatch** out);
  HRESULT put_Font(IDispatch* v);

 private:
  CmErrorInfo* ErrorRecord() override { return &m_ErrorInfo; }
  CmErrorInfo m_ErrorInfo;
};

class CvbaPromptImage : public vx::DispatchObject<CvbaPromptImage>, public CvbaPromptRoad {
 public:
  static const vx::DispInterface kDispInterface;
  void Bind(CmEnvironment* env, LONG prompt) { BindPrompt(env, prompt); }

  HRESULT get_Bitmap(VARIANT* out);
  HRESULT put_Bitmap(VARIANT* v);
  HRESULT get_Path(BSTR* out);
  HRESULT put_Path(VARIANT* v);
  HRESULT get_DisplayMode(LONG* out);
  HRESULT put_DisplayMode(LONG v);
  HRESULT GetBitmap(BSTR sql, VARIANT_BOOL* result);
  HRESULT LoadResource(VARIANT* value, VARIANT_BOOL* result);

  LONG LastElapsed() const { return m_nLastElapsed; }

 private:
  CmErrorInfo* ErrorRecord() override { return &m_ErrorInfo; }
  CmErrorInfo m_ErrorInfo;
  CmTraceInfo m_TraceInfo;
  LONG m_nLastElapsed = 0;
};

class CvbaPromptList : public vx::DispatchObject<CvbaPromptList>, public CvbaPromptRoad {
 public:
  static const vx::DispInterface kDispInterface;
  void Bind(CmEnvironment* env, LONG prompt) { BindPrompt(env, prompt); }

  HRESULT get_Data(BSTR* out);
  HRESULT put_Data(VARIANT* v);
  HRESULT get_Index(VARIANT* out);
  HRESULT put_Index(LONG v);
  HRESULT get_Sorted(VARIANT_BOOL* out);
  HRESULT put_Sorted(VARIANT_BOOL v);
  HRESULT get_Value(LONG row, VARIANT* out);
  HRESULT put_Value(LONG row, VARIANT* v);
  HRESULT get_RowSelector(VARIANT_BOOL* out);
  HRESULT put_RowSelector(VARIANT_BOOL v);
  HRESULT AddItem(VARIANT* selValue, SAFEARRAY* columns, VARIANT* result);
  HRESULT AddItemEx(VARIANT* selValue, VARIANT* imageName, VARIANT* options, SAFEARRAY* columns, VARIANT* result);
  HRESULT Clear(VARIANT_BOOL clearColumns);
  HRESULT Columns(VARIANT* result);
  HRESULT Count(VARIANT* result);
  HRESULT InsertItem(LONG row, VARIANT* selValue, SAFEARRAY* columns);
  HRESULT InsertItemEx(LONG row, VARIANT* selValue, VARIANT* imageName, VARIANT* options, SAFEARRAY* columns);
  HRESULT PageDown();
  HRESULT PageUp();
  HRESULT RemoveItem(LONG row);
  HRESULT ScrollDown();
  HRESULT ScrollUp();
  HRESULT SetColumn(LONG col, BSTR heading, VARIANT* defWidth, LONG align, VARIANT_BOOL trimSpaces,
                    LONG scaleDecimals);
  HRESULT get_Cell(LONG row, LONG col, IDispatch** out);
  HRESULT put_Cell(LONG row, LONG col, IDispatch* v);
  HRESULT get_Column(LONG col, IDispatch** out);
  HRESULT put_Column(LONG col, IDispatch* v);

 private:
  // Writes one item (value, columns, and with image the image name and
  // options) at a row (-1 appends); false when the prompt refused it.
  bool WriteItem(LONG row, VARIANT* selValue, SAFEARRAY* columns, bool unwrapArray, VARIANT* image, VARIANT* options);
  // A row given by the script, lowered by one with the row-base option.
  LONG ScriptRow(LONG row) const;
  HRESULT GetCount(int id, VARIANT* result);
};
