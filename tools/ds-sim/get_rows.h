// Reads of a simulated device's settings on the datagram channel, served from the values the
// device keeps. Changes on the session channel write the same values, so a read that follows a
// change sees it.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "tools/ds-sim/simulator.h"

namespace dssim {

// A value is kept per read command and key: the interface (commands 33 to 39), the port (1 to the
// device's port count; per-port commands), the filter place (81: 0 the enable byte, 1 to 16 the
// entries) or 0. What is kept is the read's reply data from reply offset 20, except:
// - per-port commands keep one port's entry; a read of port 0 lists every port;
// - 20 (also served by 29), 38 and 115 keep their entries one after the other;
// - 98 and 99 keep the byte of channel bits.
struct SettingKey {
  uint8_t command = 0;
  uint16_t key = 0;
  auto operator<=>(const SettingKey&) const = default;
};

struct DeviceSettings {
  std::map<SettingKey, std::vector<uint8_t>> values;
  int ports = 4;
};

// Entries of netstat_ex served per page.
constexpr size_t kNetstatPageEntries = 40;

// The values a new device starts with: its name, its address on interfaces 0 and 255.
DeviceSettings initialSettings(const DeviceConfig& config);

bool isReadCommand(uint8_t command);

// The reply data (from reply offset 20) to a device-addressed read request, or nothing when the
// device ignores the request.
std::optional<std::vector<uint8_t>> answerRead(const DeviceSettings& settings,
                                               std::span<const uint8_t> request);

}  // namespace dssim
