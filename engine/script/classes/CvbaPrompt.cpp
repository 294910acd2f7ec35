/*
 * Gives scripts their handle on a prompt by turning members into reads and writes of the prompt's
 * properties. Make attaches a new object to the environment and calls SetIndex, which stores the
 * prompt number and, on a label prompt, creates the label part. From then on the number picks the
 * prompt, and the presence of m_pLabel decides whether an appearance member uses the label's
 * properties or the field's. Binding therefore has to come before other calls, and a later
 * SetIndex redirects all of them.
 */
#include "engine/script/classes/CvbaPrompt.h"

#include "common/VarArgs.h"
#include "engine/runtime/CmForms.h"
#include "engine/screens/CmPrompt.h"

namespace {

using vx::Get;
using vx::Method;
using vx::Put;
using P = CvbaPrompt;

// A Get and a Put of the same name share a number, and Text has number 0, the default member, so a
// script can use the object itself as the value. FieldId, Index, PageNo and Type have no Put and
// are read-only. The four parts do have one, but it leads to RefusePart, so assigning a part gives
// a definite error.
constexpr vx::DispMember kMembers[] = {
    Get<&P::get_Text>(0, u"Text As Variant"),               Put<&P::put_Text>(0, u"Text As Variant"),
    Get<&P::get_Align>(1, u"Align As Long"),                Put<&P::put_Align>(1, u"Align As Long"),
    Get<&P::get_Autosize>(2, u"Autosize As Long"),          Put<&P::put_Autosize>(2, u"Autosize As Long"),
    Get<&P::get_BackColor1>(3, u"BackColor1 As Variant"),   Put<&P::put_BackColor1>(3, u"BackColor1 As Long"),
    Get<&P::get_BackColor2>(4, u"BackColor2 As Variant"),   Put<&P::put_BackColor2>(4, u"BackColor2 As Long"),
    Get<&P::get_BackGradient>(5, u"BackGradient As Long"),  Put<&P::put_BackGradient>(5, u"BackGradient As Long"),
    Get<&P::get_BorderStyle>(6, u"BorderStyle As Long"),    Put<&P::put_BorderStyle>(6, u"BorderStyle As Long"),
    Get<&P::get_Caption>(7, u"Caption As String"),          Put<&P::put_Caption>(7, u"Caption As Variant"),
    Get<&P::get_Checked>(8, u"Checked As Boolean"),         Put<&P::put_Checked>(8, u"Checked As Boolean"),
    Get<&P::get_Defaults>(9, u"Defaults As String"),        Put<&P::put_Defaults>(9, u"Defaults As Variant"),
    Get<&P::get_DisplayOnly>(10, u"DisplayOnly As Boolean"), Put<&P::put_DisplayOnly>(10, u"DisplayOnly As Boolean"),
    Get<&P::get_Edits>(11, u"Edits As String"),             Put<&P::put_Edits>(11, u"Edits As Variant"),
    Get<&P::get_ErrMsg>(12, u"ErrMsg As String"),           Put<&P::put_ErrMsg>(12, u"ErrMsg As Variant"),
    Get<&P::get_FieldId>(13, u"FieldId As String"),
    Get<&P::get_ForeColor>(14, u"ForeColor As Variant"),    Put<&P::put_ForeColor>(14, u"ForeColor As Long"),
    Get<&P::get_Format>(15, u"Format As String"),           Put<&P::put_Format>(15, u"Format As Variant"),
    Get<&P::get_Height>(16, u"Height As Variant"),          Put<&P::put_Height>(16, u"Height As Variant"),
    Get<&P::get_Index>(17, u"Index As Variant"),
    Get<&P::get_Left>(18, u"Left As Variant"),              Put<&P::put_Left>(18, u"Left As Variant"),
    Get<&P::get_PageNo>(19, u"PageNo As Variant"),
    Get<&P::get_Password>(20, u"Password As Boolean"),      Put<&P::put_Password>(20, u"Password As Boolean"),
    Get<&P::get_Required>(21, u"Required As Boolean"),      Put<&P::put_Required>(21, u"Required As Boolean"),
    Get<&P::get_ScrollBars>(22, u"ScrollBars As Long"),     Put<&P::put_ScrollBars>(22, u"ScrollBars As Long"),
    Get<&P::get_SelLength>(23, u"SelLength As Variant"),    Put<&P::put_SelLength>(23, u"SelLength As Integer"),
    Get<&P::get_SelStart>(24, u"SelStart As Variant"),      Put<&P::put_SelStart>(24, u"SelStart As Integer"),
    Get<&P::get_Top>(26, u"Top As Variant"),                Put<&P::put_Top>(26, u"Top As Variant"),
    Get<&P::get_Type>(27, u"Type As Long"),
    Get<&P::get_ValTable>(28, u"ValTable As String"),       Put<&P::put_ValTable>(28, u"ValTable As Variant"),
    Get<&P::get_ValField>(29, u"ValField As String"),       Put<&P::put_ValField>(29, u"ValField As Variant"),
    Get<&P::get_Visible>(30, u"Visible As Boolean"),        Put<&P::put_Visible>(30, u"Visible As Boolean"),
    Get<&P::get_Width>(31, u"Width As Variant"),            Put<&P::put_Width>(31, u"Width As Variant"),
    Get<&P::get_KeyBoardMode>(32, u"KeyBoardMode As Long"), Put<&P::put_KeyBoardMode>(32, u"KeyBoardMode As Long"),
    Get<&P::get_Label>(41, u"Label As Object"),             Put<&P::RefusePart>(41, u"Label As Object"),
    Get<&P::get_List>(42, u"List As Object"),               Put<&P::RefusePart>(42, u"List As Object"),
    Get<&P::get_Image>(43, u"Image As Object"),             Put<&P::RefusePart>(43, u"Image As Object"),
    Get<&P::get_Font>(44, u"Font As Object"),               Put<&P::RefusePart>(44, u"Font As Object"),
    Method<&P::SetFocus>(45, u"SetFocus(Optional SaveRSP As Boolean = False, "
                             u"Optional ValidateRSP As Boolean = False) As Boolean"),
};

// NONEXTENSIBLE declares that no members beyond the table appear at run time.
constexpr WORD kDual = TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE;

// Object-map numbers of the parts.
constexpr BYTE kPromptClass = 0x10, kImageClass = 0x15, kLabelClass = 0x16, kListClass = 0x17;
// Selection lines the prompt keeps as they are.
constexpr int kSameLine = 0xFFFF;

}  // namespace

