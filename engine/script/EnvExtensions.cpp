/*
 * Looks a requested class name up in the library's class table, has that row's maker create the
 * object, and attaches it to the calling environment before handing the reference out. EnvEngine
 * installs this function and the prompt maker in its environment, so both are set once its
 * constructor ends.
 */
#include "engine/script/EnvExtensions.h"

#include "engine/runtime/ioMC.h"
#include "engine/script/CvbaObject.h"
#include "engine/script/EnvTypeLib.h"
#include "engine/script/classes/CvbaPrompt.h"

namespace vexloenv {

HRESULT MakeExtension(CmEnvironment& env, const WCHAR* className, IDispatch** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  CstrBuf wanted(className ? className : u"");
  for (const EnvClass& c : EnvClasses()) {
    if (!wanted.Equals(c.desc->name, true)) continue;
    if (!c.create) return E_NOTIMPL;
    vx::ComPtr<IDispatch> made;
    HRESULT hr = c.create(nullptr, IID_IDispatch, made.PutVoid());
    if (FAILED(hr) || !made) return FAILED(hr) ? hr : E_NOINTERFACE;
    // A made object that is no CvbaLink is still returned, just without an environment.
    if (!wanted.Equals(u"DeviceObject", true))
      if (auto* link = dynamic_cast<CvbaLink*>(made.Get())) link->Attach(&env);
    *object = made.Detach();
    return S_OK;
  }
  return E_NOTIMPL;
}

namespace {

// The engine object of this library: it makes the library's extension objects.
class EnvEngine : public ioMC {
 public:
  EnvEngine() {
    Environment().m_pMakeExtension = &MakeExtension;
    Environment().m_pMakePromptObject = &CvbaPrompt::Make;
  }
};

}  // namespace

HRESULT CreateEngineObject(IUnknown* outer, REFIID riid, void** ppv) {
  return vx::CreateAggregatableInstance<EnvEngine>(outer, riid, ppv);
}

}  // namespace vexloenv
