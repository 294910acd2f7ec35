// The image: a picture in the field rectangle, carried in the definition or
// fetched by name from the stored images. A tap goes to the server as a click.
#pragma once

#include "client/controls/CuiTapControl.h"
#include "common/gdi/CapiImage.h"

class CuiImage : public CuiTapControl {
 public:
  explicit CuiImage(CuiControlHost* host) : CuiTapControl(vxImage, host) {}
  void Paint(HDC dc, DWORD state) override;
  // Loads the picture again when it is the stored image of that name.
  void OnStoreObjectUpdated(const WCHAR* name) override;
  BYTE GetImageAlign() const { return m_nImageAlign; }
  const CstrBuf& GetImageName() const { return m_name; }
  const CapiImage& Picture() const { return m_image; }

 protected:
  bool ReadTypeData(CbyteBuf& in) override;
  bool SetProperty(const ScreenWire::PropertyUpdate& update) override;
  void Layout() override;

 private:
  void LoadByName();

  BYTE m_nImageAlign = 0;
  CstrBuf m_name;
  CapiImage m_image;
};
