// A button: a caption (and optionally an image) in a skinned frame; a tap
// goes to the server as a click.
#pragma once

#include "client/controls/CuiControl.h"

class CuiButton : public CuiControl {
 public:
  explicit CuiButton(CuiControlHost* host) : CuiControl(vxButton, host) {}
  bool HitTest(int x, int y) const override;
  void Paint(HDC dc, DWORD state) override;
  void OnPenDown(int x, int y) override;
  void OnPenUp(int x, int y) override;
  bool IsPressed() const { return m_bPressed; }
  const CstrBuf& GetButtonCaption() const { return m_caption; }

 protected:
  bool ReadTypeData(CbyteBuf& in) override;
  bool SetProperty(const ScreenWire::PropertyUpdate& update) override;

 private:
  BYTE m_nStyle = 0;
  SHORT m_nImageHeight = 0, m_nImageWidth = 0;
  CstrBuf m_caption;
  CstrBuf m_image;
  RECT m_rcPadding{};
  bool m_bPressed = false;
};
