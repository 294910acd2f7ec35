// Makes the demo application database of the main job from its text form
// (resources/demo/demo.txt and the Basic files beside it) under the device
// root given by VEXLO_ROOT.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/Utf16.h"
#include "tests/support/appdb/AppDbFixture.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: vexlo_demodb <demo.txt>\n";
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