const vx::DispInterface CvbaPrompt::kDispInterface{"5E2A7C31-0500-7662-6150-4D5400000000"_guid, u"_vbaPrompt",
                                                   kMembers, &kVexloEnvLib, kDual};

// The caller gets either a bound object with one reference, which it must release, or a null
// pointer and a failure code. The object is handed over last, so the pointer stays null on the
// failing ways out.
HRESULT CvbaPrompt::Make(CmEnvironment& env, LONG prompt, IUnknown** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  HRESULT hr = S_OK;
  vx::ComPtr<CvbaPrompt> made = MakeMapObject<CvbaPrompt>(kPromptClass, hr);
  // A maker that returns no object but leaves a success code still becomes E_FAIL, so success
  // never comes with a null object.
  if (!made) return FAILED(hr) ? hr : E_FAIL;
  // The environment goes in first because SetIndex looks up the current form through it; in the
  // other order the object would stay unbound.
  made->Attach(&env);
  made->SetIndex(prompt);
  *object = static_cast<IDispatch*>(made.Detach());
  return S_OK;
}

// The old number and label part are dropped before anything is tested. Otherwise an object moved
// from a label prompt to a field would keep sending its appearance calls to the old label.
void CvbaPrompt::SetIndex(LONG n) {
  m_nPrompt = -1;
  m_pLabel.Reset();
  // The range runs from 0 to LastPrompt inclusive. With a last prompt of 12, both 0 and 12 bind,
  // while -1 and 13 leave the object at -1.
  if (!m_pEnv || !m_pEnv->m_pForms || n < 0 || n > m_pEnv->m_pForms->LastPrompt()) return;
  m_nPrompt = n;
  // Read is given a property id and no prompt number, so the number is stored before this call. If
  // the type can't be read, the prompt stays bound and is treated as one without a label part.
  if (!Read(PROP_CTL_OBJECT, m_Value) || m_Value.GetByte() != vxLabel) return;
  HRESULT hr = S_OK;
  m_pLabel = MakeMapObject<CvbaPromptLabel>(kLabelClass, hr);
  // Without a label part the prompt remains bound, and its appearance members then use the field
  // properties.
  if (m_pLabel) m_pLabel->Bind(m_pEnv, n);
}

