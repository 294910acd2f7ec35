// The DB object's road to a database connection of the engine: the
// connection's connector (the local database's IioDB) acquired for each call
// and released after it, with the Err object taking what the connector reports.
#include <string>
#include <vector>

#include "common/CmDynArray.h"
#include "engine/script/CvbaObject.h"

#include "engine/script/classes/CvbaDB.h"

namespace {

class CvbaDbDataConnector : public CvbaDbConnector {
 public:
  explicit CvbaDbDataConnector(int index) : m_nIndex(index) {}

  bool BeginTrans(CmEnvironment* env) override {
    VARIANT_BOOL begun = VARIANT_FALSE;
    bool ok = Call(env, [&](IioDB* db, IDispatch* err) { db->BeginTrans(err, VARIANT_TRUE, &begun); });
    ok = ok && begun != VARIANT_FALSE;
    if (ok) ++Conn(env)->m_nOpenTrans;
    return ok;
  }
  bool CommitTrans(CmEnvironment* env) override { return EndTrans(env, true); }
  bool RollbackTrans(CmEnvironment* env) override { return EndTrans(env, false); }
  bool Execute(CmEnvironment* env, const WCHAR* sql) override {
    return Call(env, [&](IioDB* db, IDispatch* err) {
      BSTR text = SysAllocString(sql ? sql : u"");
      db->Execute(text, err);
      SysFreeString(text);
    });
  }
  bool SelectArray(CmEnvironment* env, const WCHAR* sql, CstrBuf& columns, CstrBuf& rows) override {
    columns.Empty();
    rows.Empty();
    return Call(env, [&](IioDB* db, IDispatch* err) {
      BSTR text = SysAllocString(sql ? sql : u"");
      BSTR cols = nullptr, data = nullptr;
      db->SelectArray(text, &cols, &data, err);
      columns.SetText(cols ? cols : u"");
      rows.SetText(data ? data : u"");
      SysFreeString(cols);
      SysFreeString(data);
      SysFreeString(text);
    });
  }
  bool SelectBytes(CmEnvironment* env, const WCHAR* sql, CbyteBuf& bytes) override {
    bytes.Empty();
    CstrBuf columns, rows;
    if (!SelectArray(env, sql, columns, rows)) return false;
    const std::vector<std::u16string> names = CmDynArray::SplitList(columns.GetText(), 0x0002);
    bytes.WriteShort(static_cast<SHORT>(names.size()));
    for (const std::u16string& n : names) bytes.WriteString(n.c_str());
    const std::vector<std::u16string> lines = CmDynArray::SplitList(rows.GetText(), 0x0001);
    bytes.WriteLong(static_cast<LONG>(lines.size()));
    for (const std::u16string& line : lines) {
      std::vector<std::u16string> values = CmDynArray::SplitList(line, 0x0002);
      values.resize(names.size());
      for (const std::u16string& v : values) bytes.WriteString(v.c_str());
    }
    return true;
  }
  bool SelectList(CmEnvironment* env, const WCHAR* sql, LONG maxRows, bool allCols, bool normalize,
                  bool scaleDecimals, CstrBuf& list) override {
    list.Empty();
    return Call(env, [&](IioDB* db, IDispatch* err) {
      BSTR text = SysAllocString(sql ? sql : u"");
      BSTR cols = nullptr, data = nullptr;
      db->SelectList(text, maxRows, VBool(allCols), VBool(normalize), VBool(scaleDecimals), &cols, &data, err);
      list.SetText(data ? data : u"");
      SysFreeString(cols);
      SysFreeString(data);
      SysFreeString(text);
    });
  }
  bool SelectRS(CmEnvironment* env, const WCHAR* sql, LONG cursorType, LONG lockType, IDispatch** rs) override {
    *rs = nullptr;
    VARIANT_BOOL opened = VARIANT_FALSE;
    const bool ok = Call(env, [&](IioDB* db, IDispatch* err) {
      BSTR text = SysAllocString(sql ? sql : u"");
      db->SelectRS(text, rs, cursorType, lockType, err, &opened);
      SysFreeString(text);
    });
    return ok && opened != VARIANT_FALSE && *rs;
  }
  bool SetBinaryField(CmEnvironment* env, const WCHAR* table, const WCHAR* field, const WCHAR* where,
                      SAFEARRAY* data) override {
    VARIANT_BOOL written = VARIANT_FALSE;
    const bool ok = Call(env, [&](IioDB* db, IDispatch* err) {
      BSTR t = SysAllocString(table ? table : u""), f = SysAllocString(field ? field : u""),
           w = SysAllocString(where ? where : u"");
      SAFEARRAY* bytes = data;
      db->SetBinaryField(t, f, w, &bytes, err, &written);
      SysFreeString(t);
      SysFreeString(f);
      SysFreeString(w);
    });
    return ok && written != VARIANT_FALSE;
  }
  // The connection is reached without waiting for it to open: it may need
  // the log-on to open at all. A first log-on holds one use while logged on.
  bool LogOn(CmEnvironment* env, HWND notify, const WCHAR* user, const WCHAR* password,
             const WCHAR* options) override {
    CioDataConn* c = Conn(env);
    if (!c || !c->AcquireDatabase(true, true)) return false;
    m_nHeld = 1;
    if (!(c->m_dwFlags & kLoggedOn) && c->AcquireDatabase(true, true)) c->m_dwFlags |= kLoggedOn;
    if (IioDB* db = c->GetDB()) {
      BSTR u = user ? SysAllocString(user) : nullptr, p = password ? SysAllocString(password) : nullptr,
           o = SysAllocString(options ? options : u"");
      db->LogOn(static_cast<LONG>(reinterpret_cast<LONG_PTR>(notify)), u, p, o);
      SysFreeString(u);
      SysFreeString(p);
      SysFreeString(o);
    }
    return true;
  }
  bool LogOff(CmEnvironment* env, HWND notify) override {
    CioDataConn* c = Conn(env);
    if (!c || !c->AcquireDatabase(true, true)) return false;
    m_nHeld = 1;
    if (IioDB* db = c->GetDB()) db->LogOff(static_cast<LONG>(reinterpret_cast<LONG_PTR>(notify)));
    if (c->m_dwFlags & kLoggedOn) {
      c->m_dwFlags &= ~kLoggedOn;
      ++m_nHeld;  // the log-on's use goes too
    }
    return true;
  }
  void EndLogOnOff(CmEnvironment* env) override {
    CioDataConn* c = Conn(env);
    for (; m_nHeld > 0; --m_nHeld)
      if (c) c->Release();
  }
  LONG Timeout(CmEnvironment* env) override {
    CioDataConn* c = Conn(env);
    return c ? c->GetTimeout() : 0;
  }

