// The configuration program's main window: full screen (less the task bar and
// the menu bar where a device has them), class "VexloConfig", with the
// configuration dialog over its whole client area. It is the dialog's host
// on the application database: records are read and written there directly,
// with no engine and no host server.
//
// Contract:
// - Create asks for the configuration password when EnvProps group 27 holds
//   one (compared in constant time, never logged or kept after the prompt);
//   a wrong or cancelled password makes it answer false.
// - Leave (the user answered Yes to "Do you want to exit?") closes the dialog
//   and runs onLeave, which the program uses to close the database before it
//   ends; nothing is left half-written when the process goes.
// - A second start of the program posts kBringToFront to this window, which
//   brings itself to the front.
// - UI thread only.
#pragma once

#include <functional>

#include "client/controls/CuiConfigDialog.h"
#include "data/CioVexlo.h"

class CvxConfigWnd : public CuiConfigHost {
 public:
  static constexpr const WCHAR* kClassName = u"VexloConfig";
  static constexpr UINT kBringToFront = WM_USER + 101;

  CvxConfigWnd(CioVexlo& db, const WCHAR* envProps);
  CvxConfigWnd(const CvxConfigWnd&) = delete;
  CvxConfigWnd& operator=(const CvxConfigWnd&) = delete;
  ~CvxConfigWnd() override { Destroy(); }

  bool Create();
  void Destroy();
  HWND Handle() const { return m_hWnd; }
  CuiConfigDialog& Dialog() { return m_dialog; }
  // The window's rectangle on a screen of that size with a task bar and a
  // menu bar where they exist (null: none).
  static RECT FullScreenRect(int width, int height, const RECT* taskBar, const RECT* menuBar);

  // What leaving does once the dialog is gone.
  std::function<void()> onLeave;
  // Told when a second start brought the window to the front.
  std::function<void()> onFront;

  // ---- CuiConfigHost on the application database ----
  void Leave() override;
  bool ReadRecord(LONG kind, const WCHAR* id, CstrBuf& out) override;
  void ListObjects(LONG kind, CstrBuf& out) override;
  void OnTextsChanged() override;
  bool WriteRecord(LONG kind, const WCHAR* id, const WCHAR* text) override;
  bool EncodePassword(const WCHAR* plain, CstrBuf& hex, CstrBuf& error) override;
  bool DecodePassword(const WCHAR* hex, CstrBuf& plain) override;
  bool IsEngineInstalled() const override;

 private:
  template <class T>
  friend LRESULT CALLBACK ObjectWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  bool AskPassword();

  HWND m_hWnd = nullptr;
  CioVexlo& m_db;
  CstrBuf m_env;
  CuiTheme m_theme;
  CuiConfigDialog m_dialog{this, &m_theme};
  // The password prompt is up: a close of the window waits for its answer
  // (its Cancel leaves) instead of asking over it.
  bool m_bAskingPassword = false;
};
