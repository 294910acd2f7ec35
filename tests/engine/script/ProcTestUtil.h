// The data script objects' fixture: the engine's script objects with a data
// connection layer whose connections start the connector doubles by ProgID.
#pragma once

#include "ScriptObjTestUtil.h"
#include "engine/script/classes/CvbaErr.h"
#include "tests/data/DataEnvFake.h"
#include "tests/engine/script/ConnectorDoubles.h"

namespace scriptobjtest {

inline constexpr CLSID kDbDoubleClsid = "5E2A7C31-0500-4442-4C77-0000000000F1"_guid;

class DataObjects : public ScriptObjects {
 protected:
  void SetUp() override {
    ScriptObjects::SetUp();
    data = std::make_unique<datatest::FakeEnv>();
    env->m_pDataEnv = data.get();
    m_dbFactory = vx::ComPtr<connectortest::ThreadFactory>::Adopt(
        new connectortest::ThreadFactory([] { return static_cast<IDispatch*>(new connectortest::DbDouble()); }));
    m_dbRegistration =
        std::make_unique<connectortest::ConnectorRegistration>(u"VexloLocalDb", kDbDoubleClsid, m_dbFactory.Get());
    err = Make<CvbaErr>(0x0C);
    env->m_pExtensions[kExtErr] = vx::ComPtr<IDispatch>(err.Get());
    Offer(u"-SysErr.", err.Get());
  }
  void TearDown() override {
    env->m_pExtensions[kExtErr].Reset();
    err.Reset();
    env->m_pDataEnv = nullptr;
    data.reset();
    m_dbRegistration.reset();
    m_dbFactory.Reset();
    ScriptObjects::TearDown();
  }
  // A database connection (kind 3) by source name; its index.
  int AddDatabase(const std::u16string& source) {
    data->AddConnection(u"3\x0004" u"6\x0004" + source);
    return data->ConnectionCount() - 1;
  }
  // The connector double of the last connection made.
  connectortest::DbDouble& Db() { return *connectortest::DbDouble::last; }

  std::unique_ptr<datatest::FakeEnv> data;
  vx::ComPtr<CvbaErr> err;

 private:
  vx::ComPtr<connectortest::ThreadFactory> m_dbFactory;
  std::unique_ptr<connectortest::ConnectorRegistration> m_dbRegistration;
};

}  // namespace scriptobjtest
