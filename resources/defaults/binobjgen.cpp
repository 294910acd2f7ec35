// Build-time generator of the default-object resources (type BINOBJ).
//
//   binobjgen <source.txt> <out.bin>
//
// The output is a sequence of strings, each a 4-byte big-endian length and that
// many UTF-8 bytes, the last of them a NUL (the length counts it, as the record
// encoding does); strings come in pairs, the object's name then its text.
//
// The source (UTF-8) names each object and how its text is made:
//
//   # a comment line (outside object bodies only)
//   @object <name> lines     every body line followed by CR LF
//   @object <name> rows      one row per body line, TABs between the columns:
//                            columns joined by U+0002, rows by U+0001
//   @object <name> record    a structured text (groups U+0004, attributes U+0001,
//                            values U+0002, sub-values U+0003) set by body lines
//                              <pos> = <text>    the text at one position
//                              <pos> : a | b     successive values from <pos>
//                            where <pos> is [group:]attribute[.value[.sub]]
//                            (all 1-based, group 1 by default)
//   @end                     ends the body
//
// In texts, \\ \t \r \n and \xHH stand for themselves. Positions never set are
// empty. The generator stops the build (exit code 1, a message on stderr) on a
// malformed line, a duplicate name or an unreadable file, so that a broken
// source never ships as a silently shorter table.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include "../tools/Unescape.h"

namespace {

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  std::fprintf(stderr, "binobjgen: %s: %s\n", where.c_str(), what.c_str());
  std::exit(1);
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::string Unescape(const std::string& s, const std::string& where) {
  std::string out, error;
  if (!vexlo_gen::Unescape(s, out, error)) Fail(where, error);
  return out;
}

// The marks of the structured texts, as UTF-8 (all single bytes).
const char kGroup = '\x04', kAttr = '\x01', kValue = '\x02', kSub = '\x03';

// A structured text under construction: groups of attributes of values of sub-values.
struct Structured {
  std::vector<std::vector<std::vector<std::vector<std::string>>>> g;

  std::string& At(size_t gi, size_t a, size_t v, size_t s) {
    if (g.size() < gi) g.resize(gi);
    auto& attrs = g[gi - 1];
    if (attrs.size() < a) attrs.resize(a);
    auto& values = attrs[a - 1];
    if (values.size() < v) values.resize(v);
    auto& subs = values[v - 1];
    if (subs.size() < s) subs.resize(s);
    return subs[s - 1];
  }

  std::string Text() const {
    std::string out;
    for (size_t gi = 0; gi < g.size(); ++gi) {
      if (gi) out += kGroup;
      for (size_t a = 0; a < g[gi].size(); ++a) {
        if (a) out += kAttr;
        for (size_t v = 0; v < g[gi][a].size(); ++v) {
          if (v) out += kValue;
          for (size_t s = 0; s < g[gi][a][v].size(); ++s) {
            if (s) out += kSub;
            out += g[gi][a][v][s];
          }
        }
      }
    }
    return out;
  }
};

size_t Number(const std::string& s, const std::string& where) {
  if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos)
    Fail(where, "bad position '" + s + "'");
  size_t n = std::stoul(s);
  if (n == 0) Fail(where, "positions start at 1");
  return n;
}

struct Position {
  size_t group = 1, attr = 0, value = 1, sub = 1;
};

Position ParsePosition(const std::string& text, const std::string& where) {
  Position p;
  std::string rest = text;
  size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    p.group = Number(rest.substr(0, colon), where);
    rest = rest.substr(colon + 1);
  }
  std::vector<std::string> parts;
  std::stringstream ss(rest);
  for (std::string part; std::getline(ss, part, '.');) parts.push_back(part);
  if (parts.empty() || parts.size() > 3) Fail(where, "bad position '" + text + "'");
  p.attr = Number(parts[0], where);
  if (parts.size() > 1) p.value = Number(parts[1], where);
  if (parts.size() > 2) p.sub = Number(parts[2], where);
  return p;
}

void ApplyRecordLine(Structured& rec, const std::string& line, const std::string& where) {
  size_t eq = line.find(" = "), list = line.find(" : ");
  bool isList = list != std::string::npos && (eq == std::string::npos || list < eq);
  size_t at = isList ? list : eq;
  if (at == std::string::npos) Fail(where, "expected '<pos> = <text>' or '<pos> : <a> | <b>'");
  Position p = ParsePosition(Trim(line.substr(0, at)), where);
  std::string text = line.substr(at + 3);
  if (!isList) {
    rec.At(p.group, p.attr, p.value, p.sub) = Unescape(text, where);
    return;
  }
  size_t v = p.value;
  size_t start = 0;
  for (;;) {
    size_t bar = text.find('|', start);
    std::string item = Trim(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    rec.At(p.group, p.attr, v++, p.sub) = Unescape(item, where);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
}

void PutString(std::string& out, const std::string& s) {
  uint32_t n = static_cast<uint32_t>(s.size() + 1);
  out += static_cast<char>(n >> 24);
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
  out += s;
  out += '\0';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: binobjgen <source.txt> <out.bin>\n");
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) Fail(argv[1], "cannot read");
  std::string out;
  std::set<std::string> names;
  std::string line, name, mode;
  std::vector<std::string> body;
  Structured rec;
  int lineNo = 0;
  bool inBody = false;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string where = std::string(argv[1]) + ":" + std::to_string(lineNo);
    if (!inBody) {
      std::string t = Trim(line);
      if (t.empty() || t[0] == '#') continue;
      std::stringstream ss(t);
      std::string word, extra;
      ss >> word >> name >> mode >> extra;
      if (word != "@object" || name.empty() || mode.empty() || !extra.empty())
        Fail(where, "expected '@object <name> lines|rows|record'");
      if (mode != "lines" && mode != "rows" && mode != "record") Fail(where, "unknown mode '" + mode + "'");
      std::string folded;
      for (char c : name) folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!names.insert(folded).second) Fail(where, "duplicate name '" + name + "'");
      body.clear();
      rec = Structured();
      inBody = true;
      continue;
    }
    if (Trim(line) == "@end") {
      std::string text;
      if (mode == "lines") {
        for (const std::string& l : body) text += Unescape(l, where) + "\r\n";
      } else if (mode == "rows") {
        for (size_t r = 0; r < body.size(); ++r) {
          if (r) text += kAttr;
          std::string row = Unescape(body[r], where);
          for (char& c : row)
            if (c == '\t') c = kValue;
          text += row;
        }
      } else {
        text = rec.Text();
      }
      PutString(out, name);
      PutString(out, text);
      inBody = false;
      continue;
    }
    if (mode == "record") {
      if (Trim(line).empty() || Trim(line)[0] == '#') continue;
      ApplyRecordLine(rec, line, where);
    } else {
      body.push_back(line);
    }
  }
  if (inBody) Fail(argv[1], "the last object has no @end");
  if (names.empty()) Fail(argv[1], "no objects");
  std::ofstream of(argv[2], std::ios::binary | std::ios::trunc);
  of << out;
  if (!of) Fail(argv[2], "cannot write");
  return 0;
}
