// Every field type the engine builds reaches the screen: a type the client
// cannot show yet becomes a placeholder that says so, the fields around it
// work, the packet is not refused, and the session never ends over it.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <string>

#include "client/controls/CuiPlaceholder.h"
#include "client/controls/CuiScrollContainer.h"
#include "tests/client/controls/EngineScreen.h"
#include "tests/client/controls/HostileScreens.h"
#include "tests/client/ui/PixelTest.h"
#include "platform/ui/UiTestHarness.h"

using namespace clienttest;

using pixeltest::ShotPath;

namespace {

class FieldTypes : public ::testing::Test {
 protected:
  screentest::TestHost engine;
  RecordingShell shell;
  CappClient client{&shell};

  // Form, a text box (1), the field of `type` (2), a text box after it (3),
  // focus on 3.
  Packet ScreenWith(int type, int sequence = 1) {
    Packet p;
    p.Seq(true, sequence).Build("Types", 4).Form().TextBox(1, "Item", 30);
    p.Append(enginescreen::Definition(engine, type, 2, u"", RECT{10, 60, 230, 140}));
    p.TextBox(3, "Qty", 160).Focus(1, 0, 3);
    return p;
  }
  int Resends() const {
    int n = 0;
    for (const Reply& r : shell.replies) n += r.raw && r.bytes == Bytes{255, 245};
    return n;
  }
};

}  // namespace

TEST_F(FieldTypes, EveryTypeTheEngineBuildsHasItsControlAndTheScreenAroundItWorks) {
  // The engine's own definitions of the types that once were placeholders.
  int sequence = 1;
  for (int type : {vxDataGrid, vxDesktop, vxButtonList}) {
    SCOPED_TRACE(type);
    Feed(client, ScreenWith(type, sequence++));
    ASSERT_NE(client.GetControl(2), nullptr);
    EXPECT_EQ(client.GetControl(2)->GetType(), type);
    EXPECT_EQ(dynamic_cast<CuiPlaceholder*>(client.GetControl(2)), nullptr);
    // The definitions after it were read and the focus command after them ran.
    ASSERT_NE(client.GetControl(3), nullptr);
    EXPECT_EQ(client.GetControl(3)->GetType(), vxTextBox);
    EXPECT_EQ(client.GetFocusedPrompt(), 3);
  }
  EXPECT_EQ(Resends(), 0);
  EXPECT_EQ(client.GetErrorCount(), 0);
  EXPECT_TRUE(shell.exits.empty());
}

TEST_F(FieldTypes, TheVoiceTaskShowsAsALabel) {
  Feed(client, ScreenWith(vxVocollectTask));
  ASSERT_NE(client.GetControl(2), nullptr);
  EXPECT_EQ(client.GetControl(2)->GetType(), vxVocollectTask);
  EXPECT_EQ(dynamic_cast<CuiPlaceholder*>(client.GetControl(2)), nullptr);
  EXPECT_EQ(client.GetFocusedPrompt(), 3);
  EXPECT_EQ(Resends(), 0);
}

TEST_F(FieldTypes, TheSameScreenManyTimesNeverEndsTheSession) {
  // Before, each of these was a serious packet error: eleven ended the program.
  for (int i = 0; i < 15; ++i) Feed(client, ScreenWith(vxButtonList, i));
  EXPECT_TRUE(shell.exits.empty());
  EXPECT_EQ(Resends(), 0);
  EXPECT_EQ(client.GetErrorCount(), 0);
  EXPECT_NE(client.GetControl(3), nullptr);
}

