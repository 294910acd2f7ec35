// The client's side of the engine as the script objects that reach the
// client see it: every packet the engine echoes to the client is recorded by
// channel, and a test may answer a request at once with reply records of its
// own, which arrive in the engine's inbox as the client's SendData would put
// them there.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ScriptObjTestUtil.h"
#include "engine/runtime/CmClient.h"
#include "tests/support/ExpectBytes.h"

namespace scriptobjtest {

using vxtest::Bytes;
using vxtest::ExpectBytes;

inline SAFEARRAY* ByteArray(const Bytes& b) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(b.size()));
  if (!b.empty()) std::copy(b.begin(), b.end(), static_cast<BYTE*>(a->pvData));
  return a;
}

inline Bytes ArrayBytes(const SAFEARRAY* a) {
  if (!a || a->rgsabound[0].cElements == 0) return {};
  const BYTE* p = static_cast<const BYTE*>(a->pvData);
  return Bytes(p, p + a->rgsabound[0].cElements);
}

class ClientDouble : public vx::DispatchObject<ClientDouble> {
 public:
  static const vx::DispInterface kDispInterface;
  HRESULT mceEchoData(LONG dest, SAFEARRAY** data) {
    Bytes bytes = ArrayBytes(data ? *data : nullptr);
    sent.push_back({dest, bytes});
    if (answer) answer(dest, bytes);
    return S_OK;
  }
  HRESULT mceGetSize(LONG* w, LONG* h) {
    *w = 240;
    *h = 320;
    return S_OK;
  }
  // Packets on one channel, oldest first.
  std::vector<Bytes> On(LONG channel) const {
    std::vector<Bytes> out;
    for (auto& p : sent)
      if (p.first == channel) out.push_back(p.second);
    return out;
  }
  std::vector<std::pair<LONG, Bytes>> sent;
  std::function<void(LONG, const Bytes&)> answer;
};

inline constexpr vx::DispMember kClientDoubleMembers[] = {
    vx::Method<&ClientDouble::mceEchoData>(kDispMceEchoData, u"mceEchoData(Dest As Int, ByRef Data As Byte())"),
    vx::Method<&ClientDouble::mceGetSize>(kDispMceGetSize, u"mceGetSize(ByRef piWidth As Int, ByRef piHeight As Int)"),
};
inline const vx::DispInterface ClientDouble::kDispInterface{DIID__IioMCEvents, u"_IioMCEvents",
                                                            kClientDoubleMembers};

// The script-object fixture with the engine object as its own host, a client
// link and the client double listening to what the engine echoes.
class ClientObjects : public ScriptObjects {
 protected:
  void SetUp() override {
    ScriptObjects::SetUp();
    mc = static_cast<ioMC*>(env->m_pEngineObject);
    ASSERT_NE(mc, nullptr);
    env->m_pHost = static_cast<IioMC*>(mc);
    env->m_pClient = std::make_unique<CmClient>(env);
    // Scripts run in a running application: their waits for the client or a
    // server last as long as it runs.
    env->m_bAppActive = true;
    client = vx::ComPtr<ClientDouble>::Adopt(new ClientDouble());
    vx::ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(mc->QueryInterface(IID_IConnectionPointContainer, cpc.PutVoid()), S_OK);
    ASSERT_EQ(cpc->FindConnectionPoint(DIID__IioMCEvents, m_cp.Put()), S_OK);
    ASSERT_EQ(m_cp->Advise(static_cast<IDispatch*>(client.Get()), &m_cookie), S_OK);
  }
  void TearDown() override {
    if (m_cp) m_cp->Unadvise(m_cookie);
    m_cp.Reset();
    client->answer = nullptr;
    env->m_pClient.reset();
    env->m_pHost.Reset();
    ScriptObjects::TearDown();
  }
  // What the client sends back on a channel (as IioMC::SendData).
  void Reply(LONG channel, const Bytes& bytes) {
    SAFEARRAY* a = ByteArray(bytes);
    VARIANT_BOOL ok = VARIANT_FALSE;
    mc->SendData(channel, &a, &ok);
    SafeArrayDestroy(a);
    EXPECT_EQ(ok, VARIANT_TRUE);
  }
  // A screen packet as the client receives it: header, full-refresh flag, sequence.
  Bytes Packet(const Bytes& records, BYTE full = 0) const {
    return ExpectBytes().u8(0x2F).u8(full).u8(env->ScreenState().Sequence()).raw(records).b;
  }

  ioMC* mc = nullptr;
  vx::ComPtr<ClientDouble> client;

 private:
  vx::ComPtr<IConnectionPoint> m_cp;
  DWORD m_cookie = 0;
};

}  // namespace scriptobjtest
