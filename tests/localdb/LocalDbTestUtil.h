// Helpers of the local database tests: connection records of database files
// under the device root, a window that records what the connections report,
// and the connector library loaded and registered as a device would have it.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data/CDBConnRecord.h"
#include "interfaces/IioDB.h"
#include "platform/base/Utf16.h"
#include "platform/com/Com.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/Path.h"
#include "platform/window/Window.h"

namespace localdbtest {

inline std::u16string DevicePath(const std::u16string& name) { return u"\\data\\" + name + u".db"; }
inline std::string HostFile(const std::u16string& name) { return vx::DeviceToLinuxPath(DevicePath(name).c_str()); }

// A connection record of kind 2 or 3 for \data\<name>.db (SQLite engine).
inline std::u16string Record(int kind, const std::u16string& name, const std::u16string& source = u"Local") {
  CDBConnRecord rec;
  rec.SetInt(CDBConnRecord::kKind, kind);
  rec.SetInt(CDBConnRecord::kSubtype, 6);
  rec.SetField(CDBConnRecord::kSourceName, source.c_str());
  rec.SetInt(CDBConnRecord::kEngineType, 3);
  rec.SetField(CDBConnRecord::kDatabaseFile, DevicePath(name).c_str());
  return rec.GetText();
}

// A connection record of the ADO engine, through the device's SQLite
// provider, for \data\<name>.ado: the file MakeDb made is moved there.
inline std::u16string AdoRecord(const std::u16string& name) {
  const std::string file = HostFile(name);
  std::rename(file.c_str(), (file.substr(0, file.size() - 3) + ".ado").c_str());
  CDBConnRecord rec;
  rec.SetInt(CDBConnRecord::kKind, 2);
  rec.SetInt(CDBConnRecord::kSubtype, 6);
  rec.SetField(CDBConnRecord::kSourceName, u"Local");
  rec.SetInt(CDBConnRecord::kEngineType, 0);
  rec.SetField(CDBConnRecord::kConnectionText,
               (u"Provider=Microsoft.SQLSERVER.CE.OLEDB.3.5;Data Source=\\data\\" + name + u".ado").c_str());
  return rec.GetText();
}

// Makes \data\<name>.db with the statements run on it.
inline bool MakeDb(const std::u16string& name, const char* sql = "") {
  CreateDirectoryW(u"\\data", nullptr);
  std::string host = HostFile(name);
  std::remove(host.c_str());
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(host.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, *sql ? sql : "pragma user_version = 1", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// The rows of a query on a database file, fields joined by "|", each row ended by a line feed.
inline std::string Sql(const std::string& file, const std::string& query) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(db, query.c_str(), [](void* o, int n, char** v, char**) {
      auto* s = static_cast<std::string*>(o);
      for (int i = 0; i < n; ++i) *s += std::string(v[i] ? v[i] : "NULL") + (i + 1 < n ? "|" : "");
      *s += "\n";
      return 0;
    }, &out, nullptr);
  }
  sqlite3_close(db);
  return out;
}

struct Posted {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  std::vector<unsigned char> data;  // WM_COPYDATA bytes
  ULONG_PTR kind = 0;
};

// A window of the test thread that records every message it gets.
class Recorder {
 public:
  Recorder() {
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &Recorder::Proc;
      wc.lpszClassName = u"VxTestRecorder";
      return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    m_hwnd = CreateWindowExW(0, u"VxTestRecorder", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~Recorder() { DestroyWindow(m_hwnd); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  HWND hwnd() const { return m_hwnd; }
  LONG handle() const { return static_cast<LONG>(reinterpret_cast<LONG_PTR>(m_hwnd)); }
  std::vector<Posted> messages;
  std::vector<Posted> Of(UINT msg) const {
    std::vector<Posted> out;
    for (const auto& m : messages)
      if (m.msg == msg) out.push_back(m);
    return out;
  }
  LPARAM LastState() const {
    auto states = Of(kIoMsgState);
    return states.empty() ? -1 : states.back().lParam;
  }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Recorder*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self || (msg < WM_USER && msg != WM_COPYDATA)) return DefWindowProcW(hwnd, msg, wParam, lParam);
    Posted p{msg, wParam, lParam, {}};
    if (msg == WM_COPYDATA) {
      auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      p.kind = cds->dwData;
      const auto* b = static_cast<const unsigned char*>(cds->lpData);
      p.data.assign(b, b + cds->cbData);
    }
    self->messages.push_back(std::move(p));
    return 0;
  }
  HWND m_hwnd = nullptr;
};

// The connector library as a device has it: beside the program, registered
// by its own DllRegisterServer (loaded only for that, then let go again).
inline HRESULT RegisterConnector() {
  HMODULE lib = LoadLibraryW(u"VexloLocalDb.dll");
  if (!lib) return E_FAIL;
  auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(lib, "DllRegisterServer"));
  HRESULT hr = reg ? reg() : E_FAIL;
  FreeLibrary(lib);
  return hr;
}

}  // namespace localdbtest
