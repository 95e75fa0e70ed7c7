#pragma once

// All the engine knows of a transport. The serial port, the UDP path through a device server and
// the in-memory channel of the tests each implement it in a file of their own, so the engine holds
// no descriptor, socket or real sleep and runs the same against all three.

#include <cstdint>

namespace qm {

enum class ReceiveStatus : std::uint8_t {
  Byte,      // a byte from the QM is in `byte`
  TimedOut,  // nothing came within the wait
  Failed,    // the transport broke; the exchange cannot go on
};

struct Received {
  ReceiveStatus status = ReceiveStatus::TimedOut;
  std::uint8_t byte = 0;
};

class LinkChannel {
 public:
  virtual ~LinkChannel() = default;

  // False when the transport did not take the byte.
  virtual bool Send(std::uint8_t byte) = 0;
  // The next byte from the QM, waiting at most waitMs for it to arrive.
  virtual Received Receive(std::uint32_t waitMs) = 0;
  // Milliseconds on a 32-bit counter that wraps round; only differences count.
  virtual std::uint32_t Tick() const = 0;
  virtual void Sleep(std::uint32_t ms) = 0;
};

}  // namespace qm
