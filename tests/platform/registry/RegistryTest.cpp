// Keys, values, enumeration and the buffer protocols of the registry calls.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "platform/kernel/Handle.h"
#include "tests/platform/registry/RegistryTestSupport.h"

using namespace regtest;

namespace {

using RegistryKeys = RegFixture;
using RegistryValues = RegFixture;

TEST_F(RegistryKeys, CreateMakesIntermediateKeysAndReportsDisposition) {
  // Taken before the first key is opened here, so that handles leaked by the calls below show in
  // the comparison.
  size_t handlesBefore = vx::OpenHandleCount();
  DWORD disp = 0;
  // A and B are made on the way; the disposition speaks of the last key, C.
  HKEY c = Create(key_, u"A\\B\\C", &disp);
  EXPECT_EQ(REG_CREATED_NEW_KEY, disp);
  HKEY b = nullptr;
  // KEY_READ does not include the right to create subkeys, which is needed when D is made through
  // this handle.
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(key_, u"A\\B", 0, KEY_READ | KEY_CREATE_SUB_KEY, &b));
  EXPECT_EQ(std::vector<std::u16string>{u"C"}, SubkeyNames(b));

  // The key exists, so this opens it and gives a further handle that needs its own close.
  HKEY again = Create(key_, u"A\\B\\C", &disp);
  EXPECT_EQ(REG_OPENED_EXISTING_KEY, disp);
  // Creating a key below an existing one reports the new key.
  HKEY d = Create(b, u"C\\D", &disp);
  EXPECT_EQ(REG_CREATED_NEW_KEY, disp);

  for (HKEY k : {c, b, again, d}) EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(k));
  // A closed handle is refused and not closed twice.
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(c));
  EXPECT_EQ(handlesBefore, vx::OpenHandleCount());

  // Starts non-null so that the check shows a failed open clears the caller's variable.
  HKEY missing = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(key_, u"A\\Nope", 0, KEY_READ, &missing));
  EXPECT_EQ(nullptr, missing);
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegOpenKeyExW(key_, u"A", 0, KEY_READ, nullptr));
}

TEST_F(RegistryKeys, RootsAreTheirOwnHandlesAndSeparateTrees) {
  HKEY k = nullptr;
  // Opening a root without a subkey gives the predefined handle itself and no new one.
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &k));
  EXPECT_EQ(HKEY_LOCAL_MACHINE, k);
  // Closing a root is accepted and does nothing to it: the same root is used again right below.
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_LOCAL_MACHINE));

  const std::u16string path = u"VxTest\\Roots";
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE, HKEY_USERS}) {
    HKEY r = Create(root, path.c_str());
    // The low 32 bits of the root serve as its mark, so a value read under the wrong root gives
    // itself away.
    DWORD v = static_cast<DWORD>(reinterpret_cast<uintptr_t>(root));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(r, u"Root", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4));
    RegCloseKey(r);
  }
  // The value written under one root is not seen under another; the handle
  // value widened without sign names the same root.
  HKEY zeroExtended = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));
  for (auto [root, expect] : std::vector<std::pair<HKEY, DWORD>>{{HKEY_CLASSES_ROOT, 0x80000000u},
                                                                 {HKEY_LOCAL_MACHINE, 0x80000002u},
                                                                 {zeroExtended, 0x80000002u},
                                                                 {HKEY_USERS, 0x80000003u}}) {
    DWORD got = 0;
    EXPECT_TRUE(vx::RegGetDword(root, path.c_str(), u"Root", got));
    EXPECT_EQ(expect, got);
  }
  HKEY cu = nullptr;
  // The loop left this root out, so the path must be missing here; finding it would mean that two
  // roots share a tree.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &cu));
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE, HKEY_USERS})
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(root, u"VxTest"));
}

