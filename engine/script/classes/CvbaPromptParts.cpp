/*
 * Implements the objects a script reaches below a prompt: font, label, picture and list. They
 * carry the environment and a prompt number, and turn script members into property reads and
 * writes by id. m_Value is the shared scratch value for these, so it is cleared and filled right
 * before a write and is overwritten by the next read. List rows travel as one text with U+0001
 * between the parts and U+0002 between the columns. Loading a picture by SQL also borrows a
 * database connection and returns it before the prompt is updated.
 */
#include "engine/script/classes/CvbaPromptParts.h"

#include <string>

#include "common/CdynBuf.h"
#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "data/CmDataServices.h"
#include "engine/script/CvbaConnUse.h"
#include "engine/script/classes/CvbaCellColumn.h"
#include "interfaces/CmListColumnRecord.h"

namespace {

using vx::Get;
using vx::Method;
using vx::Put;
using F = CvbaPromptFont;
using L = CvbaPromptLabel;
using I = CvbaPromptImage;
using S = CvbaPromptList;

// The three style members share one style property and differ by bit; Size has a property of its
// own.
constexpr vx::DispMember kFontMembers[] = {
    Get<&F::get_Bold>(1, u"Bold As Boolean"),           Put<&F::put_Bold>(1, u"Bold As Boolean"),
    Get<&F::get_Italic>(2, u"Italic As Boolean"),       Put<&F::put_Italic>(2, u"Italic As Boolean"),
    Get<&F::get_Size>(3, u"Size As Variant"),           Put<&F::put_Size>(3, u"Size As Long"),
    Get<&F::get_Underline>(4, u"Underline As Boolean"), Put<&F::put_Underline>(4, u"Underline As Boolean"),
};

// Apart from Theme, these names are also members of the prompt, which forwards them here when it
// holds a label part.
constexpr vx::DispMember kLabelMembers[] = {
    Get<&L::get_Align>(1, u"Align As Long"),               Put<&L::put_Align>(1, u"Align As Long"),
    Get<&L::get_Autosize>(2, u"Autosize As Long"),         Put<&L::put_Autosize>(2, u"Autosize As Long"),
    Get<&L::get_BackColor1>(3, u"BackColor1 As Variant"),  Put<&L::put_BackColor1>(3, u"BackColor1 As Long"),
    Get<&L::get_BackColor2>(4, u"BackColor2 As Variant"),  Put<&L::put_BackColor2>(4, u"BackColor2 As Long"),
    Get<&L::get_BackGradient>(5, u"BackGradient As Long"), Put<&L::put_BackGradient>(5, u"BackGradient As Long"),
    Get<&L::get_BorderStyle>(6, u"BorderStyle As Long"),   Put<&L::put_BorderStyle>(6, u"BorderStyle As Long"),
    Get<&L::get_ForeColor>(7, u"ForeColor As Variant"),    Put<&L::put_ForeColor>(7, u"ForeColor As Long"),
    Get<&L::get_Height>(8, u"Height As Variant"),          Put<&L::put_Height>(8, u"Height As Variant"),
    Get<&L::get_Left>(9, u"Left As Variant"),              Put<&L::put_Left>(9, u"Left As Variant"),
    Get<&L::get_Theme>(10, u"Theme As Variant"),           Put<&L::put_Theme>(10, u"Theme As Long"),
    Get<&L::get_Top>(11, u"Top As Variant"),               Put<&L::put_Top>(11, u"Top As Variant"),
    Get<&L::get_Width>(12, u"Width As Variant"),           Put<&L::put_Width>(12, u"Width As Variant"),
    Get<&L::get_Font>(20, u"Font As Object"),              Put<&L::put_Font>(20, u"Font As Object"),
};

constexpr vx::DispMember kImageMembers[] = {
    Get<&I::get_Bitmap>(1, u"Bitmap As Variant"),         Put<&I::put_Bitmap>(1, u"Bitmap As Variant"),
    Get<&I::get_Path>(2, u"Path As String"),              Put<&I::put_Path>(2, u"Path As Variant"),
    Get<&I::get_DisplayMode>(3, u"DisplayMode As Long"),  Put<&I::put_DisplayMode>(3, u"DisplayMode As Long"),
    Method<&I::GetBitmap>(10, u"GetBitmap(SQL As String) As Boolean"),
    Method<&I::LoadResource>(11, u"LoadResource(sValue As Variant) As Boolean"),
};

// Data has number 0, the default member. The signature texts also carry the defaults of optional
// arguments: SetColumn called with three arguments gets alignment 4, no trimming and 0 decimals.
// The Add methods return the new row count, while the Insert methods return nothing.
constexpr vx::DispMember kListMembers[] = {
    Get<&S::get_Data>(0, u"Data As String"),                  Put<&S::put_Data>(0, u"Data As Variant"),
    Get<&S::get_Index>(1, u"Index As Variant"),               Put<&S::put_Index>(1, u"Index As Long"),
    Get<&S::get_Sorted>(3, u"Sorted As Boolean"),             Put<&S::put_Sorted>(3, u"Sorted As Boolean"),
    Get<&S::get_Value>(4, u"Value(Row As Long) As Variant"),  Put<&S::put_Value>(4, u"Value(Row As Long) As Variant"),
    Get<&S::get_RowSelector>(5, u"RowSelector As Boolean"),   Put<&S::put_RowSelector>(5, u"RowSelector As Boolean"),
    Method<&S::AddItem>(10, u"AddItem(SelValue As Variant, ParamArray DisplayColumns()) As Variant"),
    Method<&S::AddItemEx>(11, u"AddItemEx(SelValue As Variant, ImageName As Variant, Options As Variant, "
                              u"ParamArray DisplayColumns()) As Variant"),
    Method<&S::Clear>(12, u"Clear(Optional ClearColumns As Boolean = False)"),
    Method<&S::Columns>(13, u"Columns() As Variant"),
    Method<&S::Count>(14, u"Count() As Variant"),
    Method<&S::InsertItem>(15, u"InsertItem(Row As Long, SelValue As Variant, ParamArray DisplayColumns())"),
    Method<&S::InsertItemEx>(16, u"InsertItemEx(Row As Long, SelValue As Variant, ImageName As Variant, "
                                 u"Options As Variant, ParamArray DisplayColumns())"),
    Method<&S::PageDown>(17, u"PageDown()"),
    Method<&S::PageUp>(18, u"PageUp()"),
    Method<&S::RemoveItem>(19, u"RemoveItem(Row As Long)"),
    Method<&S::ScrollDown>(20, u"ScrollDown()"),
    Method<&S::ScrollUp>(21, u"ScrollUp()"),
    Method<&S::SetColumn>(22, u"SetColumn(Col As Long, Heading As String, DefWidth As Variant, "
                              u"Optional eValue As Long = 4, Optional TrimSpaces As Boolean = False, "
                              u"Optional ScaleDecimals As Long = 0)"),
    Get<&S::get_Cell>(31, u"Cell(Row As Long, Col As Long) As Object"),
    Put<&S::put_Cell>(31, u"Cell(Row As Long, Col As Long) As Object"),
    Get<&S::get_Column>(32, u"Column(Col As Long) As Object"),
    Put<&S::put_Column>(32, u"Column(Col As Long) As Object"),
};

constexpr WORD kDual = TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE;

// Object-map numbers of the classes these objects make.
constexpr BYTE kFontClass = 0x11;

// Font style bits.
constexpr DWORD kBold = 2, kItalic = 4, kUnderline = 8;

// Image names and options of list items keep no mark of code 1 to 4.
std::u16string WithoutMarks(const VARIANT* v) {
  // U+0001 and U+0002 separate the parts and columns of an item, so one inside an image name would
  // split the item in the wrong place. A name made of a, U+0001 and b comes out as ab.
  CstrBuf text;
  ArgText(v, text);
  std::u16string out;
  for (const WCHAR* p = text.GetText(); *p; ++p)
    if (*p < 1 || *p > 4) out += *p;
  return out;
}

// The text of one display column; a value without a text form (an array) is empty.
std::u16string ColumnText(const VARIANT* v) {
  CstrBuf text;
  // The column is kept as empty text and not skipped, so the columns after it stay in their
  // places.
  if (!GetArgString(v, text)) text.Empty();
  return PickColumnText(text.GetText());
}

// The columns of a parameter array joined by U+0002; with unwrap, a single
// element that is itself an array stands for the columns.
std::u16string JoinColumns(SAFEARRAY* columns, bool unwrap) {
  // The elements are read straight from the array's memory as VARIANTs, which fits a ParamArray.
  // With no elements the memory is not looked at and the result is empty text.
  LONG n = SafeArrayCount(columns);
  const VARIANT* items = n > 0 ? static_cast<const VARIANT*>(columns->pvData) : nullptr;
  if (unwrap && n == 1) {
    // Lets a script pass Array("a", "b") as one argument with the same effect as "a", "b". The
    // inner array must be one-dimensional and hold Variants, because its elements are read as
    // such. An array of another type is left as a single element and ends up as one empty column.
    if (SAFEARRAY* inner = VarArrayOf(&items[0]); inner && (inner->fFeatures & FADF_VARIANT) && inner->cDims == 1) {
      n = SafeArrayCount(inner);
      items = static_cast<const VARIANT*>(inner->pvData);
    }
  }
  std::u16string out;
  for (LONG i = 0; i < n; ++i) {
    // The mark goes before each column but the first, so three columns have two marks and a single
    // column has none.
    if (i) out += u'\x0002';
    out += ColumnText(&items[i]);
  }
  return out;
}

}  // namespace

