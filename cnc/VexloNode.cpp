// VexloNode: the device agent. Without a display and without a window anyone
// sees, it answers discovery datagrams on the node port and runs until its
// window "VexloCNC" gets message 1524 (or the process is asked to stop).
#include <string>

#include "cnc/CcncNode.h"
#include "platform/base/Utf16.h"

int main(int argc, char** argv) {
  // The whole command line, the program path included, as the options are
  // looked for in it.
  std::u16string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += u' ';
    line += Utf8ToUtf16(argv[i]);
  }
  return NodeWinMain(nullptr, line.c_str());
}
