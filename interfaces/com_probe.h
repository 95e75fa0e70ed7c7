#pragma once

// Which COM ports can be chosen: every port of the port map that has a serial device behind it,
// whether it is free or held by another program. Nothing is changed on a port: it is opened,
// looked at and closed again.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/serial_port_map.h"

namespace qm {

enum class ComPortState : std::uint8_t {
  Free,
  Held,  // opened exclusively by another program; a transfer may still get it later
};

struct ComPort {
  unsigned number = 0;
  std::string devicePath;
  ComPortState state = ComPortState::Free;

  std::string Name() const { return "COM" + std::to_string(number); }
};

// nullopt when no serial device is behind the node: no node, not a terminal, or a /dev/ttyS node
// whose UART the kernel did not find.
std::optional<ComPortState> ProbeComPort(const std::string& devicePath);

// COM1 to COM<highest>, in order, that are usable.
std::vector<ComPort> ProbeComPorts(const SerialPortMap& ports, unsigned highest = kMaxComPort);

// "free" or "held".
const char* ComPortStateText(ComPortState state);

}  // namespace qm
