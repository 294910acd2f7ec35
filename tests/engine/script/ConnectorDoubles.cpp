/*
 * Plays external connectors for tests: a database, a host terminal session and an ERP system, all
 * answering through COM methods without a real system behind them. Calls are recorded as plain
 * text lines that a test can compare, and the answers come from fields the test sets beforehand.
 * Refusals are mostly one-shot flags that are cleared as they are used, and usually travel in the
 * error object or an out flag while the method itself returns S_OK. Log-on results are not
 * returned but posted to the window whose handle the caller passes, so the caller has to pump
 * messages to see them. A registration object makes a class factory reachable by ProgID for as
 * long as it lives.
 */
#include "tests/engine/script/ConnectorDoubles.h"

#include <stdexcept>

#include "common/CbyteBuf.h"
#include "common/VarArgs.h"
#include "engine/runtime/CmEnvironment.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "platform/com/Guid.h"

namespace connectortest {

DbDouble* DbDouble::last = nullptr;

namespace {

// DestroyWindow works only on the thread that created the window, so closing is asked for by
// message and carried out here.
LRESULT CALLBACK ConnectionProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kIoMsgClose) {
    DestroyWindow(hwnd);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A null string becomes empty text, so log lines can be built from optional arguments without a
// check at each call.
std::string U8(const WCHAR* s) { return Utf16ToUtf8(s ? s : u""); }

// Copies the elements out, taking each as one byte; a null array or one without data gives an
// empty vector. The caller's array is neither changed nor freed.
std::vector<BYTE> Bytes(SAFEARRAY* a) {
  std::vector<BYTE> out;
  if (!a || !a->pvData) return out;
  auto* p = static_cast<BYTE*>(a->pvData);
  out.assign(p, p + SafeArrayCount(a));
  return out;
}

// An empty vector still gives an array, one of zero elements, and not null. The caller owns the
// result.
SAFEARRAY* Array(const std::vector<BYTE>& b) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(b.size()));
  if (a && !b.empty()) std::copy(b.begin(), b.end(), static_cast<BYTE*>(a->pvData));
  return a;
}

}  // namespace

