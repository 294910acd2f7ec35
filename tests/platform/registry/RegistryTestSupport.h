// Small helpers shared by the registry tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/Utf16.h"
#include "platform/registry/Registry.h"

namespace regtest {

// Gives registry tests short wrappers over the Win32 registry calls and a fixture with a scratch
// key. RegFixture clears and creates the test's key in SetUp, so that the tests can write bytes
// made by Bytes with Set, read them back with Get and list a key with SubkeyNames or ValueNames.
// Create and the two listing helpers report unexpected errors as test failures, while Set and Get
// hand the code to the caller.
inline std::vector<BYTE> Bytes(std::u16string_view s, bool withNul = true) {
  std::vector<BYTE> b(reinterpret_cast<const BYTE*>(s.data()), reinterpret_cast<const BYTE*>(s.data() + s.size()));
  if (withNul) b.insert(b.end(), {0, 0});
  return b;
}

inline HKEY Create(HKEY parent, const WCHAR* path, DWORD* disposition = nullptr, REGSAM sam = KEY_ALL_ACCESS) {
  HKEY k = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(parent, path, 0, nullptr, 0, sam, nullptr, &k, disposition))
      << Utf16ToUtf8(path);
  return k;
}

inline LONG Set(HKEY k, const WCHAR* name, DWORD type, const std::vector<BYTE>& data) {
  return RegSetValueExW(k, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

// The whole value, or an empty vector and the error in `rc`.
inline std::vector<BYTE> Get(HKEY k, const WCHAR* name, DWORD* type = nullptr, LONG* rc = nullptr) {
  DWORD size = 0;
  LONG r = RegQueryValueExW(k, name, nullptr, type, nullptr, &size);
  std::vector<BYTE> data(size);
  // The first query only measured the value; this one fills a buffer of that size, and size then
  // holds the bytes really written.
  if (r == ERROR_SUCCESS) r = RegQueryValueExW(k, name, nullptr, type, data.data(), &size);
  if (rc) *rc = r;
  if (r != ERROR_SUCCESS) return {};
  data.resize(size);
  return data;
}

inline std::vector<std::u16string> SubkeyNames(HKEY k) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[300];
    // Reset on each turn, because the call overwrites it with the length found, without the
    // terminating NUL.
    DWORD cch = 300;
    LONG rc = RegEnumKeyExW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
      EXPECT_EQ(ERROR_NO_MORE_ITEMS, rc);
      break;
    }
    names.emplace_back(name, cch);
  }
  return names;
}

inline std::vector<std::u16string> ValueNames(HKEY k) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[300];
    DWORD cch = 300;
    LONG rc = RegEnumValueW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
      EXPECT_EQ(ERROR_NO_MORE_ITEMS, rc);
      break;
    }
    names.emplace_back(name, cch);
  }
  return names;
}

// Every test works below its own key HKEY_CURRENT_USER\VxTest\<test name>,
// removed again afterwards.
class RegFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = u"VxTest\\" + Utf8ToUtf16(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted earlier run left. The result is ignored, since the key is
    // normally absent.
    RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
    key_ = Create(HKEY_CURRENT_USER, base_.c_str());
    ASSERT_NE(nullptr, key_);
  }
  void TearDown() override {
    // Closed first, so that no open handle outlives the deletion.
    RegCloseKey(key_);
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str()));
  }
  std::u16string base_;
  HKEY key_ = nullptr;
};

}  // namespace regtest
