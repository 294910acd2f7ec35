#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Utf16.h"
#include "platform/kernel/DeviceRoot.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Path.h"
#include "tests/support/StartLine.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Each test works in its own device folder "\FileTests\<test name>".
class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    name_ = testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(Host(""));
    handlesBefore_ = vx::OpenHandleCount();
  }
  void TearDown() override { EXPECT_EQ(vx::OpenHandleCount(), handlesBefore_) << "a handle leaked"; }

  // Device path of a name in the test's folder.
  std::u16string Dev(const std::string& rel) const {
    std::u16string p = u"\\FileTests\\" + Utf8ToUtf16(name_);
    if (!rel.empty()) p += u"\\" + Utf8ToUtf16(rel);
    for (auto& c : p)
      if (c == u'/') c = u'\\';
    return p;
  }
  std::string Host(const std::string& rel) const {
    std::string p = vx::DeviceRoot() + "/FileTests/" + name_;
    return rel.empty() ? p : p + "/" + rel;
  }
  void Put(const std::string& rel, const std::string& content) const {
    fs::create_directories(fs::path(Host(rel)).parent_path());
    std::ofstream(Host(rel), std::ios::binary) << content;
  }
  std::string Get(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string& rel) const { return fs::exists(fs::symlink_status(Host(rel))); }

  HANDLE Open(const std::string& rel, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) const {
    return CreateFileW(Dev(rel).c_str(), access, share, nullptr, disposition, flags, nullptr);
  }

  std::string name_;
  size_t handlesBefore_ = 0;
};

bool XattrsWork(const std::string& path) {
  if (setxattr(path.c_str(), "user.vexlo.probe", "1", 1, 0) != 0) return false;
  removexattr(path.c_str(), "user.vexlo.probe");
  return true;
}

// ---- Locks and identity -----------------------------------------------------------

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Two handles of one file, as two writers of a log hold it: a range one has
// locked keeps the other out (or waiting) until the holder's handle closes.
TEST_F(FileTest, ALockedRangeKeepsOtherHandlesOutUntilItsHandleCloses) {
  HANDLE a = Open("log", GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_ALWAYS);
  HANDLE b = Open("log", GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_ALWAYS);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  OVERLAPPED far{};
  far.OffsetHigh = 0x20000000;  // 2^61: far past any data
  EXPECT_TRUE(LockFileEx(a, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &far));
  EXPECT_FALSE(LockFileEx(b, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &far));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
  OVERLAPPED next = far;
  next.Offset = 1;
  EXPECT_TRUE(LockFileEx(b, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &next)) << "another byte";
  std::thread closer([a] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CloseHandle(a);
  });
  EXPECT_TRUE(LockFileEx(b, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &far)) << "waited for the holder's close";
  closer.join();
  EXPECT_FALSE(LockFileEx(b, LOCKFILE_EXCLUSIVE_LOCK, 0, 0, 0, &far));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(LockFileEx(b, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, nullptr));
  CloseHandle(b);
}

