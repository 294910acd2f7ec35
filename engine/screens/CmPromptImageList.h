// Lists of items with images. The image list (field type 19) is a list of
// items, each an image and one or more text columns; the desktop (20) and the
// button list (21) hold items of an image and a caption without a column
// model, with an item source of their design and icon sizes for the client.
// All three move without wrap-around and keep the list box's typing, keys,
// cells and selection notice.
#pragma once

#include "engine/screens/CmPromptListBox.h"

class CmPromptImageList : public CmPromptListBox {
 public:
  CmPromptImageList(int fieldType, CmScreenHost* host);

  bool GetProperty(int id, int index, int subIndex, CmPropValue& value) override;
  void LoadFieldRef(CdynBuf& record) override;
  bool SetProperty(int id, int index, int subIndex, const CmPropValue& value) override;
  void ClearValue(bool reload) override;

  // An item with an image; position < 0 appends or sorts in.
  bool AddImageItem(int position, const WCHAR* value, const WCHAR* image, const WCHAR* text);
  // Items "value U+0002 image U+0002 text" separated by U+0001 (and, for the
  // image list, U+0004 and column records).
  void LoadDataText(const WCHAR* text);

 protected:
  void ReadTypeDesign(CdynBuf& cursor) override;
  void WriteTypeData(CbyteBuf& stream) override;
  bool WriteItemBlock(CbyteBuf& out);
  void WriteDataText(CstrBuf& out);
  // The member an image geometry id names, or null.
  LONG* ImageMember(int id);

  bool m_bDesktop = false;  // the desktop and the button list: no column model
  LONG m_nImageHeight = 0, m_nImageWidth = 0;
  LONG m_nPadLeft = 0, m_nPadTop = 0, m_nPadRight = 0, m_nPadBottom = 0;
};

// The desktop (field type 20).
class CmPromptDesktop : public CmPromptImageList {
 public:
  CmPromptDesktop(int fieldType, CmScreenHost* host);

  // With the reload flag the design's items come back.
  void ClearValue(bool reload) override { CmPromptListBox::ClearValue(reload); }
  bool GetProperty(int id, int index, int subIndex, CmPropValue& value) override;
  void LoadFieldRef(CdynBuf& record) override;
  bool SetProperty(int id, int index, int subIndex, const CmPropValue& value) override;

 protected:
  void LoadListSource() override;
  void ReadTypeDesign(CdynBuf& cursor) override;
  void WriteTypeData(CbyteBuf& stream) override;

 private:
  LONG m_nObjHeight = 0, m_nObjWidth = 0, m_nScaleText = 0;
  BYTE m_nOverflow = 0;
};

// The button list (field type 21): the client draws its items as a column of
// buttons, but the engine keeps, sends and answers them exactly as the
// desktop's, so it is the desktop under its own type.
class CmPromptButtonList : public CmPromptDesktop {
 public:
  CmPromptButtonList(int fieldType, CmScreenHost* host) : CmPromptDesktop(fieldType, host) {}
};
