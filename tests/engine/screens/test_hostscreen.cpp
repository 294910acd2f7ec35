// The host screen prompt: the screen stream sent once, captured, appended,
// and drawn on terminals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/screens/CmPromptHostScreen.h"
#include "engine/screens/CmTermWriter.h"
#include "platform/com/Variant.h"
#include "tests/engine/screens/ScreenTestHost.h"
#include "tests/support/ExpectBytes.h"

using namespace screentest;
using vxtest::Written;
using Expect = vxtest::ExpectBytes;

namespace {

// Builds host screen prompts, feeds them stream bytes and compares what they serialize for a
// client or draw on a terminal. Screen loads the record and resets the layout, so a test starts
// from a prompt that is ready to use. Append adds bytes through the value property, and the tests
// then call Serialize for the wire form or DrawText for escape sequences. Expected positions in
// those sequences count from 1, while GetCaret counts from 0.
std::unique_ptr<CmPromptHostScreen> Screen(TestHost& host, const char16_t* hostName) {
  auto* p = static_cast<CmPromptHostScreen*>(CreatePrompt(vxHostScreen, &host));
  std::u16string record = std::u16string(u"Host\u00020\u0002") + hostName;
  CdynBuf cursor(record.c_str(), 2);
  p->LoadFieldRef(cursor);
  p->CreateScriptObject(3);
  p->ResetLayout();
  return std::unique_ptr<CmPromptHostScreen>(p);
}

// The full serialization begins with the same bytes that WriteDefinition gives alone, so cutting
// off that length leaves the part specific to this prompt type.
vxtest::Bytes TypeData(CmPrompt& p) {
  CbyteBuf full, common;
  p.WriteDefinition(common);
  p.Serialize(full, true);
  const vxtest::Bytes all = Written(full);
  return vxtest::Bytes(all.begin() + common.GetLength(), all.end());
}

void Append(CmPrompt& p, std::initializer_list<BYTE> bytes) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  void* data = nullptr;
  SafeArrayAccessData(a, &data);
  std::memcpy(data, bytes.begin(), bytes.size());
  SafeArrayUnaccessData(a);
  CmPropValue v;
  v.SetArray(a);
  p.SetProperty(PROP_HOST_VALUE, 0, 0, v);
}

}  // namespace

TEST(HostScreen, CaptureAppendAndSendOnce) {
  TestHost host;
  auto none = Screen(host, u"Nowhere");
  EXPECT_EQ(TypeData(*none), Expect().i32(0).b);  // no connection: an empty block

  host.hostScreen = {7, 1, 'O', 'K', 0};
  auto p = Screen(host, u"AS400");
  EXPECT_EQ(p->GetSourceId(), 3);
  EXPECT_EQ(host.hostPrompt, 3);
  EXPECT_EQ(TypeData(*p), Expect().i32(5).raw({7, 1, 'O', 'K', 0}).b);

  // Both appends happen before a send, so they go out as one update of 3 + 3 = 6 bytes, in the
  // order they arrived.
  Append(*p, {5, 1, 1});
  Append(*p, {1, 'A', 0});
  CbyteBuf out;
  p->Serialize(out, false);
  EXPECT_EQ(Written(out), Expect().u8('1').i16(3).u8(PROP_HOST_VALUE).u8(0).i16(0).u8(27).i32(6)
                              .raw({5, 1, 1, 1, 'A', 0}).b);
  CbyteBuf again;
  p->Serialize(again, false);
  EXPECT_EQ(again.GetLength(), 0);  // emptied after the send
}

TEST(HostScreen, TerminalDrawingWrapsAndDrawsLines) {
  TestHost host;
  host.clientKind = 2;
  auto p = Screen(host, u"AS400");
  p->FieldBlock().autosize = 1;  // unclipped
  // an 80 x 24 screen, a run that reaches column 81, then line drawing 21 and 16
  Append(*p, {6, 80, 24, 1, 1, 8, 0, 0, 0, 5, 79, 1, 1, 'a', 'b', 'c', 0, 3, 0x82, 1, 8, 1, 21, 16, 0});
  CbyteBuf out;
  CmTermWriter writer(&host, &out);
  p->DrawText(writer, true);
  const std::string bytes(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength());
  // The run starts in column 79 of an 80-column screen: a and b fill columns 79 and 80, and c goes
  // on in column 1 of row 2.
  EXPECT_NE(bytes.find("\x1b[0m\x1b[1;79Hab\x1b[2;1Hc"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\x1b[1m|-"), std::string::npos) << bytes;
  EXPECT_EQ(p->GetCaret().x, 4 - 1);  // after c, | and -
  EXPECT_EQ(p->GetCaret().y, 2 - 1);
}

TEST(HostScreen, HostileStreamsStayInsideTheField) {
  TestHost host;
  host.clientKind = 2;
  auto p = Screen(host, u"AS400");
  // Unlike the other drawing tests this one leaves autosize alone, so the field's 10 x 2 cells
  // bound the drawing. The cursor position 255, 255 is brought back to row 2, column 10.
  p->FieldBlock().width = 10;
  p->FieldBlock().height = 2;
  Append(*p, {5, 255, 255, 1, 0xFF, 0xFF, 0xFF, 6, 1});  // far cursor, a run cut off, a header cut off
  CbyteBuf out;
  CmTermWriter writer(&host, &out);
  p->DrawText(writer, true);
  const std::string bytes(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength());
  EXPECT_NE(bytes.find("\x1b[2;10H"), std::string::npos) << bytes;  // clipped to the field
  // The cut-off run consists of 0xFF bytes, and none of them may reach the terminal as a raw byte.
  EXPECT_EQ(bytes.find("\xff"), std::string::npos);
}

TEST(HostScreen, TwoByteRunsAreReadLowByteFirst) {
  TestHost host;
  host.clientKind = 2;
  auto p = Screen(host, u"AS400");
  p->FieldBlock().autosize = 1;
  // a header with two-byte characters, then A and B, then a run cut off after one byte
  Append(*p, {6, 80, 24, 1, 1, 8, 1, 0, 0, 1, 'A', 0, 'B', 0, 0, 0, 1, 'C'});
  CbyteBuf out;
  CmTermWriter writer(&host, &out);
  p->DrawText(writer, true);
  const std::string bytes(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength());
  // The pairs 'A', 0 and 'B', 0 give A and B. The last run ends after the low byte of C, and the C
  // is still drawn.
  EXPECT_NE(bytes.find("ABC"), std::string::npos) << bytes;
  EXPECT_EQ(p->GetCaret().x, 4 - 1);  // one cell each
}
