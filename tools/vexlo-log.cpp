// vexlo-log: the device's error log as text, one record a paragraph, newest
// last. The log is binary (length-prefixed records); this is how a person
// reads it.
//
//   vexlo-log            the error log of the device root ($VEXLO_ROOT, else
//                        $XDG_DATA_HOME/vexlo), the older generation first
//   vexlo-log FILE...    those files (host paths), in the order given
//
// Exit codes: 0 every file read (a damaged record or a cut-off end is shown
// in its place), 1 a file given cannot be read, 2 wrong use.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/CbyteBuf.h"
#include "common/CmIPC.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Path.h"

namespace {

std::string Stamp(LONG date, LONG time) {
  char text[40];
  std::snprintf(text, sizeof(text), "%04ld-%02ld-%02ld %02ld:%02ld:%02ld", static_cast<long>(date / 10000),
                static_cast<long>(date / 100 % 100), static_cast<long>(date % 100), static_cast<long>(time / 10000),
                static_cast<long>(time / 100 % 100), static_cast<long>(time % 100));
  return text;
}

std::string Hex(LONG value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(static_cast<ULONG>(value)));
  return text;
}

// A multi-line text (lines joined by CR LF) indented under its record.
void PutText(std::ostream& out, const char* label, const CstrBuf& value) {
  std::string text = Utf16ToUtf8(value.GetText());
  if (text.empty()) return;
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;
    shown += text[i];
    if (text[i] == '\n') shown += "      ";
  }
  out << "  " << label << ": " << shown << "\n";
}

void PrintError(std::ostream& out, const CmErrorInfo& e, LONG date, LONG time) {
  out << Stamp(date, time) << "  error " << e.number;
  if (*e.source.GetText()) out << " in " << Utf16ToUtf8(e.source.GetText());
  out << "\n";
  PutText(out, "description", e.description);
  if (e.systemCode || e.detailCode || e.detailNumber)
    out << "  codes: system " << Hex(e.systemCode) << ", detail " << e.detailCode << ", number " << e.detailNumber
        << "\n";
  const struct {
    const char* label;
    const CstrBuf& value;
  } contexts[] = {{"form", e.context1},      {"context 2", e.context2}, {"context 3", e.context3},
                  {"context 4", e.context4}, {"context 5", e.context5}, {"context 6", e.context6},
                  {"context 7", e.context7}};
  for (const auto& c : contexts) PutText(out, c.label, c.value);
}

void PrintTrace(std::ostream& out, const CmTraceInfo& t, LONG date, LONG time) {
  out << Stamp(date, time) << "  trace";
  if (*t.method.GetText()) out << " " << Utf16ToUtf8(t.method.GetText());
  out << "\n";
  PutText(out, "detail", t.detailText);
  PutText(out, "text 2", t.traceText2);
  PutText(out, "text 3", t.traceText3);
  if (t.detailNumber || t.traceNumber2) out << "  numbers: " << t.detailNumber << ", " << t.traceNumber2 << "\n";
}

// Prints every entry of one log's bytes; damaged records and a cut-off end
// are named in their place, so nothing of the file goes unmentioned.
void PrintLog(std::ostream& out, const std::string& bytes) {
  CbyteBuf log, entry;
  log.SetData(bytes.data(), static_cast<LONG>(bytes.size()));
  int number = 0;
  for (;;) {
    const LONG at = log.GetReadPos();
    if (at >= log.GetLength()) break;
    if (!CmIPC::NextEntry(log, entry)) {
      out << "(the log ends in an entry cut off at byte " << at << ": " << (log.GetLength() - at)
          << " bytes not shown)\n";
      break;
    }
    ++number;
    LONG date = 0, time = 0;
    CmErrorInfo error;
    CmTraceInfo trace;
    if (CmIPC::ReadErrorRecord(entry, error, date, time)) {
      PrintError(out, error, date, time);
    } else if (CmIPC::ReadTraceRecord(entry, trace, date, time)) {
      PrintTrace(out, trace, date, time);
    } else {
      out << "(entry " << number << " at byte " << at << " is damaged: " << entry.GetLength()
          << " bytes that are no error or trace record)\n";
    }
  }
}

bool ReadFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  bytes = s.str();
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help" || (!arg.empty() && arg[0] == '-')) {
      std::cerr << "usage: vexlo-log [FILE...]\n"
                   "Prints the error log's records as text, newest last: without FILE, the log of the\n"
                   "device root ($VEXLO_ROOT, else $XDG_DATA_HOME/vexlo), its older generation first.\n";
      return arg == "-h" || arg == "--help" ? 0 : 2;
    }
    files.push_back(arg);
  }
  if (files.empty()) {
    CstrBuf path;
    CmIPC::ErrorLogPath(path);
    const std::string current = vx::DeviceToLinuxPath(path.GetBuffer());
    if (current.empty()) {
      std::cerr << "vexlo-log: the device root's error log has no path here\n";
      return 1;
    }
    bool any = false;
    // The older generation holds the records before the current file's.
    for (const std::string& file : {current + ".old", current}) {
      std::string bytes;
      if (!ReadFile(file, bytes)) continue;
      any = true;
      std::cout << "== " << file << "\n";
      PrintLog(std::cout, bytes);
    }
    if (!any) std::cout << "No error log at " << current << ": nothing was logged on this device root.\n";
    return 0;
  }
  int status = 0;
  for (const std::string& file : files) {
    std::string bytes;
    if (!ReadFile(file, bytes)) {
      std::cerr << "vexlo-log: cannot read " << file << "\n";
      status = 1;
      continue;
    }
    if (files.size() > 1) std::cout << "== " << file << "\n";
    PrintLog(std::cout, bytes);
  }
  return status;
}
