/*
 * Gives scripts property access to one cell or one column of a list. A factory makes the object
 * and binds it to a row and column, either of a numbered prompt or of an owner that keeps its own
 * list. The getters and setters map their member to a property id and go through Read and Write,
 * which pick the owner's store or the prompt's and refuse ids or positions that do not fit.
 * Binding has to come first, because an unbound object stands at column 0 and is refused. m_Value
 * is a scratch value refilled by the calls, not a cache.
 */
#include "engine/script/classes/CvbaCellColumn.h"

#include "common/VarArgs.h"
#include "engine/runtime/CmForms.h"
#include "engine/screens/CmListData.h"
#include "engine/screens/CmPrompt.h"
#include "engine/script/EnvTypeLib.h"

namespace {

using vx::Get;
using vx::Put;
using C = CvbaCell;
using L = CvbaColumn;

// A getter and its setter share one id, and Value takes id 0, which COM treats as the default
// member, so a script can use the cell itself as its value. Several members differ in type by
// direction: the colours are read as Variant but set as Long.
constexpr vx::DispMember kCellMembers[] = {
    Get<&C::get_Value>(0, u"Value As Variant"),           Put<&C::put_Value>(0, u"Value As Variant"),
    Get<&C::get_BackColor1>(1, u"BackColor1 As Variant"), Put<&C::put_BackColor1>(1, u"BackColor1 As Long"),
    Get<&C::get_BackColor2>(2, u"BackColor2 As Variant"), Put<&C::put_BackColor2>(2, u"BackColor2 As Long"),
    Get<&C::get_BackGradient>(3, u"BackGradient As Long"), Put<&C::put_BackGradient>(3, u"BackGradient As Long"),
    Get<&C::get_Bold>(4, u"Bold As Long"),                Put<&C::put_Bold>(4, u"Bold As Long"),
    Get<&C::get_ForeColor>(5, u"ForeColor As Variant"),   Put<&C::put_ForeColor>(5, u"ForeColor As Long"),
    Get<&C::get_Italic>(6, u"Italic As Long"),            Put<&C::put_Italic>(6, u"Italic As Long"),
    Get<&C::get_Underline>(7, u"Underline As Long"),      Put<&C::put_Underline>(7, u"Underline As Long"),
    Get<&C::get_Indent>(8, u"Indent As Long"),            Put<&C::put_Indent>(8, u"Indent As Long"),
    Get<&C::get_Expanded>(9, u"Expanded As Long"),        Put<&C::put_Expanded>(9, u"Expanded As Long"),
};

// The id names a member, not its place in the table: Caption is the ninth row yet has id 0 and is
// the column's default member. Ids are counted apart from the cell's, so Bold is 4 on a cell and 6
// here. Late-bound callers may keep these numbers, so renumbering a row breaks them.
constexpr vx::DispMember kColumnMembers[] = {
    Get<&L::get_Align>(1, u"Align As Long"),               Put<&L::put_Align>(1, u"Align As Long"),
    Get<&L::get_Autosize>(2, u"Autosize As Boolean"),      Put<&L::put_Autosize>(2, u"Autosize As Long"),
    Get<&L::get_BackColor1>(3, u"BackColor1 As Variant"),  Put<&L::put_BackColor1>(3, u"BackColor1 As Long"),
    Get<&L::get_BackColor2>(4, u"BackColor2 As Variant"),  Put<&L::put_BackColor2>(4, u"BackColor2 As Long"),
    Get<&L::get_BackGradient>(5, u"BackGradient As Long"), Put<&L::put_BackGradient>(5, u"BackGradient As Long"),
    Get<&L::get_Bold>(6, u"Bold As Long"),                 Put<&L::put_Bold>(6, u"Bold As Long"),
    Get<&L::get_Italic>(7, u"Italic As Long"),             Put<&L::put_Italic>(7, u"Italic As Long"),
    Get<&L::get_Underline>(8, u"Underline As Long"),       Put<&L::put_Underline>(8, u"Underline As Long"),
    Get<&L::get_Caption>(0, u"Caption As String"),         Put<&L::put_Caption>(0, u"Caption As Variant"),
    Get<&L::get_DisplayOnly>(9, u"DisplayOnly As Boolean"), Put<&L::put_DisplayOnly>(9, u"DisplayOnly As Long"),
    Get<&L::get_FontSize>(10, u"FontSize As Long"),        Put<&L::put_FontSize>(10, u"FontSize As Long"),
    Get<&L::get_ForeColor>(11, u"ForeColor As Variant"),   Put<&L::put_ForeColor>(11, u"ForeColor As Long"),
    Get<&L::get_Format>(12, u"Format As String"),          Put<&L::put_Format>(12, u"Format As Variant"),
    Get<&L::get_ImageHeight>(13, u"ImageHeight As Long"),  Put<&L::put_ImageHeight>(13, u"ImageHeight As Long"),
    Get<&L::get_ImageWidth>(14, u"ImageWidth As Long"),    Put<&L::put_ImageWidth>(14, u"ImageWidth As Long"),
    Get<&L::get_MarginTop>(15, u"MarginTop As Long"),      Put<&L::put_MarginTop>(15, u"MarginTop As Long"),
    Get<&L::get_MarginRight>(16, u"MarginRight As Long"),  Put<&L::put_MarginRight>(16, u"MarginRight As Long"),
    Get<&L::get_MarginBottom>(17, u"MarginBottom As Long"), Put<&L::put_MarginBottom>(17, u"MarginBottom As Long"),
    Get<&L::get_MarginLeft>(18, u"MarginLeft As Long"),    Put<&L::put_MarginLeft>(18, u"MarginLeft As Long"),
    Get<&L::get_ScaleDecimals>(19, u"ScaleDecimals As Variant"), Put<&L::put_ScaleDecimals>(19, u"ScaleDecimals As Long"),
    Get<&L::get_TrimSpaces>(20, u"TrimSpaces As Boolean"), Put<&L::put_TrimSpaces>(20, u"TrimSpaces As Long"),
    Get<&L::get_Visible>(21, u"Visible As Boolean"),       Put<&L::put_Visible>(21, u"Visible As Long"),
    Get<&L::get_Width>(22, u"Width As Variant"),           Put<&L::put_Width>(22, u"Width As Variant"),
    Get<&L::get_Style>(23, u"Style As Long"),              Put<&L::put_Style>(23, u"Style As Long"),
};

// Dual means callers can use either IDispatch or the vtable; nonextensible tells them that no
// members beyond the described ones appear at run time.
constexpr WORD kDual = TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE;

}  // namespace