TEST_F(RegistryKeys, PathSyntax) {
  HKEY a = Create(key_, u"A");
  RegCloseKey(a);
  // One name at the limit and one a unit beyond it, to pin down the boundary.
  const std::u16string longest(VX_REG_MAX_KEY_NAME, u'n'), tooLong(VX_REG_MAX_KEY_NAME + 1, u'n');
  struct Case {
    std::u16string path;
    LONG open, create;
  } cases[] = {
      {u"\\A", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},   {u"A\\\\B", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
      {u"A\\\\", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME}, {u"A\\", ERROR_SUCCESS, ERROR_SUCCESS},
      {longest, ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},     {tooLong, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
  };
  // Open runs before create on the same path. The longest name depends on this order: it is not
  // found at first and is then made.
  for (const Case& c : cases) {
    HKEY k = nullptr;
    EXPECT_EQ(c.open, RegOpenKeyExW(key_, c.path.c_str(), 0, KEY_READ, &k)) << Utf16ToUtf8(c.path);
    RegCloseKey(k);
    // Set back to null so that a failing create does not lead to a second close of the handle from
    // the open.
    k = nullptr;
    EXPECT_EQ(c.create, RegCreateKeyExW(key_, c.path.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr))
        << Utf16ToUtf8(c.path);
    RegCloseKey(k);
  }
  // The refused paths must leave nothing behind. "A\" with one trailing backslash named A itself
  // and so added no key either.
  EXPECT_EQ((std::vector<std::u16string>{u"A", longest}), SubkeyNames(key_));
}

TEST_F(RegistryKeys, NamesIgnoreCaseAndKeepTheirCase) {
  RegCloseKey(Create(key_, u"Software\\Quellhavn"));
  DWORD disp = 0;
  // The first two parts match the existing keys in spite of their case, so just the last one is
  // new.
  HKEY v = Create(key_, u"SOFTWARE\\QUELLHAVN\\Vexlo5", &disp);
  EXPECT_EQ(REG_CREATED_NEW_KEY, disp);
  // The spelling used when the key was made stays, although it was reached later in capitals.
  EXPECT_EQ(std::vector<std::u16string>{u"Software"}, SubkeyNames(key_));
  HKEY q = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(key_, u"SOFTware", 0, KEY_READ, &q));
  EXPECT_EQ(std::vector<std::u16string>{u"Quellhavn"}, SubkeyNames(q));

  // Folding beyond ASCII: umlauts, final and capital sigma, and a letter outside
  // the basic plane (written as a surrogate pair).
  RegCloseKey(Create(key_, u"Ä\u03a3\U00010400x"));
  HKEY other = nullptr;
  // Lowercasing alone would not join the sigmas: capital U+03A3 becomes U+03C3, while the final
  // form U+03C2 stays as it is. The surrogate pairs have to be folded as one letter, not unit by
  // unit.
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(key_, u"ä\u03c2\U00010428X", 0, KEY_READ, &other));
  RegCloseKey(other);
  // Case is folded but accents are not dropped: a plain a does not match the umlaut.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(key_, u"a\u03c2\U00010428X", 0, KEY_READ, &other));

  // Value names likewise: a second set under another case replaces the data
  // and keeps the first spelling and place.
  EXPECT_EQ(ERROR_SUCCESS, Set(v, u"InstallDir", REG_SZ, Bytes(u"\\first")));
  EXPECT_EQ(ERROR_SUCCESS, Set(v, u"Other", REG_SZ, Bytes(u"o")));
  EXPECT_EQ(ERROR_SUCCESS, Set(v, u"INSTALLDIR", REG_SZ, Bytes(u"\\second")));
  // InstallDir was set again after Other and still comes first.
  EXPECT_EQ((std::vector<std::u16string>{u"InstallDir", u"Other"}), ValueNames(v));
  EXPECT_EQ(Bytes(u"\\second"), Get(v, u"installdir"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(v, u"iNSTALLdIR"));
  EXPECT_EQ(std::vector<std::u16string>{u"Other"}, ValueNames(v));
  RegCloseKey(v);
  RegCloseKey(q);
}

TEST_F(RegistryKeys, EnumerationOrderAndEnd) {
  // Made out of order, so the sorted listing cannot come from the order of creation.
  for (const WCHAR* n : {u"b", u"C", u"a"}) {
    HKEY k = nullptr;
    // A writable array because the class parameter is not declared const.
    WCHAR cls[] = u"Cls";
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(key_, n, 0, cls, 0, 0, nullptr, &k, nullptr));
    RegCloseKey(k);
  }
  // Subkeys come in name order without regard to case.
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"b", u"C"}), SubkeyNames(key_));
  WCHAR name[8], cls[8];
  DWORD cch = 8, cchClass = 8;
  FILETIME ft{};
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExW(key_, 1000, name, &cch, nullptr, nullptr, nullptr, nullptr));
  // On the way in cch is the room including the NUL, on the way out the length without it: 8 goes
  // in and 1 comes back. It is not reset after the call above, so reaching the end must not have
  // made it too small.
  EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExW(key_, 2, name, &cch, nullptr, cls, &cchClass, &ft));
  EXPECT_EQ(u"C", std::u16string(name, cch));
  EXPECT_EQ(u"Cls", std::u16string(cls, cchClass));
  // The high half of a present-day file time is not zero, so this shows that the time of the last
  // write was filled in.
  EXPECT_NE(0u, ft.dwHighDateTime);
  // A buffer must hold the name and its NUL.
  cch = 1;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(key_, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
  // "a" takes two units with its NUL, so 2 is the smallest size that works and 1 just failed.
  cch = 2;
  EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExW(key_, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(1u, cch);
  EXPECT_EQ(0, name[1]);
  cchClass = 3;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(key_, 0, name, &cch, nullptr, cls, &cchClass, nullptr));
}

