// The registry file: persistence, several processes and threads at once, and a
// file that is not a registry.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "tests/platform/registry/RegistryTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace regtest;

namespace {

// Used by the parent and by the writer children, so all of them meet in one key.
const WCHAR kShared[] = u"VxTest\\Shared";

std::u16string ValueName(const std::string& tag, int i) { return Utf8ToUtf16(tag + "-" + std::to_string(i)); }

// Writes `count` DWORD values named <tag>-<i> into the shared key, each in its
// own call, reading each back at once; the exit code tells where it failed.
int WriteValues(const std::string& tag, int count) {
  HKEY k = nullptr;
  // Creating also opens a key that exists, so it does not matter which writer comes first. A
  // failure here gives exit code 2, a failed write 3, a bad read back 4 and a failed close 5.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kShared, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != 0) return 2;
  for (int i = 0; i < count; ++i) {
    std::u16string name = ValueName(tag, i);
    // size is set anew for each value because the query overwrites it with the length it found.
    DWORD v = static_cast<DWORD>(i), got = 0, size = 4;
    if (RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != 0) return 3;
    // Writers use different tags and so never share a value name; a differing number therefore
    // means this writer's own value was lost or damaged.
    if (RegQueryValueExW(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&got), &size) != 0 || got != v)
      return 4;
  }
  return RegCloseKey(k) == ERROR_SUCCESS ? 0 : 5;
}

// Takes the tag and the count. Wrong arguments give 9, which WriteValues does not return, so the
// two kinds of failure can be told apart.
VEXLO_TEST_CHILD(reg_writer) { return args.size() == 2 ? WriteValues(args[0], std::atoi(args[1].c_str())) : 9; }

// Exit code 2 means the value could not be read, 3 that it was read but holds another text. The
// argument is UTF-8 and is converted before comparing.
VEXLO_TEST_CHILD(reg_reader) {
  std::u16string text;
  if (args.size() != 1 || !vx::RegGetString(HKEY_LOCAL_MACHINE, u"VxTest\\Ident", u"Name", text)) return 2;
  return text == Utf8ToUtf16(args[0]) ? 0 : 3;
}

TEST(RegistrySharing, ProcessesWritingAtOnceLoseNothing) {
  // Leftovers of an earlier run would spoil the exact counts below. The result is ignored, as the
  // key need not exist.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kShared);
  constexpr int kEach = 200;
  int a = vxtest::SpawnChild("reg_writer", {"A", std::to_string(kEach)});
  int b = vxtest::SpawnChild("reg_writer", {"B", std::to_string(kEach)});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  // This process writes too while the children run.
  EXPECT_EQ(0, WriteValues("P", kEach));
  EXPECT_EQ(0, vxtest::WaitChild(a, 120000));
  EXPECT_EQ(0, vxtest::WaitChild(b, 120000));

  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kShared, 0, KEY_READ, &k));
  DWORD values = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                            nullptr, nullptr, nullptr));
  // Three writers of 200 values make 600.
  EXPECT_EQ(3u * kEach, values);
  std::vector<std::u16string> names = ValueNames(k);
  // Counting distinct names as well rules out 600 entries of which some are duplicates.
  EXPECT_EQ(3u * kEach, std::set<std::u16string>(names.begin(), names.end()).size());
  for (const char* tag : {"A", "B", "P"})
    for (int i = 0; i < kEach; ++i) {
      DWORD type = 0;
      std::vector<BYTE> data = Get(k, ValueName(tag, i).c_str(), &type);
      ASSERT_EQ(REG_DWORD, type) << tag << i;
      // The bytes are stored little-endian. With i below 200 the number fits the first byte, so i
      // = 199 reads back as {199, 0, 0, 0}.
      EXPECT_EQ((std::vector<BYTE>{static_cast<BYTE>(i), static_cast<BYTE>(i >> 8), 0, 0}), data) << tag << i;
    }
  RegCloseKey(k);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, kShared));
}

TEST(RegistrySharing, AnotherProcessReadsWhatWasWritten) {
  ASSERT_TRUE(vx::RegSetString(HKEY_LOCAL_MACHINE, u"VxTest\\Ident", u"Name", u"Dev\u00c4-7"));
  // The same name is written as UTF-16 and compared from UTF-8, where the letter U+00C4 is the
  // bytes C3 84. A new process has nothing in memory, so it has to get the text from the file.
  EXPECT_EQ(0, vxtest::WaitChild(vxtest::SpawnChild("reg_reader", {"Dev\xc3\x84-7"})));
  ASSERT_TRUE(vx::RegSetString(HKEY_LOCAL_MACHINE, u"VxTest\\Ident", u"Name", u"Other"));
  // The old text is passed on purpose. Exit code 3 shows that the child saw the new value and that
  // its comparison can fail.
  EXPECT_EQ(3, vxtest::WaitChild(vxtest::SpawnChild("reg_reader", {"Dev\xc3\x84-7"})));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"VxTest\\Ident"));
}

