// Block transfer: pacing, acknowledgements, resends, queries and drops on
// the wire; hostile trailers and requests; requests and named items; file
// transfers through the temp folder, resumed after the socket is lost.
#include <gtest/gtest.h>

#include <thread>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "common/CioFile.h"
#include "common/CmCrc32.h"
#include "common/CmIPC.h"
#include "net/CsktClient.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Path.h"
#include "tests/support/LinkTestData.h"
#include "tests/support/LinkTestPeer.h"

using namespace linktest;

namespace {

using Events = std::vector<std::pair<LONG, LONG>>;

void Put32(Bytes& b, DWORD v) { b.insert(b.end(), {BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v)}); }
void Put16(Bytes& b, DWORD v) { b.insert(b.end(), {BYTE(v >> 8), BYTE(v)}); }

// A data block record as a sender writes it.
Bytes BlockRecord(DWORD id, BYTE type, bool file, DWORD size, DWORD blockSize, WORD count, WORD index,
                  const Bytes& bytes) {
  Bytes r = {0xFF, 0xF1};
  for (BYTE b : bytes) {
    r.push_back(b);
    if (b == 0xFF) r.push_back(0xFF);
  }
  r.insert(r.end(), {0xFF, 0xED});
  Put32(r, CmCrc32(bytes.data(), bytes.size()));
  Put32(r, id);
  r.push_back(type);
  r.push_back(file ? 1 : 0);
  Put32(r, size);
  Put32(r, blockSize);
  Put16(r, count);
  Put16(r, index);
  return r;
}

// Every block record of a memory transfer of `content`, in order.
Bytes BlockRecords(DWORD id, BYTE type, const Bytes& content, DWORD blockSize) {
  const auto count = static_cast<WORD>((content.size() - 1) / blockSize + 1);
  Bytes out;
  for (WORD i = 0; i < count; ++i) {
    const auto from = content.begin() + static_cast<long>(i * blockSize);
    const auto to = i + 1 == count ? content.end() : from + static_cast<long>(blockSize);
    const Bytes block =
        BlockRecord(id, type, false, static_cast<DWORD>(content.size()), blockSize, count, i, Bytes(from, to));
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// n bytes counting up from `first`.
Bytes Counting(size_t n, BYTE first) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = BYTE(first + i);
  return out;
}

Bytes Control(BYTE code, DWORD id, int index = -1) {
  Bytes r = {0xFF, 0xF1, 0xFF, code};
  Put32(r, id);
  if (index >= 0) Put16(r, static_cast<DWORD>(index));
  return r;
}

Bytes RequestRecord(WORD code, const std::string& name) {
  Bytes block;
  Put16(block, code);
  Put32(block, static_cast<DWORD>(name.size() + 1));
  block.insert(block.end(), name.begin(), name.end());
  block.push_back(0);
  Bytes r = {0xFF, 0xD2};
  Put32(r, static_cast<DWORD>(block.size()));
  return Cat({r, block});
}

// A ready link of mode 3 on one end of a loopback pair, a plain socket on the
// other; the test drives the link's passes.
struct TransferWire : testing::Test {
  Listener listener;
  SOCKET plain = INVALID_SOCKET;
  EventWindow owner;
  std::unique_ptr<SessionLink> link;
  void SetUp() override {
    plain = ConnectPlain(listener.port);
    SOCKET s = listener.Accept();
    ASSERT_NE(s, INVALID_SOCKET);
    link = std::make_unique<SessionLink>(&owner.hwnd);
    link->SetKind(9);
    link->SetMode(CsktBase::kModeProtocol);
    link->Attach(s, true);
  }
  void TearDown() override {
    link.reset();
    closesocket(plain);
    vx::SetVirtualClock(false);
  }
  void Feed(const Bytes& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      LONG took = link->Feed(bytes.data() + at, static_cast<LONG>(bytes.size() - at));
      if (took <= 0) break;
      at += static_cast<size_t>(took);
    }
  }
  // The connection breaks and the peer comes back on a new one: the link
  // keeps its caches, as a host session does for a device that returns.
  void Reconnect() {
    link->Close(false, false, true);
    closesocket(plain);
    plain = ConnectPlain(listener.port);
    SOCKET s = listener.Accept();
    ASSERT_NE(s, INVALID_SOCKET);
    link->Attach(s, true);
  }
  // Everything written to the plain socket up to now (the link writes on
  // the calling thread, so it is all there once nothing more comes at once).
  Bytes Written() { return ReadSome(plain, 1 << 20, 150, 20); }
};

TEST_F(TransferWire, SixBlocksInFlightThenOneMorePerAcknowledgementAndQueriesAfterTwoSeconds) {
  vx::SetVirtualClock(true);
  link->SetBlockSize(4);
  Bytes content(40);
  for (size_t i = 0; i < content.size(); ++i) content[i] = BYTE(i);
  ASSERT_TRUE(link->Send(1, content.data(), 40));
  auto block = [&](WORD i) {
    return BlockRecord(2, 1, false, 40, 4, 10, i, Bytes(content.begin() + 4 * i, content.begin() + 4 * i + 4));
  };
  link->Step();
  Bytes six;
  for (WORD i = 0; i < 6; ++i) six = Cat({six, block(i)});
  EXPECT_EQ(Written(), six);
  link->Step();
  EXPECT_FALSE(Readable(plain));  // paused at six

  Feed(Control(0xE9, 2, 0));
  link->Step();
  EXPECT_EQ(Written(), block(6));

  // Blocks 1 to 6 are unacknowledged after 2 s: one query names them all.
  vx::AdvanceClock(2000);
  link->Step();
  Bytes query = {0xFF, 0xF1, 0xFF, 0xEC};
  Put32(query, 36);
  for (WORD i = 1; i <= 6; ++i) {
    Put32(query, 2);
    Put16(query, i);
  }
  EXPECT_EQ(Written(), query);
  // The peer says block 3 is missing: it goes again, exactly as before.
  Feed(Control(0xEB, 2, 3));
  EXPECT_EQ(Written(), block(3));
  // The acknowledgements of the queried blocks let the rest go.
  Bytes acks;
  for (WORD i = 1; i <= 6; ++i) acks = Cat({acks, Control(0xE9, 2, i)});
  Feed(acks);
  link->Step();
  EXPECT_EQ(Written(), Cat({block(7), block(8), block(9)}));
  Feed(Cat({Control(0xE9, 2, 7), Control(0xE9, 2, 8), Control(0xE9, 2, 9)}));
  EXPECT_EQ(link->Outgoing().GetCount(), 0);
}

