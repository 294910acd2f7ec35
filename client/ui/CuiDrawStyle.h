// The appearance records of the client: the draw style every control and
// dialog holds, the background record, the colour set and the theme's section
// records built from them.
//
// Contract: a colour of 1 means unset (inherit from the parent or the theme),
// a byte of 0 means the theme's default. The theme fills a control's draw
// style (CuiTheme::ResolveDrawStyle); the style renderer paints from it.
#pragma once

#include "common/CstrBuf.h"
#include "platform/gdi/Gdi.h"

constexpr COLORREF kColorUnset = 1;

// The part of a control definition's appearance block a draw style reads.
class CuiFont;

struct CuiAppearance {
  BYTE align = 0, anchor = 0, autosize = 0, borderStyle = 0, dropShadow = 0, backFill = 0, themeStyle = 0,
       fontSize = 0, fontStyle = 0;
  bool multiline = false;
  RECT rect{};
  COLORREF backColor1 = kColorUnset, backColor2 = kColorUnset, foreColor = kColorUnset;
  // The font the theme resolved for the block (CuiTheme::ResolveFont); owned by the theme.
  CuiFont* font = nullptr;
};

class CuiDrawStyle {
 public:
  CuiDrawStyle() = default;
  CuiDrawStyle(const CuiDrawStyle& other) { CopyFrom(other); }
  // Copies the bytes and colours, not the flags or the rectangle.
  CuiDrawStyle& operator=(const CuiDrawStyle& other) {
    CopyFrom(other);
    return *this;
  }
  virtual ~CuiDrawStyle() = default;

  void Reset();
  void FromDefinition(const CuiAppearance& block);
  // Back fill when 0 and the three colours when unset come from the parent.
  void InheritFrom(const CuiDrawStyle& parent);
  // Flat look: border style 3, not skinned, colours a (background and
  // highlight) and b (text).
  void SetPlain(COLORREF a, COLORREF b);

  BYTE m_bBorderStyle = 0;  // below 3 skinned, 3 plain, 4 and above not painted
  BYTE m_bDropShadow = 0;   // 2 paints the shadow skin
  BYTE m_bBackFill = 0;
  BYTE m_bExtra = 0;
  COLORREF m_crHighlight = kColorUnset;
  COLORREF m_crBack1 = kColorUnset;
  COLORREF m_crBack2 = kColorUnset;
  COLORREF m_crFore = kColorUnset;
  BYTE m_bVisible = 1;
  BYTE m_bSkinned = 1;
  RECT m_rect{};  // device pixels

 private:
  void CopyFrom(const CuiDrawStyle& o);
};

class CuiBackStyle {
 public:
  virtual ~CuiBackStyle() = default;
  BYTE m_bBorderStyle = 0;
  BYTE m_bDropShadow = 0;
  BYTE m_bBackFill = 0;     // fill mode of the background
  BYTE m_bAlignment = 0;    // of the background image
  DWORD m_dwImageId = 0;    // the image last drawn
  COLORREF m_crColor1 = kColorUnset;
  COLORREF m_crColor2 = kColorUnset;
  COLORREF m_crColor3 = kColorUnset;
};

class CuiColorSet {
 public:
  virtual ~CuiColorSet() = default;
  COLORREF m_crBack1 = kColorUnset;
  COLORREF m_crBack2 = kColorUnset;
  BYTE m_bBackFill = 0;
  COLORREF m_crFore = kColorUnset;
};

// ---- The theme's section records (filled by property group) -----------------

class CuiThemeGeneral {  // group 1
 public:
  virtual ~CuiThemeGeneral() = default;
  BYTE m_bButtonStyle = 0, m_bOtherStyle = 0, m_bFormStyle = 0, m_bLabelStyle = 0, m_bScrollStyle = 0;
};

