/*
 * Carries a macro call from its name to a result, or to a waiting record when it could not be
 * carried out. Execute loads the script through the environment, compares its declared parameters
 * with the ones given, takes the connection, runs the procedure and then decides between returning
 * and queueing. QueueV joins the parameters and passes them to Queue, which needs MakeTimeStamp to
 * run before the write because the stamp becomes the item's id. BuildQueueRecord and
 * ReadQueueRecord are a pair that must agree on field order. Status, stamp and sequence number
 * stay in the object for the caller to ask about afterwards.
 */
#include "data/CmMacros.h"

#include "common/Check.h"
#include "common/CmDynArray.h"
#include "common/CmRecordLayout.h"
#include "platform/base/Utf16.h"
#include "data/CioDataConn.h"
#include "data/CioVexlo.h"
#include "platform/registry/Registry.h"
#include "platform/kernel/Clock.h"

namespace {

// A control character, so commas and blanks inside a parameter's text do not split it.
constexpr WCHAR kParamMark = 0x0006;

// Both bounds are inclusive: 0 to 4 gives 5, and an empty vector with bounds 0 and -1 gives 0. A
// null array or one with several dimensions counts as no parameters.
LONG ArgCount(SAFEARRAY* params) {
  if (!params || SafeArrayGetDim(params) != 1) return 0;
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(params, 1, &lo);
  SafeArrayGetUBound(params, 1, &hi);
  return hi - lo + 1;
}

std::u16string Upper(std::u16string s) {
  WStrUpperInPlace(s.data());
  return s;
}

// Text made up of blanks comes back empty, which lets ReadSignature count "( )" as no parameters.
std::u16string Trim(const std::u16string& s) {
  size_t a = s.find_first_not_of(u" \t\r\n");
  if (a == std::u16string::npos) return {};
  size_t b = s.find_last_not_of(u" \t\r\n");
  return s.substr(a, b - a + 1);
}

}  // namespace

// The parameters as texts joined by U+0006.
std::u16string CmMacros::JoinParams(SAFEARRAY* params) {
  std::u16string joined;
  LONG n = ArgCount(params);
  // The lower bound is read because a SAFEARRAY need not start at 0.
  LONG lo = 0;
  if (params) SafeArrayGetLBound(params, 1, &lo);
  for (LONG i = 0; i < n; ++i) {
    VARIANT v, t;
    VariantInit(&v);
    VariantInit(&t);
    LONG at = lo + i;
    // The element is copied into v, so the array must hold VARIANTs, and the copy has to be
    // cleared in each round.
    SafeArrayGetElement(params, &at, &v);
    // The mark is written before the conversion is tried, so a value that has no text form still
    // keeps its place: A, unconvertible, C becomes A, mark, mark, C.
    if (i) joined += kParamMark;
    if (SUCCEEDED(VariantChangeType(&t, &v, 0, VT_BSTR)) && t.bstrVal) joined += t.bstrVal;
    VariantClear(&v);
    VariantClear(&t);
  }
  return joined;
}

// Both pointers are kept as given and not freed by this class, so they must outlive it.
CmMacros::CmMacros(CioDataEnv* env, CmDataServices* services) : m_pEnv(env), m_pServices(services) {}

// The fixed false lets a caller report and return in one statement; Execute also calls it just to
// report and goes on.
bool CmMacros::Fail(const WCHAR* name, const WCHAR* text) {
  m_pEnv->AddError(u"CmMacros::Execute", name, text);
  return false;
}

bool CmMacros::ReadSignature(const WCHAR* script, std::u16string& line, int& count) {
  std::u16string s = script ? script : u"";
  // The search runs on an upper-cased copy of the same length, so the position found also fits the
  // original, from which the line is cut with its case kept.
  size_t at = Upper(s).find(u"FUNCTION TRANSACTION");
  if (at == std::u16string::npos) return false;
  size_t end = s.find_first_of(u"\r\n", at);
  line = s.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at);
  size_t open = line.find(u'(');
  size_t close = open == std::u16string::npos ? std::u16string::npos : line.find(u')', open);
  // No opening parenthesis means an empty list; with no closing one, the list runs to the end of
  // the line.
  std::u16string list = open == std::u16string::npos ? std::u16string()
                                                      : Trim(line.substr(open + 1, close == std::u16string::npos
                                                                                       ? std::u16string::npos
                                                                                       : close - open - 1));
  // The count is one more than the commas: "item, qty" gives 2, while an empty list gives 0.
  count = list.empty() ? 0 : 1;
  for (char16_t c : list) count += c == u',';
  return true;
}