// Two handles are open on one file when their volume and index agree; the
// index follows the file through a move, and a deleted file has no links.
TEST_F(FileTest, HandleInformationNamesTheFileWhileItExists) {
  Put("a", "12345");
  Put("b", "x");
  HANDLE a1 = Open("a", GENERIC_READ, kShareAll, OPEN_EXISTING);
  HANDLE a2 = Open("a", 0, kShareAll, OPEN_EXISTING);
  HANDLE b = Open("b", GENERIC_READ, kShareAll, OPEN_EXISTING);
  BY_HANDLE_FILE_INFORMATION i1{}, i2{}, ib{};
  ASSERT_TRUE(GetFileInformationByHandle(a1, &i1));
  ASSERT_TRUE(GetFileInformationByHandle(a2, &i2));
  ASSERT_TRUE(GetFileInformationByHandle(b, &ib));
  auto same = [](const BY_HANDLE_FILE_INFORMATION& x, const BY_HANDLE_FILE_INFORMATION& y) {
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
  };
  EXPECT_TRUE(same(i1, i2));
  EXPECT_FALSE(same(i1, ib));
  EXPECT_EQ(i1.nFileSizeLow, 5u);
  EXPECT_EQ(i1.nFileSizeHigh, 0u);
  EXPECT_EQ(i1.nNumberOfLinks, 1u);
  EXPECT_FALSE(i1.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_TRUE(MoveFileW(Dev("a").c_str(), Dev("c").c_str()));
  HANDLE c = Open("c", 0, kShareAll, OPEN_EXISTING);
  BY_HANDLE_FILE_INFORMATION ic{};
  ASSERT_TRUE(GetFileInformationByHandle(c, &ic));
  EXPECT_TRUE(same(i1, ic));
  CloseHandle(c);
  ASSERT_TRUE(DeleteFileW(Dev("c").c_str()));
  ASSERT_TRUE(GetFileInformationByHandle(a1, &i1));
  EXPECT_EQ(i1.nNumberOfLinks, 0u);
  EXPECT_FALSE(GetFileInformationByHandle(a1, nullptr));
  for (HANDLE h : {a1, a2, b}) CloseHandle(h);
}

// ---- Creation dispositions ------------------------------------------------------

TEST_F(FileTest, CreationDispositions) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;           // last error after the call
    const char* content;   // file content afterwards (null: no file)
  } const cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("disposition " + std::to_string(c.disposition) + (c.exists ? " existing" : " missing"));
    std::string rel = "f" + std::to_string(n++) + ".bin";
    if (c.exists) Put(rel, "old");
    SetLastError(12345);
    HANDLE h = Open(rel, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    if (c.content) {
      EXPECT_EQ(Get(rel), c.content);
    } else {
      EXPECT_FALSE(Exists(rel));
    }
  }
}

