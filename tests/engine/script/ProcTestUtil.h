// The data script objects' fixture: the engine's script objects with a data
// connection layer whose connections start the connector doubles by ProgID.
#pragma once

#include <map>

#include "ScriptObjTestUtil.h"
#include "engine/script/classes/CvbaErr.h"
#include "engine/script/classes/CvbaSP.h"
#include "tests/data/DataEnvFake.h"
#include "tests/engine/script/ConnectorDoubles.h"

namespace scriptobjtest {

// The host road as the application database answers it: schema objects,
// records of the file table, the user list and messages to devices.
class HostStub : public ioMC {
 public:
  STDMETHODIMP vxcReadSchema(BSTR sId, BSTR* sRecord, SAFEARRAY** szSchema) override {
    auto it = schemas.find(sId ? sId : u"");
    SysFreeString(*sRecord);
    *sRecord = SysAllocString(it == schemas.end() ? u"" : it->second.c_str());
    if (*szSchema) SafeArrayDestroy(*szSchema);
    auto bytes = schemaBytes.find(sId ? sId : u"");
    if (bytes == schemaBytes.end()) {
      *szSchema = SafeArrayCreateVector(VT_UI1, 0, 3);  // handed to the connector unread
    } else {
      *szSchema = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes->second.size()));
      if (!bytes->second.empty()) memcpy((*szSchema)->pvData, bytes->second.data(), bytes->second.size());
    }
    return S_OK;
  }
  STDMETHODIMP vxcReadData(LONG iTable, BSTR sId, VARIANT* vRecord, VARIANT* vCode, VARIANT*) override {
    std::pair<LONG, std::u16string> key{iTable, sId ? sId : u""};
    auto it = records.find(key);
    if (vRecord && vRecord->vt == (VT_BSTR | VT_BYREF)) {
      SysFreeString(*vRecord->pbstrVal);
      *vRecord->pbstrVal = SysAllocString(it == records.end() ? u"" : it->second.c_str());
    }
    auto code = codes.find(key);
    if (vCode && vCode->vt == (VT_BSTR | VT_BYREF)) {
      SysFreeString(*vCode->pbstrVal);
      *vCode->pbstrVal = SysAllocString(code == codes.end() ? u"" : code->second.c_str());
    }
    return S_OK;
  }
  STDMETHODIMP vxcWriteData(LONG iTable, BSTR sId, VARIANT* pvRecord, VARIANT*, VARIANT*) override {
    ++writes;
    if (pvRecord && pvRecord->vt == VT_BSTR) records[{iTable, sId ? sId : u""}] = pvRecord->bstrVal ? pvRecord->bstrVal : u"";
    return S_OK;
  }
  // Ids of a table's records that begin with the text of a "like '<text>%'" filter.
  STDMETHODIMP vxcSelect(LONG iTable, BSTR sWhere, VARIANT_BOOL, BSTR* sList) override {
    wheres.push_back(sWhere ? sWhere : u"");
    std::u16string w = wheres.back(), prefix;
    size_t at = w.find(u"like '");
    for (size_t i = at == std::u16string::npos ? w.size() : at + 6; i < w.size() && w[i] != u'%'; ++i) {
      prefix += w[i];
      if (w[i] == u'\'' && i + 1 < w.size() && w[i + 1] == u'\'') ++i;
    }
    std::u16string list;
    for (auto& [key, record] : records)
      if (key.first == iTable && key.second.rfind(prefix, 0) == 0) list += (list.empty() ? u"" : u"\x0001") + key.second;
    SysFreeString(*sList);
    *sList = SysAllocString(list.c_str());
    return S_OK;
  }
  STDMETHODIMP vxcGetUserList(BSTR* sList) override {
    SysFreeString(*sList);
    *sList = SysAllocString(users.c_str());
    return S_OK;
  }
  STDMETHODIMP vxcSendMsg(LONG iDevNo, BSTR sMsg) override {
    messages.push_back(std::to_string(iDevNo) + ":" + Utf16ToUtf8(sMsg ? sMsg : u""));
    return E_NOTIMPL;
  }
  std::map<std::u16string, std::u16string> schemas;
  std::map<std::u16string, std::vector<BYTE>> schemaBytes;  // a schema's bytes, when not the default
  std::map<std::pair<LONG, std::u16string>, std::u16string> records;
  std::map<std::pair<LONG, std::u16string>, std::u16string> codes;
  std::u16string users;
  std::vector<std::u16string> wheres;
  std::vector<std::string> messages;
  int writes = 0;
};