TEST(RegistrySharing, ThreadsShareHandlesAndKeys) {
  HKEY common = Create(HKEY_LOCAL_MACHINE, u"VxTest\\Threads");
  constexpr int kThreads = 4, kEach = 50;
  // Sized up front, and a thread touches just its own element, so the counters need no lock.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::u16string own = Utf8ToUtf16("T" + std::to_string(t));
      for (int i = 0; i < kEach; ++i) {
        HKEY k = nullptr;
        // Differs between threads because i stays below 1000: thread 2 writes 2007 for i = 7. A
        // value that strayed from another thread's key would be noticed.
        DWORD v = static_cast<DWORD>(t * 1000 + i), got = 0, size = 4;
        std::u16string name = ValueName("v", i);
        // Values in a key of its own, reached through the shared handle ...
        if (RegCreateKeyExW(common, own.c_str(), 0, nullptr, 0, 0, nullptr, &k, nullptr) != 0 ||
            RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != 0 ||
            RegQueryValueExW(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&got), &size) != 0 ||
            got != v || RegCloseKey(k) != 0)
          ++failures[t];
        // ... and in the shared key itself.
        name = Utf8ToUtf16(std::to_string(t) + "-" + std::to_string(i));
        // The thread number is part of the name, such as 2-7, so the threads add values to one key
        // without replacing one another's.
        if (RegSetValueExW(common, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != 0) ++failures[t];
      }
    });
  // The failures and the key's counts are read after the joins, when no thread writes them any
  // more.
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::vector<int>(kThreads, 0), failures);
  DWORD subkeys = 0, values = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(common, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                            nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(static_cast<DWORD>(kThreads), subkeys);
  // 4 threads times 50 values. Those in the threads' own subkeys do not count towards this key.
  EXPECT_EQ(static_cast<DWORD>(kThreads * kEach), values);
  RegCloseKey(common);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"VxTest\\Threads"));
}

TEST(RegistryPersistence, ValuesSurviveReopeningTheFile) {
  EXPECT_EQ(vxtest::Root() + "/.registry/registry.db", vx::RegistryFilePath());
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"VxTest\\Persist");
  // Zero bytes and bytes above 0x7F would show if the data were cut or converted as text on the
  // way.
  const std::vector<BYTE> blob = {0, 1, 0xFE, 0xFF, 0x80};
  ASSERT_EQ(ERROR_SUCCESS, Set(k, u"Blob", REG_BINARY, blob));
  // A null name means the key's default value.
  ASSERT_EQ(ERROR_SUCCESS, Set(k, nullptr, REG_SZ, Bytes(u"default")));
  RegCloseKey(Create(k, u"Child"));

  // Closes the file under an open key handle. The next registry call opens it again by itself, and
  // k must still work then.
  vx::RegistryClose();
  EXPECT_TRUE(std::filesystem::is_regular_file(vx::RegistryFilePath()));
  // The handle opened before still names the key; fresh opens find it too.
  DWORD type = 0;
  EXPECT_EQ(blob, Get(k, u"blob", &type));
  EXPECT_EQ(REG_BINARY, type);
  // Closed a second time so that the open by path also starts from a closed file.
  vx::RegistryClose();
  HKEY again = nullptr;
  // Another spelling of the path: the lookup without regard to case has to hold for what comes
  // from the file too.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"vxtest\\persist", 0, KEY_READ, &again));
  EXPECT_EQ(Bytes(u"default"), Get(again, nullptr));
  EXPECT_EQ(std::vector<std::u16string>{u"Child"}, SubkeyNames(again));
  RegCloseKey(again);
  RegCloseKey(k);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"VxTest\\Persist"));
}