const vx::DispInterface CvbaPromptFont::kDispInterface{"5E2A7C31-0500-7662-6166-6E7400000000"_guid, u"_vbaPromptFont",
                                                       kFontMembers, &kVexloEnvLib, kDual};
const vx::DispInterface CvbaPromptLabel::kDispInterface{
    "5E2A7C31-0500-7662-614C-424C00000000"_guid, u"_vbaPromptLabel", kLabelMembers, &kVexloEnvLib, kDual};
const vx::DispInterface CvbaPromptImage::kDispInterface{
    "5E2A7C31-0500-7662-6149-4E4700000000"_guid, u"_vbaPromptImage", kImageMembers, &kVexloEnvLib, kDual};
const vx::DispInterface CvbaPromptList::kDispInterface{"5E2A7C31-0500-7662-614C-535400000000"_guid, u"_vbaPromptList",
                                                       kListMembers, &kVexloEnvLib, kDual};

// ---- Font ---------------------------------------------------------------------------------

HRESULT F::Make(CmEnvironment* env, LONG prompt, bool label, CmErrorInfo& record, IDispatch** out) {
  *out = nullptr;
  // No font object exists yet to hold an error, so the guard and the failure text use the record
  // of the object that asked for the font.
  return GuardMember(env, &record, [&]() -> HRESULT {
    HRESULT hr = S_OK;
    vx::ComPtr<CvbaPromptFont> font = MakeMapObject<CvbaPromptFont>(kFontClass, hr);
    if (!font) return PartCreationFailed(record, hr, u"Error creating PromptFont");
    font->Bind(env, prompt, label);
    HandOut(font, out);
    return S_OK;
  });
}