TEST_F(FieldTypes, AnUnknownTypeByteKeepsWhatWasReadBeforeIt) {
  // Type 99 has no known layout: the common part is read, the rest of the
  // packet cannot be, and the screen is what came before it plus the notice.
  Packet p;
  p.Seq(true, 2).Build("Odd", 4).Form().TextBox(1, "Item", 30);
  p.Head(99, 2).Block(10, 60, 80, 20, "Odd").Block(90, 60, 140, 40).U8(0).U8(7).U8(7).U8(7);
  p.TextBox(3, "Qty", 160).Focus(1, 0, 1);
  Feed(client, p);
  auto* missing = dynamic_cast<CuiPlaceholder*>(client.GetControl(2));
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(missing->SwallowedRest());
  EXPECT_EQ(std::u16string(missing->Notice()), u"Field type 99 is not supported");
  ASSERT_NE(client.GetControl(1), nullptr);
  EXPECT_EQ(client.GetControl(3), nullptr);
  EXPECT_EQ(Resends(), 0);
  EXPECT_TRUE(shell.exits.empty());
}

TEST_F(FieldTypes, ACommandBarButtonIsReadAndTheCommandsAfterItRun) {
  Packet p;
  p.Seq(true, 1).Build("Bar", 2).Form().TextBox(1, "Item", 30);
  p.U8('h').I16(-1).Str("SCAN").Str("Scan").Str("scanner.png");
  p.Focus(1, 0, 1);
  Feed(client, p);
  EXPECT_EQ(Resends(), 0);
  EXPECT_EQ(client.GetFocusedPrompt(), 1);
  EXPECT_EQ(client.GetErrorCount(), 0);
}

TEST_F(FieldTypes, ThePlaceholderSaysWhatIsMissing) {
  Packet p;
  p.Seq(true, 2).Build("Odd", 2).Form();
  p.Head(99, 2).Block(10, 50, 80, 8, "").Block(10, 60, 220, 80).U8(0).U8(7);
  Feed(client, p);
  ASSERT_NE(dynamic_cast<CuiPlaceholder*>(client.GetControl(2)), nullptr);
  pixeltest::Surface s(240, 300);
  client.PaintCanvas(s.dc, RECT{0, 0, 240, 300});
  const RECT f = client.GetControl(2)->GetFieldRect();
  // The red frame of the missing field, and its notice inside.
  EXPECT_EQ(GetPixel(s.dc, f.left, (f.top + f.bottom) / 2), RGB(0xC0, 0, 0));
  int red = 0;
  for (int y = f.top + 2; y < f.bottom - 2; ++y)
    for (int x = f.left + 2; x < f.right - 2; ++x) red += GetPixel(s.dc, x, y) == RGB(0xC0, 0, 0);
  EXPECT_GT(red, 50);
  EXPECT_TRUE(vx::SavePng(s.Image(), ShotPath("placeholder")));
}

TEST_F(FieldTypes, HostileDefinitionsOfTheNewControlsLeaveAScreen) {
  for (const hostile::Screen& h : hostile::Screens()) {
    RecordingShell fresh;
    CappClient c(&fresh);
    Feed(c, LoginScreen());
    Feed(c, h.packet);
    pixeltest::Surface s(240, 300);
    c.PaintCanvas(s.dc, RECT{0, 0, 240, 300});
    // The new screen, also when the packet ended inside the field's definition.
    ASSERT_NE(c.GetControl(1), nullptr) << h.what;
    EXPECT_EQ(c.GetControl(1)->GetType(), h.typeAfter) << h.what;
    EXPECT_TRUE(fresh.exits.empty()) << h.what;
  }
}

// A list block of 132 KB may announce 255 columns over 32,767 rows, every one
// of them empty: what the client keeps for it grows with what the rows hold,
// not with rows times columns (8.4 million cells would take a gigabyte).
TEST_F(FieldTypes, AListBlockOfEmptyRowsUnderManyColumnsCostsWhatItsBytesHold) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the heap's own figures are the sanitizer's here";
#endif
  for (const int type : {vxListBox, vxDataGrid}) {
    RecordingShell fresh;
    CappClient c(&fresh);
    Feed(c, LoginScreen());
    const hostile::Packet p = hostile::WideEmptyList(type);
    const size_t before = mallinfo2().uordblks;
    Feed(c, p);
    pixeltest::Surface s(240, 300);
    c.PaintCanvas(s.dc, RECT{0, 0, 240, 300});
    const size_t after = mallinfo2().uordblks;
    ASSERT_NE(c.GetControl(1), nullptr) << type;
    EXPECT_EQ(c.GetControl(1)->GetType(), type);
    auto* list = dynamic_cast<CuiScrollContainer*>(c.GetControl(1));
    ASSERT_NE(list, nullptr) << type;
    EXPECT_EQ(list->GetRowCount(), 32767) << type;
    EXPECT_LT(after > before ? after - before : 0, size_t{64} << 20) << "type " << type << ", packet " << p.b.size();
    EXPECT_TRUE(fresh.exits.empty()) << type;
  }
}

