/*
 * Runs one read over the datagram channel: the request is built from command, device record and
 * payload, then exchanged. The reply's bytes after the identity header are copied into the
 * caller's data, along with their count.
 */
#include "vexo_sdk/ops/get_exchange.h"

#include <algorithm>
#include <vector>

#include "vexo_sdk/core/frames.h"
#include "vexo_sdk/core/result_codes.h"

namespace vexo {

int32_t ExchangeRead(uint8_t command, const SocketSet& set, uint32_t destination,
                     const DSINFO& record, const ReadArgs& args, const TransportOptions& options) {
  const std::vector<uint8_t> request = BuildDeviceRequest(command, record, args.payload);
  std::vector<uint8_t> reply(kDevicePayloadOffset + args.data.size());
  ReceivedDatagram received;
  const int32_t result =
      ExchangeDatagram(command, set, destination, request, reply, options, &received);
  if (result != kInternalSuccess) return result;
  // Checked before the subtraction below, which would otherwise wrap.
  if (received.length < kDevicePayloadOffset) return kInternalMalformed;
  const size_t length = received.length - kDevicePayloadOffset;
  std::copy_n(reply.begin() + kDevicePayloadOffset, length, args.data.begin());
  *args.dataLength = length;
  return kInternalSuccess;
}

}  // namespace vexo
