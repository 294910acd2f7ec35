/*
 * Gives scripts an object for the running session: its user, the user's stored record, the current
 * prompt, list building and the error log. Scripts reach the methods through a dispatch table
 * whose entries pair a number with a member and its signature. Most of the state belongs to the
 * environment behind m_pEnv, which may be null, so the methods test it before use. User data lives
 * in one marked string, the user record, which is edited in memory and then written back whole.
 * Moving to another prompt is only requested here, by leaving an action in the environment and
 * raising its stop flag.
 */
#include "engine/script/classes/CvbaApp.h"

#include <string>

#include "common/CmCommon.h"
#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "data/CioVexlo.h"
#include "engine/script/EnvTypeLib.h"
#include "engine/script/classes/CvbaTM.h"

namespace {

using vx::Get;
using vx::Method;
using vx::Put;

// The first argument is the dispatch id, which compiled callers may have bound to, so an id in use
// must not be renumbered or given to another member. A property's Get and Put entries share one
// id. The ids 29 and 45 are not in the table. The text declares the parameters and their defaults,
// so it has to agree with the C++ signature of the bound method.
constexpr vx::DispMember kMembers[] = {
    Get<&CvbaApp::get_Locale>(5, u"Locale As Long"),
    Put<&CvbaApp::put_Locale>(5, u"Locale As Long"),
    Get<&CvbaApp::get_PromptNo>(6, u"PromptNo As Integer"),
    Put<&CvbaApp::put_PromptNo>(6, u"PromptNo As Integer"),
    Get<&CvbaApp::get_TimerEnabled>(7, u"TimerEnabled As Boolean"),
    Put<&CvbaApp::put_TimerEnabled>(7, u"TimerEnabled As Boolean"),
    Get<&CvbaApp::get_TimerInterval>(8, u"TimerInterval As Long"),
    Put<&CvbaApp::put_TimerInterval>(8, u"TimerInterval As Long"),
    Get<&CvbaApp::get_User>(9, u"User As String"),
    Put<&CvbaApp::put_User>(9, u"User As String"),
    Get<&CvbaApp::get_UserProperty>(10, u"UserProperty(ByRef PropertyId As Variant) As Variant"),
    Put<&CvbaApp::put_UserProperty>(10, u"UserProperty(ByRef PropertyId As Variant) As Variant"),
    Method<&CvbaApp::CallForm>(21, u"CallForm(FormName As String, Optional ReturnFromCall As Boolean = False, "
                                 u"Optional SaveRSP As Boolean = False, Optional InitScreen As Boolean = False)"),
    Method<&CvbaApp::CallMacro>(22, u"CallMacro(MacroName As String, QueueOffline As Boolean, ParamArray Params()) "
                                 u"As Long"),
    Method<&CvbaApp::CallMenu>(23, u"CallMenu(MenuName As String)"),
    Method<&CvbaApp::ChangeLoginForm>(24, u"ChangeLoginForm(FormName As String)"),
    Method<&CvbaApp::ChangeUserPassword>(25, u"ChangeUserPassword(OldPwd As String, NewPwd As String) As Boolean"),
    Method<&CvbaApp::ClearValues>(26, u"ClearValues(Optional FormName As Variant)"),
    Method<&CvbaApp::ClientType>(27, u"ClientType() As String"),
    Method<&CvbaApp::ConnAvailable>(28, u"ConnAvailable(DataSource As Variant) As Boolean"),
    Method<&CvbaApp::ExecuteMenuSelection>(30, u"ExecuteMenuSelection(Selection As Variant)"),
    Method<&CvbaApp::ExitSession>(31, u"ExitSession()"),
    Method<&CvbaApp::ExitForm>(32, u"ExitForm()"),
    Method<&CvbaApp::GetInput>(33, u"GetInput(Column As Variant, Row As Variant, Optional InputLength As Variant = 0) "
                                 u"As Variant"),
    Method<&CvbaApp::GetValue>(34, u"GetValue(FldId As Variant, Optional FormName As Variant) As Variant"),
    Method<&CvbaApp::IpAddress>(35, u"IpAddress() As String"),
    Method<&CvbaApp::LogError>(36, u"LogError(ProcedureId As String, Description As String, ParamArray Params())"),
    Method<&CvbaApp::MakeList>(37, u"MakeList(ByRef ListData As String, ByRef SelectionValue As Variant, "
                                   u"ByRef DisplayValue As Variant, Optional ByRef ListHeading As Variant)"),
    Method<&CvbaApp::MsgBox>(38, u"MsgBox(MessageText As String, Optional ButtonType As Long = 64, "
                                 u"Optional DefaultButton As Integer = 1, Optional UserButtons As Variant, "
                                 u"Optional CaptionText As Variant) As Variant"),
    Method<&CvbaApp::PromptCount>(39, u"PromptCount() As Variant"),
    Method<&CvbaApp::SendChar>(40, u"SendChar(KeyAscii As Long)"),
    Method<&CvbaApp::SendKey>(41, u"SendKey(KeyCode As Long)"),
    Method<&CvbaApp::SetDisplay>(42, u"SetDisplay(DisplayName As String, Optional Width As Integer = 0, "
                                 u"Optional Height As Integer = 0)"),
    Method<&CvbaApp::SetFocus>(43, u"SetFocus(FldId As Variant, Optional SaveRSP As Boolean = False, "
                                 u"Optional ValidateRSP As Boolean = False) As Boolean"),
    Method<&CvbaApp::SetMenu>(44, u"SetMenu(MenuName As String)"),
    Method<&CvbaApp::SetValue>(46, u"SetValue(FldId As Variant, Value As Variant, Optional FormName As Variant)"),
    Method<&CvbaApp::ShowList>(47, u"ShowList(List As String, Optional ForceDisplay As Boolean = False) As Variant"),
    Method<&CvbaApp::Sleep>(48, u"Sleep(Seconds As Long)"),
    Method<&CvbaApp::GetString>(49, u"GetString(TextId As Variant, Optional DefaultText As Variant) As String"),
    Method<&CvbaApp::Balloon>(50, u"Balloon(Text As String, Duration As Long)"),
    Method<&CvbaApp::LogErrorEx>(51, u"LogErrorEx(ProcedureId As String, Description As String, Category As Long, "
                                     u"ParamArray Params())"),
};

// Marks that separate the groups, attributes and values of a record.
bool HoldsRecordMarks(const WCHAR* text) {
  // A null text counts as holding no marks. 0x0003 is not among the characters tested.
  for (const WCHAR* p = text; p && *p; ++p)
    if (*p == 0x0001 || *p == 0x0002 || *p == 0x0004) return true;
  return false;
}

}  // namespace