TEST(RegistryPersistence, FileThatIsNoDatabaseIsReportedAndLeftAlone) {
  const std::string savedRoot = vxtest::Root();
  const std::string otherRoot = savedRoot + "/other-device";
  std::filesystem::create_directories(otherRoot + "/.registry");
  const std::string garbage(4096, 'x');
  // The unnamed stream is closed at the end of this statement, so the bytes are on file before the
  // registry looks at them.
  std::ofstream(otherRoot + "/.registry/registry.db", std::ios::binary) << garbage;

  // The root is switched first and the registry closed second; the next call then opens the file
  // below the new root.
  setenv("VEXLO_ROOT", otherRoot.c_str(), 1);
  vx::RegistryClose();
  HKEY k = nullptr;
  EXPECT_EQ(ERROR_BADDB, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &k));
  EXPECT_EQ(ERROR_BADDB, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, nullptr, 0, 0, nullptr, &k, nullptr));
  // Neither failed call left a handle behind.
  EXPECT_EQ(nullptr, k);
  EXPECT_FALSE(vx::RegSetDword(HKEY_LOCAL_MACHINE, u"Software", u"v", 1));
  std::ifstream in(otherRoot + "/.registry/registry.db", std::ios::binary);
  // The file must be byte for byte what was written: a file that is not understood is not
  // replaced.
  EXPECT_EQ(garbage, std::string(std::istreambuf_iterator<char>(in), {}));

  // Back to the normal root, since the tests after this one run in the same process. The write
  // below shows that the earlier failure does not stick.
  setenv("VEXLO_ROOT", savedRoot.c_str(), 1);
  vx::RegistryClose();
  EXPECT_TRUE(vx::RegSetDword(HKEY_LOCAL_MACHINE, u"VxTest\\Back", u"v", 1));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"VxTest\\Back"));
}

// Size of the write-ahead log next to the registry file. A log that does not exist counts as 0, so
// a check for 0 accepts both an emptied and a removed one.
uintmax_t WalSize() {
  std::error_code ec;
  uintmax_t n = std::filesystem::file_size(vx::RegistryFilePath() + "-wal", ec);
  return ec ? 0 : n;
}

TEST(RegistryPersistence, CheckpointEmptiesTheLogAndKeepsEveryValue) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"VxTest\\Wal");
  const std::vector<BYTE> data(200, 0x5A);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(ERROR_SUCCESS, Set(k, ValueName("w", i).c_str(), REG_BINARY, data));
  // Makes the later zero meaningful: the writes did go to the log first.
  EXPECT_GT(WalSize(), 0u);
  ASSERT_EQ(ERROR_SUCCESS, vx::RegistryCheckpoint());
  EXPECT_EQ(0u, WalSize());
  vx::RegistryClose();
  EXPECT_EQ(0u, WalSize());
  // Samples nine of the 300 values, from 0 to 296, to show that they moved to the main file and
  // were not dropped with the log.
  for (int i = 0; i < 300; i += 37) EXPECT_EQ(data, Get(k, ValueName("w", i).c_str())) << i;
  RegCloseKey(k);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"VxTest\\Wal"));
}

TEST(RegistryPersistence, WritingWhatIsAlreadyThereWritesNothing) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"VxTest\\Again");
  ASSERT_EQ(ERROR_SUCCESS, Set(k, u"Path", REG_SZ, Bytes(u"VexloEnv.dll")));
  ASSERT_EQ(ERROR_SUCCESS, vx::RegistryCheckpoint());
  // The empty log is the baseline; bytes that appear in it later come from the calls below.
  ASSERT_EQ(0u, WalSize());
  // The same key, value, type and data again: a second registration.
  HKEY again = Create(HKEY_LOCAL_MACHINE, u"VxTest\\Again");
  EXPECT_EQ(ERROR_SUCCESS, Set(again, u"path", REG_SZ, Bytes(u"VexloEnv.dll")));
  EXPECT_EQ(0u, WalSize());
  // Only a change is written; the type alone counts as one.
  EXPECT_EQ(ERROR_SUCCESS, Set(again, u"Path", REG_EXPAND_SZ, Bytes(u"VexloEnv.dll")));
  EXPECT_GT(WalSize(), 0u);
  DWORD type = 0;
  // Read through the first handle, so a change made through one handle shows in the other.
  EXPECT_EQ(Bytes(u"VexloEnv.dll"), Get(k, u"Path", &type));
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), type);
  RegCloseKey(again);
  RegCloseKey(k);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"VxTest\\Again"));
}

// A copy that hit a full disk: the header is whole, the pages behind it missing.
VEXLO_TEST_CHILD(reg_cut_reader) {
  HKEY k = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"VxTest\\Cut", 0, KEY_READ, &k);
  // 0 stands for the expected error. Other results land between 10 and 109, so success, with rc =
  // 0, gives 10 and a key not found, with rc = 2, gives 12.
  return rc == ERROR_BADDB ? 0 : 10 + static_cast<int>(rc % 100);
}