HWND MakeConnectionWindow() {
  // The static initialiser registers the class on the first call only; registering the same name
  // again would fail.
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ConnectionProc;
    wc.lpszClassName = u"VxTestConnection";
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  // A child of HWND_MESSAGE is never shown and gets no broadcasts, but it does receive posted
  // messages, which is all the connector answers need.
  return CreateWindowExW(0, u"VxTestConnection", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

// Two steps make the factory reachable: the registry maps the ProgID to the class id (library
// "Abc" gives "Abc.ioThread\CLSID"), and the class object registration maps that id to the factory
// within this process. MULTIPLEUSE lets one registration serve repeated creations.
ConnectorRegistration::ConnectorRegistration(const char16_t* library, REFCLSID clsid, IUnknown* factory) {
  std::u16string progId = std::u16string(library) + u".ioThread";
  vx::RegSetString(HKEY_CLASSES_ROOT, (progId + u"\\CLSID").c_str(), nullptr, vx::GuidToString(clsid).c_str());
  CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie);
}

// Revoking ends creation through the factory; the ProgID entry written by the constructor stays in
// the registry.
ConnectorRegistration::~ConnectorRegistration() { CoRevokeClassObject(m_cookie); }

// Parameters of direction output (2), input-output (3) and return value (4)
// receive "<command>:<index>" (the return value 42), as a procedure would set them.
STDMETHODIMP DbDouble::StoredProc(BSTR cmd, LONG type, VARIANT_BOOL prepared, LONG timeout, SAFEARRAY** params,
                                  IDispatch** rs, IDispatch* err, VARIANT_BOOL* ok) {
  *ok = VARIANT_FALSE;
  LONG n = params && *params ? SafeArrayCount(*params) : 0;
  std::string line = "StoredProc " + U8(cmd) + " type " + std::to_string(type) + (prepared ? " prepared" : "") +
                     " timeout " + std::to_string(timeout);
  for (LONG i = 0; i < n; ++i) {
    // The array holds object pointers here, not VARIANTs as in CallSP. The pointer is borrowed
    // from the array, so it is not released.
    IDispatch* p = static_cast<IDispatch**>((*params)->pvData)[i];
    VARIANT dir, value, text;
    VariantInit(&dir);
    VariantInit(&value);
    VariantInit(&text);
    CallByName(p, u"Direction", DISPATCH_PROPERTYGET, {}, &dir);
    CallByName(p, u"Value", DISPATCH_PROPERTYGET, {}, &value);
    // The conversion goes into a second variant, so the value itself stays as read. If it cannot
    // be turned into text, the log shows an empty value.
    VariantChangeType(&text, &value, 0, VT_BSTR);
    line += " [" + std::to_string(dir.lVal) + ":" + U8(text.vt == VT_BSTR ? text.bstrVal : nullptr) + "]";
    // The index counts from 0 and includes input parameters: for command "P" with directions 1, 2
    // and 4, the second parameter receives "P:1" and the third 42.
    if (dir.lVal >= 2 && dir.lVal <= 4) {
      std::vector<VARIANT> args{dir.lVal == 4 ? Long(42) : Text((std::u16string(cmd) + u":" +
                                                                 Utf8ToUtf16(std::to_string(i))).c_str())};
      CallByName(p, u"Value", DISPATCH_PROPERTYPUT, args);
      FreeArgs(args);
    }
    VariantClear(&value);
    VariantClear(&text);
  }
  // The line is logged before the failure check, so a refused call shows up too. By now the output
  // parameters have been set, even for a call that is about to fail.
  calls.push_back(line);
  if (failNext) {
    failNext = false;
    AddError(err, 8, u"procedure failed");
    return S_OK;
  }
  // The caller's previous recordset is released before its pointer is overwritten. In the texts,
  // character 2 separates columns and character 1 separates rows, giving (1, bolt) and (2, nut).
  // The literals are split because a hex escape takes in every hex digit that follows: unsplit,
  // the "b" of "bolt" would become part of the character code.
  if (*rs) (*rs)->Release();
  *rs = new RecordsetDouble(u"ID\x0002NAME", u"1\x0002" u"bolt\x0001" u"2\x0002nut");
  *ok = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP DbDouble::CopyRecordset(IDispatch** rs, BSTR* cols, BSTR* rows) {
  // Only a recordset made by these doubles can be copied, since its texts are read directly. Null
  // or another kind of object gives E_FAIL and leaves both outputs untouched.
  auto* r = rs ? dynamic_cast<RecordsetDouble*>(*rs) : nullptr;
  calls.push_back("CopyRecordset");
  if (!r) return E_FAIL;
  *cols = SysAllocString(r->cols.c_str());
  *rows = SysAllocString(r->rows.c_str());
  return S_OK;
}

// Elements holding "?" are outputs: they receive "<command>:<method>".
STDMETHODIMP DbDouble::CallSP(BSTR cmd, BSTR method, VARIANT_BOOL isFunction, SAFEARRAY** values, BSTR* cols,
                              BSTR* rows, VARIANT* ret, IDispatch* err) {
  LONG n = values && *values ? SafeArrayCount(*values) : 0;
  std::string line = "CallSP " + U8(cmd) + " method '" + U8(method) + "'" + (isFunction ? " function" : "") +
                     " params " + std::to_string(n);
  calls.push_back(line);
  // Unlike StoredProc, a refusal comes before anything is written: the "?" elements, both texts
  // and the return value stay as the caller passed them.
  if (failNext) {
    failNext = false;
    AddError(err, 8, u"procedure failed");
    return S_OK;
  }
  for (LONG i = 0; i < n; ++i) {
    VARIANT& e = static_cast<VARIANT*>((*values)->pvData)[i];
    // Only a string that is exactly "?" counts as an output; other elements keep their value. The
    // old string is cleared before the new one takes its place, or it would leak.
    if (e.vt == VT_BSTR && e.bstrVal && std::u16string(e.bstrVal) == u"?") {
      VariantClear(&e);
      e.vt = VT_BSTR;
      e.bstrVal = SysAllocString((std::u16string(cmd) + u":" + (method ? method : u"")).c_str());
    }
  }
  // Both texts are in-out, so the strings passed in are freed before being replaced. SysFreeString
  // accepts null.
  SysFreeString(*cols);
  SysFreeString(*rows);
  *cols = SysAllocString(u"ID\x0002NAME");
  *rows = SysAllocString(u"1\x0002" u"bolt\x0001" u"2\x0002nut");
  // The caller must pass an initialised variant, because VariantClear acts on the type it finds
  // there.
  VariantClear(ret);
  ret->vt = VT_I4;
  ret->lVal = 7;
  return S_OK;
}

STDMETHODIMP DbDouble::CallEmbedded(BSTR name, SAFEARRAY** schema, SAFEARRAY** params, LONG logState, BSTR logPath,
                                    IDispatch* err, VARIANT_BOOL* ok) {
  *ok = VARIANT_FALSE;
  // The parameter bytes are kept before the failure check, so a test can inspect what was sent
  // even when the call is refused.
  embeddedSent = Bytes(params ? *params : nullptr);
  calls.push_back("CallEmbedded " + U8(name) + " schema " + std::to_string(Bytes(schema ? *schema : nullptr).size()) +
                  " log " + std::to_string(logState) + " " + U8(logPath));
  if (failNext) {
    failNext = false;
    AddError(err, 8, u"Error executing stored procedure");
    return S_OK;
  }
  // With no reply prepared, the caller gets its own parameter array back unchanged. Otherwise that
  // array is destroyed and a new one, owned by the caller, takes its place.
  if (!embeddedReply.empty() && params) {
    SafeArrayDestroy(*params);
    *params = Array(embeddedReply);
  }
  *ok = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP DbDouble::CallSQL(BSTR method, BSTR table, VARIANT_BOOL, SAFEARRAY**, SAFEARRAY**, BSTR* sql, LONG,
                               BSTR, IDispatch* err, VARIANT_BOOL* ok) {
  *ok = VARIANT_FALSE;
  calls.push_back("CallSQL " + U8(method) + " " + U8(table));
  if (failNext) {
    failNext = false;
    AddError(err, 8, u"statement failed");
    return S_OK;
  }
  // The statement returned is just method and table joined by a space, so "Insert" and "Items"
  // give "Insert Items". A refused call returns earlier and keeps the caller's text.
  SysFreeString(*sql);
  *sql = SysAllocString((std::u16string(method ? method : u"") + u" " + (table ? table : u"")).c_str());
  *ok = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP DbDouble::GetBinaryField(BSTR sql, SAFEARRAY** data, IDispatch*) {
  calls.push_back("GetBinaryField " + U8(sql));
  // This lets a test send a C++ exception out of a COM method. It leaves before the data is
  // touched, and the text is not cleared, so later calls throw as well until the test empties it.
  if (!binaryFieldThrows.empty()) throw std::runtime_error(binaryFieldThrows);
  // No prepared field comes back as a null array, not as an array of length zero.
  if (*data) SafeArrayDestroy(*data);
  *data = binaryField.empty() ? nullptr : Array(binaryField);
  return S_OK;
}

STDMETHODIMP DbDouble::SelectList(BSTR sql, LONG maxRows, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL, BSTR* cols,
                                  BSTR* list, IDispatch* err) {
  // The column text is only read here, for the log; the caller's string is left as it was.
  calls.push_back("SelectList " + U8(sql) + " " + std::to_string(maxRows) + " [" + U8(*cols) + "]");
  if (failNext) {
    failNext = false;
    AddError(err, 7, u"no such table");
    return S_OK;
  }
  SysFreeString(*list);
  *list = SysAllocString(listText.c_str());
  return S_OK;
}

STDMETHODIMP DbDouble::SelectRS(BSTR sql, IDispatch** rs, LONG cursor, LONG lock, IDispatch* err, VARIANT_BOOL* ok) {
  calls.push_back("SelectRS " + U8(sql) + " " + std::to_string(cursor) + " " + std::to_string(lock));
  *ok = VARIANT_FALSE;
  if (failNext) {
    failNext = false;
    AddError(err, 7, u"no such table");
    return S_OK;
  }
  // The SQL text picks the result: a statement containing "Counts", matched by case, gets the
  // single value "A" in column "Item"; other statements get empty row text.
  if (*rs) (*rs)->Release();
  *rs = new RecordsetDouble(u"Item", U8(sql).find("Counts") != std::string::npos ? u"A" : u"");
  *ok = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP DbDouble::SetBinaryField(BSTR table, BSTR field, BSTR where, SAFEARRAY** data, IDispatch* err,
                                      VARIANT_BOOL* ok) {
  // Only the number of bytes is logged, not the bytes themselves.
  calls.push_back("SetBinaryField " + U8(table) + " " + U8(field) + " [" + U8(where) + "] " +
                  std::to_string(Bytes(data ? *data : nullptr).size()));
  *ok = VARIANT_FALSE;
  if (failNext) {
    failNext = false;
    AddError(err, 7, u"read-only");
    return S_OK;
  }
  *ok = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP DbDouble::LogOn(LONG notify, BSTR user, BSTR password, BSTR options) {
  // The log tells a null user or password from an empty one, which would otherwise both read as
  // nothing. The options make no such difference.
  calls.push_back("LogOn " + (user ? U8(user) : std::string("(null)")) + " " +
                  (password ? U8(password) : std::string("(null)")) + " [" + U8(options) + "]");
  // A failing result ends the call without a posted answer, so the caller must not wait for one.
  if (FAILED(logOnResult)) return logOnResult;
  // A negative answer means silence, which lets a test exercise the caller's wait. Otherwise the
  // answer is posted and not sent, so it is handled only after this method has returned. The
  // window handle travels as a LONG, as handles fit in 32 bits, and is widened again here.
  if (logOnAnswer >= 0)
    PostMessageW(reinterpret_cast<HWND>(static_cast<LONG_PTR>(notify)), kIoMsgDone, source, logOnAnswer);
  return S_OK;
}

// Uses the same prepared answer as LogOn, but takes no notice of logOnResult.
STDMETHODIMP DbDouble::LogOff(LONG notify) {
  calls.push_back("LogOff");
  if (logOnAnswer >= 0)
    PostMessageW(reinterpret_cast<HWND>(static_cast<LONG_PTR>(notify)), kIoMsgDone, source, logOnAnswer);
  return S_OK;
}

STDMETHODIMP DbDouble::BeginTrans(IDispatch*, VARIANT_BOOL, VARIANT_BOOL* ok) {
  calls.push_back("BeginTrans");
  inTrans = true;
  // The transaction works on a copy of the queues, so nothing it moves shows in the committed set
  // before CommitTrans. Beginning again without a commit starts over from the committed queues.
  pending = queues;
  *ok = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP DbDouble::CommitTrans(IDispatch* err, VARIANT_BOOL) {
  calls.push_back("CommitTrans");
  // A refused commit leaves the queues as they were before BeginTrans, and the refusal is visible
  // only in the error object. The transaction ends either way, so its changes cannot be committed
  // by a second try.
  if (failCommit) {
    failCommit = false;
    AddError(err, 7, u"commit refused");
  } else if (inTrans) {
    queues = pending;
  }
  inTrans = false;
  return S_OK;
}

STDMETHODIMP DbDouble::RollbackTrans(IDispatch*, VARIANT_BOOL) {
  calls.push_back("RollbackTrans");
  // The working copy is not cleared, but it is not read again until BeginTrans has overwritten it:
  // outside a transaction the queue methods use the committed set.
  inTrans = false;
  return S_OK;
}

STDMETHODIMP DbDouble::ReleaseObjects() {
  calls.push_back("ReleaseObjects");
  return S_OK;
}

STDMETHODIMP DbDouble::tmMoveQueueSource(BSTR queue, SAFEARRAY** data, VARIANT_BOOL* ok) {
  calls.push_back("tmMoveQueueSource " + U8(queue));
  // This must be a reference: the queue is emptied in place below, and a copy would lose that
  // change.
  auto& tables = inTrans ? pending : queues;
  *ok = VARIANT_FALSE;
  auto it = tables.find(queue ? queue : u"");
  // An unknown queue is reported through the flag and not created. The HRESULT stays S_OK, so
  // callers have to look at the flag.
  if (it == tables.end()) return S_OK;
  if (*data) SafeArrayDestroy(*data);
  *data = Array(it->second);
  // The whole content moves at once, but the queue itself remains, so taking from it again
  // succeeds with an empty array.
  it->second.clear();
  *ok = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP DbDouble::tmMoveQueueDest(BSTR queue, SAFEARRAY** data, VARIANT_BOOL* ok) {
  calls.push_back("tmMoveQueueDest " + U8(queue));
  auto& tables = inTrans ? pending : queues;
  *ok = VARIANT_FALSE;
  auto it = tables.find(queue ? queue : u"");
  // The queue named in failQueueDest refuses each time, as the name is not cleared after use. A
  // test can so let the source step succeed and the destination step fail, then check that a
  // rollback restores the source.
  if (it == tables.end() || U8(queue) == failQueueDest) return S_OK;
  // Data is appended: moving bytes 1, 2 into a queue holding 9 leaves 9, 1, 2.
  for (BYTE b : Bytes(data ? *data : nullptr)) it->second.push_back(b);
  *ok = VARIANT_TRUE;
  return S_OK;
}

}  // namespace connectortest

namespace connectortest {

SessionDouble* SessionDouble::last = nullptr;

namespace {
// Accepts a null target, and writes VARIANT_TRUE, which is -1, where a plain bool conversion would
// give 1.
void Flag(VARIANT_BOOL* out, bool v) {
  if (out) *out = v ? VARIANT_TRUE : VARIANT_FALSE;
}
// Frees the string already there, so the target must hold null or a valid BSTR, never an
// uninitialised pointer.
void Put(BSTR* out, const std::u16string& text) {
  SysFreeString(*out);
  *out = SysAllocString(text.c_str());
}
}  // namespace

// Looks only at the first name and compares it by case. The ids given out here are the ones
// ConnectorInvoke switches on.
HRESULT ConnectorNames(LPOLESTR* names, DISPID* id) {
  std::u16string n = names[0];
  *id = n == u"ConnOpen" ? 1 : n == u"ConnTest" ? 2 : n == u"InitScreens" ? 3 : DISPID_UNKNOWN;
  return *id == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
}

HRESULT ConnectorInvoke(DISPID id, DISPPARAMS* p) {
  if (!p || p->cArgs < 1) return S_OK;
  // Automation passes arguments in reverse order, so element 0 is the last argument of the call.
  VARIANT* arg = VarDeref(&p->rgvarg[0]);
  if (!arg) return S_OK;
  // An argument that refers to a LONG is written through, which changes the caller's variable;
  // anything else is cleared and made a LONG itself. The test for id 2 does the same with a
  // Boolean. Id 3 is accepted and has no effect.
  if (id == 1) {
    if (arg->vt == (VT_I4 | VT_BYREF)) *arg->plVal = kIoStateOpen;
    else VariantClear(arg), arg->vt = VT_I4, arg->lVal = kIoStateOpen;
  } else if (id == 2) {
    if (arg->vt == (VT_BOOL | VT_BYREF)) *arg->pboolVal = VARIANT_TRUE;
    else VariantClear(arg), arg->vt = VT_BOOL, arg->boolVal = VARIANT_TRUE;
  }
  return S_OK;
}

// The gate that SendCTRL, SendKey, SendText and SetCursor pass first; they act and log only when
// it returns true. With busyAsks at 2, two calls are refused as not processed and the third goes
// through. A prepared error also returns false, but there the input counts as processed, so the
// caller sees an error and not a busy host.
bool SessionDouble::Take(LONG notify, LONG* error, VARIANT_BOOL* noInput, VARIANT_BOOL* processed) {
  if (busyAsks > 0) {
    // Ready again, it says, yet it refuses: the host's answer takes a while.
    --busyAsks;
    ++refused;
    Flag(processed, false);
    Flag(noInput, false);
    *error = 0;
    // Each refusal posts a ready message, so a caller that waits for it tries again and uses up
    // the remaining refusals.
    PostMessageW(reinterpret_cast<HWND>(static_cast<LONG_PTR>(notify)), EngineMessage(kSysMsgHostInputReady), 0, 0);
    // Under the virtual clock no time passes by itself, so each refusal moves it on; a caller's
    // time limit can then run out.
    if (vx::IsVirtualClock()) vx::AdvanceClock(50);
    return false;
  }
  Flag(processed, true);
  Flag(noInput, false);
  *error = nextError;
  // The error applies to one input only; the next one succeeds unless the test sets it again.
  nextError = 0;
  return *error == 0;
}

STDMETHODIMP SessionDouble::ConnPing(VARIANT_BOOL* ok) {
  log.push_back("ping");
  Flag(ok, true);
  return S_OK;
}
STDMETHODIMP SessionDouble::ConnTest(VARIANT_BOOL* open) {
  Flag(open, true);
  return S_OK;
}
STDMETHODIMP SessionDouble::FindScreen(LONG, VARIANT_BOOL* found, BSTR* id, VARIANT_BOOL* processed) {
  Flag(processed, true);
  Flag(found, !current.empty());
  Put(id, current);
  return S_OK;
}
STDMETHODIMP SessionDouble::FindText(LONG, BSTR text, SHORT, SHORT, VARIANT_BOOL* found, SHORT* col, SHORT* row,
                                     VARIANT_BOOL* processed) {
  Flag(processed, true);
  // A screen is one string without line breaks, so a match is always in row 1, with the column
  // counted from 1: offset 4 gives column 5. Without a match, column and row keep the caller's
  // values.
  size_t at = screens[current].find(text ? text : u"");
  Flag(found, at != std::u16string::npos);
  if (at != std::u16string::npos) *col = static_cast<SHORT>(at + 1), *row = 1;
  return S_OK;
}
STDMETHODIMP SessionDouble::ForceReset(LONG, IUnknown*) {
  log.push_back("reset");
  // Only the screen changes; text typed so far and the cursor position are kept.
  current = menu;
  return S_OK;
}
STDMETHODIMP SessionDouble::GetArea(LONG, SHORT, SHORT, SHORT, SHORT, VARIANT_BOOL, VARIANT_BOOL append, BSTR* text,
                                    VARIANT_BOOL* processed) {
  Flag(processed, true);
  // The position and size asked for play no part: the whole screen text is returned. The old text
  // is copied into the new string before Put frees it, which is what makes appending work.
  Put(text, (append && *text ? std::u16string(*text) : u"") + screens[current]);
  return S_OK;
}
// Attribute 5 and colours 16 and 3 everywhere: as the connector counts them.
STDMETHODIMP SessionDouble::GetAttr(LONG, SHORT, SHORT, SHORT* attr, SHORT* back, SHORT* fore,
                                    VARIANT_BOOL* processed) {
  Flag(processed, true);
  *attr = 5;
  *back = 3;
  *fore = 16;
  return S_OK;
}
STDMETHODIMP SessionDouble::GetCursor(LONG, SHORT* col, SHORT* row, VARIANT_BOOL* processed) {
  Flag(processed, true);
  *col = cursorCol;
  *row = cursorRow;
  return S_OK;
}
STDMETHODIMP SessionDouble::GetText(LONG, SHORT col, SHORT, SHORT length, BSTR* text, VARIANT_BOOL* processed) {
  Flag(processed, true);
  std::u16string s = screens[current];
  // Columns count from 1, and 0 or less is taken as the first: on "ABCDEF", column 3 with length 2
  // gives "CD". A start beyond the end gives empty text, and a length that is too long is cut at
  // the end.
  size_t from = col > 0 ? static_cast<size_t>(col - 1) : 0;
  Put(text, from < s.size() ? s.substr(from, static_cast<size_t>(length)) : u"");
  return S_OK;
}
STDMETHODIMP SessionDouble::IsScreen(LONG, BSTR id, VARIANT_BOOL* match, VARIANT_BOOL* processed) {
  Flag(processed, true);
  Flag(match, id && current == id);
  log.push_back("is " + Utf16ToUtf8(id ? id : u""));
  return S_OK;
}
STDMETHODIMP SessionDouble::SendCTRL(LONG notify, SHORT ch, LONG* error, VARIANT_BOOL* noInput, VARIANT_BOOL* processed) {
  if (Take(notify, error, noInput, processed)) log.push_back("ctrl " + std::to_string(ch));
  return S_OK;
}
STDMETHODIMP SessionDouble::SendKey(LONG notify, SHORT key, LONG* error, VARIANT_BOOL* noInput, VARIANT_BOOL* processed) {
  // A refused key returns before the typed text is cleared, so repeating the key still finds its
  // route.
  if (!Take(notify, error, noInput, processed)) return S_OK;
  log.push_back("key " + std::to_string(key));
  // The next screen depends on the present screen, the text typed since the last accepted key and
  // the key number: screen "Main", text "1" and key 13 look up "Main|1|13". Without a route the
  // screen stays, but the typed text is cleared all the same.
  auto it = routes.find(current + u"|" + typed + u"|" + Utf8ToUtf16(std::to_string(key)));
  if (it != routes.end()) current = it->second;
  typed.clear();
  return S_OK;
}
STDMETHODIMP SessionDouble::SendText(LONG notify, BSTR text, LONG* error, VARIANT_BOOL* noInput, VARIANT_BOOL* processed) {
  if (!Take(notify, error, noInput, processed)) return S_OK;
  log.push_back("text " + Utf16ToUtf8(text ? text : u""));
  // Text adds up over several calls: "12" and then "3" count as "123" when the next key looks for
  // its route.
  typed += text ? text : u"";
  return S_OK;
}
STDMETHODIMP SessionDouble::SetCursor(LONG notify, SHORT col, SHORT row, LONG* error, VARIANT_BOOL* noInput,
                                      VARIANT_BOOL* processed) {
  if (!Take(notify, error, noInput, processed)) return S_OK;
  log.push_back("cursor " + std::to_string(col) + "," + std::to_string(row));
  cursorCol = col;
  cursorRow = row;
  return S_OK;
}
STDMETHODIMP SessionDouble::WaitForCondition(LONG, LONG command, SHORT col, SHORT row, BSTR text,
                                             VARIANT_BOOL* passed) {
  log.push_back("wait " + std::to_string(command) + " " + Utf16ToUtf8(text ? text : u""));
  std::u16string t = text ? text : u"";
  // The condition is judged at once, without waiting. Waiting for the host always passes, and an
  // unknown command fails.
  bool ok = command == kSmWaitText     ? screens[current].find(t) != std::u16string::npos
            : command == kSmWaitScreen ? current == t
            : command == kSmWaitCursor ? cursorCol == col && cursorRow == row
                                       : command == kSmWaitHost;
  ++waits;
  // The count runs over all waits, whatever their command. With passAfter at 3, the third wait and
  // every later one pass even if their condition does not hold; 0 turns this off.
  Flag(passed, ok || (passAfter > 0 && waits >= passAfter));
  return S_OK;
}
STDMETHODIMP SessionDouble::GetMenu(BSTR* m) {
  Put(m, menu);
  return S_OK;
}
STDMETHODIMP SessionDouble::SetMenu(BSTR m) {
  menu = m ? m : u"";
  log.push_back("menu " + Utf16ToUtf8(menu));
  return S_OK;
}
STDMETHODIMP SessionDouble::GetUserInfo(BSTR* u, BSTR* p) {
  Put(u, user);
  Put(p, password);
  return S_OK;
}
STDMETHODIMP SessionDouble::SetUserInfo(BSTR u, BSTR p) {
  user = u ? u : u"";
  password = p ? p : u"";
  return S_OK;
}
// Texts come back with "!" appended, numbers one higher; a short reply claims more values than it holds.
STDMETHODIMP SessionDouble::CallMacro(BSTR name, SAFEARRAY** blob, LONG* result) {
  CbyteBuf in, out;
  if (*blob && SafeArrayCount(*blob) > 0) in.SetData((*blob)->pvData, SafeArrayCount(*blob));
  // Keeps the request exactly as it arrived, so a test can check its encoding as well as its
  // values.
  macroSent.assign(in.GetBuffer(), in.GetBuffer() + in.GetLength());
  // The request is a 16-bit count followed by that many variants, and the reply is built the same
  // way.
  LONG n = in.ReadShort(0);
  log.push_back("macro " + Utf16ToUtf8(name ? name : u"") + " " + std::to_string(n));
  // For a request of 2 values, a short reply announces 9 but still carries 2, which tests how the
  // reader copes with running out of data.
  out.WriteShort(shortReply ? n + 7 : n);
  for (LONG i = 0; i < n; ++i) {
    VARIANT v;
    VariantInit(&v);
    in.ReadVariant(&v);
    if (v.vt == VT_BSTR) {
      std::u16string t = std::u16string(v.bstrVal ? v.bstrVal : u"") + u"!";
      VariantClear(&v);
      v.vt = VT_BSTR;
      v.bstrVal = SysAllocString(t.c_str());
    } else if (v.vt == VT_I2 || v.vt == VT_I4) {
      // Widening to 32 bits comes before the increment, so a short 32767 returns as 32768 and does
      // not wrap. Short values therefore come back with the type VT_I4; types other than text and
      // these two integers return unchanged.
      VariantChangeType(&v, &v, 0, VT_I4);
      ++v.lVal;
    }
    out.WriteVariant(&v);
    VariantClear(&v);
  }
  // The request array is freed only now that all its values have been read, and the reply that
  // replaces it belongs to the caller.
  SafeArrayDestroy(*blob);
  *blob = out.ToSafeArray();
  *result = 8;
  return S_OK;
}

std::vector<BYTE> SessionDouble::ScreenStream() const {
  std::vector<BYTE> out = {6, 80, 24, 1, 1, 8, 0, 0, 0, 7, 1};
  // A lookup with find is needed in a const method and adds no entry for an unknown name; such a
  // screen yields the fixed header and the closing zero alone.
  auto it = screens.find(current);
  if (it != screens.end())
    for (char16_t c : it->second) out.push_back(static_cast<BYTE>(c));
  out.push_back(0);
  return out;
}

namespace {
// Shared by CaptureScreen and ScrapeSession. The result code is returned whatever was handed out,
// so a test can combine a failing code with a filled array.
HRESULT HandScreen(SessionDouble& s, SAFEARRAY** screen) {
  if (s.handOdd) {
    *screen = s.oddScreen;
    // Ownership of the prepared array passes to the caller, so the pointer is dropped here to keep
    // it from being freed twice. A second request gets null unless the test sets a new one.
    s.oddScreen = nullptr;
  } else {
    std::vector<BYTE> bytes = s.ScreenStream();
    CbyteBuf buf;
    buf.SetData(bytes.data(), static_cast<LONG>(bytes.size()));
    *screen = buf.ToSafeArray();
  }
  return s.screenResult;
}
}  // namespace

STDMETHODIMP SessionDouble::CaptureScreen(SAFEARRAY** screen) {
  log.push_back("capture");
  return HandScreen(*this, screen);
}
STDMETHODIMP SessionDouble::ScrapeSession(LONG, SAFEARRAY** screen) {
  log.push_back("scrape");
  return HandScreen(*this, screen);
}
STDMETHODIMP SessionDouble::StopScraping() {
  log.push_back("stop scraping");
  return S_OK;
}

}  // namespace connectortest

namespace connectortest {

ErpDouble* ErpDouble::last = nullptr;

namespace {
// Writes the bytes as decimal numbers with spaces between: 1, 0, 3 gives "1 0 3". A null path
// gives empty text.
std::string Path(SAFEARRAY** path) {
  std::string out;
  LONG n = path && *path ? SafeArrayCount(*path) : 0;
  for (LONG i = 0; i < n; ++i) out += (i ? " " : "") + std::to_string(static_cast<BYTE*>((*path)->pvData)[i]);
  return out;
}
}  // namespace

// Cells read "<path bytes>"; every table has 4 rows.
STDMETHODIMP StructDouble::GetField(IDispatch*, SAFEARRAY** path, BSTR* value) {
  asked.push_back("field " + Path(path));
  SysFreeString(*value);
  *value = SysAllocString(Utf8ToUtf16("cell " + Path(path)).c_str());
  return S_OK;
}
STDMETHODIMP StructDouble::RowCount(IDispatch*, SAFEARRAY** path, LONG* count) {
  asked.push_back("rows " + Path(path));
  *count = 4;
  return S_OK;
}

STDMETHODIMP ErpDouble::TranBegin(IDispatch* err, VARIANT_BOOL* ok) {
  calls.push_back("begin");
  *ok = failNext ? VARIANT_FALSE : VARIANT_TRUE;
  if (failNext) AddError(err, 3, u"begin refused");
  // Cleared last, because the flag and the error object above both depend on it. SelectArray uses
  // the same flag, so whichever of the two is called first takes the failure.
  failNext = false;
  return S_OK;
}
STDMETHODIMP ErpDouble::TranCommit(VARIANT_BOOL hard, IDispatch*, VARIANT_BOOL* ok) {
  calls.push_back(std::string("commit") + (hard ? " hard" : ""));
  *ok = VARIANT_TRUE;
  return S_OK;
}
STDMETHODIMP ErpDouble::TranRollback(VARIANT_BOOL hard, IDispatch*, VARIANT_BOOL* ok) {
  calls.push_back(std::string("rollback") + (hard ? " hard" : ""));
  *ok = VARIANT_TRUE;
  return S_OK;
}
namespace {
// The quotes tell an empty string, shown as '', from a null one, shown as null.
std::string Quoted(BSTR b) { return b ? "'" + Utf16ToUtf8(b) + "'" : "null"; }
}  // namespace

STDMETHODIMP ErpDouble::LogOn(LONG notify, BSTR user, BSTR pwd, BSTR options) {
  calls.push_back("logon " + Quoted(user) + " " + Quoted(pwd) + " " + Quoted(options));
  // A null password is never accepted, whatever password the test has set.
  bool accepted = pwd && password == pwd;
  HWND window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(notify));
  // Answer 0 posts the log-on result, 1 or 0 by the password, and answer 2 posts the end of the
  // session instead. With other values nothing is posted and the caller goes on waiting.
  if (answer == 0) PostMessageW(window, EngineMessage(kSysMsgConnectorResult), source, accepted ? 1 : 0);
  if (answer == 2) PostMessageW(window, EngineMessage(kSysMsgEndSession), 0, 0);
  return S_OK;
}
STDMETHODIMP ErpDouble::LogOff(LONG notify) {
  calls.push_back("logoff");
  HWND window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(notify));
  // Logging off reports success without looking at the password.
  if (answer == 0) PostMessageW(window, EngineMessage(kSysMsgConnectorResult), source, 1);
  if (answer == 2) PostMessageW(window, EngineMessage(kSysMsgEndSession), 0, 0);
  return S_OK;
}
STDMETHODIMP ErpDouble::GetConnection(IDispatch** conn) {
  calls.push_back("connection");
  *conn = new RecordsetDouble(u"ERP", u"");
  return S_OK;
}

STDMETHODIMP ErpDouble::SelectList(BSTR sql, LONG maxRows, VARIANT_BOOL allCols, VARIANT_BOOL, VARIANT_BOOL scale,
                                   BSTR* cols, BSTR* list, IDispatch*) {
  // The flags appear in the log only when set. A prepared failure is not used up here and stays
  // for TranBegin or SelectArray.
  calls.push_back("list " + Utf16ToUtf8(sql ? sql : u"") + " " + std::to_string(maxRows) + (allCols ? " all" : "") +
                  (scale ? " scaled" : ""));
  *cols = SysAllocString(u"ITEM");
  *list = SysAllocString(u"A1\x0002" u"Bolt");
  return S_OK;
}
STDMETHODIMP ErpDouble::SelectArray(BSTR sql, BSTR* cols, BSTR* rows, IDispatch* err) {
  calls.push_back("array " + Utf16ToUtf8(sql ? sql : u""));
  if (failNext) {
    failNext = false;
    AddError(err, 9, u"select failed");
    return S_OK;
  }
  *cols = SysAllocString(u"ITEM\x0002QTY");
  *rows = SysAllocString(u"A1\x0002" u"5");
  return S_OK;
}
STDMETHODIMP ErpDouble::CallEmbedded(BSTR name, SAFEARRAY**, SAFEARRAY** params, IDispatch** out, LONG level, BSTR,
                                     IDispatch*, VARIANT_BOOL* ok) {
  calls.push_back("call " + Utf16ToUtf8(name ? name : u"") + " level " + std::to_string(level) + " params " +
                  std::to_string(params && *params ? SafeArrayCount(*params) : 0));
  // The double keeps a reference of its own next to the one added for the caller, so a test can
  // still read what was asked of the structure after the caller has let go of it. The next call
  // replaces it.
  result = vx::ComPtr<StructDouble>::Adopt(new StructDouble());
  *out = result.Get();
  (*out)->AddRef();
  *ok = VARIANT_TRUE;
  return S_OK;
}

}  // namespace connectortest
