// The DB object's road to a database connection of the engine: the
// connection's connector (the local database's IioDB) acquired for each call
// and released after it, with the Err object taking what the connector reports.
#include <string>

#include "engine/script/CvbaConnUse.h"
#include "engine/script/CvbaObject.h"

#include "engine/script/classes/CvbaDB.h"
#include "platform/window/Reentry.h"

namespace {

using Text = vx::BstrText;

class CvbaDbDataConnector : public CvbaDbConnector {
 public:
  explicit CvbaDbDataConnector(int index) : m_nIndex(index) {}

  bool BeginTrans(CmEnvironment* env) override {
    VARIANT_BOOL begun = VARIANT_FALSE;
    bool ok = Call(env, u"BeginTrans", [&](IioDB* db, IDispatch* err) { return db->BeginTrans(err, VARIANT_TRUE, &begun); });
    ok = ok && begun != VARIANT_FALSE;
    if (ok) ++Conn(env)->m_nOpenTrans;
    return ok;
  }
  bool CommitTrans(CmEnvironment* env) override { return EndTrans(env, true); }
  bool RollbackTrans(CmEnvironment* env) override { return EndTrans(env, false); }
  bool Execute(CmEnvironment* env, const WCHAR* sql) override {
    return Call(env, u"Execute", [&](IioDB* db, IDispatch* err) { return db->Execute(Text(sql).Get(), err); });
  }
  bool SelectArray(CmEnvironment* env, const WCHAR* sql, CstrBuf& columns, CstrBuf& rows) override {
    columns.Empty();
    rows.Empty();
    return Call(env, u"Execute", [&](IioDB* db, IDispatch* err) {
      Text cols, data;
      const HRESULT hr = db->SelectArray(Text(sql).Get(), cols.Ref(), data.Ref(), err);
      columns.SetText(cols.Text());
      rows.SetText(data.Text());
      return hr;
    });
  }
  // The connector writes the byte image itself, each value a counted text:
  // no value can pass for a mark between rows or fields.
  bool SelectBytes(CmEnvironment* env, const WCHAR* sql, CbyteBuf& bytes) override {
    bytes.Empty();
    VARIANT_BOOL found = VARIANT_FALSE;
    SAFEARRAY* image = nullptr;
    const bool ok = Call(env, u"GetItems", [&](IioDB* db, IDispatch*) {
      return db->tmGetItems(Text(sql).Get(), &image, &found);
    });
    if (image) {
      bytes.WriteSafeArrayBytes(image);
      SafeArrayDestroy(image);
    }
    return ok && found != VARIANT_FALSE;
  }
  bool SelectList(CmEnvironment* env, const WCHAR* sql, LONG maxRows, bool allCols, bool normalize,
                  bool scaleDecimals, CstrBuf& list) override {
    list.Empty();
    return Call(env, u"MakeList", [&](IioDB* db, IDispatch* err) {
      Text cols, data;
      const HRESULT hr = db->SelectList(Text(sql).Get(), maxRows, VBool(allCols), VBool(normalize),
                                        VBool(scaleDecimals), cols.Ref(), data.Ref(), err);
      list.SetText(data.Text());
      return hr;
    });
  }
  bool SelectRS(CmEnvironment* env, const WCHAR* sql, LONG cursorType, LONG lockType, IDispatch** rs) override {
    *rs = nullptr;
    VARIANT_BOOL opened = VARIANT_FALSE;
    const bool ok = Call(env, u"OpenResultset", [&](IioDB* db, IDispatch* err) {
      return db->SelectRS(Text(sql).Get(), rs, cursorType, lockType, err, &opened);
    });
    return ok && opened != VARIANT_FALSE && *rs;
  }
  bool SetBinaryField(CmEnvironment* env, const WCHAR* table, const WCHAR* field, const WCHAR* where,
                      SAFEARRAY* data) override {
    VARIANT_BOOL written = VARIANT_FALSE;
    const bool ok = Call(env, u"SaveBitmap", [&](IioDB* db, IDispatch* err) {
      SAFEARRAY* bytes = data;
      return db->SetBinaryField(Text(table).Get(), Text(field).Get(), Text(where).Get(), &bytes, err, &written);
    });
    return ok && written != VARIANT_FALSE;
  }
  // A connector that stored nothing says so in its own log only: the script
  // learns it from the error list too.
  bool AddQueueItem(CmEnvironment* env, const WCHAR* queue, const CbyteBuf& item, LONG& seqNo) override {
    seqNo = 0;
    VARIANT_BOOL made = VARIANT_FALSE, added = VARIANT_FALSE;
    CbyteBuf copy;
    copy.SetData(item.GetBuffer(), item.GetLength());
    SAFEARRAY* bytes = copy.ToSafeArray();
    const bool ok = Call(env, u"QueueMacro", [&](IioDB* db, IDispatch*) {
      const HRESULT hr = db->tmCreateQueue(Text(queue).Get(), &made);
      return FAILED(hr) || !made ? hr : db->tmAddItem(Text(queue).Get(), &bytes, &seqNo, &added);
    });
    if (bytes) SafeArrayDestroy(bytes);
    if (ok && added && seqNo > 0) return true;
    seqNo = 0;
    if (ok) {
      CmErrorInfo record;
      record.SetSource(u"TM", u"QueueMacro");
      record.description.SetText(u"The transaction could not be queued");
      record.context1.SetText(queue);
      env->QueueError(record);
    }
    return false;
  }
  // The connection is reached without waiting for it to open: it may need
  // the log-on to open at all. A first log-on holds one use while logged on.
  bool LogOn(CmEnvironment* env, HWND notify, const WCHAR* user, const WCHAR* password,
             const WCHAR* options) override {
    CioDataConn* c = Conn(env);
    if (!c || !c->AcquireDatabase(true, true)) return false;
    m_nHeld = 1;
    bool marked = false;
    if (!(c->m_dwFlags & kLoggedOn) && c->AcquireDatabase(true, true)) {
      c->m_dwFlags |= kLoggedOn;
      ++m_nLogOnUses;
      marked = true;
    }
    IioDB* db = c->GetDB();
    const HRESULT hr = db ? db->LogOn(static_cast<LONG>(reinterpret_cast<LONG_PTR>(notify)), Text(user, true).Get(),
                                      Text(password, true).Get(), Text(options).Get())
                          : E_POINTER;
    if (FAILED(hr) && marked) {
      // Refused outright, so never logged on: the use taken for it goes with the call's.
      c->m_dwFlags &= ~kLoggedOn;
      m_nHeld += m_nLogOnUses;
      m_nLogOnUses = 0;
    }
    return Refused(env, u"LogOn", hr);
  }
  bool LogOff(CmEnvironment* env, HWND notify) override {
    CioDataConn* c = Conn(env);
    if (!c || !c->AcquireDatabase(true, true)) return false;
    m_nHeld = 1;
    IioDB* db = c->GetDB();
    const HRESULT hr = db ? db->LogOff(static_cast<LONG>(reinterpret_cast<LONG_PTR>(notify))) : E_POINTER;
    if (c->m_dwFlags & kLoggedOn) {
      c->m_dwFlags &= ~kLoggedOn;
      m_nHeld += m_nLogOnUses;  // the log-on's use goes too
      m_nLogOnUses = 0;
    }
    return Refused(env, u"LogOff", hr);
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
  LONG OpenLevels(CmEnvironment* env) override {
    CioDataConn* c = Conn(env);
    return c ? c->m_nOpenTrans : -1;
  }

 private:
  static constexpr DWORD kLoggedOn = 2;
  CioDataConn* Conn(CmEnvironment* env) const { return ConnectionAt(env, m_nIndex); }
  bool EndTrans(CmEnvironment* env, bool commit) {
    const bool ok = Call(env, commit ? u"CommitTrans" : u"RollbackTrans", [&](IioDB* db, IDispatch* err) {
      return commit ? db->CommitTrans(err, VARIANT_TRUE) : db->RollbackTrans(err, VARIANT_TRUE);
    });
    if (CioDataConn* c = Conn(env); c && c->m_nOpenTrans > 0) --c->m_nOpenTrans;
    return ok;
  }
  // A connector that refuses a call outright (a failure code and no error of
  // its own) has not done it: that is an error too. True when hr succeeded.
  static bool Refused(CmEnvironment* env, const WCHAR* method, HRESULT hr) {
    if (SUCCEEDED(hr)) return true;
    CmErrorInfo record;
    record.SetSource(u"DB", method);
    record.systemCode = hr;
    record.description.SetText(u"the connector refused the call");
    env->QueueError(record);
    return false;
  }
  // One use of the connection around the call; false when it could not be
  // had, the connector refused it or reported an error to the Err object.
  // The connector may pump while it works: an event run there reports into
  // a list of its own (CmEnvironment::OwnErrors), so what changes the list
  // meanwhile is this call's alone.
  template <class F>
  bool Call(CmEnvironment* env, const WCHAR* method, F&& call) {
    CioDataConn* c = Conn(env);
    if (!c || !c->AcquireDatabase(false, false)) return false;
    const size_t errors = env->Errors().size();
    HRESULT hr = E_POINTER;
    {
      struct Counted {
        LONG& calls;
        ~Counted() { --calls; }
      } counted{++env->m_nConnectorCalls};
      if (IioDB* db = c->GetDB()) hr = call(db, ErrSink(env));
    }
    c->Release();
    // What the call found listed before it is still there: nothing that ran at
    // its pump emptied the list it is judged by.
    VX_INVARIANT(env->Errors().size() >= errors);
    if (env->Errors().size() != errors) return false;
    return Refused(env, method, hr);
  }
  int m_nIndex;
  int m_nHeld = 0;        // uses a log-on or log-off holds until its answer came
  int m_nLogOnUses = 0;   // the use held while logged on
};

}  // namespace

std::unique_ptr<CvbaDbConnector> MakeDataConnector(int index) {
  return std::make_unique<CvbaDbDataConnector>(index);
}

void CvbaDB::TakeDataConnections() {
  CioDataEnv* data = DataEnvOf(m_pEnv);
  if (!data) return;
  for (int i = 0; i < data->ConnectionCount(); ++i) {
    CioDataConn* c = data->Connection(i);
    if (!c || (c->GetKind() != kKindUserDb && c->GetKind() != kKindTransactionDb) || At(i)) continue;
    AddConnection(i, c->GetSourceName(), c->GetKind(), MakeDataConnector(i));
  }
}