// Clients built against the type library bind by this interface id, so it has to stay fixed and
// differ from the column's.
const vx::DispInterface CvbaCell::kDispInterface{"5E2A7C31-0500-7662-6143-454C02000000"_guid, u"_vbaCell",
                                                 kCellMembers, &kVexloEnvLib, kDual};
const vx::DispInterface CvbaColumn::kDispInterface{"5E2A7C31-0500-7662-6143-454C01000000"_guid, u"_vbaColumn",
                                                   kColumnMembers, &kVexloEnvLib, kDual};

// ---- The shared road --------------------------------------------------------------------

void CvbaListItem::Bind(CmEnvironment* env, LONG prompt, LONG row, LONG column) {
  // The prompt is kept by number rather than by pointer, so the object does not hold on to a
  // prompt that may go away between two script calls.
  BindPrompt(env, prompt);
  m_nRow = row;
  m_nColumn = column;
}

// The owner is kept twice: m_pOwner is the raw pointer the calls go through, and m_ownerRef holds
// its COM object so that the pointer stays valid while this item lives. With a null owner both
// stay empty, and Read and Write would take the prompt branch with number -1.
void CvbaListItem::BindOwner(CmEnvironment* env, CvbaListItemOwner* owner, LONG row, LONG column) {
  Bind(env, -1, row, column);
  m_pOwner = owner;
  m_ownerRef = vx::ComPtr<IUnknown>(owner ? owner->OwnerObject() : nullptr);
}

