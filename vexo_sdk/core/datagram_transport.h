#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vexo_sdk/core/session_table.h"
#include "vexo_sdk/core/socket_layer.h"

namespace vexo {

constexpr size_t kDatagramBufferSize = 2048;
constexpr int kPollIntervalMs = 10;

// The first of these that binds is the local port of a datagram socket.
constexpr uint16_t LocalDatagramPort(int k) {
  return static_cast<uint16_t>(13316 + 4096 * k);
}
constexpr int kLocalDatagramPortCount = 13;

struct SocketSetEntry {
  SocketHandle socket;
  uint32_t localAddress;  // 0 when bound to any address
};

// The datagram sockets of one exchange or one search; closed at the latest when it goes.
class SocketSet {
 public:
  SocketSet() = default;
  ~SocketSet() { Close(); }
  SocketSet(const SocketSet&) = delete;
  SocketSet& operator=(const SocketSet&) = delete;

  void Add(SocketSetEntry entry) { m_entries.push_back(entry); }
  void Close();
  const std::vector<SocketSetEntry>& entries() const { return m_entries; }
  std::vector<SocketHandle> sockets() const;

 private:
  std::vector<SocketSetEntry> m_entries;
};

struct ReceivedDatagram {
  size_t length = 0;
  uint32_t sourceAddress = 0;
  uint32_t localAddress = 0;
};

// With perAddress one socket for each local address, else one bound to any address.
int32_t OpenSocketSet(SocketSet& set, bool perAddress);
int32_t SendToAll(const SocketSet& set, uint32_t address, uint16_t port,
                  std::span<const uint8_t> bytes);
// At most one waiting datagram, without blocking; length 0 when none was waiting.
int32_t PollDatagram(const SocketSet& set, std::span<uint8_t> buffer, ReceivedDatagram* received);
// Waits up to TimeoutMs for the reply to command with the sequence value, polling every 10 ms.
int32_t AwaitReply(const SocketSet& set, uint8_t command, uint32_t sequence,
                   std::span<uint8_t> reply, const TransportOptions& options,
                   ReceivedDatagram* received);
// Sends to the device's port 4800 and waits, sending at most Retries copies in all.
int32_t ExchangeDatagram(uint8_t command, const SocketSet& set, uint32_t address,
                         std::span<const uint8_t> request, std::span<uint8_t> reply,
                         const TransportOptions& options, ReceivedDatagram* received);

}  // namespace vexo
