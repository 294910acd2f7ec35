/*
 * Opens one ADO connection from a connection record, runs statements and transactions on it, and
 * hands out the engine's other objects. Open takes the connection string, user and password out of
 * the record and keeps the password in m_secret, so that Scrub can mask it in later texts. A
 * connection that failed to open stays in m_pConnection until the next Open or Close, so a
 * non-null pointer does not mean an open connection: its errors can still be read. GetError reads
 * them one by one, with its place kept in m_bWalking and m_nNextError.
 */
#include "data/CADOConn.h"

#include "common/Check.h"
#include "data/CADOCommand.h"
#include "data/CADORecordset.h"
#include "data/CDBConnRecord.h"
#include "platform/base/Utf16.h"
#include "platform/registry/Registry.h"

namespace {

constexpr const WCHAR* kAceProvider = u"Microsoft.ACE.OLEDB.12.0";

// The default value of a key under HKEY_CLASSES_ROOT; empty when unreadable.
CstrBuf ClassesRootDefault(const WCHAR* key) {
  CstrBuf out;
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return out;
  WCHAR value[512] = {};
  // A REG_SZ may be stored without its terminator, so the query may fill only 511 of the 512
  // zeroed characters. A longer value fails the query and gives an empty text.
  DWORD type = 0, bytes = sizeof(value) - sizeof(WCHAR);  // at most 1,024 bytes, always terminated
  if (RegQueryValueExW(h, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(value), &bytes) == ERROR_SUCCESS &&
      type == REG_SZ)
    out.SetText(value);
  RegCloseKey(h);
  return out;
}

std::u16string Replaced(std::u16string text, const std::u16string& secret) {
  // An empty secret would be found at every position, and the loop would never end.
  if (secret.empty()) return text;
  // The search goes on behind the four asterisks: with the secret "*", "a*b" becomes "a****b" and
  // the mask is not matched again.
  for (size_t at = text.find(secret); at != std::u16string::npos; at = text.find(secret, at + 4))
    text.replace(at, secret.size(), u"****");
  return text;
}

}  // namespace

CADOConn::CADOConn() : m_nNextError(0), m_bWalking(false) {}

CADOConn::~CADOConn() {
  Close();
  m_strConnText.Empty();
  m_pConnection.Reset();
}

// The new object belongs to the caller; nothing here keeps it. An exception, such as one for lack
// of memory, becomes a null, as in the three methods below.
CDBCatalog* CADOConn::CreateCatalog() {
  try {
    return new CADOCatalog();
  } catch (...) {
    return nullptr;
  }
}

CDBCommand* CADOConn::CreateCommand() {
  try {
    return new CADOCommand();
  } catch (...) {
    return nullptr;
  }
}

CDBRecordset* CADOConn::CreateRecordset() {
  try {
    return new CADORecordset();
  } catch (...) {
    return nullptr;
  }
}

CDBSchema* CADOConn::CreateSchema() {
  try {
    return new CADOSchema();
  } catch (...) {
    return nullptr;
  }
}

void CADOConn::ClearErrors(bool all) {
  m_bWalking = false;
  m_nNextError = 0;
  if (all && m_pConnection) m_pConnection->ClearErrors();
}

std::u16string CADOConn::Scrub(const std::u16string& text) const { return Replaced(text, m_secret); }

bool CADOConn::Close() {
  return vx::Guard(m_strError, u"CADOConn::Close", [&] {
    // Has to come before the Reset below, since it drops ADO's errors through m_pConnection.
    ClearErrors(true);
    if (m_pConnection) {
      m_pConnection->Close();
      m_pConnection.Reset();
    }
    m_bOpen = 0;
    return true;
  });
}

void CADOConn::FindAceProvider(CstrBuf& record) {
  CDBConnRecord rec(record.GetBuffer());
  CstrBuf provider;
  rec.GetField(CDBConnRecord::kProvider, provider);
  if (!provider.Contains(kAceProvider, 0, true)) return;
  CstrBuf clsid = ClassesRootDefault(u"Microsoft.ACE.OLEDB.12.0\\CLSID");
  CstrBuf server;
  // The ProgID leads to the CLSID, and the CLSID to the path of the server DLL. When a key is
  // missing, server stays empty and the record is left as it is.
  if (!clsid.IsEmpty()) {
    CstrBuf key;
    key.Format(u"CLSID\\%s\\InprocServer32", clsid.GetBuffer());
    server = ClassesRootDefault(key.GetBuffer());
  }
  // The 32-bit build cannot serve this program: the string is not offered to it.
  if (server.Contains(u"(x86)", 0, true)) {
    rec.SetField(CDBConnRecord::kConnectionText, u"");
    record.SetText(rec.GetText());
  }
}