namespace {
// Shared factory for both kinds of item. A non-null owner wins and the prompt number is then
// ignored. The object is bound before HandOut gives it to the caller, so a script does not receive
// one without a position.
template <class T>
HRESULT NewListItem(BYTE classNumber, CmEnvironment* env, LONG prompt, CvbaListItemOwner* owner, LONG row,
                    LONG column, IDispatch** out) {
  HRESULT hr = S_OK;
  // The detailed code in hr is not passed on; a caller sees E_FAIL for whatever reason the object
  // could not be made.
  vx::ComPtr<T> item = MakeMapObject<T>(classNumber, hr);
  if (!item) return E_FAIL;
  if (owner)
    item->BindOwner(env, owner, row, column);
  else
    item->Bind(env, prompt, row, column);
  HandOut(item, out);
  return S_OK;
}
// Each class number has to stay paired with its type in the two factories below, since NewListItem
// receives them separately and does not compare them.
constexpr BYTE kCellClass = 0x13;
constexpr BYTE kColumnClass = 0x14;
}  // namespace

HRESULT NewCell(CmEnvironment* env, LONG prompt, CvbaListItemOwner* owner, LONG row, LONG column, IDispatch** out) {
  return NewListItem<CvbaCell>(kCellClass, env, prompt, owner, row, column, out);
}

// Passes row 0, the mark of a column: the same position in Read and Write then addresses the
// column as a whole instead of one of its cells.
HRESULT NewColumn(CmEnvironment* env, LONG prompt, CvbaListItemOwner* owner, LONG column, IDispatch** out) {
  return NewListItem<CvbaColumn>(kColumnClass, env, prompt, owner, 0, column, out);
}

namespace {
// Indent and Expanded live on a prompt's rows only.
bool RowProperty(int id) { return id == PROP_LIST_ROWINDENT || id == PROP_LIST_ROWEXPANDED; }

// Columns count from 1, but row 0 must pass because column objects use it. Both upper limits are
// inclusive: column kMaxColumns is accepted and kMaxColumns + 1 is refused.
bool InList(LONG column, LONG row) {
  return column >= 1 && column <= CmListContent::kMaxColumns && row >= 0 && row <= CmListContent::kMaxRows;
}
}  // namespace

// Clears v first, so that a refused read cannot leave the result of an earlier call in the shared
// m_Value. An owner's list skips the InList test and judges its own limits, but the two row
// properties are turned down before the owner is asked.
bool CvbaListItem::Read(int id, CmPropValue& v) {
  v.Clear();
  if (m_pOwner) return !RowProperty(id) && m_pOwner->GetListItemProperty(m_nColumn, m_nRow, id, v);
  return InList(m_nColumn, m_nRow) && ReadAt(id, m_nColumn, m_nRow, v);
}

// Takes the same branches as Read, so a position or row property refused there is refused here
// too. False means the value was not accepted, and the setters turn it into E_FAIL.
bool CvbaListItem::Write(int id, const CmPropValue& v) {
  if (m_pOwner) return !RowProperty(id) && m_pOwner->SetListItemProperty(m_nColumn, m_nRow, id, v);
  return InList(m_nColumn, m_nRow) && WriteAt(id, m_nColumn, m_nRow, v);
}

// ---- vbaCell ----------------------------------------------------------------------------

HRESULT CvbaCell::get_Value(VARIANT* out) {
  return GuardMember([&]() -> HRESULT {
    // Presets an empty text, so a failing read still leaves the script a defined result next to
    // E_FAIL.
    ResultText(out, u"");
    if (!Read(PROP_CELL_VALUE, m_Value)) return E_FAIL;
    if (m_Value.GetType() == CmPropValue::kBool) {
      // The result already holds the preset text; it has to be released before the type is
      // overwritten, or that string would leak.
      VariantClear(out);
      out->vt = VT_BOOL;
      out->boolVal = VBool(m_Value.GetBool());
    } else {
      ResultText(out, m_Value.GetText());
    }
    return S_OK;
  });
}

// Stores a Boolean as the text 1 or 0, so True does not go through the general text conversion.
// VarDeref comes first because a script may pass its variable by reference, which would hide the
// VT_BOOL type. A value that cannot become text fails before anything is written.
HRESULT CvbaCell::put_Value(VARIANT* value) {
  return GuardMember([&]() -> HRESULT {
    m_Value.Clear();
    const VARIANT* v = VarDeref(value);
    if (v && v->vt == VT_BOOL)
      m_Value.SetString(v->boolVal ? u"1" : u"0");
    else if (!m_Value.SetStringArg(value))
      return E_FAIL;
    return Write(PROP_CELL_VALUE, m_Value) ? S_OK : E_FAIL;
  });
}

