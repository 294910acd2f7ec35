// A database provider that answers as a server database does, for the ADO
// engine. It stands on the SQLite provider (data source, sessions, commands
// and every other listing are that provider's) and differs in two answers:
// - the procedure-parameters listing comes from a table ProcParams of the
//   file, whose columns are the listing's, in row order, narrowed by the
//   catalog, schema and procedure restrictions as a server does; the catalog
//   restriction of every listing is kept, to show which read asked for which;
// - the DBMS name is the one the test gives (Listings().dbmsName), when set.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/oledb/SqlCeProviders.h"

namespace servertest {

// Wraps the SQLite provider's data source and its sessions in COM objects that pass nearly every
// call to the inner object. A source hands out its sessions through CreateSession, which puts a
// wrapper around the inner session so that schema requests reach GetRowset, where the
// procedure-parameters listing becomes a SELECT. Tests and provider share one locked record,
// Listings(). A ServerProviderClass must exist before a client creates the source, because it
// registers both the inner providers and this class.
inline constexpr GUID kServerProviderClsid = "{6A1D00E1-0000-4000-8000-0000000000D7}"_guid;
inline constexpr const char16_t* kServerProviderProgId = u"Vexlo.TestServer";

// The catalog restriction of each procedure-parameters listing, in order ("" when none).
struct ServerListings {
  // Guards both fields below; the provider holds it for each access, so a test must hold it too
  // when the engine may be calling from another thread.
  std::mutex lock;
  std::vector<std::u16string> catalogs;
  // Empty leaves the name the inner provider reports.
  std::u16string dbmsName;
};
// The static in an inline function is one object for the whole program, so catalogs keep adding up
// across tests until a test clears them.
inline ServerListings& Listings() {
  static ServerListings listings;
  return listings;
}

class ServerSession : public vx::ComObject<ServerSession, IDBSchemaRowset> {
 public:
  explicit ServerSession(vx::ComPtr<IUnknown> inner) : m_inner(std::move(inner)) {}

  // Everything but the listings is the SQLite provider's session.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // The schema interface must be answered here: forwarded, it would give the caller the inner
    // session's own listings and GetRowset below would not run.
    if (riid == IID_IUnknown || riid == IID_IDBSchemaRowset) return ComObject::QueryInterface(riid, ppv);
    return m_inner->QueryInterface(riid, ppv);
  }

  STDMETHODIMP GetRowset(IUnknown* outer, REFGUID schema, ULONG count, const VARIANT restrictions[], REFIID riid,
                         ULONG sets, DBPROPSET props[], IUnknown** rowset) override {
    if (schema != DBSCHEMA_PROCEDURE_PARAMETERS) {
      vx::ComPtr<IDBSchemaRowset> listings;
      HRESULT hr = m_inner->QueryInterface(IID_IDBSchemaRowset, listings.PutVoid());
      return FAILED(hr) ? hr : listings->GetRowset(outer, schema, count, restrictions, riid, sets, props, rowset);
    }
    // In the order of the restriction array: 0 catalog, 1 schema, 2 procedure. The loop stops at 3
    // to match, so a further restriction is ignored.
    static const char16_t* const kColumns[] = {u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME"};
    // The always-true condition lets each restriction be added with AND. An empty catalog, schema
    // dbo and procedure p'1 add: AND PROCEDURE_SCHEMA = 'dbo' AND PROCEDURE_NAME = 'p''1'.
    std::u16string sql = u"SELECT * FROM ProcParams WHERE 1 = 1";
    for (ULONG i = 0; i < count && i < 3; ++i) {
      // Anything but a non-null BSTR counts as no restriction.
      std::u16string value = restrictions[i].vt == VT_BSTR && restrictions[i].bstrVal ? restrictions[i].bstrVal : u"";
      if (i == 0) {
        // Recorded before the empty test, so a catalog slot passed without a value still leaves an
        // entry.
        std::lock_guard<std::mutex> hold(Listings().lock);
        Listings().catalogs.push_back(value);
      }
      if (value.empty()) continue;
      sql += std::u16string(u" AND ") + kColumns[i] + u" = '";
      // Doubling a quote keeps it inside the SQL literal instead of ending it.
      for (char16_t c : value) sql += c == u'\'' ? u"''" : std::u16string(1, c);
      sql += u"'";
    }
    sql += u" ORDER BY rowid";
    vx::ComPtr<IDBCreateCommand> factory;
    vx::ComPtr<ICommandText> command;
    HRESULT hr = m_inner->QueryInterface(IID_IDBCreateCommand, factory.PutVoid());
    if (SUCCEEDED(hr))
      hr = factory->CreateCommand(nullptr, IID_ICommandText, reinterpret_cast<IUnknown**>(command.Put()));
    if (SUCCEEDED(hr)) hr = command->SetCommandText(DBGUID_DEFAULT, sql.c_str());
    DBROWCOUNT affected = 0;
    return SUCCEEDED(hr) ? command->Execute(outer, riid, nullptr, &affected, rowset) : hr;
  }
  STDMETHODIMP GetSchemas(ULONG* count, GUID** schemas, ULONG** support) override {
    vx::ComPtr<IDBSchemaRowset> listings;
    HRESULT hr = m_inner->QueryInterface(IID_IDBSchemaRowset, listings.PutVoid());
    return FAILED(hr) ? hr : listings->GetSchemas(count, schemas, support);
  }

 private:
  vx::ComPtr<IUnknown> m_inner;
};

class ServerSource : public vx::ComObject<ServerSource, IDBInitialize, IDBProperties, IDBCreateSession> {
 public:
  ServerSource() {
    const vx::SqlCeProviderClass* sqlite = vx::FindSqlCeProviderClass(u"Microsoft.SQLSERVER.CE.OLEDB.3.5");
    // If creation fails, m_inner stays null and the methods below answer E_FAIL.
    CoCreateInstance(sqlite->clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDBInitialize, m_inner.PutVoid());
  }