// Acknowledgements that come out of order, and a block asked for again after
// its acknowledgement: the query after 2 s names exactly the blocks still
// waiting, lowest first, and the transfer ends with its last acknowledgement.
TEST_F(TransferWire, OutOfOrderAcknowledgementsAndAResentBlockAreQueriedAndCompletedExactly) {
  vx::SetVirtualClock(true);
  link->SetBlockSize(4);
  Bytes content(40);
  for (size_t i = 0; i < content.size(); ++i) content[i] = BYTE(i * 7);
  ASSERT_TRUE(link->Send(1, content.data(), 40));
  auto block = [&](WORD i) {
    return BlockRecord(2, 1, false, 40, 4, 10, i, Bytes(content.begin() + 4 * i, content.begin() + 4 * i + 4));
  };
  link->Step();
  Written();
  // Blocks 5, 0 and 2 are acknowledged: three more go, the next unsent first.
  Feed(Cat({Control(0xE9, 2, 5), Control(0xE9, 2, 0), Control(0xE9, 2, 2)}));
  link->Step();
  EXPECT_EQ(Written(), Cat({block(6), block(7), block(8)}));
  // The peer asks for block 0 once more: it goes again and waits anew.
  Feed(Control(0xEB, 2, 0));
  EXPECT_EQ(Written(), block(0));
  vx::AdvanceClock(2000);
  link->Step();
  Bytes query = {0xFF, 0xF1, 0xFF, 0xEC};
  const WORD waiting[] = {0, 1, 3, 4, 6, 7, 8};
  Put32(query, 6 * 7);
  for (WORD i : waiting) {
    Put32(query, 2);
    Put16(query, i);
  }
  EXPECT_EQ(Written(), query);
  Bytes acks;
  for (WORD i : waiting) acks = Cat({acks, Control(0xE9, 2, i)});
  Feed(acks);
  EXPECT_EQ(link->Outgoing().GetCount(), 1);  // block 9 is not sent yet
  link->Step();
  EXPECT_EQ(Written(), block(9));
  Feed(Control(0xE9, 2, 9));
  EXPECT_EQ(link->Outgoing().GetCount(), 0);
}

TEST_F(TransferWire, QueriesGoOutWhileThePumpIsPaused) {
  vx::SetVirtualClock(true);
  link->SetBlockSize(1);
  const BYTE content[8] = {};
  ASSERT_TRUE(link->Send(1, content, 8));
  link->Step();
  EXPECT_EQ(Written().size(), 6u * 27);
  vx::AdvanceClock(1999);
  link->Step();
  EXPECT_FALSE(Readable(plain));
  // At 2 s the six are queried in one record; no new block goes yet.
  vx::AdvanceClock(1);
  link->Step();
  EXPECT_EQ(Written().size(), 4u + 4 + 6 * 6);
}

TEST_F(TransferWire, AcknowledgementsCompleteTheTransferAndDropsEndIt) {
  const BYTE content[] = {1, 2, 3};
  ASSERT_TRUE(link->Send(4, content, 3));
  ASSERT_TRUE(link->Send(4, content, 3));
  link->Step();
  Written();
  // FF E9 for id 2 ends it; FF EA drops id 3: nothing is left and nothing more is sent.
  Feed(Cat({Control(0xE9, 2, 0), Control(0xEA, 3)}));
  EXPECT_EQ(link->Outgoing().GetCount(), 0);
  // A resend asked for a transfer we do not hold: the peer is told to drop it.
  Feed(Control(0xEB, 3, 0));
  EXPECT_EQ(Written(), Control(0xE8, 3));
}

// The owner that looks for a received item reads it itself when no pass of
// the worker runs, instead of waiting for the worker to wake: on the virtual
// clock, standing still, the worker waits for a round that never comes, and
// the item still reaches the owner, acknowledged on the wire as the worker
// would have done.
TEST_F(TransferWire, AnOwnerLookingForAnItemReadsItWithoutWaitingForTheWorker) {
  vx::SetVirtualClock(true);
  link->StartThread();
  const Bytes content = {1, 2, 3, 0xFF, 5};
  const Bytes record = BlockRecord(7, 1, false, 5, 16000, 1, 0, content);
  ASSERT_EQ(send(plain, reinterpret_cast<const char*>(record.data()), static_cast<int>(record.size()), 0),
            static_cast<int>(record.size()));
  const DWORD before = GetTickCount();
  std::unique_ptr<CsktHeader> item;
  for (int i = 0; i < 2000 && !item; ++i) {
    item.reset(link->Incoming().PopReceived());
    if (!item) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(item);
  EXPECT_EQ(Bytes(item->m_data.begin(), item->m_data.end()), content);
  EXPECT_EQ(item->m_dwType, 1u);
  EXPECT_EQ(GetTickCount(), before);
  const Bytes ack = Control(0xE9, 7, 0);
  EXPECT_EQ(ReadSome(plain, ack.size()), ack);
  link->TerminateThread(INFINITE);
}

// An owner that keeps looking for items unbidden reads them itself while the
// worker leaves the socket alone; once it stops looking, the next item still
// comes to it the usual way: the worker reads it and posts the received event.
TEST_F(TransferWire, AnOwnerThatStopsPollingIsToldOfTheNextItemByTheWorker) {
  link->StartThread();
  const auto sendBlock = [&](DWORD id, const Bytes& content) {
    const Bytes record = BlockRecord(id, 1, false, static_cast<DWORD>(content.size()), 16000, 1, 0, content);
    return send(plain, reinterpret_cast<const char*>(record.data()), static_cast<int>(record.size()), 0) ==
           static_cast<int>(record.size());
  };
  const Bytes first = {1, 2, 3}, second = {4, 0xFF, 6};
  ASSERT_TRUE(sendBlock(7, first));
  // The owner polls without pause until the item is there.
  std::unique_ptr<CsktHeader> item;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!item && std::chrono::steady_clock::now() < until) {
    item.reset(link->Incoming().PopReceived());
    if (!item) std::this_thread::yield();
  }
  ASSERT_TRUE(item);
  EXPECT_EQ(Bytes(item->m_data.begin(), item->m_data.end()), first);
  EXPECT_EQ(ReadSome(plain, Control(0xE9, 7, 0).size()), Control(0xE9, 7, 0));
  // It stops looking and waits for the event alone.
  ASSERT_TRUE(PumpUntil([&] { return !owner.Events().empty(); }));
  owner.Forget();
  ASSERT_TRUE(sendBlock(8, second));
  ASSERT_TRUE(PumpUntil([&] { return !owner.Events().empty(); }));
  EXPECT_EQ(owner.Events(), (Events{{CsktBase::kEventReceived, 0}}));
  EXPECT_EQ(ReadSome(plain, Control(0xE9, 8, 0).size()), Control(0xE9, 8, 0));
  item.reset(link->Incoming().PopReceived());
  ASSERT_TRUE(item);
  EXPECT_EQ(Bytes(item->m_data.begin(), item->m_data.end()), second);
  link->TerminateThread(INFINITE);
}