HRESULT CvbaCell::get_BackColor1(VARIANT* out) { return GetColorProp(PROP_CELL_BACKCOLOR1, out); }
HRESULT CvbaCell::put_BackColor1(LONG v) { return PutLongProp(PROP_CELL_BACKCOLOR1, v); }
HRESULT CvbaCell::get_BackColor2(VARIANT* out) { return GetColorProp(PROP_CELL_BACKCOLOR2, out); }
HRESULT CvbaCell::put_BackColor2(LONG v) { return PutLongProp(PROP_CELL_BACKCOLOR2, v); }
HRESULT CvbaCell::get_BackGradient(LONG* out) { return GetLongProp(PROP_CELL_BACKFILL, 0, out); }
// The gradient is read as a Long but written as a byte property, unlike the colours, which are
// written as Longs.
HRESULT CvbaCell::put_BackGradient(LONG v) { return PutByteProp(PROP_CELL_BACKFILL, v); }
// Bold, Italic and Underline are bits 2, 4 and 8 of one font style property, so a bold and
// underlined cell holds 2 + 8 = 10. Changing one must leave the other two as they are.
HRESULT CvbaCell::get_Bold(LONG* out) { return GetStyleBit(PROP_CELL_FONTSTYLE, 2, out); }
HRESULT CvbaCell::put_Bold(LONG v) { return PutStyleBit(PROP_CELL_FONTSTYLE, 2, v != 0); }
HRESULT CvbaCell::get_ForeColor(VARIANT* out) { return GetColorProp(PROP_CELL_FORECOLOR, out); }
HRESULT CvbaCell::put_ForeColor(LONG v) { return PutLongProp(PROP_CELL_FORECOLOR, v); }
HRESULT CvbaCell::get_Italic(LONG* out) { return GetStyleBit(PROP_CELL_FONTSTYLE, 4, out); }
HRESULT CvbaCell::put_Italic(LONG v) { return PutStyleBit(PROP_CELL_FONTSTYLE, 4, v != 0); }
HRESULT CvbaCell::get_Underline(LONG* out) { return GetStyleBit(PROP_CELL_FONTSTYLE, 8, out); }
HRESULT CvbaCell::put_Underline(LONG v) { return PutStyleBit(PROP_CELL_FONTSTYLE, 8, v != 0); }

// Indent and Expanded belong to a row: only the first column carries them.
HRESULT CvbaCell::get_Indent(LONG* out) {
  *out = 0;
  // Beyond column 1 the call fails with the result already at 0.
  return m_nColumn > 1 ? E_FAIL : GetLongProp(PROP_LIST_ROWINDENT, 0, out);
}
HRESULT CvbaCell::put_Indent(LONG v) { return m_nColumn > 1 ? E_FAIL : PutLongProp(PROP_LIST_ROWINDENT, v); }
HRESULT CvbaCell::get_Expanded(LONG* out) {
  return GuardMember([&]() -> HRESULT {
    *out = 0;
    // The column test lets column 0 through, but Read then refuses it through InList. On an
    // owner's list Read fails as well, because Expanded is a row property.
    if (m_nColumn > 1 || !Read(PROP_LIST_ROWEXPANDED, m_Value)) return E_FAIL;
    *out = m_Value.GetBool() ? 1 : 0;
    return S_OK;
  });
}
HRESULT CvbaCell::put_Expanded(LONG v) {
  return GuardMember([&]() -> HRESULT {
    if (m_nColumn > 1) return E_FAIL;
    m_Value.Clear();
    // Only -1, the numeric value of True in VBA, writes true; other numbers write false.
    m_Value.SetBool(v == -1);
    return Write(PROP_LIST_ROWEXPANDED, m_Value) ? S_OK : E_FAIL;
  });
}

// ---- vbaColumn --------------------------------------------------------------------------