// ---- The value ----------------------------------------------------------------------------

HRESULT P::get_Text(VARIANT* out) {
  // The result is set to empty text first, so a script that ignores the failure code still finds a
  // string.
  return GuardMember([&]() -> HRESULT {
    ResultText(out, u"");
    // The test takes in -1 as well as 0, so an unbound object also answers with the form's name,
    // and with empty text when no form is open. Neither case is an error.
    if (m_nPrompt < 1) {
      // The form itself: its application's id, the form's name.
      if (m_pEnv && m_pEnv->m_pForms) ResultText(out, m_pEnv->m_pForms->FormName());
      return S_OK;
    }
    CmPrompt* p = Prompt();
    if (!p) return E_FAIL;
    ResultText(out, p->GetValue());
    return S_OK;
  });
}

HRESULT P::put_Text(VARIANT* v) {
  return GuardMember([&]() -> HRESULT {
    CmPrompt* p = Prompt();
    // The form's name can be read through Text but not set, so number 0 is refused here along with
    // an unbound object.
    if (!p || m_nPrompt < 1) return E_FAIL;
    CstrBuf text;
    // A value that can't be turned into text is rejected before the prompt is touched, which
    // leaves the old value in place.
    if (!ArgText(v, text)) return DISP_E_TYPEMISMATCH;
    // Through the field, so a key field's record is read as when the user enters it.
    if (p->GetFieldNumber() > 0)
      m_pEnv->SetFieldValue(p->GetFieldNumber(), text.GetText());
    else
      p->SetValue(text.GetText(), false);
    return S_OK;
  });
}

// ---- Appearance (the label block on a label prompt) ----------------------------------------

