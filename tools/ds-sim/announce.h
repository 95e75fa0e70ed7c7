// A simulated device server's location announcement: what a device set to announce itself sends
// to its listening station.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ds-sim/simulator.h"

namespace dssim {

// "KELV", then the device's name as record 1 and its address (network order) with its datagram
// port (big-endian) as record 3.
std::vector<uint8_t> locationAnnouncement(const DeviceConfig& device);

// Sends the announcement from the device's address to station:port.
bool sendLocationAnnouncement(const DeviceConfig& device, const std::string& station, uint16_t port,
                              std::string* error);

}  // namespace dssim
