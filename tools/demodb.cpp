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
//
// With --env FILE GROUP TEXT it sets one group of that database's settings.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cctype>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/CioFile.h"
#include "data/CDBConn.h"
#include "data/CDBConnRecord.h"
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

// Sets group n of the settings (EnvProps) of an application database to the
// text, the other groups kept: the main job sets the display scale this way
// for a window on a desktop. 0 when written.
int SetEnvGroup(const std::string& file, int group, const std::string& text) {
  const std::u16string device = vx::LinuxToDevicePath(file);
  const std::u16string path = device.empty() ? U(file) : device;
  if (!CioFile::Exists(path.c_str())) {
    std::cerr << "vexlo_demodb: " << file << " does not exist\n";
    return 1;
  }
  CioVexlo db;
  DWORD flags = 0;
  if (!db.Connect(tools::ApplicationDbRecord(path.c_str()).GetText(), 0, 0, &flags)) {
    std::cerr << "vexlo_demodb: " << file << " does not open: " << Utf16ToUtf8(db.GetErrorText()) << "\n";
    return 1;
  }
  CstrBuf props;
  db.ReadObject(false, kObjSysFile, u"EnvProps", &props, nullptr, nullptr, nullptr);
  props.SetField(group, U(text).c_str());
  const bool written = db.WriteObject(kObjSysFile, u"EnvProps", props.GetText(), nullptr, nullptr, nullptr, nullptr);
  if (!written) std::cerr << "vexlo_demodb: the settings of " << file << " were not written: "
                          << Utf16ToUtf8(db.GetErrorText()) << "\n";
  db.Close();
  return written ? 0 : 1;
}

// A whole decimal number of the text that fits an int (no sign, no blanks).
bool ReadNumber(const std::string& text, int& out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && out >= 0;
}

// A prompt of a form line: [<type>:]<name>[:<label>[:<height>]], a text box
// when the type is left out.
bool ParsePrompt(const std::string& text, appdb::Prompt& prompt) {
  std::vector<std::string> parts;
  std::stringstream s(text);
  for (std::string part; std::getline(s, part, ':');) parts.push_back(part);
  if (parts.empty()) return false;
  size_t at = 0;
  prompt = appdb::Prompt{};
  if (!parts[0].empty() && parts[0].find_first_not_of("0123456789") == std::string::npos) {
    if (!ReadNumber(parts[0], prompt.type)) return false;
    ++at;
  }
  if (at >= parts.size() || parts[at].empty()) return false;
  prompt.name = U(parts[at]);
  if (at + 1 < parts.size()) prompt.label = U(parts[at + 1]);
  if (at + 2 < parts.size()) {
    if (!ReadNumber(parts[at + 2], prompt.height)) return false;
  }
  return true;
}

