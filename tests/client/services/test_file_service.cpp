// The file service through the shell's dispatcher: requests of service 7 as
// the engine or a host server sends them, replies and files byte for byte.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/kernel/File.h"
#include "platform/kernel/Path.h"
#include "platform/registry/Registry.h"
#include "tests/client/services/ServiceTestUtil.h"

using namespace servicetest;

namespace {

// Every file these tests touch lies under this device folder, which SetUp makes, so counting its
// entries is enough to notice a stray file.
constexpr const char* kFolder = "\\svc";

// Each byte is widened to one UTF-16 unit on its own, so the path must be plain ASCII; a UTF-8
// name would be mangled.
std::string HostPath(const char* devicePath) {
  std::u16string p;
  for (const char* c = devicePath; *c; ++c) p.push_back(static_cast<char16_t>(*c));
  return vx::DeviceToLinuxPath(p.c_str());
}

// A file that is missing or cannot be opened gives an empty result, the same as an empty file.
Bytes FileBytes(const char* devicePath) {
  std::ifstream in(HostPath(devicePath), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes through the host's file system, not the service, so a test can set up content the service
// did not encode. The stream closes on return, so the bytes are there before the next request.
void PutFile(const char* devicePath, const Bytes& bytes) {
  std::ofstream out(HostPath(devicePath), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ExpectBytes WriteText(const char* path, bool overwrite, const char* text) {
  return std::move(ExpectBytes().u8(1).u8(0).text(path).u8(overwrite).text(text));
}

ExpectBytes WriteBinary(const char* path, bool overwrite, const Bytes& content) {
  ExpectBytes e;
  // The content is a four-byte length and then the raw bytes. The length is taken from the content
  // here, so requests whose length must lie are built by hand instead.
  e.u8(1).u8(1).text(path).u8(overwrite).i32(static_cast<long long>(content.size())).raw(content);
  return e;
}

class FileService : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    std::filesystem::create_directories(HostPath(kFolder));
  }
  // The one reply of service 7 a request gave.
  Bytes Ask(const Bytes& request) {
    // Replies of earlier requests are dropped first, so the count below is of this request alone.
    // When none came, the empty result makes the caller's comparison fail instead of indexing an
    // empty vector.
    replies.clear();
    Dispatch(kChanDevice7, request);
    EXPECT_EQ(replies.size(), 1u);
    if (replies.empty()) return {};
    EXPECT_EQ(replies[0].service, kChanDevice7);
    EXPECT_FALSE(replies[0].raw);
    return replies[0].bytes;
  }
};

TEST_F(FileService, RecordsAndFilesByteForByte) {
  const char* a = "\\svc\\a.txt";
  const char* b = "\\svc\\b.bin";
  const char* marked = "\\svc\\marked.txt";
  // The UTF-8 mark EF BB BF, then "hi" and C3 A9, a two-byte character that must come back
  // unchanged.
  PutFile(marked, {0xEF, 0xBB, 0xBF, 'h', 'i', 0xC3, 0xA9});
  struct Case {
    const char* what;
    Bytes request;
    Bytes reply;
    const char* file;  // checked afterwards when set
    Bytes content;
  };
  // The order matters, as the cases share their files: the refusal needs the "abc" written before
  // it, the text read expects the "xy" of the overwrite, and the binary read needs b.bin.
  const Case cases[] = {
      {"a new text file is UTF-16LE without a mark", WriteText(a, false, "abc").b, ExpectBytes().u8(1).u8(1).b, a,
       {'a', 0, 'b', 0, 'c', 0}},
      {"no overwrite: refused, the file untouched", WriteText(a, false, "zz").b,
       ExpectBytes().u8(1).u8(0).text("File Already Exists").b, a, {'a', 0, 'b', 0, 'c', 0}},
      {"overwrite replaces the file", WriteText(a, true, "xy").b, ExpectBytes().u8(1).u8(1).b, a,
       {'x', 0, 'y', 0}},
      {"binary content as it is", WriteBinary(b, false, {0, 1, 0xFE, 0xFF}).b, ExpectBytes().u8(1).u8(1).b, b,
       {0, 1, 0xFE, 0xFF}},
      {"binary read gives a block", ExpectBytes().u8(2).u8(1).text(b).b,
       ExpectBytes().u8(2).u8(1).i32(4).raw({0, 1, 0xFE, 0xFF}).b, nullptr, {}},
      {"text read decodes UTF-16LE", ExpectBytes().u8(2).u8(0).text(a).b, ExpectBytes().u8(2).u8(1).text("xy").b,
       nullptr, {}},
      {"text read drops the UTF-8 mark", ExpectBytes().u8(2).u8(0).text(marked).b,
       ExpectBytes().u8(2).u8(1).text("hi\xC3\xA9").b, nullptr, {}},
      {"a missing file", ExpectBytes().u8(2).u8(0).text("\\svc\\none.txt").b,
       ExpectBytes().u8(2).u8(0).text("File Not Found").b, nullptr, {}},
      {"two records: only the last one's reply", ExpectBytes().raw(WriteText(a, true, "q").b).u8(2).u8(0).text(a).b,
       ExpectBytes().u8(2).u8(1).text("q").b, a, {'q', 0}},
      {"an unknown op ends the request", ExpectBytes().raw(WriteText(a, true, "r").b).u8(9).u8(2).u8(0).text(a).b,
       ExpectBytes().u8(1).u8(1).b, a, {'r', 0}},
      {"no Ident key: an empty name", ExpectBytes().u8(5).b, ExpectBytes().u8(5).i32(0).b, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Ask(c.request), c.reply);
    if (c.file) {
      EXPECT_EQ(FileBytes(c.file), c.content);
    }
  }
}

TEST_F(FileService, DeviceNameFromTheIdentKey) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Ident", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string name = u"HH-07";
  // The size is in bytes and counts the terminator: (5 + 1) * 2 = 12 for this name.
  RegSetValueExW(key, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                 static_cast<DWORD>((name.size() + 1) * 2));
  RegCloseKey(key);
  EXPECT_EQ(Ask(ExpectBytes().u8(5).b), ExpectBytes().u8(5).text("HH-07").b);
  // The key must go again, since the table's case for an empty name relies on there being none.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Ident");
}

// A write that fails half-way (here the process's file-size limit, as a full
// disk would) must leave the file it was to replace whole, and no stray file.
TEST_F(FileService, AWriteThatFailsHalfWayLeavesTheOldFileWhole) {
  const char* path = "\\svc\\keep.bin";
  const Bytes old = {'o', 'l', 'd'};
  PutFile(path, old);
  // 20000 bytes are well past the 4096-byte limit set below, so the write cannot complete.
  const Bytes big(20000, 0x5A);
  const Bytes request = WriteBinary(path, true, big).b;

  auto entries = [] {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(HostPath(kFolder))) {
      (void)e;
      ++n;
    }
    return n;
  };
  // Only the difference counts, so files left in the folder by other tests do no harm.
  const size_t filesBefore = entries();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  // By default SIGXFSZ ends the process; when it is ignored, the write past the limit returns an
  // error that the service can report.
  sigaction(SIGXFSZ, &ignore, &before);
  rlimit limit = saved;
  // Only the soft limit is lowered; the hard one stays, so the old value can be set again without
  // privileges.
  limit.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  replies.clear();
  Dispatch(kChanDevice7, request);
  // Restored before the first assertion, because a failed ASSERT leaves the test at once and the
  // limit would then hold for the whole process.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &before, nullptr);

  ASSERT_EQ(replies.size(), 1u);
  // This refers into replies, which Ask clears, so it must not be used after the Ask below.
  const Bytes& reply = replies[0].bytes;
  // Op, result and the text's four-byte length make six bytes, so more than seven means a text of
  // more than one byte.
  ASSERT_GE(reply.size(), 7u);
  EXPECT_EQ(reply[0], 1);
  EXPECT_EQ(reply[1], 0) << "the write cannot have succeeded";
  EXPECT_GT(reply.size(), 7u) << "the failure carries the system's text";
  EXPECT_EQ(FileBytes(path), old);
  EXPECT_EQ(entries(), filesBefore) << "the temporary file was removed";

  // Without the limit the same request replaces the file.
  EXPECT_EQ(Ask(request), ExpectBytes().u8(1).u8(1).b);
  EXPECT_EQ(FileBytes(path), big);
}

TEST_F(FileService, CutAndHostileRequestsAreRefusedAndTouchNothing) {
  const char* path = "\\svc\\c.txt";
  PutFile(path, {'k', 0});
  // Dropping the last four bytes leaves the text's declared length larger than what follows it.
  const Bytes cutText = [&] {
    Bytes r = WriteText(path, true, "longer text").b;
    r.resize(r.size() - 4);
    return r;
  }();
  // All three requests allow overwriting, so an existing file cannot be the reason for the
  // refusal. This one declares 0x7FFFFFF0 bytes and carries one.
  const Bytes hugeBlock = ExpectBytes().u8(1).u8(1).text(path).u8(1).i32(0x7FFFFFF0).u8(1).b;
  const Bytes negativeBlock = ExpectBytes().u8(1).u8(1).text(path).u8(1).i32(-5).b;
  for (const Bytes& request : {cutText, hugeBlock, negativeBlock}) {
    const Bytes reply = Ask(request);
    ASSERT_GE(reply.size(), 2u);
    EXPECT_EQ(reply[0], 1);
    EXPECT_EQ(reply[1], 0);
    EXPECT_EQ(FileBytes(path), (Bytes{'k', 0}));
  }
  // A read with its path cut short finds nothing.
  EXPECT_EQ(Ask(ExpectBytes().u8(2).u8(0).i32(50).u8('x').b), ExpectBytes().u8(2).u8(0).text("File Not Found").b);
  // A request of only unknown ops gets no reply at all.
  replies.clear();
  // Dispatched directly, since Ask expects exactly one reply.
  Dispatch(kChanDevice7, Bytes{0, 7, 7});
  EXPECT_TRUE(replies.empty());
}

}  // namespace
