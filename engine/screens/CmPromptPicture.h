// The two picture fields: the image (field type 6), a picture from the
// application database, a file or bytes a script gave; and the signature
// (field type 11), the strokes a user signed, kept, stored as hexadecimal
// text, sent back to the client and rendered for scripts. Neither takes
// input or is drawn on character terminals.
#pragma once

#include "engine/screens/CmPrompt.h"

class CmPromptImage : public CmPrompt {
 public:
  CmPromptImage(int fieldType, CmScreenHost* host) : CmPrompt(fieldType, host) {}

  void DrawText(CmTermWriter&, bool) override {}
  bool GetProperty(int id, int index, int subIndex, CmPropValue& value) override;
  bool SetProperty(int id, int index, int subIndex, const CmPropValue& value) override;
  void LoadFieldRef(CdynBuf& record) override;

 protected:
  void WriteTypeData(CbyteBuf& stream) override;

 private:
  // The picture of the image data or the path as a 24-bit DIB file image
  // (with its 4-byte length); false when there is none.
  bool Bitmap24(CbyteBuf& out);

  BYTE m_nAlign = 0;
  CstrBuf m_resourceId;
  CstrBuf m_path;
  CbyteBuf m_data;
};

class CmPromptSignature : public CmPrompt {
 public:
  // Signing areas larger than this are not rendered.
  static constexpr int kMaxSide = 4096;

  CmPromptSignature(int fieldType, CmScreenHost* host) : CmPrompt(fieldType, host) {}

  void DrawText(CmTermWriter&, bool) override {}
  void ClearValue(bool reset) override;
  bool GetProperty(int id, int index, int subIndex, CmPropValue& value) override;
  const WCHAR* GetValue() override;
  void LoadFieldRef(CdynBuf& record) override;
  bool SetProperty(int id, int index, int subIndex, const CmPropValue& value) override;
  void SetValue(const WCHAR* text, bool silent) override;
  bool Validate() override;

  // The strokes drawn black on white, as a 1-bit DIB file image; false when
  // the signature has no usable size.
  bool Render(CbyteBuf& image);

 protected:
  void WriteTypeData(CbyteBuf& stream) override;

 private:
  CbyteBuf m_data;
  CstrBuf m_hex;
};
