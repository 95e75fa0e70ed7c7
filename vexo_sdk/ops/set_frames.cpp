/*
 * Builds and parses the payloads of setting frames and exchanges them on a session. A ChangeRow
 * drives generic changes: PointersPresent and then ValuesAcceptable vet a ChangeArg list against
 * the row's checks, and BuildChangePayload writes each argument into a zeroed payload of row.size
 * bytes at its field's offset. The mail and PPP payloads carry a 32-bit tick beside their fields
 * and mask passwords with SecretMask of the login password and that tick, so each parser reads the
 * tick back out of the payload to rebuild the same mask. The other helpers turn time records,
 * time-zone indexes, digital channel masks and IP filter tables into the device's form.
 */
#include "vexo_sdk/ops/set_frames.h"

#include <algorithm>
#include <cstring>

#include "vexo_sdk/core/frames.h"
#include "vexo_sdk/core/result_codes.h"
#include "vexo_sdk/core/session_transport.h"
#include "vexo_sdk/ops/secrets.h"

namespace vexo {

namespace {

// Keeps only the low 16 bits of value, low byte first; 0x12345 is written as 0x45, 0x23.
void PutLe16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// Two little-endian halves, so 0x11223344 is written as 44 33 22 11.
void PutLe32(uint8_t* at, uint32_t value) {
  PutLe16(at, value);
  PutLe16(at + 2, value >> 16);
}

uint16_t GetLe16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}

// Inverse of PutLe32: bytes 44 33 22 11 read back as 0x11223344.
uint32_t GetLe32(const uint8_t* at) {
  return GetLe16(at) | static_cast<uint32_t>(GetLe16(at + 2)) << 16;
}

// A text of a caller's field, never read past the field.
std::string_view TextIn(const uint8_t* field, size_t width) {
  // strnlen stops at the first NUL or at width, whichever comes first, so a field without a
  // terminator gives exactly width characters.
  const auto* chars = reinterpret_cast<const char*>(field);
  return {chars, strnlen(chars, width)};
}

// 255 is accepted on its own, apart from the lowest to 64 range.
bool IsInterface(int32_t value, int32_t lowest) {
  return value == 255 || (value >= lowest && value <= 64);
}

// None and Present pass here because pointers were already checked by PointersPresent; only value
// rules are tested.
bool Passes(const ArgCheck& check, std::span<const ChangeArg> args) {
  const ChangeArg& arg = args[check.arg];
  switch (check.kind) {
    case Check::None:
    case Check::Present:
      return true;
    case Check::Port:
      return arg.number >= 0 && arg.number <= 16;
    case Check::Interface:
      return IsInterface(arg.number, 0);
    case Check::InterfaceNotZero:
      return IsInterface(arg.number, 1);
    case Check::UnicastAddress: {
      // The value is read as unsigned and must lie strictly between 0x00FFFFFF and 0xFF000000.
      const auto address = static_cast<uint32_t>(arg.number);
      return address > 0x00FFFFFFu && address < 0xFF000000u;
    }
    case Check::TextAtMost:
      // Reads up to high + 1 characters from offset low, so a text longer than high measures high
      // + 1 and fails; with high 15, a 20-character text measures 16.
      return TextIn(arg.bytes + check.low, static_cast<size_t>(check.high) + 1).size() <=
             static_cast<size_t>(check.high);
    case Check::Range:
      return arg.number >= check.low && arg.number <= check.high;
    case Check::DioChannels:
      // The count is read from the argument after this one, so the argument list must hold it.
      return DioChannelsAcceptable(arg.number, args[check.arg + 1u].number);
  }
  // Reached only by a kind outside the enumeration.
  return false;
}

// A password field of the PPP payloads: at most 19 characters, padded and masked.
void PutHiddenPppPassword(uint8_t* field, const uint8_t* password, const Md5& mask) {
  // The field is kPppAuthFieldSize bytes; the text is cut one short of that, padded, and the whole
  // field, padding included, is masked.
  const std::span<uint8_t> hidden(field, kPppAuthFieldSize);
  PutPaddedText(hidden, TextIn(password, kPppAuthFieldSize - 1));
  ApplyMask(hidden, mask);
}

void PutTick(uint8_t* at, uint32_t tick) {
  PutLe32(at, tick);
}

}  // namespace

