#include "engine/script/classes/CvbaTM.h"

#include <string>
#include <vector>

#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "engine/script/EnvTypeLib.h"
#include "engine/script/classes/CvbaDataRecord.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"

namespace {

using vx::Get;
using vx::Method;

constexpr vx::DispMember kMembers[] = {
    Get<&CvbaTM::get_QueueName>(1, u"QueueName As String"),
    Get<&CvbaTM::get_SeqNo>(2, u"SeqNo As Long"),
    Get<&CvbaTM::get_MacroName>(3, u"MacroName As String"),
    Method<&CvbaTM::AbortTrans>(4, u"AbortTrans()"),
    Method<&CvbaTM::GetItems>(5, u"GetItems(ItemStatus As Long, ByRef TranDate As Variant, UserId As String, "
                                 u"ByRef rsTran As Variant) As Boolean"),
    Method<&CvbaTM::GetItemsEx>(6, u"GetItemsEx(sSQL As String, ByRef rsTran As Variant) As Boolean"),
    Method<&CvbaTM::MoveQueue>(7, u"MoveQueue(FromQueue As String, ToQueue As String) As Boolean"),
    Method<&CvbaTM::QueueMacro>(8, u"QueueMacro(MacroName As String, ParamArray Params()) As Long"),
    Method<&CvbaTM::CheckStatus>(9, u"CheckStatus(Queue As String, SeqNo As Long) As Long"),
};

constexpr LONG kItemsAll = 0, kItemsCompleted = 1, kItemsInProcess = 2, kItemsFailed = 3;
constexpr LONG kSysFileTable = 4;

// Apostrophes doubled, so a text stays one SQL literal whatever it holds.
std::u16string SqlLiteral(const WCHAR* text) {
  std::u16string out;
  for (const WCHAR* p = text ? text : u""; *p; ++p) {
    out += *p;
    if (*p == u'\'') out += u'\'';
  }
  return out;
}

// The queues "TMQueues" lists, else the default one.
std::vector<std::u16string> QueueNames(CmEnvironment* env) {
  std::vector<std::u16string> names;
  CstrBuf record;
  if (env) env->m_Host.ReadData(kSysFileTable, u"TMQueues", &record, nullptr, nullptr);
  std::u16string text = record.GetText();
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    size_t end = text.find(u'\x0004', start);
    std::u16string group = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    std::u16string name = group.substr(0, group.find(u'\x0001'));
    if (name.empty()) break;
    names.push_back(name);
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  if (names.empty()) names.push_back(u"VxQueue");
  return names;
}

// Puts an object into a by-reference Variant argument.
void PutObject(VARIANT* arg, IDispatch* object) {
  VARIANT* target = arg;
  while (target && target->vt == (VT_BYREF | VT_VARIANT) && target->pvarVal) target = target->pvarVal;
  if (!target) return;
  if (target->vt == (VT_BYREF | VT_DISPATCH)) {
    if (*target->ppdispVal) (*target->ppdispVal)->Release();
    *target->ppdispVal = object;
  } else {
    VariantClear(target);
    target->vt = VT_DISPATCH;
    target->pdispVal = object;
  }
  if (object) object->AddRef();
}

LONG Today() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  return st.wYear * 10000 + st.wMonth * 100 + st.wDay;
}

}  // namespace

