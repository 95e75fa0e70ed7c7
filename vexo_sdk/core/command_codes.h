#pragma once

#include <cstdint>

namespace vexo {

// Byte 0 of a request. The two channels number their commands independently: the same value
// means different things on each.

// Datagram channel (port 4800).
constexpr uint8_t kUdpSearch = 1;  // search and identify
constexpr uint8_t kUdpLocate = 2;

// Session channel (port 4900).
constexpr uint8_t kSessionChallenge = 0;
constexpr uint8_t kSessionAuthenticate = 1;
constexpr uint8_t kSessionRestart = 2;
// Sent by no export; a device still answers it with status 0 on success.
constexpr uint8_t kSessionUnexported = 4;
constexpr uint8_t kSessionUpgradeKernel = 5;
constexpr uint8_t kSessionUpgradeFile = 6;
constexpr uint8_t kSessionUpgradeApplication = 8;
constexpr uint8_t kSessionSendConfiguration = 11;
constexpr uint8_t kSessionReceiveConfiguration = 12;
constexpr uint8_t kSessionReceiveLog = 13;
constexpr uint8_t kSessionName = 16;

}  // namespace vexo
