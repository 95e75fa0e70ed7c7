#include "tests/link/qm_line_channel.h"

namespace qm {

bool QmLineChannel::Send(std::uint8_t byte) {
  for (const qmsim::QmLine::Output& output : m_line.receive(byte))
    m_answer.insert(m_answer.end(), output.bytes.begin(), output.bytes.end());
  return true;
}

Received QmLineChannel::Receive(std::uint32_t waitMs) {
  if (m_answer.empty()) {
    m_tick += waitMs;
    return {ReceiveStatus::TimedOut, 0};
  }
  const std::uint8_t byte = m_answer.front();
  m_answer.pop_front();
  return {ReceiveStatus::Byte, byte};
}

void QmLineChannel::Sleep(std::uint32_t ms) {
  m_tick += ms;
  if (onSleep) onSleep();
}

}  // namespace qm
