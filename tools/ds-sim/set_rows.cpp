/*
 * Applies setting commands received on a simulated device's session channel. answerSetting finds
 * the command in kRows, refuses it unless the payload has exactly the row's size, and passes a
 * Context to the row's handler. Handlers either store values in DeviceSettings under the command
 * and a key, where the datagram reads find them, or keep secrets, mail, PPP and PPP-authentication
 * data in SessionSettings and the password string. Secret fields travel masked with MD5 of the
 * login password and a tick, and each serving handler advances the session's tick for its reply.
 */
#include "tools/ds-sim/set_rows.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "tools/ds-sim/get_rows.h"

namespace dssim {
namespace {

using Bytes = std::vector<uint8_t>;
using Digest = std::array<uint8_t, 16>;

constexpr uint8_t kOk = 0x01;
constexpr uint8_t kBadRequest = 0xFF;
// PPP passwords and authentication fields are 20 bytes each. The authentication table puts 16
// names from offset 8 and 16 passwords from 8 + 16 * 20 = 328, ending at 648, which is command
// 115's payload size.
constexpr size_t kPppPasswordOffset = 32;
constexpr size_t kPppFieldSize = 20;
constexpr size_t kAuthEntries = 16;
constexpr size_t kAuthNames = 8;
constexpr size_t kAuthPasswords = kAuthNames + kAuthEntries * kPppFieldSize;
// The mail payload holds the tick at 0, the account at 4 and the masked password at 20, ending at
// 36.
constexpr size_t kMailAccountOffset = 4;
constexpr size_t kMailPasswordOffset = 20;
constexpr size_t kMailFieldSize = 16;

Digest md5(std::span<const uint8_t> data) {
  Digest digest{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr);
  return digest;
}

uint32_t le32(std::span<const uint8_t> bytes, size_t at) {
  // The top byte is widened before the 24-bit shift so that it never shifts into the sign bit of
  // an int.
  return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16) |
         static_cast<uint32_t>(bytes[at + 3]) << 24;
}

uint16_t le16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

void putLe32(Bytes& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// MD5 of the login password and the tick's 4 bytes, low byte first; XORed over a field, again
// from its first byte after 16 bytes.
void mask(std::span<uint8_t> field, const std::string& loginPassword, uint32_t tick) {
  Bytes input(loginPassword.begin(), loginPassword.end());
  for (int i = 0; i < 4; ++i) input.push_back(static_cast<uint8_t>(tick >> (8 * i)));
  const Digest digest = md5(input);
  // Because XOR undoes itself, the same call masks on serve and unmasks on keep, given the same
  // password and tick.
  for (size_t i = 0; i < field.size(); ++i) field[i] ^= digest[i % digest.size()];
}

std::string textOf(std::span<const uint8_t> field) {
  // Text ends at the first zero byte, or at the end of the field if it has none.
  const auto end = std::find(field.begin(), field.end(), uint8_t{0});
  return std::string(field.begin(), end);
}

Bytes slice(std::span<const uint8_t> bytes, size_t from, size_t size) {
  return Bytes(bytes.begin() + static_cast<ptrdiff_t>(from),
               bytes.begin() + static_cast<ptrdiff_t>(from + size));
}

struct Context {
  DeviceSettings& settings;
  SessionSettings& session;
  std::string& password;
  const std::string& loginPassword;
  uint8_t command;
  std::span<const uint8_t> payload;

  // Values are stored under the command that carried them, so, for example, a set of 26 is served
  // by the read of 26.
  void keep(uint16_t key, Bytes value) const { settings.values[{command, key}] = std::move(value); }

  // A per-port value: port 0 sets every port.
  bool keepPerPort(uint8_t port, const Bytes& entry) const {
    // A port above the device's count changes nothing, and the caller refuses the request.
    if (port > settings.ports) return false;
    const int first = port == 0 ? 1 : port;
    const int last = port == 0 ? settings.ports : port;
    for (int p = first; p <= last; ++p) keep(static_cast<uint16_t>(p), entry);
    return true;
  }
};

using Apply = SessionAnswer (*)(const Context&);

// kOk and kBadRequest are the status bytes of the session reply.
SessionAnswer ok(Bytes payload = {}) {
  return {kOk, std::move(payload)};
}
SessionAnswer refused() {
  return {kBadRequest, {}};
}
SessionAnswer answer(bool accepted) {
  return accepted ? ok() : refused();
}

SessionAnswer accept(const Context&) {
  return ok();
}

SessionAnswer keepWhole(const Context& c) {
  c.keep(0, Bytes(c.payload.begin(), c.payload.end()));
  return ok();
}

// A byte that the read serves as a 16-bit value.
SessionAnswer keepByteAsWord(const Context& c) {
  // The byte is stored as a little-endian word with a zero high byte, matching the 2-byte reads of
  // 18, 19 and 25.
  c.keep(0, {c.payload[0], 0});
  return ok();
}

// Address first, the interface after it.
SessionAnswer keepAddress(const Context& c) {
  // The 6-byte payload holds four address bytes, then the interface little-endian at offset 4.
  // Reads 33 to 35 serve the four address bytes.
  c.keep(le16(c.payload, 4), slice(c.payload, 0, 4));
  return ok();
}

// The interface first, the value from the given offset on.
template <size_t From>
SessionAnswer keepByInterface(const Context& c) {
  // For 36 the 3-byte payload keeps 1 byte, for 37 the 48-byte payload keeps 44, and for 39 the
  // 12-byte payload keeps 8. These are the read sizes of those commands.
  c.keep(le16(c.payload, 0), slice(c.payload, From, c.payload.size() - From));
  return ok();
}

SessionAnswer keepSerialIoCtl(const Context& c) {
  // Spreads the payload into the 8-byte entry that read 49 serves: byte 1 goes at 0, bytes 2 and 3
  // go at 4 and 5, and the rest stays zero.
  return answer(
      c.keepPerPort(c.payload[0], {c.payload[1], 0, 0, 0, c.payload[2], c.payload[3], 0, 0}));
}

SessionAnswer keepPortByte(const Context& c) {
  return answer(c.keepPerPort(c.payload[0], {c.payload[1]}));
}

// The port in a byte with 3 zero bytes, then the entry, padded to the read's entry size.
template <size_t EntrySize>
SessionAnswer keepPortEntry(const Context& c) {
  // For example, 71's 9-byte payload gives a 5-byte entry padded to 8, and 73's 54-byte payload
  // gives 50 bytes padded to 52.
  Bytes entry = slice(c.payload, 4, c.payload.size() - 4);
  entry.resize(EntrySize);
  return answer(c.keepPerPort(c.payload[0], entry));
}

SessionAnswer keepPortName(const Context& c) {
  const uint32_t port = le32(c.payload, 0);
  // The port is a 32-bit little-endian field, and values above 255 are refused before keepPerPort
  // sees them.
  return answer(port <= 0xFF && c.keepPerPort(static_cast<uint8_t>(port), slice(c.payload, 4, 16)));
}

SessionAnswer keepDataPacking(const Context& c) {
  // The entry is payload bytes 1 to 3, then a zero, then payload bytes 4 to 7: the 8 bytes that
  // read 66 serves.
  Bytes entry = slice(c.payload, 1, 3);
  entry.push_back(0);
  const Bytes value = slice(c.payload, 4, 4);
  entry.insert(entry.end(), value.begin(), value.end());
  return answer(c.keepPerPort(c.payload[0], entry));
}

SessionAnswer keepTcpClient(const Context& c) {
  // The whole 172-byte payload, including its port byte as sent, becomes the entry.
  return answer(c.keepPerPort(c.payload[0], Bytes(c.payload.begin(), c.payload.end())));
}

// Byte 0 enables the filter, byte 1 names the entry that follows.
SessionAnswer keepIpFilter(const Context& c) {
  // Entry index 0 to 15 is kept under place index + 1, matching the places 1 to 16 that read 81
  // serves. The bound reuses kAuthEntries, which is also 16.
  if (c.payload[1] >= kAuthEntries) return refused();
  c.keep(0, {c.payload[0]});
  c.keep(static_cast<uint16_t>(c.payload[1] + 1), slice(c.payload, 4, 12));
  return ok();
}

SessionAnswer keepAlert(const Context& c) {
  c.keep(0, slice(c.payload, 0, 6));
  return ok();
}

// Only the channels named change: count channels from the first.
SessionAnswer keepDio(const Context& c) {
  const int first = c.payload[1];
  const int count = c.payload[2];
  if (first + count > 4) return refused();
  // Example: first 1 and count 2 give named 0b0110; with old bits 0b1001 and payload bits 0b0100,
  // the result is 0b1101. Refusing first + count above 4 keeps the mask within the low four bits.
  const auto named = static_cast<uint8_t>(((1u << count) - 1u) << first);
  const auto found = c.settings.values.find({c.command, 0});
  const uint8_t old =
      found == c.settings.values.end() || found->second.empty() ? 0 : found->second[0];
  c.keep(0, {static_cast<uint8_t>((old & ~named) | (c.payload[3] & named))});
  return ok();
}

// A new password or key: unmasked, then checked against MD5 of it and the big-endian tick.
std::optional<std::string> unmaskSecret(const Context& c) {
  const uint32_t tick = le32(c.payload, 0);
  // The 40-byte payload holds the tick at 0, the masked secret at 4 to 19, the tick again
  // big-endian at 20 to 23, and the MD5 check at 24 to 39.
  Bytes hidden = slice(c.payload, 4, 16);
  mask(hidden, c.loginPassword, tick);
  const std::string secret = textOf(hidden);
  Bytes check(secret.begin(), secret.end());
  check.insert(check.end(), c.payload.begin() + 20, c.payload.begin() + 24);
  const Digest digest = md5(check);
  // Bytes 20 to 23 must be bytes 0 to 3 reversed. The check hashes the text only up to its first
  // zero, so any bytes after that zero are ignored.
  const bool sameTick = c.payload[20] == c.payload[3] && c.payload[21] == c.payload[2] &&
                        c.payload[22] == c.payload[1] && c.payload[23] == c.payload[0];
  if (!sameTick || !std::equal(digest.begin(), digest.end(), c.payload.begin() + 24))
    return std::nullopt;
  return secret;
}

SessionAnswer keepPassword(const Context& c) {
  auto secret = unmaskSecret(c);
  if (!secret) return refused();
  // The new password is written through the reference the caller passed.
  c.password = *secret;
  return ok();
}

SessionAnswer keepPrivateKey(const Context& c) {
  auto secret = unmaskSecret(c);
  if (!secret) return refused();
  c.session.privateKey = *secret;
  return ok();
}

SessionAnswer keepMailAccount(const Context& c) {
  Bytes hidden = slice(c.payload, kMailPasswordOffset, kMailFieldSize);
  mask(hidden, c.loginPassword, le32(c.payload, 0));
  c.session.mail = {textOf(c.payload.subspan(kMailAccountOffset, kMailFieldSize)), textOf(hidden)};
  return ok();
}

SessionAnswer serveMailAccount(const Context& c) {
  Bytes reply(kMailPasswordOffset + kMailFieldSize);
  // Each serve takes a fresh tick, so the mask changes from reply to reply.
  const uint32_t tick = c.session.tick++;
  putLe32(reply, 0, tick);
  const auto& mail = c.session.mail;
  std::copy_n(mail.account.begin(), std::min(mail.account.size(), kMailFieldSize),
              reply.begin() + kMailAccountOffset);
  std::copy_n(mail.password.begin(), std::min(mail.password.size(), kMailFieldSize),
              reply.begin() + kMailPasswordOffset);
  mask(std::span(reply).subspan(kMailPasswordOffset, kMailFieldSize), c.loginPassword, tick);
  return ok(std::move(reply));
}

SessionAnswer keepPpp(const Context& c) {
  // Unmasks a copy, so the payload stays as received; for PPP, the tick sits at offset 4.
  Bytes clear(c.payload.begin(), c.payload.end());
  mask(std::span(clear).subspan(kPppPasswordOffset, kPppFieldSize), c.loginPassword,
       le32(c.payload, 4));
  const uint8_t port = c.payload[0];
  if (port > c.settings.ports) return refused();
  const int first = port == 0 ? 1 : port;
  const int last = port == 0 ? c.settings.ports : port;
  for (int p = first; p <= last; ++p) {
    // Byte 0 of each stored copy names its own port, so a port-0 write yields a separate copy for
    // each port.
    clear[0] = static_cast<uint8_t>(p);
    c.session.ppp[static_cast<uint8_t>(p)] = clear;
  }
  return ok();
}

SessionAnswer servePpp(const Context& c) {
  // Port 0 reads port 1. An unset port answers 176 zero bytes, and then its port, the device's
  // port count in byte 2 and a fresh tick are filled in.
  const uint8_t port = c.payload[0] == 0 ? 1 : c.payload[0];
  if (port > c.settings.ports) return refused();
  const auto found = c.session.ppp.find(port);
  Bytes reply = found == c.session.ppp.end() ? Bytes(176) : found->second;
  reply[0] = port;
  reply[2] = static_cast<uint8_t>(c.settings.ports);
  const uint32_t tick = c.session.tick++;
  putLe32(reply, 4, tick);
  mask(std::span(reply).subspan(kPppPasswordOffset, kPppFieldSize), c.loginPassword, tick);
  return ok(std::move(reply));
}

SessionAnswer keepPppAuth(const Context& c) {
  const uint8_t count = c.payload[0];
  // More than 16 entries is refused, and entries past count are not read.
  if (count > kAuthEntries) return refused();
  PppAuthSetting table;
  table.count = count;
  const uint32_t tick = le32(c.payload, 4);
  for (size_t i = 0; i < count; ++i) {
    table.names[i] = textOf(c.payload.subspan(kAuthNames + i * kPppFieldSize, kPppFieldSize));
    Bytes hidden = slice(c.payload, kAuthPasswords + i * kPppFieldSize, kPppFieldSize);
    mask(hidden, c.loginPassword, tick);
    table.passwords[i] = textOf(hidden);
  }
  // The whole table is replaced, so entries beyond the new count are gone.
  c.session.pppAuth = table;
  return ok();
}

SessionAnswer servePppAuth(const Context& c) {
  // Unused entries stay zero, and every listed password is masked with this reply's tick.
  Bytes reply(kAuthPasswords + kAuthEntries * kPppFieldSize);
  const auto& table = c.session.pppAuth;
  reply[0] = table.count;
  const uint32_t tick = c.session.tick++;
  putLe32(reply, 4, tick);
  for (size_t i = 0; i < table.count; ++i) {
    const std::string& name = table.names[i];
    const std::string& password = table.passwords[i];
    std::copy_n(name.begin(), std::min(name.size(), kPppFieldSize),
                reply.begin() + static_cast<ptrdiff_t>(kAuthNames + i * kPppFieldSize));
    const auto field = std::span(reply).subspan(kAuthPasswords + i * kPppFieldSize, kPppFieldSize);
    std::copy_n(password.begin(), std::min(password.size(), kPppFieldSize), field.begin());
    mask(field, c.loginPassword, tick);
  }
  return ok(std::move(reply));
}

struct SettingRow {
  uint8_t command;
  uint16_t size;  // of the request payload
  Apply apply;
};

constexpr SettingRow kRows[] = {
    {9, 1, accept},
    {10, 40, keepPrivateKey},
    {14, 0, accept},
    {15, 1, accept},
    {16, 40, keepWhole},
    {17, 40, keepPassword},
    {18, 1, keepByteAsWord},
    {19, 1, keepByteAsWord},
    {23, 0, accept},
    {25, 1, keepByteAsWord},
    {26, 16, keepWhole},
    {27, 40, keepWhole},
    {28, 8, keepWhole},
    {33, 6, keepAddress},
    {34, 6, keepAddress},
    {35, 6, keepAddress},
    {36, 3, keepByInterface<2>},
    {37, 48, keepByInterface<4>},
    {39, 12, keepByInterface<4>},
    {40, 164, keepWhole},
    {41, 364, keepWhole},
    {49, 4, keepSerialIoCtl},
    {50, 2, keepPortByte},
    {52, 2, keepPortByte},
    {55, 20, keepPortName},
    {65, 4, keepPortByte},
    {66, 8, keepDataPacking},
    {68, 8, keepPortEntry<4>},
    {69, 8, keepPortEntry<4>},
    {70, 2, keepPortByte},
    {71, 9, keepPortEntry<8>},
    {72, 172, keepTcpClient},
    {73, 54, keepPortEntry<52>},
    {81, 16, keepIpFilter},
    {82, 8, keepAlert},
    {83, 8, keepPortEntry<4>},
    {96, 36, keepMailAccount},
    {97, 0, serveMailAccount},
    {98, 4, keepDio},
    {99, 4, keepDio},
    {113, 176, keepPpp},
    {114, 4, servePpp},
    {115, 648, keepPppAuth},
    {116, 0, servePppAuth},
};

// This is the same linear lookup as the read table; the first row with the command wins.
const SettingRow* findRow(uint8_t command) {
  const auto* row = std::find_if(std::begin(kRows), std::end(kRows),
                                 [command](const SettingRow& r) { return r.command == command; });
  return row == std::end(kRows) ? nullptr : row;
}

}  // namespace

bool isSettingCommand(uint8_t command) {
  return findRow(command) != nullptr;
}

SessionAnswer answerSetting(DeviceSettings& settings, SessionSettings& session,
                            std::string& password, const std::string& loginPassword,
                            uint8_t command, std::span<const uint8_t> payload) {
  const SettingRow* row = findRow(command);
  // An unknown command, or any payload size other than the row's, is refused. This lets handlers
  // index up to that size without checks of their own.
  if (!row || payload.size() != row->size) return refused();
  return row->apply({settings, session, password, loginPassword, command, payload});
}

}  // namespace dssim
