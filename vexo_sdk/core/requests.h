#pragma once

#include <cstdint>
#include <span>

#include "datagram_transport.h"
#include "session_table.h"
#include "vexo_sdk.h"

namespace vexo {

// Operation-specific arguments: a value, or a pointer the handler knows the type of.
using ArgSlot = std::uintptr_t;

using DatagramHandler = int32_t (*)(const SocketSet& set, uint32_t destination,
                                    const DSINFO& record, ArgSlot first, ArgSlot second,
                                    const TransportOptions& options);
using SessionHandler = int32_t (*)(SocketHandle session, ArgSlot first, ArgSlot second,
                                   const TransportOptions& options);

struct DatagramCommand {
  uint16_t code;
  DatagramHandler handler;
};

struct SessionCommand {
  uint16_t code;
  SessionHandler handler;
};

// Searched in order; the first entry with the code wins.
std::span<const DatagramCommand> UdpCommandTable();
std::span<const SessionCommand> SessionCommandTable();

// The whole datagram operation on the record's device: its own socket, the temporary host
// entries for a device found by broadcast, the handler. A code without a handler succeeds
// without any exchange.
int32_t RunDeviceRequest(uint16_t code, const DSINFO& record, ArgSlot first, ArgSlot second,
                         const TransportOptions& options);

// The same over the logged-in session of the slot.
int32_t RunSessionRequest(uint16_t code, const SessionSlot& slot, ArgSlot first, ArgSlot second,
                          const TransportOptions& options);

}  // namespace vexo
