// The form (prompt 0 of every form: its field block is the form's rectangle,
// its caption the title, with a background image and scroll bars) and the
// frame (a captioned box that groups prompts). Neither holds a value or takes
// the focus.
#pragma once

#include "engine/screens/CmPrompt.h"

class CmPromptForm : public CmPrompt {
 public:
  CmPromptForm(int fieldType, CmScreenHost* host) : CmPrompt(fieldType, host) {}

  void DrawText(CmTermWriter& writer, bool force) override;
  bool GetProperty(int id, int index, int subIndex, CmPropValue& value) override;
  bool SetProperty(int id, int index, int subIndex, const CmPropValue& value) override;
  BYTE GetScrollBars() const { return m_nScrollBars; }

 protected:
  void ReadTypeDesign(CdynBuf& cursor) override;
  void WriteTypeData(CbyteBuf& stream) override;

 private:
  BYTE m_nImageAlign = 0;
  BYTE m_nScrollBars = 0;  // enScrollBars
  CstrBuf m_image;
};

class CmPromptFrame : public CmPrompt {
 public:
  CmPromptFrame(int fieldType, CmScreenHost* host) : CmPrompt(fieldType, host) {}

  void DrawText(CmTermWriter& writer, bool force) override;
  bool SetProperty(int id, int index, int subIndex, const CmPropValue& value) override;
  BYTE GetFrameStyle() const { return m_nFrameStyle; }

 protected:
  void ReadTypeDesign(CdynBuf& cursor) override;
  void WriteTypeData(CbyteBuf& stream) override;

 private:
  BYTE m_nFrameStyle = 0;  // THEME_FRAMESTYLE
};
