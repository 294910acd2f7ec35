// Queued transactions carried to a host over a link that breaks: the device
// takes each waiting item, sends it, and posts it completed only after the
// host's acknowledgement; the host queues it with tmAddItemRemote, whose
// import rows make a resend count once. A test host on 127.0.0.1 breaks the
// link at every step in turn.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/CbyteBuf.h"
#include "platform/kernel/Clock.h"
#include "tests/localdb/EngineHost.h"
#include "tests/localdb/LocalDbTestUtil.h"

using namespace localdbtest;

namespace {

// Each value but kNone picks the point in TestHost::Serve where the host hangs up. The first three
// leave nothing in the host's queue, so the resend is the first copy to arrive. With
// kCloseBeforeAck the item is already queued, and the resend has to be recognised as a duplicate.
enum Fault { kNone, kCloseAtAccept, kCloseMidFrame, kCloseBeforeStore, kCloseBeforeAck };

// Ends a connection on the real clock (this test runs on it: two threads talk over a socket).
void EndConnection(HWND w) {
  // PostMessageW only puts the close request in the queue, so nothing happens until this thread
  // pumps its messages. The loop does that until the window is gone, and gives up without an error
  // after 5000 rounds of at least 1 ms each.
  PostMessageW(w, kIoMsgClose, 0, 0);
  for (int i = 0; i < 5000 && IsWindow(w); ++i) {
    vx::wintest::RunUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Owns one BSTR. A temporary such as Bstr(u"Orders").b lives until the end of the full expression,
// so the string outlasts the call it is passed to. Copying is deleted because two owners would
// free the same string twice.
struct Bstr {
  explicit Bstr(const std::u16string& s) : b(SysAllocString(s.c_str())) {}
  ~Bstr() { SysFreeString(b); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR b;
};

// recv may deliver fewer bytes than asked for, so the loop goes on until n is used up. The 5000 ms
// limit applies to each wait, not to the whole read. A timeout, an error and an end of stream all
// return false; n equal to 0 returns true without touching the socket.
bool ReadExact(int fd, void* out, size_t n) {
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, 5000) <= 0) return false;
    ssize_t got = recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error. Without it the SIGPIPE would end
    // the whole test process, and here the host closes connections on purpose.
    ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// The host: one frame per connection (4-byte length; device id, transaction
// id, item record), answered by one byte once the item is queued.
class TestHost {
 public:
  explicit TestHost(std::deque<Fault> faults) : m_faults(std::move(faults)) {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still zero, which asks the system for a free one; getsockname then reads
    // back the port that SendItem has to use. Parallel test runs therefore do not collide on a
    // fixed number.
    bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    listen(m_listen, 4);
    // The thread starts after the socket listens, and the constructor returns only once Run has
    // set m_ready. By then Run has been through the creation of the database and the queue, so a
    // device cannot connect before that.
    m_thread = std::thread([this] { Run(); });
    while (!m_ready.load()) std::this_thread::yield();
  }
  ~TestHost() {
    // The order matters: Run looks at m_stop between polls, so the join ends soon after the flag
    // is set. Closing the listening socket before the join would leave the thread polling a
    // descriptor number that might already be reused.
    m_stop = true;
    m_thread.join();
    close(m_listen);
  }
  int port() const { return m_port; }
  std::string HostFileName() const { return HostFile(u"host"); }
  std::atomic<int> stored{0};

 private:
  // The host's engine, connection and window are created, used and ended on this thread. A
  // window's messages go to the thread that made it, so EndConnection has to be called here and
  // not from the destructor.
  void Run() {
    Engine engine;
    HWND w = nullptr;
    MakeDb(u"host");
    auto db = engine.Connect(Record(2, u"host"), 2, &w);
    LONG state = 0;
    if (db) db->ConnOpen(&state);
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (db) db->tmCreateQueue(Bstr(u"Orders").b, &ok);
    m_ready = true;
    while (!m_stop.load()) {
      pollfd pf{m_listen, POLLIN, 0};
      // The 20 ms limit bounds how long a stop request goes unnoticed while no device connects.
      if (poll(&pf, 1, 20) <= 0) continue;
      int fd = accept(m_listen, nullptr, nullptr);
      if (fd < 0) continue;
      Fault fault = kNone;
      // One fault is used up per accepted connection, and an empty list means a clean one. After
      // the constructor only this thread touches m_faults, so it needs no lock.
      if (!m_faults.empty()) {
        fault = m_faults.front();
        m_faults.pop_front();
      }
      Serve(db.Get(), fd, fault);
      close(fd);
    }
    if (w) EndConnection(w);
  }
  // Every early return leaves the device without its answer byte. Run closes the socket right
  // after, and the device's ReadExact then fails, which is the only failure signal the device
  // gets.
  void Serve(IioDB* db, int fd, Fault fault) {
    if (fault == kCloseAtAccept) return;
    unsigned char head[4];
    if (!ReadExact(fd, head, 4)) return;
    // The length comes highest byte first, as SendItem writes it: the bytes 0, 0, 1, 2 give 256 +
    // 2 = 258. Widening to size_t before the shift keeps a high byte of 128 or more from shifting
    // into a sign bit.
    size_t n = (size_t{head[0]} << 24) | (size_t{head[1]} << 16) | (size_t{head[2]} << 8) | head[3];
    std::vector<unsigned char> frame(n);
    if (fault == kCloseMidFrame) {
      ReadExact(fd, frame.data(), n / 2);
      return;
    }
    // The frame is read to its end even for kCloseBeforeStore, so that case differs from
    // kCloseMidFrame: the host had the whole item and still dropped it.
    if (!ReadExact(fd, frame.data(), n) || fault == kCloseBeforeStore) return;
    CbyteBuf in;
    in.WriteRaw(frame.data(), static_cast<LONG>(n));
    Bstr guid(in.ReadString(u""));
    Bstr id(in.ReadString(u""));
    CbyteBuf item;
    in.ReadBlock(item);
    SAFEARRAY* sa = item.ToSafeArray();
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The add comes before the look at kCloseBeforeAck, so in that case the row stays while the
    // device hears nothing. The next attempt brings the same guid and id, and must report success
    // without a second row, or the device would resend for ever.
    db->tmAddItemRemote(guid.b, id.b, Bstr(u"Orders").b, &sa, &ok);
    SafeArrayDestroy(sa);
    if (ok != VARIANT_TRUE || fault == kCloseBeforeAck) return;
    ++stored;
    unsigned char ack = 'A';
    WriteAll(fd, &ack, 1);
  }

  std::deque<Fault> m_faults;
  int m_listen = -1;
  int m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_ready{false}, m_stop{false};
};

// The device's sender: one waiting item to the host; true once acknowledged.
bool SendItem(int port, const std::vector<std::u16string>& names, const std::vector<std::u16string>& values) {
  // Names and values run in parallel, so a column is found by name and its position in the row
  // does not matter. A missing column gives an empty string, and std::stol in number throws on
  // one.
  auto field = [&](const char16_t* name) {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return values[i];
    return std::u16string();
  };
  auto number = [&](const char16_t* name) { return std::stol(Utf16ToUtf8(field(name).c_str())); };
  CbyteBuf item;
  // The order of these writes is the item record's layout, the same one the test hands to
  // tmAddItem: two longs, five strings, a short and two strings. The row's SeqNo is not part of
  // it; it travels in the frame as the transaction id.
  item.WriteLong(number(u"TranDate"));
  item.WriteLong(number(u"TranTime"));
  for (const char16_t* c : {u"Source", u"Name", u"Record", u"FormId", u"UserId"}) item.WriteString(field(c).c_str());
  item.WriteShort(number(u"DeviceNo"));
  item.WriteString(field(u"IPAddress").c_str());
  item.WriteString(field(u"DevGuid").c_str());
  CbyteBuf frame;
  // DevGuid and SeqNo together identify the transaction. SeqNo stays the same until the item is
  // posted, so each resend carries the same pair, and that lets the host count it once.
  frame.WriteString(field(u"DevGuid").c_str());
  frame.WriteString(field(u"SeqNo").c_str());
  frame.WriteBlock(item.GetBuffer(), item.GetLength());
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  unsigned char head[4] = {static_cast<unsigned char>(frame.GetLength() >> 24),
                           static_cast<unsigned char>(frame.GetLength() >> 16),
                           static_cast<unsigned char>(frame.GetLength() >> 8),
                           static_cast<unsigned char>(frame.GetLength())};
  unsigned char ack = 0;
  // The first step that fails skips the rest. False does not tell whether the host stored the
  // item: a break before the store and one before the answer look alike from here, so the caller
  // has to send again in both cases.
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && WriteAll(fd, head, 4) &&
            WriteAll(fd, frame.GetBuffer(), static_cast<size_t>(frame.GetLength())) && ReadExact(fd, &ack, 1) &&
            ack == 'A';
  close(fd);
  return ok;
}

}  // namespace

TEST(QueueTransfer, EveryItemReachesTheHostOnceWhereverTheLinkBreaks) {
  ASSERT_EQ(RegisterConnector(), S_OK);
  vx::SetVirtualClock(false);
  // Every way of breaking, for the first items in turn; then a clean link.
  TestHost host({kCloseAtAccept, kCloseMidFrame, kNone, kCloseBeforeStore, kCloseBeforeAck, kNone, kCloseBeforeAck,
                 kCloseBeforeAck, kCloseMidFrame});
  {
    Engine engine;
    HWND w = nullptr;
    ASSERT_TRUE(MakeDb(u"device"));
    auto db = engine.Connect(Record(2, u"device"), 1, &w);
    LONG state = 0;
    db->ConnOpen(&state);
    ASSERT_EQ(state, kIoStateOpen);
    VARIANT_BOOL ok = VARIANT_FALSE;
    db->tmCreateQueue(Bstr(u"Orders").b, &ok);
    const int kItems = 6;
    for (int i = 1; i <= kItems; ++i) {
      CbyteBuf rec;
      rec.WriteLong(20260102);
      // Time and Record change with i, and the texts "scan 1" to "scan 6" are what the final query
      // uses to tell the items apart.
      rec.WriteLong(120000 + i);
      for (std::u16string t : {std::u16string(u"Scanner"), std::u16string(u"Order"), u"scan " + Utf8ToUtf16(std::to_string(i)),
                               std::u16string(u"frmScan"), std::u16string(u"ann")})
        rec.WriteString(t.c_str());
      rec.WriteShort(3);
      rec.WriteString(u"10.0.0.3");
      rec.WriteString(u"DEV-3");
      SAFEARRAY* sa = rec.ToSafeArray();
      LONG n = 0;
      db->tmAddItem(Bstr(u"Orders").b, &sa, &n, &ok);
      SafeArrayDestroy(sa);
      // A new queue numbers its items from 1. The loop below relies on this when it picks item 4
      // for the stop after the acknowledgement.
      ASSERT_EQ(n, i);
    }
    // The device stops once after an acknowledgement, before its post: the
    // item is sent again and the host takes it once.
    bool stopAfterAck = true;
    int attempts = 0;
    for (;;) {
      LONG n = 0;
      SAFEARRAY* row = nullptr;
      ASSERT_EQ(db->tmGetItem(&n, Bstr(u"Orders").b, &row, &ok), S_OK);
      if (ok != VARIANT_TRUE) break;
      // A guard against an endless loop. The nine listed connections and the clean ones after them
      // need 14 attempts: three each for items 1 and 2, four for item 3, two for item 4 and one
      // each for items 5 and 6.
      ASSERT_LT(++attempts, 40);
      CbyteBuf buf;
      buf.WriteSafeArrayBytes(row);
      SafeArrayDestroy(row);
      std::vector<std::u16string> names, values;
      // The row record is a short with the column count, the column names, a long with the row
      // count, and then the values as text in the order of the names.
      LONG fields = buf.ReadShort();
      for (LONG i = 0; i < fields; ++i) names.emplace_back(buf.ReadString(u""));
      ASSERT_EQ(buf.ReadLong(), 1);
      for (LONG i = 0; i < fields; ++i) values.emplace_back(buf.ReadString(u""));
      if (!SendItem(host.port(), names, values)) continue;  // link broken: the item waits for the next round
      if (n == 4 && stopAfterAck) {
        stopAfterAck = false;
        continue;
      }
      CbyteBuf post;
      // A pair count of zero: the post names no columns. The status 1 in the call below sends the
      // item to the completed table.
      post.WriteShort(0);
      SAFEARRAY* values0 = post.ToSafeArray();
      ASSERT_EQ(db->tmPostItem(n, Bstr(u"Orders").b, 1, &values0, &ok), S_OK);
      SafeArrayDestroy(values0);
      ASSERT_EQ(ok, VARIANT_TRUE);
      db->tmCheckItems(Bstr(u"Orders").b);
    }
    // Starting at -1 keeps a call that fills in nothing from passing as an empty queue.
    LONG queued = -1, completed = -1, failed = -1;
    db->tmGetStatus(Bstr(u"Orders").b, &queued, &completed, &failed);
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(completed, kItems);
    EndConnection(w);
  }
  // Every transaction once at the host, none lost, in the order sent.
  sqlite3* hdb = nullptr;
  ASSERT_EQ(sqlite3_open(host.HostFileName().c_str(), &hdb), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // The joined text shows order and loss, the count shows doubles: an item taken twice would
  // repeat its text and raise the count to 7.
  sqlite3_prepare_v2(hdb, "select group_concat(Record, ','), count(*), count(distinct Record) from Orders", -1, &st,
                     nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))),
            "scan 1,scan 2,scan 3,scan 4,scan 5,scan 6");
  EXPECT_EQ(sqlite3_column_int(st, 1), 6);
  sqlite3_finalize(st);
  sqlite3_close(hdb);
}
