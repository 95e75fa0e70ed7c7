// The port map file: its lines, then the look-ups the serial worker makes with it.

#include <cstdint>
#include <string>
#include <string_view>

#include "link/serial_port_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qm::SerialPortMap map = qm::SerialPortMap::Parse(text);
  for (unsigned number = 0; number <= qm::kMaxComPort + 1; ++number) map.DevicePath(number);
  // Interface names as the configuration dialog offers them, and the input's own first line.
  map.DevicePath("COM1");
  map.DevicePath("com256");
  map.DevicePath(text.substr(0, text.find('\n')));
  return 0;
}