// Decides whether the style bits are those of the label or the field. The flag is set when the
// font is bound, and Size makes the same choice for its own id.
int CvbaPromptFont::StyleId() const { return m_bLabel ? PROP_LABEL_FONTSTYLE : PROP_FIELD_FONTSTYLE; }

// The result is written whether or not the read works; on starts at 0, so a failure that leaves it
// alone reads as False.
HRESULT CvbaPromptFont::GetBit(DWORD bit, VARIANT_BOOL* out) {
  LONG on = 0;
  const HRESULT hr = GetStyleBit(StyleId(), bit, &on);
  *out = VBool(on != 0);
  return hr;
}

HRESULT F::get_Bold(VARIANT_BOOL* out) { return GetBit(kBold, out); }
// Each style is one bit of a shared number: a style of 10 is 2 + 8, so Bold and Underline read
// True and Italic, bit 4, reads False. The setters hand over their own bit, so that the other two
// can stay as they are.
HRESULT F::put_Bold(VARIANT_BOOL v) { return PutStyleBit(StyleId(), kBold, v != VARIANT_FALSE); }
HRESULT F::get_Italic(VARIANT_BOOL* out) { return GetBit(kItalic, out); }
HRESULT F::put_Italic(VARIANT_BOOL v) { return PutStyleBit(StyleId(), kItalic, v != VARIANT_FALSE); }
HRESULT F::get_Underline(VARIANT_BOOL* out) { return GetBit(kUnderline, out); }
HRESULT F::put_Underline(VARIANT_BOOL v) { return PutStyleBit(StyleId(), kUnderline, v != VARIANT_FALSE); }
HRESULT F::get_Size(VARIANT* out) {
  return GetVarLongProp(m_bLabel ? PROP_LABEL_FONTSIZE : PROP_FIELD_FONTSIZE, 0, out);
}
HRESULT F::put_Size(LONG v) { return PutByteProp(m_bLabel ? PROP_LABEL_FONTSIZE : PROP_FIELD_FONTSIZE, v); }