const vx::DispInterface CvbaTM::kDispInterface{"5E2A7C31-0500-7662-6151-535441540000"_guid, u"_vbaTM", kMembers,
                                               &kVexloEnvLib,
                                               TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

CvbaTM::CvbaTM() { m_nTraceThreshold = CmDynArray::Shared().GetGroupInt(EnvPropsText().GetText(), 92, 0); }

HRESULT CvbaTM::get_QueueName(BSTR* name) {
  ResultBstr(name, m_strQueueName.GetText());
  return S_OK;
}
HRESULT CvbaTM::get_SeqNo(LONG* seqNo) {
  *seqNo = m_nSeqNo;
  return S_OK;
}
HRESULT CvbaTM::get_MacroName(BSTR* name) {
  ResultBstr(name, m_strMacroName.GetText());
  return S_OK;
}

void CvbaTM::Trace(const WCHAR* argument, const WCHAR* call, LONG elapsed) {
  m_nLastElapsed = elapsed;
  if (m_nTraceThreshold == 0 || elapsed <= m_nTraceThreshold) return;
  m_TraceInfo.Clear();
  m_TraceInfo.method.Format(u"TM.%s()", call);
  m_TraceInfo.detailText.SetText(argument ? argument : u"");
  m_TraceInfo.detailNumber = elapsed;
  g_IPC.LogTrace(m_TraceInfo);
}

void CvbaTM::BuildItemsSql(LONG itemStatus, LONG yyyymmdd, const WCHAR* userId, CstrBuf& sql) {
  std::u16string where = u" where TranDate = " + Utf8ToUtf16(std::to_string(yyyymmdd));
  if (userId && *userId) where += u" and UserId = '" + SqlLiteral(userId) + u"'";
  std::u16string text;
  auto part = [&](const std::u16string& table) {
    if (!text.empty()) text += u" union ";
    text += u"select *, '" + SqlLiteral(table.c_str()) + u"' as QueueName from " + table + where;
  };
  for (const std::u16string& q : QueueNames(m_pEnv)) {
    if (itemStatus == kItemsAll || itemStatus == kItemsInProcess) part(q);
    if (itemStatus == kItemsAll || itemStatus == kItemsCompleted) part(q + u"_Completed");
    if (itemStatus == kItemsAll || itemStatus == kItemsFailed) part(q + u"_Failed");
  }
  sql.SetText(text.c_str());
}

HRESULT CvbaTM::RunItems(const WCHAR* sql, const WCHAR* call, VARIANT* rsTran, VARIANT_BOOL* ok) {
  *ok = VARIANT_FALSE;
  const vexloenv::EnvClass* cls = vexloenv::FindEnvClass(vexloenv::EnvClsid(0x05));
  vx::ComPtr<IDispatch> made;
  if (!cls || !cls->create || FAILED(cls->create(nullptr, IID_IDispatch, made.PutVoid()))) return E_FAIL;
  auto* record = dynamic_cast<CvbaDataRecord*>(made.Get());
  if (!record) return E_FAIL;
  record->Attach(m_pEnv);
  PutObject(rsTran, made.Get());
  if (!sql || !*sql) return S_OK;
  if (m_pEnv) m_pEnv->ClearErrors();
  if (!m_pTranDb) return S_OK;
  CbyteBuf bytes;
  DWORD start = GetTickCount();
  bool done = m_pTranDb->SelectBytes(m_pEnv, sql, bytes);
  Trace(sql, call, static_cast<LONG>(GetTickCount() - start));
  *ok = done ? VARIANT_TRUE : VARIANT_FALSE;
  if (done) {
    bytes.SetReadPos(0);
    SAFEARRAY* image = bytes.ToSafeArray();
    record->LoadBytes(image);
    if (image) SafeArrayDestroy(image);
  }
  return S_OK;
}

HRESULT CvbaTM::GetItems(LONG itemStatus, VARIANT* tranDate, BSTR userId, VARIANT* rsTran, VARIANT_BOOL* ok) {
  return GuardMember([&]() -> HRESULT {
    *ok = VARIANT_FALSE;
    LONG day = 0;
    VARIANT date;
    VariantInit(&date);
    if (tranDate && SUCCEEDED(VariantChangeType(&date, tranDate, 0, VT_DATE)) && date.date != 0) {
      SYSTEMTIME st{};
      if (VariantTimeToSystemTime(date.date, &st)) day = st.wYear * 10000 + st.wMonth * 100 + st.wDay;
    }
    if (day == 0) day = Today();
    CstrBuf sql;
    BuildItemsSql(itemStatus, day, TextOf(userId), sql);
    if (sql.GetText()[0]) sql.AddText(u" order by SeqNo");
    return RunItems(sql.GetText(), u"GetItems", rsTran, ok);
  });
}

HRESULT CvbaTM::GetItemsEx(BSTR sql, VARIANT* rsTran, VARIANT_BOOL* ok) {
  return GuardMember([&] { return RunItems(TextOf(sql), u"GetItemsEx", rsTran, ok); });
}

HRESULT CvbaTM::CheckStatus(BSTR queue, LONG seqNo, LONG* status) {
  return GuardMember([&]() -> HRESULT {
    *status = 0;  // MacroNotFound
    if (!m_pTranDb) return S_OK;
    std::u16string where = u" where SeqNo = " + Utf8ToUtf16(std::to_string(seqNo));
    const std::pair<const char16_t*, LONG> tables[] = {{u"", 4}, {u"_Completed", 8}, {u"_Failed", 2}};
    for (const auto& [suffix, result] : tables) {
      std::u16string sql = u"select count(*) from " + std::u16string(TextOf(queue)) + suffix + where;
      CstrBuf columns, rows;
      DWORD start = GetTickCount();
      bool done = m_pTranDb->SelectArray(m_pEnv, sql.c_str(), columns, rows);
      Trace(u"", u"CheckStatus", static_cast<LONG>(GetTickCount() - start));
      if (done && CmDynArray::Shared().GetInt(rows.GetText(), 1, 0) > 0) {
        *status = result;
        break;
      }
    }
    return S_OK;
  });
}

// The transaction-aborted flag, moving queues and queueing macros belong to
// the macro runner and the data connection layer's queue calls, which are not
// in the engine yet.
HRESULT CvbaTM::AbortTrans(vx::DispCall&) { return E_NOTIMPL; }
HRESULT CvbaTM::MoveQueue(vx::DispCall&) { return E_NOTIMPL; }
HRESULT CvbaTM::QueueMacro(vx::DispCall&) { return E_NOTIMPL; }