TEST(RegistryPersistence, FileCutShortIsReportedAndSetAsideForANewOne) {
  const std::string savedRoot = vxtest::Root();
  const std::string otherRoot = savedRoot + "/cut-device";
  // An aborted run may have left a damaged file here. The directory is not made again by the test,
  // so the registry has to create what it needs.
  std::filesystem::remove_all(otherRoot);
  setenv("VEXLO_ROOT", otherRoot.c_str(), 1);
  vx::RegistryClose();
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"VxTest\\Cut");
  const std::vector<BYTE> data(300, 0x33);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(ERROR_SUCCESS, Set(k, ValueName("c", i).c_str(), REG_BINARY, data));
  RegCloseKey(k);
  // Closed before the cut so that the file is complete on disk and not held open while it is
  // shortened.
  vx::RegistryClose();
  const std::string file = vx::RegistryFilePath();
  // Without this the cut to 4096 bytes might remove little or nothing; 200 values of 300 bytes
  // alone make 60000.
  ASSERT_GT(std::filesystem::file_size(file), 16384u);
  std::filesystem::resize_file(file, 4096);

  // Another process meets the damage at once and is told, never left waiting.
  EXPECT_EQ(0, vxtest::WaitChild(vxtest::SpawnChild("reg_cut_reader", {}), 60000));
  EXPECT_EQ(ERROR_BADDB, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"VxTest\\Cut", 0, KEY_READ, &k));
  EXPECT_FALSE(vx::RegSetDword(HKEY_LOCAL_MACHINE, u"VxTest\\Cut", u"v", 1));

  ASSERT_EQ(ERROR_SUCCESS, vx::RegistrySetAsideDamaged());
  // The damaged file is kept under a new name with its size unchanged, not deleted.
  EXPECT_EQ(4096u, std::filesystem::file_size(file + ".damaged"));
  // The original path is free now, so this write starts a new registry file.
  EXPECT_TRUE(vx::RegSetDword(HKEY_LOCAL_MACHINE, u"VxTest\\Cut", u"v", 7));
  DWORD v = 0;
  EXPECT_TRUE(vx::RegGetDword(HKEY_LOCAL_MACHINE, u"VxTest\\Cut", u"v", v));
  EXPECT_EQ(7u, v);

  // The file is closed before its directory is removed, and the root is put back for the tests
  // that follow.
  vx::RegistryClose();
  setenv("VEXLO_ROOT", savedRoot.c_str(), 1);
  std::filesystem::remove_all(otherRoot);
}

// A device root on a 2 MB file system filled to the brim: a write is refused
// as ERROR_DISK_FULL (which the registration tool words as no space left),
// nothing hangs, and once room is made the registry writes again.
TEST(RegistryPersistence, FullDiskIsReportedAsSuch) {
  const std::string savedRoot = vxtest::Root();
  const std::string mountPoint = savedRoot + "/small-disk";
  std::filesystem::create_directories(mountPoint);
  // Mounting needs privileges. Without them the test is skipped, which is why VEXLO_ROOT is not
  // touched until the mount has worked.
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=2m") != 0) {
    std::filesystem::remove(mountPoint);
    GTEST_SKIP() << "mounting a small file system needs the right to mount";
  }
  setenv("VEXLO_ROOT", mountPoint.c_str(), 1);
  vx::RegistryClose();
  // The registry file has to exist before the disk fills up; this value is also the one checked at
  // the end.
  ASSERT_TRUE(vx::RegSetDword(HKEY_LOCAL_MACHINE, u"VxTest\\Full", u"first", 1));
  {
    std::ofstream filler(mountPoint + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    // Writes blocks until the stream reports an error. The enclosing block then closes the file,
    // but its content goes on holding the space.
    while (filler.write(block.data(), block.size())) {
    }
  }
  HKEY k = nullptr;
  // Opening an existing key must still work on a full disk.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"VxTest\\Full", 0, KEY_ALL_ACCESS, &k));
  const std::vector<BYTE> big(64 * 1024, 0x11);
  LONG rc = ERROR_SUCCESS;
  // Up to 64 values of 64 KB make 4 MB, twice the size of the file system, so the loop hits the
  // limit even if a little room was left.
  for (int i = 0; i < 64 && rc == ERROR_SUCCESS; ++i) rc = Set(k, ValueName("big", i).c_str(), REG_BINARY, big);
  EXPECT_EQ(ERROR_DISK_FULL, rc);
  RegCloseKey(k);
  // Makes room without closing the registry, so the same open file has to recover from the refused
  // write.
  std::filesystem::remove(mountPoint + "/filler");
  EXPECT_TRUE(vx::RegSetDword(HKEY_LOCAL_MACHINE, u"VxTest\\Full", u"after", 2));
  DWORD v = 0;
  EXPECT_TRUE(vx::RegGetDword(HKEY_LOCAL_MACHINE, u"VxTest\\Full", u"first", v));
  EXPECT_EQ(1u, v);
  // An open file would keep the file system busy and make the unmount fail, so the registry is
  // closed first.
  vx::RegistryClose();
  setenv("VEXLO_ROOT", savedRoot.c_str(), 1);
  umount(mountPoint.c_str());
  std::filesystem::remove_all(mountPoint);
}

}  // namespace
