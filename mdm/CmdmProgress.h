// What the installation tells its progress popup: a caption, one line of
// text and a bar from 0 to 100. The popup window itself is the node's progress
// popup; the session only speaks through this.
#pragma once

#include "platform/base/WinTypes.h"

class CmdmProgress {
 public:
  virtual ~CmdmProgress() = default;
  virtual bool Create(const WCHAR* caption) = 0;
  virtual void SetText(const WCHAR* text) = 0;
  virtual void SetPos(int percent) = 0;
  virtual void ShowBar(bool show) = 0;
};
