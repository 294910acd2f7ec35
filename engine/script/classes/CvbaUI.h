// Screen: a script writes straight onto the client's screen: text at a place,
// lines and boxes, clearing, reverse video and the bell. The output waits in
// the environment's screen output for the next screen update (or goes at once
// when asked) and is encoded for the client: drawing commands for a graphic
// client, ANSI/VT sequences for a character terminal, plain text for the
// debugging link of voice and transaction-manager clients.
#pragma once

#include "engine/script/CvbaObject.h"
#include "interfaces/ScreenWire.h"

class CvbaUI : public vx::DispatchObject<CvbaUI>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;

  // Graphic commands.
  static constexpr BYTE kBell = ScreenWire::kCmdBeep, kClearEol = ScreenWire::kCmdClearToEol,
                        kClearEop = ScreenWire::kCmdClearToEnd, kClearScreen = ScreenWire::kCmdClearScreen,
                        kText = ScreenWire::kCmdScreenText, kLine = ScreenWire::kCmdScreenBox;

  HRESULT Bell(LONG beeps);
  HRESULT Clear(VARIANT_BOOL sendNow);
  HRESULT ClearEOL();
  HRESULT ClearEOP();
  HRESULT DrawLine(VARIANT* startCol, VARIANT* startRow, VARIANT* endCol, VARIANT* endRow, VARIANT_BOOL sendNow);
  HRESULT Height(VARIANT* result);
  HRESULT Print(VARIANT* col, VARIANT* row, VARIANT* text, VARIANT_BOOL reverse, VARIANT_BOOL clearEol,
                VARIANT_BOOL sendNow);
  HRESULT Refresh();
  HRESULT ResetCursor(VARIANT_BOOL sendNow);
  HRESULT ReverseOn();
  HRESULT ReverseOff();
  HRESULT Width(VARIANT* result);

  // ---- For the runtime and the Device object ----
  // Text at a place in client units (the body of Print).
  void PrintAt(LONG col, LONG row, const WCHAR* text, bool reverse, bool clearEol, bool sendNow);
  // Terminals only: the printer pass-through on or off, sent at once with sendNow.
  static void SetPrinter(CmEnvironment* env, bool on, bool sendNow);
  // Terminals only: raw bytes (inside the printer pass-through with bracket), sent at once.
  static void WriteRaw(CmEnvironment* env, const BYTE* bytes, LONG length, bool bracket);
  // Script coordinates to client units (cells of 8 by 22 pixels).
  static LONG ScaledX(const CmEnvironment* env, LONG value);
  static LONG ScaledY(const CmEnvironment* env, LONG value);
  static bool IsTerminal(const CmEnvironment* env);

 private:
  // Before terminal output into an empty buffer: plain attributes first.
  void StartBatch();
  void WriteReverse(bool on);
  void SendNow();
  void Changed();
  bool m_bReverse = false;
};
