// The client's list texts and list definitions over arbitrary bytes. The
// first byte chooses the reader; the rest is its input:
//  0: a column record (separator 3), then the same text as a whole column
//     (separator 1); 1: a row text of 0 to 15 cells and a tree row;
//  2: grid cell texts and an image-list cell update into a row text;
//  3 and above: a list control's definition (list box, list view, image
//     list, multi-column list by the byte), then property updates until the
//     data ends, then a layout and a paint.
// Nothing may crash, hang, read past the data or grow beyond the list limits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/controls/CuiImageList.h"
#include "client/controls/CuiItemView.h"
#include "client/controls/CuiListRecords.h"
#include "client/controls/CuiListView.h"
#include "fuzz/FuzzControlHost.h"

namespace {

std::u16string Text(const uint8_t* data, size_t size) {
  std::u16string s;
  for (size_t i = 0; i + 1 < size; i += 2) s.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static fuzzctl::Host host;
  const int kind = data[0];
  ++data, --size;
  switch (kind) {
    case 0: {
      CuiListColumn c;
      const std::u16string text = Text(data, size);
      c.Parse(text.c_str(), 3);
      c.Prepare(host.theme, 0, 0);
      c.Parse(text.c_str(), 1);
      return 0;
    }
    case 1: {
      const std::u16string text = Text(data, size);
      CuiListRow row(size % 16);
      row.ReadText(text.c_str());
      CuiTreeRow tree(3);
      tree.ReadText(text.c_str());
      return 0;
    }
    case 2: {
      const std::u16string text = Text(data, size);
      CuiListColumn c;
      c.m_nDecimals = static_cast<BYTE>(size % 4);
      c.m_bTrim = true;
      CstrBuf out;
      CuiGridView::CellText(c, text.c_str(), out);
      CuiListCell cell;
      cell.m_text.SetText(text.c_str());
      cell.ShownText(c);
      return 0;
    }
    default: break;
  }
  static const int types[] = {vxListBox, vxListView, vxImageList, vxMultiList};
  std::unique_ptr<CuiControl> control = CreateFieldControl(types[kind % 4], &host);
  CbyteBuf in;
  in.WriteRaw(data, static_cast<LONG>(size));
  in.SetReadPos(0);
  if (!control->ReadDefinition(in)) return 0;
  while (in.Remaining() > 0)
    if (!control->ReadPropertyUpdate(in)) break;
  auto* list = static_cast<CuiListControl*>(control.get());
  // The block's widths bound it: 255 columns; 32,767 rows, and property
  // updates add rows only up to their own limit.
  if (list->GetRowCount() > 32767 || list->ColumnCount() > 255) __builtin_trap();
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(nullptr, 64, 64);
  HGDIOBJ old = SelectObject(dc, bmp);
  control->Paint(dc, 1);
  control->OnKeyDown(0x28);
  control->InsertChar(u'a');
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  return 0;
}