HRESULT P::get_Align(LONG* out) { return m_pLabel ? m_pLabel->get_Align(out) : GetLongProp(PROP_FIELD_ALIGN, 0, out); }
// This pair shows the pattern of the whole block. With a label part, Align = 2 is passed on to the
// label and written to PROP_LABEL_ALIGN; without one it is written to PROP_FIELD_ALIGN. Getter and
// setter must test the same pointer, or a script would read back a different property from the one
// it has just set.
HRESULT P::put_Align(LONG v) { return m_pLabel ? m_pLabel->put_Align(v) : PutByteProp(PROP_FIELD_ALIGN, v); }
HRESULT P::get_Autosize(LONG* out) {
  return m_pLabel ? m_pLabel->get_Autosize(out) : GetLongProp(PROP_FIELD_AUTOSIZE, 0, out);
}
HRESULT P::put_Autosize(LONG v) { return m_pLabel ? m_pLabel->put_Autosize(v) : PutByteProp(PROP_FIELD_AUTOSIZE, v); }
HRESULT P::get_BackColor1(VARIANT* out) {
  return m_pLabel ? m_pLabel->get_BackColor1(out) : GetVarLongProp(PROP_FIELD_BACKCOLOR1, 1, out);
}
HRESULT P::put_BackColor1(LONG v) {
  return m_pLabel ? m_pLabel->put_BackColor1(v) : PutLongProp(PROP_FIELD_BACKCOLOR1, v);
}
HRESULT P::get_BackColor2(VARIANT* out) {
  return m_pLabel ? m_pLabel->get_BackColor2(out) : GetVarLongProp(PROP_FIELD_BACKCOLOR2, 1, out);
}
HRESULT P::put_BackColor2(LONG v) {
  return m_pLabel ? m_pLabel->put_BackColor2(v) : PutLongProp(PROP_FIELD_BACKCOLOR2, v);
}
// What scripts call BackGradient is the back fill property of the label or field.
HRESULT P::get_BackGradient(LONG* out) {
  return m_pLabel ? m_pLabel->get_BackGradient(out) : GetLongProp(PROP_FIELD_BACKFILL, 0, out);
}
HRESULT P::put_BackGradient(LONG v) {
  return m_pLabel ? m_pLabel->put_BackGradient(v) : PutByteProp(PROP_FIELD_BACKFILL, v);
}
HRESULT P::get_BorderStyle(LONG* out) {
  return m_pLabel ? m_pLabel->get_BorderStyle(out) : GetLongProp(PROP_FIELD_BORDERSTYLE, 0, out);
}
HRESULT P::put_BorderStyle(LONG v) {
  return m_pLabel ? m_pLabel->put_BorderStyle(v) : PutByteProp(PROP_FIELD_BORDERSTYLE, v);
}
HRESULT P::get_ForeColor(VARIANT* out) {
  return m_pLabel ? m_pLabel->get_ForeColor(out) : GetVarLongProp(PROP_FIELD_FORECOLOR, 1, out);
}
HRESULT P::put_ForeColor(LONG v) { return m_pLabel ? m_pLabel->put_ForeColor(v) : PutLongProp(PROP_FIELD_FORECOLOR, v); }
// The flags given to GetCoord and PutCoord must match the property. The first is true for the
// vertical values, Height and Top, and false for Left and Width. The second, on writes alone, is
// true for the sizes, Height and Width, and false for the positions.
HRESULT P::get_Height(VARIANT* out) {
  return m_pLabel ? m_pLabel->get_Height(out) : GetCoord(PROP_FIELD_HEIGHT, true, out);
}
HRESULT P::put_Height(VARIANT* v) {
  return m_pLabel ? m_pLabel->put_Height(v) : PutCoord(PROP_FIELD_HEIGHT, true, true, v);
}
HRESULT P::get_Left(VARIANT* out) { return m_pLabel ? m_pLabel->get_Left(out) : GetCoord(PROP_FIELD_LEFT, false, out); }
HRESULT P::put_Left(VARIANT* v) {
  return m_pLabel ? m_pLabel->put_Left(v) : PutCoord(PROP_FIELD_LEFT, false, false, v);
}
HRESULT P::get_Top(VARIANT* out) { return m_pLabel ? m_pLabel->get_Top(out) : GetCoord(PROP_FIELD_TOP, true, out); }
HRESULT P::put_Top(VARIANT* v) { return m_pLabel ? m_pLabel->put_Top(v) : PutCoord(PROP_FIELD_TOP, true, false, v); }
HRESULT P::get_Width(VARIANT* out) {
  return m_pLabel ? m_pLabel->get_Width(out) : GetCoord(PROP_FIELD_WIDTH, false, out);
}
HRESULT P::put_Width(VARIANT* v) {
  return m_pLabel ? m_pLabel->put_Width(v) : PutCoord(PROP_FIELD_WIDTH, false, true, v);
}

// ---- The prompt's own properties ---------------------------------------------------------