TEST_F(TransferWire, ATransferTurnedAwayForWantOfRoomIsAskedForAsSoonAsThereIsRoom) {
  // The cache holds 64 items: 63 taken messages and one more that leaves by
  // the road of the row. Transfers 70 and 71 are turned away meanwhile. As
  // soon as the road has made room for one, the link asks for the first of
  // them itself, in its next pass, on a clock standing still: the sender's
  // query two seconds on does not have to bring it.
  const GUID guid = {0xA1B2C3D4, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
  link->SetGuid(guid);
  vx::SetVirtualClock(true);
  struct Road {
    const char* name;
    Bytes last;                  // the 64th item's blocks fed before
    std::function<void()> free;  // makes room for one
  };
  const Road roads[] = {
      {"the owner takes an item", BlockRecord(69, 1, false, 1, 16000, 1, 0, {9}),
       [&] { delete link->Incoming().PopReceived(); }},
      {"the sender drops an unfinished transfer", BlockRecord(69, 1, false, 2, 1, 2, 0, {9}),
       [&] { Feed(Control(0xE8, 69)); }},
      {"a file transfer completes and leaves", BlockRecord(69, 0, true, 2, 1, 2, 0, {9}),
       [&] { Feed(BlockRecord(69, 0, true, 2, 1, 2, 1, {8})); }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    for (DWORD id = 6; id < 69; ++id) Feed(BlockRecord(id, 1, false, 1, 16000, 1, 0, {BYTE(id)}));
    Feed(road.last);
    ASSERT_EQ(link->Incoming().GetCount(), 64);
    Written();
    const Bytes first = BlockRecord(70, 1, false, 1, 16000, 1, 0, {70});
    const Bytes second = BlockRecord(71, 1, false, 1, 16000, 1, 0, {71});
    Feed(Cat({first, second}));
    // Turned away: no answer, also not to the sender's query while there is no room.
    Feed(Cat({Bytes{0xFF, 0xF1, 0xFF, 0xEC, 0, 0, 0, 12}, Bytes{0, 0, 0, 70, 0, 0, 0, 0, 0, 71, 0, 0}}));
    link->Step();
    EXPECT_EQ(Written(), Bytes{});
    road.free();
    Written();
    link->Step();
    EXPECT_EQ(Written(), Control(0xEB, 70, 0));
    Feed(first);
    EXPECT_EQ(Written(), Control(0xE9, 70, 0));
    link->Step();
    EXPECT_EQ(Written(), Bytes{}) << "no room for 71 yet";
    // The owner takes everything: 71 is asked for, taken, and comes last.
    std::vector<Bytes> got = Items(*link);
    link->Step();
    EXPECT_EQ(Written(), Control(0xEB, 71, 0));
    Feed(second);
    EXPECT_EQ(Written(), Control(0xE9, 71, 0));
    for (auto& b : Items(*link)) got.push_back(b);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), Bytes{71});
    EXPECT_EQ(got[got.size() - 2], Bytes{70});
    link->Incoming().Clear();  // the next row's ids are the same again
  }
}

TEST_F(TransferWire, DroppedIncomingTransferIsRememberedAndItsBlocksAcknowledgedUnstored) {
  const Bytes first = BlockRecord(7, 1, false, 6, 3, 2, 0, {1, 2, 3});
  Feed(first);
  EXPECT_EQ(Written(), Control(0xE9, 7, 0));
  Feed(Control(0xE8, 7));
  EXPECT_EQ(link->Incoming().GetCount(), 0);
  const LONG stored = link->GetBlocksStored();
  Feed(BlockRecord(7, 1, false, 6, 3, 2, 1, {4, 5, 6}));
  EXPECT_EQ(Written(), Control(0xE9, 7, 1));
  EXPECT_EQ(link->GetBlocksStored(), stored);
  EXPECT_EQ(link->Incoming().GetCount(), 0);
}

