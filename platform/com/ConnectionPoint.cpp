/*
 * Keeps the sinks advised for an event interface, calls them when the owner fires, and enumerates
 * sinks and connection points. Advise stores an owned IDispatch reference under a cookie; Unadvise
 * and UnadviseAll take it out and release it. m_lock covers the sink list and the cookie counter.
 * Sinks are invoked and released with it dropped, because they may call back into the same point
 * and the mutex is not recursive. Fire therefore walks a referenced copy of the list.
 */
#include "platform/com/ConnectionPoint.h"

#include <algorithm>

namespace vx {
namespace {

// A snapshot enumerator; each item handed out carries a new reference.
template <class Enum, class Item>
class Enumerator : public ComObject<Enumerator<Enum, Item>, Enum> {
 public:
  // Holds its own reference on each item until destroyed, so an item stays valid here even if it
  // is unadvised meanwhile. A start position lets Clone continue from the same place.
  explicit Enumerator(std::vector<Item> items, size_t pos = 0) : m_items(std::move(items)), m_pos(pos) {
    for (Item& i : m_items) Unknown(i)->AddRef();
  }
  ~Enumerator() override {
    for (Item& i : m_items) Unknown(i)->Release();
  }
  STDMETHODIMP Next(ULONG n, Item* out, ULONG* fetched) override {
    // Only a request for at most one item may omit fetched; with more, the caller could not tell
    // how many slots were filled.
    if (!out || (n > 1 && !fetched)) return E_POINTER;
    ULONG got = 0;
    while (got < n && m_pos < m_items.size()) {
      out[got] = m_items[m_pos++];
      Unknown(out[got])->AddRef();
      ++got;
    }
    if (fetched) *fetched = got;
    // With two items left, a request for three fills two, sets fetched to 2 and returns S_FALSE.
    return got == n ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG n) override {
    m_pos = std::min(m_items.size(), m_pos + n);
    return m_pos < m_items.size() ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    m_pos = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(Enum** out) override {
    if (!out) return E_POINTER;
    try {
      *out = new Enumerator(m_items, m_pos);
    } catch (...) {
      *out = nullptr;
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  // These overloads let one template serve both item types.
  static IUnknown* Unknown(const CONNECTDATA& d) { return d.pUnk; }
  static IUnknown* Unknown(IConnectionPoint* p) { return p; }
  std::vector<Item> m_items;
  size_t m_pos;
};

}  // namespace

ConnectionPoint::ConnectionPoint(IUnknown* owner, REFIID eventIid) : m_owner(owner), m_iid(eventIid) {}

ConnectionPoint::~ConnectionPoint() { UnadviseAll(); }

STDMETHODIMP ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Other interfaces of the owner are not answered here; they are reached through
  // GetConnectionPointContainer.
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ConnectionPoint::AddRef() { return m_owner->AddRef(); }
STDMETHODIMP_(ULONG) ConnectionPoint::Release() { return m_owner->Release(); }

STDMETHODIMP ConnectionPoint::GetConnectionInterface(IID* pIID) {
  if (!pIID) return E_POINTER;
  *pIID = m_iid;
  return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (!ppCPC) return E_POINTER;
  return m_owner->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC));
}

STDMETHODIMP ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  if (!pdwCookie) return E_POINTER;
  *pdwCookie = 0;
  if (!pUnkSink) return E_POINTER;
  IDispatch* sink = nullptr;
  // The result is kept as an IDispatch pointer, so the event interface must derive from IDispatch.
  // The reference gained here becomes the list's.
  if (FAILED(pUnkSink->QueryInterface(m_iid, reinterpret_cast<void**>(&sink))) || !sink) {
    sink = nullptr;
    if (FAILED(pUnkSink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&sink))) || !sink)
      return CONNECT_E_CANNOTCONNECT;
  }
  try {
    std::lock_guard<std::mutex> g(m_lock);
    // The counter moves only after the insertion succeeded, so on an exception the caller's cookie
    // stays 0. Cookies start at 1.
    m_sinks.push_back({m_nextCookie, sink});
    *pdwCookie = m_nextCookie++;
  } catch (...) {
    sink->Release();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

STDMETHODIMP ConnectionPoint::Unadvise(DWORD dwCookie) {
  IDispatch* sink = nullptr;
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = std::find_if(m_sinks.begin(), m_sinks.end(), [&](const Sink& s) { return s.cookie == dwCookie; });
    if (it == m_sinks.end()) return CONNECT_E_NOCONNECTION;
    // The list's reference passes to this local, to be released once the lock is gone.
    sink = it->sink;
    m_sinks.erase(it);
  }
  sink->Release();  // outside the lock: the sink may call back
  return S_OK;
}

