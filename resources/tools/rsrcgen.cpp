// Build-time generator of the programs' resources.
//
//   rsrcgen btf <messages.txt> <out.btf>
//       Builds a BTF message table from a text table of lines
//       "lang<TAB>english<TAB>translation" (UTF-8; '#' starts a comment line;
//       \t \n \r \\ escapes in the texts). Every English text seen goes into the
//       "en" block; each other language gets a block of its translations.
//
//   rsrcgen table <out.cpp> <version-text> [<type> <id> <file>]...
//       Writes the C++ source of a module's resource table: one byte blob in the
//       section "vexlo_rsrc" under the exported name vexlo_resource_blob, in the
//       layout platform/kernel/Resource.cpp reads. A version block (type 16,
//       id 1) made from the version text is added unless one is given.
//
//   rsrcgen strings <out.bin> <id> <text> [<id> <text>]...
//       Writes one block of a string table (resource type 6, resource id
//       <id> / 16 + 1): 16 entries, each a 16-bit length and that many UTF-16
//       units without a terminator; ids not given are empty entries. All ids
//       must fall into the same block.
//
//   rsrcgen dialog <out.bin> <style> <cx> <cy> <point size> <face>
//       Writes the template of a dialog without controls (resource type 5) at
//       0, 0 of the given size in dialog units: style, no extended style, no
//       menu, the system's dialog class, no title, then the font (the style
//       should carry the set-font flag 0x40). <style> may be written in hex.
//
// The generator stops the build (exit code 1, a message on stderr) on any fault
// in its input: a malformed line, a duplicate key, an unreadable file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/CmCrc32.h"
#include "Unescape.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "rsrcgen: %s\n", what.c_str());
  std::exit(1);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes only when the content changed, so dependants are not rebuilt for nothing.
void WriteFileIfChanged(const std::string& path, const std::string& content) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old == content) return;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) Fail("cannot write " + path);
}

