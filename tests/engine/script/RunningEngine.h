// The whole engine object as a client makes and starts it, for tests that
// drive an application in the running engine.
#pragma once

#include <gtest/gtest.h>

#include "engine/runtime/CmEnvironment.h"
#include "engine/runtime/ioMC.h"
#include "engine/script/CvbaObject.h"
#include "engine/script/EnvExtensions.h"
#include "platform/com/Com.h"

namespace enginetest {

// Makes the engine object; `env` is its environment.
inline void CreateEngine(vx::ComPtr<IioMC>& engine, CmEnvironment*& env) {
  ASSERT_EQ(vexloenv::CreateEngineObject(nullptr, IID_IioMC, engine.PutVoid()), S_OK);
  env = EnvironmentOf(engine.Get());
  ASSERT_NE(env, nullptr);
}

// Starts the engine made; its application comes up on the window's ticks.
inline void InitEngine(IioMC* engine) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(engine->Init(0, 0, &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);
}

}  // namespace enginetest
