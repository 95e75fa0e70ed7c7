/*
 * Builds a simulated device's location announcement as a byte vector and sends it as one UDP
 * datagram from the device's own address to a station. The sender calls the builder, so the bytes
 * on the wire are always the ones the builder produced.
 */
#include "tools/ds-sim/announce.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dssim {

namespace {

constexpr uint8_t kNameRecord = 1;
constexpr uint8_t kAddressRecord = 3;
constexpr uint16_t kDatagramPort = 4800;
// Longer names are cut to 40 bytes, so the name length always fits the record's one length byte.
constexpr size_t kMaxName = 40;

}  // namespace

std::vector<uint8_t> locationAnnouncement(const DeviceConfig& device) {
  std::vector<uint8_t> bytes = {'K', 'E', 'L', 'V'};
  const size_t nameLength = std::min(device.name.size(), kMaxName);
  bytes.push_back(kNameRecord);
  bytes.push_back(static_cast<uint8_t>(nameLength));
  bytes.insert(bytes.end(), device.name.begin(),
               device.name.begin() + static_cast<ptrdiff_t>(nameLength));

  in_addr address{};
  inet_pton(AF_INET, device.address.c_str(), &address);
  const auto* addressBytes = reinterpret_cast<const uint8_t*>(&address.s_addr);
  bytes.push_back(kAddressRecord);
  // Record length 6 covers the four address bytes and the two port bytes. For 4800 (0x12C0) the
  // port bytes are 0x12, then 0xC0.
  bytes.push_back(6);
  bytes.insert(bytes.end(), addressBytes, addressBytes + 4);
  bytes.push_back(static_cast<uint8_t>(kDatagramPort >> 8));
  bytes.push_back(static_cast<uint8_t>(kDatagramPort & 0xFF));
  return bytes;
}

bool sendLocationAnnouncement(const DeviceConfig& device, const std::string& station, uint16_t port,
                              std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
  };
  sockaddr_in from{};
  from.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, device.address.c_str(), &from.sin_addr) != 1 ||
      inet_pton(AF_INET, station.c_str(), &to.sin_addr) != 1) {
    errno = EINVAL;
    return fail("bad address");
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket");
  const std::vector<uint8_t> bytes = locationAnnouncement(device);
  // Binding to the device's address with port 0 makes that address the datagram's source and lets
  // the system pick the source port. A short send counts as a failure.
  const bool sent = bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                           sizeof to) == static_cast<ssize_t>(bytes.size());
  // The message is built before close, so it reports the errno left by bind or sendto.
  const bool ok = sent || fail("send to " + station);
  close(fd);
  return ok;
}

}  // namespace dssim
