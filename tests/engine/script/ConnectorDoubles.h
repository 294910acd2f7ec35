// Connector doubles for the data script objects' tests: connector libraries
// as the engine finds real ones (a ProgID "<library>.ioThread" under
// HKEY_CLASSES_ROOT naming a class the COM layer creates), whose connections
// answer as a real connector would: they record each call, hand back rows and
// output values, and fail on request through the caller's Err object.
#pragma once

#include <map>

#include <functional>
#include <string>
#include <vector>

#include "interfaces/IioDB.h"
#include "platform/com/Activation.h"
#include "platform/com/Com.h"
#include "platform/com/ComObject.h"
#include "platform/registry/Registry.h"
#include "platform/window/Window.h"
#include "tests/engine/script/IioDBUnimplemented.h"

namespace connectortest {

// Late-bound call by name; args in call order.
inline HRESULT CallByName(IDispatch* d, const char16_t* name, WORD flags, std::vector<VARIANT> args,
                          VARIANT* result = nullptr) {
  if (!d) return E_POINTER;
  std::u16string n(name);
  LPOLESTR names[1] = {n.data()};
  DISPID id = 0;
  HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> rev(args.rbegin(), args.rend());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS dp{rev.empty() ? nullptr : rev.data(), (flags & DISPATCH_PROPERTYPUT) ? &put : nullptr,
                static_cast<UINT>(rev.size()), (flags & DISPATCH_PROPERTYPUT) ? 1u : 0u};
  VARIANT ignored;
  VariantInit(&ignored);
  hr = d->Invoke(id, IID_NULL, 0, flags, &dp, result ? result : &ignored, nullptr, nullptr);
  VariantClear(&ignored);
  return hr;
}
inline VARIANT Long(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
// A text argument; the caller's vector owns nothing (freed by FreeArgs).
inline VARIANT Text(const char16_t* s) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = SysAllocString(s);
  return x;
}
inline void FreeArgs(std::vector<VARIANT>& args) {
  for (VARIANT& v : args) VariantClear(&v);
}
// Adds an error to the caller's Err object as a connector does.
inline void AddError(IDispatch* err, LONG number, const char16_t* text) {
  std::vector<VARIANT> args{Long(number), Long(0), Text(text)};
  CallByName(err, u"AddError", DISPATCH_METHOD, args);
  FreeArgs(args);
}

// The message window of a connection: ends when asked to close.
HWND MakeConnectionWindow();

// Registers a class object under a connector library's ProgID for the life of the holder.
class ConnectorRegistration {
 public:
  ConnectorRegistration(const char16_t* library, REFCLSID clsid, IUnknown* factory);
  ~ConnectorRegistration();

 private:
  DWORD m_cookie = 0;
};

// A connector library object: NewConn makes one connection with the maker.
class ThreadDouble : public vx::ComObject<ThreadDouble, NoNames<IioThread>> {
 public:
  using Maker = std::function<IDispatch*()>;
  explicit ThreadDouble(Maker maker) : m_maker(std::move(maker)) {}
  STDMETHODIMP Init(LONGLONG, LONGLONG, BSTR, LONG) override { return S_OK; }
  // The source number of the connection being made: the doubles name their
  // connection by it in their answers to the engine window, as a connector does.
  static inline LONG making = 0;
  STDMETHODIMP NewConn(LONG source, LONG, BSTR, LONGLONG* window, IDispatch** object) override {
    making = source;
    *window = reinterpret_cast<LONG_PTR>(MakeConnectionWindow());
    *object = m_maker();
    return S_OK;
  }