TEST_F(RegistryKeys, DeleteKeyRefusesSubkeysAndDeleteTreeRemovesAll) {
  HKEY c = Create(key_, u"P\\C");
  EXPECT_EQ(ERROR_SUCCESS, Set(c, u"v", REG_SZ, Bytes(u"x")));
  RegCloseKey(c);
  // A key with subkeys is refused, so P can go just after its child C has been deleted.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(key_, u"P"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(key_, u"p\\c"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(key_, u"P\\C"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(key_, u"P"));
  HKEY k = nullptr;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(key_, u"P", 0, KEY_READ, &k));
  // A key made again under the old name starts empty.
  c = Create(key_, u"P\\C");
  EXPECT_TRUE(ValueNames(c).empty());
  RegCloseKey(c);

  // The subkey name is required here, unlike in RegDeleteTreeW, where null stands for the key
  // itself.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegDeleteKeyW(key_, nullptr));
  // An empty name means the key of the handle, and a root cannot be deleted.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""));

  // A deep tree with values goes at once.
  HKEY t = Create(key_, u"T\\X\\Y\\Z");
  EXPECT_EQ(ERROR_SUCCESS, Set(t, u"z", REG_DWORD, {1, 0, 0, 0}));
  RegCloseKey(t);
  // A handle on T itself, used to empty it from within; it has to stay valid through that.
  t = Create(key_, u"T");
  EXPECT_EQ(ERROR_SUCCESS, Set(t, u"t", REG_DWORD, {1, 0, 0, 0}));
  RegCloseKey(Create(t, u"W"));
  // Without a subkey only the contents go; the key stays.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(t, nullptr));
  // Start values other than 0, so the zeros checked below must come from the call.
  DWORD subkeys = 9, values = 9;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(t, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                            nullptr, nullptr, nullptr));
  EXPECT_EQ(0u, subkeys);
  EXPECT_EQ(0u, values);
  RegCloseKey(t);
  // Fills T again so that the next call, which names T as a subkey, has a tree to remove along
  // with T itself.
  RegCloseKey(Create(key_, u"T\\X\\Y"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(key_, u"t"));
  // The first call used a lower-case t and removed the key, so nothing is left to find under
  // either spelling.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeW(key_, u"T"));
  // P is still there because P\C was made again above; the deletes under T did not reach its
  // neighbour.
  EXPECT_EQ((std::vector<std::u16string>{u"P"}), SubkeyNames(key_));
}

