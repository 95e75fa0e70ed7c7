/*
 * Builds and parses the fixed frames of streams, upgrades and bank transfers, and reads image and
 * file-system headers. Frame headers and sizes are big-endian, while image descriptors and
 * file-system values are little-endian, hence the two pairs of helpers. It also computes progress
 * percentages, per-part timeout shares and the plan for a web kernel upgrade, by comparing the
 * device's file-system info with a part header.
 */
#include "vexo_sdk/ops/stream_frames.h"

#include <algorithm>
#include <cstring>

#include "vexo_sdk/core/byte_order.h"
#include "vexo_sdk/core/command_codes.h"
#include "vexo_sdk/core/frames.h"

namespace vexo {

namespace {

constexpr uint8_t kRequestMarker = 1;
constexpr uint8_t kBankSendOk = 1;
constexpr uint8_t kBankReceiveOk = 0;
// An upgrade image must begin with these four bytes.
constexpr char kImageMagic[kImageMagicSize] = {'*', 'F', 'R', 'M'};
constexpr char kStockFileSystem[] = "Kelv File System for Tabor";
// The length leaves out the terminating NUL, so only the characters are compared.
constexpr size_t kStockFileSystemLength = sizeof kStockFileSystem - 1;
constexpr size_t kFsNameOffset = 4;
constexpr size_t kFsNameSize = 32;
constexpr size_t kFsValuesOffset = 36;
constexpr size_t kPartValuesOffset = 32;
constexpr size_t kPartLengthOffset = 40;

void PutBigEndian32(uint8_t* at, uint32_t value) {
  PutBigEndian16(at, static_cast<uint16_t>(value >> 16));
  PutBigEndian16(at + 2, static_cast<uint16_t>(value));
}

uint32_t GetBigEndian32(const uint8_t* at) {
  return static_cast<uint32_t>(GetBigEndian16(at)) << 16 | GetBigEndian16(at + 2);
}

// Image descriptors and file-system values are in the device's (little-endian) order.
uint32_t GetLittleEndian32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

void PutLittleEndian32(uint8_t* at, uint32_t value) {
  PutLittleEndian16(at, static_cast<uint16_t>(value));
  PutLittleEndian16(at + 2, static_cast<uint16_t>(value >> 16));
}

}  // namespace

std::array<uint8_t, kAnnouncementSize> BuildStreamAnnouncement(uint8_t command, uint32_t length) {
  // Header of command, marker and length 4, then the stream length big-endian at offset 4.
  std::array<uint8_t, kAnnouncementSize> frame{command, kRequestMarker};
  PutBigEndian16(&frame[2], 4);
  PutBigEndian32(&frame[4], length);
  return frame;
}

std::optional<uint32_t> ParseReceiveStreamReply(std::span<const uint8_t> reply) {
  if (reply.size() != kReceiveStreamReplySize) return std::nullopt;
  return GetBigEndian32(&reply[4]);
}

int32_t SharePercent(uint64_t done, uint64_t total, bool inTens) {
  // A zero total reports 100 instead of dividing by zero; done * 100 is computed in 64 bits.
  // Example: 37 of 100 gives 37, or 30 in tens.
  if (total == 0 || done >= total) return 100;
  const auto percent = static_cast<int32_t>(done * 100 / total);
  return inTens ? percent / 10 * 10 : percent;
}

bool HasImageMagic(std::span<const uint8_t> start) {
  return start.size() >= kImageMagicSize &&
         std::memcmp(start.data(), kImageMagic, kImageMagicSize) == 0;
}

ImagePart ParseImagePart(std::span<const uint8_t, kImageHeaderSize> header, int part) {
  // Parts are numbered from 1; part n's descriptor starts at kFirstDescriptorOffset + (n - 1) *
  // kDescriptorSize.
  const uint8_t* descriptor =
      header.data() + kFirstDescriptorOffset + static_cast<size_t>(part - 1) * kDescriptorSize;
  // The type is the low 16 bits of the first word, followed by two words at offsets 4 and 8.
  return {static_cast<uint16_t>(GetLittleEndian32(descriptor)), GetLittleEndian32(descriptor + 4),
          GetLittleEndian32(descriptor + 8)};
}

std::optional<uint8_t> UpgradeCommandOfPart(uint16_t type) {
  static constexpr uint8_t kCommands[] = {kSessionUpgradeKernel, kSessionUpgradeFile,
                                          kSessionUpgradeApplication};
  // Types 1, 2 and 3 map to the kernel, file and application commands; any other type has no
  // command.
  if (type < 1 || type > std::size(kCommands)) return std::nullopt;
  return kCommands[type - 1];
}

int32_t TimeoutShare(int32_t timeoutMs, uint32_t partLength, uint32_t otherLength) {
  // Example: a 60000 ms timeout with a 300-byte part and 100 other bytes gives 45000 ms; 64-bit
  // math keeps the product from overflowing.
  const uint64_t total = uint64_t{partLength} + otherLength;
  if (total == 0) return timeoutMs;
  return static_cast<int32_t>(int64_t{timeoutMs} * int64_t{partLength} /
                              static_cast<int64_t>(total));
}

bool RunsOwnFileSystem(const uint8_t* fsinfo) {
  // True only when fsinfo is given, its first byte is nonzero, and its name at offset 4 differs
  // from the stock name.
  return fsinfo && fsinfo[0] != 0 &&
         std::memcmp(fsinfo + kFsNameOffset, kStockFileSystem, kStockFileSystemLength) != 0;
}

WebKernelPlan PlanWebKernel(std::span<const uint8_t, kFsInfoSize> fsinfo,
                            std::span<const uint8_t, kPartHeaderSize> partHeader,
                            uint32_t partLength) {
  std::array<uint8_t, kPartHeaderSize> header;
  std::copy(partHeader.begin(), partHeader.end(), header.begin());
  // The header's length field is replaced with the actual part length, so the comparison below
  // uses the real length.
  PutLittleEndian32(&header[kPartLengthOffset], partLength);
  // 32 bytes of the name at fsinfo offset 4 are compared with the header's first 32 bytes; any
  // difference refuses the upgrade.
  if (std::memcmp(fsinfo.data() + kFsNameOffset, header.data(), kFsNameSize) != 0)
    return WebKernelPlan::Refuse;
  // If fsinfo's values from offset 36 match the header from offset 32 to its end, the patched
  // length included, only the second part is sent.
  const bool held = std::memcmp(fsinfo.data() + kFsValuesOffset, &header[kPartValuesOffset],
                                kPartHeaderSize - kPartValuesOffset) == 0;
  return held ? WebKernelPlan::SecondPartOnly : WebKernelPlan::BothParts;
}

std::array<uint8_t, kBankSendRequestSize> BuildBankSendRequest(
    uint32_t length, std::span<const uint8_t, 4> selector) {
  std::array<uint8_t, kBankSendRequestSize> frame{kSessionBankSend, kRequestMarker};
  // The length field counts the bytes after the header.
  PutBigEndian16(&frame[2], kBankSendRequestSize - kSessionHeaderSize);
  PutBigEndian32(&frame[4], length);
  // The 4-byte selector follows the 32-bit length at offset 8.
  std::copy(selector.begin(), selector.end(), frame.begin() + 8);
  return frame;
}

bool IsBankSendReply(std::span<const uint8_t> reply) {
  // Accepted only as a bare header with send status 1.
  return reply.size() == kSessionHeaderSize && reply[0] == kSessionBankSend &&
         reply[1] == kBankSendOk && GetBigEndian16(&reply[2]) == 0;
}

std::array<uint8_t, kBankReceiveRequestSize> BuildBankReceiveRequest(
    std::span<const uint8_t, 12> payload) {
  std::array<uint8_t, kBankReceiveRequestSize> frame{kSessionBankReceive, kRequestMarker};
  // The length field is the 12-byte payload size.
  PutBigEndian16(&frame[2], static_cast<uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), frame.begin() + kSessionHeaderSize);
  return frame;
}

std::optional<uint32_t> ParseBankReceiveReply(std::span<const uint8_t> reply) {
  // Without all 12 bytes the size is missing.
  if (reply.size() != kBankReceiveReplySize || reply[0] != kSessionBankReceive ||
      reply[1] != kBankReceiveOk || GetBigEndian16(&reply[2]) != reply.size() - kSessionHeaderSize)
    return std::nullopt;
  // The size is read from offset 8; bytes 4–7 are not read. Receive status 0 means success, unlike
  // the send reply's 1.
  return GetBigEndian32(&reply[8]);
}

}  // namespace vexo
