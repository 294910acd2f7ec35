// How the engine library makes its engine objects and their environments'
// extension objects: an engine object made through the library's class
// factory makes the script objects of its own library at each project start.
#pragma once

#include "engine/runtime/CmEnvironment.h"

namespace vexloenv {

// The extension object of the class named (the coclass name, "vbaApp" ...),
// attached to the environment (all but DeviceObject, which scripts attach);
// E_NOTIMPL for a class this library does not make yet.
HRESULT MakeExtension(CmEnvironment& env, const WCHAR* className, IDispatch** object);
// A new engine object whose environment makes its extensions with MakeExtension.
HRESULT CreateEngineObject(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace vexloenv
