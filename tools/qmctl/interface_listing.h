#pragma once

// The interfaces the program's dialog offers, as qmctl lists them, and the device-server names
// that --to and --from take, resolved through the same search.

#include <cstdio>
#include <string>
#include <vector>

#include "interfaces/interface_list.h"
#include "tools/qmctl/command_line.h"

namespace qmctl {

// "COM1 device=/dev/ttyS0 state=free", or
// "IP_DS1 address=192.0.2.10 mac=00:1e:c0:00:00:01 name=DS1" with the name as the device gives it.
std::string InterfaceLine(const qm::InterfaceEntry& entry);

// Binds the library as the program does, probes the program folder's COM ports and searches for
// device servers (its listening window from QMCTL_SEARCH_WINDOW_MS when set; throws UsageError
// for a bad value). Why no device server could be listed goes to err, once.
qm::InterfaceSurvey SurveyInterfaces(std::FILE* err);

// Gives each interface named "IP_" + name the address of its device server; throws UsageError
// when the name stands for no device server or for several, listing the candidates.
void ResolveDeviceServers(std::vector<Interface>& interfaces,
                          const std::vector<qm::InterfaceEntry>& entries);

}  // namespace qmctl
