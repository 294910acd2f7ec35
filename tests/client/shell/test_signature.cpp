// The signature pad: its definition and property updates from the screen
// stream, strokes taken with the pen and the records they send byte for byte,
// what it draws, and definitions and strokes that lie or run long.
#include <gtest/gtest.h>

#include "client/controls/CuiSignature.h"
#include "tests/client/shell/ClientTestUtil.h"
#include "tests/client/shell/CutPacketUtil.h"
#include "tests/client/ui/PixelTest.h"

using namespace clienttest;

namespace {

Bytes Be16(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<BYTE>(v >> 8)), out.push_back(static_cast<BYTE>(v));
  return out;
}

// Pad `prompt` with a label left of a 140 by 80 field, and its strokes block.
Packet& PadDef(Packet& p, int prompt, int top, const Bytes& strokes, uint32_t length) {
  p.Head(vxSignature, prompt).Block(10, top, 70, 20, "Sign").Block(90, top, 140, 80).U8(0);
  return p.I32(length).Append(strokes);
}

// Form, text box 1, pad 2 holding one segment from the engine.
Packet PadScreen(const Bytes& strokes) {
  Packet p;
  p.Seq(true, 5).Build("Delivery", 3).Form().TextBox(1, "Name", 30, "Ann");
  PadDef(p, 2, 60, strokes, static_cast<uint32_t>(strokes.size()));
  return p.Focus(1, 0, 1);
}

Packet Property(int prompt, int id, int type) { return Packet().U8('1').I16(prompt).U8(id).U8(0).I16(0).U8(type); }

LPARAM At(int x, int y) { return static_cast<LPARAM>((static_cast<DWORD>(y & 0xFFFF) << 16) | (x & 0xFFFF)); }

class Signature : public ::testing::Test {
 protected:
  void SetUp() override {
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
    Feed(client, PadScreen(Be16({60, 40, 1, 2, 3, 4})));
    ASSERT_EQ(client.GetControlCount(), 3u);
    area = Pad()->DrawingArea();
  }
  void TearDown() override {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  CuiSignature* Pad() { return static_cast<CuiSignature*>(client.GetControl(2)); }
  Bytes Data() { return Bytes(Pad()->Strokes().GetBuffer(), Pad()->Strokes().GetBuffer() + Pad()->Strokes().GetLength()); }
  // A stroke through canvas points: the moves and the release are queued
  // before the press, as the pen leaves them while the pad reads.
  void Stroke(std::vector<POINT> pts) {
    for (size_t i = 1; i < pts.size(); ++i)
      PostMessageW(nullptr, i + 1 == pts.size() ? WM_LBUTTONUP : WM_MOUSEMOVE, 0, At(pts[i].x, pts[i].y));
    client.Input().OnPenDown(pts[0].x, pts[0].y);
  }
  // Record 22: link mode 1, sequence 5, the counter, the prompt, the block.
  Bytes SignatureRecord(int counter, const Bytes& strokes) {
    Bytes r{22, 1, 5, 0, static_cast<BYTE>(counter), 0, 2};
    const Bytes len = Be16({0, static_cast<int>(strokes.size())});
    r.insert(r.end(), len.begin(), len.end());
    r.insert(r.end(), strokes.begin(), strokes.end());
    return r;
  }
  RecordingShell shell;
  CappClient client{&shell};
  RECT area{};
};

TEST_F(Signature, TheFactoryMakesThePadAndTheDefinitionGivesItsStrokes) {
  auto c = CreateFieldControl(vxSignature, &client);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetType(), vxSignature);
  ASSERT_NE(dynamic_cast<CuiSignature*>(client.GetControl(2)), nullptr);
  EXPECT_EQ(Data(), Be16({60, 40, 1, 2, 3, 4}));
  EXPECT_EQ(Pad()->GetSegmentCount(), 1);
  EXPECT_FALSE(Pad()->IsModified());
  EXPECT_EQ(std::u16string(Pad()->GetCaption().GetText()), u"Sign");
  // The drawing area lies inside the field.
  const RECT f = Pad()->GetFieldRect();
  EXPECT_EQ(f.left, 90);
  EXPECT_EQ(f.right - f.left, 140);
  EXPECT_TRUE(area.left >= f.left && area.right <= f.right && area.top >= f.top && area.bottom <= f.bottom);
  EXPECT_GT(area.right - area.left, 100);
}