TEST_F(RegistryKeys, HandleOfDeletedKeyAnswersKeyDeleted) {
  HKEY h = Create(key_, u"D\\E");
  EXPECT_EQ(ERROR_SUCCESS, Set(h, u"v", REG_SZ, Bytes(u"x")));
  // The key goes away through its parent while h is still open on it.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(key_, u"D"));
  // Run twice, before and after a key of the same path exists again. The calls cover reading,
  // writing, listing, creating below and deleting, and none may report success or a mere missing
  // value.
  auto checkAll = [&] {
    WCHAR name[16];
    DWORD cch = 16, size = 0;
    HKEY sub = nullptr;
    EXPECT_EQ(ERROR_KEY_DELETED, Set(h, u"v", REG_SZ, Bytes(u"y")));
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExW(h, u"v", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_KEY_DELETED, RegDeleteValueW(h, u"v"));
    EXPECT_EQ(ERROR_KEY_DELETED, RegEnumValueW(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_KEY_DELETED, RegEnumKeyExW(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_KEY_DELETED, RegCreateKeyExW(h, u"F", 0, nullptr, 0, 0, nullptr, &sub, nullptr));
    EXPECT_EQ(ERROR_KEY_DELETED, RegOpenKeyExW(h, u"", 0, 0, &sub));
    EXPECT_EQ(ERROR_KEY_DELETED, RegDeleteKeyW(h, u""));
    EXPECT_EQ(ERROR_KEY_DELETED, RegFlushKey(h));
  };
  checkAll();
  // A new key of the same name is another key.
  HKEY again = Create(key_, u"D\\E");
  // A handle belongs to the key it was opened on and not to the path, so the old one stays dead
  // and cannot reach the new key.
  checkAll();
  // Closing still works for a deleted key; otherwise its handle could never be given back.
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(h));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(again));
}

TEST_F(RegistryKeys, InvalidHandlesAreRefusedByEveryCall) {
  HKEY closed = Create(key_, u"Closed");
  RegCloseKey(closed);
  // A live handle of another kind of object, to check that the registry calls look at the kind and
  // not just at whether the handle exists.
  HANDLE other = vx::InsertHandle(std::make_shared<vx::KernelObject>());
  // Null, a number never given out, a closed handle, a handle of another kind, and a value
  // sign-extended like the roots that is not accepted as one.
  const HKEY bad[] = {nullptr, reinterpret_cast<HKEY>(0x12345), closed, reinterpret_cast<HKEY>(other),
                      reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(0x80000004u)))};
  WCHAR name[16];
  BYTE data[16];
  // Shared by the calls below without being reset, since a refused handle should end a call before
  // its buffers matter.
  DWORD cch = 16, size = 16;
  HKEY out = nullptr;
  const std::function<LONG(HKEY)> calls[] = {
      [&](HKEY h) { return RegCreateKeyExW(h, u"X", 0, nullptr, 0, 0, nullptr, &out, nullptr); },
      [&](HKEY h) { return RegOpenKeyExW(h, u"", 0, 0, &out); },
      [&](HKEY h) { return RegCloseKey(h); },
      [&](HKEY h) { return RegDeleteKeyW(h, u"X"); },
      [&](HKEY h) { return RegDeleteTreeW(h, nullptr); },
      [&](HKEY h) { return RegSetValueExW(h, u"v", 0, REG_BINARY, data, 1); },
      [&](HKEY h) { return RegQueryValueExW(h, u"v", nullptr, nullptr, data, &size); },
      [&](HKEY h) { return RegDeleteValueW(h, u"v"); },
      [&](HKEY h) { return RegEnumValueW(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr); },
      [&](HKEY h) { return RegEnumKeyExW(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr); },
      [&](HKEY h) {
        return RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
      },
      [&](HKEY h) { return RegFlushKey(h); },
  };
  // Five handles times twelve calls. The message gives both indexes, so 3/2 means the foreign
  // handle passed to RegCloseKey.
  for (size_t b = 0; b < std::size(bad); ++b)
    for (size_t c = 0; c < std::size(calls); ++c) EXPECT_EQ(ERROR_INVALID_HANDLE, calls[c](bad[b])) << b << "/" << c;
  // RegCloseKey left the other kind of object alone.
  EXPECT_NE(nullptr, vx::LookupHandle(other));
  // Closing it properly succeeds, so RegCloseKey had indeed not closed it.
  EXPECT_TRUE(CloseHandle(other));
}