HRESULT CvbaColumn::get_Align(LONG* out) { return GetLongProp(PROP_COLUMN_ALIGN, 4, out); }
// Align, BackGradient and Style are written as bytes, while font size, image sizes and margins are
// written as Longs.
HRESULT CvbaColumn::put_Align(LONG v) { return PutByteProp(PROP_COLUMN_ALIGN, v); }
HRESULT CvbaColumn::get_Autosize(VARIANT_BOOL* out) { return GetFlag(PROP_COLUMN_AUTOSIZE, out); }
// The flag setters take a Long and treat any non-zero number as true, so both -1 and 1 switch the
// flag on.
HRESULT CvbaColumn::put_Autosize(LONG v) { return PutFlag(PROP_COLUMN_AUTOSIZE, v != 0); }
HRESULT CvbaColumn::get_BackColor1(VARIANT* out) { return GetColorProp(PROP_COLUMN_BACKCOLOR1, out); }
HRESULT CvbaColumn::put_BackColor1(LONG v) { return PutLongProp(PROP_COLUMN_BACKCOLOR1, v); }
HRESULT CvbaColumn::get_BackColor2(VARIANT* out) { return GetColorProp(PROP_COLUMN_BACKCOLOR2, out); }
HRESULT CvbaColumn::put_BackColor2(LONG v) { return PutLongProp(PROP_COLUMN_BACKCOLOR2, v); }
HRESULT CvbaColumn::get_BackGradient(LONG* out) { return GetLongProp(PROP_COLUMN_BACKFILL, 0, out); }
HRESULT CvbaColumn::put_BackGradient(LONG v) { return PutByteProp(PROP_COLUMN_BACKFILL, v); }
// Uses the same bits as the cell, 2, 4 and 8, but in the column's own font style property.
HRESULT CvbaColumn::get_Bold(LONG* out) { return GetStyleBit(PROP_COLUMN_FONTSTYLE, 2, out); }
HRESULT CvbaColumn::put_Bold(LONG v) { return PutStyleBit(PROP_COLUMN_FONTSTYLE, 2, v != 0); }
HRESULT CvbaColumn::get_Italic(LONG* out) { return GetStyleBit(PROP_COLUMN_FONTSTYLE, 4, out); }
HRESULT CvbaColumn::put_Italic(LONG v) { return PutStyleBit(PROP_COLUMN_FONTSTYLE, 4, v != 0); }
HRESULT CvbaColumn::get_Underline(LONG* out) { return GetStyleBit(PROP_COLUMN_FONTSTYLE, 8, out); }
HRESULT CvbaColumn::put_Underline(LONG v) { return PutStyleBit(PROP_COLUMN_FONTSTYLE, 8, v != 0); }
HRESULT CvbaColumn::get_Caption(BSTR* out) { return GetText(PROP_COLUMN_CAPTION, out); }
HRESULT CvbaColumn::put_Caption(VARIANT* v) { return PutText(PROP_COLUMN_CAPTION, v); }
HRESULT CvbaColumn::get_DisplayOnly(VARIANT_BOOL* out) { return GetFlag(PROP_COLUMN_DISPLAYONLY, out); }
HRESULT CvbaColumn::put_DisplayOnly(LONG v) { return PutFlag(PROP_COLUMN_DISPLAYONLY, v != 0); }
HRESULT CvbaColumn::get_FontSize(LONG* out) { return GetLongProp(PROP_COLUMN_FONTSIZE, 0, out); }
HRESULT CvbaColumn::put_FontSize(LONG v) { return PutLongProp(PROP_COLUMN_FONTSIZE, v); }
HRESULT CvbaColumn::get_ForeColor(VARIANT* out) { return GetColorProp(PROP_COLUMN_FORECOLOR, out); }
HRESULT CvbaColumn::put_ForeColor(LONG v) { return PutLongProp(PROP_COLUMN_FORECOLOR, v); }
HRESULT CvbaColumn::get_Format(BSTR* out) { return GetText(PROP_COLUMN_FORMAT, out); }
HRESULT CvbaColumn::put_Format(VARIANT* v) { return PutText(PROP_COLUMN_FORMAT, v); }
HRESULT CvbaColumn::get_ImageHeight(LONG* out) { return GetLongProp(PROP_COLUMN_IMAGEHEIGHT, 0, out); }
HRESULT CvbaColumn::put_ImageHeight(LONG v) { return PutLongProp(PROP_COLUMN_IMAGEHEIGHT, v); }
HRESULT CvbaColumn::get_ImageWidth(LONG* out) { return GetLongProp(PROP_COLUMN_IMAGEWIDTH, 0, out); }
HRESULT CvbaColumn::put_ImageWidth(LONG v) { return PutLongProp(PROP_COLUMN_IMAGEWIDTH, v); }
// The four margin members are kept in the column's padding properties, one for each side.
HRESULT CvbaColumn::get_MarginTop(LONG* out) { return GetLongProp(PROP_COLUMN_PADTOP, 0, out); }
HRESULT CvbaColumn::put_MarginTop(LONG v) { return PutLongProp(PROP_COLUMN_PADTOP, v); }
HRESULT CvbaColumn::get_MarginRight(LONG* out) { return GetLongProp(PROP_COLUMN_PADRIGHT, 0, out); }
HRESULT CvbaColumn::put_MarginRight(LONG v) { return PutLongProp(PROP_COLUMN_PADRIGHT, v); }
HRESULT CvbaColumn::get_MarginBottom(LONG* out) { return GetLongProp(PROP_COLUMN_PADBOTTOM, 0, out); }
HRESULT CvbaColumn::put_MarginBottom(LONG v) { return PutLongProp(PROP_COLUMN_PADBOTTOM, v); }
HRESULT CvbaColumn::get_MarginLeft(LONG* out) { return GetLongProp(PROP_COLUMN_PADLEFT, 0, out); }
HRESULT CvbaColumn::put_MarginLeft(LONG v) { return PutLongProp(PROP_COLUMN_PADLEFT, v); }
HRESULT CvbaColumn::get_ScaleDecimals(VARIANT* out) {
  return GuardMember([&]() -> HRESULT {
    // The preset is -1 rather than 0, so a failed read is not mistaken for a column with zero
    // decimals.
    ResultLong(out, -1);
    if (!Read(PROP_COLUMN_DECIMALS, m_Value)) return E_FAIL;
    ResultLong(out, m_Value.GetLong());
    return S_OK;
  });
}
HRESULT CvbaColumn::put_ScaleDecimals(LONG v) { return PutLongProp(PROP_COLUMN_DECIMALS, v); }
HRESULT CvbaColumn::get_TrimSpaces(VARIANT_BOOL* out) { return GetFlag(PROP_COLUMN_TRIMSPACES, out); }
HRESULT CvbaColumn::put_TrimSpaces(LONG v) { return PutFlag(PROP_COLUMN_TRIMSPACES, v != 0); }
HRESULT CvbaColumn::get_Visible(VARIANT_BOOL* out) { return GetFlag(PROP_COLUMN_VISIBLE, out); }
HRESULT CvbaColumn::put_Visible(LONG v) { return PutFlag(PROP_COLUMN_VISIBLE, v != 0); }
HRESULT CvbaColumn::get_Style(LONG* out) { return GetLongProp(PROP_COLUMN_LISTSTYLE, 0, out); }
HRESULT CvbaColumn::put_Style(LONG v) { return PutByteProp(PROP_COLUMN_LISTSTYLE, v); }

