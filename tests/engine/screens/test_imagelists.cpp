// The image list, the desktop and the button list.
#include <gtest/gtest.h>

#include <string>

#include "engine/screens/CmPromptImageList.h"
#include "engine/screens/CmTermWriter.h"
#include "tests/engine/screens/ScreenTestHost.h"
#include "tests/support/ExpectBytes.h"

using namespace screentest;
using vxtest::Written;
using Expect = vxtest::ExpectBytes;

namespace {

// Checks the picture-based lists: which items a record or a list data text produces, what bytes
// describe them to a client, and how a terminal shows the current one. Load creates a prompt of
// the requested type, reads its record, applies the design and resets the layout, so that later
// changes start from a settled prompt. TypeData and Order reduce a prompt to its type-specific
// bytes and to its row texts, which lets whole definitions and sort orders be compared in one
// assertion.
template <class T>
std::unique_ptr<T> Load(TestHost& host, int type, const char16_t* record) {
  auto* p = static_cast<T*>(CreatePrompt(type, &host));
  p->SetPromptNumber(2);
  CdynBuf cursor(record, 2);
  p->LoadFieldRef(cursor);
  p->ReloadDesign();
  p->ResetLayout();
  return std::unique_ptr<T>(p);
}

vxtest::Bytes TypeData(CmPrompt& p) {
  CbyteBuf full, common;
  p.Serialize(full, true);
  p.WriteDefinition(common);
  const vxtest::Bytes all = Written(full);
  return vxtest::Bytes(all.begin() + common.GetLength(), all.end());
}

// Stops at the first index for which GetRow fails, so it needs no row count and returns an empty
// string for an empty list.
std::u16string Order(CmListContent& list) {
  std::u16string out;
  CmListItem* row = nullptr;
  for (int r = 0; list.GetRow(r, row); ++r) out += row->text.GetText();
  return out;
}

}  // namespace

TEST(ImageList, SortedItemsColumnsAndQuietColours) {
  TestHost host;
  auto p = Load<CmPromptImageList>(host, vxImageList, u"Parts\u00029\u00021");
  EXPECT_EQ(std::u16string(p->GetValue()), u"");  // empty list: item 0, empty value
  EXPECT_EQ(p->GetCurrentRow(), 0);
  for (const char16_t* t : {u"b", u"A", u"c"}) p->AddImageItem(-1, t, u"img", u"");
  EXPECT_EQ(Order(p->Content()), u"Abc");
  auto cells = Load<CmPromptImageList>(host, vxImageList, u"Cells\u00028\u00020");
  cells->AddImageItem(-1, u"v", u"i", u"x\u0002y\u0002z");  // a first item of three cells
  EXPECT_GE(cells->Content().GetColumnCount(), 3);
  p->ResetLayout();
  CmPropValue v;
  v.SetULong(0x123456);
  ASSERT_TRUE(p->SetProperty(PROP_LIST_ALTCOLOR, 0, 0, v));
  EXPECT_EQ(p->ChangeQueue().GetLength(), 0);  // stored, not sent
  CmPropValue got;
  p->GetProperty(PROP_LIST_ALTCOLOR, 0, 0, got);
  EXPECT_EQ(got.GetLong(), 0x123456);
  LONG key = 0x10026;
  p->PreTranslateKey(key, false, 0);  // Up on the first item: no wrap-around
  EXPECT_EQ(p->GetCurrentRow(), 0);
}

TEST(ImageList, DefinitionCarriesColumnsAndImagedItems) {
  TestHost host;
  auto p = Load<CmPromptImageList>(host, vxImageList, u"Parts\u00029\u00020");
  CmPropValue v;
  v.SetString(u"k1\u0002box.png\u0002Box\u0004Item\u00020\u000280");
  p->SetProperty(PROP_LIST_DATA, 0, 0, v);
  // The literals are split after each \x03 because a hex escape takes in all hex digits that
  // follow it; "\x0380" would be read as a single escape.
  const std::string column = "Item\x03" "0\x03" "80\x03" "1\x03" "0\x03" "0\x03\x03" "0\x03" "1\x03" "1\x03" "1\x03"
                             "0\x03" "0\x03" "1\x03" "16\x03" "16\x03" "2\x03" "2\x03" "2\x03" "2\x03" "0\x03" "0";
  Expect e;
  // The item is sent as image and caption only. Its key k1 is not among these bytes, though the
  // list data read back at the end still starts with it.
  e.u8(1).text(column.c_str()).i16(1).text("box.png").text("Box");
  e.i16(32).i16(32).i16(3).i16(3).i16(3).i16(3);  // image size and paddings of the design defaults
  e.i16(-1).u8(1).u8(0).i16(-1).u8(0).i32(1).i32(1).i32(1).i32(1).u8(0).i32(1).i16(-1).u8(1).i16(0);
  EXPECT_EQ(TypeData(*p), e.b);
  CmPropValue text;
  p->GetProperty(PROP_LIST_DATA, 0, 0, text);
  EXPECT_EQ(std::u16string(text.GetText()).substr(0, 15), u"k1\u0002box.png\u0002Box\u0004");
}