class CuiThemeCommon {  // group 2
 public:
  virtual ~CuiThemeCommon() = default;
  BYTE m_bBorderStyle = 0;
  COLORREF m_crHighlight = kColorUnset;
  BYTE m_bDropShadow = 0;
  BYTE m_bExtra = 0;
};

class CuiThemeSection {  // group 3
 public:
  virtual ~CuiThemeSection() = default;
  COLORREF m_crColor1 = kColorUnset, m_crColor2 = kColorUnset;
  BYTE m_b1 = 0, m_b2 = 0, m_b3 = 0;
  COLORREF m_crColor3 = kColorUnset;
  BYTE m_b4 = 0, m_b5 = 0;
};

class CuiThemeFormSection {  // group 4
 public:
  virtual ~CuiThemeFormSection() = default;
  COLORREF m_crBack1 = kColorUnset, m_crBack2 = kColorUnset;
  BYTE m_bBorderStyle = 0, m_bBackFill = 0, m_b1 = 0, m_b2 = 0;
  COLORREF m_crFore = kColorUnset;
  BYTE m_b3 = 0;
};

class CuiThemeFieldSection {  // groups 7; 8 and 9 (the second part)
 public:
  virtual ~CuiThemeFieldSection() = default;
  COLORREF m_crBack1 = kColorUnset, m_crBack2 = kColorUnset;
  BYTE m_bBackFill = 0;
  COLORREF m_crFore = kColorUnset;
  BYTE m_bSecondBorderStyle = 0, m_b1 = 0;
  CuiColorSet m_second, m_secondAlternate;
};

class CuiThemeListSection {  // groups 10; 11; 12
 public:
  virtual ~CuiThemeListSection() = default;
  COLORREF m_crBack1 = kColorUnset, m_crBack2 = kColorUnset;
  BYTE m_bBackFill = 0;
  COLORREF m_crFore = kColorUnset, m_crColor = kColorUnset;
  BYTE m_b1 = 0, m_b2 = 0, m_b3 = 0;
  CuiThemeSection m_section;
  CuiColorSet m_colors;
};

class CuiThemeMenu {  // group 13
 public:
  virtual ~CuiThemeMenu() = default;
  BYTE m_b1 = 0, m_b2 = 0;
  COLORREF m_crBack1 = kColorUnset, m_crBack2 = kColorUnset;
  BYTE m_b3 = 0, m_bBackFill = 0;
  COLORREF m_crFore = kColorUnset;
  BYTE m_bytes[10] = {};
  CstrBuf m_texts[4];
  BYTE m_more[32] = {};
  CuiColorSet m_colors;
};

class CuiThemeTripleSection {  // groups 16; 17; 18
 public:
  virtual ~CuiThemeTripleSection() = default;
  COLORREF m_crColor1 = kColorUnset, m_crColor2 = kColorUnset;
  BYTE m_b1 = 0, m_b2 = 0, m_b3 = 0;
  COLORREF m_crColor3 = kColorUnset;
  CuiColorSet m_sets[3];
};

class CuiThemePairSection {  // groups 19; 20
 public:
  virtual ~CuiThemePairSection() = default;
  COLORREF m_crColor1 = kColorUnset, m_crColor2 = kColorUnset;
  BYTE m_b1 = 0, m_b2 = 0, m_b3 = 0;
  COLORREF m_crColor3 = kColorUnset, m_crColor4 = kColorUnset;
  BYTE m_b4 = 0, m_b5 = 0, m_b6 = 0;
  CuiColorSet m_colors;
};

class CuiThemeWideSection {  // groups 21; 22
 public:
  virtual ~CuiThemeWideSection() = default;
  COLORREF m_crColor1 = kColorUnset, m_crColor2 = kColorUnset;
  BYTE m_b1 = 0, m_b2 = 0, m_b3 = 0;
  COLORREF m_crColor3 = kColorUnset, m_crColor4 = kColorUnset;
  BYTE m_more[18] = {};
  CuiColorSet m_colors;
};
