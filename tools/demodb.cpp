// Makes the demo application database of the main job from its text form
// (resources/demo/demo.txt and the Basic files beside it) under the device
// root given by VEXLO_ROOT.
//
// With --check FILE it tells the main job what an application database
// already under the device root holds: exit 0 an application (a user to log
// in as), 3 nothing but what a client makes on its own when it starts on a
// root without one (every table empty but the system root), 4 no application
// but data of its own (settings, queued transactions, objects), 1 a file that
// does not open as an application database. What it found is printed either way.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/CioFile.h"
#include "data/CioVexlo.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Path.h"
#include "tests/support/appdb/AppDbFixture.h"
#include "tools/ToolsAppDb.h"

namespace {

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream s(line);
  std::string f;
  while (std::getline(s, f, '|')) out.push_back(f);
  return out;
}

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

bool ReadText(const std::string& path, std::u16string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  // Basic source lines end in CR LF on the device.
  std::string crlf;
  for (char c : text) {
    if (c == '\n' && (crlf.empty() || crlf.back() != '\r')) crlf += '\r';
    crlf += c;
  }
  out = U(crlf);
  return true;
}

int Check(const std::string& file) {
  const std::u16string device = vx::LinuxToDevicePath(file);
  const std::u16string path = device.empty() ? U(file) : device;
  if (!CioFile::Exists(path.c_str())) {
    std::cout << file << " does not exist\n";
    return 1;
  }
  const CstrBuf rec = tools::ApplicationDbRecord(path.c_str());
  // As the engine opens it: a database of another release is refused, never upgraded here.
  CioVexlo db;
  DWORD flags = 0;
  if (!db.Connect(rec.GetText(), 0, 0, &flags)) {
    std::cout << file << " does not open as an application database: " << Utf16ToUtf8(db.GetErrorText()) << "\n";
    return 1;
  }
  // The system root (release and probe) is all a database has from its
  // making on; a row in any other table is the application's or the device's
  // (settings, data connections, queued transactions) and is never thrown away.
  std::vector<std::string> held;
  int users = 0;
  for (LONG kind = kObjIndex; kind < kObjKindCount; ++kind) {
    CstrBuf ids;
    db.ListObjects(kind, u"", true, ids);
    if (ids.IsEmpty()) continue;
    int count = 1;
    for (const WCHAR* p = ids.GetText(); *p; ++p) count += *p == u'\x01';
    if (kind == kObjUsers) users = count;
    held.push_back(std::to_string(count) + " in " + Utf16ToUtf8(CioVexlo::TableName(kind)));
  }
  db.Close();
  if (users > 0) {
    std::cout << file << " holds an application (" << users << (users == 1 ? " user" : " users") << ")\n";
    return 0;
  }
  if (held.empty()) {
    std::cout << file << " holds no application: its object tables are empty\n";
    return 3;
  }
  std::cout << file << " holds no application (no user to log in as) but data of its own:";
  for (size_t i = 0; i < held.size(); ++i) std::cout << (i ? ", " : " ") << held[i];
  std::cout << "\n";
  return 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--check") return Check(argv[2]);
  if (argc < 2) {
    std::cerr << "usage: vexlo_demodb <demo.txt> | vexlo_demodb --check <application database>\n";
    return 2;
  }
  const std::string source = argv[1];
  const std::string dir = source.substr(0, source.find_last_of('/') + 1);
  std::ifstream in(source);
  if (!in) {
    std::cerr << "vexlo_demodb: cannot read " << source << "\n";
    return 1;
  }
  appdb::AppDbBuilder db;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = Split(line);
    if (f[0] == "user" && f.size() >= 4) {
      db.User(U(f[1]), U(f[2]), U(f[3]));
    } else if (f[0] == "menu" && f.size() >= 4) {
      std::vector<appdb::MenuItem> items;
      for (size_t i = 3; i < f.size(); ++i) {
        const size_t colon = f[i].find(':');
        items.push_back({U(f[i].substr(0, colon)), U(colon == std::string::npos ? f[i] : f[i].substr(colon + 1))});
      }
      db.Menu(U(f[1]), U(f[2]), items);
    } else if (f[0] == "form" && f.size() >= 6) {
      std::vector<appdb::Prompt> prompts;
      for (size_t i = 5; i < f.size(); ++i) prompts.push_back({1, U(f[i]), U(f[i])});
      std::u16string vba;
      if (!f[4].empty() && !ReadText(dir + f[4], vba)) {
        std::cerr << "vexlo_demodb: cannot read " << dir + f[4] << "\n";
        return 1;
      }
      db.Form(U(f[1]), appdb::DesignedFormRecord(U(f[2]), U(f[3]), prompts, u"FFFFFF"), vba);
    } else if (f[0] == "module" && f.size() >= 3) {
      std::u16string vba;
      if (!ReadText(dir + f[2], vba)) {
        std::cerr << "vexlo_demodb: cannot read " << dir + f[2] << "\n";
        return 1;
      }
      db.Module(U(f[1]), vba);
    } else if (f[0] == "env" && f.size() >= 3) {
      db.EnvProp(std::stoi(f[1]), U(f[2]));
    } else {
      std::cerr << "vexlo_demodb: cannot read the line \"" << line << "\"\n";
      return 1;
    }
  }
  std::string error;
  if (!db.Build(&error)) {
    std::cerr << "vexlo_demodb: " << error << "\n";
    return 1;
  }
  std::cout << db.HostFile() << "\n";
  return 0;
}
