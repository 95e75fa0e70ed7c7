#pragma once

// Frames and file layouts of the streamed transfers: upgrades, configuration streams, receive
// streams and banks. Pure functions on byte buffers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vexo {

constexpr size_t kStreamBlockSize = 256;
constexpr size_t kDrainPieceSize = 1024;
constexpr size_t kAnnouncementSize = 8;
constexpr size_t kReceiveStreamReplySize = 8;

constexpr size_t kBankCapacity = 0x8000;
constexpr size_t kBankRecordSize = 4 + kBankCapacity;
constexpr size_t kBankSendRequestSize = 12;
constexpr size_t kBankReceiveRequestSize = 16;
constexpr size_t kBankReceiveReplySize = 12;
constexpr uint32_t kBankProgressCode = 0x80000015u;

constexpr size_t kFsInfoSize = 48;

// {command, 1, 4, length}: a stream's first frame, its length big-endian.
std::array<uint8_t, kAnnouncementSize> BuildStreamAnnouncement(uint8_t command, uint32_t length);

// The total size announced in the reply to a receive-stream request, when the reply is whole.
std::optional<uint32_t> ParseReceiveStreamReply(std::span<const uint8_t> reply);

// Percentage of done in total, cut down to a multiple of ten when asked; 100 when total is 0.
int32_t SharePercent(uint64_t done, uint64_t total, bool inTens);

// ---- The combined image file ("*FRM") ----

constexpr size_t kImageMagicSize = 4;
constexpr size_t kImageHeaderSize = 96;
constexpr size_t kFirstDescriptorOffset = 64;
constexpr size_t kDescriptorSize = 16;
constexpr size_t kPartHeaderSize = 44;

struct ImagePart {
  uint16_t type;
  uint32_t offset;
  uint32_t length;
};

bool HasImageMagic(std::span<const uint8_t> start);
// Part 1 or 2 of a 96-byte image header.
ImagePart ParseImagePart(std::span<const uint8_t, kImageHeaderSize> header, int part);
// The upgrade command that carries a part type (1 to 3).
std::optional<uint8_t> UpgradeCommandOfPart(uint16_t type);
// The share of a part in the whole timeout: timeout x part / (part + other). With two empty
// parts there is nothing to share and the whole timeout stays.
int32_t TimeoutShare(int32_t timeoutMs, uint32_t partLength, uint32_t otherLength);

// What dsc_Upgrade_WebKernel sends, judged from the device's file-system information.
enum class WebKernelPlan { BothParts, SecondPartOnly, Refuse };

// True when the device reports a file system other than the stock one, so that its kernel part
// must be compared with the image's before anything is sent.
bool RunsOwnFileSystem(const uint8_t* fsinfo);
// Compares the device's file-system information with the first 44 bytes of part 1 (whose value
// at 40 is taken as part 1's length).
WebKernelPlan PlanWebKernel(std::span<const uint8_t, kFsInfoSize> fsinfo,
                            std::span<const uint8_t, kPartHeaderSize> partHeader,
                            uint32_t partLength);

// ---- Banks ----

// {20, 1, 8}, the data length big-endian, then the 4 selector bytes (the value as it stands in
// memory, or the bank and three zero bytes).
std::array<uint8_t, kBankSendRequestSize> BuildBankSendRequest(
    uint32_t length, std::span<const uint8_t, 4> selector);
bool IsBankSendReply(std::span<const uint8_t> reply);

// {21, 1, 12} and the 12 bytes of the request's payload.
std::array<uint8_t, kBankReceiveRequestSize> BuildBankReceiveRequest(
    std::span<const uint8_t, 12> payload);
// The announced data size of a bank reply, when the reply is usable.
std::optional<uint32_t> ParseBankReceiveReply(std::span<const uint8_t> reply);

}  // namespace vexo