// ---- Label --------------------------------------------------------------------------------

HRESULT L::get_Align(LONG* out) { return GetLongProp(PROP_LABEL_ALIGN, 0, out); }
// The prompt's own appearance members call these on a label prompt, so a change here shows in both
// objects.
HRESULT L::put_Align(LONG v) { return PutByteProp(PROP_LABEL_ALIGN, v); }
HRESULT L::get_Autosize(LONG* out) { return GetLongProp(PROP_LABEL_AUTOSIZE, 0, out); }
HRESULT L::put_Autosize(LONG v) { return PutByteProp(PROP_LABEL_AUTOSIZE, v); }
HRESULT L::get_BackColor1(VARIANT* out) { return GetVarLongProp(PROP_LABEL_BACKCOLOR1, 1, out); }
HRESULT L::put_BackColor1(LONG v) { return PutLongProp(PROP_LABEL_BACKCOLOR1, v); }
HRESULT L::get_BackColor2(VARIANT* out) { return GetVarLongProp(PROP_LABEL_BACKCOLOR2, 1, out); }
HRESULT L::put_BackColor2(LONG v) { return PutLongProp(PROP_LABEL_BACKCOLOR2, v); }
HRESULT L::get_BackGradient(LONG* out) { return GetLongProp(PROP_LABEL_BACKFILL, 0, out); }
HRESULT L::put_BackGradient(LONG v) { return PutByteProp(PROP_LABEL_BACKFILL, v); }
HRESULT L::get_BorderStyle(LONG* out) { return GetLongProp(PROP_LABEL_BORDERSTYLE, 0, out); }
HRESULT L::put_BorderStyle(LONG v) { return PutByteProp(PROP_LABEL_BORDERSTYLE, v); }
HRESULT L::get_ForeColor(VARIANT* out) { return GetVarLongProp(PROP_LABEL_FORECOLOR, 1, out); }
HRESULT L::put_ForeColor(LONG v) { return PutLongProp(PROP_LABEL_FORECOLOR, v); }
HRESULT L::get_Height(VARIANT* out) { return GetCoord(PROP_LABEL_HEIGHT, true, out); }
// The flags follow the axis and then the kind: true, true for a height, false, true for a width,
// and false as the second flag for Left and Top.
HRESULT L::put_Height(VARIANT* v) { return PutCoord(PROP_LABEL_HEIGHT, true, true, v); }
HRESULT L::get_Left(VARIANT* out) { return GetCoord(PROP_LABEL_LEFT, false, out); }
HRESULT L::put_Left(VARIANT* v) { return PutCoord(PROP_LABEL_LEFT, false, false, v); }
// Theme belongs to the label part alone; the prompt has no member that forwards to it.
HRESULT L::get_Theme(VARIANT* out) { return GetVarLongProp(PROP_LABEL_THEME, 0, out); }
HRESULT L::put_Theme(LONG v) { return PutByteProp(PROP_LABEL_THEME, v); }
HRESULT L::get_Top(VARIANT* out) { return GetCoord(PROP_LABEL_TOP, true, out); }
HRESULT L::put_Top(VARIANT* v) { return PutCoord(PROP_LABEL_TOP, true, false, v); }
HRESULT L::get_Width(VARIANT* out) { return GetCoord(PROP_LABEL_WIDTH, false, out); }
HRESULT L::put_Width(VARIANT* v) { return PutCoord(PROP_LABEL_WIDTH, false, true, v); }

