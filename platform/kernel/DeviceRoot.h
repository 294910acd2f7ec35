// The device's file system lives under one folder of the host: $VEXLO_ROOT when
// set, else $XDG_DATA_HOME/vexlo (default ~/.local/share/vexlo). Every Windows
// path the system uses is translated below it (see Path.h).
#pragma once

#include <string>

namespace vx {

// Linux path of the device root, without a trailing slash; created on first use.
std::string DeviceRoot();
// Linux path of the folder for run-time rendezvous files (named mutexes,
// window sockets): <root>/.run, created on first use.
std::string DeviceRunFolder();

}  // namespace vx