TEST_F(Signature, ValueIsByteSixteenAndTheWholeBufferAsABlock) {
  CbyteBuf out;
  Pad()->SetModified(true);
  ASSERT_TRUE(Pad()->WriteValue(out));
  const Bytes got(out.GetBuffer(), out.GetBuffer() + out.GetLength());
  EXPECT_EQ(got, (Bytes{16, 0, 0, 0, 12, 0, 60, 0, 40, 0, 1, 0, 2, 0, 3, 0, 4}));
  EXPECT_FALSE(Pad()->IsModified());
  // 0xFF bytes go as they are.
  Feed(client, Property(2, PROP_SIGNATURE_DATA, 27).I32(4).U8(0xFF).U8(0xFF).U8(0).U8(1));
  CbyteBuf again;
  Pad()->WriteValue(again);
  EXPECT_EQ(Bytes(again.GetBuffer(), again.GetBuffer() + again.GetLength()), (Bytes{16, 0, 0, 0, 4, 0xFF, 0xFF, 0, 1}));
}

TEST_F(Signature, PropertiesReplaceOrClearTheStrokes) {
  struct {
    int id, type;
    Bytes value;  // after the type byte
    Bytes strokes;
  } cases[] = {
      {PROP_SIGNATURE_DATA, 27, Bytes{0, 0, 0, 12, 0, 9, 0, 9, 0, 1, 0, 1, 0, 5, 0, 5}, Be16({9, 9, 1, 1, 5, 5})},
      {PROP_CTL_VALUE, 27, Bytes{0, 0, 0, 4, 0, 7, 0, 8}, Be16({7, 8})},
      {PROP_SIGNATURE_DATA, 27, Bytes{0, 0, 0, 0}, Bytes{}},      // an empty array clears
      {PROP_CTL_VALUE, 31, Bytes{0, 0, 0, 2, 'x', 0}, Bytes{}},  // not an array: cleared
      {PROP_SIGNATURE_DATA, 19, Bytes{0, 0, 0, 7}, Bytes{}},
  };
  for (auto& c : cases) {
    Feed(client, PadScreen(Be16({60, 40, 1, 2, 3, 4})));
    Pad()->SetModified(true);
    Feed(client, Property(2, c.id, c.type).Append(c.value));
    EXPECT_EQ(Data(), c.strokes) << c.id << "/" << c.type;
    EXPECT_FALSE(Pad()->IsModified()) << c.id;
  }
  // Other ids go to the base.
  Feed(client, Property(2, PROP_CTL_DISPLAYONLY, 11).U8(1));
  EXPECT_TRUE(Pad()->IsDisplayOnly());
}

TEST_F(Signature, AStrokeIsRecordedRelativeToTheAreaAndSentAfterAFocusRequest) {
  Feed(client, Property(2, PROP_SIGNATURE_DATA, 27).I32(0));  // empty pad
  const int l = area.left, t = area.top;
  DWORD routing = 0;
  ASSERT_TRUE(Pad()->RouteHit(l + 10, t + 10, routing));
  EXPECT_EQ(routing, static_cast<DWORD>(kRoutePen));
  Stroke({{l + 10, t + 10}, {l + 20, t + 10}, {l + 20, t + 10}, {l + 30, t + 10}});
  const int w = area.right - area.left, h = area.bottom - area.top;
  const Bytes want = Be16({w, h, 10, 10, 20, 10, 20, 10, 30, 10});
  EXPECT_EQ(Data(), want);
  EXPECT_TRUE(Pad()->IsModified());
  // Text box 1 was focused: its focus request, then the strokes.
  ASSERT_EQ(shell.replies.size(), 2u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{9, 1, 5, 0, 1, 0, 2}));
  EXPECT_EQ(shell.replies[1].bytes, SignatureRecord(2, want));

  // Focused now: a tap without movement adds nothing and still sends 22
  // (counter 3: the counter runs on), with no focus request.
  Feed(client, Packet().Focus(1, 0, 2));
  shell.replies.clear();
  Stroke({{l + 50, t + 50}, {l + 50, t + 50}});
  EXPECT_EQ(Data(), want);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, SignatureRecord(3, want));

  // Strokes accumulate; a resized field rewrites the header only.
  Feed(client, Property(2, PROP_FIELD_WIDTH, 18).I16(200));
  const RECT wider = Pad()->DrawingArea();
  shell.replies.clear();
  Stroke({{l + 1, t + 2}, {l - 5, t + 70}});  // leaves the area: kept as recorded
  Bytes more = Be16({wider.right - wider.left, h, 10, 10, 20, 10, 20, 10, 30, 10, 1, 2, -5, 70});
  EXPECT_EQ(Data(), more);
  // The value the engine then gets on a flush (counter 5, after the third
  // stroke's 4): byte 16 and the same bytes.
  client.Input().OnKeyDown(VK_RETURN);
  ASSERT_GE(shell.replies.size(), 2u);
  Bytes value{1, 1, 5, 0, 5, 0, 2, 16};
  const Bytes len = Be16({0, static_cast<int>(more.size())});
  value.insert(value.end(), len.begin(), len.end());
  value.insert(value.end(), more.begin(), more.end());
  EXPECT_EQ(shell.replies[1].bytes, value);
  EXPECT_FALSE(Pad()->IsModified());
}