// True means either that the macro ran and returned true or that the call was queued; GetStatus
// tells the two apart as kDone and kQueued.
bool CmMacros::Execute(const WCHAR* name, SAFEARRAY* params, bool queueWhenUnavailable, const WCHAR* queue,
                       const WCHAR* connection) {
  m_nStatus = kRunning;
  // A request left from an earlier run would otherwise be taken for this run's when the flag is
  // read after the call.
  m_pEnv->ClearAbortTransaction();
  // Declared outside the try so that the code after the catch can still release the connection.
  CioDataConn* held = nullptr;
  bool result = false;
  bool run = false;
  CstrBuf connName(connection ? connection : u"");
  try {
    int type = 0, tableKind = 0;
    if (!m_pEnv->GetType(name, type, tableKind) || type == 0) return Fail(name, u"item not found");
    CstrBuf record, script;
    m_pEnv->ReadData(tableKind, name, &record, &script);
    if (script.IsEmpty()) return Fail(name, u"item not found");
    CmDynArray da;
    CstrBuf reference, modules;
    if (tableKind == CioDataEnv::kTableMacros || tableKind == CioDataEnv::kTableScreens) {
      reference.SetText(da.GetString(record.GetText(), 3, u""));
      modules.SetText(da.GetString(record.GetText(), 5, u""));
    }
    std::u16string signature;
    int count = 0;
    // Checked before a connection is looked for, so a call with the wrong number of parameters
    // takes nothing and is not queued.
    if (!ReadSignature(script.GetText(), signature, count) || count != ArgCount(params))
      return Fail(name, u"function signature is invalid");
    CstrBuf path;
    path.Format(u"**%s|%s", name, signature.c_str());

    int index = -1;
    // A screen macro runs on the host session of its own screen: the item
    // names that screen (a VxScreens object is its own item).
    CstrBuf item(tableKind == CioDataEnv::kTableScreens ? name : reference.GetText());
    // A reference that begins with a parenthesis counts as none.
    if (item.GetText()[0] == u'(') item.Empty();
    if (type == 3) {
      bool found = !connName.IsEmpty() && m_pServices->ResolveHost(connName.GetText(), index, true);
      // The caller's connection is tried first, then the macro's own screen. Type 3 cannot go on
      // without a host connection, whereas the other types may run with none.
      if (!found && !m_pServices->ResolveHost(item.GetText(), index, false))
        return Fail(name, u"no screen mapping connection found");
    } else {
      CstrBuf ref(connName.IsEmpty() ? reference.GetText() : connName.GetText());
      if (ref.GetText()[0] == u'(') ref.Empty();
      m_pServices->ResolveAny(ref.GetText(), index);
    }
    CioDataConn* conn = index >= 0 ? m_pEnv->Connection(index) : nullptr;
    // From here the name is that of the connection actually resolved, and the audit entry and the
    // queued record both carry it.
    if (conn) connName.SetText(conn->GetSourceName());
    m_pEnv->ClearErrors();

    // With no connection there is nothing to wait for, so the macro goes straight to its run.
    bool acquired = !conn;
    if (conn && type == 3) {
      // Select the session, take it, then bring it to the macro's screen;
      // a macro run on whatever screen the session happens to show would
      // type into the wrong fields.
      acquired = m_pEnv->SelectHostSession(index) && conn->AcquireHost(queueWhenUnavailable, item.GetText());
      if (acquired) {
        // Set before the move to the screen: the session is already taken and must be released
        // even if that move fails.
        held = conn;
        if (!item.IsEmpty() && !m_pEnv->GoToHostScreen(item.GetText())) acquired = false;
      }
    } else if (conn) {
      switch (conn->GetKind()) {
        case 2:
        case 3:
          acquired = conn->AcquireDatabase(queueWhenUnavailable, false);
          break;
        case 4:
          acquired = conn->AcquireHost(queueWhenUnavailable, reference.GetText());
          break;
        case 5:
          acquired = conn->AcquireEnterprise(queueWhenUnavailable, false);
          break;
        case 6:
          acquired = conn->AcquireWebService(queueWhenUnavailable, false);
          break;
        default:
          acquired = true;
          break;
      }
      if (acquired) held = conn;
    }
    if (acquired) {
      run = true;
      // The macro's script and modules are loaded around the call.
      if (!m_pEnv->PushModules(path.GetText(), script.GetText(), modules.GetText())) {
        Fail(name, u"scripting error");
        // Leaves the call to the queueing step below; RestoreModules is not reached, as it belongs
        // to a push that succeeded.
        run = false;
      } else {
        VARIANT value;
        VariantInit(&value);
        CioDataEnv::RunResult ran = m_pEnv->RunProcedure(path.GetText(), params, &value);
        if (ran == CioDataEnv::kNoProcedure) {
          CstrBuf module;
          module.Format(u"**%s", name);
          if (m_pEnv->IsModuleLoaded(module.GetText())) {
            CstrBuf text;
            text.Format(u"There is already a module named \"%s\" loaded.  Please verify that you do not already "
                        u"have a form or macro by this name loaded.",
                        name);
            Fail(name, text.GetText());
          }
          // Not having found the procedure counts as not run, so the call may be queued. A script
          // that started and failed keeps run true and is returned as false instead, unless its
          // connection is gone.
          run = false;
        } else if (ran == CioDataEnv::kFailed) {
          Fail(name, u"scripting error");
        } else {
          VARIANT b;
          VariantInit(&b);
          // A return value that cannot be turned into a boolean counts as false.
          result = SUCCEEDED(VariantChangeType(&b, &value, 0, VT_BOOL)) && b.boolVal != VARIANT_FALSE;
        }
        VariantClear(&value);
        if (result) {
          m_nStatus = kDone;
          if (m_pEnv->AuditOn()) m_pEnv->AuditMacro(type, name, connName.GetText(), JoinParams(params).c_str(), params);
        }
        m_pEnv->RestoreModules();
      }
    }
    // An abort outranks the result: even a macro that returned true then goes on to the queueing
    // step.
    bool aborted = m_pEnv->TakeAbortTransaction();
    if (run && !aborted) {
      // The connection is tested only after a false result, to tell a macro that refused from one
      // that lost its connection midway.
      bool gone = !result && held && !held->ConnTest();
      if (!gone) {
        if (held) held->Release();
        return result;
      }
    }
  } catch (...) {
    // Execution continues below, so an exception is treated like a call that did not run.
    vx::LogCaught(u"CmMacros::Execute");
  }
  // Not run, aborted, or run with its connection gone.
  m_nStatus = kNotRun;
  bool queued = false;
  // In quiet mode the call is neither queued nor reported.
  if (!m_pEnv->QuietMode()) {
    if (queueWhenUnavailable) {
      queued = QueueV(name, params, queue, connName.GetText());
      if (queued) m_nStatus = kQueued;
    } else {
      Fail(name, u"no connection available");
    }
  }
  if (held) held->Release();
  return queued;
}

