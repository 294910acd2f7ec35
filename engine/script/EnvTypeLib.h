// The engine library's classes as other programs see them: the object map's
// 38 classes in their fixed order, the "VexloEnvLib" type library that
// describes every class, interface and enumeration, and the names under which
// the environment hands the objects to the script engine.
#pragma once

#include <span>

#include "engine/runtime/ioMC.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Guid.h"

// The type library and the engine object's class (the engine object itself
// lives in the runtime).
extern const vx::TypeLibDesc kVexloEnvLib;
extern const vx::CoClassDesc kIoMcCoClass;

namespace vexloenv {

// Class ids are {5E2A7C31-0500-4D43-006D-0000000000NN}.
constexpr CLSID EnvClsid(BYTE nn) {
  CLSID c = LIBID_VexloEnvLib;
  c.Data4[7] = nn;
  return c;
}

// One entry of the object map.
struct EnvClass {
  const vx::CoClassDesc* desc;
  BYTE number;            // NN of the class id
  WORD registryId;        // the class's registration script number
  const char16_t* scriptName;  // how the environment hands it to scripts; null: not at all
  bool atStart;           // the environment makes one when a project starts
  // Makes an instance; null while the class is not built in this library.
  HRESULT (*create)(IUnknown* outer, REFIID riid, void** ppv);
};

// The 38 entries in object-map order.
std::span<const EnvClass> EnvClasses();
// The entry of a class id, else null.
const EnvClass* FindEnvClass(REFCLSID clsid);

// The class text registered for an entry ("<name> Class").
std::u16string ClassDescription(const EnvClass& c);

}  // namespace vexloenv