bool CADOConn::Open(CstrBuf record) {
  return vx::Guard(m_strError, u"CADOConn::Open", [&] {
    ExpandFolderMacros(record);
    FindAceProvider(record);
    Close();
    m_strError.Empty();
    vx::ado::Connection* created = new (std::nothrow) vx::ado::Connection();
    if (!created) {
      m_strError.Format(u"Connection CreateInstance failed; error: %x", static_cast<unsigned>(GetLastError()));
      return false;
    }
    m_pConnection.Attach(created);
    CDBConnRecord rec(record.GetBuffer());
    rec.GetField(CDBConnRecord::kConnectionText, m_strConnText);
    CstrBuf user, password;
    // With this flag set, user and password stay empty; m_secret is then empty too and Scrub
    // changes nothing.
    if (!rec.GetBool(CDBConnRecord::kReserved)) {
      rec.GetField(CDBConnRecord::kUserId, user);
      rec.GetPassword(password);  // an odd or non-hex field gives an empty password
    }
    // Set before the connection is tried, because the provider's text about a failed open may
    // repeat the password.
    m_secret.assign(password.GetText(), static_cast<size_t>(password.GetLength()));
    HRESULT hr = m_pConnection->Open(m_strConnText.GetText(), user.GetText(), password.GetText(), 0);
    if (hr == S_OK) {
      m_nDialect = rec.GetSubtype();
      m_bOpen = 1;
      return true;
    }
    LONG native = 0, code = 0;
    CstrBuf text;
    // Read at once, while the list holds the errors of this attempt. A caller can walk the same
    // list again with first = true.
    GetError(true, native, code, text);
    std::u16string shown = vx::ado::MaskConnectionString(m_strConnText.GetText());
    m_strError.Format(u"Connection open failed; error: %x - %s\r\nConnStr: %s", static_cast<unsigned>(code),
                      text.GetText(), Scrub(shown).c_str());
    return false;
  });
}

bool CADOConn::Create(bool, CstrBuf record) {
  return vx::Guard(m_strError, u"CADOConn::Create", [&] {
    // Open works on this copy, so record still has its unexpanded text for the steps after a
    // failure.
    CstrBuf copy(record);
    if (Open(copy)) return true;
    // The string that will open the new database also names it; its folder
    // macros are expanded as an open expands them.
    ExpandFolderMacros(record);
    CDBConnRecord rec(record.GetBuffer());
    CstrBuf text;
    rec.GetField(CDBConnRecord::kConnectionText, text);
    std::vector<vx::ado::Error> ignored;
    // The result and its errors are not used: the second Open decides, and its error text is the
    // one the caller sees.
    vx::ado::Connection::CreateDatabase(text.GetText(), ignored);
    CstrBuf fresh(record);
    return Open(fresh);
  });
}

bool CADOConn::BeginTrans() {
  return m_pConnection && vx::Guard(m_strError, u"CADOConn::BeginTrans",
                                    [&] { return m_pConnection->BeginTrans(nullptr) == S_OK; });
}

bool CADOConn::CommitTrans() {
  return m_pConnection &&
         vx::Guard(m_strError, u"CADOConn::CommitTrans", [&] { return m_pConnection->CommitTrans() == S_OK; });
}

bool CADOConn::RollbackTrans() {
  return m_pConnection &&
         vx::Guard(m_strError, u"CADOConn::RollbackTrans", [&] { return m_pConnection->RollbackTrans() == S_OK; });
}

bool CADOConn::Execute(const WCHAR* sql) {
  return m_pConnection && vx::Guard(m_strError, u"CADOConn::Execute", [&] {
           // Ends a walk over older errors without emptying ADO's list; GetError answers false
           // until it is called with first = true.
           ClearErrors(false);
           return m_pConnection->Execute(sql, nullptr, vx::ado::adCmdText | vx::ado::adExecuteNoRecords, nullptr) ==
                  S_OK;
         });
}

// The caller gets its own reference and has to release it. On failure *provider is null.
bool CADOConn::GetProviderObject(IUnknown** provider) {
  if (!provider) return false;
  *provider = nullptr;
  if (!m_pConnection) return false;
  *provider = static_cast<vx::ado::IAdoObject*>(m_pConnection.Get());
  (*provider)->AddRef();
  return true;
}

bool CADOConn::GetDBMSName(CstrBuf& name) {
  name.Empty();
  if (!m_pConnection) return false;
  return vx::Guard(m_strError, u"CADOConn::GetDBMSName", [&] {
    // The member holds the property's raw value and keeps it until the next call, so it is freed
    // before it is filled again.
    VariantClear(&m_varSpare);
    VARIANT text;
    VariantInit(&text);
    if (m_pConnection->GetProperty(u"DBMS Name", &m_varSpare) == S_OK &&
        SUCCEEDED(VariantChangeType(&text, &m_varSpare, 0, VT_BSTR)))
      name.SetText(std::u16string_view(text.bstrVal ? text.bstrVal : u"", SysStringLen(text.bstrVal)));
    VariantClear(&text);
    return !name.IsEmpty();
  });
}

// With two errors in the list, first = true gives the first, the next call with false gives the
// second, and a further one answers false with both codes 0 and an empty text.
bool CADOConn::GetError(bool first, LONG& nativeCode, LONG& code, CstrBuf& text) {
  nativeCode = 0;
  code = 0;
  text.Empty();
  if (!m_pConnection) return false;
  return vx::Guard(m_strError, u"CADOConn::GetError", [&] {
    // The walk restarts over the errors as they stand; clearing them here
    // would leave nothing to read.
    if (first) {
      m_bWalking = true;
      m_nNextError = 0;
    }
    const auto& errors = m_pConnection->Errors();
    if (!m_bWalking || m_nNextError >= errors.size()) return false;
    const vx::ado::Error& e = errors[m_nNextError++];
    code = static_cast<LONG>(e.number);
    nativeCode = e.nativeError;
    CstrBuf system;
    // A native code of 0 means the data source gave no number of its own, so the system's text for
    // the ADO error number is tried first.
    if (e.nativeError == 0) system.AppendSysMessage(static_cast<DWORD>(e.number));
    // A number the system has no text for keeps the provider's own description.
    text.SetText(Scrub(system.IsEmpty() ? e.description : std::u16string(system.GetText())));
    return true;
  });
}
