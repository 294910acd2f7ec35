// Screen packets whose new-control definitions lie about their counts and
// lengths, for the tests and the interpreter's fuzz target alike. Each is a
// whole screen (sequence, build, form, one field, focus on it).
#pragma once

#include <string>
#include <vector>

#include "tests/client/shell/ClientTestUtil.h"

namespace hostile {

using clienttest::Packet;

// The head of a field of `type` at prompt 1 with its label and field boxes.
inline Packet& Field(Packet& p, int type) {
  return p.Seq(true, 9).Build("Bad", 2).Form().Head(type, 1).Block(0, 0, 60, 20, "").Block(60, 40, 170, 22).U8(0);
}

// The combo box settings after its list block: drop rows, row padding,
// scroll bars, extend column, grid lines, colours, heading, initial row.
inline Packet& ComboSettings(Packet& p, int dropRows, bool heading, int row) {
  return p.U8(dropRows).I16(0).U8(0).I16(-1).U8(0).I32(1).I32(1).I32(1).I32(1).U8(0).I32(1).I16(-1).U8(heading).I16(row);
}

// A field of `type` (a list of rows) whose list block holds the most the wire
// allows of nothing: 255 empty column records and 32,767 empty rows, about
// 132 KB. The packet ends with the block (the settings after it read as
// their defaults).
inline Packet WideEmptyList(int type) {
  Packet p;
  Field(p, type).U8(255);
  for (int i = 0; i < 255; ++i) p.Str("");
  p.I16(32767);
  for (int i = 0; i < 32767; ++i) p.Str("");
  return p;
}

struct Screen {
  std::string what;
  Packet packet;
  // The type at prompt 1 afterwards over the login screen: the field's own,
  // also when the packet ended inside its definition (what arrived is shown).
  int typeAfter;
};

inline std::vector<Screen> Screens() {
  std::vector<Screen> out;
  auto add = [&out](const char* what, Packet p, int typeAfter) { out.push_back({what, std::move(p), typeAfter}); };
  {
    Packet p;
    Field(p, vxComboBox).U8(255);  // 255 columns, none sent
    add("combo box with more columns than the limit and no data", p, vxComboBox);
  }
  {
    Packet p;
    Field(p, vxComboBox).U8(1).Str("A").I16(32767);  // rows announced, none sent
    add("combo box with rows announced and cut off", p, vxComboBox);
  }
  {
    Packet p;
    Field(p, vxComboBox).U8(1).I32(0x7FFFFFFF).U8('A');
    add("combo box with a column text longer than the data", p, vxComboBox);
  }
  {
    Packet p;
    Field(p, vxComboBox).U8(0).I16(1).Str("A");
    ComboSettings(p, 255, true, 32767).Focus(1, 0, 1);
    add("combo box with most drop rows, no columns and a row past the end", p, vxComboBox);
  }
  {
    Packet p;
    Field(p, vxComboBox).U8(1).Str("A").I16(-5);
    ComboSettings(p, 0, true, -9).Focus(1, 0, 1);
    add("combo box with a negative row count and row", p, vxComboBox);
  }
  {
    Packet p;
    Field(p, vxDataGrid).U8(3).Str("A").Str("B").Str("C").I16(2).Str("a").I32(0x40000000);
    add("data grid with a row text longer than the data", p, vxDataGrid);
  }
  {
    Packet p;
    Field(p, vxButtonList).I16(-7).I16(0);
    // No items; the settings missing at the end read as their defaults.
    add("button list with a negative item count, cut in its settings", p, vxButtonList);
  }
  {
    Packet p;
    Field(p, vxDesktop).I16(32767).Str("a.png").Str("A");
    add("desktop with items announced and cut off", p, vxDesktop);
  }
  {
    Packet p;
    Field(p, vxDesktop).I16(1).I32(0x7FFFFFF0).Str("A");
    add("desktop with an image name longer than the data", p, vxDesktop);
  }
  {
    Packet p;
    Field(p, vxDataGrid).U8(255).I16(-3);  // 255 columns announced, none sent
    add("data grid with more columns announced than sent", p, vxDataGrid);
  }
  {
    Packet p;
    Field(p, vxDataGrid).U8(1).Str("A").I16(-1);
    p.I16(0).U8(0).I16(-1).U8(0).I32(1).I32(1).I32(1).I32(1).U8(0).I32(1).I16(-1).U8(1).I16(32767).U8(255);
    p.Focus(1, 0, 1);
    add("data grid with no rows and a current cell far past the end", p, vxDataGrid);
  }
  {
    Packet p;
    Field(p, 200).U8(1).U8(2).U8(3).Focus(1, 0, 1);
    add("a type byte no client knows", p, 200);
  }
  return out;
}

}  // namespace hostile
