// A button: a caption (and in the image style a stored picture) in a skinned
// frame; a tap or a double tap goes to the server as a click. The pressed look
// stays at least 100 ms so that a quick tap is seen; a timer ends it and sends
// the click, so the window's thread never waits for it.
#pragma once

#include "client/controls/CuiControl.h"
#include "client/controls/CuiPressTimer.h"
#include "common/gdi/CapiImage.h"

class CuiButton : public CuiControl {
 public:
  enum : BYTE { kStyleImage = 1 };
  static constexpr DWORD kPressMs = CuiPressTimer::kPressMs;

  explicit CuiButton(CuiControlHost* host) : CuiControl(vxButton, host) {}
  bool HitTest(int x, int y) const override;
  void Paint(HDC dc, DWORD state) override;
  void OnPenDown(int x, int y) override;
  void OnPenUp(int x, int y) override;
  void OnDoubleClick(int x, int y) override;
  void CancelPen() override;
  void OnStoreObjectUpdated(const WCHAR* name) override;
  bool IsPressed() const { return m_bPressed; }
  const CstrBuf& GetButtonCaption() const { return m_caption; }
  const CstrBuf& GetImageName() const { return m_image; }
  const CapiImage& Picture() const { return m_picture; }
  BYTE GetStyle() const { return m_nStyle; }
  // Design units: the image's width and height, the padding around it.
  SIZE GetImageSize() const { return SIZE{m_nImageWidth, m_nImageHeight}; }
  const RECT& GetPadding() const { return m_rcPadding; }

 protected:
  bool ReadTypeData(CbyteBuf& in) override;
  bool SetProperty(const ScreenWire::PropertyUpdate& update) override;

 private:
  // Shows the pressed or normal look on the screen at once.
  void ShowPressed(bool pressed);
  // Keeps the pressed look `ms` longer, then ends it and sends the click at (x, y).
  void ClickAfterPressedLook(int x, int y, bool activate, DWORD ms);

  BYTE m_nStyle = 0;
  LONG m_nImageHeight = 0, m_nImageWidth = 0;
  CstrBuf m_caption;
  CstrBuf m_image;
  CapiImage m_picture;
  RECT m_rcPadding{};
  DWORD m_dwPressTick = 0;
  bool m_bPressed = false;
  // Ends the pressed look and sends the click that waited for it.
  CuiPressTimer m_pressTimer;
};