TEST_F(RegistryKeys, AccessRightsOfTheHandleAreEnforced) {
  HKEY setup = Create(key_, u"R");
  EXPECT_EQ(ERROR_SUCCESS, Set(setup, u"v", REG_DWORD, {7, 0, 0, 0}));
  RegCloseKey(Create(setup, u"Sub"));
  RegCloseKey(setup);

  HKEY r = nullptr, w = nullptr, all = nullptr, sub = nullptr;
  // Three handles on one key with different rights. The checks below depend on the rights each
  // handle was opened with, not on the key.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(key_, u"R", 0, KEY_READ, &r));
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(key_, u"R", 0, KEY_WRITE, &w));
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(key_, u"R", 0, 0, &all));  // the device's "any access"

  EXPECT_EQ(ERROR_ACCESS_DENIED, Set(r, u"v", REG_DWORD, {8, 0, 0, 0}));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueW(r, u"v"));
  // The refused write and delete left the value as it was.
  EXPECT_EQ((std::vector<BYTE>{7, 0, 0, 0}), Get(r, u"v"));
  EXPECT_EQ(std::vector<std::u16string>{u"Sub"}, SubkeyNames(r));
  // RegCreateKeyExW on a key that exists amounts to an open, so the right to create subkeys is not
  // needed. The next create, with a new name, does need it.
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(r, u"Sub", 0, nullptr, 0, 0, nullptr, &sub, nullptr));  // exists
  RegCloseKey(sub);
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExW(r, u"New", 0, nullptr, 0, 0, nullptr, &sub, nullptr));

  LONG rc = 0;
  // Get hands back the result code through its last argument, since its return value is the data.
  Get(w, u"v", nullptr, &rc);
  EXPECT_EQ(ERROR_ACCESS_DENIED, rc);
  // The write handle can set what it may not read.
  EXPECT_EQ(ERROR_SUCCESS, Set(w, u"v", REG_DWORD, {8, 0, 0, 0}));
  EXPECT_EQ(ERROR_SUCCESS, Set(all, u"v", REG_DWORD, {9, 0, 0, 0}));
  EXPECT_EQ((std::vector<BYTE>{9, 0, 0, 0}), Get(all, u"v"));
  for (HKEY k : {r, w, all}) RegCloseKey(k);
}

TEST_F(RegistryKeys, QueryInfoGivesCountsAndLongestNames) {
  WCHAR cls[] = u"Class";
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(key_, u"I", 0, cls, 0, 0, nullptr, &k, nullptr));
  WCHAR subCls[] = u"Cls";
  HKEY s = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(k, u"Long", 0, subCls, 0, 0, nullptr, &s, nullptr));
  RegCloseKey(s);
  RegCloseKey(Create(k, u"a"));
  EXPECT_EQ(ERROR_SUCCESS, Set(k, u"n", REG_DWORD, {1, 2, 3, 4}));
  EXPECT_EQ(ERROR_SUCCESS, Set(k, u"longer", REG_BINARY, std::vector<BYTE>(10, 1)));

  WCHAR got[16];
  // sd starts at 9 so that the 0 checked below is known to be written by the call.
  DWORD cchClass = 16, subkeys = 0, maxSub = 0, maxClass = 0, values = 0, maxName = 0, maxData = 0, sd = 9;
  FILETIME ft{};
  // The name and class maxima are counted in units without the NUL: "Long" gives 4, "Cls" 3 and
  // "longer" 6. The data maximum is in bytes, 10 from the binary value against 4 from the number.
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(k, got, &cchClass, nullptr, &subkeys, &maxSub, &maxClass, &values, &maxName,
                                            &maxData, &sd, &ft));
  EXPECT_EQ(u"Class", std::u16string(got, cchClass));
  EXPECT_EQ(2u, subkeys);
  EXPECT_EQ(4u, maxSub);
  EXPECT_EQ(3u, maxClass);
  EXPECT_EQ(2u, values);
  EXPECT_EQ(6u, maxName);
  EXPECT_EQ(10u, maxData);
  EXPECT_EQ(0u, sd);
  EXPECT_NE(0u, ft.dwHighDateTime);
  // "Class" has 5 units and needs a sixth for the NUL, so this is one too few.
  cchClass = 5;
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryInfoKeyW(k, got, &cchClass, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr));
  EXPECT_EQ(5u, cchClass);
  RegCloseKey(k);
}

// ---- Values -----------------------------------------------------------------

