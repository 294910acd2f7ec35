/*
 * Builds a pick list as one delimited text and shows it to the user. Rows are separated by U+0001
 * and fields within a row by U+0002; field 1 is the selection value, and the display columns
 * follow from field 2. U+0004 ends the rows and starts the column definitions. BuildList joins the
 * rows of the SQL statement with those collected by AddItem into m_strList, which the value and
 * cell members then read and write. Columns should be defined before rows are added, since AddItem
 * writes one field for each column defined at that time.
 */
#include "engine/script/classes/CvbaSearchList.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "common/CmCommon.h"
#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "engine/screens/CmScreenHost.h"
#include "engine/script/CvbaConnUse.h"
#include "engine/script/EnvTypeLib.h"
#include "interfaces/IioDB.h"
#include "interfaces/IioERP.h"
#include "platform/kernel/Clock.h"

namespace {

using vx::Get;
using vx::Method;
using vx::Put;

using L = CvbaSearchList;
// A property's get and put share one id. Cell and Column hand out objects, so their puts go to
// Refused, which answers E_NOINTERFACE.
constexpr vx::DispMember kMembers[] = {
    Get<&L::get_MaxRows>(1, u"MaxRows As Long"),
    Put<&L::put_MaxRows>(1, u"MaxRows As Long"),
    Get<&L::get_ReturnAllRows>(2, u"ReturnAllRows As Boolean"),
    Put<&L::put_ReturnAllRows>(2, u"ReturnAllRows As Boolean"),
    Get<&L::get_ShowEmptyList>(3, u"ShowEmptyList As Boolean"),
    Put<&L::put_ShowEmptyList>(3, u"ShowEmptyList As Boolean"),
    Get<&L::get_SQL>(4, u"SQL As String"),
    Put<&L::put_SQL>(4, u"SQL As String"),
    Get<&L::get_Index>(5, u"Index As Variant"),
    Get<&L::get_List>(6, u"List As String"),
    Get<&L::get_Normalize>(8, u"Normalize As Boolean"),
    Put<&L::put_Normalize>(8, u"Normalize As Boolean"),
    Get<&L::get_Value>(9, u"Value(Row As Long) As Variant"),
    Put<&L::put_Value>(9, u"Value(Row As Long) As Variant"),
    Method<&L::AddItem>(11, u"AddItem(ByRef SelValue As Variant, ParamArray DisplayColumns())"),
    Method<&L::Clear>(12, u"Clear(Optional ClearColumns As Boolean = False)"),
    Method<&L::Columns>(13, u"Columns() As Variant"),
    Method<&L::Count>(14, u"Count() As Variant"),
    Method<&L::SetColumn>(15, u"SetColumn(Col As Long, Heading As String, ByRef DefWidth As Variant, "
                              u"Optional Align As Long = 4, Optional TrimSpaces As Boolean = False, "
                              u"Optional ScaleDecimals As Long = 0)"),
    Method<&L::ShowList>(16, u"ShowList() As Variant"),
    Get<&L::get_Cell>(31, u"Cell(Row As Long, Col As Long) As Object"),
    Put<&L::Refused>(31, u"Cell(Row As Long, Col As Long) As Object"),
    Get<&L::get_Column>(32, u"Column(Col As Long) As Object"),
    Put<&L::Refused>(32, u"Column(Col As Long) As Object"),
    Method<&L::Init>(200, u"Init(pDisp As Object)"),
};

// Upper limit for column numbers from scripts and for the definitions taken back from a connector,
// so a wild number cannot make m_Columns grow without end.
constexpr LONG kMaxColumns = 200;

}  // namespace

