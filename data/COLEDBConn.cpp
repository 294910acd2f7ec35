/*
 * Connects to a database file through an OLE DB provider and hands out commands on it. Open and
 * Create turn a connection record into a provider class, put the provider object into
 * m_pDataSource and pass it the file path as a property. Execute, CreateCommandText and BeginTrans
 * work from that pointer and fail while it is null. While m_pTransaction holds a session, new
 * commands are made on it and so belong to the transaction; EndTransaction drops it once the last
 * nesting level ends. Close releases both pointers and can be repeated.
 */
#include "data/COLEDBConn.h"

#include "common/Check.h"
#include "data/CDBConnRecord.h"
#include "data/COLEDBRecordset.h"
#include "platform/kernel/Locale.h"

namespace {

// Tried in this order when the record names no provider.
constexpr const WCHAR* kDefaultProviders[] = {
    u"Microsoft.SQLSERVER.OLEDB.CE.3.5",
    u"Microsoft.SQLSERVER.CE.OLEDB.3.5",
    u"Microsoft.SQLSERVER.MOBILE.OLEDB.3.0",
    u"Microsoft.SQLSERVER.LITE.OLEDB.2.0",
};

// Clearing the pointer after the release lets cleanup code run over it again: one already
// released, or not yet obtained, is skipped.
template <class I>
void ReleaseAndClear(I*& p) {
  if (p) p->Release();
  p = nullptr;
}

// A string property of one set, ready for SetProperties or CreateDataSource.
void InitProp(DBPROP& p, DBPROPID id) {
  p.dwPropertyID = id;
  p.dwOptions = DBPROPOPTIONS_REQUIRED;
  p.dwStatus = DBPROPSTATUS_OK;
  p.colid = DBID{};
  VariantInit(&p.vValue);
}

// Answers false when the text cannot be allocated; a null text is stored as an empty one. InitProp
// resets the value without freeing it, so call this on a property that holds nothing yet.
bool SetBstr(DBPROP& p, DBPROPID id, const WCHAR* text) {
  InitProp(p, id);
  p.vValue.vt = VT_BSTR;
  p.vValue.bstrVal = SysAllocString(text ? text : u"");
  return p.vValue.bstrVal != nullptr;
}

void ClearProps(DBPROP* props, size_t n) {
  for (size_t i = 0; i < n; ++i) VariantClear(&props[i].vValue);
}

}  // namespace

COLEDBConn::COLEDBConn() : m_pDataSource(nullptr), m_pTransaction(nullptr), m_nTransLevel(0) {}

COLEDBConn::~COLEDBConn() { Close(); }

CDBRecordset* COLEDBConn::CreateRecordset() {
  try {
    return new COLEDBRecordset();
  } catch (...) {
    return nullptr;
  }
}

CDBSchema* COLEDBConn::CreateSchema() {
  try {
    return new COLEDBSchema();
  } catch (...) {
    return nullptr;
  }
}

void COLEDBConn::SetLastErrorText(const WCHAR* prefix) {
  m_strError.Format(u"%s%x", prefix, static_cast<unsigned>(GetLastError()));
}

// Overwrites m_pDataSource without releasing it, so the callers run Close first. After a failure
// the pointer is null, which the other methods read as having no provider.
bool COLEDBConn::CreateDataSource(REFCLSID clsid, const WCHAR* progId) {
  if (SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDBInitialize,
                                 reinterpret_cast<void**>(&m_pDataSource))))
    return true;
  m_pDataSource = nullptr;
  CstrBuf prefix;
  prefix.Format(u"Initialize provider '%s'; error ", progId);
  SetLastErrorText(prefix.GetBuffer());
  return false;
}

bool COLEDBConn::Close() {
  try {
    m_bOpen = 0;
    ReleaseAndClear(m_pTransaction);
    ReleaseAndClear(m_pDataSource);
    m_nTransLevel = 0;
    return true;
  } catch (...) {
    return vx::Fail(m_strError, u"COLEDBConn::Close", vx::CurrentExceptionText().c_str());
  }
}

