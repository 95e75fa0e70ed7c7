#pragma once

// A device server for ds-sim as the interface tests describe it: its address, class, the last byte
// of its Mac and its name; model 0002 and password "demo" for all. bind "0.0.0.0" lets it hear
// broadcasts.

#include <array>
#include <cstdint>
#include <string>

#include "tools/ds-sim/simulator.h"

namespace qm::fixture {

inline dssim::DeviceConfig SimulatedDevice(const std::string& address,
                                           const std::array<uint8_t, 4>& deviceClass,
                                           uint8_t macLast, const std::string& name,
                                           const std::string& bind = "") {
  dssim::DeviceConfig device;
  device.address = address;
  device.bindAddress = bind;
  device.deviceClass = deviceClass;
  device.modelId = {0x00, 0x02};
  device.mac = {0x00, 0x1e, 0xc0, 0x00, 0x00, macLast};
  device.name = name;
  device.password = "demo";
  return device;
}

}  // namespace qm::fixture
