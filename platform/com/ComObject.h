// Implementing IUnknown once: vx::ComObject<Derived, Interfaces...> answers
// QueryInterface for every listed interface and the interfaces they derive
// from, and keeps an atomic reference count. An object is born with one
// reference, owned by whoever created it:
//
//   class Thing : public vx::ComObject<Thing, IConnectionPointContainer> { ... };
//   Thing* t = new Thing();   // count 1
//   t->Release();             // deleted
//
// vx::ComPtr<I> holds one reference and releases it.
#pragma once

#include <atomic>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/Unknown.h"

namespace vx {

// Code that must exist once per module (each shared library and the program
// keep their own copy, even though the layer itself is one shared library).
#define VX_MODULE_LOCAL [[gnu::visibility("hidden")]]

// Live objects built on ComObject in this module: a server library answers
// DllCanUnloadNow from it together with its server locks.
VX_MODULE_LOCAL inline std::atomic<long>& ModuleObjectCount() {
  static std::atomic<long> count{0};
  return count;
}
// Server locks taken through IClassFactory::LockServer.
VX_MODULE_LOCAL inline std::atomic<long>& ModuleLockCount() {
  static std::atomic<long> count{0};
  return count;
}

namespace com_detail {

// A listed type T may be an interface or an implementation helper that names
// its interface as T::InterfaceType and may answer extra IIDs itself
// (static bool T::AnswersIid(const T&, REFIID)).
template <class T>
struct ListedInterface {
  using type = T;
};
template <class T>
  requires requires { typename T::InterfaceType; }
struct ListedInterface<T> {
  using type = typename T::InterfaceType;
};

template <class I>
bool ChainAnswers(REFIID riid) {
  if (riid == InterfaceInfo<I>::Iid()) return true;
  using Base = typename InterfaceInfo<I>::Base;
  if constexpr (std::is_void_v<Base>)
    return false;
  else
    return ChainAnswers<Base>(riid);
}

}  // namespace com_detail

template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
  static_assert(sizeof...(Interfaces) > 0, "list at least one interface");
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

 public:
  ComObject() { ModuleObjectCount().fetch_add(1); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      (void)(TryInterface<Interfaces>(riid, ppv) || ...);
    }
    if (!*ppv) {
      if (!static_cast<Derived*>(this)->QueryInterfaceExtra(riid, ppv)) return E_NOINTERFACE;
      if (!*ppv) return E_NOINTERFACE;
      return S_OK;  // QueryInterfaceExtra added its own reference
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(m_refs.fetch_add(1) + 1); }
  STDMETHODIMP_(ULONG) Release() override {
    long n = m_refs.fetch_sub(1) - 1;
    if (n == 0) delete static_cast<Derived*>(this);
    return static_cast<ULONG>(n);
  }

  // The current count (tests observe it).
  ULONG RefCount() const { return static_cast<ULONG>(m_refs.load()); }
  // This object as IUnknown (no reference added).
  IUnknown* GetUnknown() { return static_cast<IUnknown*>(static_cast<First*>(this)); }

  // Derived classes may answer further IIDs (e.g. a tear-off or a contained
  // object): set *ppv with a reference added and return true.
  bool QueryInterfaceExtra(REFIID, void**) { return false; }

 protected:
  virtual ~ComObject() { ModuleObjectCount().fetch_sub(1); }

 private:
  template <class T>
  bool TryInterface(REFIID riid, void** ppv) {
    using I = typename com_detail::ListedInterface<T>::type;
    bool yes = com_detail::ChainAnswers<I>(riid);
    if constexpr (requires(const T& t) { T::AnswersIid(t, riid); }) {
      if (!yes) yes = T::AnswersIid(*static_cast<const T*>(this), riid);
    }
    if (!yes) return false;
    *ppv = static_cast<I*>(static_cast<T*>(this));
    return true;
  }

  std::atomic<long> m_refs{1};
};

// One owned reference to an interface.
template <class I>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference on p.
  ComPtr(I* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.m_p) {}
  ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(const ComPtr& o) {
    ComPtr(o).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& o) noexcept {
    ComPtr taken(std::move(o));
    taken.Swap(*this);
    return *this;
  }
  ComPtr& operator=(I* p) {
    ComPtr(p).Swap(*this);
    return *this;
  }

  // Adopts a reference the caller already owns.
  static ComPtr Adopt(I* p) {
    ComPtr r;
    r.m_p = p;
    return r;
  }
  void Attach(I* p) {
    Reset();
    m_p = p;
  }
  I* Detach() { return std::exchange(m_p, nullptr); }
  void Reset() {
    if (I* p = std::exchange(m_p, nullptr)) p->Release();
  }
  void Swap(ComPtr& o) noexcept { std::swap(m_p, o.m_p); }

  I* Get() const { return m_p; }
  I* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // For out-parameters: releases what is held and hands out the slot.
  I** Put() {
    Reset();
    return &m_p;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  // QueryInterface into another ComPtr.
  template <class Q>
  HRESULT As(REFIID iid, ComPtr<Q>* out) const {
    if (!m_p) return E_POINTER;
    return m_p->QueryInterface(iid, out->PutVoid());
  }
  template <class Q>
  HRESULT As(ComPtr<Q>* out) const {
    return As(InterfaceInfo<Q>::Iid(), out);
  }

 private:
  I* m_p = nullptr;
};

}  // namespace vx