// The defaults are also tried when a ProgID is given but not registered on the device, so a record
// can name one provider and end up with another. When none is registered, the class is the null
// GUID and no error text is set.
bool COLEDBConn::CreateProvider(const WCHAR* progId, CLSID& clsid) {
  try {
    clsid = GUID_NULL;
    CstrBuf name(progId ? progId : u"");
    // The old name of the 2.0 provider is registered under its later spelling.
    if (name.Equals(u"Microsoft.SQLSERVER.CE.OLEDB.2.0", false)) name.SetText(u"Microsoft.SQLSERVER.OLEDB.CE.2.0");
    if (!name.IsEmpty() && SUCCEEDED(CLSIDFromProgID(name.GetBuffer(), &clsid))) return true;
    for (const WCHAR* candidate : kDefaultProviders)
      if (SUCCEEDED(CLSIDFromProgID(candidate, &clsid))) return true;
    clsid = GUID_NULL;
    return false;
  } catch (...) {
    return vx::Fail(m_strError, u"COLEDBConn::CreateProvider", vx::CurrentExceptionText().c_str());
  }
}

// Initialize works from the properties, so they are set before it. The former connection is closed
// before the new record is read, so it is gone even when the new one cannot be opened.
bool COLEDBConn::Open(CstrBuf record) {
  IDBProperties* props = nullptr;
  DBPROP init[5];
  // ClearProps runs over the whole array at the end, also after an exception, so each entry needs
  // a valid empty value before anything can fail. The early returns below come before a text is
  // allocated.
  for (DBPROP& p : init) InitProp(p, 0);
  bool result = false;
  try {
    ExpandFolderMacros(record);
    Close();
    CDBConnRecord rec(record.GetBuffer());
    CstrBuf progId, path, user, password;
    rec.GetField(CDBConnRecord::kProvider, progId);
    rec.GetDatabaseFile(path);
    rec.GetField(CDBConnRecord::kUserId, user);
    rec.GetPassword(password);
    CLSID clsid;
    if (!CreateProvider(progId.GetBuffer(), clsid)) return false;
    if (!m_pDataSource && !CreateDataSource(clsid, progId.GetBuffer())) return false;
    if (FAILED(m_pDataSource->QueryInterface(IID_IDBProperties, reinterpret_cast<void**>(&props)))) {
      props = nullptr;
      SetLastErrorText(u"Initialize properties ; error ");
      return false;
    }
    InitProp(init[0], DBPROP_INIT_PROMPT);
    init[0].vValue.vt = VT_I2;
    init[0].vValue.iVal = DBPROMPT_NOPROMPT;
    bool built = SetBstr(init[1], DBPROP_INIT_DATASOURCE, path.GetBuffer()) &&
                 SetBstr(init[2], DBPROP_AUTH_USERID, user.GetBuffer()) &&
                 SetBstr(init[3], DBPROP_AUTH_PASSWORD, password.GetBuffer()) &&
                 SetBstr(init[4], DBPROP_INIT_PROVIDERSTRING, u"Max Database Size=4096;");
    DBPROPSET set{init, 5, DBPROPSET_DBINIT};
    HRESULT hr = built ? props->SetProperties(1, &set) : E_OUTOFMEMORY;
    if (hr == DB_E_ALREADYINITIALIZED) {
      // The provider object is already initialised: it is usable as it is.
      result = true;
    } else if (FAILED(hr)) {
      m_strError.Format(u"Initialize properties ; error %x", static_cast<unsigned>(hr));
    } else if (SUCCEEDED(m_pDataSource->Initialize())) {
      // Set after Initialize has succeeded. On a failure m_bOpen keeps the 0 from Close, while the
      // provider object stays in m_pDataSource until the next Close.
      m_nDialect = rec.GetSubtype();
      m_bOpen = 1;
      result = true;
    } else {
      CstrBuf scratch;
      LONG native = 0, code = 0;
      GetError(true, native, code, scratch);
      SetLastErrorText(u"Initialize; error ");
    }
  } catch (...) {
    result = vx::Fail(m_strError, u"COLEDBConn::Open", vx::CurrentExceptionText().c_str());
  }
  ClearProps(init, 5);
  ReleaseAndClear(props);
  return result;
}

