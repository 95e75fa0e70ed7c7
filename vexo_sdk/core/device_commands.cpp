/*
 * Runs the identify and locate device commands. Each builds its request from the frame helpers,
 * exchanges one datagram with the destination through ExchangeDatagram, and returns the internal
 * result. Identify also reads the device's answer. Empty identity fields and the reported address
 * in the caller's record are filled from that answer. A set field that differs from it makes the
 * call fail.
 */
#include <algorithm>
#include <array>
#include <cstring>

#include "vexo_sdk/core/command_codes.h"
#include "vexo_sdk/core/command_handlers.h"
#include "vexo_sdk/core/frames.h"
#include "vexo_sdk/core/result_codes.h"

namespace vexo {

namespace {

bool AllZero(const uint8_t* bytes, size_t count) {
  return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
}

// A zero field is taken from the device; a set one must agree with it.
template <size_t N>
bool TakeOrMatch(uint8_t (&field)[N], const std::array<uint8_t, N>& fromDevice) {
  // Example: a ModelId of {0,0} takes the device's two bytes and succeeds; {0x12,0x34} against the
  // device's {0x12,0x35} fails and leaves the field as it was.
  if (AllZero(field, N)) {
    std::memcpy(field, fromDevice.data(), N);
    return true;
  }
  return std::memcmp(field, fromDevice.data(), N) == 0;
}

}  // namespace

int32_t IdentifyDevice(const SocketSet& set, uint32_t destination, const DSINFO&,
                       const IdentifyArgs& args, const TransportOptions& options) {
  // The record written is args.callerRecord, not the DSINFO parameter.
  DSINFO& record = args.callerRecord;
  const std::vector<uint8_t> request = BuildIdentifyRequest();
  std::array<uint8_t, kDeviceReplySize> reply{};
  ReceivedDatagram received;
  const int32_t result =
      ExchangeDatagram(kUdpSearch, set, destination, request, reply, options, &received);
  if (result != kInternalSuccess) return result;
  // Only the bytes actually received are parsed, so an answer shorter than 24 bytes is malformed
  // instead of being read from the zeroed rest of the buffer.
  const auto device = ParseDeviceReply(std::span(reply).first(received.length));
  if (!device) return kInternalMalformed;

  // The fields are checked in this order; when a later one contradicts, fields taken before it
  // stay written in the record.
  if (!TakeOrMatch(record.DeviceClass, device->deviceClass)) return kInternalContradicts;
  if (!TakeOrMatch(record.ModelId, device->modelId)) return kInternalContradicts;
  if (!TakeOrMatch(record.Mac, device->mac)) return kInternalContradicts;
  // A nonzero ReportedAddress is kept without being compared with the device's address.
  if (record.ReportedAddress == 0) record.ReportedAddress = device->address;
  return kInternalSuccess;
}

int32_t LocateDevice(const SocketSet& set, uint32_t destination, const DSINFO& record,
                     const LocateArgs& args, const TransportOptions& options) {
  const std::vector<uint8_t> request = BuildLocateRequest(record, args.value);
  std::array<uint8_t, 20> reply{};
  ReceivedDatagram received;
  // Only the exchange's result is returned; the contents of the 20-byte reply are not examined.
  return ExchangeDatagram(kUdpLocate, set, destination, request, reply, options, &received);
}

}  // namespace vexo
