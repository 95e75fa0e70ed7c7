#pragma once

// The streaming engines of upgrades, configuration streams and receive streams, on a logged-in
// session connection. Results are internal codes.

#include <cstdint>
#include <functional>
#include <span>

#include "vexo_sdk/core/session_table.h"
#include "vexo_sdk/core/socket_layer.h"

namespace vexo {

// Waits of the engines that TransportOptions does not carry. The defaults are the device's
// figures; tests shrink them.
struct StreamTiming {
  int32_t finalPollMs = 500;        // between checks for a stream's final reply
  int32_t upgradeGraceMs = 2000;    // added to UpgradeTimeoutMs for an upgrade's final reply
  int32_t bankReplyGraceMs = 1000;  // added to TimeoutMs per wait for a bank send's reply
};
StreamTiming& StreamTimings();

// Fills the whole block with the next bytes of the stream; false when they cannot be read.
using BlockSource = std::function<bool(std::span<uint8_t> block)>;

// Upgrade (commands 5, 6, 8): the announcement is answered, percentages move in tens, and the
// final reply may take UpgradeTimeoutMs plus the grace. elapsedMs, when given, gets the time the
// final reply took.
int32_t SendUpgradeStream(uint8_t command, SocketHandle session, const BlockSource& source,
                          uint32_t length, const TransportOptions& options,
                          uint32_t* elapsedMs = nullptr);

// Configuration (commands 11, 30): from memory, the announcement is not answered, percentages
// are exact and the final reply must come within UpgradeTimeoutMs.
int32_t SendConfigStream(uint8_t command, SocketHandle session, std::span<const uint8_t> data,
                         const TransportOptions& options);

// Receive stream (commands 12, 13): the device announces its total size, the buffer takes what
// fits and the rest is received and dropped. totalSize gets the announced size.
int32_t ReceiveStream(uint8_t command, SocketHandle session, std::span<uint8_t> buffer,
                      uint32_t* totalSize, const TransportOptions& options);

}  // namespace vexo