  STDMETHODIMP Initialize() override { return m_inner ? m_inner->Initialize() : E_FAIL; }
  STDMETHODIMP Uninitialize() override { return m_inner ? m_inner->Uninitialize() : E_FAIL; }

  // Lets the inner provider build the answer, then edits the DBMS name in place in the arrays the
  // caller will own.
  STDMETHODIMP GetProperties(ULONG n, const DBPROPIDSET* ids, ULONG* count, DBPROPSET** sets) override {
    vx::ComPtr<IDBProperties> p;
    HRESULT hr = Properties(p);
    if (FAILED(hr) || FAILED(hr = p->GetProperties(n, ids, count, sets)) || !count || !sets || !*sets) return hr;
    // Held to the end, since the loop copies from dbmsName.
    std::lock_guard<std::mutex> hold(Listings().lock);
    if (Listings().dbmsName.empty()) return hr;
    for (ULONG i = 0; i < *count; ++i) {
      DBPROPSET& set = (*sets)[i];
      if (set.guidPropertySet != DBPROPSET_DATASOURCEINFO) continue;
      for (ULONG j = 0; j < set.cProperties; ++j) {
        if (set.rgProperties[j].dwPropertyID != DBPROP_DBMSNAME) continue;
        // Frees the inner provider's value first; overwriting a BSTR would leak it. The new one
        // comes from SysAllocString because the caller frees it as a VARIANT.
        VariantClear(&set.rgProperties[j].vValue);
        set.rgProperties[j].vValue.vt = VT_BSTR;
        set.rgProperties[j].vValue.bstrVal = SysAllocString(Listings().dbmsName.c_str());
      }
    }
    return hr;
  }
  STDMETHODIMP GetPropertyInfo(ULONG n, const DBPROPIDSET* ids, ULONG* count, DBPROPINFOSET** infos,
                               OLECHAR** descriptions) override {
    vx::ComPtr<IDBProperties> p;
    HRESULT hr = Properties(p);
    return FAILED(hr) ? hr : p->GetPropertyInfo(n, ids, count, infos, descriptions);
  }
  STDMETHODIMP SetProperties(ULONG n, DBPROPSET* sets) override {
    vx::ComPtr<IDBProperties> p;
    HRESULT hr = Properties(p);
    return FAILED(hr) ? hr : p->SetProperties(n, sets);
  }

  STDMETHODIMP CreateSession(IUnknown* outer, REFIID riid, IUnknown** session) override {
    if (!session) return E_POINTER;
    *session = nullptr;
    // A wrapper cannot join an outer object, so the inner session is also created without one.
    if (outer) return DB_E_NOAGGREGATION;
    vx::ComPtr<IDBCreateSession> creator;
    vx::ComPtr<IUnknown> inner;
    HRESULT hr = m_inner ? m_inner->QueryInterface(IID_IDBCreateSession, creator.PutVoid()) : E_FAIL;
    // Asked for as IUnknown, which is all the wrapper needs to query other interfaces later.
    if (SUCCEEDED(hr)) hr = creator->CreateSession(nullptr, IID_IUnknown, inner.Put());
    if (FAILED(hr)) return hr;
    auto wrapped = vx::ComPtr<ServerSession>::Adopt(new ServerSession(std::move(inner)));
    // The caller's reference comes from this query; the local one ends with the scope.
    return wrapped->QueryInterface(riid, reinterpret_cast<void**>(session));
  }

 private:
  // Leaves p null and returns a failure when there is no inner source, so callers check the result
  // before using p.
  HRESULT Properties(vx::ComPtr<IDBProperties>& p) {
    return m_inner ? m_inner->QueryInterface(IID_IDBProperties, p.PutVoid()) : E_FAIL;
  }
  vx::ComPtr<IDBInitialize> m_inner;
};

// Registers the provider class for the process and its ProgID; revoked when destroyed.
class ServerProviderClass {
 public:
  ServerProviderClass() {
    // Comes first because ServerSource's constructor looks up the SQLite class.
    vx::RegisterSqlCeProviders();
    vx::ClassEntry entry{&kServerProviderClsid, &vx::CreateComInstance<ServerSource>};
    auto* factory = new vx::ClassFactory(entry);
    CoRegisterClassObject(kServerProviderClsid, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                          &m_cookie);
    // The class table keeps its own reference until the revoke, so the local one can go.
    factory->Release();
    vx::CoClassDesc desc{};
    desc.clsid = kServerProviderClsid;
    desc.name = kServerProviderProgId;
    desc.progId = kServerProviderProgId;
    m_registered = vx::RegisterCoClass(desc, u"VexloTestServer.dll");
  }
  ~ServerProviderClass() { CoRevokeClassObject(m_cookie); }
  // The cookie stays 0 unless the class object was registered, so success means both registrations
  // worked.
  HRESULT Registered() const { return m_cookie ? m_registered : E_FAIL; }

 private:
  DWORD m_cookie = 0;
  HRESULT m_registered = E_FAIL;
};

}  // namespace servertest