const vx::DispInterface CvbaSearchList::kDispInterface{
    "5E2A7C31-0500-7662-614C-495354000000"_guid, u"_SearchList", kMembers, &kVexloEnvLib,
    TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

CvbaSearchList::CvbaSearchList() {
  // A fresh list has one default column, so AddItem has a display field to fill even if SetColumn
  // was not called.
  m_Columns.push_back(std::make_unique<CmListColumn>());
  m_nTraceThreshold = CmDynArray::Shared().GetGroupInt(GetEnvProps().GetText(), 92, 0);
}

HRESULT L::get_MaxRows(LONG* v) { *v = m_nMaxRows; return S_OK; }
HRESULT L::put_MaxRows(LONG v) { m_nMaxRows = v; return S_OK; }
HRESULT L::get_ReturnAllRows(VARIANT_BOOL* v) { *v = VBool(m_bReturnAllRows); return S_OK; }
HRESULT L::put_ReturnAllRows(VARIANT_BOOL v) { m_bReturnAllRows = v != VARIANT_FALSE; return S_OK; }
HRESULT L::get_ShowEmptyList(VARIANT_BOOL* v) { *v = VBool(m_bShowEmptyList); return S_OK; }
HRESULT L::put_ShowEmptyList(VARIANT_BOOL v) { m_bShowEmptyList = v != VARIANT_FALSE; return S_OK; }
HRESULT L::get_Normalize(VARIANT_BOOL* v) { *v = VBool(m_bNormalize); return S_OK; }
HRESULT L::put_Normalize(VARIANT_BOOL v) { m_bNormalize = v != VARIANT_FALSE; return S_OK; }
// Returns the statement as the script set it: SelectList substitutes values in a copy, so they do
// not show up here and are filled in anew on each build.
HRESULT L::get_SQL(BSTR* v) { ResultBstr(v, m_strSQL.GetText()); return S_OK; }
HRESULT L::put_SQL(BSTR v) { m_strSQL.SetText(TextOf(v)); return S_OK; }
HRESULT L::get_Index(VARIANT* v) { ResultLong(v, m_nIndex); return S_OK; }

// Joins the definitions with U+0001, their fields with U+0002, and puts no separator at the end:
// two columns give first, U+0001, second. SelectList splits the connector's answer by the same two
// marks.
void CvbaSearchList::ColumnPart(CstrBuf& out) const {
  std::u16string part;
  for (size_t i = 0; i < m_Columns.size(); ++i) {
    CdynBuf field(0x0002);
    m_Columns[i]->Write(field);
    if (i) part += u'\x0001';
    part += field.GetText();
  }
  out.SetText(part.c_str());
}

// Rebuilds m_strList from scratch and returns false if there is no environment, the application is
// not active, a stop is requested or the statement fails. The list is emptied first, so none of
// these leaves old rows behind.
bool CvbaSearchList::BuildList() {
  m_strList.Empty();
  if (!m_pEnv || !m_pEnv->m_bAppActive || m_pEnv->m_bStop) return false;
  CstrBuf columns;
  ColumnPart(columns);
  std::u16string list;
  const bool fromSql = m_strSQL.NotEmpty();
  if (fromSql) {
    // After a failed statement the list holds only what the connector returned; the added rows are
    // not joined to it.
    if (!SelectList(columns, list)) {
      m_strList.SetText(list.c_str());
      return false;
    }
  }
  if (m_strAdded.NotEmpty()) {
    // The added rows join the statement's rows, ahead of the part after
    // U+0004 that the connector returns with them: behind it they would be
    // read as column definitions and never shown.
    const size_t end = std::min(list.find(u'\x0004'), list.size());
    // With no U+0004 in the text, end is its full length and everything counts as rows. Example:
    // "A", U+0004, "C" gives end 1; adding "B" makes "A", U+0001, "B", U+0004, "C". With no
    // statement rows the separator is left out, so the list does not begin with an empty row.
    std::u16string rows = list.substr(0, end);
    if (!rows.empty()) rows += u'\x0001';
    rows += m_strAdded.GetText();
    list.replace(0, end, rows);
  }
  // Only a list without a statement gets its column part here; for a statement it comes with the
  // connector's rows, and a second one would be wrong.
  if (!fromSql) {
    list += u'\x0004';
    list += columns.GetText();
  }
  m_strList.SetText(list.c_str());
  return true;
}

// Runs the statement on the connection that ResolveSQL picks. It uses m_pEnv without a test, so
// BuildList must have checked it first. The column text goes in with the current definitions and
// comes back with the connector's, which replace them at the end.
bool CvbaSearchList::SelectList(const CstrBuf& columns, std::u16string& list) {
  m_pEnv->ClearErrors();
  CstrBuf sql(m_strSQL.GetText());
  m_pEnv->SubstituteValues(sql);
  CioDataEnv* data = DataEnvOf(m_pEnv);
  int index = -1;
  if (!data || !CmDataServices(data).ResolveSQL(sql, index)) return false;
  CioDataConn* conn = data->Connection(index);
  if (!conn) return false;
  // The kind decides the interface: 2 and 3 go through the database connector, 5 through the
  // enterprise one. Another kind runs nothing, so rows stays null and the list empty.
  const int kind = conn->GetKind();
  CvbaConnUse use(m_pEnv);
  BSTR text = SysAllocString(sql.GetText());
  BSTR cols = SysAllocString(columns.GetText());
  BSTR rows = nullptr;
  const DWORD start = GetTickCount();
  if ((kind == 2 || kind == 3) && use.Database(index)) {
    if (IioDB* db = use.DB())
      db->SelectList(text, m_nMaxRows, VBool(m_bReturnAllRows), VBool(m_bNormalize), VARIANT_TRUE, &cols, &rows,
                     ErrSink(m_pEnv));
  } else if (kind == 5 && use.Enterprise(index)) {
    if (vx::ComPtr<IioERP> erp = use.Other<IioERP>(IID_IioERP))
      erp->SelectList(text, m_nMaxRows, VBool(m_bReturnAllRows), VBool(m_bNormalize), VARIANT_TRUE, &cols, &rows,
                      ErrSink(m_pEnv));
  }
  TraceSlowCall(m_TraceInfo, u"SearchList", u"MakeList", sql.GetText(), static_cast<LONG>(GetTickCount() - start),
                m_nTraceThreshold);
  use.Release();
  // Both texts are copied before their strings are freed; null counts as empty.
  list = rows ? rows : u"";
  const std::u16string part = cols ? cols : u"";
  SysFreeString(text);
  SysFreeString(cols);
  SysFreeString(rows);
  // The errors were cleared at the start, so any found now come from this run. Returning here
  // leaves the column definitions as they were.
  if (!m_pEnv->Errors().empty()) return false;
  // The connector's column part comes back into the definitions.
  const std::vector<std::u16string> fields = CmDynArray::SplitList(part, 0x0001);
  // An empty part changes no definition, and columns beyond those returned keep theirs. Missing
  // ones are made on the way, up to kMaxColumns.
  for (size_t i = 0; i < fields.size() && !part.empty() && i < static_cast<size_t>(kMaxColumns); ++i) {
    while (m_Columns.size() <= i) m_Columns.push_back(std::make_unique<CmListColumn>());
    m_Columns[i]->Parse(fields[i].c_str(), 0x0002);
  }
  return true;
}

// Every read builds the list again, which runs the statement again if one is set.
HRESULT L::get_List(BSTR* v) {
  return GuardMember([&] {
    BuildList();
    ResultBstr(v, m_strList.GetText());
    return S_OK;
  });
}

HRESULT L::Count(VARIANT* count) {
  return GuardMember([&] {
    BuildList();
    std::u16string s = m_strList.GetText();
    ResultLong(count, s.empty() ? 0 : 1 + static_cast<LONG>(std::count(s.begin(), s.end(), u'\x0001')));
    return S_OK;
  });
}

// Counts the definitions without building the list. The number can grow when a statement returns
// more columns than were defined.
HRESULT L::Columns(VARIANT* count) {
  ResultLong(count, static_cast<LONG>(m_Columns.size()));
  return S_OK;
}

namespace {
// Both tests rely on the property ids being numbered in one run between the two names; an id added
// outside that run would be ignored by the item properties.
bool ColumnProperty(int id) { return id >= PROP_COLUMN_ALIGN && id <= PROP_COLUMN_WIDTH; }
bool CellProperty(int id) { return id >= PROP_CELL_BACKCOLOR1 && id <= PROP_CELL_VALUE; }

// The rows of a list text: the attributes before the column part (U+0004).
LONG RowCount(const CstrBuf& list) {
  // Cutting at U+0004 matters because column definitions are separated by U+0001 too: "A", U+0001,
  // "B", U+0004 and two definitions count as 2 rows, not 3. Without U+0004 the whole text is rows.
  const std::u16string_view text(list.GetText());
  const std::u16string_view rows = text.substr(0, text.find(u'\x0004'));
  return rows.empty() ? 0 : static_cast<LONG>(std::count(rows.begin(), rows.end(), u'\x0001')) + 1;
}

// A cell a script may write. A row past the list's end is made, padded with
// empty rows: the padding stops at the column part (U+0004 ends the rows),
// which stays as it was. Rows are made only up to the most a pick list
// shows, so a wild row number cannot grow the text without end.
bool WritableCell(const CstrBuf& list, LONG column, LONG row) {
  // A row above kMaxRows may still be written if the list already has it; the limit only stops new
  // rows.
  return column >= 1 && column <= kMaxColumns && row >= 1 &&
         (row <= CmListContent::kMaxRows || row <= RowCount(list));
}
}  // namespace

// Reads field 1, the selection value, from the list as last built; it does not build the list
// itself. The result is set to empty first, so a row below 1 fails with a defined value.
HRESULT L::get_Value(LONG row, VARIANT* value) {
  return GuardMember([&]() -> HRESULT {
    ResultText(value, u"");
    if (row < 1) return E_INVALIDARG;
    ResultText(value, CmDynArray::Shared().Extract(m_strList.GetText(), row, 1, 0));
    return S_OK;
  });
}

HRESULT L::put_Value(LONG row, VARIANT* value) {
  return GuardMember([&]() -> HRESULT {
    // Column 1 always passes, so in effect only the row is tested.
    if (!WritableCell(m_strList, 1, row)) return E_INVALIDARG;
    CstrBuf text;
    ArgText(value, text);
    // The value goes through PickSelectionText just as in AddItem, so both ways of setting it
    // store the same form.
    CmDynArray::Shared().ReplaceAt(m_strList, row, 1, 0, PickSelectionText(text.GetText()).c_str());
    return S_OK;
  });
}

// Appends to m_strAdded and not to the built list, so the row is part of every later build until
// Clear.
HRESULT L::AddItem(VARIANT* selValue, SAFEARRAY* displayColumns) {
  return GuardMember([&] {
    CstrBuf selection;
    ArgText(selValue, selection);
    std::u16string row = PickSelectionText(selection.GetText());
    // The columns: the parameters, or the array a single first parameter holds.
    SAFEARRAY* cols = displayColumns;
    // Only a one-dimensional array is read; anything else counts as no parameters.
    LONG count = cols && cols->cDims == 1 ? static_cast<LONG>(cols->rgsabound[0].cElements) : 0;
    if (count > 0) {
      const VARIANT* first = &static_cast<VARIANT*>(cols->pvData)[0];
      while (first->vt == (VT_BYREF | VT_VARIANT) && first->pvarVal) first = first->pvarVal;
      // A script may pass all columns as one array. It is used only if it is one-dimensional and
      // holds Variants; otherwise the first parameter is treated as an ordinary value.
      SAFEARRAY* inner = (first->vt & VT_ARRAY) ? ((first->vt & VT_BYREF) ? *first->pparray : first->parray) : nullptr;
      if (inner && (first->vt & VT_TYPEMASK) == VT_VARIANT && inner->cDims == 1) {
        cols = inner;
        count = static_cast<LONG>(inner->rgsabound[0].cElements);
      }
    }
    // The defined columns set the number of fields, not the parameters: with two columns and one
    // parameter the second field is made from an empty text, and with three parameters the third
    // is dropped.
    for (size_t i = 0; i < m_Columns.size(); ++i) {
      CstrBuf text;
      if (static_cast<LONG>(i) < count) GetArgString(&static_cast<VARIANT*>(cols->pvData)[i], text);
      row += u'\x0002';
      row += PickColumnText(text.GetText(), m_bNormalize);
    }
    if (m_strAdded.GetText()[0]) m_strAdded.AppendChar(0x0001);
    m_strAdded.AddText(row.c_str());
    return S_OK;
  });
}

// Puts the options back to a limit of 500 rows and all switches off. The column definitions
// survive unless ClearColumns is True, so a script can fill the same layout again.
HRESULT L::Clear(VARIANT_BOOL clearColumns) {
  m_nMaxRows = 500;
  m_strSQL.Empty();
  m_strList.Empty();
  m_strAdded.Empty();
  if (clearColumns != VARIANT_FALSE) m_Columns.clear();
  m_nIndex = 0;
  m_bShowEmptyList = m_bReturnAllRows = m_bNormalize = false;
  return S_OK;
}

// Replaces the whole definition, so a width left out becomes 0 rather than keeping its old value.
// A number past the end also makes the columns between: with one column defined, column 3 makes
// two more and fills index 2.
HRESULT L::SetColumn(LONG col, BSTR heading, VARIANT* defWidth, LONG align, VARIANT_BOOL trimSpaces,
                     LONG scaleDecimals) {
  return GuardMember([&]() -> HRESULT {
    if (col < 1 || col > kMaxColumns) return E_INVALIDARG;
    LONG width = 0;
    if (defWidth && !VarIsMissing(defWidth)) GetArgLong(defWidth, width);
    // Widths are designed for the standard screen: scaled to this one, as prompt lists are.
    if (width > 0 && m_pEnv) width = m_pEnv->PutScaledX(width);
    while (static_cast<LONG>(m_Columns.size()) < col) m_Columns.push_back(std::make_unique<CmListColumn>());
    CmListColumn& c = *m_Columns[static_cast<size_t>(col - 1)];
    c.caption.SetText(TextOf(heading));
    c.align = static_cast<BYTE>(align);
    c.width = width;
    c.trimSpaces = trimSpaces != VARIANT_FALSE;
    c.decimals = static_cast<BYTE>(scaleDecimals < 0 ? 0 : scaleDecimals);
    return S_OK;
  });
}

// Builds the list before showing it, which also proves m_pEnv usable for the menu below. A list
// that cannot be built gives an empty result and S_OK, not an error.
HRESULT L::ShowList(VARIANT* result) {
  return GuardMember([&]() -> HRESULT {
    ResultText(result, u"");
    if (!BuildList()) return S_OK;
    // Reset before the list is shown, so that leaving it without a choice does not keep the row of
    // an earlier one.
    m_nIndex = 0;
    CmMenu& menu = m_pEnv->m_Menu;
    menu.ShowList(m_strList.GetText(), m_bShowEmptyList);
    const WCHAR* chosen = menu.Result();
    // The row the user chose, counted from 1; 0 when the list was left.
    if (*chosen) m_nIndex = menu.Selection() + 1;
    ResultText(result, chosen);
    return S_OK;
  });
}

// The row and column are not checked here; GetListItemProperty and SetListItemProperty test them
// when a property is used. Out is nulled first, so a failure does not leave the caller an old
// pointer.
HRESULT L::get_Cell(LONG row, LONG col, IDispatch** out) {
  *out = nullptr;
  return GuardMember([&]() -> HRESULT { return NewCell(m_pEnv, -1, this, row, col, out); });
}

HRESULT L::get_Column(LONG col, IDispatch** out) {
  *out = nullptr;
  return GuardMember([&]() -> HRESULT { return NewColumn(m_pEnv, -1, this, col, out); });
}

HRESULT L::Refused(vx::DispCall&) { return E_NOINTERFACE; }

// Column properties come from the definitions, cell properties from the list as last built. An id
// of neither kind succeeds with an empty value.
bool L::GetListItemProperty(LONG column, LONG row, int id, CmPropValue& v) {
  v.Clear();
  const bool terminal = m_pEnv && IsTerminalClient(m_pEnv->m_nClientKind);
  if (ColumnProperty(id)) {
    // A column not defined leaves the value empty.
    if (column >= 1 && static_cast<size_t>(column) <= m_Columns.size())
      return m_Columns[static_cast<size_t>(column - 1)]->GetProperty(id, terminal, v);
    return true;
  }
  if (!CellProperty(id)) return true;
  // A row or column the list has not got reads as empty.
  if (column < 1 || row < 1) return false;
  // Field 1 is the selection value, so display column 1 is field 2, hence the plus one. A property
  // without a subvalue number of its own reads subvalue 1.
  v.SetString(CmDynArray::Shared().Extract(m_strList.GetText(), row, column + 1, std::max(1, CellSubValue(id))));
  return true;
}

// Unlike the read, setting a property of an undefined column creates it and those before it, up to
// kMaxColumns.
bool L::SetListItemProperty(LONG column, LONG row, int id, const CmPropValue& v) {
  const bool terminal = m_pEnv && IsTerminalClient(m_pEnv->m_nClientKind);
  if (ColumnProperty(id)) {
    if (column < 1 || column > kMaxColumns) return false;
    while (m_Columns.size() < static_cast<size_t>(column)) m_Columns.push_back(std::make_unique<CmListColumn>());
    return m_Columns[static_cast<size_t>(column - 1)]->SetProperty(id, terminal, v);
  }
  if (!CellProperty(id)) return true;
  // Checked before the write because ReplaceAt pads the text with empty rows up to the one asked
  // for.
  if (!WritableCell(m_strList, column, row)) return false;
  const int sub = CellSubValue(id);
  // A property whose subvalue number is not above 0 has no place in the text: nothing is written,
  // yet the call succeeds.
  if (sub > 0) CmDynArray::Shared().ReplaceAt(m_strList, row, column + 1, sub, v.GetText());
  return true;
}

// An object that yields no environment leaves the present link as it is, and the answer is S_OK
// all the same.
HRESULT L::Init(IDispatch* engine) {
  if (CmEnvironment* env = EnvironmentOf(engine)) Attach(env);
  return S_OK;
}