// A packet whose last record claims more bytes than arrive: the screen is
// what was read, shown, and no resend is asked for.
TEST_F(FieldTypes, APacketEndingInsideItsLastRecordShowsWhatArrived) {
  Feed(client, LoginScreen());
  Packet p;
  p.Seq(true, 3).Build("Long", 3).Form().TextBox(1, "Item", 30, "bolt");
  p.Head(vxLabel, 2).Block(10, 60, 200, 20).I32(1000);
  const std::string partial = "Part of a lon";
  p.b.insert(p.b.end(), partial.begin(), partial.end());
  Feed(client, p);
  EXPECT_EQ(Resends(), 0);
  EXPECT_EQ(client.GetErrorCount(), 0);
  EXPECT_EQ(std::u16string(client.GetFormName().GetText()), u"Long");
  EXPECT_EQ(client.GetControlCount(), 3u);
  ASSERT_NE(client.GetControl(1), nullptr);
  EXPECT_EQ(std::u16string(client.GetControl(1)->GetValue().GetText()), u"bolt");
  ASSERT_NE(client.GetControl(2), nullptr);
  EXPECT_EQ(client.GetControl(2)->GetType(), vxLabel);
  EXPECT_EQ(std::u16string(client.GetControl(2)->GetCaption().GetText()), u"") << "the caption that did not arrive";
  EXPECT_GT(client.GetControl(2)->GetLabelRect().right, 0);
  pixeltest::Surface s(240, 300);
  client.PaintCanvas(s.dc, RECT{0, 0, 240, 300});
  EXPECT_TRUE(vx::SavePng(s.Image(), ShotPath("long-packet")));
  // The next packet is read from its own start.
  Feed(client, LoginScreen(7));
  EXPECT_EQ(client.GetControlCount(), 5u);
  EXPECT_EQ(Resends(), 0);
}

namespace {

// Fields as the engine's prompt classes make them, with the design
// source that fills it (list entries "value|text", items "image|caption").
struct EngineField {
  int type;
  const char16_t* source;
};

class EveryEngineField : public ::testing::TestWithParam<EngineField> {
 protected:
  screentest::TestHost engine;
  RecordingShell shell;
  CappClient client{&shell};
};

// Rows for the lists that take theirs from the script: value, text.
void AddRows(CmPrompt& p) {
  CmPropValue v;
  int position = 0;
  for (const char16_t* row : {u"N\u0001North", u"S\u0001South", u"E\u0001East"}) {
    v.SetString(row);
    p.SetProperty(PROP_LIST_ADDITEM, 0, ++position, v);
  }
}

// The engine's field of the parameter's type (prompt 1) with a caption on a form.
Packet FieldScreen(screentest::TestHost& engine, const EngineField& f) {
  Packet p;
  p.Seq(true, 1).Build("Field", 2).Form();
  // A check box is a square on its larger side: a small one.
  const RECT box = f.type == vxCheckBox ? RECT{10, 30, 34, 54} : RECT{10, 30, 230, 130};
  p.Append(enginescreen::Definition(engine, f.type, 1, f.source, box, [&](CmPrompt& prompt) {
    if (!*f.source) AddRows(prompt);
    CmPropValue caption;
    caption.SetString(u"Caption");
    prompt.SetProperty(PROP_LABEL_CAPTION, 0, 0, caption);
    if (!ScreenWire::HasFieldBlock(f.type)) {
      // A label is its label block alone.
      CmAppearance& l = prompt.LabelBlock();
      l.left = box.left, l.top = box.top, l.width = box.right - box.left, l.height = 24;
      prompt.ApplyLabelAnchors();
    }
  }));
  return p.Focus(1, 0, 1);
}

}  // namespace

