#include "engine/runtime/CmClient.h"

#include "engine/runtime/CmEnvironment.h"

void CmClient::Run() {
  CmEnvironment& env = *m_pEnv;
  if (env.m_nMainLoopDepth > 0) return;
  ++env.m_nMainLoopDepth;
  try {
    RunPendingAction();
  } catch (...) {
  }
  // The start of the application may have reset the depth itself.
  if (env.m_nMainLoopDepth > 0) --env.m_nMainLoopDepth;
}

bool CmClient::RunPendingAction() {
  CmEnvironment& env = *m_pEnv;
  switch (env.m_nPendingAction) {
    case kActStartApplication:
      env.m_nPendingAction = kActNone;
      env.InitApplication();
      return true;
    default:
      return false;
  }
}
