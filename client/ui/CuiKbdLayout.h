// The on-screen keyboard's layouts: a small XML subset (layout > group > row >
// key) read from outside text, so every step is bounded by what remains of the
// text and by a nesting limit, and malformed text simply ends the parse.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/WinTypes.h"

class CuiFont;

// Where the parser stands in the layout text; depth guards the recursion
// against deeply nested hostile text.
struct CuiKbdCursor {
  std::u16string_view text;
  size_t pos = 0;
  int depth = 0;
  bool AtEnd() const { return pos >= text.size(); }
};

class CuiKbdElement {
 public:
  virtual ~CuiKbdElement();
  virtual void SetAttribute(std::u16string_view name, std::u16string_view value);
  // Parses one child element at the cursor (which stands just after its tag
  // name); elements that take no children skip it.
  virtual void AddChild(std::u16string_view tag, CuiKbdCursor& cur);
};

struct CuiKbdRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

class CuiKbdKey : public CuiKbdElement {
 public:
  void SetAttribute(std::u16string_view name, std::u16string_view value) override;
  BYTE style = 0;
  double units = 0;
  std::u16string text;
  WORD chr = 0, shift = 0, keyDown = 0;
  BYTE fn = 0;
  int16_t rowSpan = 0;
  CuiKbdRect rect;
  // The theme font its label fits in, chosen each time the keyboard is laid
  // out (the theme owns it); none until then.
  CuiFont* font = nullptr;
};

class CuiKbdRow : public CuiKbdElement {
 public:
  void AddChild(std::u16string_view tag, CuiKbdCursor& cur) override;
  int bottom = 0;
  double units = 0;
  std::vector<std::unique_ptr<CuiKbdKey>> keys;
};

class CuiKbdGroup : public CuiKbdElement {
 public:
  void SetAttribute(std::u16string_view name, std::u16string_view value) override;
  void AddChild(std::u16string_view tag, CuiKbdCursor& cur) override;
  int right = 0;
  int pcnt = 0;
  double units = 0;
  std::vector<std::unique_ptr<CuiKbdRow>> rows;
};

class CuiKbdLayout : public CuiKbdElement {
 public:
  void SetAttribute(std::u16string_view name, std::u16string_view value) override;
  void AddChild(std::u16string_view tag, CuiKbdCursor& cur) override;

  // The layout name and "KBD" resource id of an input mode (2 to 10); null / 0
  // for modes without one.
  static const WCHAR* NameOfMode(int mode);
  static int ResourceIdOfMode(int mode);

  // Finds the first element named exactly like the mode's layout (case
  // ignored) and reads it; false when there is no such element. Whatever was
  // read before malformed text stays.
  bool Parse(std::u16string_view text, int mode);
  // The same from UTF-8 bytes (a leading byte-order mark is skipped).
  bool ParseUtf8(std::string_view bytes, int mode);

  // Reads the mode's "KBD" resource from the program's own module; false when
  // the mode has none or the resource is missing.
  bool LoadResource(int mode);

  // Places groups, rows and keys in a keyboard of w x h pixels.
  void Arrange(int w, int h);
  // The first key (layout order) whose rectangle holds the point; spacers too.
  CuiKbdKey* KeyAt(int x, int y);

  BYTE type = 0;
  int height = 0;
  CuiKbdRect rect;
  std::vector<std::unique_ptr<CuiKbdGroup>> groups;
};

// Reads an attribute value's entities into plain text.
std::u16string CuiKbdDecodeValue(std::u16string_view raw);
