// The node program's entry: settings, the asset identifier, the command-line
// options and the single instance, then the manager's message loop.
#pragma once

#include "platform/base/WinTypes.h"

// Always 0. `commandLine` is the program's arguments, without its path.
// "-install" and "-callback" run and end; a second node (a window "VexloCNC"
// exists, or the running node's lock is held) ends at once; otherwise the
// manager runs until WM_QUIT.
int NodeWinMain(HINSTANCE instance, const WCHAR* commandLine);