TEST_F(Signature, OtherMessagesWaitForTheStrokeAndAQuitEndsIt) {
  const UINT mine = WM_APP + 7;
  Feed(client, Property(2, PROP_SIGNATURE_DATA, 27).I32(0));
  PostMessageW(nullptr, mine, 1, 2);
  Stroke({{area.left + 5, area.top + 5}, {area.left + 6, area.top + 5}});
  EXPECT_EQ(Pad()->GetSegmentCount(), 1);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, mine) << "kept, not lost";
  EXPECT_EQ(m.wParam, 1u);
  // A quit ends the stroke and stays for the outer loop.
  PostMessageW(nullptr, WM_MOUSEMOVE, 0, At(area.left + 9, area.top + 9));
  PostQuitMessage(3);
  client.Input().OnPenDown(area.left + 8, area.top + 8);
  EXPECT_EQ(Pad()->GetSegmentCount(), 2);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
}

TEST_F(Signature, LabelsDisplayOnlyAndHiddenPads) {
  // Not focused: a label press takes the pen and its release asks for the
  // focus; nothing is recorded.
  DWORD routing = 0;
  ASSERT_TRUE(Pad()->RouteHit(20, 65, routing));
  EXPECT_EQ(routing, static_cast<DWORD>(kRoutePen));
  const Bytes before = Data();
  client.Input().OnPenDown(20, 65);
  client.Input().OnPenUp(20, 65);
  EXPECT_EQ(Data(), before);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{9, 1, 5, 0, 1, 0, 2}));
  Feed(client, Packet().Focus(1, 0, 2));
  routing = 0;
  EXPECT_TRUE(Pad()->RouteHit(20, 65, routing));
  EXPECT_EQ(routing, 0u);
  Feed(client, Property(2, PROP_CTL_DISPLAYONLY, 11).U8(1));
  EXPECT_FALSE(Pad()->HitTest(100, 70));
  EXPECT_FALSE(Pad()->RouteHit(100, 70, routing));
  Feed(client, Property(2, PROP_CTL_DISPLAYONLY, 11).U8(0));
  Feed(client, Property(2, PROP_CTL_VISIBLE, 11).U8(0));
  EXPECT_FALSE(Pad()->HitTest(100, 70));
}

// A client whose canvas is an off-screen surface.
class SurfaceClient : public CappClient {
 public:
  using CappClient::CappClient;
  HDC GetCanvasDC() override {
    ++taken;
    return surface.dc;
  }
  void ReleaseCanvasDC(HDC dc) override {
    EXPECT_EQ(dc, surface.dc);
    ++released;
  }
  pixeltest::Surface surface{240, 160};
  int taken = 0, released = 0;
};

TEST_F(Signature, EachSegmentIsDrawnAsItIsTakenWithinTheArea) {
  RecordingShell s;
  SurfaceClient c(&s);
  Feed(c, PadScreen(Bytes{}));
  auto* pad = static_cast<CuiSignature*>(c.GetControl(2));
  const RECT a = pad->DrawingArea();
  const COLORREF blank = c.surface.At(a.left + 20, a.top + 20);
  PostMessageW(nullptr, WM_MOUSEMOVE, 0, At(a.left + 40, a.top + 20));
  PostMessageW(nullptr, WM_LBUTTONUP, 0, At(a.left - 30, a.top + 20));  // out of the area
  c.Input().OnPenDown(a.left + 10, a.top + 20);
  EXPECT_EQ(c.taken, 1);
  EXPECT_EQ(c.released, 1);
  EXPECT_NE(c.surface.At(a.left + 20, a.top + 20), blank) << "ink while the pen is down";
  EXPECT_NE(c.surface.At(a.left + 2, a.top + 20), blank);
  EXPECT_EQ(c.surface.At(a.left - 10, a.top + 20), blank) << "clipped to the area";
  EXPECT_EQ(pad->GetSegmentCount(), 2);
}

