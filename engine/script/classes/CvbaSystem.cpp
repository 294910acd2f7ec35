/*
 * Answers script requests about system settings, stored property texts, data connections, users
 * and a few device switches. A property record is one text: the ids parted by mark 2, then mark 1,
 * then the values parted by mark 4 in the order of the ids. The property members check their
 * arguments, read the whole record from the host, and then look up one value or edit the text and
 * write it back. The connection members first turn the script's source into a connection index,
 * which also selects the connector. They share the trace thresholds taken at construction and the
 * environment the object is attached to.
 */
#include "engine/script/classes/CvbaSystem.h"

#include "common/CVxDispatch.h"
#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "data/CDBConnRecord.h"
#include "engine/runtime/CmClient.h"
#include "engine/script/EnvTypeLib.h"
#include "interfaces/IioERP.h"
#include "interfaces/IioWEB.h"
#include "platform/kernel/Clock.h"

namespace {

using vx::Method;
using vx::Put;
using Y = CvbaSystem;

// Each number is the dispatch id of its member and must stay the same for callers already bound to
// it. The text is the script's view of the parameters, so order and types have to agree with the
// C++ signature; a declared return type stands for the last out pointer.
constexpr vx::DispMember kMembers[] = {
    Method<&Y::ConnectionProperty>(1, u"ConnectionProperty(Source As Variant, PropertyId As Long) As Variant"),
    Method<&Y::DeleteProperty>(2, u"DeleteProperty(PropKey As Variant, PropId As Variant)"),
    Method<&Y::EnvironmentProperty>(3, u"EnvironmentProperty(PropertyId As Variant) As Variant"),
    Method<&Y::GetConnection>(4, u"GetConnection(Source As Variant) As Object"),
    Method<&Y::GetProperty>(5, u"GetProperty(PropKey As Variant, PropId As Variant) As Variant"),
    Method<&Y::SendMessage>(6, u"SendMessage(DevNo As Integer, Msg As String)"),
    Method<&Y::SetProperty>(7, u"SetProperty(PropKey As Variant, PropId As Variant, Value As Variant)"),
    Method<&Y::UserList>(8, u"UserList(Optional OnlyLoggedIn As Boolean = False) As String"),
    Method<&Y::ValidateWinUser>(9, u"ValidateWinUser(Domain As String, UserId As String, Password As String) As Boolean"),
    Method<&Y::DisableTimeout>(10, u"DisableTimeout(bValue As Boolean)"),
    Method<&Y::UsePixels>(11, u"UsePixels(bValue As Boolean)"),
    Put<&Y::put_CheckBoxNoClickFromCode>(12, u"CheckBoxNoClickFromCode As Boolean"),
    Method<&Y::SelectKeyboard>(13, u"SelectKeyboard(sKeyBoard As String)"),
    Method<&Y::SetProcOptionFields>(14, u"SetProcOptionFields(F983051 As String, Optional VRPID As Variant, "
                                        u"Optional VRVERS As Variant, Optional VRPODATA As Variant)"),
};

// Script properties and the "SystemProps" record share this table kind, so the "PROP_" prefix is
// what keeps a script's key from naming the system's own record.
constexpr LONG kSysFile = 4;

bool HasRecordMark(const std::u16string& s) {
  return s.find_first_of(u"\x0001\x0002\x0004") != std::u16string::npos;
}

// The mark stands between parts only. An empty list and a list of one empty text therefore both
// join to an empty text.
std::u16string Join(const std::vector<std::u16string>& parts, char16_t mark) {
  std::u16string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? std::u16string(1, mark) : u"") + parts[i];
  return out;
}

// The id list (attribute 1) and the value groups of a property record.
void SplitProperties(const std::u16string& record, std::vector<std::u16string>& ids,
                     std::vector<std::u16string>& groups) {
  // Only the first mark 1 parts ids from values. Ids cannot hold one, as PropertyArgs refuses it,
  // while a value may, so later ones stay inside their value.
  size_t cut = record.find(u'\x0001');
  ids = CmDynArray::SplitList(std::u16string_view(record).substr(0, cut), u'\x0002');
  groups = cut == std::u16string::npos ? std::vector<std::u16string>{}
                                       : CmDynArray::SplitFields(std::u16string_view(record).substr(cut + 1), u'\x0004');
}

