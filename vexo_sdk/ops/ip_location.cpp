/*
 * Decodes device-server announcement datagrams into a DSC_IPLOCATION and gives C callers a UDP
 * listener to receive them. dsc_IPLocationStart opens and binds a socket and hands its number to
 * the caller. dsc_IPLocationPoll checks that socket without waiting, receives one datagram, cuts
 * it to the announcement size and passes it to DecodeLocationAnnouncement. That function walks the
 * type-length-value records after the magic, and StoreRecord copies each record into the location
 * fields that kLocationFields lists for its type. dsc_IPLocationEnd closes the socket; its number
 * is the only state the three exports share.
 */
#include "vexo_sdk/ops/ip_location.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "vexo_sdk/core/socket_layer.h"

namespace vexo {

namespace {

constexpr std::array<uint8_t, 4> kMagic = {'K', 'E', 'L', 'V'};
constexpr size_t kRecordHeaderSize = 2;
constexpr int32_t kMaxPort = 0xFFFF;

// Which part of which record fills which field of the location.
struct LocationField {
  uint8_t type;
  size_t valueOffset;
  size_t fieldOffset;
  size_t fieldSize;
};

// Type 3 has two rows: value bytes from 0 go into Type3First and bytes from 4 into Type3Next. A
// type with no row here is skipped by StoreRecord.
constexpr LocationField kLocationFields[] = {
    {1, 0, offsetof(DSC_IPLOCATION, Text), sizeof(DSC_IPLOCATION::Text)},
    {9, 0, offsetof(DSC_IPLOCATION, Type9), sizeof(DSC_IPLOCATION::Type9)},
    {2, 0, offsetof(DSC_IPLOCATION, Type2), sizeof(DSC_IPLOCATION::Type2)},
    {3, 0, offsetof(DSC_IPLOCATION, Type3First), sizeof(DSC_IPLOCATION::Type3First)},
    {3, 4, offsetof(DSC_IPLOCATION, Type3Next), sizeof(DSC_IPLOCATION::Type3Next)},
    {4, 0, offsetof(DSC_IPLOCATION, Type4), sizeof(DSC_IPLOCATION::Type4)},
    {5, 0, offsetof(DSC_IPLOCATION, Type5), sizeof(DSC_IPLOCATION::Type5)},
    {6, 0, offsetof(DSC_IPLOCATION, Type6), sizeof(DSC_IPLOCATION::Type6)},
};

// Each row of the type is cleared before its copy, so a shorter value leaves NUL padding and a
// value that ends before valueOffset leaves the field all zero. For example, a type 3 record with
// 3 value bytes fills 3 bytes of Type3First and leaves Type3Next zeroed.
void StoreRecord(uint8_t type, std::span<const uint8_t> value, uint8_t* location) {
  for (const LocationField& field : kLocationFields) {
    if (field.type != type) continue;
    uint8_t* target = location + field.fieldOffset;
    std::memset(target, 0, field.fieldSize);
    if (field.valueOffset >= value.size()) continue;
    const auto part = value.subspan(field.valueOffset);
    std::copy_n(part.begin(), std::min(part.size(), field.fieldSize), target);
  }
}

}  // namespace

bool DecodeLocationAnnouncement(std::span<const uint8_t> datagram, DSC_IPLOCATION& location) {
  if (datagram.size() < kMagic.size() ||
      !std::equal(kMagic.begin(), kMagic.end(), datagram.begin()))
    return false;
  auto* bytes = reinterpret_cast<uint8_t*>(&location);
  size_t at = kMagic.size();
  // A record needs its 2 header bytes inside the datagram, so one trailing byte ends the walk. For
  // a 10-byte datagram with a record at 4 claiming length 10, valueAt is 6, the value is cut to 4
  // bytes, and at becomes 16, which ends the loop.
  while (at + kRecordHeaderSize <= datagram.size()) {
    const uint8_t type = datagram[at];
    const size_t length = datagram[at + 1];
    const size_t valueAt = at + kRecordHeaderSize;
    StoreRecord(type, datagram.subspan(valueAt, std::min(length, datagram.size() - valueAt)),
                bytes);
    at = valueAt + length;
  }
  return true;
}

}  // namespace vexo

using namespace vexo;

extern "C" {

DSC_EXPORT int32_t DSC_API dsc_IPLocationStart(int32_t* socket, uint32_t localAddress,
                                               int32_t port) {
  // The range 0 to 65535 keeps the cast to uint16_t lossless. Once the arguments pass, every
  // failure below leaves *socket at -1.
  if (!socket || port < 0 || port > kMaxPort) return DSC_ERR_BAD_ARGUMENT;
  *socket = -1;
  const SocketHandle listener = OpenUdpSocket();
  if (listener == kInvalidSocket) return DSC_ERR_NETWORK;
  if (!BindSocket(listener, localAddress, static_cast<uint16_t>(port))) {
    // The socket is closed here because the caller never receives its number on this path.
    CloseSocket(listener);
    return DSC_ERR_NETWORK;
  }
  *socket = static_cast<int32_t>(listener);
  return DSC_OK;
}

DSC_EXPORT int32_t DSC_API dsc_IPLocationPoll(int32_t socket, DSC_IPLOCATION* location) {
  if (!location || socket < 0) return DSC_ERR_BAD_ARGUMENT;
  const SocketHandle listener = socket;
  // A timeout of 0 makes the check return at once. A result of -2 maps to a network error and any
  // other negative result maps to DSC_ERR_FAILED.
  const int ready = FirstReadable(std::span(&listener, 1), 0);
  if (ready == -2) return DSC_ERR_NETWORK;
  if (ready < 0) return DSC_ERR_FAILED;
  // Room for any datagram the socket layer takes whole; only the announcement's size is read.
  std::array<uint8_t, 2048> buffer{};
  size_t length = 0;
  uint32_t source = 0;
  switch (ReceiveDatagram(listener, buffer, &length, &source)) {
    case ReceiveStatus::Failed:
      return DSC_ERR_NETWORK;
    case ReceiveStatus::TooLong:
      return DSC_ERR_FAILED;
    case ReceiveStatus::Received:
      break;
  }
  // A longer datagram is decoded from its first 128 bytes only.
  const auto datagram = std::span(buffer).first(std::min(length, kLocationAnnouncementSize));
  return DecodeLocationAnnouncement(datagram, *location) ? DSC_OK : DSC_ERR_FAILED;
}

DSC_EXPORT int32_t DSC_API dsc_IPLocationEnd(int32_t socket) {
  if (socket >= 0) CloseSocket(socket);
  return DSC_OK;
}

}  // extern "C"
