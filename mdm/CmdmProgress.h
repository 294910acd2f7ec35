// What the installation tells its progress popup: a caption, one line of
// text and a bar from 0 to 100. The session only speaks through this, so the
// commands run (and are fuzzed) without a window; the library gives its
// session the popup window itself, CmdmProgressPopup.
#pragma once

#include <memory>

#include "platform/base/WinTypes.h"

class CATLProgress;

class CmdmProgress {
 public:
  virtual ~CmdmProgress() = default;
  virtual bool Create(const WCHAR* caption) = 0;
  virtual void SetText(const WCHAR* text) = 0;
  virtual void SetPos(int percent) = 0;
  virtual void ShowBar(bool show) = 0;
};

// The desktop programs' progress popup: free (no parent), always on top,
// without Cancel, on the thread that runs the request. Made by the first
// installation and kept, showing its last text, until the session goes.
class CmdmProgressPopup : public CmdmProgress {
 public:
  CmdmProgressPopup();
  ~CmdmProgressPopup() override;
  bool Create(const WCHAR* caption) override;
  void SetText(const WCHAR* text) override;
  void SetPos(int percent) override;
  void ShowBar(bool show) override;
  HWND GetHwnd() const;

 private:
  std::unique_ptr<CATLProgress> m_pPopup;
};
