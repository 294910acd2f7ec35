// The client program's command line, as another program or a shortcut may
// give it: any text parses, and what a switch takes is a piece of the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/shell/CappStartup.h"
#include "fuzz/FuzzText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string line = fuzztext::Units(data, size);
  CappCommandLine cl;
  CappStartup::ParseCommandLine(line.c_str(), cl);
  const std::u16string s = cl.s.GetText();
  // Quotes are taken off, never added: the value is no longer than the line.
  if (s.size() > line.size()) __builtin_trap();
  // The same line parses the same way again.
  CappCommandLine again;
  CappStartup::ParseCommandLine(line.c_str(), again);
  if (again.batch != cl.batch || again.ignoreGuid != cl.ignoreGuid || again.i != cl.i || again.c != cl.c ||
      s != again.s.GetText())
    __builtin_trap();
  return 0;
}