bool COLEDBConn::Create(bool /*replace*/, CstrBuf record) {
  IDBDataSourceAdmin* admin = nullptr;
  IUnknown* session = nullptr;
  DBPROP prop;
  InitProp(prop, 0);
  bool result = false;
  try {
    ExpandFolderMacros(record);
    CDBConnRecord rec(record.GetBuffer());
    CstrBuf progId, path;
    rec.GetField(CDBConnRecord::kProvider, progId);
    rec.GetDatabaseFile(path);
    CLSID clsid;
    // Without a registered provider this leaves before Close, so a connection that was open stays
    // open, unlike in Open.
    if (!CreateProvider(progId.GetBuffer(), clsid)) return false;
    // The new provider object becomes this connection's data source for the
    // call, so that the provider's reason for a failure can be read.
    Close();
    if (!CreateDataSource(clsid, progId.GetBuffer())) return false;
    if (FAILED(m_pDataSource->QueryInterface(IID_IDBDataSourceAdmin, reinterpret_cast<void**>(&admin)))) {
      admin = nullptr;
      CstrBuf prefix;
      prefix.Format(u"Initialize admin '%s'; error ", progId.GetBuffer());
      SetLastErrorText(prefix.GetBuffer());
      ReleaseAndClear(m_pDataSource);
      return false;
    }
    DBPROPSET set{&prop, 1, DBPROPSET_DBINIT};
    HRESULT hr = SetBstr(prop, DBPROP_INIT_DATASOURCE, path.GetBuffer())
                     ? admin->CreateDataSource(1, &set, nullptr, IID_IUnknown, &session)
                     : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
      ReleaseAndClear(session);
      ReleaseAndClear(admin);
      ReleaseAndClear(m_pDataSource);
      VariantClear(&prop.vValue);
      CstrBuf copy(record);
      return Open(copy);
    }
    CstrBuf reason;
    LONG native = 0, code = 0;
    GetError(true, native, code, reason);
    CstrBuf text;
    text.Format(u"CreateDataSource '%s'; error %x\nReason: ", path.GetBuffer(), static_cast<unsigned>(GetLastError()));
    text.Append(reason.GetBuffer());
    m_strError.SetText(text.GetBuffer());
  } catch (...) {
    result = vx::Fail(m_strError, u"COLEDBConn::Create", vx::CurrentExceptionText().c_str());
  }
  VariantClear(&prop.vValue);
  // A failed Create leaves no data source behind; the provider's reason has been copied into
  // m_strError by now.
  ReleaseAndClear(session);
  ReleaseAndClear(admin);
  ReleaseAndClear(m_pDataSource);
  return result;
}

// The caller owns the reference it gets. The output must start as null or a live interface
// pointer, not an uninitialised one, because the old value is released.
bool COLEDBConn::CreateCommandText(ICommandText** command) {
  if (!command) return false;
  IDBCreateSession* creator = nullptr;
  IDBCreateCommand* factory = nullptr;
  bool result = false;
  try {
    ReleaseAndClear(*command);
    if (!m_pDataSource) return false;
    CstrBuf scratch;
    LONG native = 0, code = 0;
    // Outside a transaction each command gets a session of its own. Inside one, the transaction
    // session itself is asked for the command factory, since a command on another session would
    // run outside the transaction.
    if (!m_pTransaction) {
      if (FAILED(m_pDataSource->QueryInterface(IID_IDBCreateSession, reinterpret_cast<void**>(&creator)))) {
        creator = nullptr;
        GetError(true, native, code, scratch);
        SetLastErrorText(u"create session; error ");
        return false;
      }
      if (FAILED(creator->CreateSession(nullptr, IID_IDBCreateCommand, reinterpret_cast<IUnknown**>(&factory)))) {
        factory = nullptr;
        GetError(true, native, code, scratch);
        SetLastErrorText(u"create command; error ");
        ReleaseAndClear(creator);
        return false;
      }
    } else if (FAILED(m_pTransaction->QueryInterface(IID_IDBCreateCommand, reinterpret_cast<void**>(&factory)))) {
      factory = nullptr;
      GetError(true, native, code, scratch);
      SetLastErrorText(u"create command; error ");
      return false;
    }
    if (FAILED(factory->CreateCommand(nullptr, IID_ICommandText, reinterpret_cast<IUnknown**>(command)))) {
      *command = nullptr;
      SetLastErrorText(u"create text; error ");
    } else {
      result = true;
    }
  } catch (...) {
    result = vx::Fail(m_strError, u"COLEDBConn::CreateCommandText", vx::CurrentExceptionText().c_str());
  }
  ReleaseAndClear(factory);
  ReleaseAndClear(creator);
  return result;
}

