// A network of the process's own, for the tests whose subject is a change of
// the device's local addresses: a new network namespace with only a loopback
// interface, brought up, whose addresses the test then changes as a device's
// network changes. Children started afterwards (the node) share it; windows
// still reach across, since their sockets are files of the run folder.
#pragma once

#include <string>

namespace cnctest {

// Moves this process into a network of its own, with loopback up; call it
// before any thread starts. False, with the reason, where the system allows
// no such network (no privilege for a network namespace).
bool EnterNetworkOfItsOwn(std::string& why);
// Gives the loopback interface one more address, under the label `label`
// ("lo:1"): the local address table changes as when a device joins a network.
bool AddLocalAddress(const char* label, const char* address, std::string& why);

}  // namespace cnctest
