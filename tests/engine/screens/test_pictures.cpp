// The image and signature prompts: their sources, records and pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/screens/CmPromptPicture.h"
#include "platform/com/Variant.h"
#include "tests/engine/screens/ScreenTestHost.h"
#include "tests/support/ExpectBytes.h"
#include "tests/support/TestSupport.h"

using namespace screentest;
using vxtest::Written;
using Expect = vxtest::ExpectBytes;

namespace {

// Builds a byte SAFEARRAY with lower bound 0 and hands it to v without destroying it here. The
// copy is skipped for an empty vector, whose data() may be null. Returning v's own address lets a
// call build and pass the value in one expression.
CmPropValue* Array(CmPropValue& v, const std::vector<BYTE>& bytes) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  void* data = nullptr;
  SafeArrayAccessData(a, &data);
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  SafeArrayUnaccessData(a);
  v.SetArray(a);
  return &v;
}

// An absent array and an array of no elements both come back as an empty vector; a test that must
// tell them apart looks at GetArray() itself.
std::vector<BYTE> Bytes(const CmPropValue& v) {
  SAFEARRAY* a = v.GetArray();
  if (!a) return {};
  void* data = nullptr;
  SafeArrayAccessData(a, &data);
  std::vector<BYTE> out(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + a->rgsabound[0].cElements);
  SafeArrayUnaccessData(a);
  return out;
}

// Cuts the common part off by length alone: WriteDefinition fills a buffer of its own and that
// many bytes are dropped from the full record. This holds only while the full record begins with
// exactly what WriteDefinition writes.
vxtest::Bytes TypeData(CmPrompt& p) {
  CbyteBuf full, common;
  p.Serialize(full, true);
  p.WriteDefinition(common);
  const vxtest::Bytes all = Written(full);
  return vxtest::Bytes(all.begin() + common.GetLength(), all.end());
}

// Low byte first, with no check of the length: at + 3 must lie inside b. The bytes 100, 0, 0, 0
// give 100.
LONG Le32(const std::vector<BYTE>& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24; }

}  // namespace

TEST(ImagePrompt, SourcesReplaceEachOther) {
  TestHost host;
  auto p = Make(vxImage, host);
  CdynBuf record(u"Logo\u00020\u0002logo.png\u0002\u00028", 2);
  p->LoadFieldRef(record);
  EXPECT_EQ(TypeData(*p), Expect().u8(8).u8(0).text("logo.png").b);  // the client fetches it by id

  CmPropValue v;
  v.SetString(u"/nonexistent/picture.png");
  ASSERT_TRUE(p->SetProperty(PROP_IMAGE_PATH, 0, 0, v));
  CmPropValue id;
  p->GetProperty(PROP_IMAGE_RESID, 0, 0, id);
  EXPECT_EQ(std::u16string(id.GetText()), u"");
  // The 32-bit zero is the length of an empty id text.
  EXPECT_EQ(TypeData(*p), Expect().u8(8).u8(0).i32(0).b);  // an unreadable file: no bitmap, no id

  host.images[u"logo.png"] = {1, 2, 3};
  v.SetString(u"logo.png");
  p->SetProperty(PROP_IMAGE_RESID, 0, 0, v);
  CmPropValue data;
  ASSERT_TRUE(p->GetProperty(PROP_IMAGE_DATA, 0, 0, data));
  EXPECT_EQ(Bytes(data), (std::vector<BYTE>{1, 2, 3}));
}