int32_t ExchangeSettingFrame(uint8_t command, SocketHandle session, const SettingFrameArgs& args,
                             const TransportOptions& options) {
  const std::vector<uint8_t> request = BuildSessionFrame(command, args.payload);
  // The reply buffer holds one header plus args.reply's size, so the reply payload can never be
  // larger than args.reply.
  std::vector<uint8_t> reply(kSessionHeaderSize + args.reply.size());
  size_t length = 0;
  const int32_t result = ExchangeSessionFrame(command, session, request, reply, options, &length);
  if (result != kInternalSuccess) return result;
  // length counts the received header, which is stripped before the payload is copied to the
  // caller.
  const size_t payloadLength = length - kSessionHeaderSize;
  std::copy_n(reply.begin() + kSessionHeaderSize, payloadLength, args.reply.begin());
  // replyLength is optional; a null pointer skips reporting the length.
  if (args.replyLength) *args.replyLength = payloadLength;
  return kInternalSuccess;
}

bool PointersPresent(const ChangeRow& row, std::span<const ChangeArg> args) {
  // Only Present and TextAtMost checks need a pointer; every other kind passes here whatever bytes
  // holds.
  return std::all_of(row.checks.begin(), row.checks.end(), [args](const ArgCheck& check) {
    return (check.kind != Check::Present && check.kind != Check::TextAtMost) ||
           args[check.arg].bytes != nullptr;
  });
}

bool ValuesAcceptable(const ChangeRow& row, std::span<const ChangeArg> args) {
  return std::all_of(row.checks.begin(), row.checks.end(), [args](const ArgCheck& check) {
    // Present checks pass here again through Passes, so this call must come after PointersPresent.
    return check.kind == Check::None || Passes(check, args);
  });
}

std::vector<uint8_t> BuildChangePayload(const ChangeRow& row, std::span<const ChangeArg> args) {
  // Zero-initialized, so bytes no field names go out as 0.
  std::vector<uint8_t> payload(row.size);
  for (const Field& field : row.fields) {
    // A default Field has kind End, so the unused slots of a row's fields array end the loop.
    if (field.kind == Put::End) break;
    const ChangeArg& arg = args[field.arg];
    uint8_t* at = payload.data() + field.at;
    // Negative numbers keep their two's-complement bits; -1 written as Le16 gives FF FF.
    const auto number = static_cast<uint32_t>(arg.number);
    switch (field.kind) {
      case Put::End:
        break;
      case Put::Byte:
        *at = static_cast<uint8_t>(number);
        break;
      case Put::Le16:
        PutLe16(at, number);
        break;
      case Put::Le32:
        PutLe32(at, number);
        break;
      case Put::Address:
        // Copies the four bytes of number as they lie in memory, so an address already in network
        // order goes out as passed.
        std::memcpy(at, &number, sizeof number);
        break;
      case Put::Copy:
        // The caller's record must hold at least from + width bytes.
        std::memcpy(at, arg.bytes + field.from, field.width);
        break;
      case Put::Text:
        // At most width - 1 characters are taken, so the padded field always ends in at least one
        // NUL.
        PutPaddedText(std::span(at, field.width), TextIn(arg.bytes + field.from, field.width - 1u));
        break;
    }
  }
  return payload;
}

TimeRecord ToDeviceTime(const TimeRecord& calendar) {
  // Starting from a copy leaves every byte after the year and month unchanged.
  TimeRecord device = calendar;
  const uint16_t year = GetLe16(&calendar[0]);
  const uint16_t month = GetLe16(&calendar[2]);
  // Example: year 2024 and month 3 become 124 and 2; year 1900 or earlier, and month 0, become 0.
  PutLe16(&device[0], year < 1901 ? 0u : year - 1900u);
  PutLe16(&device[2], month == 0 ? 0u : month - 1u);
  return device;
}