// Ties the interface id, its name, the member table and the type library together. The
// nonextensible flag tells callers that no members beyond the described ones appear at run time.
const vx::DispInterface CvbaApp::kDispInterface{"5E2A7C31-0500-7662-6141-707000000000"_guid, u"_vbaApp", kMembers,
                                                &kVexloEnvLib,
                                                TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

// The returned pointers are string literals, so the caller never frees them. An unknown kind gives
// an empty text, not null; ClientType relies on this by passing 0 when there is no environment.
const WCHAR* CvbaApp::ClientTypeText(LONG kind) {
  switch (kind) {
    case 1: return u"GUI";
    case 2:
    case 130: return u"TE";
    case 5: return u"RSS";
    case 6:
    case 134: return u"SOA";
    case 11: return u"TMEVENT";
    case 12: return u"TMQUEUE";
    default: return u"";
  }
}

// The locale is one value for the whole process, so it is available without an environment.
HRESULT CvbaApp::get_Locale(LONG* locale) {
  *locale = static_cast<LONG>(g_lcidProcess);
  return S_OK;
}

// Gives 0 when there is no environment; valid prompts start at 1, as put_PromptNo checks.
HRESULT CvbaApp::get_PromptNo(SHORT* prompt) {
  *prompt = m_pEnv ? static_cast<SHORT>(m_pEnv->m_nCurrentPrompt) : 0;
  return S_OK;
}

// Leaves a request instead of moving at once, so get_PromptNo still gives the old prompt right
// after this call. With a prompt count of 5, the values 1 to 5 are accepted, while 0 and 6 give
// E_INVALIDARG.
HRESULT CvbaApp::put_PromptNo(SHORT prompt) {
  return GuardMember([&]() -> HRESULT {
    if (!m_pEnv || prompt < 1 || prompt > m_pEnv->m_nPromptCount) return E_INVALIDARG;
    // Going on here would overwrite the action and target of the request already pending.
    if (m_pEnv->m_bStop) return E_FAIL;  // another request waits
    m_pEnv->m_nPendingAction = kActGoToPrompt;
    m_pEnv->m_nTargetPrompt = prompt;
    m_pEnv->m_bStop = true;
    return S_OK;
  });
}

HRESULT CvbaApp::get_User(BSTR* user) {
  ResultBstr(user, m_pEnv ? m_pEnv->m_strUserId.GetText() : u"");
  return S_OK;
}

HRESULT CvbaApp::put_User(BSTR user) {
  return GuardMember([&] {
    // The record is read as at log-on, with the user's number from it.
    if (m_pEnv) m_pEnv->SetUser(TextOf(user));
    return S_OK;
  });
}

// Uses m_pEnv without a test, so callers must have checked it. It stores the record as it stands
// in memory, which means every change has to be made before the call.
void CvbaApp::WriteUserRecord() {
  m_pEnv->m_Host.WriteData(kObjUsers, m_pEnv->m_strUserId.GetText(), m_pEnv->m_strUserRecord.GetText(), nullptr,
                           nullptr);
}

HRESULT CvbaApp::get_UserProperty(VARIANT* propertyId, VARIANT* value) {
  return GuardMember([&] {
    // Set first so that every early return, and a name that is not found, leaves an empty text
    // with S_OK.
    ResultText(value, u"");
    CstrBuf name;
    if (!m_pEnv || !ArgText(propertyId, name) || !name.GetText()[0]) return S_OK;
    CmDynArray& dyn = CmDynArray::Shared();
    const WCHAR* record = m_pEnv->m_strUserRecord.GetText();
    // Attribute 5 lists the property names and attribute 6 their values in the same order, so the
    // position found in one is the index into the other.
    int pos = dyn.Locate(name.GetText(), record, 5, 0, true, true);
    if (pos > 0) ResultText(value, dyn.Extract(record, 6, pos, 0));
    return S_OK;
  });
}

HRESULT CvbaApp::put_UserProperty(VARIANT* propertyId, VARIANT* value) {
  return GuardMember([&]() -> HRESULT {
    CstrBuf name, text;
    // An empty record is refused too, so a property is never written for a user whose record is
    // not loaded.
    if (!m_pEnv || !ArgText(propertyId, name) || !name.GetText()[0] || !m_pEnv->m_strUserRecord.GetText()[0])
      return E_INVALIDARG;
    if (!ArgText(value, text)) return E_INVALIDARG;
    // A mark inside a value would split the record's groups, attributes or
    // values and spoil the properties stored after it.
    if (HoldsRecordMarks(text.GetText()) || HoldsRecordMarks(name.GetText())) {
      ReportScriptError(m_pEnv, m_ErrorInfo, u"App", u"CvbaApp::put_UserProperty", name.GetText(),
                        u"A user property may not hold the record marks", false);
      return E_INVALIDARG;
    }
    CmDynArray& dyn = CmDynArray::Shared();
    CstrBuf& record = m_pEnv->m_strUserRecord;
    int pos = dyn.Locate(name.GetText(), record.GetText(), 5, 0, true, true);
    if (pos <= 0) {
      std::u16string names = dyn.Extract(record.GetText(), 5, 0, 0);
      // A new name goes after the last one. Names are separated by 0x0002, so two names hold one
      // mark and the new position is 2 + 1 = 3; an empty list has no mark to count and starts at
      // 1.
      pos = names.empty() ? 1 : 2 + static_cast<int>(std::count(names.begin(), names.end(), u'\x0002'));
      dyn.Replace(record, 5, pos, 0, name.GetText());
    }
    // Writes the value at the same position as its name, which keeps attributes 5 and 6 in step
    // for both new and existing properties.
    dyn.Replace(record, 6, pos, 0, text.GetText());
    WriteUserRecord();
    return S_OK;
  });
}

// A wrong old password is not an error: the call returns S_OK and leaves the result False. True is
// set only after the record has been changed and handed on for writing.
HRESULT CvbaApp::ChangeUserPassword(BSTR oldPwd, BSTR newPwd, VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VARIANT_FALSE;
    if (!m_pEnv) return S_OK;
    CmDynArray& dyn = CmDynArray::Shared();
    // Attribute 2 holds the password as hex text, so it is decoded before the comparison and the
    // new one is encoded before it is stored. Hex digits cannot collide with the record marks, so
    // no check for marks is needed here.
    CstrBuf stored(dyn.Extract(m_pEnv->m_strUserRecord.GetText(), 2, 0, 0));
    stored.FromHex();
    CstrBuf given(TextOf(oldPwd));
    if (!given.Equals(stored.GetText(), false)) return S_OK;
    CstrBuf encoded(TextOf(newPwd));
    encoded.ToHex();
    dyn.Replace(m_pEnv->m_strUserRecord, 2, 0, 0, encoded.GetText());
    WriteUserRecord();
    *ok = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT CvbaApp::ClientType(BSTR* type) {
  ResultBstr(type, ClientTypeText(m_pEnv ? m_pEnv->m_nClientKind : 0));
  return S_OK;
}

HRESULT CvbaApp::ExitSession() {
  return GuardMember([&] {
    if (m_pEnv) m_pEnv->ExitSession();
    return S_OK;
  });
}

HRESULT CvbaApp::ExitForm() {
  return GuardMember([&] {
    if (m_pEnv) m_pEnv->RequestCloseForm();
    return S_OK;
  });
}

// Each "%" takes the next parameter in order, and the character after it is copied without being
// examined. With the parameter "A1", "Item % missing" becomes "Item A1 missing", and "%%" becomes
// "A1%", the second sign using up no parameter.
void CvbaApp::FormatMessage(const WCHAR* description, SAFEARRAY* params, CstrBuf& out) {
  out.Empty();
  LONG next = 0, count = 0;
  // Only a one-dimensional array is read; anything else counts as no parameters. The elements must
  // be VARIANTs, since the data is indexed as such below.
  if (params && params->cDims == 1) count = static_cast<LONG>(params->rgsabound[0].cElements);
  std::u16string text;
  for (const WCHAR* p = description ? description : u""; *p; ++p) {
    if (*p != u'%') {
      text += *p;
      continue;
    }
    if (next < count) {
      CstrBuf value;
      GetArgString(&static_cast<VARIANT*>(params->pvData)[next], value);
      text += value.GetText();
    }
    // Advances even when the parameters have run out; such a "%" then simply vanishes from the
    // text.
    ++next;
    if (p[1]) text += *++p;  // the character after "%" stays
  }
  out.SetText(text.c_str());
}

HRESULT CvbaApp::LogErrorEx(BSTR procedureId, BSTR description, LONG category, SAFEARRAY* params) {
  return GuardMember([&] {
    // The error record is a member reused between calls, so leftovers of an earlier error have to
    // go before the new fields are filled in.
    m_ErrorInfo.Clear();
    m_ErrorInfo.number = category;
    CstrBuf message;
    FormatMessage(TextOf(description), params, message);
    m_ErrorInfo.context4.SetText(TextOf(procedureId));
    m_ErrorInfo.context3.SetText(m_pEnv ? m_pEnv->m_strUserId.GetText() : u"");
    // The transaction manager's sessions log under the queue being processed.
    if (m_pEnv && (m_pEnv->m_nClientKind == kClientTmEvent || m_pEnv->m_nClientKind == kClientTmQueue)) {
      // The name returned by get_QueueName is owned here and freed below. It stays null when the
      // extension is not a CvbaTM, which SysFreeString accepts.
      BSTR queue = nullptr;
      if (auto* tm = dynamic_cast<CvbaTM*>(m_pEnv->m_pExtensions[kExtTM].Get())) tm->get_QueueName(&queue);
      m_ErrorInfo.context3.SetText(TextOf(queue));
      SysFreeString(queue);
    }
    m_ErrorInfo.AddDescription(message.GetText());
    g_IPC.LogError(m_ErrorInfo);
    return S_OK;
  });
}

// The same as LogErrorEx with category 0.
HRESULT CvbaApp::LogError(BSTR procedureId, BSTR description, SAFEARRAY* params) {
  return LogErrorEx(procedureId, description, 0, params);
}

// Appends one item to a list the caller passes in and gets back. Items are separated by 0x0001,
// the two columns of an item by 0x0002, and 0x0004 divides the items from the heading. Starting
// from an empty list, two calls give item, 0x0001, item, 0x0004, heading.
HRESULT CvbaApp::MakeList(BSTR* listData, VARIANT* selectionValue, VARIANT* displayValue, VARIANT* listHeading) {
  return GuardMember([&] {
    std::u16string list = listData ? TextOf(*listData) : u"";
    size_t mark = list.find(u'\x0004');
    std::u16string body = list.substr(0, mark);
    std::u16string heading;
    if (mark != std::u16string::npos) {
      heading = list.substr(mark + 1);
      // Anything after a second 0x0004 is dropped.
      heading = heading.substr(0, heading.find(u'\x0004'));
    }
    CstrBuf selection, display, newHeading;
    ArgText(selectionValue, selection);
    ArgText(displayValue, display);
    ArgText(listHeading, newHeading);
    std::u16string item = PickSelectionText(selection.GetText()) + u'\x0002' + PickColumnText(display.GetText());
    body = body.empty() ? item : body + u'\x0001' + item;
    // A heading given now replaces the old one, with "Code|Name" turning into two columns
    // separated by 0x0001. Without one, the heading already in the list is kept, so it needs to be
    // passed only once.
    if (newHeading.GetText()[0]) {
      heading.clear();
      for (const WCHAR* p = newHeading.GetText(); *p; ++p) heading += *p == u'|' ? u'\x0001' : *p;
    }
    std::u16string result = body + u'\x0004' + heading;
    if (listData) AssignBstr(listData, result.c_str());
    return S_OK;
  });
}

// This count is also the highest number put_PromptNo accepts; it is 0 without an environment.
HRESULT CvbaApp::PromptCount(VARIANT* count) {
  ResultLong(count, m_pEnv ? m_pEnv->m_nPromptCount : 0);
  return S_OK;
}