TEST_F(TransferWire, DroppedFileTransferLeavesNoPartialFile) {
  const GUID guid = {0xA1B2C3D4, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
  link->SetGuid(guid);
  Feed(BlockRecord(5, 0, true, 6, 3, 2, 0, {1, 2, 3}));
  EXPECT_EQ(Written(), Control(0xE9, 5, 0));
  // The file is named for the device, this program and link, and the transfer.
  ASSERT_EQ(link->Incoming().GetCount(), 1);
  CstrBuf path(link->Incoming().GetAt(0)->m_strPath);
  CstrBuf folder;
  ASSERT_TRUE(CsktCache::GetTempFolder(folder));
  const std::u16string name(path.GetBuffer());
  EXPECT_EQ(name.rfind(folder.GetBuffer(), 0), 0u);
  EXPECT_NE(name.find(u"\\A1B2C3D4-0506-0708-090A-0B0C0D0E0F10-"), std::u16string::npos);
  EXPECT_EQ(name.substr(name.size() - 6), u"-5.tmp");
  EXPECT_TRUE(CioFile::Exists(path.GetBuffer()));
  Feed(Control(0xE8, 5));
  EXPECT_FALSE(CioFile::Exists(path.GetBuffer()));
  EXPECT_EQ(link->Incoming().GetCount(), 0);
}

// Two links of one process that take a file transfer with the same id for the
// same device (kind 9 links have no GUID at all; a host may hold an old and a
// new session of one device) each write a file of their own.
TEST_F(TransferWire, FileTransfersOfTwoLinksWithOneGuidAndIdNeverShareAFile) {
  EventWindow otherOwner;
  SessionLink other(&otherOwner.hwnd);
  other.SetKind(9);
  other.SetMode(CsktBase::kModeProtocol);
  const GUID guid = {0xA1B2C3D4, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
  link->SetGuid(guid);
  other.SetGuid(guid);
  auto feedOther = [&](const Bytes& bytes) { ASSERT_EQ(other.Feed(bytes.data(), LONG(bytes.size())), LONG(bytes.size())); };
  Feed(BlockRecord(5, 0, true, 6, 3, 2, 0, {1, 2, 3}));
  feedOther(BlockRecord(5, 0, true, 6, 3, 2, 0, {7, 8, 9}));
  Feed(BlockRecord(5, 0, true, 6, 3, 2, 1, {4, 5, 6}));
  feedOther(BlockRecord(5, 0, true, 6, 3, 2, 1, {10, 11, 12}));
  CstrBuf mine, theirs;
  ASSERT_TRUE(link->Incoming().PopReceivedFile(mine));
  ASSERT_TRUE(other.Incoming().PopReceivedFile(theirs));
  EXPECT_NE(std::u16string(mine.GetBuffer()), std::u16string(theirs.GetBuffer()));
  EXPECT_EQ(ReadFile(mine.GetBuffer()), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(ReadFile(theirs.GetBuffer()), (Bytes{7, 8, 9, 10, 11, 12}));
  CioFile::DeleteFile(mine.GetBuffer());
  CioFile::DeleteFile(theirs.GetBuffer());
}

// A link that goes away with a file transfer half received (closed earlier
// without emptying its caches, as a failure closes it) leaves no partial file.
TEST_F(TransferWire, UnfinishedFileTransferLeavesNoFileWhenItsLinkGoes) {
  Feed(BlockRecord(5, 0, true, 6, 3, 2, 0, {1, 2, 3}));
  ASSERT_EQ(link->Incoming().GetCount(), 1);
  CstrBuf path(link->Incoming().GetAt(0)->m_strPath);
  EXPECT_TRUE(CioFile::Exists(path.GetBuffer()));
  link->Close(false, false, true);
  EXPECT_EQ(link->Incoming().GetCount(), 1);  // kept for a resume on this link
  EXPECT_TRUE(CioFile::Exists(path.GetBuffer()));
  link.reset();
  EXPECT_FALSE(CioFile::Exists(path.GetBuffer()));
}

TEST_F(TransferWire, ProgressGoesToTheProgressWindowInStepsOfTenPercentAndAtTheEnd) {
  link->SetProgressWindow(owner.hwnd);
  vx::wintest::StartPostLog();
  for (WORD i = 0; i < 3; ++i) Feed(BlockRecord(4, 1, false, 9, 3, 3, i, {BYTE(i), 1, 2}));
  auto log = vx::wintest::TakePostLog();
  vx::wintest::StopPostLog();
  std::vector<std::pair<WPARAM, LPARAM>> progress;
  for (auto& m : log)
    if (m.message == CsktHeader::kProgressMessage && m.hwnd == owner.hwnd) progress.push_back({m.wParam, m.lParam});
  EXPECT_EQ(progress, (std::vector<std::pair<WPARAM, LPARAM>>{{0, 33}, {0, 66}, {0, 100}, {1, 1}}));
}

TEST_F(TransferWire, QueriesAreAnsweredPairByPair) {
  Feed(BlockRecord(7, 1, false, 6, 3, 2, 0, {1, 2, 3}));
  Feed(BlockRecord(8, 1, false, 3, 3, 1, 0, {1, 2, 3}));
  Written();
  link->Incoming().Remove(8);  // taken by its owner and forgotten... as a drop
  Bytes query = {0xFF, 0xF1, 0xFF, 0xEC};
  Put32(query, 24);
  for (auto [id, index] : {std::pair<DWORD, WORD>{7, 0}, {7, 1}, {8, 0}, {9, 0}}) {
    Put32(query, id);
    Put16(query, index);
  }
  Feed(query);
  EXPECT_EQ(Written(), Cat({Control(0xE9, 7, 0), Control(0xEB, 7, 1), Control(0xE9, 8, 0), Control(0xEB, 9, 0)}));
}

TEST_F(TransferWire, ItemsCompletedBeforeTheirLastAcknowledgementWasLostAreTakenOnce) {
  // A one-block item and a three-block item arrive whole; the owner takes both.
  const Bytes one = {1, 2, 3, 4}, three = Counting(12, 0x30);
  auto block = [&](WORD i) { return BlockRecord(6, 2, false, 12, 4, 3, i, Bytes(three.begin() + 4 * i, three.begin() + 4 * i + 4)); };
  Feed(Cat({BlockRecord(5, 1, false, 4, 4, 1, 0, one), BlockRecords(6, 2, three, 4)}));
  EXPECT_EQ(Items(*link), (std::vector<Bytes>{one, three}));
  EXPECT_EQ(Written(), Cat({Control(0xE9, 5, 0), Control(0xE9, 6, 0), Control(0xE9, 6, 1), Control(0xE9, 6, 2)}));

  // The acknowledgements of both last blocks were lost with the connection:
  // the sender asks for them and sends the blocks again. Both are held.
  Bytes query = {0xFF, 0xF1, 0xFF, 0xEC};
  Put32(query, 12);
  Put32(query, 5);
  Put16(query, 0);
  Put32(query, 6);
  Put16(query, 2);
  Feed(query);
  EXPECT_EQ(Written(), Cat({Control(0xE9, 5, 0), Control(0xE9, 6, 2)}));
  Feed(Cat({BlockRecord(5, 1, false, 4, 4, 1, 0, one), block(2)}));
  EXPECT_EQ(Written(), Cat({Control(0xE9, 5, 0), Control(0xE9, 6, 2)}));
  // Nothing was taken twice, and nothing was started that could never finish
  // and hold back what follows.
  EXPECT_EQ(link->Incoming().GetCount(), 0);
  const Bytes later = {9};
  Feed(BlockRecord(7, 1, false, 1, 4, 1, 0, later));
  EXPECT_EQ(Items(*link), (std::vector<Bytes>{later}));

  // A peer that starts afresh numbers from the start again: emptied caches
  // forget what was taken.
  link->Incoming().Clear();
  Feed(BlockRecord(5, 1, false, 4, 4, 1, 0, one));
  EXPECT_EQ(Items(*link), (std::vector<Bytes>{one}));
}

TEST_F(TransferWire, AfterABreakCopiesOfTakenBlocksAreDroppedAndANewSessionsTransfersUnderTheirIdsAreTaken) {
  // Id 5 is taken whole, id 6 half, on the first connection.
  const Bytes one = {1, 2, 3, 4}, half = {5, 6, 7, 8};
  Feed(Cat({BlockRecords(5, 1, one, 4), BlockRecord(6, 1, false, 8, 4, 2, 0, half)}));
  EXPECT_EQ(Items(*link), (std::vector<Bytes>{one}));
  EXPECT_EQ(Written(), Cat({Control(0xE9, 5, 0), Control(0xE9, 6, 0)}));

  // The same session comes back and sends again what it had no
  // acknowledgement for: the copies are acknowledged and not stored. A block
  // known from before that it only asks for is asked to come, so that its
  // bytes tell whether it is a copy.
  Reconnect();
  Feed(Cat({BlockRecord(5, 1, false, 4, 4, 1, 0, one), BlockRecord(6, 1, false, 8, 4, 2, 0, half)}));
  EXPECT_EQ(Written(), Cat({Control(0xE9, 5, 0), Control(0xE9, 6, 0)}));
  Bytes query = {0xFF, 0xF1, 0xFF, 0xEC};
  Put32(query, 6);
  Put32(query, 5);
  Put16(query, 0);
  Feed(query);
  EXPECT_EQ(Written(), Control(0xEB, 5, 0));
  EXPECT_EQ(link->GetBlocksStored(), 2);
  EXPECT_TRUE(Items(*link).empty());

  // A new session numbers its transfers from the start again: under id 5
  // other bytes, under id 6 another size. Both are taken, neither refused.
  Reconnect();
  const Bytes other = {9, 9, 9, 9}, longer = Counting(12, 0x40);
  Feed(Cat({BlockRecord(5, 1, false, 4, 4, 1, 0, other), BlockRecords(6, 1, longer, 4)}));
  EXPECT_EQ(Items(*link), (std::vector<Bytes>{other, longer}));
  EXPECT_EQ(Written(), Cat({Control(0xE9, 5, 0), Control(0xE9, 6, 0), Control(0xE9, 6, 1), Control(0xE9, 6, 2)}));
  // And a copy of its own block is dropped again.
  Feed(BlockRecord(5, 1, false, 4, 4, 1, 0, other));
  EXPECT_EQ(Written(), Control(0xE9, 5, 0));
  EXPECT_TRUE(Items(*link).empty());
}

TEST_F(TransferWire, FloodOfTwoByteCommandsReachesTheOwnerAsAFewEventsASecond) {
  vx::SetVirtualClock(true);
  Bytes flood;
  for (int i = 0; i < 10000; ++i) flood.insert(flood.end(), {0xFF, BYTE(i % 3 == 0 ? 0x01 : i % 3 == 1 ? 0xEE : 0xEF)});
  Feed(flood);
  PumpUntil([] { return false; }, 50);
  EXPECT_EQ(static_cast<LONG>(owner.Events().size()), CsktBase::kMaxRepeatedEventsPerSecond);
  EXPECT_EQ(owner.Events().front(), (std::pair<LONG, LONG>{CsktBase::kEventUnknownCommand, 1}));
  EXPECT_TRUE(link->IsPeerReady());  // what the commands mean still holds
  // A second later the owner hears again.
  vx::AdvanceClock(1000);
  Feed({0xFF, 0xEF});
  PumpUntil([] { return false; }, 50);
  EXPECT_EQ(owner.Events().back(), (std::pair<LONG, LONG>{CsktBase::kEventEndMarker, 0}));
  EXPECT_EQ(static_cast<LONG>(owner.Events().size()), CsktBase::kMaxRepeatedEventsPerSecond + 1);
}

TEST_F(TransferWire, ClosingOnAPeerThatDoesNotReadDoesNotWaitForIt) {
  // The plain end never reads: fill what the system holds for it. The
  // record left half written waits for a reader on the link's clock (up to
  // the send lock's time), which moves on by itself here; the close that
  // follows the broken stream is timed in real time.
  const Bytes chunk(65536, 0x11);
  auto start = std::chrono::steady_clock::now();
  {
    ClockTicker ticker;
    for (int i = 0; i < 200 && link->GetSocket() != INVALID_SOCKET; ++i)
      if (!link->SendRaw(chunk.data(), static_cast<LONG>(chunk.size()))) break;
  }
  link->Close(false, true, true);
  // A lingering close waited five seconds here for the peer to take the bytes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(link->GetSocket(), INVALID_SOCKET);
  EXPECT_EQ(link->GetState(), CsktBase::kStateClosed);
}

TEST_F(TransferWire, HostileTrailersAreRefusedBeforeAnythingIsAllocated) {
  link->Incoming().SetLimits(1000, 5000, 0);
  struct Case {
    const char* name;
    Bytes record;
  } cases[] = {
      {"size 0", BlockRecord(5, 1, false, 0, 16000, 1, 0, {1})},
      {"count disagrees with size", BlockRecord(5, 1, false, 10, 4, 2, 0, {1, 2, 3, 4})},
      {"index beyond count", BlockRecord(5, 1, false, 10, 4, 3, 3, {1, 2})},
      {"memory item above its cap", BlockRecord(5, 1, false, 1001, 1001, 1, 0, {1})},
      {"file above its cap", BlockRecord(5, 0, true, 5001, 16000, 1, 0, {1})},
      {"blocks larger than the receive area", BlockRecord(5, 1, false, 900, 60000, 1, 0, {1})},
      {"4 GB announced", BlockRecord(5, 1, false, 0xFFFFFFFF, 0xFFFFFFFF, 1, 0, {1})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Feed(c.record);
    EXPECT_EQ(Written(), Control(0xEA, 5));
    EXPECT_EQ(link->Incoming().GetCount(), 0);
  }
  // A later block of a transfer that contradicts its first block.
  Feed(BlockRecord(6, 1, false, 8, 4, 2, 0, {1, 2, 3, 4}));
  EXPECT_EQ(Written(), Control(0xE9, 6, 0));
  Feed(BlockRecord(6, 1, false, 12, 4, 3, 1, {5, 6, 7, 8}));
  EXPECT_EQ(Written(), Control(0xEA, 6));
  // A block shorter than its trailer says (CRC over what came) is asked for again.
  Feed(BlockRecord(6, 1, false, 8, 4, 2, 1, {5, 6}));
  EXPECT_EQ(Written(), Control(0xEB, 6, 1));
  EXPECT_EQ(link->GetBlocksStored(), 1);
  // The link is still up after all of it.
  EXPECT_EQ(link->GetState(), CsktBase::kStateReady);
}

TEST_F(TransferWire, OversizedArgumentBlocksBreakTheLink) {
  struct Case {
    const char* name;
    Bytes record;
  } cases[] = {
      {"query", {0xFF, 0xF1, 0xFF, 0xEC, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"request", {0xFF, 0xD2, 0x00, 0x01, 0x00, 0x00}},
      {"payload without end", Bytes(50000, 0x41)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    EventWindow::Seen().clear();
    SetUp();
    Feed(c.record);
    EXPECT_EQ(owner.Events(), (Events{{CsktBase::kEventSocketError, WSAEMSGSIZE}, {CsktBase::kEventClosed, 0}}));
    EXPECT_EQ(link->GetState(), CsktBase::kStateClosed);
  }
}

TEST_F(TransferWire, RequestsAreQueuedInOrderAndWaitForTheirWholeBlock) {
  const Bytes two = Cat({RequestRecord(3, "logo.png"), RequestRecord(0xFFFF, "b")});
  Feed(Bytes(two.begin(), two.begin() + 9));  // the first request cut short
  EXPECT_EQ(link->Requests().GetCount(), 0);
  Feed(Bytes(two.begin() + 9, two.end()));
  EXPECT_EQ(owner.Events(), (Events{{CsktBase::kEventRequest, 0}, {CsktBase::kEventRequest, 0}}));
  LONG code = 0, value = 0;
  CstrBuf name;
  ASSERT_TRUE(link->Requests().Pop(code, value, name));
  EXPECT_EQ(code, 3);
  EXPECT_EQ(value, 8);
  EXPECT_EQ(std::u16string(name.GetBuffer()), u"logo.png");
  ASSERT_TRUE(link->Requests().Pop(code, value, name));
  EXPECT_EQ(code, 0xFFFF);
  EXPECT_FALSE(link->Requests().Pop(code, value, name));
  // A block whose string claims more than the block holds reads as empty.
  Bytes lying = {0xFF, 0xD2, 0, 0, 0, 6, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF};
  Feed(lying);
  ASSERT_TRUE(link->Requests().Pop(code, value, name));
  EXPECT_EQ(name.GetLength(), 0);
  // The list is bounded.
  Bytes many;
  for (int i = 0; i < CsktRequests::kMaxRequests + 20; ++i) many = Cat({many, RequestRecord(1, "x")});
  Feed(many);
  EXPECT_EQ(link->Requests().GetCount(), CsktRequests::kMaxRequests);
}

// A device that asks for one item again and again and reads nothing, or asks
// again on a slow link before the answer has arrived, gets one answer while
// that waits unacknowledged; requests for ever new items stop adding once the
// queue holds its bound. Each round of requests comes through the wire and
// is answered as the engine's window answers event 7.
TEST_F(TransferWire, RepeatedRequestsQueueOneAnswerAndRequestsQueueBoundedBytes) {
  CbyteBuf image;
  const Bytes big(200 * 1024, 0x5A);
  image.WriteRaw(big.data(), static_cast<LONG>(big.size()));
  auto answerRequests = [&] {
    LONG code = 0, value = 0;
    CstrBuf name;
    while (link->Requests().Pop(code, value, name)) link->SendNamedItem(code, name.GetBuffer(), image);
  };
  auto queuedBytes = [&] {
    LONGLONG n = 0;
    for (int i = 0; i < link->Outgoing().GetCount(); ++i) n += link->Outgoing().GetAt(i)->m_dwSize;
    return n;
  };
  Bytes round;
  for (int i = 0; i < 200; ++i) round = Cat({round, RequestRecord(1, "big.png")});
  for (int r = 0; r < 40; ++r) {
    Feed(round);
    answerRequests();
    if (r == 20) link->Step();  // blocks on their way, none acknowledged
  }
  EXPECT_EQ(link->Outgoing().GetCount(), 1);
  // Ever new codes: each a new answer, until the bound.
  for (int r = 0; r < 4; ++r) {
    Bytes fresh;
    for (int i = 0; i < 200; ++i) fresh = Cat({fresh, RequestRecord(static_cast<WORD>(2 + r * 200 + i), "big.png")});
    Feed(fresh);
    answerRequests();
  }
  EXPECT_GE(queuedBytes(), CsktBase::kMaxQueuedForRequests);
  EXPECT_LT(queuedBytes(), CsktBase::kMaxQueuedForRequests + static_cast<LONGLONG>(big.size()) + 64);
}

TEST_F(TransferWire, NamedItemIsCodeNameAndLengthPrefixedBytesInATransferOfTypeNine) {
  CbyteBuf data;
  const BYTE bytes[] = {0x89, 0x50, 0xFF};
  data.WriteRaw(bytes, 3);
  ASSERT_TRUE(link->SendNamedItem(3, u"logo.png", data));
  link->Step();
  Bytes content = {0x00, 0x03, 0, 0, 0, 9, 'l', 'o', 'g', 'o', '.', 'p', 'n', 'g', 0, 0, 0, 0, 3, 0x89, 0x50, 0xFF};
  EXPECT_EQ(Written(), BlockRecord(2, 9, false, 22, 16000, 1, 0, content));
  CbyteBuf empty;
  EXPECT_FALSE(link->SendNamedItem(4, u"none", empty));
}

TEST(SendBuffers, PoolGrowsPastTenWithAWarningAndReusesReleasedBuffers) {
  CstrBuf folder(u"%APPDATA%\\Vexlo5");  // where the error log goes
  CioFile::CreateFolders(folder);
  CsktBase link(nullptr);
  std::vector<CbyteBuf*> held;
  for (int i = 0; i < 11; ++i) held.push_back(link.GetSendBuffer());
  const size_t before = LoggedErrors().size();
  CbyteBuf* twelfth = link.GetSendBuffer();
  ASSERT_NE(twelfth, nullptr);
  EXPECT_EQ(link.GetSendBufferCount(), 12);
  auto logged = LoggedErrors();
  ASSERT_EQ(logged.size(), before + 1);
  EXPECT_EQ(logged.back(), u"Error!  Excessive growth in socket send buffers.");
  // A released buffer is handed out again, emptied.
  held[3]->WriteLong(7);
  link.ReleaseSendBuffer(held[3]);
  CbyteBuf* again = link.GetSendBuffer();
  EXPECT_EQ(again, held[3]);
  EXPECT_EQ(again->GetLength(), 0);
  EXPECT_EQ(link.GetSendBufferCount(), 12);
}

// ---- Files ---------------------------------------------------------------------------

const GUID kGuid = {0xA1B2C3D4, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};

// A device and a server link with their workers and a completed handshake.
struct FilePair : testing::Test {
  Listener listener;
  EventWindow deviceOwner, serverOwner;
  std::unique_ptr<ClientLink> device;
  std::unique_ptr<SessionLink> server;

  bool Handshake() {
    SOCKET s = listener.Accept();
    if (s == INVALID_SOCKET) return false;
    EventWindow::Seen().clear();
    server->Attach(s);
    // The close of a broken connection may still be on its way to the owner
    // when the next one is attached: wait for the parameters, whatever came first.
    const auto parameters = [&] {
      for (const auto& e : serverOwner.Events())
        if (e.first == CsktBase::kEventParameters) return true;
      return false;
    };
    if (!PumpUntil(parameters) || !server->AttachPeer()) return false;
    return PumpUntil([&] { return server->IsPeerReady() && device->GetState() == CsktBase::kStateReady; });
  }
  void SetUp() override {
    device = std::make_unique<ClientLink>(&deviceOwner.hwnd, listener.port);
    device->SetGuid(kGuid);
    server = std::make_unique<SessionLink>(&serverOwner.hwnd);
    server->SetMode(CsktBase::kModeProtocol);
    device->SetState(CsktBase::kStateCreate);
    device->StartThread();
    server->StartThread();
    ASSERT_TRUE(Handshake());
  }
  void TearDown() override {
    device.reset();
    server.reset();
  }
  bool WaitForFile(CstrBuf& path) {
    return PumpUntil([&] { return server->Incoming().PopReceivedFile(path); }, 60000);
  }
};

TEST_F(FilePair, FileBrokenOffMidwayResumesAfterTheReconnectAndArrivesWhole) {
  const Bytes content = Pattern(3 * 1024 * 1024 + 123, 1);
  const LONG blocks = static_cast<LONG>((content.size() - 1) / 16000 + 1);
  ASSERT_TRUE(WriteFile(u"%APPDATA%\\Vexlo5\\source.bin", content));
  // Break the connection under both links once part of the file is in.
  server->breakAfterBlocks = blocks / 3 + 1;
  ASSERT_TRUE(device->SendFile(u"%APPDATA%\\Vexlo5\\source.bin", false));

  ASSERT_TRUE(PumpUntil([&] {
    return device->GetState() == CsktBase::kStateClosed && server->GetState() == CsktBase::kStateClosed;
  }));
  EXPECT_LT(server->GetBlocksStored(), blocks);
  EXPECT_EQ(device->Outgoing().GetCount(), 1);  // the caches survive
  EXPECT_EQ(server->Incoming().GetCount(), 1);

  // The owner reconnects; the accept carries no fresh start, so the file goes on.
  device->SetState(CsktBase::kStateCreate);
  ASSERT_TRUE(Handshake());
  CstrBuf path;
  ASSERT_TRUE(WaitForFile(path));
  const std::u16string name(path.GetBuffer());
  EXPECT_NE(name.find(u"A1B2C3D4-0506-0708-090A-0B0C0D0E0F10-"), std::u16string::npos);
  EXPECT_EQ(name.substr(name.size() - 6), u"-2.tmp");
  const Bytes received = ReadFile(path.GetBuffer());
  EXPECT_EQ(received.size(), content.size());
  EXPECT_EQ(CmCrc32(received.data(), received.size()), CmCrc32(content.data(), content.size()));
  EXPECT_TRUE(received == content);
  // Each block was written exactly once.
  EXPECT_EQ(server->GetBlocksStored(), blocks);
  EXPECT_TRUE(PumpUntil([&] { return device->Outgoing().GetCount() == 0; }));
}

TEST_F(FilePair, FileThatShrinksUnderItsTransferIsDroppedOnBothSides) {
  device->TerminateThread(INFINITE);  // this test drives the device's passes
  ASSERT_TRUE(WriteFile(u"%APPDATA%\\Vexlo5\\shrinks.bin", Pattern(200000, 4)));
  ASSERT_TRUE(device->SendFile(u"%APPDATA%\\Vexlo5\\shrinks.bin", false));
  device->Step();  // six of the thirteen blocks go
  ASSERT_TRUE(PumpUntil([&] { return server->GetBlocksStored() == 6; }));
  EXPECT_EQ(server->Incoming().GetCount(), 1);
  // Cut short behind the link's back (its own handle keeps this system's
  // writers out): block 6 can no longer be read.
  CstrBuf path(u"%APPDATA%\\Vexlo5\\shrinks.bin");
  CioFile::ExpandPath(path);
  std::filesystem::resize_file(vx::DeviceToLinuxPath(path.GetBuffer()), 100000);
  ASSERT_TRUE(PumpUntil([&] {
    device->Step();
    return device->Outgoing().GetCount() == 0;
  }));
  ASSERT_TRUE(PumpUntil([&] { return server->Incoming().GetCount() == 0; }));
  EXPECT_EQ(device->GetState(), CsktBase::kStateReady);
}

TEST_F(FilePair, AMessageDroppedBeforeThePeerTookItIsReportedToItsOwner) {
  // Each road by which a queued message goes undelivered tells the owner
  // (event 17, with how many), and the queue ends empty.
  device->TerminateThread(INFINITE);  // this test drives the device's passes
  struct Road {
    const char* name;
    std::function<void()> queue;
  };
  const Road roads[] = {
      {"the peer refuses it",
       [&] {
         server->Incoming().SetLimits(100, 0, 0);
         const Bytes big = Pattern(1000, 5);
         ASSERT_TRUE(device->Send(1, big.data(), static_cast<LONG>(big.size())));
       }},
      {"its file can no longer be read",
       [&] {
         ASSERT_TRUE(WriteFile(u"%APPDATA%\\Vexlo5\\gone.bin", Pattern(2000, 4)));
         ASSERT_TRUE(device->SendFile(u"%APPDATA%\\Vexlo5\\gone.bin", false));
         CstrBuf path(u"%APPDATA%\\Vexlo5\\gone.bin");
         CioFile::ExpandPath(path);
         std::filesystem::resize_file(vx::DeviceToLinuxPath(path.GetBuffer()), 0);
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    deviceOwner.Forget();
    road.queue();
    ASSERT_TRUE(PumpUntil([&] {
      device->Step();
      return device->Outgoing().GetCount() == 0;
    }));
    ASSERT_TRUE(PumpUntil([&] { return deviceOwner.Saw(CsktBase::kEventTransferDropped); }));
    EXPECT_EQ(deviceOwner.Events(), (std::vector<std::pair<LONG, LONG>>{{CsktBase::kEventTransferDropped, 1}}));
    EXPECT_EQ(device->GetState(), CsktBase::kStateReady);
  }
}

TEST_F(FilePair, TwoFilesInFlightEachHaveTheirOwnTempFile) {
  const Bytes a = Pattern(100000, 2), b = Pattern(70001, 3);
  ASSERT_TRUE(WriteFile(u"%APPDATA%\\Vexlo5\\a.bin", a));
  ASSERT_TRUE(WriteFile(u"%APPDATA%\\Vexlo5\\b.bin", b));
  ASSERT_TRUE(device->SendFile(u"%APPDATA%\\Vexlo5\\a.bin", true));
  ASSERT_TRUE(device->SendFile(u"%APPDATA%\\Vexlo5\\b.bin", true));
  CstrBuf first, second;
  ASSERT_TRUE(WaitForFile(first));
  ASSERT_TRUE(WaitForFile(second));
  EXPECT_NE(std::u16string(first.GetBuffer()), std::u16string(second.GetBuffer()));
  Bytes x = ReadFile(first.GetBuffer()), y = ReadFile(second.GetBuffer());
  EXPECT_TRUE((x == a && y == b) || (x == b && y == a));
  auto received = [&] {
    auto events = serverOwner.Events();
    return std::count(events.begin(), events.end(), std::make_pair(LONG(CsktBase::kEventFileReceived), LONG(0)));
  };
  // Each event follows its file into the list: wait until both are handled.
  PumpUntil([&] { return received() >= 2; });
  EXPECT_EQ(received(), 2);
  // Empty and missing files are not queued.
  ASSERT_TRUE(WriteFile(u"%APPDATA%\\Vexlo5\\empty.bin", {}));
  EXPECT_FALSE(device->SendFile(u"%APPDATA%\\Vexlo5\\empty.bin", false));
  EXPECT_FALSE(device->SendFile(u"%APPDATA%\\Vexlo5\\missing.bin", false));
}

}  // namespace

TEST_F(TransferWire, ANewSessionsTransferWhoseFirstBlocksMatchTheEarlierOneIsTakenWhole) {
  // Id 5 taken whole on the first connection.
  const Bytes earlier = {1, 2, 3, 4, 5, 6, 7, 8};
  Feed(BlockRecords(5, 1, earlier, 4));
  EXPECT_EQ(Items(*link), (std::vector<Bytes>{earlier}));
  Written();
  // A new session's transfer under id 5: the same size and first block, so
  // that block passes for a copy; the second tells it apart, and the first
  // is asked for again.
  Reconnect();
  const Bytes fresh = {1, 2, 3, 4, 9, 9, 9, 9};
  Feed(BlockRecords(5, 1, fresh, 4));
  EXPECT_EQ(Written(), Cat({Control(0xE9, 5, 0), Control(0xEB, 5, 0), Control(0xE9, 5, 1)}));
  Feed(BlockRecord(5, 1, false, 8, 4, 2, 0, Bytes(fresh.begin(), fresh.begin() + 4)));
  EXPECT_EQ(Written(), Control(0xE9, 5, 0));
  EXPECT_EQ(Items(*link), (std::vector<Bytes>{fresh}));
}

namespace {

// Starts a device link toward a plain listener of the test's own.
void ConnectTo(CsktClient& device, const Listener& server) {
  const std::u16string hosts = u"127.0.0.1\x0001\x0001\x0001" + Utf8ToUtf16(std::to_string(server.port));
  device.Reconnect(hosts.c_str());
  ASSERT_TRUE(device.Open(7, 0, u"A1B2C3D4-0506-0708-090A-0B0C0D0E0F10", u""));
  device.SetState(CsktBase::kStateConnect);
  device.StartThread();
}

}  // namespace

TEST(OlderServer, ATransferBegunAboveItsFirstBlockAndOneStillUnfinishedAfterAReconnectAskForTheirMissingBlocks) {
  // A server that names no session with its accept (plain FF DD): the device
  // cannot know whether it is the session of the connection before, so it
  // asks for what it misses rather than wait for it for ever.
  Listener server;
  EventWindow owner;
  CsktClient device(&owner.hwnd);
  ConnectTo(device, server);
  if (HasFatalFailure()) return;
  const Bytes ready = {0xFF, 0xF1, 0xFF, 0xEE};
  SOCKET plain = INVALID_SOCKET;
  auto sendPlain = [&](const Bytes& bytes) {
    ASSERT_EQ(send(plain, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0),
              static_cast<int>(bytes.size()));
  };
  auto accept = [&] {
    plain = server.Accept();
    ASSERT_NE(plain, INVALID_SOCKET);
    ASSERT_FALSE(ReadSome(plain, 1 << 16, 2000, 50).empty());  // the hello
    sendPlain({0xFF, 0xF1, 0xFF, 0xDD, 0});
    ASSERT_TRUE(PumpUntil([&] { return device.GetState() == CsktBase::kStateReady; }));
  };
  accept();
  EXPECT_EQ(ReadSome(plain, ready.size(), 2000), ready);
  // Id 9, four blocks of ten bytes: the third comes first.
  const Bytes content = Counting(40, 1);
  auto block = [&](WORD i) {
    return BlockRecord(9, 1, false, 40, 10, 4, i, Bytes(content.begin() + 10 * i, content.begin() + 10 * i + 10));
  };
  sendPlain(block(2));
  EXPECT_EQ(ReadSome(plain, 30, 2000), Cat({Control(0xEB, 9, 0), Control(0xEB, 9, 1), Control(0xE9, 9, 2)}));
  // The connection breaks before any of them comes; the device comes back.
  linger hard{1, 0};
  setsockopt(plain, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
  closesocket(plain);
  ASSERT_TRUE(PumpUntil([&] { return device.GetState() == CsktBase::kStateClosed; }));
  device.RetryNow();
  device.SetState(CsktBase::kStateCreate);
  accept();
  // Ready, then the blocks missing up to the first after those held.
  EXPECT_EQ(ReadSome(plain, 34, 2000), Cat({ready, Control(0xEB, 9, 0), Control(0xEB, 9, 1), Control(0xEB, 9, 3)}));
  sendPlain(Cat({block(0), block(1), block(3)}));
  std::vector<Bytes> got;
  EXPECT_TRUE(PumpUntil([&] {
    for (auto& b : Items(device)) got.push_back(b);
    return !got.empty();
  }));
  EXPECT_EQ(got, (std::vector<Bytes>{content}));
  EXPECT_EQ(device.Incoming().GetCount(), 0);
  closesocket(plain);
}

namespace {

bool Holds(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

}  // namespace

TEST(HostilePeer, TransfersBegunAtTheirLastBlockAndRepeatedAsksGetAFewBlocksBackAndRealMessagesStillPass) {
  // A peer that announces transfers it never sends, and one that asks for a
  // block of ours over and over without acknowledging it: the link writes
  // back a few blocks' worth at most for each, and real messages after them
  // still go through.
  Listener server;
  EventWindow owner;
  CsktClient device(&owner.hwnd);
  ConnectTo(device, server);
  if (HasFatalFailure()) return;
  SOCKET plain = server.Accept();
  ASSERT_NE(plain, INVALID_SOCKET);
  auto sendPlain = [&](const Bytes& bytes) {
    ASSERT_EQ(send(plain, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0),
              static_cast<int>(bytes.size()));
  };
  ASSERT_FALSE(ReadSome(plain, 1 << 16, 2000, 50).empty());  // the hello
  sendPlain({0xFF, 0xF1, 0xFF, 0xDD, 0});
  ASSERT_TRUE(PumpUntil([&] { return device.GetState() == CsktBase::kStateReady; }));
  EXPECT_EQ(ReadSome(plain, 4, 2000), (Bytes{0xFF, 0xF1, 0xFF, 0xEE}));

  // 64 records of 27 bytes, each a transfer of 65,535 one-byte blocks begun
  // at its last block, in one write.
  Bytes records;
  for (DWORD k = 0; k < 64; ++k) {
    const Bytes record = BlockRecord(100 + k, 1, false, 65535, 1, 65535, 65534, {BYTE(k)});
    records.insert(records.end(), record.begin(), record.end());
  }
  ASSERT_EQ(records.size(), 64u * 27);
  sendPlain(records);
  const Bytes back = ReadSome(plain, 1 << 26, 1500);
  EXPECT_LE(back.size(), records.size()) << "written back for 64 records of 27 bytes";

  // A real message after them, sent again (as its sender's query would
  // bring it) until it is acknowledged, reaches the owner.
  const Bytes message = Counting(300, 7);
  const Bytes acked = Control(0xE9, 200, 0);
  Bytes answers;
  for (int tries = 0; tries < 40 && !Holds(answers, acked); ++tries) {
    sendPlain(BlockRecord(200, 1, false, 300, 16000, 1, 0, message));
    const Bytes got = ReadSome(plain, 1 << 26, 500);
    answers.insert(answers.end(), got.begin(), got.end());
  }
  EXPECT_TRUE(Holds(answers, acked));
  std::vector<Bytes> got;
  EXPECT_TRUE(PumpUntil([&] {
    for (auto& b : Items(device)) got.push_back(b);
    return !got.empty();
  }));
  EXPECT_EQ(got, (std::vector<Bytes>{message}));

  // The device sends a message of one whole block; the peer asks for that
  // block 4,000 times in one write (40,000 bytes) and acknowledges nothing.
  const Bytes up = Pattern(16000, 5);
  ASSERT_TRUE(device.Send(1, up.data(), static_cast<LONG>(up.size())));
  const Bytes block = ReadSome(plain, 1 << 20, 2000, 200);
  ASSERT_GE(block.size(), up.size());
  Bytes asks;
  const Bytes ask = Control(0xEB, 2, 0);
  for (int i = 0; i < 4000; ++i) asks.insert(asks.end(), ask.begin(), ask.end());
  sendPlain(asks);
  const Bytes resent = ReadSome(plain, 1 << 26, 1500);
  EXPECT_LE(resent.size(), 2 * block.size()) << "written back for 4,000 asks";
  // Acknowledged, the transfer ends; the next message goes as it should.
  sendPlain(Control(0xE9, 2, 0));
  ASSERT_TRUE(PumpUntil([&] { return device.Outgoing().GetCount() == 0; }));
  const Bytes next = Counting(100, 3);
  ASSERT_TRUE(device.Send(1, next.data(), static_cast<LONG>(next.size())));
  EXPECT_TRUE(Holds(ReadSome(plain, 1 << 20, 2000, 200), BlockRecord(3, 1, false, 100, 16000, 1, 0, next)));
  closesocket(plain);
}