std::u16string FromUtf8(const std::string& s, const std::string& where) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || i + static_cast<size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0))
      Fail("bad UTF-8 in " + where);  // a bad lead byte, or a sequence cut off by the end
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      auto t = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((t & 0xC0) != 0x80) Fail("bad UTF-8 in " + where);
      c = (c << 6) | (t & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

void PutBE16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void PutBE32(Bytes& b, uint32_t v) {
  PutBE16(b, v >> 16);
  PutBE16(b, v & 0xFFFF);
}
void PutLE16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void PutLE32(Bytes& b, uint32_t v) {
  PutLE16(b, v & 0xFFFF);
  PutLE16(b, v >> 16);
}
void SetLE16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void SetLE32(Bytes& b, size_t at, uint32_t v) {
  SetLE16(b, at, v & 0xFFFF);
  SetLE16(b, at + 2, v >> 16);
}
void PutText16(Bytes& b, const std::u16string& s) {
  for (char16_t c : s) PutLE16(b, c);
  PutLE16(b, 0);
}
void Align(Bytes& b, size_t n) {
  while (b.size() % n) b.push_back(0);
}

// ---- BTF ---------------------------------------------------------------------

std::string Unescape(const std::string& s, const std::string& where) {
  std::string out, error;
  if (!vexlo_gen::Unescape(s, out, error)) Fail(error + " in " + where);
  return out;
}

struct Entry {
  uint32_t key;
  std::u16string text;
};

int MakeBtf(const std::string& inPath, const std::string& outPath) {
  // The block order of the shipped table; further languages follow in the order met.
  std::vector<std::string> order = {"en", "ar", "zc", "zt", "nl", "fr", "de", "iw", "hi", "id",
                                    "it", "ja", "ko", "pl", "pt", "ru", "es", "th", "vi"};
  std::map<std::string, std::vector<Entry>> blocks;
  std::map<std::string, std::map<uint32_t, std::u16string>> keys;  // per block: key -> English

  auto add = [&](const std::string& lang, const std::u16string& english, const std::u16string& text,
                 const std::string& where) {
    uint32_t key = CmCrc32Text(english.c_str(), static_cast<int>(english.size()));
    auto& seen = keys[lang];
    if (auto it = seen.find(key); it != seen.end()) {
      if (it->second == english && lang == "en") return;  // the same English text named again
      Fail(where + ": key 0x" + [&] {
        char b[16];
        std::snprintf(b, sizeof b, "%08X", key);
        return std::string(b);
      }() + (it->second == english ? " given twice for " + lang : " shared by two texts in " + lang));
    }
    seen[key] = english;
    blocks[lang].push_back({key, text});
  };

  std::ifstream in(inPath, std::ios::binary);
  if (!in) Fail("cannot read " + inPath);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    std::string where = inPath + ":" + std::to_string(n);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::stringstream ss(line);
    for (std::string col; std::getline(ss, col, '\t');) cols.push_back(col);
    if (line.back() == '\t') cols.push_back("");
    const std::string& lang = cols[0];
    if (lang.size() != 2 || !std::islower(static_cast<unsigned char>(lang[0])) ||
        !std::islower(static_cast<unsigned char>(lang[1])))
      Fail(where + ": the language must be two lower-case letters");
    if (cols.size() < 2 || cols[1].empty()) Fail(where + ": no English text");
    if (lang == "en" ? cols.size() > 3 : cols.size() != 3) Fail(where + ": expected lang<TAB>english<TAB>translation");
    std::u16string english = FromUtf8(Unescape(cols[1], where), where);
    add("en", english, english, where);
    if (lang != "en") {
      if (cols[2].empty()) Fail(where + ": empty translation");
      add(lang, english, FromUtf8(Unescape(cols[2], where), where), where);
    }
    if (std::find(order.begin(), order.end(), lang) == order.end()) order.push_back(lang);
  }

  Bytes out;
  for (const auto& lang : order) {
    Bytes data;
    for (const auto& e : blocks[lang]) {
      PutBE32(data, e.key);
      PutBE32(data, static_cast<uint32_t>((e.text.size() + 1) * 2));
      for (char16_t c : e.text) PutLE16(data, c);
      PutLE16(data, 0);
    }
    PutBE16(out, static_cast<uint32_t>(lang[0]) * 256 + static_cast<uint32_t>(lang[1]));
    PutBE32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  WriteFileIfChanged(outPath, std::string(out.begin(), out.end()));
  return 0;
}

// ---- Version block -----------------------------------------------------------

// One node of the version tree: length, value length, type, key, value, children,
// each part aligned to 4 bytes.
struct VerNode {
  std::u16string key;
  Bytes value;
  uint16_t valueLength;  // in bytes for binary values, in units for texts
  uint16_t type;         // 0 binary, 1 text
  std::vector<VerNode> children;
};

void PutNode(Bytes& b, const VerNode& n) {
  Align(b, 4);
  size_t start = b.size();
  PutLE16(b, 0);  // length, filled in below
  PutLE16(b, n.valueLength);
  PutLE16(b, n.type);
  PutText16(b, n.key);
  Align(b, 4);
  b.insert(b.end(), n.value.begin(), n.value.end());
  for (const auto& c : n.children) PutNode(b, c);
  SetLE16(b, start, static_cast<uint32_t>(b.size() - start));
}

VerNode TextNode(const std::u16string& key, const std::u16string& text) {
  Bytes v;
  PutText16(v, text);
  return {key, v, static_cast<uint16_t>(text.size() + 1), 1, {}};
}

Bytes MakeVersionBlock(const std::string& versionText) {
  uint32_t part[4] = {};
  std::stringstream ss(versionText);
  std::string piece;
  for (int i = 0; i < 4 && std::getline(ss, piece, '.'); ++i) part[i] = static_cast<uint32_t>(std::strtoul(piece.c_str(), nullptr, 10));
  std::u16string text = FromUtf8(versionText, "the version text");

  Bytes fixed;
  PutLE32(fixed, 0xFEEF04BDu);  // signature
  PutLE32(fixed, 0x00010000u);  // structure version
  PutLE32(fixed, (part[0] << 16) | part[1]);  // file version
  PutLE32(fixed, (part[2] << 16) | part[3]);
  PutLE32(fixed, (part[0] << 16) | part[1]);  // product version
  PutLE32(fixed, (part[2] << 16) | part[3]);
  PutLE32(fixed, 0x3F);       // flags mask
  PutLE32(fixed, 0);          // flags
  PutLE32(fixed, 0x00040004);  // operating system: 32-bit NT family
  PutLE32(fixed, 1);          // file type: application
  PutLE32(fixed, 0);          // subtype
  PutLE32(fixed, 0);          // date
  PutLE32(fixed, 0);

  VerNode strings{u"040904B0", {}, 0, 1,
                  {TextNode(u"CompanyName", u"Quellhavn"), TextNode(u"FileDescription", u"Vexlo Mobile"),
                   TextNode(u"FileVersion", text), TextNode(u"ProductName", u"Vexlo Mobile"),
                   TextNode(u"ProductVersion", text)}};
  Bytes translation;
  PutLE16(translation, 0x0409);
  PutLE16(translation, 0x04B0);
  VerNode root{u"VS_VERSION_INFO", fixed, static_cast<uint16_t>(fixed.size()), 0,
               {VerNode{u"StringFileInfo", {}, 0, 1, {strings}},
                VerNode{u"VarFileInfo", {}, 0, 1, {VerNode{u"Translation", translation, 4, 0, {}}}}}};
  Bytes out;
  PutNode(out, root);
  return out;
}

// ---- Resource table ----------------------------------------------------------

// A type or id: a number, or a name (kept in upper case, as names compare without case).
struct ResName {
  uint32_t number = 0;
  std::u16string name;
};

ResName ParseName(const std::string& s, bool isType) {
  static const std::map<std::string, uint32_t> kTypes = {
      {"BITMAP", 2}, {"ICON", 3}, {"DIALOG", 5}, {"STRING", 6}, {"RCDATA", 10},
      {"GROUP_ICON", 14}, {"VERSION", 16}, {"HTML", 23}};
  if (s.empty()) Fail("empty resource type or id");
  if (std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned long v = std::strtoul(s.c_str(), nullptr, 10);
    if (v == 0 || v > 0xFFFF) Fail("resource number out of range: " + s);
    return {static_cast<uint32_t>(v), {}};
  }
  std::string up = s;
  for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (isType) {
    std::string bare = up.rfind("RT_", 0) == 0 ? up.substr(3) : up;
    if (auto it = kTypes.find(bare); it != kTypes.end()) return {it->second, {}};
  }
  return {0, FromUtf8(up, "a resource name")};
}

struct Item {
  ResName type, id;
  Bytes data;
};

int MakeTable(const std::string& outPath, const std::string& versionText, const std::vector<std::string>& args) {
  if (args.size() % 3) Fail("table items come as <type> <id> <file>");
  std::vector<Item> items;
  bool haveVersion = false;
  for (size_t i = 0; i < args.size(); i += 3) {
    Item it{ParseName(args[i], true), ParseName(args[i + 1], false), ReadFile(args[i + 2])};
    for (const auto& other : items)
      if (other.type.number == it.type.number && other.type.name == it.type.name && other.id.number == it.id.number &&
          other.id.name == it.id.name)
        Fail("resource " + args[i] + " " + args[i + 1] + " given twice");
    haveVersion |= it.type.number == 16 && it.id.number == 1;
    items.push_back(std::move(it));
  }
  if (!haveVersion) items.push_back({{16, {}}, {1, {}}, MakeVersionBlock(versionText)});

  // Header (16 bytes), entries (24 bytes each), names, then the data, each 8-aligned.
  constexpr size_t kHeader = 16, kEntry = 24;
  Bytes blob(kHeader + kEntry * items.size(), 0);
  const char magic[8] = {'V', 'X', 'R', 'S', 'R', 'C', 0, 1};
  std::copy(magic, magic + 8, blob.begin());
  SetLE32(blob, 8, static_cast<uint32_t>(items.size()));
  auto putName = [&](const ResName& n) -> uint32_t {
    if (n.name.empty()) return 0;
    Align(blob, 2);
    auto at = static_cast<uint32_t>(blob.size());
    PutText16(blob, n.name);
    return at;
  };
  for (size_t i = 0; i < items.size(); ++i) {
    size_t e = kHeader + kEntry * i;
    SetLE32(blob, e + 0, items[i].type.number);
    SetLE32(blob, e + 4, putName(items[i].type));
    SetLE32(blob, e + 8, items[i].id.number);
    SetLE32(blob, e + 12, putName(items[i].id));
  }
  for (size_t i = 0; i < items.size(); ++i) {
    Align(blob, 8);
    size_t e = kHeader + kEntry * i;
    SetLE32(blob, e + 16, static_cast<uint32_t>(blob.size()));
    SetLE32(blob, e + 20, static_cast<uint32_t>(items[i].data.size()));
    blob.insert(blob.end(), items[i].data.begin(), items[i].data.end());
  }
  Align(blob, 8);
  SetLE32(blob, 12, static_cast<uint32_t>(blob.size()));

  std::string src =
      "// Generated by rsrcgen: the resource table of one module. Do not edit.\n"
      "extern \"C\" __attribute__((visibility(\"default\"), used, section(\"vexlo_rsrc\"), aligned(16)))\n"
      "const unsigned char vexlo_resource_blob[" +
      std::to_string(blob.size()) + "] = {\n";
  static const char* kHex = "0123456789abcdef";
  for (size_t i = 0; i < blob.size(); ++i) {
    src += "0x";
    src += kHex[blob[i] >> 4];
    src += kHex[blob[i] & 15];
    src += (i + 1) % 20 == 0 ? ",\n" : ",";
  }
  src += "};\n";
  WriteFileIfChanged(outPath, src);
  return 0;
}

int MakeStrings(const std::string& outPath, const std::vector<std::string>& pairs) {
  if (pairs.empty() || pairs.size() % 2) Fail("strings: give <id> <text> pairs");
  std::vector<std::u16string> entries(16);
  long block = -1;
  for (size_t i = 0; i < pairs.size(); i += 2) {
    char* end = nullptr;
    long id = std::strtol(pairs[i].c_str(), &end, 10);
    if (!end || *end || id < 0 || id > 0xFFFF) Fail("strings: bad id " + pairs[i]);
    if (block >= 0 && id / 16 != block) Fail("strings: ids of more than one block");
    block = id / 16;
    entries[static_cast<size_t>(id % 16)] = FromUtf8(pairs[i + 1], "string " + pairs[i]);
  }
  Bytes out;
  for (const auto& e : entries) {
    PutLE16(out, static_cast<uint32_t>(e.size()));
    for (char16_t c : e) PutLE16(out, c);  // counted, so no terminator
  }
  WriteFileIfChanged(outPath, std::string(out.begin(), out.end()));
  return 0;
}

int MakeDialog(const std::vector<std::string>& args) {
  auto number = [](const std::string& text, unsigned long max) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || !end || *end || v > max) Fail("dialog: bad number " + text);
    return static_cast<uint32_t>(v);
  };
  Bytes out;
  PutLE32(out, number(args[1], 0xFFFFFFFFul));  // style
  PutLE32(out, 0);                               // extended style
  PutLE16(out, 0);                               // no controls
  PutLE16(out, 0);                               // x
  PutLE16(out, 0);                               // y
  PutLE16(out, number(args[2], 0x7FFF));         // cx
  PutLE16(out, number(args[3], 0x7FFF));         // cy
  PutLE16(out, 0);                               // no menu
  PutLE16(out, 0);                               // the system's dialog class
  PutLE16(out, 0);                               // no title
  PutLE16(out, number(args[4], 0xFFFF));         // point size
  PutText16(out, FromUtf8(args[5], "dialog face"));  // with its terminator
  WriteFileIfChanged(args[0], std::string(out.begin(), out.end()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "btf") return MakeBtf(args[1], args[2]);
  if (args.size() >= 3 && args[0] == "table")
    return MakeTable(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
  if (args.size() >= 4 && args[0] == "strings")
    return MakeStrings(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
  if (args.size() == 7 && args[0] == "dialog") return MakeDialog(std::vector<std::string>(args.begin() + 1, args.end()));
  std::fprintf(stderr,
               "usage: rsrcgen btf <messages.txt> <out.btf>\n"
               "       rsrcgen table <out.cpp> <version-text> [<type> <id> <file>]...\n"
               "       rsrcgen strings <out.bin> <id> <text> [<id> <text>]...\n"
               "       rsrcgen dialog <out.bin> <style> <cx> <cy> <point size> <face>\n");
  return 2;
}
