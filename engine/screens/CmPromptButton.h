// A push button with a caption and an optional image (field type 9). It has
// no label block, so its caption travels in its own data; it never takes the
// focus.
#pragma once

#include "engine/screens/CmPrompt.h"

class CmPromptButton : public CmPrompt {
 public:
  CmPromptButton(int fieldType, CmScreenHost* host) : CmPrompt(fieldType, host) {}

  bool GetProperty(int id, int index, int subIndex, CmPropValue& value) override;
  bool SetProperty(int id, int index, int subIndex, const CmPropValue& value) override;
  void LoadFieldRef(CdynBuf& record) override;

 protected:
  void ReadTypeDesign(CdynBuf& cursor) override;
  void WriteTypeData(CbyteBuf& stream) override;

 private:
  // The member of an image geometry id, or null.
  LONG* ImageMember(int id);

  LONG m_nImageHeight = 0;
  LONG m_nImageWidth = 0;
  BYTE m_nStyle = 0;  // THEME_BUTTONMODES
  LONG m_nPadLeft = 0;
  LONG m_nPadTop = 0;
  LONG m_nPadRight = 0;
  LONG m_nPadBottom = 0;
  CstrBuf m_image;
};
