// The script object that owns the engine's progress window (the Server
// object): the runtime makes its windows when an application starts and hands
// it the progress notices that arrive as system messages.
#pragma once

#include "platform/window/Window.h"

class CmProgressOwner {
 public:
  // Makes sure the owner's own window exists and, given a parent, the progress window.
  virtual void EnsureProgressWindows(HWND parent) = 0;
  // kind 0: the bar shows `value` percent.
  virtual void OnProgress(LONG kind, LONG value) = 0;

 protected:
  ~CmProgressOwner() = default;
};