STDMETHODIMP ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  try {
    std::vector<CONNECTDATA> items;
    {
      std::lock_guard<std::mutex> g(m_lock);
      for (const Sink& s : m_sinks) items.push_back({s.sink, s.cookie});
    }
    *ppEnum = new Enumerator<IEnumConnections, CONNECTDATA>(std::move(items));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT ConnectionPoint::Fire(DISPID id, VARIANTARG* argsReversed, UINT count, VARIANT* result) {
  std::vector<Sink> snapshot;
  try {
    std::lock_guard<std::mutex> g(m_lock);
    snapshot = m_sinks;
    // Taken under the lock, so no concurrent Unadvise can drop a sink's last reference first.
    // Copying the list is what may throw, and it comes before any AddRef, so the handler has
    // nothing to undo.
    for (Sink& s : snapshot) s.sink->AddRef();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  HRESULT last = S_OK;
  DISPPARAMS params{argsReversed, nullptr, count, 0};
  for (Sink& s : snapshot) {
    bool advised;
    {
      std::lock_guard<std::mutex> g(m_lock);
      // Compares cookies, not pointers, as one sink may be advised twice. If the snapshot holds 1
      // and 2 and sink 1 unadvises 2, cookie 2 is no longer found and is skipped. A sink advised
      // during the round is not in the snapshot and waits for the next event.
      advised = std::any_of(m_sinks.begin(), m_sinks.end(), [&](const Sink& a) { return a.cookie == s.cookie; });
    }
    if (!advised) continue;  // unadvised by an earlier sink of this round
    VARIANT r;
    VariantInit(&r);
    // A failing sink does not end the round, and its code is overwritten by the next call's.
    last = s.sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &r, nullptr, nullptr);
    if (result) {
      // The caller must pass an initialised VARIANT, since its old content is cleared here. The
      // assignment then hands over what r owns, so r is not cleared. Without sinks the result is
      // left untouched.
      VariantClear(result);
      *result = r;
    } else {
      VariantClear(&r);
    }
  }
  for (Sink& s : snapshot) s.sink->Release();
  return last;
}

HRESULT ConnectionPoint::FireInOrder(DISPID id, VARIANTARG* args, UINT count, VARIANT* result) {
  std::vector<VARIANTARG> reversed;
  try {
    reversed.assign(args, args + count);  // shallow: the caller keeps ownership
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // Arguments a, b, c become c, b, a in the copy, while the caller's array keeps its order.
  std::reverse(reversed.begin(), reversed.end());
  return Fire(id, reversed.data(), count, result);
}

size_t ConnectionPoint::SinkCount() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_sinks.size();
}

void ConnectionPoint::UnadviseAll() {
  std::vector<Sink> gone;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Emptied before any release, so a sink calling back finds its cookie already gone.
    gone.swap(m_sinks);
  }
  for (Sink& s : gone) s.sink->Release();
}

STDMETHODIMP ConnectionPointContainerImpl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  try {
    // The enumerator's references on the points go to their owner and keep it alive. No lock
    // guards m_points, so points must be registered before other threads use the object.
    std::vector<IConnectionPoint*> items(m_points.begin(), m_points.end());
    *ppEnum = new Enumerator<IEnumConnectionPoints, IConnectionPoint*>(std::move(items));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

STDMETHODIMP ConnectionPointContainerImpl::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (!ppCP) return E_POINTER;
  *ppCP = nullptr;
  for (ConnectionPoint* p : m_points)
    if (p->EventIid() == riid) {
      p->AddRef();
      *ppCP = p;
      return S_OK;
    }
  return CONNECT_E_NOCONNECTION;
}

}  // namespace vx