int32_t TimeZoneOffset(int32_t index) {
  static constexpr int32_t kOffsets[kTimeZoneCount] = {
      0,      -43200, -39600, -36000, -32400, -28800, -25200, -25200, -21600, -21600,  // 0-9
      -21600, -18000, -18000, -18000, -14400, -14400, -14400, -12600, -10800, -10800,  // 10-19
      -7200,  -3600,  0,      0,      3600,   3600,   3600,   3600,   7200,   7200,    // 20-29
      7200,   7200,   7200,   7200,   10800,  10800,  10800,  12600,  14400,  14400,   // 30-39
      16200,  18000,  18000,  19800,  21600,  21600,  25200,  28800,  28800,  28800,   // 40-49
      28800,  32400,  32400,  32400,  34200,  34200,  36000,  36000,  36000,  36000,   // 50-59
      36000,  39600,  43200,  43200,  0,      0,      0,      0,      0,      0,       // 60-69
  };
  // Any index outside 0 to 69 gives 0 and never reads past the table; entries 64 to 69 are also 0.
  return index >= 0 && index < kTimeZoneCount ? kOffsets[index] : 0;
}

bool DioChannelsAcceptable(int32_t first, int32_t count) {
  // Example: first 2 with count 2 (channels 2 and 3) passes; first 3 with count 2 fails, since 5 >
  // 4.
  return first >= 0 && count >= 0 && first + count <= 4;
}

std::array<uint8_t, 3> DioRequestPrefix(int32_t first, int32_t count) {
  // The first byte is 1 only when more than one channel is set at once.
  return {static_cast<uint8_t>(count > 1 ? 1 : 0), static_cast<uint8_t>(first),
          static_cast<uint8_t>(count)};
}

uint8_t PackDioBits(int32_t first, int32_t count, const int32_t* values) {
  uint8_t bits = 0;
  // Each nonzero value sets bit first + k; first 1, count 2, values {0, 5} gives 0b100, which is
  // 4.
  for (int32_t k = 0; k < count; ++k)
    if (values[k] != 0) bits = static_cast<uint8_t>(bits | 1u << (first + k));
  return bits;
}

std::vector<std::vector<uint8_t>> BuildIpFilterPayloads(uint8_t enable, const uint8_t* table) {
  std::vector<std::vector<uint8_t>> payloads;
  // Each frame has two header bytes, two zero bytes, then one 12-byte entry at offset 4.
  const auto frame = [&](uint8_t first, uint8_t second, size_t entry) {
    std::vector<uint8_t> payload(kIpFilterFrameSize);
    payload[0] = first;
    payload[1] = second;
    std::copy_n(table + entry * kIpFilterEntrySize, kIpFilterEntrySize, payload.begin() + 4);
    payloads.push_back(std::move(payload));
  };
  // One frame for each of the 16 entries, marked 1 and carrying the entry's index.
  for (size_t entry = 0; entry < kIpFilterEntries; ++entry)
    frame(1, static_cast<uint8_t>(entry), entry);
  // The last frame carries the enable byte and a copy of entry 0, so the list holds 17 payloads.
  frame(enable, 0, 0);
  return payloads;
}

std::vector<uint8_t> BuildMailAccountPayload(std::string_view account, std::string_view password,
                                             std::string_view loginPassword, uint32_t tick) {
  std::vector<uint8_t> payload(kMailAccountPayloadSize);
  // Layout: tick at 0, account at 4, masked password at 4 + kMailFieldSize, 36 bytes in all.
  PutTick(payload.data(), tick);
  PutPaddedText(std::span(payload).subspan(4, kMailFieldSize), account);
  const auto hidden = std::span(payload).subspan(4 + kMailFieldSize, kMailFieldSize);
  PutPaddedText(hidden, password);
  // The mask depends on the tick, so the same password gives different bytes under different
  // ticks.
  ApplyMask(hidden, SecretMask(loginPassword, tick));
  return payload;
}

MailAccount ParseMailAccountPayload(std::span<const uint8_t, kMailAccountPayloadSize> payload,
                                    std::string_view loginPassword) {
  MailAccount result;
  std::array<uint8_t, kMailFieldSize> password{};
  std::copy_n(payload.begin() + 4 + kMailFieldSize, kMailFieldSize, password.begin());
  // The tick stored at offset 0 rebuilds the mask that hid the password.
  ApplyMask(password, SecretMask(loginPassword, GetLe32(payload.data())));
  // Both texts are cut to 15 characters, and the result arrays start zeroed, so each copy stays
  // NUL-terminated.
  const std::string_view account = TextIn(payload.data() + 4, kMailFieldSize - 1);
  const std::string_view plain = TextIn(password.data(), kMailFieldSize - 1);
  std::copy(account.begin(), account.end(), result.account.begin());
  std::copy(plain.begin(), plain.end(), result.password.begin());
  return result;
}

