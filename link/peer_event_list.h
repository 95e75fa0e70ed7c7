#pragma once

// How a byte from a device server reaches the UDP worker that talks to it. The listener on port
// 4001 passes every datagram to ReceiveDatagram, which looks up the sender in PeerEventList and
// hands the byte over through that worker's TMyEvent.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

// The hand-over to one UDP worker: a manual-reset event, signalled while bytes from its device
// server wait to be taken. The QM sends the echo of an ETX and the reply's STX back to back, and
// a worker on a loaded PC may not have taken the first when the second arrives; so every byte is
// kept, in order, instead of only the last one.
class TMyEvent {
 public:
  explicit TMyEvent(std::string peerAddress) : m_peerAddress(std::move(peerAddress)) {}
  TMyEvent(const TMyEvent&) = delete;
  TMyEvent& operator=(const TMyEvent&) = delete;

  // The device server's IPv4 address in dotted decimal.
  const std::string& PeerAddress() const { return m_peerAddress; }

  // The receive handler's side: keeps ReceivedByte behind those not yet taken and signals.
  void Signal(std::uint8_t receivedByte);
  // The worker's side: waits up to waitMs for the event and takes the oldest byte; the event is
  // reset when no byte is left.
  std::optional<std::uint8_t> Take(std::uint32_t waitMs);

 private:
  // A device server that floods the port cannot make the queue grow without end; the lock-step
  // link never has more than two bytes on their way.
  static constexpr std::size_t kMaxWaitingBytes = 64;

  const std::string m_peerAddress;
  std::mutex m_mutex;
  std::condition_variable m_signalled;
  std::deque<std::uint8_t> m_receivedBytes;
};

// Pairs of device-server address and the event of the worker talking to it. Every member is
// called with TransferLock held: a worker adds its pair at creation and removes it in the same
// hold that counts it finished, the receive handler looks up under it.
class PeerEventList {
 public:
  explicit PeerEventList(std::mutex& transferLock) : m_transferLock(transferLock) {}
  PeerEventList(const PeerEventList&) = delete;
  PeerEventList& operator=(const PeerEventList&) = delete;

  std::mutex& TransferLock() const { return m_transferLock; }

  // The pair (event.PeerAddress(), event).
  void Add(TMyEvent& event);
  // The pair of this event: the first pair of its address, unless another worker registered the
  // same address before it and is still running.
  void Remove(const TMyEvent& event);
  // The event of the first pair whose address is this one, letter case aside; nullptr when none.
  TMyEvent* Find(std::string_view address) const;
  std::size_t Count() const { return m_pairs.size(); }

 private:
  std::mutex& m_transferLock;
  std::vector<std::pair<std::string, TMyEvent*>> m_pairs;
};

// The receive handler of the listener on port 4001: under TransferLock, the second byte of a
// datagram goes to the worker registered for the sender's IPv4 address (dotted decimal). The
// first byte is not looked at. Datagrams from other senders, and those too short to carry a
// byte, are dropped. True when the byte was handed over.
bool ReceiveDatagram(PeerEventList& peers, std::string_view sourceAddress,
                     std::span<const std::uint8_t> datagram);

}  // namespace qm