// \xHH in a setting's text is the character of that code (the marks that
// separate a setting's values cannot be typed in the text form).
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      out += static_cast<char>(std::strtol(text.substr(i + 2, 2).c_str(), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool ReadBytes(const std::string& path, std::vector<BYTE>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The local databases of the demo (data connection n: the device path of its
// file) and the statements that make their tables, run once the application
// database is made, through the same database layer the connector uses.
struct LocalDb {
  std::u16string file;
  std::vector<std::u16string> statements;
};

bool MakeLocalDb(const LocalDb& local, std::string& error) {
  CDBConnRecord rec(appdb::LocalDbConnection(u"", local.file).c_str());
  std::unique_ptr<CDBConn> conn(CDBConn::Create(kEngineSQLite, nullptr));
  if (!conn || !conn->Create(true, CstrBuf(rec.GetText()))) {
    error = "cannot make the local database " + Utf16ToUtf8(local.file);
    return false;
  }
  for (const std::u16string& sql : local.statements) {
    if (!conn->Execute(sql.c_str())) {
      error = "the statement \"" + Utf16ToUtf8(sql) + "\" failed: " + Utf16ToUtf8(conn->GetErrorText());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--check") return Check(argv[2]);
  int group = 0;
  if (argc == 5 && std::string(argv[1]) == "--env" && ReadNumber(argv[3], group) && group > 0)
    return SetEnvGroup(argv[2], group, argv[4]);
  if (argc < 2 || std::string(argv[1]).rfind("--", 0) == 0) {
    std::cerr << "usage: vexlo_demodb <demo.txt> | vexlo_demodb --check <application database>\n"
                 "       vexlo_demodb --env <application database> <group> <text>\n";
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
  // Forms are written last, so that a bind line may follow its form.
  std::vector<std::pair<std::u16string, std::pair<std::u16string, std::u16string>>> forms;
  std::map<int, LocalDb> locals;
  std::string line;
  auto fail = [&](const std::string& why) {
    std::cerr << "vexlo_demodb: " << why << "\n";
    return 1;
  };
  auto readScript = [&](const std::string& file, std::u16string& vba) {
    return file.empty() || ReadText(dir + file, vba);
  };
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = Split(line);
    if (f[0] == "user" && f.size() >= 4) {
      db.User(U(f[1]), U(f[2]), U(f[3]));
    } else if (f[0] == "menu" && f.size() >= 4) {
      std::vector<appdb::MenuItem> items;
      for (size_t i = 3; i < f.size(); ++i) {
        std::vector<std::string> parts;
        std::stringstream s(f[i]);
        for (std::string part; std::getline(s, part, ':');) parts.push_back(part);
        if (parts.empty() || parts[0].empty()) return fail("an item of the menu " + f[1] + " has no form");
        appdb::MenuItem item;
        item.key = U(parts[0]);
        item.text = U(parts.size() > 1 ? parts[1] : parts[0]);
        if (parts.size() > 2) item.image = U(parts[2]);
        items.push_back(item);
      }
      db.Menu(U(f[1]), U(f[2]), items);
    } else if (f[0] == "form" && f.size() >= 6) {
      std::vector<appdb::Prompt> prompts;
      for (size_t i = 5; i < f.size(); ++i) {
        appdb::Prompt prompt;
        if (!ParsePrompt(f[i], prompt)) return fail("cannot read the prompt \"" + f[i] + "\" of the form " + f[1]);
        prompts.push_back(prompt);
      }
      std::u16string vba;
      if (!readScript(f[4], vba)) return fail("cannot read " + dir + f[4]);
      forms.push_back({U(f[1]), {appdb::DesignedFormRecord(U(f[2]), U(f[3]), prompts, u"FFFFFF"), vba}});
    } else if (f[0] == "bind" && f.size() >= 4) {
      auto form = std::find_if(forms.begin(), forms.end(), [&](const auto& x) { return x.first == U(f[1]); });
      if (form == forms.end()) return fail("the bind line names the form " + f[1] + " before its form line");
      int number = 0;
      if (!ReadNumber(f[3], number)) return fail("cannot read the number \"" + f[3] + "\" of the bind line");
      form->second.first = appdb::BindToMacro(form->second.first, U(f[2]), number);
    } else if (f[0] == "macro" && f.size() >= 5) {
      std::u16string vba;
      if (!readScript(f[3], vba)) return fail("cannot read " + dir + f[3]);
      std::vector<std::u16string> params;
      for (size_t i = 4; i < f.size(); ++i) params.push_back(U(f[i]));
      db.Object(kObjMacros, U(f[1]), appdb::MacroRecord(U(f[1]), U(f[2]), params), vba);
    } else if (f[0] == "module" && f.size() >= 3) {
      std::u16string vba;
      if (!ReadText(dir + f[2], vba)) return fail("cannot read " + dir + f[2]);
      db.Module(U(f[1]), vba);
    } else if (f[0] == "image" && f.size() >= 3) {
      std::vector<BYTE> bytes;
      if (!ReadBytes(dir + f[2], bytes) || bytes.empty()) return fail("cannot read " + dir + f[2]);
      db.Object(kObjImages, U(f[1]), U(f[1]), u"", bytes);
    } else if (f[0] == "data" && f.size() >= 4) {
      int n = 0;
      if (!ReadNumber(f[1], n)) return fail("cannot read the number \"" + f[1] + "\" of the data line");
      db.Object(kObjSysFile, U("DataConn" + f[1]), appdb::LocalDbConnection(U(f[2]), U(f[3])));
      locals[n].file = U(f[3]);
    } else if (f[0] == "sql" && f.size() >= 3) {
      int n = 0;
      if (!ReadNumber(f[1], n)) return fail("cannot read the number \"" + f[1] + "\" of the sql line");
      auto local = locals.find(n);
      if (local == locals.end()) return fail("the sql line names the data connection " + f[1] + " before its data line");
      std::string sql = f[2];
      for (size_t i = 3; i < f.size(); ++i) sql += "|" + f[i];  // a '|' of the statement's own
      local->second.statements.push_back(U(sql));
    } else if (f[0] == "env" && f.size() >= 3) {
      int group = 0;
      if (!ReadNumber(f[1], group)) return fail("cannot read the number \"" + f[1] + "\" of the env line");
      db.EnvProp(group, U(Unescape(f[2])));
    } else {
      return fail("cannot read the line \"" + line + "\"");
    }
  }
  for (const auto& form : forms) db.Form(form.first, form.second.first, form.second.second);
  std::string error;
  if (!db.Build(&error)) return fail(error);
  for (const auto& local : locals)
    if (!MakeLocalDb(local.second, error)) return fail(error);
  std::cout << db.HostFile() << "\n";
  return 0;
}