// The true selects the label's style and size properties; the font a field prompt hands out is
// made with false.
HRESULT L::get_Font(IDispatch** out) { return CvbaPromptFont::Make(m_pEnv, m_nPrompt, true, m_ErrorInfo, out); }
HRESULT L::put_Font(IDispatch*) { return E_NOINTERFACE; }

// ---- Image --------------------------------------------------------------------------------

HRESULT I::get_Bitmap(VARIANT* out) {
  return GuardMember([&]() -> HRESULT {
    // The result becomes an empty byte array before the read, so a script that ignores the error
    // still finds an array of length 0.
    VariantClear(out);
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = SafeArrayCreateVector(VT_UI1, 0, 0);
    if (!Read(PROP_IMAGE_DATA, m_Value)) return E_FAIL;
    SAFEARRAY* bytes = m_Value.GetArray();
    SAFEARRAY* copy = nullptr;
    // The script gets a copy because m_Value keeps its own array; sharing one would have both
    // sides free it. The empty array is destroyed once the copy exists, so if the copying fails
    // the result is still valid.
    if (bytes && SUCCEEDED(SafeArrayCopy(bytes, &copy)) && copy) {
      SafeArrayDestroy(out->parray);
      out->parray = copy;
    }
    return S_OK;
  });
}

HRESULT I::put_Bitmap(VARIANT* v) {
  return GuardMember([&]() -> HRESULT {
    // A script variable may arrive by reference, so the type is tested on the value behind it.
    const VARIANT* value = VarDeref(v);
    CbyteBuf bytes;
    if (value && value->vt == VT_BSTR) {
      // Text is taken as hexadecimal digits: "4142" gives the two bytes 0x41 and 0x42. A null
      // string counts as an empty one.
      CstrBuf(value->bstrVal ? value->bstrVal : u"").HexToBytes(bytes);
    } else if (VarIsByteArray(value)) {
      GetArgBytes(value, bytes);
    } else {
      return S_OK;  // neither hexadecimal text nor bytes: nothing to show
    }
    m_Value.Clear();
    // The new array passes to m_Value, as in GetBitmap, so it is not freed here.
    m_Value.SetArray(bytes.ToSafeArray());
    return Write(PROP_IMAGE_DATA, m_Value) ? S_OK : E_FAIL;
  });
}

HRESULT I::get_Path(BSTR* out) { return GetText(PROP_IMAGE_PATH, out); }
HRESULT I::put_Path(VARIANT* v) { return PutText(PROP_IMAGE_PATH, v); }
HRESULT I::get_DisplayMode(LONG* out) { return GetLongProp(PROP_IMAGE_ALIGN, 0, out); }
HRESULT I::put_DisplayMode(LONG v) { return PutByteProp(PROP_IMAGE_ALIGN, v); }

HRESULT I::LoadResource(VARIANT* value, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&]() -> HRESULT {
    m_Value.Clear();
    // The value is checked before the write, so one that can't become text leaves the prompt's
    // picture resource as it was.
    if (!m_Value.SetStringArg(value)) return DISP_E_TYPEMISMATCH;
    if (!Write(PROP_IMAGE_RESID, m_Value)) return E_FAIL;
    *result = VARIANT_TRUE;
    return S_OK;
  });
}

