#pragma once

// The LinkChannel of a QM behind a serial device server. Every byte for the QM goes out as a
// datagram of its own to the device server's port 4002; the QM's bytes come back to the PC's
// port 4001, where the receive handler (peer_event_list.h) hands them to this channel's event.

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

#include "link/peer_event_list.h"
#include "link/system_clock_channel.h"

namespace qm {

inline constexpr std::uint16_t kDeviceServerPort = 4002;
// The first byte of every datagram to the device server; the second is the protocol byte.
inline constexpr std::uint8_t DatagramPrefix = 0x1E;

class UdpChannel final : public SystemClockChannel {
 public:
  // Sends to event.PeerAddress() from a socket of its own, on a local port the system chooses.
  explicit UdpChannel(TMyEvent& event);
  ~UdpChannel() override;
  UdpChannel(const UdpChannel&) = delete;
  UdpChannel& operator=(const UdpChannel&) = delete;

  // False when the network refuses the datagram or the address is not one to send to.
  bool Send(std::uint8_t byte) override;
  Received Receive(std::uint32_t waitMs) override;
  // A sleep right after a send ends ms after that send, so that the datagrams leave at the pace
  // of the pause and not of the pause plus the work between them; any other sleep lasts ms.
  void Sleep(std::uint32_t ms) override;

 private:
  TMyEvent& m_event;
  int m_socket = -1;
  sockaddr_in m_destination{};
  bool m_hasDestination = false;
  std::optional<timespec> m_sentAt;  // the last send, until the next receive or sleep
};

}  // namespace qm
