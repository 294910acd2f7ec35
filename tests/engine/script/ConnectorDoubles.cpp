#include "tests/engine/script/ConnectorDoubles.h"

#include "common/VarArgs.h"
#include "platform/base/Utf16.h"
#include "platform/com/Guid.h"

namespace connectortest {

DbDouble* DbDouble::last = nullptr;

namespace {

LRESULT CALLBACK ConnectionProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kIoMsgClose) {
    DestroyWindow(hwnd);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

std::string U8(const WCHAR* s) { return Utf16ToUtf8(s ? s : u""); }

std::vector<BYTE> Bytes(SAFEARRAY* a) {
  std::vector<BYTE> out;
  if (!a || !a->pvData) return out;
  auto* p = static_cast<BYTE*>(a->pvData);
  out.assign(p, p + SafeArrayCount(a));
  return out;
}

SAFEARRAY* Array(const std::vector<BYTE>& b) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(b.size()));
  if (a && !b.empty()) std::copy(b.begin(), b.end(), static_cast<BYTE*>(a->pvData));
  return a;
}

}  // namespace

HWND MakeConnectionWindow() {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ConnectionProc;
    wc.lpszClassName = u"VxTestConnection";
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  return CreateWindowExW(0, u"VxTestConnection", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

ConnectorRegistration::ConnectorRegistration(const char16_t* library, REFCLSID clsid, IUnknown* factory) {
  std::u16string progId = std::u16string(library) + u".ioThread";
  vx::RegSetString(HKEY_CLASSES_ROOT, (progId + u"\\CLSID").c_str(), nullptr, vx::GuidToString(clsid).c_str());
  CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie);
}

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
    IDispatch* p = static_cast<IDispatch**>((*params)->pvData)[i];
    VARIANT dir, value, text;
    VariantInit(&dir);
    VariantInit(&value);
    VariantInit(&text);
    CallByName(p, u"Direction", DISPATCH_PROPERTYGET, {}, &dir);
    CallByName(p, u"Value", DISPATCH_PROPERTYGET, {}, &value);
    VariantChangeType(&text, &value, 0, VT_BSTR);
    line += " [" + std::to_string(dir.lVal) + ":" + U8(text.vt == VT_BSTR ? text.bstrVal : nullptr) + "]";
    if (dir.lVal >= 2 && dir.lVal <= 4) {
      std::vector<VARIANT> args{dir.lVal == 4 ? Long(42) : Text((std::u16string(cmd) + u":" +
                                                                 Utf8ToUtf16(std::to_string(i))).c_str())};
      CallByName(p, u"Value", DISPATCH_PROPERTYPUT, args);
      FreeArgs(args);
    }
    VariantClear(&value);
    VariantClear(&text);
  }
  calls.push_back(line);
  if (failNext) {
    failNext = false;
    AddError(err, 8, u"procedure failed");
    return S_OK;
  }
  if (*rs) (*rs)->Release();
  *rs = new RecordsetDouble(u"ID\x0002NAME", u"1\x0002" u"bolt\x0001" u"2\x0002nut");
  *ok = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP DbDouble::CopyRecordset(IDispatch** rs, BSTR* cols, BSTR* rows) {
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
  if (failNext) {
    failNext = false;
    AddError(err, 8, u"procedure failed");
    return S_OK;
  }
  for (LONG i = 0; i < n; ++i) {
    VARIANT& e = static_cast<VARIANT*>((*values)->pvData)[i];
    if (e.vt == VT_BSTR && e.bstrVal && std::u16string(e.bstrVal) == u"?") {
      VariantClear(&e);
      e.vt = VT_BSTR;
      e.bstrVal = SysAllocString((std::u16string(cmd) + u":" + (method ? method : u"")).c_str());
    }
  }
  SysFreeString(*cols);
  SysFreeString(*rows);
  *cols = SysAllocString(u"ID\x0002NAME");
  *rows = SysAllocString(u"1\x0002" u"bolt\x0001" u"2\x0002nut");
  VariantClear(ret);
  ret->vt = VT_I4;
  ret->lVal = 7;
  return S_OK;
}

STDMETHODIMP DbDouble::CallEmbedded(BSTR name, SAFEARRAY** schema, SAFEARRAY** params, LONG logState, BSTR logPath,
                                    IDispatch* err, VARIANT_BOOL* ok) {
  *ok = VARIANT_FALSE;
  embeddedSent = Bytes(params ? *params : nullptr);
  calls.push_back("CallEmbedded " + U8(name) + " schema " + std::to_string(Bytes(schema ? *schema : nullptr).size()) +
                  " log " + std::to_string(logState) + " " + U8(logPath));
  if (failNext) {
    failNext = false;
    AddError(err, 8, u"Error executing stored procedure");
    return S_OK;
  }
  if (!embeddedReply.empty() && params) {
    SafeArrayDestroy(*params);
    *params = Array(embeddedReply);
  }
  *ok = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP DbDouble::GetBinaryField(BSTR sql, SAFEARRAY** data, IDispatch*) {
  calls.push_back("GetBinaryField " + U8(sql));
  if (*data) SafeArrayDestroy(*data);
  *data = binaryField.empty() ? nullptr : Array(binaryField);
  return S_OK;
}

}  // namespace connectortest
