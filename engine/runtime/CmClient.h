// The client link: the main loop that the engine window runs once per runtime
// step. This holds its pending-action step, which starts the application; the
// dispatch of client input and the screen packets build on it.
#pragma once

#include "platform/base/WinTypes.h"

class CmEnvironment;

class CmClient {
 public:
  explicit CmClient(CmEnvironment* env) : m_pEnv(env) {}
  virtual ~CmClient() = default;
  CmClient(const CmClient&) = delete;
  CmClient& operator=(const CmClient&) = delete;

  // One run of the main loop; a run never starts inside another one.
  void Run();
  // Performs the environment's pending action; true when one was performed.
  bool RunPendingAction();

 private:
  CmEnvironment* m_pEnv;
};