 private:
  Maker m_maker;
};

// A class factory handing out one connector library object.
class ThreadFactory : public vx::ComObject<ThreadFactory, IClassFactory> {
 public:
  explicit ThreadFactory(ThreadDouble::Maker maker) : m_maker(std::move(maker)) {}
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* t = new ThreadDouble(m_maker);
    HRESULT hr = t->QueryInterface(riid, ppv);
    t->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  ThreadDouble::Maker m_maker;
};

// A record set as the database connector hands one out.
class RecordsetDouble : public vx::ComObject<RecordsetDouble, NoNames<IDispatch>> {
 public:
  RecordsetDouble(std::u16string cols, std::u16string rows) : cols(std::move(cols)), rows(std::move(rows)) {}
  std::u16string cols, rows;
};

// One database connection of the local database connector.
class DbDouble : public vx::ComObject<DbDouble, IioDBUnimplemented> {
 public:
  // The last connection made (tests read what it recorded).
  static DbDouble* last;
  DbDouble() : source(ThreadDouble::making) { last = this; }
  ~DbDouble() override {
    if (last == this) last = nullptr;
  }

  STDMETHODIMP ConnOpen(LONG* state) override {
    *state = kIoStateOpen;
    return S_OK;
  }
  STDMETHODIMP ConnTest(VARIANT_BOOL* open) override {
    *open = VARIANT_TRUE;
    return S_OK;
  }
  STDMETHODIMP StoredProc(BSTR cmd, LONG type, VARIANT_BOOL prepared, LONG timeout, SAFEARRAY** params,
                          IDispatch** rs, IDispatch* err, VARIANT_BOOL* ok) override;
  STDMETHODIMP CopyRecordset(IDispatch** rs, BSTR* cols, BSTR* rows) override;
  STDMETHODIMP CallSP(BSTR cmd, BSTR method, VARIANT_BOOL isFunction, SAFEARRAY** values, BSTR* cols, BSTR* rows,
                      VARIANT* ret, IDispatch* err) override;
  STDMETHODIMP CallEmbedded(BSTR name, SAFEARRAY** schema, SAFEARRAY** params, LONG logState, BSTR logPath,
                            IDispatch* err, VARIANT_BOOL* ok) override;
  STDMETHODIMP GetBinaryField(BSTR sql, SAFEARRAY** data, IDispatch* err) override;
  // A table method: the statement made is "<method> <table>".
  STDMETHODIMP CallSQL(BSTR method, BSTR table, VARIANT_BOOL checkCurrency, SAFEARRAY** schema, SAFEARRAY** params,
                       BSTR* sql, LONG logState, BSTR logPath, IDispatch* err, VARIANT_BOOL* ok) override;
  // Pick lists, record sets, binary fields, log-on and the queue moves.
  STDMETHODIMP SelectList(BSTR sql, LONG maxRows, VARIANT_BOOL allCols, VARIANT_BOOL normalize, VARIANT_BOOL scale,
                          BSTR* cols, BSTR* list, IDispatch* err) override;
  STDMETHODIMP SelectRS(BSTR sql, IDispatch** rs, LONG cursor, LONG lock, IDispatch* err, VARIANT_BOOL* ok) override;
  STDMETHODIMP SetBinaryField(BSTR table, BSTR field, BSTR where, SAFEARRAY** data, IDispatch* err,
                              VARIANT_BOOL* ok) override;
  STDMETHODIMP LogOn(LONG notify, BSTR user, BSTR password, BSTR options) override;
  STDMETHODIMP LogOff(LONG notify) override;
  STDMETHODIMP BeginTrans(IDispatch* err, VARIANT_BOOL logIt, VARIANT_BOOL* ok) override;
  STDMETHODIMP CommitTrans(IDispatch* err, VARIANT_BOOL logIt) override;
  STDMETHODIMP RollbackTrans(IDispatch* err, VARIANT_BOOL logIt) override;
  STDMETHODIMP ReleaseObjects() override;
  STDMETHODIMP tmMoveQueueSource(BSTR queue, SAFEARRAY** data, VARIANT_BOOL* ok) override;
  STDMETHODIMP tmMoveQueueDest(BSTR queue, SAFEARRAY** data, VARIANT_BOOL* ok) override;