TEST_F(RegistryValues, EveryTypeRoundTripsByteForByte) {
  std::vector<BYTE> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<BYTE>(i);
  std::vector<BYTE> big(200000);
  // The pattern repeats after 256 bytes and starts 3, 10, 17, so data that is cut, or shifted by
  // less than that, would not compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7 + 3);
  struct Case {
    const WCHAR* name;
    DWORD type;
    std::vector<BYTE> data;
  } cases[] = {
      {u"none", REG_NONE, {}},
      {u"sz", REG_SZ, {'V', 0, 'x', 0, 0xE4, 0, 0, 0}},
      {u"sz empty", REG_SZ, {0, 0}},
      {u"expand", REG_EXPAND_SZ, Bytes(u"%APPDATA%\\Vexlo5")},
      {u"multi", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}},
      {u"dword", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
      {u"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x80}},
      {u"binary", REG_BINARY, all},
      {u"odd sz", REG_SZ, {'a', 0, 'b'}},
      {u"own type", 0x4242, {9, 8, 7}},
      {u"big", REG_BINARY, big},
  };
  // The values are all set before one is read, so the enumeration below has a fixed order to be
  // checked against. A text of odd length and a type number of its own are taken like the rest:
  // the bytes are not judged by the type.
  for (const Case& c : cases) ASSERT_EQ(ERROR_SUCCESS, Set(key_, c.name, c.type, c.data)) << Utf16ToUtf8(c.name);
  DWORD index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name));
    DWORD type = 99;
    EXPECT_EQ(c.data, Get(key_, c.name, &type));
    EXPECT_EQ(c.type, type);
    // Enumeration hands out the same bytes, in the order the values were set.
    std::vector<BYTE> data(c.data.size() + 4, 0xCC);
    WCHAR name[32];
    // The room is 4 bytes more than the data, so the size that comes back must be the stored
    // length and not the buffer's.
    DWORD cch = 32, size = static_cast<DWORD>(data.size());
    type = 99;
    // index runs in step with the cases, which ties the order of enumeration to the order of
    // setting.
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(key_, index++, name, &cch, nullptr, &type, data.data(), &size));
    EXPECT_EQ(std::u16string(c.name), std::u16string(name, cch));
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(c.data, std::vector<BYTE>(data.begin(), data.begin() + size));
  }
}

