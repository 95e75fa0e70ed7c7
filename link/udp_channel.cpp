/*
 * Sends each protocol byte as a two-byte datagram and takes replies from the peer's event. A
 * successful Send records its time, which the next Sleep measures from; a Receive or Sleep clears
 * it.
 */
#include "link/udp_channel.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qm {

UdpChannel::UdpChannel(TMyEvent& event) : m_event(event) {
  m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  m_destination.sin_family = AF_INET;
  m_destination.sin_port = htons(kDeviceServerPort);
  // Windows refuses to send to 0.0.0.0, where Linux would deliver to this host.
  m_hasDestination =
      ::inet_pton(AF_INET, event.PeerAddress().c_str(), &m_destination.sin_addr) == 1 &&
      m_destination.sin_addr.s_addr != htonl(INADDR_ANY);
}

UdpChannel::~UdpChannel() {
  if (m_socket >= 0) ::close(m_socket);
}

bool UdpChannel::Send(std::uint8_t byte) {
  if (m_socket < 0 || !m_hasDestination) return false;
  const std::uint8_t datagram[] = {DatagramPrefix, byte};
  ssize_t sent = 0;
  do {
    sent = ::sendto(m_socket, datagram, sizeof datagram, 0,
                    reinterpret_cast<const sockaddr*>(&m_destination), sizeof m_destination);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof datagram)) return false;
  m_sentAt = Now();
  return true;
}

void UdpChannel::Sleep(std::uint32_t ms) {
  // Example: with ms = 10 and 3 ms of work since the send, about 7 ms remain; with no recorded
  // send the full 10 ms start now.
  const timespec from = m_sentAt.value_or(Now());
  m_sentAt.reset();
  SleepUntil(Later(from, ms));
}

Received UdpChannel::Receive(std::uint32_t waitMs) {
  m_sentAt.reset();
  const std::optional<std::uint8_t> receivedByte = m_event.Take(waitMs);
  if (!receivedByte) return {};
  return {.status = ReceiveStatus::Byte, .byte = *receivedByte};
}

}  // namespace qm