HRESULT P::get_Caption(BSTR* out) { return GetText(PROP_LABEL_CAPTION, out); }
// From here on the members work on the prompt directly, even when it holds a label part. The
// caption has just the one property id for all kinds of prompt.
HRESULT P::put_Caption(VARIANT* v) { return PutText(PROP_LABEL_CAPTION, v); }
HRESULT P::get_Checked(VARIANT_BOOL* out) { return GetFlag(PROP_CHECKBOX_VALUE, out); }
// Comparing with VARIANT_FALSE makes any non-zero value count as true: VARIANT_TRUE is -1, but a
// caller that passes 1 also checks the box. The other flag setters do the same.
HRESULT P::put_Checked(VARIANT_BOOL v) { return PutFlag(PROP_CHECKBOX_VALUE, v != VARIANT_FALSE); }
HRESULT P::get_Defaults(BSTR* out) { return GetText(PROP_TEXT_DEFAULTS, out); }
HRESULT P::put_Defaults(VARIANT* v) { return PutText(PROP_TEXT_DEFAULTS, v); }
HRESULT P::get_DisplayOnly(VARIANT_BOOL* out) { return GetFlag(PROP_CTL_DISPLAYONLY, out); }
HRESULT P::put_DisplayOnly(VARIANT_BOOL v) { return PutFlag(PROP_CTL_DISPLAYONLY, v != VARIANT_FALSE); }
HRESULT P::get_Edits(BSTR* out) { return GetText(PROP_TEXT_EDITS, out); }
HRESULT P::put_Edits(VARIANT* v) { return PutText(PROP_TEXT_EDITS, v); }
HRESULT P::get_ErrMsg(BSTR* out) { return GetText(PROP_CTL_MESSAGE, out); }
HRESULT P::put_ErrMsg(VARIANT* v) { return PutText(PROP_CTL_MESSAGE, v); }
HRESULT P::get_FieldId(BSTR* out) { return GetText(PROP_CTL_FIELDID, out); }
HRESULT P::get_Format(BSTR* out) { return GetText(PROP_TEXT_FORMAT, out); }
HRESULT P::put_Format(VARIANT* v) { return PutText(PROP_TEXT_FORMAT, v); }
HRESULT P::get_PageNo(VARIANT* out) { return GetVarLongProp(PROP_CTL_PAGENO, 1, out); }
// Password is the prompt's input mask flag, so setting it changes how the input is shown and not
// the value.
HRESULT P::get_Password(VARIANT_BOOL* out) { return GetFlag(PROP_TEXT_INPUTMASK, out); }
HRESULT P::put_Password(VARIANT_BOOL v) { return PutFlag(PROP_TEXT_INPUTMASK, v != VARIANT_FALSE); }
HRESULT P::get_Required(VARIANT_BOOL* out) { return GetFlag(PROP_CTL_REQUIRED, out); }
HRESULT P::put_Required(VARIANT_BOOL v) { return PutFlag(PROP_CTL_REQUIRED, v != VARIANT_FALSE); }
HRESULT P::get_ScrollBars(LONG* out) { return GetLongProp(PROP_CTL_SCROLLBARS, 0, out); }
HRESULT P::put_ScrollBars(LONG v) { return PutByteProp(PROP_CTL_SCROLLBARS, v); }
// This is the same property that SetIndex compares with vxLabel to decide on a label part.
HRESULT P::get_Type(LONG* out) { return GetLongProp(PROP_CTL_OBJECT, 1, out); }
HRESULT P::get_ValTable(BSTR* out) { return GetText(PROP_TEXT_VALTABLE, out); }
HRESULT P::put_ValTable(VARIANT* v) { return PutText(PROP_TEXT_VALTABLE, v); }
HRESULT P::get_ValField(BSTR* out) { return GetText(PROP_TEXT_VALFIELD, out); }
HRESULT P::put_ValField(VARIANT* v) { return PutText(PROP_TEXT_VALFIELD, v); }
HRESULT P::get_Visible(VARIANT_BOOL* out) { return GetFlag(PROP_CTL_VISIBLE, out); }
HRESULT P::put_Visible(VARIANT_BOOL v) { return PutFlag(PROP_CTL_VISIBLE, v != VARIANT_FALSE); }
HRESULT P::get_KeyBoardMode(LONG* out) { return GetLongProp(PROP_TEXT_SIPMODE, 0, out); }
HRESULT P::put_KeyBoardMode(LONG v) { return PutByteProp(PROP_TEXT_SIPMODE, v); }

// Answers from the stored number without touching the form, so it also works unbound, where it
// gives -1.
HRESULT P::get_Index(VARIANT* out) {
  ResultLong(out, m_nPrompt);
  return S_OK;
}

// ---- Selection ----------------------------------------------------------------------------

bool P::Selection(int& start, int& length) {
  // Both numbers are zeroed before the prompt is looked up, so they are defined even when the
  // method returns false.
  start = length = 0;
  CmPrompt* p = Prompt();
  if (!p) return false;
  p->GetSelection(start, length);
  return true;
}

HRESULT P::get_SelStart(VARIANT* out) {
  return GuardMember([&]() -> HRESULT {
    int start = 0, length = 0;
    // The 0 is stored before the lookup, so a failing read still leaves a number in the result.
    ResultLong(out, 0);
    if (!Selection(start, length)) return E_FAIL;
    ResultLong(out, start);
    return S_OK;
  });
}

