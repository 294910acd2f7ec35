// Outgoing (event) interfaces: a connection point per event interface, kept
// inside the object that fires, and the container interface that finds them.
//
//   class Engine : public vx::ComObject<Engine, vx::DispatchImpl<Engine>,
//                                       vx::ConnectionPointContainerImpl> {
//    public:
//     Engine() { AddConnectionPoint(&m_events); }
//     void Echo(LONG dest) {
//       VARIANT arg = ...;                       // arguments in natural order
//       m_events.FireInOrder(1, &arg, 1);
//     }
//    private:
//     vx::ConnectionPoint m_events{GetUnknown(), DIID_EngineEvents};
//   };
//
// Sinks are asked for the event interface, else for IDispatch, and receive
// each event as IDispatch::Invoke(id, IID_NULL, LOCALE_USER_DEFAULT,
// DISPATCH_METHOD, ...). A sink may unadvise itself or others while an event is
// being fired: a sink removed before its turn is not called, and none is
// released while its call runs.
#pragma once

#include <mutex>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/com/Unknown.h"

namespace vx {

class ConnectionPoint final : public IConnectionPoint {
 public:
  // owner: the object holding this point; it is not AddRef'd, and the point's
  // AddRef and Release go to it (the point lives exactly as long as its owner).
  ConnectionPoint(IUnknown* owner, REFIID eventIid);
  ~ConnectionPoint();
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetConnectionInterface(IID* pIID) override;
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
  STDMETHODIMP Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  // CONNECT_E_NOCONNECTION for a cookie that is not advised.
  STDMETHODIMP Unadvise(DWORD dwCookie) override;
  STDMETHODIMP EnumConnections(IEnumConnections** ppEnum) override;

  // Invokes every sink in the order they were advised. Arguments in DISPPARAMS
  // order (the last argument first). Returns the HRESULT of the last call, S_OK
  // without sinks. With a result VARIANT, it holds the last sink's result.
  HRESULT Fire(DISPID id, VARIANTARG* argsReversed, UINT count, VARIANT* result = nullptr);
  // The same with the arguments in natural order (first argument first).
  HRESULT FireInOrder(DISPID id, VARIANTARG* args, UINT count, VARIANT* result = nullptr);

  size_t SinkCount() const;
  void UnadviseAll();
  const IID& EventIid() const { return m_iid; }

 private:
  struct Sink {
    DWORD cookie;
    IDispatch* sink;
  };
  IUnknown* m_owner;
  IID m_iid;
  mutable std::mutex m_lock;
  std::vector<Sink> m_sinks;
  DWORD m_nextCookie = 1;
};

// IConnectionPointContainer over the points an object registers.
class ConnectionPointContainerImpl : public IConnectionPointContainer {
 public:
  using InterfaceType = IConnectionPointContainer;

  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
  STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

 protected:
  void AddConnectionPoint(ConnectionPoint* point) { m_points.push_back(point); }

 private:
  std::vector<ConnectionPoint*> m_points;
};

}  // namespace vx
