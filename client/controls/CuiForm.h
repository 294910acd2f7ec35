// The form: the control of prompt 0, which carries the form's size, its
// background look and its title, and is never hit by the pen.
//
// The form's colours, fill, fonts, picture placement and background picture
// go into the theme's form group (THM_CUR_*, CuiTheme::kFormImage) when it is
// read and when one of them changes, so that the background and the default
// look of every control follow the form being shown.
#pragma once

#include "client/controls/CuiControl.h"

class CuiForm : public CuiControl {
 public:
  explicit CuiForm(CuiControlHost* host) : CuiControl(vxForm, host) {}
  bool HitTest(int x, int y) const override {
    (void)x, (void)y;
    return false;
  }
  void Paint(HDC dc, DWORD state) override;
  // The background picture named so arrived or changed: it is fetched again.
  void OnStoreObjectUpdated(const WCHAR* name) override;
  BYTE GetScrollBars() const { return m_nScrollBars; }
  BYTE GetImageAlign() const { return m_nImageAlign; }
  const CstrBuf& GetImageName() const { return m_image; }
  bool HidesCaption() const { return m_bNoCaption; }

 protected:
  bool ReadTypeData(CbyteBuf& in) override;
  // Every id is answered, also those the form does not know.
  bool SetProperty(const ScreenWire::PropertyUpdate& update) override;
  void Layout() override;

 private:
  void PaintTitle(HDC dc);
  // The field block's look and the placement into the theme's form group.
  void WriteThemeValues();
  // The stored picture of the image name into the theme (none when the name
  // is empty or the object is missing).
  void LoadBackgroundImage();
  BYTE m_nImageAlign = 0;
  CstrBuf m_image;
  BYTE m_nScrollBars = 0;
  bool m_bNoCaption = false;
};
