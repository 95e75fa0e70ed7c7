#pragma once

// The interface entries the operator chooses from, in the order the dialog and qmctl show them:
// the usable COM ports, then the device servers that answered the search. Rows count from 2 over
// both kinds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/com_probe.h"
#include "interfaces/vexo_sdk_expl.h"

namespace qm {

inline constexpr int kFirstInterfaceRow = 2;
inline constexpr char kDeviceServerPrefix[] = "IP_";
// DeviceClass of the device servers that carry a QM's serial line.
inline constexpr std::uint32_t kQmDeviceClass = 0x100;

struct DeviceServer {
  std::string name;     // as the device reports it, UTF-8
  std::string address;  // its reported address, dotted
  std::array<std::uint8_t, 6> mac{};
  DSINFO record{};
  std::int32_t handle = -1;  // attached for the rest of the run
};

struct InterfaceEntry {
  std::string name;  // check box name and caption, and the Liste item
  int row = 0;
  std::string hint;  // the device server's address; empty for a COM port
  std::optional<ComPort> comPort;
  std::optional<DeviceServer> deviceServer;

  std::string LabelName() const { return name + "Label"; }
  int Top() const { return 20 * row + 5; }
};

struct InterfaceSurvey {
  std::vector<InterfaceEntry> entries;
  // The binding's assertion failure, for the operator to see once; empty when there was none.
  std::string bindingFailure;
  // Why the library could not be loaded; empty when it was.
  std::string libraryMissing;
};

// Dotted decimal of the four bytes, lowest-order byte first: 0x0100A8C0 is 192.168.0.1.
std::string IPToString(std::uint32_t value);

// A broadcast search that ends at its first quiet window, then attach and name read of every
// device server of the QM class; empty when the binding is not complete or the search fails.
// The handles stay attached.
std::vector<DeviceServer> SearchDeviceServers(const VexoSdkExpl& sdk);

// Entries for the ports and device servers in order. A device-server name that is empty, holds
// characters an identifier cannot, or is shared by another device server gets its address
// appended ("IP_HALL_2_192_168_0_5"); every entry name is unique.
std::vector<InterfaceEntry> ListInterfaces(const std::vector<ComPort>& ports,
                                           const std::vector<DeviceServer>& deviceServers);

// Binds the library (sdk keeps the library name it was given), probes COM1 to COM<highest> and
// searches for device servers.
InterfaceSurvey SurveyInterfaces(VexoSdkExpl& sdk, const SerialPortMap& ports,
                                 unsigned highest = kMaxComPort);

// The COM entry named exactly as the interface used for reading; device servers are never
// preselected.
std::optional<std::size_t> PreselectedEntry(const std::vector<InterfaceEntry>& entries,
                                            std::string_view readInterface);

// The device-server entries a name given as "IP_" + name stands for: the entry of that name, or
// else every entry of a device server that reports the name.
std::vector<const InterfaceEntry*> DeviceServersNamed(const std::vector<InterfaceEntry>& entries,
                                                      std::string_view entryName);

}  // namespace qm