// The numbers are packed by decimal places: 7 December 2026, 10:20:30 gives date 20261207 and time
// 102030.
void CmMacros::MakeTimeStamp(LONG& date, LONG& time) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  date = now.wYear * 10000 + now.wMonth * 100 + now.wDay;
  time = now.wHour * 10000 + now.wMinute * 100 + now.wSecond;
  CstrBuf stamp;
  stamp.Format(u"%04d%02d%02d%02d%02d%02d%03d", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
               static_cast<int>(GetTickCount() % 1000));
  // The stamp is the queued transaction's id, and ids keep the order of
  // queueing: stamps only ever grow, across processes too (the last one is kept
  // with the device's settings), even when the clock is set back between runs.
  constexpr const WCHAR* kKey = u"Software\\Vexlo\\QueueStamps";
  std::u16string last;
  // With equal lengths and digits only, comparing as text is comparing as numbers. A kept value of
  // another length is ignored.
  if (vx::RegGetString(HKEY_LOCAL_MACHINE, kKey, u"Last", last) && last.size() == 17 && last > m_lastStamp)
    m_lastStamp = last;
  std::u16string s = stamp.GetText();
  // A clock that stands still or runs backwards yields the successor of the last stamp. The date
  // and time handed back remain the clock's, so they can differ from the id.
  if (!m_lastStamp.empty() && s <= m_lastStamp) s = CioVexlo::NextId(m_lastStamp);
  m_lastStamp = s;
  // A settings file that cannot be written leaves the stamps rising in this
  // process; the store itself still never overwrites a waiting item.
  vx::RegSetString(HKEY_LOCAL_MACHINE, kKey, u"Last", s.c_str());
  m_strStamp.SetText(s);
}

