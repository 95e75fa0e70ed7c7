#pragma once

// The simulated QM of tools/qm-sim at the far end of a channel in memory: every byte the engine
// sends goes into its line state machine, and what the QM answers is queued for the engine to
// receive. The clock moves only when the engine waits without a byte or sleeps.

#include <cstdint>
#include <deque>
#include <functional>

#include "link/link_channel.h"
#include "tools/qm-sim/qm_line.h"

namespace qm {

class QmLineChannel final : public LinkChannel {
 public:
  explicit QmLineChannel(qmsim::QmLine& line) : m_line(line) {}

  bool Send(std::uint8_t byte) override;
  Received Receive(std::uint32_t waitMs) override;
  std::uint32_t Tick() const override { return m_tick; }
  void Sleep(std::uint32_t ms) override;

  std::function<void()> onSleep;  // after each sleep, with the clock moved on

 private:
  qmsim::QmLine& m_line;
  std::deque<std::uint8_t> m_answer;
  std::uint32_t m_tick = 0;
};

}  // namespace qm