std::vector<uint8_t> BuildPppConfigPayload(uint8_t port, const uint8_t* record,
                                           std::string_view loginPassword, uint32_t tick) {
  // Record to payload: bytes 0–3 go to 8, 4–23 to 12, the password at 24 to 32 masked, 44–59 to
  // 52, 60–61 to 68 and 64–167 to 72; port at 0, tick at 4, and record bytes 62–63 are not sent.
  std::vector<uint8_t> payload(kPppPayloadSize);
  uint8_t* out = payload.data();
  out[0] = port;
  PutTick(out + 4, tick);
  std::copy_n(record, 4, out + 8);
  std::copy_n(record + 4, 20, out + 12);
  PutHiddenPppPassword(out + 32, record + 24, SecretMask(loginPassword, tick));
  std::copy_n(record + 44, 16, out + 52);
  std::copy_n(record + 60, 2, out + 68);
  std::copy_n(record + 64, 104, out + 72);
  return payload;
}

void ParsePppConfigPayload(std::span<const uint8_t, kPppPayloadSize> payload,
                           std::string_view loginPassword, uint8_t* record) {
  const uint8_t* in = payload.data();
  // Zeroing first leaves record bytes 62–63, which the payload does not carry, at 0.
  std::fill_n(record, kPppRecordSize, uint8_t{0});
  std::copy_n(in + 8, 4, record);
  std::copy_n(in + 12, 20, record + 4);
  std::copy_n(in + 32, 20, record + 24);
  // All 20 bytes are unmasked with the tick read from offset 4, the inverse of the masking in
  // BuildPppConfigPayload.
  ApplyMask(std::span(record + 24, 20), SecretMask(loginPassword, GetLe32(in + 4)));
  std::copy_n(in + 52, 16, record + 44);
  std::copy_n(in + 68, 2, record + 60);
  std::copy_n(in + 72, 104, record + 64);
}

std::vector<uint8_t> BuildPppAuthPayload(uint8_t count, const uint8_t* table,
                                         std::string_view loginPassword, uint32_t tick) {
  // The table holds 16 name fields of 20 bytes, then 16 password fields; the payload mirrors it
  // from offset 8, after the count byte and the tick.
  std::vector<uint8_t> payload(kPppAuthPayloadSize);
  uint8_t* out = payload.data();
  out[0] = count;
  PutTick(out + 4, tick);
  const Md5 mask = SecretMask(loginPassword, tick);
  const uint8_t* passwords = table + kPppAuthEntries * kPppAuthFieldSize;
  // Only the first count entries are written; the rest of the payload stays zero.
  for (size_t i = 0; i < count; ++i) {
    std::copy_n(table + i * kPppAuthFieldSize, kPppAuthFieldSize, out + 8 + i * kPppAuthFieldSize);
    PutHiddenPppPassword(out + 8 + (kPppAuthEntries + i) * kPppAuthFieldSize,
                         passwords + i * kPppAuthFieldSize, mask);
  }
  return payload;
}

uint8_t ParsePppAuthPayload(std::span<const uint8_t, kPppAuthPayloadSize> payload,
                            std::string_view loginPassword, uint8_t* table) {
  const uint8_t* in = payload.data();
  // Clamped to 16, so a larger count byte in a reply never indexes past the table.
  const auto count = static_cast<uint8_t>(std::min<size_t>(in[0], kPppAuthEntries));
  const Md5 mask = SecretMask(loginPassword, GetLe32(in + 4));
  // Zeroed first, so entries beyond count read as empty.
  std::fill_n(table, kPppAuthTableSize, uint8_t{0});
  uint8_t* passwords = table + kPppAuthEntries * kPppAuthFieldSize;
  for (size_t i = 0; i < count; ++i) {
    std::copy_n(in + 8 + i * kPppAuthFieldSize, kPppAuthFieldSize, table + i * kPppAuthFieldSize);
    uint8_t* password = passwords + i * kPppAuthFieldSize;
    std::copy_n(in + 8 + (kPppAuthEntries + i) * kPppAuthFieldSize, kPppAuthFieldSize, password);
    ApplyMask(std::span(password, kPppAuthFieldSize), mask);
  }
  return count;
}

}  // namespace vexo
