// The memory stream the OLE DB recordset hands to a provider for long values:
// interfaces, reference counting, appending writes and forward reads.
#include <gtest/gtest.h>

#include <vector>

#include "data/COLEDBStream.h"

namespace {

std::vector<BYTE> Bytes(size_t n, BYTE seed = 1) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(seed + i * 7);
  return v;
}

// A stream referenced once, as the recordset keeps it in a row slot.
struct Held {
  CISSHelper* s = new CISSHelper;
  Held() { s->AddRef(); }
  ~Held() { s->Release(); }
};

}  // namespace

TEST(OleDbStream, AnswersOnlyUnknownAndSequentialStream) {
  Held h;
  void* p = nullptr;
  ASSERT_EQ(h.s->QueryInterface(IID_ISequentialStream, &p), S_OK);
  EXPECT_EQ(p, static_cast<ISequentialStream*>(h.s));
  EXPECT_EQ(h.s->Release(), 1u);  // the reference QueryInterface added
  ASSERT_EQ(h.s->QueryInterface(IID_IUnknown, &p), S_OK);
  EXPECT_EQ(h.s->Release(), 1u);
  p = reinterpret_cast<void*>(1);
  EXPECT_EQ(h.s->QueryInterface(IID_IRowset, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(h.s->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(OleDbStream, WritesAppendAndReadsComeBackInChunks) {
  Held h;
  auto a = Bytes(25000, 3), b = Bytes(5, 200);
  ULONG done = 99;
  ASSERT_EQ(h.s->Write(a.data(), static_cast<ULONG>(a.size()), &done), S_OK);
  EXPECT_EQ(done, 25000u);
  ASSERT_EQ(h.s->Write(b.data(), static_cast<ULONG>(b.size()), &done), S_OK);
  EXPECT_EQ(h.s->GetSize(), 25005u);
  std::vector<BYTE> all(a);
  all.insert(all.end(), b.begin(), b.end());

  std::vector<BYTE> got;
  std::vector<ULONG> chunks;
  BYTE buf[10000];
  HRESULT hr;
  do {
    hr = h.s->Read(buf, sizeof buf, &done);
    chunks.push_back(done);
    got.insert(got.end(), buf, buf + done);
  } while (hr == S_OK);
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(chunks, (std::vector<ULONG>{10000, 10000, 5005}));
  EXPECT_EQ(got, all);
  // At the end every further read gives nothing.
  EXPECT_EQ(h.s->Read(buf, 1, &done), S_FALSE);
  EXPECT_EQ(done, 0u);
}

TEST(OleDbStream, BadArgumentsAndEmptyCalls) {
  Held h;
  ULONG done = 7;
  BYTE buf[4] = {1, 2, 3, 4};
  struct Case {
    HRESULT got, want;
  } cases[] = {
      {h.s->Read(nullptr, 4, &done), STG_E_INVALIDPOINTER},
      {h.s->Write(nullptr, 4, &done), STG_E_INVALIDPOINTER},
      {h.s->Write(buf, 0, &done), S_OK},
      {h.s->Read(buf, 0, &done), S_OK},
      {h.s->Read(buf, 4, &done), S_FALSE},  // nothing written yet
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(h.s->GetSize(), 0u);
  // The out counts are optional.
  EXPECT_EQ(h.s->Write(buf, 4, nullptr), S_OK);
  EXPECT_EQ(h.s->Read(buf, 2, nullptr), S_OK);
}

TEST(OleDbStream, ClearDropsDataButKeepsTheReferences) {
  Held h;
  BYTE buf[3] = {9, 8, 7};
  ASSERT_EQ(h.s->Write(buf, 3, nullptr), S_OK);
  h.s->AddRef();
  h.s->Clear();
  EXPECT_EQ(h.s->GetSize(), 0u);
  EXPECT_EQ(h.s->GetData(), nullptr);
  ULONG done = 5;
  EXPECT_EQ(h.s->Read(buf, 3, &done), S_FALSE);
  EXPECT_EQ(done, 0u);
  // Both references still count: the stream lives on after the first release.
  EXPECT_EQ(h.s->Release(), 1u);
  ASSERT_EQ(h.s->Write(buf, 2, nullptr), S_OK);
  EXPECT_EQ(h.s->GetSize(), 2u);
}

TEST(OleDbStream, LastReleaseDeletesAndAStrayReleaseIsHarmless) {
  auto* s = new CISSHelper;
  EXPECT_EQ(s->Release(), 0u);  // no reference taken yet: nothing happens
  EXPECT_EQ(s->AddRef(), 1u);
  BYTE b = 1;
  ASSERT_EQ(s->Write(&b, 1, nullptr), S_OK);
  EXPECT_EQ(s->Release(), 0u);  // deleted with its data (the sanitizer build checks)
}