HRESULT P::get_SelLength(VARIANT* out) {
  return GuardMember([&]() -> HRESULT {
    int start = 0, length = 0;
    ResultLong(out, 0);
    if (!Selection(start, length)) return E_FAIL;
    ResultLong(out, length);
    return S_OK;
  });
}

// Moves the selection and keeps its length. With start 2 and length 3, setting 5 selects columns 5
// to 8. The old start is read but not used.
HRESULT P::put_SelStart(SHORT v) {
  return GuardMember([&]() -> HRESULT {
    int start = 0, length = 0;
    if (!Selection(start, length)) return E_FAIL;
    // A negative start counts as 0, the beginning of the line.
    const int from = v < 0 ? 0 : v;
    // Both line arguments are kSameLine, so just the columns change. Prompt() can be used untested
    // here because Selection has already succeeded through it.
    Prompt()->SetSelection(kSameLine, from, kSameLine, from + length, false);
    return S_OK;
  });
}

// Keeps the start and moves the end. It reads the packed start property instead of calling
// Selection, because it needs the line as well as the column.
HRESULT P::put_SelLength(SHORT v) {
  return GuardMember([&]() -> HRESULT {
    if (!Read(PROP_TEXT_SELSTART, m_Value)) return E_FAIL;
    const ULONG packed = static_cast<ULONG>(m_Value.GetLong());
    const int line = static_cast<int>(packed >> 16), column = static_cast<int>(packed & 0xFFFF);
    Prompt()->SetSelection(line, column, kSameLine, column + v, false);
    return S_OK;
  });
}

// ---- Parts --------------------------------------------------------------------------------

template <class T>
HRESULT P::MakePart(BYTE nn, const WCHAR* failure, IDispatch** out) {
  *out = nullptr;
  // Backs the label, list and image getters. The new part is given the environment and the prompt
  // number before it is handed out, so the script never holds an unbound one.
  return GuardMember([&]() -> HRESULT {
    HRESULT hr = S_OK;
    vx::ComPtr<T> part = MakeMapObject<T>(nn, hr);
    // The failure text goes into this object's own error record along with the code.
    if (!part) return PartCreationFailed(m_ErrorInfo, hr, failure);
    part->Bind(m_pEnv, m_nPrompt);
    HandOut(part, out);
    return S_OK;
  });
}

// Makes a separate label part even when m_pLabel exists, so the script's object and the internal
// one are independent but work on the same prompt.
HRESULT P::get_Label(IDispatch** out) { return MakePart<CvbaPromptLabel>(kLabelClass, u"Error creating PromptLabel", out); }
HRESULT P::get_List(IDispatch** out) { return MakePart<CvbaPromptList>(kListClass, u"Error creating PromptList", out); }
HRESULT P::get_Image(IDispatch** out) {
  return MakePart<CvbaPromptImage>(kImageClass, u"Error creating PromptImage", out);
}

HRESULT P::get_Font(IDispatch** out) {
  // The false asks for the field's font. The label part passes true for the same argument, so on a
  // label prompt the script gets the label's font.
  return m_pLabel ? m_pLabel->get_Font(out) : CvbaPromptFont::Make(m_pEnv, m_nPrompt, false, m_ErrorInfo, out);
}

// Stands behind the Put of Label, List, Image and Font: parts are changed through their own
// members and can't be replaced.
HRESULT P::RefusePart(IDispatch*) { return E_NOINTERFACE; }

HRESULT P::SetFocus(VARIANT_BOOL saveRsp, VARIANT_BOOL validateRsp, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&]() -> HRESULT {
    // An error code is returned just for an object without an environment. Otherwise the call
    // succeeds, and the Boolean result carries the answer of ScriptSetFocus, so a script has to
    // test the result.
    if (!m_pEnv) return E_FAIL;
    *result = VBool(m_pEnv->ScriptSetFocus(m_nPrompt, saveRsp != VARIANT_FALSE, validateRsp != VARIANT_FALSE));
    return S_OK;
  });
}
