#pragma once

#include <cstdint>
#include <span>

#include "vexo_sdk/core/session_table.h"
#include "vexo_sdk/core/socket_layer.h"

namespace vexo {

// Connects to the device's port 4900 within TimeoutMs x Retries.
int32_t ConnectSession(uint32_t address, const TransportOptions& options, SocketHandle* socket);

// One request and the reply taken from a single receive of at most reply.size() bytes; the
// connection stays open whatever the result.
int32_t ExchangeSessionFrame(uint8_t command, SocketHandle socket, std::span<const uint8_t> request,
                             std::span<uint8_t> reply, const TransportOptions& options,
                             size_t* replyLength);

}  // namespace vexo