TEST(ImagePrompt, APictureFileGoesOutAsA24BitBitmap) {
  // A PNG file of two pixels, red then blue: 8-bit RGB, one zlib-compressed row.
  const unsigned char png[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x7B, 0x40, 0xE8, 0xDD, 0x00, 0x00, 0x00,
      0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0x00, 0x04, 0xFF, 0x01, 0x07, 0x00, 0x01, 0xFF,
      0xE2, 0x23, 0x9E, 0x59, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the prompt reads it.
  std::ofstream(vxtest::Root() + "/pair.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png), sizeof png);
  TestHost host;
  auto p = Make(vxImage, host);
  CdynBuf record(u"Logo\u00020\u0002\u0002\\pair.png\u00021", 2);
  p->LoadFieldRef(record);
  // The file size, then the file: its header, the info header (zero-filled but
  // for size, width, height, planes, bit count) and one row of 6 bytes padded to 8.
  Expect e;
  // The second byte tells what follows: 1 for a bitmap with its size, 0 for a resource id. The
  // size 62 stands again in the file header, with the pixel offset 14 + 40 = 54.
  e.u8(1).u8(1).i32(14 + 40 + 8);
  e.raw({'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0});
  e.raw({40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0});
  e.raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  e.raw({0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0, 0});  // blue-green-red: red, then blue
  EXPECT_EQ(TypeData(*p), e.b);
}

TEST(ImagePrompt, OleHeadersAreDroppedAndShortArraysStoreNothing) {
  TestHost host;
  auto p = Make(vxImage, host);
  CmPropValue v;
  p->SetProperty(PROP_IMAGE_DATA, 0, 0, *Array(v, {0x15, 0x1C, 40, 0, 1, 2, 3, 4, 5, 6}));
  CmPropValue data;
  p->GetProperty(PROP_IMAGE_DATA, 0, 0, data);
  EXPECT_TRUE(Bytes(data).empty());
  // Four leading bytes are filled up to 33 and two of picture data follow: of the 35 bytes only
  // the last two are kept.
  std::vector<BYTE> wrapped = {0x15, 0x1C, 2, 0};
  wrapped.resize(33, 0xEE);
  wrapped.push_back('P');
  wrapped.push_back('N');
  p->SetProperty(PROP_IMAGE_DATA, 0, 0, *Array(v, wrapped));
  p->GetProperty(PROP_IMAGE_DATA, 0, 0, data);
  EXPECT_EQ(Bytes(data), (std::vector<BYTE>{'P', 'N'}));
  CmPropValue none;
  none.SetString(u"not an array");
  p->ResetLayout();
  EXPECT_TRUE(p->SetProperty(PROP_IMAGE_DATA, 0, 0, none));
  // A queued change takes four units of the queue, so this asks for at least one entry.
  EXPECT_EQ(p->ChangeQueue().GetLength() >= 4, true);  // still queued
}

TEST(SignaturePrompt, ValueRecordAndPicture) {
  TestHost host;
  auto p = Make(vxSignature, host);
  CdynBuf record(u"Sig\u00023\u00021", 2);
  p->LoadFieldRef(record);
  EXPECT_EQ(std::u16string(p->GetValue()), u"");
  EXPECT_FALSE(p->Validate());  // required and empty

  // width 100, height 40, one segment (0, 0) - (99, 39)
  p->SetValue(u"00640028000000000063002700", true);
  EXPECT_EQ(std::u16string(p->GetValue()), u"00640028000000000063002700");
  EXPECT_EQ(host.fields[3].value, u"00640028000000000063002700");
  EXPECT_TRUE(p->Validate());
  p->SetValue(u"0064002800000000006300270a", true);
  EXPECT_EQ(std::u16string(p->GetValue()), u"0064002800000000006300270A");  // upper case
  // Each pair of digits is one byte: 26 digits give the length 13, and 0064 goes out as 0, 100.
  EXPECT_EQ(TypeData(*p), Expect().i32(13).raw({0, 100, 0, 40, 0, 0, 0, 0, 0, 99, 0, 39, 0x0A}).b);

  CmPropValue picture;
  ASSERT_TRUE(p->GetProperty(PROP_IMAGE_DATA, 0, 0, picture));
  const std::vector<BYTE> bmp = Bytes(picture);
  // Headers of 14 + 40 bytes and two palette entries of 4 bytes make 62. Stopping here on a
  // shorter array keeps the fixed offsets below inside it.
  ASSERT_GT(bmp.size(), 62u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(Le32(bmp, 18), 100);
  EXPECT_EQ(Le32(bmp, 22), 40);
  EXPECT_EQ(bmp[28], 1);  // one bit a pixel
  // Rows are stored bottom up, 16 bytes each; the palette says which index is black.
  const size_t pixels = static_cast<size_t>(Le32(bmp, 10));
  const int blackIndex = bmp[54] == 0 ? 0 : 1;
  // A row of 100 bits needs 13 bytes, padded to 16, and the leftmost pixel is the top bit. For
  // (50, 20) this reads byte (39 - 20) * 16 + 6 = 310 of the pixels and shifts it by 7 - 2 = 5.
  auto bit = [&](int x, int y) { return (bmp[pixels + static_cast<size_t>(39 - y) * 16 + x / 8] >> (7 - x % 8)) & 1; };
  EXPECT_EQ(bit(0, 0), blackIndex);
  // The segment passes x = 50 at y = 50 * 39 / 99 = 19.7, so the nearest row is 20.
  EXPECT_EQ(bit(50, 20), blackIndex);   // on the diagonal
  EXPECT_NE(bit(99, 0), blackIndex);    // off it: white

  p->SetValue(u"7FFF7FFF", true);  // a hostile size renders nothing
  CmPropValue none;
  // The getter still answers true, so only the null array shows that there is no picture.
  ASSERT_TRUE(p->GetProperty(PROP_IMAGE_DATA, 0, 0, none));
  EXPECT_EQ(none.GetArray(), nullptr);
}
