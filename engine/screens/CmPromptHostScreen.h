// A window onto the screen of a host application reached through a
// screen-mapping connection (field type 16). It passes the connector's screen
// stream unchanged to the client, starts and stops scraping, and on character
// terminals turns the stream into terminal output itself.
#pragma once

#include "engine/screens/CmPrompt.h"

class CmPromptHostScreen : public CmPrompt {
 public:
  // Stream commands.
  enum : BYTE { kText = 1, kAttribute = 3, kCursor = 5, kHeader = 6, kClear = 7 };

  CmPromptHostScreen(int fieldType, CmScreenHost* host) : CmPrompt(fieldType, host) {}

  void Serialize(CbyteBuf& stream, bool full) override;
  void DrawText(CmTermWriter& writer, bool force) override;
  bool GetProperty(int id, int index, int subIndex, CmPropValue& value) override;
  void CreateScriptObject(int promptNumber) override;
  void LoadFieldRef(CdynBuf& record) override;
  bool SetProperty(int id, int index, int subIndex, const CmPropValue& value) override;

  bool Scrape(bool start);
  int GetSourceId() const { return m_nSourceId; }

 protected:
  void WriteTypeData(CbyteBuf& stream) override;

 private:
  void SendAttribute(CmTermWriter& writer);
  void Position(CmTermWriter& writer);
  void DrawChar(CmTermWriter& writer, int code);

  int m_nSourceId = 0;
  int m_nColumn = 0, m_nRow = 0;
  int m_nScreenColumns = 0, m_nScreenRows = 0;
  int m_nAttribute = 0, m_nBackground = 0, m_nForeground = 0;
  bool m_bTwoByte = false;
  bool m_bLineDrawing = false;
  bool m_bUnclipped = false;
  CbyteBuf m_screen;
};
