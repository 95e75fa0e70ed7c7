/*
 * Encodes and decodes the device protocol's frames. Datagram requests carry an 8-byte header with
 * the command in byte 0 and the big-endian total length in bytes 2 and 3. Device requests put the
 * target's 12-byte identity block ahead of their payload. Datagram replies are matched by command
 * plus 0x80 and a sequence value. Session frames have a 4-byte header: command, a status byte, and
 * the big-endian payload length. A session reply is checked for command and length before its
 * status byte is mapped to an internal result.
 */
#include "vexo_sdk/core/frames.h"

#include <algorithm>
#include <cstring>

#include "vexo_sdk/core/byte_order.h"
#include "vexo_sdk/core/command_codes.h"
#include "vexo_sdk/core/result_codes.h"

namespace vexo {

IdentityBlock IdentityOf(const DSINFO& record) {
  // Layout: DeviceClass in bytes 0 to 3, ModelId in 4 and 5, Mac in 6 to 11, copied as raw bytes.
  IdentityBlock block;
  std::memcpy(block.data(), record.DeviceClass, 4);
  std::memcpy(block.data() + 4, record.ModelId, 2);
  std::memcpy(block.data() + 6, record.Mac, 6);
  return block;
}

std::vector<uint8_t> BuildDatagramRequest(uint8_t command, std::span<const uint8_t> body) {
  std::vector<uint8_t> request(kDatagramHeaderSize + body.size(), 0);
  request[0] = command;
  // The length counts the header too. For example, a 12-byte body gives a total of 20, stored as
  // 00 14. Bytes 1 and 4 to 7 are left zero here.
  PutBigEndian16(&request[2], static_cast<uint16_t>(request.size()));
  std::copy(body.begin(), body.end(), request.begin() + kDatagramHeaderSize);
  return request;
}

std::vector<uint8_t> BuildDeviceRequest(uint8_t command, const DSINFO& target,
                                        std::span<const uint8_t> payload) {
  std::vector<uint8_t> body(kIdentityBlockSize + payload.size());
  const IdentityBlock identity = IdentityOf(target);
  std::copy(identity.begin(), identity.end(), body.begin());
  std::copy(payload.begin(), payload.end(), body.begin() + kIdentityBlockSize);
  return BuildDatagramRequest(command, body);
}

std::vector<uint8_t> BuildIdentifyRequest() {
  // An empty body gives an 8-byte request whose length field is 8.
  return BuildDatagramRequest(kUdpSearch, {});
}

std::vector<uint8_t> BuildSearchRequest(std::span<const IdentityBlock> alreadyFound) {
  // Example: 300 devices found gives 256 listed, a body of 3072 bytes and a request of 3080 bytes.
  const size_t listed = std::min(alreadyFound.size(), kMaxListedDevices);
  std::vector<uint8_t> body;
  body.reserve(listed * kIdentityBlockSize);
  for (size_t i = 0; i < listed; ++i)
    body.insert(body.end(), alreadyFound[i].begin(), alreadyFound[i].end());
  return BuildDatagramRequest(kUdpSearch, body);
}

std::vector<uint8_t> BuildLocateRequest(const DSINFO& target, uint16_t value) {
  uint8_t payload[2];
  // The payload value is little-endian, unlike the big-endian header length: 0x0102 is sent as 02
  // 01.
  PutLittleEndian16(payload, value);
  return BuildDeviceRequest(kUdpLocate, target, payload);
}

bool IsMatchingDatagramReply(std::span<const uint8_t> datagram, uint8_t command,
                             uint32_t sequence) {
  // Shorter datagrams cannot carry a header; they are dropped like any foreign datagram.
  if (datagram.size() < kDatagramHeaderSize) return false;
  uint32_t replySequence;
  // Copied without byte-order conversion, so the four bytes are compared in host order.
  std::memcpy(&replySequence, &datagram[4], sizeof replySequence);
  // The cast wraps in 8 bits. A command 0x20 expects 0xA0, and 0x90 expects 0x10. Byte 1 must be
  // zero.
  return datagram[0] == static_cast<uint8_t>(command + 0x80) && datagram[1] == 0 &&
         replySequence == sequence;
}

std::optional<DeviceReply> ParseDeviceReply(std::span<const uint8_t> reply) {
  // The answer's fields sit at the same offsets as the identity block in a device request,
  // starting at byte 8. The address in bytes 20 to 23 is kept in network order.
  if (reply.size() < kDeviceReplySize) return std::nullopt;
  DeviceReply parsed;
  std::memcpy(parsed.deviceClass.data(), &reply[8], 4);
  std::memcpy(parsed.modelId.data(), &reply[12], 2);
  std::memcpy(parsed.mac.data(), &reply[14], 6);
  std::memcpy(&parsed.address, &reply[20], 4);
  return parsed;
}

std::vector<uint8_t> BuildSessionFrame(uint8_t command, std::span<const uint8_t> payload) {
  std::vector<uint8_t> frame(kSessionHeaderSize + payload.size());
  frame[0] = command;
  // Requests carry 1 in byte 1; in replies this byte holds the status that DecodeSessionStatus
  // reads.
  frame[1] = 1;
  // Unlike the datagram header, this length counts only the payload: 16 payload bytes give 00 10.
  PutBigEndian16(&frame[2], static_cast<uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), frame.begin() + kSessionHeaderSize);
  return frame;
}

int32_t DecodeSessionStatus(uint8_t command, uint8_t status) {
  switch (status) {
    case 0x01:
      return kInternalSuccess;
    // Status 0 means success only for the listed commands; for any other command it is malformed.
    case 0x00:
      // These commands report success with status 0.
      switch (command) {
        case kSessionUnexported:
        case kSessionUpgradeKernel:
        case kSessionUpgradeFile:
        case kSessionUpgradeApplication:
        case kSessionSendConfiguration:
        case kSessionReceiveConfiguration:
        case kSessionReceiveLog:
          return kInternalSuccess;
        default:
          return kInternalMalformed;
      }
    case 0xFB:
      return kInternalStatusRefused;
    case 0xFC:
    case 0xFF:
      return kInternalStatusFailed;
    case 0xFD:
      // 0xFD is the device's own report and maps to the same result as no reply at all.
      return kInternalNoReply;
    case 0xFE:
      return kInternalStatusRejected;
    default:
      return kInternalMalformed;
  }
}

int32_t CheckSessionReply(uint8_t command, std::span<const uint8_t> reply) {
  // A session reply must echo the command unchanged, with no 0x80 added. Its length field must
  // equal the bytes after the header. For example, a 10-byte reply needs a length field of 6.
  if (reply.size() < kSessionHeaderSize || reply[0] != command ||
      GetBigEndian16(&reply[2]) != reply.size() - kSessionHeaderSize)
    return kInternalMalformed;
  return DecodeSessionStatus(command, reply[1]);
}

}  // namespace vexo