// Clears the picture, runs the statement and shows the bytes it finds. True means that bytes came
// back and were written. No connection or no data gives False with a success code, so a script
// must test the result.
HRESULT I::GetBitmap(BSTR sqlText, VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&]() -> HRESULT {
    m_Value.Clear();
    // The emptied value is written first, so when the query finds nothing the prompt does not go
    // on showing the picture of an earlier record.
    if (!m_pEnv || !Write(PROP_IMAGE_DATA, m_Value)) return E_FAIL;
    CstrBuf sql(TextOf(sqlText));
    // Values are put into the statement before it is resolved, so ResolveSQL works on the
    // completed text. That step also receives the connection index, which stays at -1 when there
    // is no data environment.
    m_pEnv->SubstituteValues(sql);
    int index = -1;
    if (CioDataEnv* data = DataEnvOf(m_pEnv)) CmDataServices(data).ResolveSQL(sql, index);
    CvbaConnUse use(m_pEnv);
    if (!use.Database(index) || !use.DB()) return S_OK;
    BSTR statement = SysAllocString(sql.GetText());
    SAFEARRAY* bytes = nullptr;
    const DWORD start = GetTickCount();
    use.DB()->GetBinaryField(statement, &bytes, ErrSink(m_pEnv));
    // The unsigned subtraction holds when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives 32
    // milliseconds.
    m_nLastElapsed = static_cast<LONG>(GetTickCount() - start);
    SysFreeString(statement);
    // The connection goes back as soon as the bytes are here, so the tracing and the prompt update
    // don't hold it.
    use.Release();
    TraceSlowCall(m_TraceInfo, u"PromptImage", u"GetBitmap", sql.GetText(), m_nLastElapsed,
                  CmDynArray::Shared().GetGroupInt(GetEnvProps().GetText(), 92, 0));
    if (!bytes || SafeArrayCount(bytes) <= 0) {
      // An empty array has not been passed to m_Value yet, so it has to be freed here.
      if (bytes) SafeArrayDestroy(bytes);
      return S_OK;
    }
    m_Value.Clear();
    m_Value.SetArray(bytes);  // the value owns the array now
    // The array must not be destroyed on this failure either, since m_Value already owns it.
    if (!Write(PROP_IMAGE_DATA, m_Value)) return E_FAIL;
    *result = VARIANT_TRUE;
    return S_OK;
  });
}

// ---- List ---------------------------------------------------------------------------------

LONG S::ScriptRow(LONG row) const { return row > 0 && m_pEnv && m_pEnv->m_bOneBasedLists ? row - 1 : row; }

HRESULT S::get_Data(BSTR* out) { return GetText(PROP_LIST_DATA, out); }
HRESULT S::put_Data(VARIANT* v) { return PutText(PROP_LIST_DATA, v); }
HRESULT S::get_Sorted(VARIANT_BOOL* out) { return GetFlag(PROP_LIST_SORTED, out); }
HRESULT S::put_Sorted(VARIANT_BOOL v) { return PutFlag(PROP_LIST_SORTED, v != VARIANT_FALSE); }
HRESULT S::get_RowSelector(VARIANT_BOOL* out) { return GetFlag(PROP_LIST_ROWSELECTOR, out); }
HRESULT S::put_RowSelector(VARIANT_BOOL v) { return PutFlag(PROP_LIST_ROWSELECTOR, v != VARIANT_FALSE); }
// The write itself clears the list, so writing False is not without effect; the flag just says
// whether the columns go too.
HRESULT S::Clear(VARIANT_BOOL clearColumns) { return PutFlag(PROP_LIST_CLEAR, clearColumns != VARIANT_FALSE); }
// Paging and scrolling are commands and carry no value; naming the property id is the whole
// request.
HRESULT S::PageDown() { return Poke(PROP_LIST_PAGEDOWN); }
HRESULT S::PageUp() { return Poke(PROP_LIST_PAGEUP); }
HRESULT S::ScrollDown() { return Poke(PROP_LIST_SCROLLDOWN); }
HRESULT S::ScrollUp() { return Poke(PROP_LIST_SCROLLUP); }
// ScriptRow lowers positive rows by one when the application counts lists from 1: row 3 becomes 2.
// With that setting off 3 stays 3, and zero or negative rows pass unchanged in both cases.
HRESULT S::RemoveItem(LONG row) { return PutLongProp(PROP_LIST_DELITEM, ScriptRow(row)); }

HRESULT S::GetCount(int id, VARIANT* result) { return GetVarLongProp(id, 0, result); }
HRESULT S::Columns(VARIANT* result) { return GetCount(PROP_LIST_COLUMNS, result); }
HRESULT S::Count(VARIANT* result) { return GetCount(PROP_LIST_COUNT, result); }

