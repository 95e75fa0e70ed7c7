/*
 * Answers the session frames of stream commands for one simulated device and feeds it the raw
 * bytes that follow them. AnswerStreamFrame reads the command byte and checks the payload length.
 * Upload commands (upgrades, configuration sends, bank writes) load the connection's StreamIntake
 * with the announced length. TakeStreamData then moves bytes from the front of the input into the
 * last ReceivedStream or the bank buffer until nothing remains, and complete stores the data and
 * yields the final reply. Receive commands answer at once. Both functions share StreamState, and
 * TakeStreamData only acts on an intake that AnswerStreamFrame opened.
 */
#include "tools/ds-sim/stream_rows.h"

#include <algorithm>

namespace dssim {
namespace {

// The payload starts after a 4-byte frame header whose first byte is the command, so a frame must
// hold at least the header.
constexpr size_t kHeaderSize = 4;
constexpr uint8_t kOk = 0x01;
// Bank reads succeed with 0x00 while every other command succeeds with 0x01.
constexpr uint8_t kBankReadOk = 0x00;
constexpr uint8_t kBadRequest = 0xFF;

enum : uint8_t {
  kUpgradeKernel = 5,
  kUpgradeFile = 6,
  kUpgradeApplication = 8,
  kSendConfiguration = 11,
  kReceiveConfiguration = 12,
  kReceiveLog = 13,
  kBankWrite = 20,
  kBankRead = 21,
  kChangeFirmware = 24,
  kEraseBank = 29,
  kSendConfigurationNoErase = 30,
  kClearLog = 84,
};

// Big-endian read of four bytes at the offset, for example 00 00 01 00 gives 256; callers check
// the length first.
uint32_t be32(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
         static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// Little-endian read, used only for the bank-read offset: 00 01 00 00 gives 256.
uint32_t le32(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at + 3]) << 24 | static_cast<uint32_t>(bytes[at + 2]) << 16 |
         static_cast<uint32_t>(bytes[at + 1]) << 8 | bytes[at];
}

// Inverse of be32: 256 becomes 00 00 01 00.
StreamBytes be32Bytes(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

bool upgradeCommand(uint8_t command) {
  return command == kUpgradeKernel || command == kUpgradeFile || command == kUpgradeApplication;
}

bool configurationCommand(uint8_t command) {
  return command == kSendConfiguration || command == kSendConfigurationNoErase;
}

// The end of a stream or bank write: the data go where the command says.
std::vector<StreamAnswer> complete(StreamState& state, const StreamIntake& intake) {
  // operator[] creates the bank or replaces all of its old contents.
  if (intake.command == kBankWrite) {
    state.banks[intake.bank] = intake.bankData;
  } else if (intake.command == kSendConfiguration) {
    // Relies on AnswerStreamFrame having pushed a ReceivedStream for this intake, so received is
    // not empty here.
    state.configuration = state.received.back().data;
  } else if (intake.command == kSendConfigurationNoErase) {
    // Overwrites from the front and grows only when needed. A 10-byte configuration given 4 bytes
    // keeps its last 6; given 12 bytes it grows to 12.
    const StreamBytes& data = state.received.back().data;
    if (state.configuration.size() < data.size()) state.configuration.resize(data.size());
    std::copy(data.begin(), data.end(), state.configuration.begin());
  }
  // The data are stored even when the reply is held back.
  if (state.faults.holdFinalReply) return {};
  return {{intake.command, kOk, {}, {}}};
}

// A receive stream or bank read: the announced size, then the data.
StreamBytes served(const StreamState& state, StreamBytes data, uint32_t* size) {
  *size = state.faults.announcedSize.value_or(static_cast<uint32_t>(data.size()));
  // The fault can announce more than exists, but data are cut and never padded. With 100 bytes,
  // announcing 40 sends 40, and announcing 200 still sends 100.
  if (data.size() > *size) data.resize(*size);
  return data;
}

}  // namespace

std::optional<std::vector<StreamAnswer>> AnswerStreamFrame(StreamState& state, StreamIntake& intake,
                                                           std::span<const uint8_t> frame) {
  const uint8_t command = frame[0];
  const std::span<const uint8_t> payload = frame.subspan(kHeaderSize);
  const StreamAnswer bad{command, kBadRequest, {}, {}};

  // The payload must be exactly the 4-byte big-endian length.
  if (upgradeCommand(command) || configurationCommand(command)) {
    if (payload.size() != 4) return std::vector{bad};
    // Replaces any earlier intake of this connection.
    intake = {command, be32(payload, 0), 0, {}};
    state.received.push_back({command, intake.remaining, {}});
    std::vector<StreamAnswer> answers;
    // Only upgrades confirm the announcement.
    if (upgradeCommand(command)) answers.push_back({command, kOk, {}, {}});
    // A zero-length announcement completes at once. An upgrade then yields both the confirmation
    // and the final OK, unless the final one is held.
    if (!intake.open()) {
      auto end = complete(state, intake);
      answers.insert(answers.end(), end.begin(), end.end());
    }
    return answers;
  }
  switch (command) {
    case kReceiveConfiguration:
    case kReceiveLog: {
      // The answer's payload is the 4-byte size, and the data follow as the raw trailer.
      if (!payload.empty()) return std::vector{bad};
      uint32_t size = 0;
      StreamBytes data =
          served(state, command == kReceiveLog ? state.log : state.configuration, &size);
      return std::vector<StreamAnswer>{{command, kOk, be32Bytes(size), std::move(data)}};
    }
    case kBankWrite: {
      // Length in bytes 0 to 3, bank in byte 4; bytes 5 to 7 are not read. No ReceivedStream is
      // recorded for bank writes.
      if (payload.size() != 8) return std::vector{bad};
      intake = {command, be32(payload, 0), payload[4], {}};
      if (intake.open()) return std::vector<StreamAnswer>{};
      // A zero-length write stores an empty bank at once.
      return complete(state, intake);
    }
    case kBankRead: {
      // Bank in byte 0, little-endian offset in bytes 4 to 7, big-endian length in bytes 8 to 11.
      if (payload.size() != 12) return std::vector{bad};
      // A missing bank still succeeds, with size 0 unless the size fault is set.
      const auto found = state.banks.find(payload[0]);
      StreamBytes data;
      if (found != state.banks.end()) {
        // The offset is clamped to the bank size, and a wanted length of 0 means up to the end.
        // For a 100-byte bank with offset 90, wanted 20 or 0 both give 10 bytes.
        const size_t offset = std::min<size_t>(le32(payload, 4), found->second.size());
        const uint32_t wanted = be32(payload, 8);
        const size_t length =
            std::min<size_t>(found->second.size() - offset, wanted ? wanted : found->second.size());
        data.assign(found->second.begin() + static_cast<ptrdiff_t>(offset),
                    found->second.begin() + static_cast<ptrdiff_t>(offset + length));
      }
      uint32_t size = 0;
      data = served(state, std::move(data), &size);
      // 8-byte payload: four zero bytes, then the big-endian size.
      StreamBytes head(4);
      const StreamBytes sizeBytes = be32Bytes(size);
      head.insert(head.end(), sizeBytes.begin(), sizeBytes.end());
      return std::vector<StreamAnswer>{{command, kBankReadOk, std::move(head), std::move(data)}};
    }
    case kChangeFirmware:
      if (payload.size() != 17) return std::vector{bad};
      state.firmwareChanges.emplace_back(payload.begin(), payload.end());
      return std::vector<StreamAnswer>{{command, kOk, {}, {}}};
    case kEraseBank:
      if (payload.size() != 1) return std::vector{bad};
      // Erasing a missing bank is a no-op that still answers OK.
      state.banks.erase(payload[0]);
      return std::vector<StreamAnswer>{{command, kOk, {}, {}}};
    case kClearLog:
      if (!payload.empty()) return std::vector{bad};
      state.log.clear();
      return std::vector<StreamAnswer>{{command, kOk, {}, {}}};
    default:
      // Lets the caller handle the frame as some other command.
      return std::nullopt;
  }
}

std::vector<StreamAnswer> TakeStreamData(StreamState& state, StreamIntake& intake,
                                         StreamBytes& in) {
  // Does nothing when no intake is open or no bytes have arrived.
  if (!intake.open() || in.empty()) return {};
  // Takes no more than the stream still expects. With 10 remaining and 25 bytes in, 10 are taken
  // and 15 stay in the input for the next frame.
  const size_t taken = std::min<size_t>(intake.remaining, in.size());
  // Bank writes are buffered in the intake until complete; upgrade and configuration bytes go to
  // the last received stream.
  StreamBytes& target = intake.command == kBankWrite ? intake.bankData : state.received.back().data;
  target.insert(target.end(), in.begin(), in.begin() + static_cast<ptrdiff_t>(taken));
  in.erase(in.begin(), in.begin() + static_cast<ptrdiff_t>(taken));
  intake.remaining -= static_cast<uint32_t>(taken);
  // Only the byte that closes the stream produces an answer.
  return intake.open() ? std::vector<StreamAnswer>{} : complete(state, intake);
}

}  // namespace dssim