  std::vector<std::string> calls;  // one line per call, with what it was given
  LONG source;                     // the connection's number, named in its answers
  std::u16string listText;         // SelectList's answer
  LONG logOnAnswer = 1;            // posted to the window after a log-on or log-off; -1: no answer
  HRESULT logOnResult = S_OK;      // what LogOn returns; a failure posts no answer
  // Queue tables: name -> items (one byte per item). Within a transaction the
  // moves are kept aside until the commit; a rollback drops them.
  std::map<std::u16string, std::vector<BYTE>> queues, pending;
  bool inTrans = false;
  std::string failQueueDest;       // a destination table whose write fails
  bool failNext = false;           // the next call fails with an error through Err
  bool failCommit = false;         // the next commit is refused (its changes dropped) through Err
  std::vector<BYTE> embeddedReply;  // the parameter blob CallEmbedded hands back (empty: unchanged)
  std::vector<BYTE> embeddedSent;   // the parameter blob CallEmbedded was given
  std::vector<BYTE> binaryField;    // GetBinaryField's answer
  std::string binaryFieldThrows;    // not empty: GetBinaryField throws this text (a connector that breaks its word)
};

}  // namespace connectortest

#include <map>

#include "interfaces/IioSM.h"

namespace connectortest {

// A host session of the screen-mapping connector: named screens, one shown at
// a time, each with its text; typed text and keys move between screens by the
// routes a test gives ("<screen>|<typed>|<key>" -> screen). Every call is
// logged; an error number may be set for the next input call.
class SessionDouble : public vx::ComObject<SessionDouble, ConnectorNamed<IioSM>> {
 public:
  static SessionDouble* last;
  SessionDouble() { last = this; }
  ~SessionDouble() override {
    if (last == this) last = nullptr;
  }

  STDMETHODIMP ConnPing(VARIANT_BOOL* ok) override;
  STDMETHODIMP ConnTest(VARIANT_BOOL* open) override;
  STDMETHODIMP FindScreen(LONG, VARIANT_BOOL* found, BSTR* id, VARIANT_BOOL* processed) override;
  STDMETHODIMP FindText(LONG, BSTR text, SHORT, SHORT, VARIANT_BOOL* found, SHORT* col, SHORT* row,
                        VARIANT_BOOL* processed) override;
  STDMETHODIMP ForceReset(LONG, IUnknown*) override;
  STDMETHODIMP GetArea(LONG, SHORT, SHORT, SHORT, SHORT, VARIANT_BOOL, VARIANT_BOOL append, BSTR* text,
                       VARIANT_BOOL* processed) override;
  STDMETHODIMP GetAttr(LONG, SHORT col, SHORT row, SHORT* attr, SHORT* back, SHORT* fore,
                       VARIANT_BOOL* processed) override;
  STDMETHODIMP GetCursor(LONG, SHORT* col, SHORT* row, VARIANT_BOOL* processed) override;
  STDMETHODIMP GetText(LONG, SHORT col, SHORT row, SHORT length, BSTR* text, VARIANT_BOOL* processed) override;
  STDMETHODIMP IsScreen(LONG, BSTR id, VARIANT_BOOL* match, VARIANT_BOOL* processed) override;
  STDMETHODIMP SendCTRL(LONG, SHORT ch, LONG* error, VARIANT_BOOL* noInput, VARIANT_BOOL* processed) override;
  STDMETHODIMP SendKey(LONG, SHORT key, LONG* error, VARIANT_BOOL* noInput, VARIANT_BOOL* processed) override;
  STDMETHODIMP SendText(LONG, BSTR text, LONG* error, VARIANT_BOOL* noInput, VARIANT_BOOL* processed) override;
  STDMETHODIMP SetCursor(LONG, SHORT col, SHORT row, LONG* error, VARIANT_BOOL* noInput,
                         VARIANT_BOOL* processed) override;
  STDMETHODIMP WaitForCondition(LONG, LONG command, SHORT col, SHORT row, BSTR text, VARIANT_BOOL* passed) override;
  STDMETHODIMP GetMenu(BSTR* menu) override;
  STDMETHODIMP SetMenu(BSTR menu) override;
  STDMETHODIMP GetUserInfo(BSTR* user, BSTR* password) override;
  STDMETHODIMP SetUserInfo(BSTR user, BSTR password) override;
  STDMETHODIMP CallMacro(BSTR, SAFEARRAY**, LONG* result) override;
  STDMETHODIMP CaptureScreen(SAFEARRAY** screen) override;
  STDMETHODIMP ScrapeSession(LONG hScrape, SAFEARRAY** screen) override;
  STDMETHODIMP StopScraping() override;