// The script counts rows from 1, the prompt from 0.
HRESULT S::get_Index(VARIANT* out) {
  return GuardMember([&]() -> HRESULT {
    // A failed read leaves 1 in the result beside the error code.
    ResultLong(out, 1);
    if (!Read(PROP_LIST_ROWINDEX, m_Value)) return E_FAIL;
    // Adds one whatever the list setting is, unlike ScriptRow. Row 0 reads as 1, and a stored -1
    // reads as 0. Unsigned arithmetic keeps the highest number from overflowing.
    ResultLong(out, static_cast<LONG>(static_cast<ULONG>(m_Value.GetLong()) + 1u));
    return S_OK;
  });
}
// Taken as 32 bits, so the lowest number wraps rather than overflows; the
// prompt refuses a row it does not have.
HRESULT S::put_Index(LONG v) { return PutLongProp(PROP_LIST_ROWINDEX, static_cast<LONG>(static_cast<ULONG>(v) - 1u)); }

HRESULT S::get_Value(LONG row, VARIANT* out) {
  return GuardMember([&]() -> HRESULT {
    ResultText(out, u"");
    // Rows count from 1 here and are passed on as they are, without ScriptRow, so the one-based
    // setting has no influence on Value.
    if (row < 1) return E_INVALIDARG;
    if (!ReadAt(PROP_LIST_RETVALUE, 0, row, m_Value)) return E_FAIL;
    ResultText(out, m_Value.GetText());
    return S_OK;
  });
}

HRESULT S::put_Value(LONG row, VARIANT* v) {
  return GuardMember([&]() -> HRESULT {
    if (row < 1) return E_INVALIDARG;
    CstrBuf text;
    if (!ArgText(v, text)) return DISP_E_TYPEMISMATCH;
    m_Value.Clear();
    // The text goes through the same function as the value of an added row, so changed and added
    // values have the same form.
    m_Value.SetString(PickSelectionText(text.GetText()).c_str());
    return WriteAt(PROP_LIST_RETVALUE, 0, row, m_Value) ? S_OK : E_FAIL;
  });
}

// Builds the text of one row and sends it; row -1 adds at the end. Value 7 with columns a and b,
// image pic and options x becomes 7, U+0001, a, U+0002, b, U+0001, pic, U+0001, x. Image and
// options go together: a null image leaves out both, and the options are then not looked at.
bool S::WriteItem(LONG row, VARIANT* selValue, SAFEARRAY* columns, bool unwrapArray, VARIANT* image,
                  VARIANT* options) {
  CstrBuf value;
  ArgText(selValue, value);
  std::u16string item = PickSelectionText(value.GetText()) + u'\x0001' + JoinColumns(columns, unwrapArray);
  if (image) item += u'\x0001' + WithoutMarks(image) + u'\x0001' + WithoutMarks(options);
  m_Value.Clear();
  m_Value.SetString(item.c_str());
  return WriteAt(PROP_LIST_ADDITEM, 0, row, m_Value);
}

HRESULT S::AddItem(VARIANT* selValue, SAFEARRAY* columns, VARIANT* result) {
  return GuardMember([&]() -> HRESULT {
    ResultLong(result, 0);
    // True lets a single array argument stand for the columns. The count is read after the write,
    // so it includes the new row; on failure the result stays 0.
    if (!WriteItem(-1, selValue, columns, true, nullptr, nullptr)) return E_FAIL;
    return GetCount(PROP_LIST_COUNT, result);
  });
}

HRESULT S::AddItemEx(VARIANT* selValue, VARIANT* imageName, VARIANT* options, SAFEARRAY* columns, VARIANT* result) {
  return GuardMember([&]() -> HRESULT {
    ResultLong(result, 0);
    if (!WriteItem(-1, selValue, columns, true, imageName, options)) return E_FAIL;
    return GetCount(PROP_LIST_COUNT, result);
  });
}

HRESULT S::InsertItem(LONG row, VARIANT* selValue, SAFEARRAY* columns) {
  return GuardMember([&]() -> HRESULT {
    // Unlike the Add methods, a single array argument is not spread over the columns here. A row
    // of -1 passes ScriptRow unchanged and so makes the same request as AddItem.
    return WriteItem(ScriptRow(row), selValue, columns, false, nullptr, nullptr) ? S_OK : E_FAIL;
  });
}

