#pragma once

// A QM at the far end of a channel in memory, with a clock that moves only when the engine waits
// or sleeps. The test queues what the QM says, up front or from onSend as its reaction to a byte
// from the PC; a wait with nothing queued moves the clock by the whole wait.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "link/link_channel.h"
#include "link/link_protocol.h"

namespace qm {

class MemoryChannel final : public LinkChannel {
 public:
  explicit MemoryChannel(std::uint32_t startTick = 0) : m_tick(startTick) {}

  // The QM sends these bytes, arriving delayMs from now.
  void Queue(const Bytes& bytes, std::uint32_t delayMs = 0);
  // The transport breaks when the engine reaches this point of the queue.
  void QueueFailure();

  bool Send(std::uint8_t byte) override;
  Received Receive(std::uint32_t waitMs) override;
  std::uint32_t Tick() const override { return m_tick; }
  void Sleep(std::uint32_t ms) override { m_tick += ms; }

  struct SentByte {
    std::uint32_t tick;
    std::uint8_t byte;
  };

  std::function<void(std::uint8_t)> onSend;  // the QM's reaction to each byte the PC sent
  int failingSends = 0;                      // this many sends from now on do not go out
  std::vector<SentByte> sent;
  // "> 02 " for each byte the PC sent, "< 02 " for each byte it took, in order.
  std::string transcript;

 private:
  struct Arrival {
    std::uint32_t tick;
    bool failure;
    std::uint8_t byte;
  };

  std::uint32_t m_tick;
  std::deque<Arrival> m_arrivals;
};

}  // namespace qm