// Null texts are written as empty ones. The chain stops at the first write that fails, so after
// false the buffer may hold part of a record.
bool CmMacros::BuildQueueRecord(LONG date, LONG time, const WCHAR* name, const WCHAR* params, const WCHAR* connection,
                                CbyteBuf& out) {
  CstrBuf appId, userId, address, guid;
  m_pEnv->GetIdentity(appId, userId, address, guid);
  out.Empty();
  return out.WriteLong(date) && out.WriteLong(time) && out.WriteString(connection ? connection : u"") &&
         out.WriteString(name ? name : u"") && out.WriteString(params ? params : u"") &&
         out.WriteString(appId.GetText()) && out.WriteString(userId.GetText()) &&
         out.WriteShort(m_pEnv->DeviceNumber()) && out.WriteString(address.GetText()) && out.WriteString(guid.GetText());
}

bool CmMacros::ReadQueueRecord(CbyteBuf& record, CmQueuedCall& out) {
  out = CmQueuedCall();
  record.SetReadPos(0);
  // The layout is checked before the first read. Its letters follow the reads below, two longs,
  // five strings, a short and two strings, and must change together with them and
  // BuildQueueRecord.
  if (!CmFitsLayout(record.GetBuffer(), static_cast<size_t>(record.GetLength()), "IISSSSSHSS")) return false;
  auto text = [&](CstrBuf& into) { into.SetText(record.ReadString(u"")); };
  out.date = record.ReadLong();
  out.time = record.ReadLong();
  text(out.connection);
  text(out.macro);
  text(out.params);
  text(out.appId);
  text(out.userId);
  // Going through unsigned keeps high device numbers positive: 40000 would otherwise come back as
  // -25536.
  out.device = static_cast<unsigned short>(record.ReadShort());
  text(out.address);
  text(out.guid);
  return true;
}

std::u16string CmMacros::DescribeQueued(const CmQueuedCall& call) {
  std::u16string params(call.params.GetText());
  // The search can resume at the same place because the inserted ", " contains no mark.
  for (size_t at = params.find(kParamMark); at != std::u16string::npos; at = params.find(kParamMark, at))
    params.replace(at, 1, u", ");
  const std::u16string user(call.userId.GetText());
  CstrBuf stamp;
  // Undoes the packing of MakeTimeStamp: 20261207 / 100 is 202612, and its remainder by 100 is
  // month 12.
  stamp.Format(u"%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(call.date / 10000),
               static_cast<int>(call.date / 100 % 100), static_cast<int>(call.date % 100),
               static_cast<int>(call.time / 10000), static_cast<int>(call.time / 100 % 100),
               static_cast<int>(call.time % 100));
  return std::u16string(call.macro.GetText()) + u"(" + params + u") by " + (user.empty() ? u"nobody" : user) +
         u", queued " + stamp.GetText();
}

// Returns false on a failed write or an exception, which is not passed on; the sequence number is
// cleared first so that an old one cannot be mistaken for this call's.
bool CmMacros::Queue(const WCHAR* name, const WCHAR* params, const WCHAR* queue, const WCHAR* connection) {
  m_nSeqNo = 0;
  try {
    LONG date = 0, time = 0;
    MakeTimeStamp(date, time);
    CbyteBuf bytes;
    if (!BuildQueueRecord(date, time, name, params, connection, bytes)) return false;
    return m_pEnv->WriteQueue(m_strStamp.GetText(), queue && *queue ? queue : u"VxQueue", bytes, m_nSeqNo);
  } catch (...) {
    return false;
  }
}

bool CmMacros::QueueV(const WCHAR* name, SAFEARRAY* params, const WCHAR* queue, const WCHAR* connection) {
  return Queue(name, JoinParams(params).c_str(), queue && *queue ? queue : u"VxQueue", connection);
}