TEST_F(RegistryValues, QuerySizeProtocol) {
  const std::vector<BYTE> hello = Bytes(u"hello");  // 12 bytes with the NUL
  ASSERT_EQ(ERROR_SUCCESS, Set(key_, u"Greeting", REG_SZ, hello));

  DWORD type = 0, size = 0;
  // Without a buffer the call succeeds and just tells the size and type.
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, u"Greeting", nullptr, &type, nullptr, &size));
  EXPECT_EQ(12u, size);
  EXPECT_EQ(REG_SZ, type);

  std::vector<BYTE> buf(16, 0xCC);
  // One byte short of the 12 needed. The call fails, but the needed size and the type are still
  // filled in, so the caller can allocate and try again.
  size = 11;
  type = 0;
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key_, u"Greeting", nullptr, &type, buf.data(), &size));
  EXPECT_EQ(12u, size);
  EXPECT_EQ(REG_SZ, type);

  // An exact fit is enough, and the filler byte after it has to stay untouched.
  size = 12;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, u"Greeting", nullptr, nullptr, buf.data(), &size));
  EXPECT_EQ(hello, std::vector<BYTE>(buf.begin(), buf.begin() + 12));
  EXPECT_EQ(0xCC, buf[12]);

  type = 0;
  // Both the buffer and the size may be left out to ask for the type alone.
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, u"Greeting", nullptr, &type, nullptr, nullptr));
  EXPECT_EQ(REG_SZ, type);
  // A buffer without a size is refused, as the call could not know how much it may write.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExW(key_, u"Greeting", nullptr, nullptr, buf.data(), nullptr));
  // The reserved parameter has to be null; even a pointer to 0 is refused.
  DWORD reserved = 0;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExW(key_, u"Greeting", &reserved, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key_, u"Missing", nullptr, nullptr, nullptr, &size));

  // Enumeration follows the same protocol for the data.
  WCHAR name[16];
  DWORD cch = 16;
  size = 4;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key_, 0, name, &cch, nullptr, nullptr, buf.data(), &size));
  EXPECT_EQ(12u, size);
  cch = 8;  // "Greeting" needs 9 units with its NUL
  // The data size is reported here although the call fails because of the name.
  size = 0;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key_, 0, name, &cch, nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(12u, size);
  cch = 9;
  EXPECT_EQ(ERROR_SUCCESS, RegEnumValueW(key_, 0, name, &cch, nullptr, nullptr, nullptr, &size));
  // 9 went in, counting the NUL; 8 comes back without it.
  EXPECT_EQ(8u, cch);
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(key_, 1, name, &cch, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegEnumValueW(key_, 0, nullptr, &cch, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(RegistryValues, TextWithoutNulIsTerminatedInTheCallersBuffer) {
  struct Case {
    DWORD type;
    std::vector<BYTE> stored;
    size_t zeroFrom, zeroTo;  // the bytes after the data that must be NUL
  } cases[] = {
      {REG_SZ, {'a', 0, 'b', 0, 'c', 0}, 6, 8},
      {REG_SZ, {'a', 0, 'b'}, 3, 6},
      {REG_EXPAND_SZ, {'a', 0}, 2, 4},
      {REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0}, 6, 10},
      {REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0}, 8, 10},
      {REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0}, 6, 6},  // complete: nothing added
      {REG_BINARY, {'a', 0}, 2, 2},                // not a text
  };
  // In the cases above, a text of 6 bytes gets one NUL unit, bytes 6 and 7. One of 3 bytes gets
  // three zeros: one completes the half unit and two make the NUL. A multi-string gets as many
  // NULs as it lacks, so {a, NUL, b} takes two units, up to byte 10, and one that ends in a double
  // NUL takes none.
  for (const Case& c : cases) {
    ASSERT_EQ(ERROR_SUCCESS, Set(key_, u"t", c.type, c.stored));
    std::vector<BYTE> buf(16, 0xCC);
    DWORD size = static_cast<DWORD>(buf.size());
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, u"t", nullptr, nullptr, buf.data(), &size));
    // The size is the stored length; the added zeros are not counted.
    EXPECT_EQ(c.stored.size(), size);
    EXPECT_EQ(c.stored, std::vector<BYTE>(buf.begin(), buf.begin() + size));
    // Looks at the whole rest of the buffer: zeros exactly in the expected range and the filler
    // everywhere else.
    for (size_t i = size; i < buf.size(); ++i)
      EXPECT_EQ(i >= c.zeroFrom && i < c.zeroTo ? 0 : 0xCC, buf[i]) << "type " << c.type << " byte " << i;
    // Without room for the NUL nothing is written past the data.
    buf.assign(16, 0xCC);
    // The buffer is now said to be just as long as the data. The call still succeeds and leaves
    // the text without its NUL, so a caller with an exact buffer cannot count on a terminator.
    size = static_cast<DWORD>(c.stored.size());
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, u"t", nullptr, nullptr, buf.data(), &size));
    EXPECT_EQ(0xCC, buf[size]);
  }
}

TEST_F(RegistryValues, DefaultValue) {
  LONG rc = 0;
  // A new key has no default value: it reads as missing, not as an empty text.
  Get(key_, nullptr, nullptr, &rc);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, rc);
  ASSERT_EQ(ERROR_SUCCESS, Set(key_, nullptr, REG_SZ, Bytes(u"C:\\x\\VexloEnv.dll")));
  ASSERT_EQ(ERROR_SUCCESS, Set(key_, u"Named", REG_SZ, Bytes(u"n")));
  // Set with a null name and read with an empty one; both mean the default value.
  EXPECT_EQ(Bytes(u"C:\\x\\VexloEnv.dll"), Get(key_, u""));
  EXPECT_EQ((std::vector<std::u16string>{u"", u"Named"}), ValueNames(key_));
  std::u16string text;
  // Reads the same value by path from the root, which works because key_ is the key at base_ under
  // HKEY_CURRENT_USER.
  EXPECT_TRUE(vx::RegGetString(HKEY_CURRENT_USER, base_.c_str(), nullptr, text));
  EXPECT_EQ(u"C:\\x\\VexloEnv.dll", text);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key_, u""));
  // Already deleted under its other name, the empty string.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key_, nullptr));
  EXPECT_EQ(std::vector<std::u16string>{u"Named"}, ValueNames(key_));
}