TEST_F(Signature, AVeryLongStrokeStopsAtTheCap) {
  Feed(client, Property(2, PROP_SIGNATURE_DATA, 27).I32(0));
  const LONG n = CuiSignature::kMaxSegments + 500;
  for (LONG i = 1; i <= n; ++i)
    PostMessageW(nullptr, i == n ? WM_LBUTTONUP : WM_MOUSEMOVE, 0, At(area.left + 1 + (i % 2), area.top + 1));
  client.Input().OnPenDown(area.left + 1, area.top + 1);
  EXPECT_EQ(Pad()->GetSegmentCount(), CuiSignature::kMaxSegments);
  EXPECT_EQ(Pad()->Strokes().GetLength(), 4 + CuiSignature::kMaxSegments * 8);
  ASSERT_FALSE(shell.replies.empty());
  EXPECT_EQ(shell.replies.back().bytes.size(), 7u + 4u + 4u + CuiSignature::kMaxSegments * 8u);
}

TEST_F(Signature, TheSignatureDrawsAsTheReference) {
  // An S-like signature in two strokes, drawn unscaled at its offsets; a
  // trailing half segment reads its missing values as 0.
  Bytes s = Be16({140, 80, 10, 60, 30, 20, 30, 20, 50, 60, 50, 60, 70, 20, 70, 20, 90, 60, 100, 30, 125, 30});
  s.push_back(0);
  s.push_back(5);
  Feed(client, Property(2, PROP_SIGNATURE_DATA, 27).I32(static_cast<uint32_t>(s.size())).Append(s));
  pixeltest::Surface before(240, 160);
  client.PaintCanvas(before.dc, RECT{0, 0, 240, 160});
  // Ink on the first segment's midpoint, none outside the area.
  EXPECT_NE(before.At(area.left + 20, area.top + 40), before.At(area.left + 2, area.top + 2));
  pixeltest::ExpectReference(before.Image(), "signature");
  EXPECT_EQ(Pad()->Strokes().GetReadPos(), 0);
  // Cleared: no ink left.
  Feed(client, Property(2, PROP_SIGNATURE_DATA, 27).I32(0));
  pixeltest::Surface after(240, 160);
  client.PaintCanvas(after.dc, RECT{0, 0, 240, 160});
  EXPECT_EQ(after.At(area.left + 20, area.top + 40), after.At(area.left + 2, area.top + 2));
}

TEST_F(Signature, BrokenDefinitionsShowWhatArrivedOrLeaveTheScreen) {
  const Packet whole = PadScreen(Be16({60, 40, 1, 2, 3, 4}));
  EXPECT_GT(FeedEachCut(whole, 40, whole.b.size() - 8, LoginScreen(), 5), 0);
  const Bytes strokes = Be16({60, 40, 1, 2, 3, 4});
  for (uint32_t length : {0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u, 13u}) {
    RecordingShell s;
    CappClient c(&s);
    Feed(c, LoginScreen());
    Packet p;
    p.Seq(true, 6).Build("Bad", 2).Form();
    PadDef(p, 1, 30, strokes, length);
    Feed(c, p);
    // The strokes claim more than arrived: the pad shows with what arrived.
    EXPECT_EQ(c.PendingInput(), 0) << length;
    ASSERT_EQ(c.GetControlCount(), 2u) << length;
    EXPECT_EQ(c.GetControl(1)->GetType(), vxSignature) << length;
  }
  // A byte-array property that breaks off changes nothing.
  Feed(client, Property(2, PROP_SIGNATURE_DATA, 27).I32(1000).U8(1));
  EXPECT_EQ(Data(), strokes);
  // Strokes shorter than the header or with odd lengths paint and sign safely.
  for (Bytes odd : {Bytes{1}, Bytes{0, 9, 0}, Be16({1, 1, 5})}) {
    Feed(client, Property(2, PROP_SIGNATURE_DATA, 27).I32(static_cast<uint32_t>(odd.size())).Append(odd));
    pixeltest::Surface surf(240, 160);
    client.PaintCanvas(surf.dc, RECT{0, 0, 240, 160});
    Stroke({{area.left + 3, area.top + 3}, {area.left + 4, area.top + 3}});
    EXPECT_GE(Pad()->Strokes().GetLength(), 12);
  }
}

}  // namespace
