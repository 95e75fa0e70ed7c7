#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vexo_sdk/core/requests.h"

namespace vexo {

// One session frame of a setting: the request built from the payload, the reply's payload
// copied into args.reply. A reply longer than args.reply allows is malformed.
int32_t ExchangeSettingFrame(uint8_t command, SocketHandle session, const SettingFrameArgs& args,
                             const TransportOptions& options);

// The session table's handler of a setting command.
template <uint8_t Command>
int32_t SettingHandler(SocketHandle session, const SettingFrameArgs& args,
                       const TransportOptions& options) {
  return ExchangeSettingFrame(Command, session, args, options);
}

// ---- Rows of the change table ----

// An argument of an export after the handle: a number, or a caller's text or record.
struct ChangeArg {
  int32_t number = 0;
  const uint8_t* bytes = nullptr;
};

enum class Check : uint8_t {
  None,
  Present,           // the pointer is given
  Port,              // 0 to 16
  Interface,         // 255 or 0 to 64
  InterfaceNotZero,  // 255 or 1 to 64
  UnicastAddress,    // last octet 1 to 254
  TextAtMost,        // the text at offset low of the pointer has at most high characters
  Range,             // low to high
  DioChannels,       // this argument (first channel) and the next (count) fit channels 0 to 3
};

struct ArgCheck {
  Check kind = Check::None;
  uint8_t arg = 0;
  int32_t low = 0;
  int32_t high = 0;
};

enum class Put : uint8_t {
  End,
  Byte,     // low byte of the number
  Le16,     // low 16 bits of the number, low byte first
  Le32,     // the number, low byte first
  Address,  // an IPv4 address in network order, as passed
  Copy,     // width bytes of the record from offset from
  Text,     // the text at offset from, cut to width - 1 characters, NUL-padded to width
};

struct Field {
  Put kind = Put::End;
  uint8_t arg = 0;
  uint16_t at = 0;
  uint16_t from = 0;
  uint16_t width = 0;
};

constexpr size_t kMaxChecks = 4;
constexpr size_t kMaxFields = 10;

// A change member: its command, the checks of its arguments and where each goes in the payload.
// Bytes that no field names are sent as 0.
struct ChangeRow {
  uint8_t command;
  uint16_t size;
  std::array<ArgCheck, kMaxChecks> checks;
  std::array<Field, kMaxFields> fields;
};

// True when every pointer a check names is given.
bool PointersPresent(const ChangeRow& row, std::span<const ChangeArg> args);
// True when every other check passes; pointers must have been checked.
bool ValuesAcceptable(const ChangeRow& row, std::span<const ChangeArg> args);
// The payload of a row with checked arguments.
std::vector<uint8_t> BuildChangePayload(const ChangeRow& row, std::span<const ChangeArg> args);

// ---- Conversions ----

constexpr size_t kTimeRecordSize = 16;
using TimeRecord = std::array<uint8_t, kTimeRecordSize>;

// Calendar year and month 1 to 12 into the device's years since 1900 and months from 0; a year
// before 1901 and month 0 go as 0.
TimeRecord ToDeviceTime(const TimeRecord& calendar);

constexpr int32_t kTimeZoneCount = 70;
// Offset in seconds of a time-zone index 0 to 69.
int32_t TimeZoneOffset(int32_t index);

// Digital channels: first + count must lie in 0 to 4; channel first + k takes values[k].
bool DioChannelsAcceptable(int32_t first, int32_t count);
// Multi flag, first channel, count.
std::array<uint8_t, 3> DioRequestPrefix(int32_t first, int32_t count);
uint8_t PackDioBits(int32_t first, int32_t count, const int32_t* values);

// IP filter: 16 entries of 12 bytes, each in its own frame, then the enable frame.
constexpr size_t kIpFilterEntries = 16;
constexpr size_t kIpFilterEntrySize = 12;
constexpr size_t kIpFilterFrameSize = 4 + kIpFilterEntrySize;
std::vector<std::vector<uint8_t>> BuildIpFilterPayloads(uint8_t enable, const uint8_t* table);

// ---- Payloads with hidden secrets ----

constexpr size_t kMailAccountPayloadSize = 36;
constexpr size_t kMailFieldSize = 16;
std::vector<uint8_t> BuildMailAccountPayload(std::string_view account, std::string_view password,
                                             std::string_view loginPassword, uint32_t tick);
// Account and unhidden password of a command 97 reply, at most 15 characters each.
struct MailAccount {
  std::array<char, kMailFieldSize> account{};
  std::array<char, kMailFieldSize> password{};
};
MailAccount ParseMailAccountPayload(std::span<const uint8_t, kMailAccountPayloadSize> payload,
                                    std::string_view loginPassword);

constexpr size_t kPppRecordSize = 168;
constexpr size_t kPppPayloadSize = 176;
constexpr size_t kPppPortCountOffset = 2;
std::vector<uint8_t> BuildPppConfigPayload(uint8_t port, const uint8_t* record,
                                           std::string_view loginPassword, uint32_t tick);
// Fills a 168-byte record from a command 114 reply, the password unhidden with its tick.
void ParsePppConfigPayload(std::span<const uint8_t, kPppPayloadSize> payload,
                           std::string_view loginPassword, uint8_t* record);

constexpr size_t kPppAuthEntries = 16;
constexpr size_t kPppAuthFieldSize = 20;
constexpr size_t kPppAuthTableSize = 2 * kPppAuthEntries * kPppAuthFieldSize;
constexpr size_t kPppAuthPayloadSize = 8 + kPppAuthTableSize;
std::vector<uint8_t> BuildPppAuthPayload(uint8_t count, const uint8_t* table,
                                         std::string_view loginPassword, uint32_t tick);
// Copies at most 16 entries of a command 116 reply into the zero-filled table; returns how many.
uint8_t ParsePppAuthPayload(std::span<const uint8_t, kPppAuthPayloadSize> payload,
                            std::string_view loginPassword, uint8_t* table);

}  // namespace vexo
