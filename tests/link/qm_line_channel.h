#pragma once

// The simulated QM of tools/qm-sim at the far end of a channel in memory: every byte the engine
// sends goes into its line state machine, and what the QM answers is queued for the engine to
// receive. The clock moves only when the engine waits without a byte or sleeps.

#include <cstddef>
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
  // Losses of command bytes, counted from 1 over every byte of a command frame the engine sends
  // (STX to ETX, resends included): true loses that byte on its way to the QM, or the QM's echo
  // of it on the way back.
  std::function<bool(std::size_t commandByte)> loseToQm;
  std::function<bool(std::size_t commandByte)> loseEcho;

 private:
  enum class Frame : std::uint8_t { None, Command, ReplyEchoes };

  qmsim::QmLine& m_line;
  Frame m_frame = Frame::None;
  std::size_t m_commandBytes = 0;
  std::deque<std::uint8_t> m_answer;
  std::uint32_t m_tick = 0;
};

}  // namespace qm