TEST(Desktop, ItemSourceReloadCellsAndTheButtonListsSameData) {
  TestHost host;
  // Items are separated by U+0003, and within an item the image comes before the bar. The single
  // label serves as both the text and the value.
  const char16_t* record = u"Home\u00024\u0002pick.png|Picking\u0003recv.png|Receiving\u00020";
  auto desk = Load<CmPromptDesktop>(host, vxDesktop, record);
  ASSERT_EQ(desk->Content().GetRowCount(), 2);
  CmListItem* item = nullptr;
  ASSERT_TRUE(desk->Content().GetRow(1, item));
  EXPECT_EQ(std::u16string(item->value.GetText()), u"Receiving");
  EXPECT_EQ(std::u16string(item->text.GetText()), u"Receiving");
  EXPECT_EQ(std::u16string(item->image.GetText()), u"recv.png");

  desk->SetPropertyBool(PROP_LIST_CLEAR, true);
  EXPECT_EQ(desk->Content().GetRowCount(), 0);
  // Clearing the list drops the rows but not the stored source, so ClearValue can load the same
  // two items again.
  desk->ClearValue(true);
  EXPECT_EQ(desk->Content().GetRowCount(), 2);

  CmPropValue v;
  v.SetString(u"x");
  // Cells of a desktop accept a write without keeping it: both calls report success, yet the value
  // read back has no type.
  EXPECT_TRUE(desk->SetProperty(PROP_CELL_VALUE, 1, 1, v));
  CmPropValue cell;
  ASSERT_TRUE(desk->GetProperty(PROP_CELL_VALUE, 1, 1, cell));
  EXPECT_EQ(cell.GetType(), 0);  // no value

  // A button list is created as a subclass of the desktop, so Load's cast fits both types. The
  // dynamic casts show which class CreatePrompt chose, since the bytes compared below are
  // identical for the two.
  auto buttons = Load<CmPromptDesktop>(host, vxButtonList, record);
  EXPECT_NE(dynamic_cast<CmPromptButtonList*>(buttons.get()), nullptr);
  EXPECT_EQ(dynamic_cast<CmPromptButtonList*>(desk.get()), nullptr);
  const vxtest::Bytes data = TypeData(*desk);
  EXPECT_EQ(TypeData(*buttons), data);
  EXPECT_EQ(data, Expect()
                      .i16(2).text("pick.png").text("Picking").text("recv.png").text("Receiving")
                      .i16(32).i16(32).i16(3).i16(3).i16(3).i16(3).i16(70).i16(70).i16(2).u8(0).u8(0).i16(0)
                      .b);
}

// On a terminal a picture list lights its current item whether or not the
// row selector is on; a list box lights it only with the selector.
TEST(ImageList, ATerminalLightsTheCurrentItemWithoutTheRowSelector) {
  const struct {
    int type;
    bool lit;
  } cases[] = {{vxImageList, true}, {vxListBox, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    TestHost host;
    host.clientKind = 2;
    auto p = Load<CmPromptListBox>(host, c.type, u"Parts\u00029\u00020");
    p->FieldBlock().left = p->FieldBlock().top = 0;
    p->FieldBlock().width = 6;
    p->FieldBlock().height = 2;
    p->ApplyFieldAnchors();
    CmPropValue v;
    v.SetString(u"a\u0002" u"Apple\u0001" u"b\u0002" u"Pear");
    ASSERT_TRUE(p->SetProperty(PROP_LIST_DATA, 0, 0, v));
    p->SetPropertyBool(PROP_LISTHEADING_VISIBLE, false);
    p->SetPropertyBool(PROP_LIST_ROWSELECTOR, false);
    CbyteBuf out;
    CmTermWriter writer(&host, &out);
    p->DrawText(writer, true);
    const std::string bytes(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength());
    EXPECT_EQ(bytes.find("\x1b[7m\x1b[1;1H") != std::string::npos, c.lit) << bytes;
  }
}