// The data layer's environment, with the screen tree of screen-mapping sources.
class TestDataEnv : public datatest::FakeEnv {
 public:
  void ScreenIndexes(const WCHAR*, CstrBuf& out) override { out.SetText(screenTree.c_str()); }
  // A screen macro's session steps take the engine's own road to the screen-mapping object.
  bool SelectHostSession(int index) override { return engine && engine->SelectHostSession(index); }
  bool GoToHostScreen(const WCHAR* screen) override { return engine && engine->GoToHostScreen(screen); }
  std::u16string screenTree;
  CioDataEnv* engine = nullptr;  // the environment's own data connections
};

inline constexpr CLSID kDbDoubleClsid = "5E2A7C31-0500-4442-4C77-0000000000F1"_guid;

class DataObjects : public ScriptObjects {
 protected:
  void SetUp() override {
    ScriptObjects::SetUp();
    data = std::make_unique<TestDataEnv>();
    env->m_pDataEnv = data.get();
    data->engine = &env->m_DataEnv;
    RegisterConnector(u"VexloLocalDb", kDbDoubleClsid,
                      [] { return static_cast<IDispatch*>(new connectortest::DbDouble()); });
    host = new HostStub();
    env->m_pHost = vx::ComPtr<IioMC>::Adopt(static_cast<IioMC*>(host));
    err = Make<CvbaErr>(0x0C);
    env->m_pExtensions[kExtErr] = vx::ComPtr<IDispatch>(err.Get());
    Offer(u"-SysErr.", err.Get());
  }
  void TearDown() override {
    env->m_pHost.Reset();
    env->m_pExtensions[kExtErr].Reset();
    err.Reset();
    env->m_pDataEnv = nullptr;
    data.reset();
    m_registrations.clear();
    m_factories.clear();
    ScriptObjects::TearDown();
  }
  // A connector library registered under its ProgID, making connections with maker.
  void RegisterConnector(const char16_t* library, REFCLSID clsid, connectortest::ThreadDouble::Maker maker) {
    m_factories.push_back(
        vx::ComPtr<connectortest::ThreadFactory>::Adopt(new connectortest::ThreadFactory(std::move(maker))));
    m_registrations.push_back(
        std::make_unique<connectortest::ConnectorRegistration>(library, clsid, m_factories.back().Get()));
  }
  // Lets scripts create the procedure class `nn` (its prototype answering
  // `init`) and the class `param` of its parameters.
  template <class T>
  void OfferProcClass(BYTE nn, BYTE param, const char16_t* init) {
    auto proto = Make<T>(nn);
    Offer(u"=", proto.Get());
    Offer(init, nullptr);
    Creatable(nn);
    Creatable(param);
  }
  // A database connection (kind 3) by source name; its index.
  int AddDatabase(const std::u16string& source) {
    data->AddConnection(u"3\x0004" u"6\x0004" + source);
    int index = data->ConnectionCount() - 1;
    // The first database is the default one, as the application start makes it.
    if (data->DefaultIndex(3) < 0) data->SetDefaultIndex(3, index);
    return index;
  }
  // The connector double of the last connection made.
  connectortest::DbDouble& Db() { return *connectortest::DbDouble::last; }

  std::unique_ptr<TestDataEnv> data;
  vx::ComPtr<CvbaErr> err;
  HostStub* host = nullptr;  // held by the environment

 private:
  std::vector<vx::ComPtr<connectortest::ThreadFactory>> m_factories;
  std::vector<std::unique_ptr<connectortest::ConnectorRegistration>> m_registrations;
};

// The data objects with SP, the procedure calls' own object, under its script name.
class SpObjects : public DataObjects {
 protected:
  void SetUp() override {
    DataObjects::SetUp();
    sp = Make<CvbaSP>(0x1D);
    Offer(u"-SP.", sp.Get());
  }
  void TearDown() override {
    sp.Reset();
    DataObjects::TearDown();
  }
  vx::ComPtr<CvbaSP> sp;
};

}  // namespace scriptobjtest