TEST_F(FileTest, MissingFolderAndFolderTargets) {
  for (DWORD disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS}) {
    SetLastError(0);
    EXPECT_EQ(Open("nofolder/x.txt", GENERIC_WRITE, 0, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  }
  Put("plain", "x");  // a file used as a folder
  EXPECT_EQ(Open("plain/x.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A folder is never opened as a file.
  fs::create_directories(Host("folder"));
  for (DWORD access : {GENERIC_READ, GENERIC_WRITE}) {
    EXPECT_EQ(Open("folder", access, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(Open("x", GENERIC_READ, 0, 9), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CreateFileW(u"", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FileTest, NewFileGetsTheCaseWrittenAndExistingIsFoundIgnoringCase) {
  HANDLE h = Open("MixedCase.TXT", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(Exists("MixedCase.TXT"));
  h = CreateFileW((u"\\FILETESTS\\" + Utf8ToUtf16(name_) + u"\\mixedcase.txt").c_str(), GENERIC_READ, 0, nullptr,
                  CREATE_NEW, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_FALSE(Exists("mixedcase.txt"));
}

// ---- Reading, writing, positions ------------------------------------------------------

TEST_F(FileTest, ReadWriteSeekAndSize) {
  HANDLE h = Open("data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 99;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &done, nullptr));
  EXPECT_EQ(done, 11u);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
  char buf[32] = {};
  ASSERT_TRUE(ReadFile(h, buf, 5, &done, nullptr));
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(SetFilePointer(h, 1, nullptr, FILE_CURRENT), 6u);
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &done, nullptr));
  EXPECT_EQ(std::string(buf, done), "world");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &done, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(done, 0u);
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 11u);
  EXPECT_EQ(high, 0u);

  // A negative position is refused and the position stays.
  EXPECT_EQ(SetFilePointer(h, -100, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 11u);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // SetEndOfFile cuts at the position.
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  ASSERT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 4);

  // Beyond 4 GiB: the 64-bit forms, and the 32-bit form without a high part refuses.
  LARGE_INTEGER far{}, pos{};
  far.QuadPart = (5ll << 30) + 3;
  ASSERT_TRUE(SetFilePointerEx(h, far, &pos, FILE_BEGIN));
  EXPECT_EQ(pos.QuadPart, far.QuadPart);
  ASSERT_TRUE(SetEndOfFile(h));  // sparse on the host
  EXPECT_EQ(GetFileSize(h, &high), 0x40000003u);
  EXPECT_EQ(high, 1u);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  LONG hi = 0;
  EXPECT_EQ(SetFilePointer(h, 0, &hi, FILE_END), 0x40000003u);
  EXPECT_EQ(hi, 1);
  hi = -1;  // -1 as a 64-bit distance
  EXPECT_EQ(SetFilePointer(h, -1, &hi, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  // 0xFFFFFFFF as a real position: told apart by the last error.
  hi = 0;
  EXPECT_EQ(SetFilePointer(h, static_cast<LONG>(0xFFFFFFFF), &hi, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FileTest, AccessIsCheckedPerHandle) {
  Put("data.txt", "abc");
  char buf[4];
  DWORD done = 9;
  HANDLE r = Open("data.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFile(r, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(SetEndOfFile(r));
  HANDLE w = Open("data.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadFile(w, buf, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  OVERLAPPED ov{};
  EXPECT_FALSE(ReadFile(r, buf, 1, &done, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  CloseHandle(r);
  CloseHandle(w);
  // Closed and forged handles are refused.
  EXPECT_FALSE(ReadFile(r, buf, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetFileSize(reinterpret_cast<HANDLE>(0x12345), nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(Get("data.txt"), "abc");
}

TEST_F(FileTest, FileTimes) {
  HANDLE h = Open("t.txt", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 2020-01-02 03:04:05.5 UTC in 100 ns units since 1601.
  const ULONGLONG ticks = 132224078455000000ull;
  FILETIME when{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  FILETIME keep{0, 0};
  ASSERT_TRUE(SetFileTime(h, nullptr, &keep, &when));
  FILETIME c{}, a{}, w{};
  ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
  EXPECT_EQ(w.dwLowDateTime, when.dwLowDateTime);
  EXPECT_EQ(w.dwHighDateTime, when.dwHighDateTime);
  EXPECT_NE(a.dwHighDateTime, when.dwHighDateTime);  // access time left as it was (now)
  CloseHandle(h);
  struct stat st;
  ASSERT_EQ(stat(Host("t.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1577934245);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
}

TEST_F(FileTest, DeleteOnClose) {
  HANDLE h = Open("gone.tmp", GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Exists("gone.tmp"));
  CloseHandle(h);
  EXPECT_FALSE(Exists("gone.tmp"));
}

// ---- Sharing ---------------------------------------------------------------------------

TEST_F(FileTest, ShareModesAmongHandles) {
  const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
  struct Case {
    DWORD access1, share1, access2, share2;
    bool second;
  } const cases[] = {
      {R, SR, R, SR, true},
      {R, SR, W, SR | SW, false},       // the first does not share writing
      {R, SR | SW, W, SR | SW, true},
      {W, SR | SW, R, SR, false},       // the second does not share writing with the writer
      {R, 0, R, SR | SW, false},
      {R | W, SR | SW, R | W, SR | SW, true},
      {0, 0, R | W, 0, true},           // attributes-only handles do not take part
      {R, SR, 0, 0, true},
  };
  Put("shared.txt", "s");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2);
    HANDLE first = Open("shared.txt", c.access1, c.share1, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    SetLastError(0);
    HANDLE second = Open("shared.txt", c.access2, c.share2, OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second);
    if (second != INVALID_HANDLE_VALUE) {
      CloseHandle(second);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    CloseHandle(first);
  }
  // A refused CREATE_ALWAYS leaves the contents alone.
  HANDLE keep = Open("shared.txt", R, SR, OPEN_EXISTING);
  EXPECT_EQ(Open("shared.txt", W, SR, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(keep);
  EXPECT_EQ(Get("shared.txt"), "s");
}

TEST_F(FileTest, DeleteAndMoveNeedShareDelete) {
  Put("open.txt", "o");
  HANDLE h = Open("open.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileW(Dev("open.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileW(Dev("open.txt").c_str(), Dev("moved.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(h);

  h = Open("open.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DeleteFileW(Dev("open.txt").c_str()));
  EXPECT_FALSE(Exists("open.txt"));
  char c = 0;
  DWORD done = 0;
  EXPECT_TRUE(ReadFile(h, &c, 1, &done, nullptr));  // the handle still reads the file
  EXPECT_EQ(c, 'o');
  CloseHandle(h);
}

VEXLO_TEST_CHILD(hold_file_unshared) {
  // args: device path, ready marker (host), done marker (host)
  HANDLE h = CreateFileW(Utf8ToUtf16(args.at(0)).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 3;
  std::ofstream(args.at(1)) << "ready";
  for (int i = 0; i < 3000 && !fs::exists(args.at(2)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  CloseHandle(h);
  return 0;
}

TEST_F(FileTest, ShareModesAcrossProcesses) {
  Put("cross.txt", "c");
  std::string ready = Host("ready"), done = Host("done");
  int pid = vxtest::SpawnChild("hold_file_unshared", {Utf16ToUtf8(Dev("cross.txt")), ready, done});
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 3000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(ready));
  EXPECT_EQ(Open("cross.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(DeleteFileW(Dev("cross.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  std::ofstream(done) << "done";
  EXPECT_EQ(vxtest::WaitChild(pid), 0);
  HANDLE h = Open("cross.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

// One of two processes opening one file without sharing at the same moment,
// round after round: slot 2r+i tells whether process i owned it in round r.
// The owner keeps it until both have tried.
constexpr int kOpenRaceRounds = 1000;

VEXLO_TEST_CHILD(open_unshared_race) {
  // args: device path, start-line file, process number
  vxtest::StartLine line(args.at(1), 2, false);
  const int me = std::stoi(args.at(2));
  if (!line.Ok()) return 2;
  const std::u16string path = Utf8ToUtf16(args.at(0));
  for (int round = 0; round < kOpenRaceRounds; ++round) {
    if (!line.Meet(3 * round)) return 3;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) line.Slot(2 * round + me) = 1;
    if (!line.Meet(3 * round + 1)) return 3;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!line.Meet(3 * round + 2)) return 3;
  }
  return 0;
}

TEST_F(FileTest, OneOwnerOfAFileTwoProcessesOpenWithoutSharingAtOnce) {
  Put("race.txt", "r");
  const std::string startLine = Host("race.line");
  vxtest::StartLine line(startLine, 2, true);
  ASSERT_TRUE(line.Ok());
  const std::string path = Utf16ToUtf8(Dev("race.txt"));
  const int first = vxtest::SpawnChild("open_unshared_race", {path, startLine, "0"});
  const int second = vxtest::SpawnChild("open_unshared_race", {path, startLine, "1"});
  EXPECT_EQ(vxtest::WaitChild(first, 120000), 0);
  EXPECT_EQ(vxtest::WaitChild(second, 120000), 0);
  int twoOwners = 0, noOwner = 0;
  for (int round = 0; round < kOpenRaceRounds; ++round) {
    const int owners = line.Slot(2 * round).load() + line.Slot(2 * round + 1).load();
    twoOwners += owners == 2;
    noOwner += owners == 0;
  }
  EXPECT_EQ(twoOwners, 0) << "rounds of " << kOpenRaceRounds << " in which both processes held the file";
  EXPECT_EQ(noOwner, 0) << "rounds in which neither did";
}

// ---- Attributes ----------------------------------------------------------------------

TEST_F(FileTest, ReadOnlyHoldsEvenForRoot) {
  Put("ro.txt", "keep");
  ASSERT_TRUE(SetFileAttributesW(Dev("ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(Dev("ro.txt").c_str()) & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
  for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    SCOPED_TRACE(disposition);
    SetLastError(0);
    EXPECT_EQ(Open("ro.txt", GENERIC_WRITE, FILE_SHARE_READ, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(Open("ro.txt", GENERIC_READ, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  Put("other.txt", "other");
  EXPECT_FALSE(CopyFileW(Dev("other.txt").c_str(), Dev("ro.txt").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Deleting is refused too; the callers clear the attribute first.
  EXPECT_FALSE(DeleteFileW(Dev("ro.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Get("ro.txt"), "keep");
  HANDLE h = Open("ro.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // Renaming a read-only file is allowed, as on the device.
  EXPECT_TRUE(MoveFileW(Dev("ro.txt").c_str(), Dev("ro2.txt").c_str()));
  ASSERT_TRUE(SetFileAttributesW(Dev("ro2.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(Dev("ro2.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_TRUE(DeleteFileW(Dev("ro2.txt").c_str()));
  EXPECT_FALSE(Exists("ro2.txt"));
  // Created read-only: the creating handle still writes, later writers are refused.
  h = Open("born-ro.txt", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(h, "abc", 3, &done, nullptr));
  CloseHandle(h);
  EXPECT_EQ(Get("born-ro.txt"), "abc");
  EXPECT_EQ(Open("born-ro.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
}

TEST_F(FileTest, ExtendedAttributes) {
  if (!XattrsWork(Host(""))) GTEST_SKIP() << "no user extended attributes on this file system";
  Put("plain.txt", "p");
  EXPECT_EQ(GetFileAttributesW(Dev("plain.txt").c_str()), FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_TRUE(SetFileAttributesW(Dev("plain.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY));
  EXPECT_EQ(GetFileAttributesW(Dev("PLAIN.TXT").c_str()), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY);
  ASSERT_TRUE(SetFileAttributesW(Dev("plain.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(Dev("plain.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(SetFileAttributesW(Dev("plain.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(GetFileAttributesW(Dev("plain.txt").c_str()), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
  ASSERT_TRUE(SetFileAttributesW(Dev("plain.txt").c_str(), FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributesW(Dev("plain.txt").c_str()), FILE_ATTRIBUTE_ARCHIVE);

  HANDLE h = Open("hidden.txt", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(Dev("hidden.txt").c_str()), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  // CREATE_ALWAYS replaces the attributes with the caller's.
  h = Open("hidden.txt", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(Dev("hidden.txt").c_str()), FILE_ATTRIBUTE_ARCHIVE);

  // A folder marked temporary is how a storage card shows in the root.
  fs::create_directories(Host("Card"));
  EXPECT_EQ(GetFileAttributesW(Dev("Card").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_TRUE(SetFileAttributesW(Dev("card").c_str(), FILE_ATTRIBUTE_TEMPORARY));
  EXPECT_EQ(GetFileAttributesW(Dev("Card").c_str()), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY);
  WIN32_FIND_DATAW fd{};
  HANDLE f = FindFirstFileW(Dev("Card").c_str(), &fd);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY);
  FindClose(f);
  // A read-only folder is not removed.
  ASSERT_TRUE(SetFileAttributesW(Dev("Card").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(Dev("Card").c_str()), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(RemoveDirectoryW(Dev("Card").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(SetFileAttributesW(Dev("Card").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(RemoveDirectoryW(Dev("Card").c_str()));
}

TEST_F(FileTest, AttributesOfMissingEntries) {
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesW(Dev("nothing.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(Dev("nothing/x.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(SetFileAttributesW(Dev("nothing.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(u"\\"), FILE_ATTRIBUTE_DIRECTORY);
  Put("sized.bin", std::string(1234, 'z'));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(Dev("sized.bin").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 1234u);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
}

// ---- Finding ---------------------------------------------------------------------------

std::vector<std::string> FindAll(const std::u16string& pattern, DWORD* firstError = nullptr) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW fd{};
  SetLastError(0);
  HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    if (firstError) *firstError = GetLastError();
    return names;
  }
  do {
    names.push_back(Utf16ToUtf8(fd.cFileName));
  } while (FindNextFileW(h, &fd));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_FALSE(FindNextFileW(h, &fd));
  EXPECT_TRUE(FindClose(h));
  return names;
}

TEST_F(FileTest, FindWithWildcardsIgnoringCase) {
  Put("Alpha.TXT", "12345");
  Put("beta.txt", "");
  Put("gamma.log", "");
  fs::create_directories(Host("Sub"));
  using V = std::vector<std::string>;
  EXPECT_EQ(FindAll(Dev("*")), (V{"Alpha.TXT", "beta.txt", "gamma.log", "Sub"}));
  EXPECT_EQ(FindAll(Dev("*.*")), (V{"Alpha.TXT", "beta.txt", "gamma.log", "Sub"}));
  EXPECT_EQ(FindAll(Dev("*.txt")), (V{"Alpha.TXT", "beta.txt"}));
  EXPECT_EQ(FindAll(Dev("?ETA.*")), (V{"beta.txt"}));
  EXPECT_EQ(FindAll(Dev("sub")), (V{"Sub"}));
  EXPECT_EQ(FindAll(u"\\filetests\\" + Utf8ToUtf16(name_) + u"/A*"), (V{"Alpha.TXT"}));

  DWORD error = 0;
  EXPECT_TRUE(FindAll(Dev("*.none"), &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(FindAll(Dev("Sub\\*"), &error).empty());  // an empty folder: no "." or ".."
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(FindAll(Dev("nowhere\\*"), &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  WIN32_FIND_DATAW fd{};
  HANDLE h = FindFirstFileW(Dev("alpha.txt").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.nFileSizeLow, 5u);
  EXPECT_EQ(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  FindClose(h);
  h = FindFirstFileW(Dev("Sub").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  FindClose(h);
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FileTest, RootListingHidesTheLayersOwnFolder) {
  vx::DeviceRunFolder();
  std::vector<std::string> names = FindAll(u"\\*");
  EXPECT_NE(std::find(names.begin(), names.end(), "FileTests"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), ".run"), names.end());
}

// A file where the run folder belongs (another tool's) would fail every named
// mutex without a word: it is moved aside and the folder made; where even
// that cannot be done, the path is named, once, and the file is kept.
TEST(DeviceRunFolder, AFileInItsPlaceIsMovedAsideOrNamed) {
  const std::string saved = std::getenv("VEXLO_ROOT");
  const std::string root = saved + "/run-folder-cases";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  setenv("VEXLO_ROOT", root.c_str(), 1);
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  std::ofstream(root + "/.run") << "a tool's";
  EXPECT_EQ(vx::DeviceRunFolder(), root + "/.run");
  EXPECT_TRUE(std::filesystem::is_directory(root + "/.run"));
  EXPECT_EQ(read(root + "/.run.aside"), "a tool's");
  // The aside name taken by a folder that holds something: nothing can move.
  std::filesystem::remove_all(root + "/.run");
  std::filesystem::remove(root + "/.run.aside");
  std::filesystem::create_directories(root + "/.run.aside/kept");
  std::ofstream(root + "/.run") << "again";
  testing::internal::CaptureStderr();
  vx::DeviceRunFolder();
  vx::DeviceRunFolder();
  const std::string said = testing::internal::GetCapturedStderr();
  setenv("VEXLO_ROOT", saved.c_str(), 1);
  EXPECT_NE(said.find(root + "/.run "), std::string::npos) << said;
  EXPECT_EQ(said.find(root + "/.run ", said.find(root + "/.run ") + 1), std::string::npos) << "once: " << said;
  EXPECT_EQ(read(root + "/.run"), "again");
  std::filesystem::remove_all(root);
}

TEST_F(FileTest, InstallFolderShowsDeviceNames) {
  // How the programs test whether the engine is installed beside them.
  std::u16string library = std::u16string(vx::kInstallFolder) + u"\\VxFixture.dll";
  EXPECT_EQ(GetFileAttributesW(library.c_str()), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW((std::u16string(vx::kInstallFolder) + u"\\NotThere.dll").c_str()),
            INVALID_FILE_ATTRIBUTES);
  std::string program = fs::path(vxtest::SelfPath()).filename().string();
  std::vector<std::string> names = FindAll(std::u16string(vx::kInstallFolder) + u"\\*.*");
  EXPECT_NE(std::find(names.begin(), names.end(), "VxFixture.dll"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), program + ".exe"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "libVxFixture.so"), names.end());
  EXPECT_EQ(FindAll(std::u16string(vx::kInstallFolder) + u"\\vxfixture.DLL"), std::vector<std::string>{"VxFixture.dll"});
}

// ---- Folders and whole files -------------------------------------------------------------

TEST_F(FileTest, Folders) {
  EXPECT_TRUE(CreateDirectoryW(Dev("New").c_str(), nullptr));
  EXPECT_TRUE(fs::is_directory(Host("New")));
  EXPECT_FALSE(CreateDirectoryW(Dev("NEW").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryW(Dev("Missing/Sub").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  Put("New/file.txt", "f");
  EXPECT_FALSE(RemoveDirectoryW(Dev("new").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(RemoveDirectoryW(Dev("New/file.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_FALSE(DeleteFileW(Dev("New").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(DeleteFileW(Dev("new/FILE.TXT").c_str()));
  EXPECT_TRUE(RemoveDirectoryW(Dev("new").c_str()));
  EXPECT_FALSE(fs::exists(Host("New")));
  EXPECT_FALSE(RemoveDirectoryW(Dev("New").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFileW(Dev("New").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The device root itself stays.
  EXPECT_FALSE(RemoveDirectoryW(u"\\"));
  EXPECT_FALSE(RemoveDirectoryW(u"\\..\\.."));
  EXPECT_TRUE(fs::is_directory(vx::DeviceRoot()));
}

TEST_F(FileTest, MoveFile) {
  Put("a.txt", "A");
  Put("b.txt", "B");
  EXPECT_FALSE(MoveFileW(Dev("a.txt").c_str(), Dev("B.TXT").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(Get("a.txt"), "A");
  EXPECT_EQ(Get("b.txt"), "B");

  EXPECT_TRUE(MoveFileW(Dev("a.txt").c_str(), Dev("c.txt").c_str()));
  EXPECT_FALSE(Exists("a.txt"));
  EXPECT_EQ(Get("c.txt"), "A");
  // A change of case renames the file itself.
  EXPECT_TRUE(MoveFileW(Dev("c.txt").c_str(), Dev("C.TXT").c_str()));
  EXPECT_FALSE(Exists("c.txt"));
  EXPECT_EQ(Get("C.TXT"), "A");

  // Folders move with their contents.
  Put("dir/inner.txt", "I");
  EXPECT_TRUE(MoveFileW(Dev("DIR").c_str(), Dev("moved").c_str()));
  EXPECT_EQ(Get("moved/inner.txt"), "I");
  EXPECT_FALSE(MoveFileW(Dev("moved").c_str(), Dev("moved/deeper").c_str()));

  EXPECT_FALSE(MoveFileW(Dev("none.txt").c_str(), Dev("x.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(MoveFileW(Dev("b.txt").c_str(), Dev("nowhere/x.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(Get("b.txt"), "B");
}

// Replacing a file takes one step, so that a file rewritten through a
// temporary beside it is never missing or half written.
TEST_F(FileTest, MoveFileReplacingExisting) {
  Put("new.tmp", "NEW");
  Put("Target.ini", "OLD");
  ASSERT_TRUE(MoveFileExW(Dev("new.tmp").c_str(), Dev("target.INI").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(Exists("new.tmp"));
  EXPECT_EQ(Get("Target.ini"), "NEW");  // under the target's own name
  EXPECT_FALSE(Exists("target.INI"));

  // Without the flag, or onto a missing target, it is a plain move.
  Put("a.tmp", "A");
  EXPECT_FALSE(MoveFileExW(Dev("a.tmp").c_str(), Dev("Target.ini").c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(MoveFileExW(Dev("a.tmp").c_str(), Dev("fresh.ini").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Get("fresh.ini"), "A");

  // Refusals leave both files as they were.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<void()> undo;
    DWORD error;
  };
  HANDLE held = INVALID_HANDLE_VALUE;
  Put("b.tmp", "B");
  Put("dir/x", "X");
  const Case cases[] = {
      {"read-only target", [&] { SetFileAttributesW(Dev("Target.ini").c_str(), FILE_ATTRIBUTE_READONLY); },
       [&] { SetFileAttributesW(Dev("Target.ini").c_str(), FILE_ATTRIBUTE_NORMAL); }, ERROR_ACCESS_DENIED},
      {"target open without share delete",
       [&] { held = Open("Target.ini", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING); },
       [&] { CloseHandle(held); }, ERROR_SHARING_VIOLATION},
      {"folder as target", [] {}, [] {}, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    c.arrange();
    const std::string target = std::string(c.what) == "folder as target" ? "dir" : "Target.ini";
    EXPECT_FALSE(MoveFileExW(Dev("b.tmp").c_str(), Dev(target).c_str(), MOVEFILE_REPLACE_EXISTING)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    c.undo();
    EXPECT_EQ(Get("b.tmp"), "B") << c.what;
    EXPECT_EQ(Get("Target.ini"), "NEW") << c.what;
  }
  EXPECT_EQ(Get("dir/x"), "X");
}

TEST_F(FileTest, CopyFile) {
  Put("src.txt", "source");
  EXPECT_TRUE(CopyFileW(Dev("src.txt").c_str(), Dev("dst.txt").c_str(), TRUE));
  EXPECT_EQ(Get("dst.txt"), "source");
  struct stat s1, s2;
  ASSERT_EQ(stat(Host("src.txt").c_str(), &s1), 0);
  ASSERT_EQ(stat(Host("dst.txt").c_str(), &s2), 0);
  EXPECT_EQ(s1.st_mtim.tv_sec, s2.st_mtim.tv_sec);
  EXPECT_EQ(s1.st_mtim.tv_nsec, s2.st_mtim.tv_nsec);

  Put("dst.txt", "old target");
  EXPECT_FALSE(CopyFileW(Dev("src.txt").c_str(), Dev("DST.txt").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(Get("dst.txt"), "old target");
  EXPECT_TRUE(CopyFileW(Dev("src.txt").c_str(), Dev("DST.txt").c_str(), FALSE));
  EXPECT_EQ(Get("dst.txt"), "source");

  // Onto itself: refused, and the source is not emptied.
  EXPECT_FALSE(CopyFileW(Dev("src.txt").c_str(), Dev("SRC.TXT").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(Get("src.txt"), "source");

  // Read-only travels with the copy.
  ASSERT_TRUE(SetFileAttributesW(Dev("src.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(CopyFileW(Dev("src.txt").c_str(), Dev("ro-copy.txt").c_str(), TRUE));
  EXPECT_EQ(GetFileAttributesW(Dev("ro-copy.txt").c_str()) & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(Get("ro-copy.txt"), "source");

  EXPECT_FALSE(CopyFileW(Dev("none.txt").c_str(), Dev("x.txt").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(CopyFileW(Dev("dst.txt").c_str(), Dev("nowhere/x.txt").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  fs::create_directories(Host("folder"));
  EXPECT_FALSE(CopyFileW(Dev("folder").c_str(), Dev("x.txt").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(Exists("x.txt"));
}

// A program that runs is in use: it cannot be opened for writing. A copy
// replaces it whole all the same (the running program keeps the old file),
// and a copy of a program where none was can run.
TEST_F(FileTest, AProgramThatRunsIsInUseAndACopyReplacesItWhole) {
  std::ifstream in("/bin/sleep", std::ios::binary);
  Put("running", std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  fs::permissions(Host("running"), fs::perms::owner_all);
  const pid_t program = fork();
  if (program == 0) {
    execl(Host("running").c_str(), "running", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(program, 0);
  // Until the program has started, the file is not yet the one running.
  for (int i = 0; i < 500 && fs::read_symlink("/proc/" + std::to_string(program) + "/exe").filename() != "running"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  SetLastError(0);
  EXPECT_EQ(CreateFileW(Dev("running").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  const std::string fresh = "#!/bin/sh\nexit 7\n";
  Put("fresh", fresh);
  ASSERT_TRUE(CopyFileW(Dev("fresh").c_str(), Dev("running").c_str(), FALSE));
  EXPECT_EQ(Get("running"), fresh);
  EXPECT_EQ(waitpid(program, nullptr, WNOHANG), 0) << "the program runs on";
  kill(program, SIGKILL);
  waitpid(program, nullptr, 0);
  ASSERT_TRUE(CopyFileW(Dev("fresh").c_str(), Dev("new-program").c_str(), TRUE));
  const int status = system(("'" + Host("new-program") + "'").c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "a program put in place can run";
  for (const auto& entry : fs::directory_iterator(Host("")))
    EXPECT_NE(entry.path().filename().string()[0], '.') << "no copy is left on its way";
}

}  // namespace
