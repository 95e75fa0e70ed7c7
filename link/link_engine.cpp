/*
 * Drives the link start and the command exchange one Step at a time over a LinkChannel, with
 * PolicyFor turning the transport's timing into the rules both machines follow. LinkStart repeats
 * link requests until an acknowledgement, a request count or a time limit ends it. Exchange sends
 * the encoded frame byte by byte, waiting for each echo, then decodes the reply while echoing
 * every reply byte back. Each machine keeps its error once failed and repeats its last outcome on
 * later Steps.
 */
#include "link/link_engine.h"

namespace qm {

LinkPolicy PolicyFor(Transport transport, const LinkTiming& timing) {
  // Serial: never resends and treats a wrong echo as a fault, with one read wait for link, echo
  // and reply.
  if (transport == Transport::Serial) {
    const SerialTiming& serial = timing.serial;
    return {
        .linkWaitMs = serial.readWaitMs,
        .linkPauseMs = serial.linkPauseMs,
        .linkLatePauseMs = serial.linkLatePauseMs,
        .linkLateFrom = serial.linkLateFrom,
        .maxLinkRequests = serial.maxLinkRequests,
        .linkLimitMs = std::nullopt,
        .exchangeDeadlineMs = timing.exchangeDeadlineMs,
        .echoWaitMs = serial.readWaitMs,
        .resendUnechoed = false,
        .replyWaitMs = serial.readWaitMs,
        .sendPauseMs = 0,
        .echoMismatchIsFault = true,
        .deadlineOnlyOnSilence = true,
        .deadlineError = LinkError::Timeout,
    };
  }
  const UdpTiming& udp = timing.udp;
  return {
      // No pause: a new request after every wait.
      .linkWaitMs = udp.linkWaitMs,
      .linkPauseMs = 0,
      .linkLatePauseMs = 0,
      .linkLateFrom = 0,
      .maxLinkRequests = std::nullopt,
      .linkLimitMs = udp.linkLimitMs,
      .exchangeDeadlineMs = timing.exchangeDeadlineMs,
      .echoWaitMs = udp.resendMs,
      .resendUnechoed = true,
      .replyWaitMs = udp.replyWaitMs,
      .sendPauseMs = udp.sendPauseMs,
      .echoMismatchIsFault = false,
      .deadlineOnlyOnSilence = false,
      .deadlineError = LinkError::TransferFault,
  };
}

LinkStart::LinkStart(LinkChannel& channel, const LinkPolicy& policy)
    : m_channel(channel), m_policy(policy) {
  if (m_policy.linkLimitMs) m_limit.Arm(m_channel.Tick(), *m_policy.linkLimitMs);
}

LinkStatus LinkStart::Step() {
  switch (m_state) {
    case State::Request:
      if (m_limit.Passed(m_channel.Tick())) return Fail(LinkError::NoAnswer);
      // The count is checked before sending: with maxLinkRequests 3, requests 1 to 3 go out and
      // the fourth Step fails.
      if (m_policy.maxLinkRequests && m_requests == *m_policy.maxLinkRequests)
        return Fail(LinkError::NoAnswer);
      ++m_requests;
      // m_requestTick is taken after the send; the pause counts from it.
      if (!m_channel.Send(kLinkRequest)) return Fail(LinkError::TransferFault);
      m_requestTick = m_channel.Tick();
      m_state = State::Listen;
      return LinkStatus::Running;
    case State::Listen: {
      const Received received = m_channel.Receive(m_policy.linkWaitMs);
      if (received.status == ReceiveStatus::Failed) return Fail(LinkError::TransferFault);
      if (received.status == ReceiveStatus::Byte && received.byte == kLinkAck) {
        m_state = State::Succeeded;
        return LinkStatus::Succeeded;
      }
      const std::uint32_t pause =
          m_requests < m_policy.linkLateFrom ? m_policy.linkPauseMs : m_policy.linkLatePauseMs;
      // Any other byte or a silent wait keeps listening until the pause has run out.
      if (m_channel.Tick() - m_requestTick >= pause) m_state = State::Request;
      return LinkStatus::Running;
    }
    case State::Succeeded:
      return LinkStatus::Succeeded;
    case State::Failed:
      break;
  }
  return LinkStatus::Failed;
}

LinkStatus LinkStart::Fail(LinkError error) {
  m_error = error;
  m_state = State::Failed;
  return LinkStatus::Failed;
}

Exchange::Exchange(LinkChannel& channel, const LinkPolicy& policy,
                   std::span<const std::uint8_t> command)
    : m_channel(channel), m_policy(policy), m_line(EncodeFrame(command)) {}

LinkStatus Exchange::Step() {
  switch (m_state) {
    case State::Send:
      return SendCommandByte();
    case State::AwaitEcho:
      return AwaitEcho();
    case State::Receive:
      return ReceiveReplyByte();
    case State::Succeeded:
      return LinkStatus::Succeeded;
    case State::Failed:
      break;
  }
  return LinkStatus::Failed;
}

LinkStatus Exchange::SendCommandByte() {
  const bool sent = m_channel.Send(m_line[m_index]);
  if (!sent) return Fail(LinkError::TransferFault);
  // Armed again at the first send of every new command byte, as m_firstSend returns to true after
  // each echo; a resend leaves it. The reply phase runs against the deadline armed for the last
  // command byte.
  if (m_firstSend) m_deadline.Arm(m_channel.Tick(), m_policy.exchangeDeadlineMs);
  PauseAfterSend();
  m_state = State::AwaitEcho;
  return LinkStatus::Running;
}

LinkStatus Exchange::AwaitEcho() {
  const Received received = m_channel.Receive(m_policy.echoWaitMs);
  if (received.status == ReceiveStatus::Failed) return Fail(LinkError::TransferFault);
  if (DeadlineEnds(received)) return Fail(m_policy.deadlineError);
  // Without resendUnechoed the state stays AwaitEcho, so a silent wait only waits again until the
  // deadline ends it.
  if (received.status == ReceiveStatus::TimedOut) {
    if (m_policy.resendUnechoed) {
      m_firstSend = false;
      // A byte resent twice is listed twice.
      m_resentAt.push_back(m_index);
      m_state = State::Send;
    }
    return LinkStatus::Running;
  }
  // A QM slow to acknowledge a link request may answer one of the repeated requests late; that
  // acknowledgement is still on its way when the first command starts, and STX has no other
  // echo to be taken for.
  if (m_index == 0 && received.byte == kLinkAck) return LinkStatus::Running;
  if (received.byte != m_line[m_index]) {
    if (m_policy.echoMismatchIsFault) return Fail(LinkError::TransferFault);
    return LinkStatus::Running;
  }
  m_firstSend = true;
  ++m_index;
  // After the last echo the machine turns to the reply frame.
  m_state = m_index == m_line.size() ? State::Receive : State::Send;
  return LinkStatus::Running;
}

LinkStatus Exchange::ReceiveReplyByte() {
  const Received received = m_channel.Receive(m_policy.replyWaitMs);
  if (received.status == ReceiveStatus::Failed) return Fail(LinkError::TransferFault);
  if (DeadlineEnds(received)) return Fail(m_policy.deadlineError);
  if (received.status == ReceiveStatus::TimedOut) return LinkStatus::Running;

  const ReplyDecoder::Result result = m_decoder.Feed(received.byte);
  // The faulty byte is not echoed.
  if (result == ReplyDecoder::Result::Fault) return Fail(LinkError::TransferFault);
  // The QM does not acknowledge this echo; a lost one stalls the reply until the deadline.
  if (!m_channel.Send(received.byte)) return Fail(LinkError::TransferFault);
  PauseAfterSend();
  // The final reply byte is echoed before Succeeded is returned.
  if (result == ReplyDecoder::Result::More) return LinkStatus::Running;
  m_state = State::Succeeded;
  return LinkStatus::Succeeded;
}

bool Exchange::DeadlineEnds(const Received& received) const {
  if (!m_deadline.Passed(m_channel.Tick())) return false;
  // Serial: the deadline ends only a silent wait, so a late byte is still handled; UDP: every wait
  // past it ends the exchange.
  return received.status == ReceiveStatus::TimedOut || !m_policy.deadlineOnlyOnSilence;
}

void Exchange::PauseAfterSend() {
  // Serial policies have 0, so no sleep is made.
  if (m_policy.sendPauseMs > 0) m_channel.Sleep(m_policy.sendPauseMs);
}

LinkStatus Exchange::Fail(LinkError error) {
  m_error = error;
  m_state = State::Failed;
  return LinkStatus::Failed;
}

}  // namespace qm
