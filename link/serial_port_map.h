#pragma once

// Which device node a COM port name stands for. COMn is /dev/ttyS(n-1), as the first UARTs of a
// PC are numbered; USB adapters and other nodes are given in QM_DISPLAY_128.ports in the program
// folder, one "COM5=/dev/ttyUSB0" a line.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

inline constexpr std::string_view kSerialPortMapFile = "QM_DISPLAY_128.ports";
inline constexpr unsigned kMaxComPort = 256;

class SerialPortMap {
 public:
  // Only the /dev/ttyS nodes.
  SerialPortMap() = default;

  // The lines "COMn=path" of the text add or replace ports 1 to 256; blanks around the name and
  // the path, "com" in any case and CR line ends are taken. A line starting with '#' is a
  // comment; blank lines and lines that say anything else are passed over.
  static SerialPortMap Parse(std::string_view text);
  // QM_DISPLAY_128.ports of the folder, or only the /dev/ttyS nodes when there is none.
  static SerialPortMap Load(const std::filesystem::path& programFolder);

  // The node of port 1 to 256; nullopt for any other number.
  std::optional<std::string> DevicePath(unsigned number) const;
  // The node of an interface named "COM" and a port number; nullopt for any other name.
  std::optional<std::string> DevicePath(std::string_view interfaceName) const;

 private:
  std::map<unsigned, std::string> m_paths;  // the ports that the file gives
};

}  // namespace qm
