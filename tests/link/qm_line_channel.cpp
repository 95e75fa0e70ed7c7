#include "tests/link/qm_line_channel.h"

namespace qm {

bool QmLineChannel::Send(std::uint8_t byte) {
  // Escaped payload bytes are never STX or ETX, so these two mark the frames: the command's, then
  // the engine's echoes of the reply's.
  if (m_frame == Frame::None && byte == qmsim::kStx) m_frame = Frame::Command;
  const bool commandByte = m_frame == Frame::Command;
  if (commandByte) ++m_commandBytes;
  if (commandByte && byte == qmsim::kEtx) {
    m_frame = Frame::ReplyEchoes;
  } else if (m_frame == Frame::ReplyEchoes && byte == qmsim::kEtx) {
    m_frame = Frame::None;
  }
  if (commandByte && loseToQm && loseToQm(m_commandBytes)) return true;

  bool loseFirst = commandByte && loseEcho && loseEcho(m_commandBytes);
  for (const qmsim::QmLine::Output& output : m_line.receive(byte)) {
    auto first = output.bytes.begin();
    if (loseFirst && first != output.bytes.end()) {
      ++first;
      loseFirst = false;
    }
    m_answer.insert(m_answer.end(), first, output.bytes.end());
  }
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