 private:
  static constexpr DWORD kLoggedOn = 2;
  int m_nHeld = 0;  // uses a log-on or log-off holds until its answer came
  CioDataConn* Conn(CmEnvironment* env) const { return env ? env->m_DataEnv.Connection(m_nIndex) : nullptr; }
  bool EndTrans(CmEnvironment* env, bool commit) {
    const bool ok = Call(env, [&](IioDB* db, IDispatch* err) {
      commit ? db->CommitTrans(err, VARIANT_TRUE) : db->RollbackTrans(err, VARIANT_TRUE);
    });
    if (CioDataConn* c = Conn(env); c && c->m_nOpenTrans > 0) --c->m_nOpenTrans;
    return ok;
  }
  // One use of the connection around the call; false when it could not be
  // had or the connector reported an error to the Err object.
  template <class F>
  bool Call(CmEnvironment* env, F&& call) {
    CioDataConn* c = Conn(env);
    if (!c || !c->AcquireDatabase(false, false)) return false;
    const size_t errors = env->Errors().size();
    if (IioDB* db = c->GetDB()) call(db, env->m_pExtensions[kExtErr].Get());
    c->Release();
    return env->Errors().size() == errors;
  }
  int m_nIndex;
};

}  // namespace

std::unique_ptr<CvbaDbConnector> MakeDataConnector(int index) {
  return std::make_unique<CvbaDbDataConnector>(index);
}

void CvbaDB::TakeDataConnections() {
  if (!m_pEnv) return;
  CmDataEnv& data = m_pEnv->m_DataEnv;
  for (int i = 0; i < data.ConnectionCount(); ++i) {
    CioDataConn* c = data.Connection(i);
    if (!c || (c->GetKind() != kKindUserDb && c->GetKind() != kKindTransactionDb) || At(i)) continue;
    AddConnection(i, c->GetSourceName(), c->GetKind(), MakeDataConnector(i));
  }
}