bool COLEDBConn::Execute(const WCHAR* sql) {
  ICommandText* command = nullptr;
  IUnknown* rowset = nullptr;
  bool result = false;
  try {
    if (CreateCommandText(&command)) {
      HRESULT hr = command->SetCommandText(DBGUID_DEFAULT, sql);
      if (SUCCEEDED(hr)) hr = command->Execute(nullptr, IID_IRowset, nullptr, nullptr, &rowset);
      // Success codes other than S_OK, such as one that reports partial errors, count as failure.
      // A rowset the statement produced is released unread.
      result = hr == S_OK;
    }
  } catch (...) {
    result = vx::Fail(m_strError, u"COLEDBConn::Execute", vx::CurrentExceptionText().c_str());
  }
  ReleaseAndClear(rowset);
  ReleaseAndClear(command);
  return result;
}

// The first call makes the session that holds the transaction; a nested call finds it in
// m_pTransaction and starts one level deeper on it.
bool COLEDBConn::BeginTrans() {
  try {
    if (!m_pDataSource) return false;
    bool newSession = false;
    if (!m_pTransaction) {
      IDBCreateSession* creator = nullptr;
      if (FAILED(m_pDataSource->QueryInterface(IID_IDBCreateSession, reinterpret_cast<void**>(&creator))))
        return false;
      HRESULT hr =
          creator->CreateSession(nullptr, IID_ITransactionLocal, reinterpret_cast<IUnknown**>(&m_pTransaction));
      creator->Release();
      if (FAILED(hr)) {
        m_pTransaction = nullptr;
        return false;
      }
      newSession = true;
    }
    // The level is taken only from a transaction that started: a failed
    // nested start must not lose count of the ones still open.
    ULONG level = 0;
    // The provider reports the nesting level: 1 for the outermost transaction, 2 for one started
    // inside it.
    HRESULT hr = m_pTransaction->StartTransaction(ISOLATIONLEVEL_READCOMMITTED, 0, nullptr, &level);
    if (hr == S_OK) {
      m_nTransLevel = level;
      return true;
    }
    // A session left in m_pTransaction would make InTransaction answer true and draw later
    // commands to it, so one made by this call is dropped. A session with an outer transaction
    // stays.
    if (newSession) ReleaseAndClear(m_pTransaction);
    return false;
  } catch (...) {
    return vx::Fail(m_strError, u"COLEDBConn::BeginTrans", vx::CurrentExceptionText().c_str());
  }
}

// Ends the innermost level. With two levels open the count goes from 2 to 1 and the session stays;
// the next call takes it to 0, the session is released and commands get their own sessions again.
bool COLEDBConn::EndTransaction(bool commit) {
  try {
    if (!m_pDataSource || !m_pTransaction) return false;
    if (m_nTransLevel > 0) --m_nTransLevel;
    // Retaining is off, so the provider starts no follow-up transaction that the level count would
    // not know of.
    HRESULT hr = commit ? m_pTransaction->Commit(FALSE, XACTTC_SYNC, 0) : m_pTransaction->Abort(nullptr, FALSE, FALSE);
    if (m_nTransLevel == 0) ReleaseAndClear(m_pTransaction);
    return hr == S_OK;
  } catch (...) {
    return vx::Fail(m_strError, u"COLEDBConn::EndTransaction", vx::CurrentExceptionText().c_str());
  }
}

bool COLEDBConn::CommitTrans() { return EndTransaction(true); }

bool COLEDBConn::RollbackTrans() { return EndTransaction(false); }

