#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexo_sdk/include/vexo_sdk.h"

namespace vexo {

constexpr uint16_t kDatagramPort = 4800;
constexpr uint16_t kSessionPort = 4900;

constexpr size_t kDatagramHeaderSize = 8;
constexpr size_t kIdentityBlockSize = 12;
constexpr size_t kDevicePayloadOffset = kDatagramHeaderSize + kIdentityBlockSize;
constexpr size_t kSessionHeaderSize = 4;
constexpr size_t kDeviceReplySize = 24;
constexpr size_t kMaxListedDevices = 256;

// DeviceClass, ModelId and Mac as they stand in the record: names one device in requests and in
// the search's duplicate check.
using IdentityBlock = std::array<uint8_t, kIdentityBlockSize>;

IdentityBlock IdentityOf(const DSINFO& record);

// Header with the total length, then the body.
std::vector<uint8_t> BuildDatagramRequest(uint8_t command, std::span<const uint8_t> body);

// Header, the target's identity at offset 8, the payload from offset 20.
std::vector<uint8_t> BuildDeviceRequest(uint8_t command, const DSINFO& target,
                                        std::span<const uint8_t> payload);

std::vector<uint8_t> BuildIdentifyRequest();

// Lists at most the first 256 devices already found, so that they stay quiet.
std::vector<uint8_t> BuildSearchRequest(std::span<const IdentityBlock> alreadyFound);

std::vector<uint8_t> BuildLocateRequest(const DSINFO& target, uint16_t value);

bool IsMatchingDatagramReply(std::span<const uint8_t> datagram, uint8_t command, uint32_t sequence);

// The identity and address a device gives in its answer to a search or identify request.
struct DeviceReply {
  std::array<uint8_t, 4> deviceClass;
  std::array<uint8_t, 2> modelId;
  std::array<uint8_t, 6> mac;
  uint32_t address;  // network order
};

std::optional<DeviceReply> ParseDeviceReply(std::span<const uint8_t> reply);

std::vector<uint8_t> BuildSessionFrame(uint8_t command, std::span<const uint8_t> payload);

// Internal result of a session reply's status byte.
int32_t DecodeSessionStatus(uint8_t command, uint8_t status);

// Internal result of one received session reply: malformed unless command and length agree,
// else the decoded status.
int32_t CheckSessionReply(uint8_t command, std::span<const uint8_t> reply);

}  // namespace vexo