// Ids match without regard to case, and the first match wins; -1 means not found. The position
// also serves as the index into the value groups.
int FindId(const std::vector<std::u16string>& ids, const std::u16string& id) {
  for (size_t i = 0; i < ids.size(); ++i)
    if (SameTextNoCase(ids[i], id)) return static_cast<int>(i);
  return -1;
}

}  // namespace

const vx::DispInterface CvbaSystem::kDispInterface{"5E2A7C31-0500-7662-6153-797374000000"_guid, u"_vbaSystem",
                                                   kMembers, &kVexloEnvLib,
                                                   TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

// The thresholds are read once here, so a later change of the environment properties does not
// reach an object that already exists. A missing group gives 0.
CvbaSystem::CvbaSystem() {
  const CstrBuf props(GetEnvProps());
  m_nDbTraceThreshold = CmDynArray::Shared().GetGroupInt(props.GetText(), 92, 0);
  m_nErpTraceThreshold = CmDynArray::Shared().GetGroupInt(props.GetText(), 93, 0);
  m_nWebTraceThreshold = CmDynArray::Shared().GetGroupInt(props.GetText(), 95, 0);
}

// Works on the text alone and does no storage, so the caller must read the record first and write
// it afterwards. Ids and values are edited as parallel lists and then joined again.
bool CvbaSystem::EditPropertyRecord(std::u16string& record, const std::u16string& id, const std::u16string* value) {
  std::vector<std::u16string> ids, groups;
  SplitProperties(record, ids, groups);
  int n = FindId(ids, id);
  if (!value) {
    if (n < 0) return false;
    ids.erase(ids.begin() + n);
    // The value list may be shorter than the id list, when trailing ids have no value; then only
    // the id is removed. Erasing both at the same position keeps the later pairs aligned.
    if (static_cast<size_t>(n) < groups.size()) groups.erase(groups.begin() + n);
  } else {
    if (n < 0) {
      n = static_cast<int>(ids.size());
      ids.push_back(id);
    }
    // Fills the gap with empty values so the new one lands under its id. With ids A, B, C and the
    // single value 1, setting C to 9 gives the values 1, empty, 9.
    if (groups.size() <= static_cast<size_t>(n)) groups.resize(static_cast<size_t>(n) + 1);
    groups[static_cast<size_t>(n)] = *value;
  }
  record = Join(ids, u'\x0002');
  // Without value groups mark 1 is left out too, and SplitProperties reads such a text back as ids
  // only.
  if (!groups.empty()) record += u'\x0001' + Join(groups, u'\x0004');
  return true;
}

std::u16string CvbaSystem::PropertyOf(const std::u16string& record, const std::u16string& id) {
  std::vector<std::u16string> ids, groups;
  SplitProperties(record, ids, groups);
  int n = FindId(ids, id);
  return n >= 0 && static_cast<size_t>(n) < groups.size() ? groups[static_cast<size_t>(n)] : u"";
}

// The index is handed back because GetConnection needs it to open the connector. Without a data
// environment or a source argument it stays -1.
CioDataConn* CvbaSystem::SourceConnection(VARIANT* source, int& index) {
  index = -1;
  CioDataEnv* data = DataEnvOf(m_pEnv);
  const VARIANT* name = VarDeref(source);
  if (data && name) CmDataServices(data).ResolveAny(*name, index);
  return ConnectionAt(m_pEnv, index);
}

// Replaces the caller's text in every case; without an environment it becomes empty, which the
// callers treat like a record with no properties.
void CvbaSystem::ReadRecord(const std::u16string& id, std::u16string& text) {
  CstrBuf record;
  if (m_pEnv) m_pEnv->m_Host.ReadData(kSysFile, id.c_str(), &record, nullptr, nullptr);
  text = record.GetText();
}

bool CvbaSystem::PropertyArgs(VARIANT* key, VARIANT* id, std::u16string& recordId, std::u16string& idText) {
  CstrBuf k, i;
  if (!ArgText(key, k) || !ArgText(id, i)) return false;
  // The prefix takes 5 units and the key at most 250, which makes 255 and leaves one of the 256
  // units for the terminator. The length check below therefore measures the key without its
  // prefix.
  recordId = std::u16string(u"PROP_") + k.GetText();
  idText = i.GetText();
  // A mark inside a key or an id would split the record's lists.
  return std::u16string_view(k.GetText()).size() <= kMaxKeyLength && !HasRecordMark(recordId) &&
         !HasRecordMark(idText);
}

HRESULT CvbaSystem::GetProperty(VARIANT* key, VARIANT* id, VARIANT* out) {
  return GuardMember([&]() -> HRESULT {
    // The result is set to empty text before the arguments are checked, so a refused call does not
    // leave an old value in it.
    ResultText(out, u"");
    std::u16string recordId, idText, record;
    if (!PropertyArgs(key, id, recordId, idText)) return E_INVALIDARG;
    ReadRecord(recordId, record);
    ResultText(out, PropertyOf(record, idText).c_str());
    return S_OK;
  });
}

HRESULT CvbaSystem::SetProperty(VARIANT* key, VARIANT* id, VARIANT* value) {
  return GuardMember([&]() -> HRESULT {
    std::u16string recordId, idText, record;
    CstrBuf v;
    if (!PropertyArgs(key, id, recordId, idText) || !ArgText(value, v)) return E_INVALIDARG;
    // Values are kept as given; only the group mark, which parts the values,
    // would turn one value into several.
    std::u16string valueText = v.GetText();
    if (valueText.find(u'\x0004') != std::u16string::npos) return E_INVALIDARG;
    // The whole record is read and written back, since the host stores it as one text; the other
    // ids keep their values through this round trip.
    ReadRecord(recordId, record);
    EditPropertyRecord(record, idText, &valueText);
    m_pEnv->m_Host.WriteData(kSysFile, recordId.c_str(), record.c_str(), nullptr, nullptr);
    return S_OK;
  });
}

HRESULT CvbaSystem::DeleteProperty(VARIANT* key, VARIANT* id) {
  return GuardMember([&]() -> HRESULT {
    std::u16string recordId, idText, record;
    if (!PropertyArgs(key, id, recordId, idText)) return E_INVALIDARG;
    ReadRecord(recordId, record);
    // Writes only when an id was really removed. Deleting an unknown id still succeeds, so scripts
    // need no test beforehand.
    if (EditPropertyRecord(record, idText, nullptr))
      m_pEnv->m_Host.WriteData(kSysFile, recordId.c_str(), record.c_str(), nullptr, nullptr);
    return S_OK;
  });
}

HRESULT CvbaSystem::EnvironmentProperty(VARIANT* propertyId, VARIANT* out) {
  return GuardMember([&]() -> HRESULT {
    ResultText(out, u"");
    CstrBuf name;
    if (!ArgText(propertyId, name)) return E_INVALIDARG;
    std::u16string record;
    ReadRecord(u"SystemProps", record);
    std::vector<std::u16string> attrs = CmDynArray::SplitFields(record, u'\x0001');
    // An empty name asks for the list of names, returned raw with mark 2 between them. Using the
    // first entry relies on SplitFields giving at least one, even for an empty record.
    if (name.IsEmpty()) {
      ResultText(out, attrs[0].c_str());
      return S_OK;
    }
    std::vector<std::u16string> names = CmDynArray::SplitList(std::u16string_view(attrs[0]), u'\x0002');
    int n = FindId(names, name.GetText());
    if (n >= 0 && attrs.size() > 1) {
      // In this record mark 2 parts the values as well as the names, unlike the script property
      // records, where values are parted by mark 4.
      std::vector<std::u16string> values = CmDynArray::SplitFields(attrs[1], u'\x0002');
      if (static_cast<size_t>(n) < values.size()) ResultText(out, values[static_cast<size_t>(n)].c_str());
    }
    return S_OK;
  });
}

HRESULT CvbaSystem::ConnectionProperty(VARIANT* source, LONG propertyId, VARIANT* out) {
  return GuardMember([&]() -> HRESULT {
    ResultText(out, u"");
    int index = -1;
    CioDataConn* conn = SourceConnection(source, index);
    if (!conn) return S_OK;
    // A bad number is reported as result text and not as a failed call. An unknown source was
    // answered before this with an empty text.
    if (propertyId < 1) {
      ResultText(out, u"ERROR:  Prop not Valid.");
      return S_OK;
    }
    std::vector<std::u16string> fields = CmDynArray::SplitFields(conn->GetRecord(), u'\x0004');
    // Property numbers count from 1: number 3 reads fields[2]. A number beyond the last field
    // gives an empty text.
    std::u16string field = static_cast<size_t>(propertyId) <= fields.size() ? fields[static_cast<size_t>(propertyId) - 1] : u"";
    // The first two fields hold numeric codes, which scripts receive as names. An unreadable code
    // is passed on as -1.
    if (propertyId == 1 || propertyId == 2) {
      LONG n = CmDynArray::Shared().GetGroupInt(field.c_str(), 1, -1);
      field = propertyId == 1 ? CDBConnRecord::KindName(n) : CDBConnRecord::SubtypeName(n);
    }
    ResultText(out, field.c_str());
    return S_OK;
  });
}

HRESULT CvbaSystem::GetConnection(VARIANT* source, IDispatch** out) {
  return GuardMember([&]() -> HRESULT {
    *out = nullptr;
    if (m_pEnv) m_pEnv->ClearErrors();
    int index = -1;
    CioDataConn* conn = SourceConnection(source, index);
    if (!conn) return S_OK;
    // A pooled connection is handed out only while a transaction holds it. The script sees a
    // reported error and an empty result, while the call itself succeeds.
    if (conn->IsPooled() && conn->m_nOpenTrans < 1) {
      m_pEnv->ReportError(u"You must first lock the connection with BeginTrans");
      return S_OK;
    }
    CvbaConnUse use(m_pEnv);
    int kind = conn->GetKind();
    // Kind 5 and kind 6 have thresholds of their own; the rest use the database one.
    LONG threshold = kind == 5 ? m_nErpTraceThreshold : kind == 6 ? m_nWebTraceThreshold : m_nDbTraceThreshold;
    DWORD start = GetTickCount();
    // The connector writes its connection object (or nothing) straight into the result.
    if (kind == 2 || kind == 3) {
      if (!use.Database(index) || !use.DB()) return S_OK;
      use.DB()->GetConnection(out);
    } else if (kind == 5) {
      if (!use.Enterprise(index)) return S_OK;
      if (vx::ComPtr<IioERP> erp = use.Other<IioERP>(IID_IioERP)) erp->GetConnection(out);
    } else if (kind == 6) {
      if (!use.WebService(index)) return S_OK;
      if (vx::ComPtr<IioWEB> web = use.Other<IioWEB>(IID_IioWEB)) web->GetConnection(out);
    } else {
      return S_OK;
    }
    // The tick counts are unsigned, so the difference stays right when the counter wraps. The
    // early returns above skip this and leave the previous time in place.
    m_nLastElapsed = static_cast<LONG>(GetTickCount() - start);
    TraceSlowCall(m_TraceInfo, u"System", u"GetConnection", u"", m_nLastElapsed, threshold);
    return S_OK;
  });
}

HRESULT CvbaSystem::SendMessage(SHORT devNo, BSTR msg) {
  return GuardMember([&] {
    if (m_pEnv) m_pEnv->m_Host.SendMsg(devNo, TextOf(msg));
    return S_OK;
  });
}

HRESULT CvbaSystem::ReadObjectRecord(LONG kind, BSTR id, BSTR* record) {
  return GuardMember([&] {
    ResultBstr(record, u"");
    if (!m_pEnv) return S_OK;
    CstrBuf text;
    m_pEnv->m_Host.ReadData(kind, TextOf(id), &text, nullptr, nullptr);
    ResultBstr(record, text.GetText());
    return S_OK;
  });
}

HRESULT CvbaSystem::SelectObjectIds(LONG kind, BSTR where, BSTR* list) {
  return GuardMember([&] {
    ResultBstr(list, u"");
    if (!m_pEnv) return S_OK;
    CstrBuf ids;
    m_pEnv->m_Host.Select(kind, TextOf(where), true, ids);
    ResultBstr(list, ids.GetText());
    return S_OK;
  });
}

HRESULT CvbaSystem::UserList(VARIANT_BOOL onlyLoggedIn, BSTR* out) {
  return GuardMember([&] {
    ResultBstr(out, u"");
    CstrBuf list;
    if (m_pEnv) m_pEnv->m_Host.GetUserList(list);
    std::u16string text = list.GetText();
    // Users are parted by mark 1 and their fields by mark 2. A user is kept when the third field
    // has something other than spaces before its first mark 3; users with fewer than three fields
    // drop out.
    if (onlyLoggedIn != VARIANT_FALSE && !text.empty()) {
      std::vector<std::u16string> users = CmDynArray::SplitFields(text, u'\x0001'), kept;
      for (const std::u16string& user : users) {
        std::vector<std::u16string> values = CmDynArray::SplitFields(user, u'\x0002');
        std::u16string third = values.size() >= 3 ? CmDynArray::SplitFields(values[2], u'\x0003')[0] : u"";
        if (third.find_first_not_of(u' ') != std::u16string::npos) kept.push_back(user);
      }
      text = Join(kept, u'\x0001');
    }
    ResultBstr(out, text.c_str());
    return S_OK;
  });
}

HRESULT CvbaSystem::ValidateWinUser(BSTR, BSTR, BSTR, VARIANT_BOOL* out) {
  *out = VARIANT_FALSE;
  return S_OK;
}

HRESULT CvbaSystem::DisableTimeout(VARIANT_BOOL) { return S_OK; }

// The stored flag has the opposite sense: True from the script clears m_bScriptCells, False sets
// it.
HRESULT CvbaSystem::UsePixels(VARIANT_BOOL value) {
  // The environment's switch of script coordinates in character cells.
  if (m_pEnv) m_pEnv->m_bScriptCells = value == VARIANT_FALSE;
  return S_OK;
}

HRESULT CvbaSystem::put_CheckBoxNoClickFromCode(VARIANT_BOOL value) {
  if (m_pEnv) m_pEnv->m_bCheckBoxNoClick = value != 0;
  return S_OK;
}

HRESULT CvbaSystem::SelectKeyboard(BSTR keyboard) {
  return GuardMember([&] {
    if (m_pEnv && m_pEnv->m_pClient) m_pEnv->m_pClient->SendText(TextOf(keyboard));
    return S_OK;
  });
}

HRESULT CvbaSystem::SetProcOptionFields(BSTR table, VARIANT* program, VARIANT* version, VARIANT* data) {
  return GuardMember([&] {
    CstrBuf p, v, d;
    // The results of ArgText are not checked, so an optional argument left out does not fail the
    // call.
    ArgText(program, p);
    ArgText(version, v);
    ArgText(data, d);
    // All three marks are written even around empty parts, so each part keeps its position: table,
    // program, version, data.
    std::u16string text = std::u16string(TextOf(table)) + u'\x0001' + p.GetText() + u'\x0001' + v.GetText() +
                          u'\x0001' + d.GetText();
    if (m_pEnv) m_pEnv->m_strProcOptFields.SetText(text.c_str());
    return S_OK;
  });
}
