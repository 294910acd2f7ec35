// The stand-in for a field type byte this client does not know: it takes the
// field's place on the screen and says so, so that one field the client
// lacks never costs the whole screen.
//
// Contract:
// - The length of an unknown type's data cannot be known: the control takes
//   the common part of the definition and the rest of the packet
//   (SwallowedRest), and the build ends with it.
// - It has no value and takes no input; a tap asks for the focus as any
//   control does.
// UI thread only.
#pragma once

#include "client/controls/CuiControl.h"

class CuiPlaceholder : public CuiControl {
 public:
  CuiPlaceholder(int type, CuiControlHost* host) : CuiControl(type, host) {}

  void Paint(HDC dc, DWORD state) override;
  void OnPenUp(int x, int y) override;
  bool WriteValue(CbyteBuf& out) override {
    (void)out;
    return false;
  }
  // The text the field shows ("Field type 14 is not supported").
  const WCHAR* Notice() const { return m_notice.GetText(); }
  bool SwallowedRest() const { return m_bSwallowedRest; }

 protected:
  bool ReadTypeData(CbyteBuf& in) override;

 private:
  CstrBuf m_notice;
  bool m_bSwallowedRest = false;
};
