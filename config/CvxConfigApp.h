// The configuration program from start to end: one instance per device root,
// the settings and folders, the application database opened (or created when
// it is missing), the display scale of EnvProps group 29, the main window and
// its message loop.
//
// Contract:
// - OpenDatabase creates the database only when its file is missing: a file
//   that exists and does not open is never replaced. A database of another
//   release is closed and kept, renamed aside with the date and time in its
//   name, and the message says where it went; the program then ends.
// - Every start-up failure is told in a message box ("System Error") and
//   ends the program with exit code 0.
// - Leaving through the dialog closes the database first, then ends the
//   process with exit code -1.
// - UI thread only.
#pragma once

#include <functional>
#include <memory>

#include "config/CvxConfigWnd.h"
#include "platform/kernel/Clock.h"
#include "platform/window/Reentry.h"

class CvxConfigApp {
 public:
  CvxConfigApp() = default;
  CvxConfigApp(const CvxConfigApp&) = delete;
  CvxConfigApp& operator=(const CvxConfigApp&) = delete;
  ~CvxConfigApp();

  // A running instance brought to the front (true: this start ends).
  static bool BringRunningToFront();
  // Settings, locale and the temporary folders.
  static void InitSettings();
  // Opens the application database or makes it (messages as above).
  bool OpenDatabase();
  // EnvProps read, and the display scale set from its group 29.
  void ReadEnvironment();
  // The main window; false when it could not be made or the password was
  // not given.
  bool CreateWindow();
  // Dialog and window gone, the database closed.
  void Close();

  // Group 29's text as a scale factor: a plain decimal number (optional '-',
  // digits, at most one '.'), anything else 1.0.
  static double ScaleFactor(const WCHAR* text);
  // "<folder>\<stem>-YYYYMMDD-HHMMSS<extension>" beside `path`.
  static void AsideName(const WCHAR* path, const SYSTEMTIME& when, CstrBuf& out);

  CioVexlo& Database() { return m_db; }
  const CstrBuf& Environment() const { return m_env; }
  CvxConfigWnd* Window() { return m_pWnd.get(); }
  // What Leave does after the database is closed (the program: end the
  // process with exit code -1).
  std::function<void()> onEnd;

 private:
  void Fail(const WCHAR* format, const WCHAR* path);
  static void TellSystemError(const WCHAR* text);
  CioVexlo m_db;
  bool m_bOpen = false;
  CstrBuf m_env;
  std::unique_ptr<CvxConfigWnd> m_pWnd;
  vx::reentry::Registration m_reentry;  // the user's close, for the re-entry injector
};