TEST_F(RegistryValues, SetRefusesBadArguments) {
  // A null pointer with a length is refused; with length 0, as in the next line, it stores an
  // empty value.
  EXPECT_EQ(ERROR_NOACCESS, RegSetValueExW(key_, u"v", 0, REG_BINARY, nullptr, 4));
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key_, u"empty", 0, REG_BINARY, nullptr, 0));
  EXPECT_TRUE(Get(key_, u"empty").empty());
  const std::u16string longest(VX_REG_MAX_VALUE_NAME, u'v'), tooLong(VX_REG_MAX_VALUE_NAME + 1, u'v');
  // The longest name allowed is accepted, one unit more is an argument error.
  EXPECT_EQ(ERROR_SUCCESS, Set(key_, longest.c_str(), REG_DWORD, {1, 0, 0, 0}));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, Set(key_, tooLong.c_str(), REG_DWORD, {1, 0, 0, 0}));
}

TEST_F(RegistryValues, Shorthands) {
  // The shorthands open and close keys by themselves; the comparison at the end shows that none
  // stays open, not even after a failure.
  size_t handlesBefore = vx::OpenHandleCount();
  const std::u16string path = base_ + u"\\Software\\Quellhavn\\Vexlo5\\Mobile";
  // The keys of the path need not exist: the setter makes them.
  EXPECT_TRUE(vx::RegSetString(HKEY_CURRENT_USER, path.c_str(), u"InstallDir", u"\\Program Files\\Vexlo5"));
  EXPECT_TRUE(vx::RegSetString(HKEY_CURRENT_USER, path.c_str(), u"Expand", u"%APPDATA%", REG_EXPAND_SZ));
  // A null text is stored as an empty one, so the read below succeeds and gives "".
  EXPECT_TRUE(vx::RegSetString(HKEY_CURRENT_USER, path.c_str(), u"Empty", nullptr));
  EXPECT_TRUE(vx::RegSetDword(HKEY_CURRENT_USER, path.c_str(), u"CNCPort", 21096));

  std::u16string text;
  DWORD port = 0;
  EXPECT_TRUE(vx::RegGetString(HKEY_CURRENT_USER, path.c_str(), u"installdir", text));
  EXPECT_EQ(u"\\Program Files\\Vexlo5", text);
  EXPECT_TRUE(vx::RegGetString(HKEY_CURRENT_USER, path.c_str(), u"Expand", text));
  EXPECT_EQ(u"%APPDATA%", text);
  EXPECT_TRUE(vx::RegGetString(HKEY_CURRENT_USER, path.c_str(), u"Empty", text));
  EXPECT_EQ(u"", text);
  EXPECT_TRUE(vx::RegGetDword(HKEY_CURRENT_USER, path.c_str(), u"CNCPort", port));
  EXPECT_EQ(21096u, port);

  // Wrong types and missing keys or values read as failures.
  text = u"unchanged";
  EXPECT_FALSE(vx::RegGetString(HKEY_CURRENT_USER, path.c_str(), u"CNCPort", text));
  // The type has to match: the text is not converted into a number, nor the number into a text in
  // the line before.
  EXPECT_FALSE(vx::RegGetDword(HKEY_CURRENT_USER, path.c_str(), u"InstallDir", port));
  EXPECT_FALSE(vx::RegGetString(HKEY_CURRENT_USER, path.c_str(), u"Missing", text));
  EXPECT_FALSE(vx::RegGetString(HKEY_CURRENT_USER, (path + u"\\Missing").c_str(), u"InstallDir", text));
  // Four failed reads have not touched the caller's string, so a default placed there beforehand
  // survives.
  EXPECT_EQ(u"unchanged", text);

  // A text stored with an inner NUL reads up to it.
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, 0, &k));
  // Stored are a, b, NUL and c; the c after the NUL is kept in the registry but not returned by
  // RegGetString.
  EXPECT_EQ(ERROR_SUCCESS, Set(k, u"Inner", REG_SZ, {'a', 0, 'b', 0, 0, 0, 'c', 0}));
  // Stored as a number but just 2 bytes long. RegGetDword has to refuse it, as half the number
  // would be missing.
  EXPECT_EQ(ERROR_SUCCESS, Set(k, u"Short", REG_DWORD, {1, 0}));
  RegCloseKey(k);
  EXPECT_TRUE(vx::RegGetString(HKEY_CURRENT_USER, path.c_str(), u"Inner", text));
  EXPECT_EQ(u"ab", text);
  EXPECT_FALSE(vx::RegGetDword(HKEY_CURRENT_USER, path.c_str(), u"Short", port));
  EXPECT_EQ(handlesBefore, vx::OpenHandleCount());
}

}  // namespace
