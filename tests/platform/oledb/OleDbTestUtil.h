// Helpers of the provider tests: activation of the SQLite-backed provider
// through the registry, property sets, and reading the thread's error object.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/base/Utf16.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Path.h"
#include "platform/oledb/SqlCeProviders.h"

namespace oledbtest {

// One string or short property for SetProperties / CreateDataSource; owns its value.
struct Props {
  std::vector<DBPROP> props;
  ~Props() {
    for (DBPROP& p : props) VariantClear(&p.vValue);
  }
  Props& Str(DBPROPID id, const char16_t* text, DBPROPOPTIONS options = DBPROPOPTIONS_REQUIRED) {
    DBPROP p{};
    p.dwPropertyID = id;
    p.dwOptions = options;
    VariantInit(&p.vValue);
    p.vValue.vt = VT_BSTR;
    p.vValue.bstrVal = SysAllocString(text);
    props.push_back(p);
    return *this;
  }
  Props& I2(DBPROPID id, SHORT value) {
    DBPROP p{};
    p.dwPropertyID = id;
    VariantInit(&p.vValue);
    p.vValue.vt = VT_I2;
    p.vValue.iVal = value;
    props.push_back(p);
    return *this;
  }
  DBPROPSET Set(const GUID& guid = DBPROPSET_DBINIT) {
    return DBPROPSET{props.data(), static_cast<ULONG>(props.size()), guid};
  }
};

// The descriptions of the thread's error records, newest first; takes the object.
inline std::vector<std::u16string> TakeErrors() {
  std::vector<std::u16string> out;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return out;
  vx::ComPtr<IErrorRecords> records;
  if (SUCCEEDED(info->QueryInterface(IID_IErrorRecords, reinterpret_cast<void**>(records.Put())))) {
    ULONG n = 0;
    records->GetRecordCount(&n);
    for (ULONG i = 0; i < n; ++i) {
      vx::ComPtr<IErrorInfo> rec;
      BSTR text = nullptr;
      if (SUCCEEDED(records->GetErrorInfo(i, 0, rec.Put())) && SUCCEEDED(rec->GetDescription(&text)))
        out.emplace_back(text ? text : u"");
      SysFreeString(text);
    }
  }
  info->Release();
  return out;
}

inline bool Contains(const std::u16string& text, const std::u16string& part) {
  return text.find(part) != std::u16string::npos;
}

// Rows of a table, read straight from the host file (-1 when unreadable).
inline int CountRows(const std::string& host, const char* table) {
  sqlite3* db = nullptr;
  int n = -1;
  if (sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    std::string sql = std::string("SELECT count(*) FROM ") + table;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

// An initialised thread with no provider registered, no error object and a
// \data folder; whatever a test registers is removed afterwards.
class NoProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    vx::UnregisterSqlCeProviders();
    CreateDirectoryW(u"\\data", nullptr);
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    vx::UnregisterSqlCeProviders();
    SetErrorInfo(0, nullptr);
    CoUninitialize();
  }
};

// The same with every provider class registered.
class ProviderTest : public NoProviderTest {
 protected:
  void SetUp() override {
    NoProviderTest::SetUp();
    ASSERT_EQ(vx::RegisterSqlCeProviders(), S_OK);
  }

  // A fresh provider data source of the first class of the table.
  vx::ComPtr<IDBInitialize> NewSource() {
    vx::ComPtr<IDBInitialize> ds;
    EXPECT_EQ(CoCreateInstance(vx::kSqlCeProviderClasses[0].clsid, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IDBInitialize, reinterpret_cast<void**>(ds.Put())),
              S_OK);
    return ds;
  }
  template <class I>
  static vx::ComPtr<I> As(IUnknown* p, REFIID iid) {
    vx::ComPtr<I> out;
    EXPECT_EQ(p->QueryInterface(iid, reinterpret_cast<void**>(out.Put())), S_OK);
    return out;
  }
  static std::u16string Path(const std::u16string& name) { return u"\\data\\" + name + u".sdf"; }
  static std::string Host(const std::u16string& name) { return vx::DeviceToLinuxPath(Path(name).c_str()); }

  // Creates the database file through IDBDataSourceAdmin; returns the initialised source.
  vx::ComPtr<IDBInitialize> CreateDb(const std::u16string& name) {
    vx::ComPtr<IDBInitialize> ds = NewSource();
    if (!ds) return ds;
    auto admin = As<IDBDataSourceAdmin>(ds.Get(), IID_IDBDataSourceAdmin);
    Props p;
    p.Str(DBPROP_INIT_DATASOURCE, Path(name).c_str());
    DBPROPSET set = p.Set();
    EXPECT_EQ(admin->CreateDataSource(1, &set, nullptr, IID_NULL, nullptr), S_OK);
    return ds;
  }

  // Opens an existing file through properties and Initialize.
  HRESULT OpenDb(IDBInitialize* ds, const std::u16string& name) {
    auto props = As<IDBProperties>(ds, IID_IDBProperties);
    Props p;
    p.Str(DBPROP_INIT_DATASOURCE, Path(name).c_str());
    DBPROPSET set = p.Set();
    HRESULT hr = props->SetProperties(1, &set);
    return FAILED(hr) ? hr : ds->Initialize();
  }

  template <class I>
  vx::ComPtr<I> Session(IDBInitialize* ds, REFIID iid) {
    auto creator = As<IDBCreateSession>(ds, IID_IDBCreateSession);
    vx::ComPtr<I> s;
    EXPECT_EQ(creator->CreateSession(nullptr, iid, reinterpret_cast<IUnknown**>(s.Put())), S_OK);
    return s;
  }

  // Runs one statement on a session; the rows-affected count goes to `rows`.
  HRESULT Run(IUnknown* session, const char16_t* sql, DBROWCOUNT* rows = nullptr, REFIID riid = IID_NULL) {
    auto factory = As<IDBCreateCommand>(session, IID_IDBCreateCommand);
    vx::ComPtr<ICommandText> cmd;
    HRESULT hr = factory->CreateCommand(nullptr, IID_ICommandText, reinterpret_cast<IUnknown**>(cmd.Put()));
    if (FAILED(hr)) return hr;
    hr = cmd->SetCommandText(DBGUID_DEFAULT, sql);
    if (FAILED(hr)) return hr;
    IUnknown* rowset = nullptr;
    hr = cmd->Execute(nullptr, riid, nullptr, rows, riid == IID_NULL ? nullptr : &rowset);
    if (rowset) rowset->Release();
    return hr;
  }
};

}  // namespace oledbtest