TEST_P(EveryEngineField, TheEnginesDefinitionIsDrawnAsItsReference) {
  const EngineField f = GetParam();
  Feed(client, FieldScreen(engine, f));
  ASSERT_NE(client.GetControl(1), nullptr);
  EXPECT_EQ(client.GetControl(1)->GetType(), f.type);
  EXPECT_EQ(dynamic_cast<CuiPlaceholder*>(client.GetControl(1)), nullptr);
  pixeltest::Surface s(240, 150);
  client.PaintCanvas(s.dc, RECT{0, 0, 240, 150});
  pixeltest::ExpectReference(s.Image(), "engine-field-" + std::to_string(f.type));
}

INSTANTIATE_TEST_SUITE_P(
    Types, EveryEngineField,
    ::testing::Values(EngineField{vxTextBox, u""}, EngineField{vxOptions, u""},
                      EngineField{vxListBox, u"EA|Each\u0003BOX|Box\u0003PAL|Pallet"},
                      EngineField{vxComboBox, u"S|Small\u0003M|Medium"}, EngineField{vxImage, u""},
                      EngineField{vxCheckBox, u"1"}, EngineField{vxButton, u""}, EngineField{vxLabel, u""},
                      EngineField{vxSignature, u""}, EngineField{vxDataGrid, u""},
                      EngineField{vxHostScreen, u""}, EngineField{vxVocollectTask, u""},
                      EngineField{vxImageList, u""}, EngineField{vxDesktop, u"|North\u0003|South\u0003|East"},
                      EngineField{vxMultiList, u""}, EngineField{vxListView, u""}, EngineField{vxFrame, u""},
                      EngineField{vxButtonList, u""}),
    [](const ::testing::TestParamInfo<EngineField>& info) { return "Type" + std::to_string(info.param.type); });

// Every control takes the scroll positions and the selection ends (the
// engine sends the ends after a selection), if only to ignore them, and
// refuses the location and size pairs, whose halves come on their own;
// those ignored change nothing on the screen.
TEST_P(EveryEngineField, ScrollAndSelectionIdsAreTakenAndLocationPairsRefused) {
  Feed(client, FieldScreen(engine, GetParam()));
  CuiControl* control = client.GetControl(1);
  ASSERT_NE(control, nullptr);
  pixeltest::Surface before(240, 150);
  client.PaintCanvas(before.dc, RECT{0, 0, 240, 150});
  const struct {
    int id;
    bool taken;
  } cases[] = {{PROP_CTL_SCROLLX, true},  {PROP_CTL_SCROLLY, true},  {PROP_TEXT_SELSTART, true},
               {PROP_TEXT_SELEND, true},  {PROP_LABEL_LOCN, false}, {PROP_LABEL_SIZE, false},
               {PROP_FIELD_LOCN, false}, {PROP_FIELD_SIZE, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The body of a property update: id, index, sub-index, a 32-bit value.
    Packet body;
    body.U8(c.id).U8(0).I16(0).U8(ScreenWire::kValueULong).I32(0x00280014);
    CbyteBuf in;
    in.WriteRaw(body.b.data(), static_cast<LONG>(body.b.size()));
    in.SetReadPos(0);
    EXPECT_EQ(control->ReadPropertyUpdate(in), c.taken);
  }
  pixeltest::Surface after(240, 150);
  client.PaintCanvas(after.dc, RECT{0, 0, 240, 150});
  EXPECT_TRUE(before.Image().pixels == after.Image().pixels);
}