// Hands out a reference that the caller must release. Sessions made from it are separate from the
// transaction session.
bool COLEDBConn::GetProviderObject(IUnknown** provider) {
  try {
    if (!provider) return false;
    *provider = nullptr;
    if (!m_pDataSource) return false;
    return SUCCEEDED(m_pDataSource->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(provider)));
  } catch (...) {
    return vx::Fail(m_strError, u"COLEDBConn::GetProviderObject", vx::CurrentExceptionText().c_str());
  }
}

bool COLEDBConn::GetDBMSName(CstrBuf& name) {
  IDBProperties* props = nullptr;
  ULONG count = 0;
  DBPROPSET* sets = nullptr;
  bool result = false;
  try {
    name.Empty();
    if (!m_pDataSource) return false;
    if (FAILED(m_pDataSource->QueryInterface(IID_IDBProperties, reinterpret_cast<void**>(&props)))) {
      props = nullptr;
      SetLastErrorText(u"Initialize properties ; error ");
      return false;
    }
    DBPROPID id = DBPROP_DBMSNAME;
    DBPROPIDSET ask{&id, 1, DBPROPSET_DATASOURCEINFO};
    // One property was asked for, so any other shape of the answer, or a status other than OK, is
    // taken as no name.
    if (SUCCEEDED(props->GetProperties(1, &ask, &count, &sets)) && count == 1 && sets[0].cProperties == 1 &&
        sets[0].rgProperties[0].dwStatus == DBPROPSTATUS_OK) {
      VARIANT text;
      VariantInit(&text);
      if (SUCCEEDED(VariantChangeType(&text, &sets[0].rgProperties[0].vValue, 0, VT_BSTR)) && text.bstrVal)
        name.SetText(text.bstrVal);
      VariantClear(&text);
    }
    result = !name.IsEmpty();
  } catch (...) {
    result = vx::Fail(m_strError, u"COLEDBConn::GetDBMSName", vx::CurrentExceptionText().c_str());
  }
  vx::FreePropertySets(count, sets);
  ReleaseAndClear(props);
  return result;
}

bool COLEDBConn::GetError(bool /*first*/, LONG& nativeCode, LONG& code, CstrBuf& text) {
  IErrorInfo* info = nullptr;
  IErrorRecords* records = nullptr;
  try {
    nativeCode = 0;
    code = 0;
    text.Empty();
    if (!m_pDataSource) return false;
    bool readAll = false;
    if (GetErrorInfo(0, &info) == S_OK && info &&
        SUCCEEDED(info->QueryInterface(IID_IErrorRecords, reinterpret_cast<void**>(&records)))) {
      ULONG count = 0;
      readAll = SUCCEEDED(records->GetRecordCount(&count));
      LCID lcid = vx::GetProcessLocale();
      for (ULONG i = 0; readAll && i < count; ++i) {
        IErrorInfo* rec = nullptr;
        BSTR source = nullptr, description = nullptr;
        readAll = SUCCEEDED(records->GetErrorInfo(i, lcid, &rec)) && rec &&
                  SUCCEEDED(rec->GetSource(&source)) && SUCCEEDED(rec->GetDescription(&description));
        if (readAll) {
          // The line break goes before a record, so the text has none at its end: two records
          // without a source give one Description line, a break and another Description line.
          if (i > 0) text.AppendChar(u'\n');
          if (source && *source) {
            text.Append(u"\tSource: ");
            text.Append(source);
            text.AppendChar(u'\n');
          }
          text.Append(u"\tDescription: ");
          text.Append(description && *description ? description : u"None supplied");
        }
        SysFreeString(source);
        SysFreeString(description);
        if (rec) rec->Release();
      }
    }
    // Replaces the whole text, so records gathered before an unreadable one are dropped too.
    if (!readAll) text.Format(u"Undefined error (0x%X)", static_cast<unsigned>(nativeCode));
  } catch (...) {
    // Logged rather than stored, so that trouble while reading the reason does not overwrite the
    // error text of the call that failed.
    vx::LogCaught(u"COLEDBConn::GetError");
  }
  ReleaseAndClear(records);
  ReleaseAndClear(info);
  return false;
}