// Widths above 0 travel in the script's coordinate units.
HRESULT CvbaColumn::get_Width(VARIANT* out) {
  return GuardMember([&]() -> HRESULT {
    ResultLong(out, 0);
    if (!Read(PROP_COLUMN_WIDTH, m_Value)) return E_FAIL;
    LONG w = m_Value.GetLong();
    // Only positive widths are converted; zero and negative values pass through unscaled, as they
    // do in put_Width. Without an environment the stored number is returned as it is.
    if (w > 0 && m_pEnv) w = m_pEnv->GetScaledX(w);
    ResultLong(out, w);
    return S_OK;
  });
}

HRESULT CvbaColumn::put_Width(VARIANT* v) {
  return GuardMember([&]() -> HRESULT {
    LONG w = 0;
    // An argument that is no number ends with a type mismatch before the column is touched, which
    // sets it apart from the E_FAIL of a refused write.
    if (!GetArgLong(v, w)) return DISP_E_TYPEMISMATCH;
    // Reverses the scaling of get_Width and has to run before the value is narrowed for storage.
    if (w > 0 && m_pEnv) w = m_pEnv->PutScaledX(w);
    m_Value.Clear();
    // The property is written as an unsigned 16-bit number, so -1 travels as 65535.
    m_Value.SetUShort(static_cast<USHORT>(w));
    return Write(PROP_COLUMN_WIDTH, m_Value) ? S_OK : E_FAIL;
  });
}
