#pragma once

#include <cstdint>

#include "vexo_sdk/core/requests.h"

namespace vexo {

// Sends the read request of command (the identity, then the payload) and hands back the reply's
// data; a reply too short to carry the identity is malformed.
int32_t ExchangeRead(uint8_t command, const SocketSet& set, uint32_t destination,
                     const DSINFO& record, const ReadArgs& args, const TransportOptions& options);

// The datagram handler of one read command.
template <uint8_t Command>
int32_t ReadSetting(const SocketSet& set, uint32_t destination, const DSINFO& record,
                    const ReadArgs& args, const TransportOptions& options) {
  return ExchangeRead(Command, set, destination, record, args, options);
}

}  // namespace vexo