HRESULT S::InsertItemEx(LONG row, VARIANT* selValue, VARIANT* imageName, VARIANT* options, SAFEARRAY* columns) {
  return GuardMember([&]() -> HRESULT {
    return WriteItem(ScriptRow(row), selValue, columns, false, imageName, options) ? S_OK : E_FAIL;
  });
}

// Changes a column that exists and otherwise sends a full definition. The current column count
// decides between the two ways.
HRESULT S::SetColumn(LONG col, BSTR heading, VARIANT* defWidth, LONG align, VARIANT_BOOL trimSpaces,
                     LONG scaleDecimals) {
  return GuardMember([&]() -> HRESULT {
    if (col < 1) return E_INVALIDARG;
    LONG width = 0;
    if (!GetArgLong(defWidth, width)) return DISP_E_TYPEMISMATCH;
    // Just positive widths are scaled to the screen; zero and negative values pass as they are.
    if (width > 0 && m_pEnv) width = m_pEnv->PutScaledX(width);
    const bool trim = trimSpaces != VARIANT_FALSE;
    // An existing column is changed property by property; the last one stretches.
    if (Read(PROP_LIST_COLUMNS, m_Value) && m_Value.GetLong() >= col) {
      // Taken from the count just read, before m_Value is used for anything else.
      const bool last = m_Value.GetLong() == col;
      CmPropValue caption, w, a, t, d;
      caption.SetString(TextOf(heading));
      // The value -1 becomes 0xFFFF in 16 bits and marks the stretching column. In a list of
      // three, column 3 gets 0xFFFF whatever width the script gave, while column 2 gets its own.
      w.SetUShort(static_cast<USHORT>(last ? -1 : width));
      a.SetByte(static_cast<BYTE>(align));
      t.SetBool(trim);
      d.SetULong(static_cast<ULONG>(scaleDecimals));
      // The chain stops at the first write that fails, and control then goes on to the full
      // definition below. Writes that already went through are not undone.
      if (WriteAt(PROP_COLUMN_CAPTION, col, 0, caption) && WriteAt(PROP_COLUMN_WIDTH, col, 0, w) &&
          WriteAt(PROP_COLUMN_ALIGN, col, 0, a) && WriteAt(PROP_COLUMN_TRIMSPACES, col, 0, t) &&
          WriteAt(PROP_COLUMN_DECIMALS, col, 0, d))
        return S_OK;
    }
    CmListColumnRecord record;
    record.caption.SetText(TextOf(heading));
    record.width = width;
    // A negative number of decimals becomes 0 first; cast to a byte directly, -1 would turn into
    // 255.
    record.decimals = static_cast<BYTE>(scaleDecimals < 0 ? 0 : scaleDecimals);
    record.align = static_cast<BYTE>(align);
    record.trimSpaces = trim;
    // The record's fields are joined with U+0001 in this buffer and travel as one text value.
    CdynBuf text(u'\x0001');
    record.Write(text);
    m_Value.Clear();
    m_Value.SetString(text.GetText());
    return WriteAt(PROP_LIST_SETCOLUMN, col, 0, m_Value) ? S_OK : E_FAIL;
  });
}

HRESULT S::get_Cell(LONG row, LONG col, IDispatch** out) {
  *out = nullptr;
  // Row and column are passed on unconverted, and each read makes a new object, so two reads of
  // one cell give two objects.
  return GuardMember([&]() -> HRESULT { return NewCell(m_pEnv, m_nPrompt, nullptr, row, col, out); });
}

HRESULT S::get_Column(LONG col, IDispatch** out) {
  *out = nullptr;
  return GuardMember([&]() -> HRESULT { return NewColumn(m_pEnv, m_nPrompt, nullptr, col, out); });
}

// Cells and columns are changed through the members of the object that was read; assigning another
// object is refused.
HRESULT S::put_Cell(LONG, LONG, IDispatch*) { return E_NOINTERFACE; }
HRESULT S::put_Column(LONG, IDispatch*) { return E_NOINTERFACE; }
