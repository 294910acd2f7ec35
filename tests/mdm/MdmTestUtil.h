// The device-management library as the node uses it: loaded by its device
// name through the platform's library loader, Execute called with request
// bytes, the reply array read and destroyed, Release called, the library
// freed again.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/CbyteBuf.h"
#include "common/CioFile.h"
#include "common/CmCommon.h"
#include "interfaces/MdmExecute.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/Path.h"
#include "tests/support/ExpectBytes.h"

namespace mdmtest {

using vxtest::Bytes;
using vxtest::ExpectBytes;

struct Answer {
  BOOL result = FALSE;
  std::optional<Bytes> reply;  // none: the pointer stayed null
};

class MdmLibrary {
 public:
  MdmLibrary() {
    m_module = LoadLibraryW(u"VexloMdm.dll");
    if (!m_module) return;
    m_execute = reinterpret_cast<mdm::ExecuteFn>(GetProcAddress(m_module, mdm::kExecuteEntry));
    m_release = reinterpret_cast<mdm::ReleaseFn>(GetProcAddress(m_module, mdm::kReleaseEntry));
  }
  ~MdmLibrary() {
    if (m_release) m_release();
    if (m_module) FreeLibrary(m_module);
  }
  bool Loaded() const { return m_execute && m_release; }
  HMODULE Module() const { return m_module; }
  // One request; `held` is an array already at the reply address.
  Answer Run(const Bytes& request, SAFEARRAY* held = nullptr) {
    Answer answer;
    SAFEARRAY* reply = held;
    answer.result = m_execute(request.empty() ? nullptr : request.data(), static_cast<LONG>(request.size()), &reply);
    if (reply) {
      CbyteBuf bytes;
      bytes.AttachSafeArray(reply);
      answer.reply = vxtest::Written(bytes);
      bytes.Detach();
      SafeArrayDestroy(reply);
    }
    return answer;
  }

 private:
  HMODULE m_module = nullptr;
  mdm::ExecuteFn m_execute = nullptr;
  mdm::ReleaseFn m_release = nullptr;
};

// One request through a freshly loaded library, as the node sends it.
inline Answer Execute(const Bytes& request) {
  MdmLibrary library;
  EXPECT_TRUE(library.Loaded());
  return library.Loaded() ? library.Run(request) : Answer{};
}

// The application database file the library opens (expanded device path).
inline std::u16string DatabasePath() {
  g_Common.InitFolders(u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", u"Client.ini");
  CstrBuf path;
  g_Common.GetDatabasePath(path);
  return path.GetText();
}

inline std::string Utf8(const std::u16string& s) {
  CstrBuf text(s.c_str());
  std::string out;
  for (const WCHAR* p = text.GetText(); *p; ++p) out.push_back(static_cast<char>(*p));  // ASCII paths only
  return out;
}

inline Bytes Failure(BYTE command, const std::string& message) {
  return ExpectBytes().u8(command).u8(0).text(message.c_str()).b;
}

}  // namespace mdmtest