  // The current screen as a screen stream: an 80 x 24 header, a clear, the
  // screen's text as a run of bytes.
  std::vector<BYTE> ScreenStream() const;

  std::vector<std::string> log;
  // With handOdd: hands back this array (taken over, null too) in place of the
  // screen; every screen call answers screenResult.
  bool handOdd = false;
  SAFEARRAY* oddScreen = nullptr;
  HRESULT screenResult = S_OK;
  std::map<std::u16string, std::u16string> screens;  // name -> the screen's text (row 1)
  std::map<std::u16string, std::u16string> routes;   // "<screen>|<typed>|<key>" -> next screen
  std::u16string current, typed, menu, user, password;
  LONG nextError = 0;
  bool shortReply = false;
  std::vector<BYTE> macroSent;  // the parameter blob of the last macro call
  SHORT cursorCol = 1, cursorRow = 1;
  // When above 0, every condition passes from that wait call on.
  int passAfter = 0;
  int waits = 0;
  // Input calls refused this many times more, each refusal reporting the
  // session ready again (system message 19) and taking 50 ms of the clock.
  int busyAsks = 0;
  int refused = 0;

 private:
  bool Take(LONG notify, LONG* error, VARIANT_BOOL* noInput, VARIANT_BOOL* processed);
};

}  // namespace connectortest

#include "interfaces/IioERP.h"

namespace connectortest {

// A result object of an enterprise function call: answers paths with their bytes.
class StructDouble : public vx::ComObject<StructDouble, NoNames<IioSAPStruct>> {
 public:
  STDMETHODIMP GetField(IDispatch* err, SAFEARRAY** path, BSTR* value) override;
  STDMETHODIMP RowCount(IDispatch* err, SAFEARRAY** path, LONG* count) override;
  std::vector<std::string> asked;  // every path asked for, in order (bytes in decimal)
};

// One enterprise connection: transactions, selects and function calls recorded.
class ErpDouble : public vx::ComObject<ErpDouble, ConnectorNamed<IioERP>> {
 public:
  static ErpDouble* last;
  ErpDouble() : source(ThreadDouble::making) { last = this; }
  ~ErpDouble() override {
    if (last == this) last = nullptr;
  }
  STDMETHODIMP TranBegin(IDispatch* err, VARIANT_BOOL* ok) override;
  STDMETHODIMP TranCommit(VARIANT_BOOL hard, IDispatch* err, VARIANT_BOOL* ok) override;
  STDMETHODIMP TranRollback(VARIANT_BOOL hard, IDispatch* err, VARIANT_BOOL* ok) override;
  // Log-on and log-off answer later, as a real connector does: a result
  // message to the notification window.
  STDMETHODIMP LogOn(LONG notify, BSTR user, BSTR password, BSTR options) override;
  STDMETHODIMP LogOff(LONG notify) override;
  STDMETHODIMP SelectList(BSTR sql, LONG maxRows, VARIANT_BOOL allCols, VARIANT_BOOL normalize, VARIANT_BOOL scale,
                          BSTR* cols, BSTR* list, IDispatch* err) override;
  STDMETHODIMP SelectArray(BSTR sql, BSTR* cols, BSTR* rows, IDispatch* err) override;
  STDMETHODIMP GetConnection(IDispatch** conn) override;
  STDMETHODIMP CallEmbedded(BSTR name, SAFEARRAY** schema, SAFEARRAY** params, IDispatch** result, LONG level,
                            BSTR logPath, IDispatch* err, VARIANT_BOOL* ok) override;

  std::vector<std::string> calls;
  LONG source;  // the connection's number, named in its answers
  bool failNext = false;
  // The password (in its hexadecimal form) the enterprise system takes.
  std::u16string password = u"7077";
  // How log-on and log-off answer: 0 a result message, 1 never, 2 the
  // session ends instead.
  int answer = 0;
  vx::ComPtr<StructDouble> result;  // the last result object handed out (kept for the test to read)
};

}  // namespace connectortest
