#pragma once

// Link start and Exchange as state machines over a LinkChannel. Each Step() does one pass: at
// most one send and one wait on the channel. The transfer job calls Step() from its own loop and
// so notices a cancel between passes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "link/link_channel.h"
#include "link/link_protocol.h"
#include "link/link_timing.h"
#include "link/tick_deadline.h"

namespace qm {

enum class Transport : std::uint8_t { Serial, Udp };

// What differs between a QM on a COM port and one behind a device server. The serial line reports
// every fault, so any oddity ends the exchange; datagrams can get lost, so the UDP path resends
// and passes over stray bytes until its deadline.
struct LinkPolicy {
  // Link start: a LinkRequest, then waits of linkWaitMs until LinkAck or until the pause after
  // request k has run out (linkPauseMs for k below linkLateFrom, linkLatePauseMs from there on).
  std::uint32_t linkWaitMs;
  std::uint32_t linkPauseMs;
  std::uint32_t linkLatePauseMs;
  std::uint32_t linkLateFrom;
  std::optional<std::uint32_t> maxLinkRequests;  // serial: gives up by count
  std::optional<std::uint32_t> linkLimitMs;      // UDP: gives up by time

  std::uint32_t exchangeDeadlineMs;
  std::uint32_t echoWaitMs;   // one wait for the echo of a command byte
  bool resendUnechoed;        // a wait without any byte sends the same byte again
  std::uint32_t replyWaitMs;  // one wait for a reply byte
  std::uint32_t sendPauseMs;  // after every byte sent in an exchange
  bool echoMismatchIsFault;   // otherwise a wrong echo is passed over and the wait goes on
  // The deadline ends the exchange only at a wait that brought nothing; a byte that still arrives
  // counts. Otherwise it ends the exchange after any wait.
  bool deadlineOnlyOnSilence;
  LinkError deadlineError;
};

LinkPolicy PolicyFor(Transport transport, const LinkTiming& timing = {});

enum class LinkStatus : std::uint8_t { Running, Succeeded, Failed };

// Sends LinkRequest until the QM answers LinkAck; every other byte is passed over. Starts with the
// first Step(); the time limit, if any, counts from construction.
class LinkStart {
 public:
  LinkStart(LinkChannel& channel, const LinkPolicy& policy);

  LinkStatus Step();
  // NoAnswer, or TransferFault when the transport broke. Valid once Step() returned Failed.
  LinkError error() const { return m_error; }

 private:
  enum class State : std::uint8_t { Request, Listen, Succeeded, Failed };

  LinkStatus Fail(LinkError error);

  LinkChannel& m_channel;
  LinkPolicy m_policy;
  State m_state = State::Request;
  LinkError m_error = LinkError::NoAnswer;
  std::uint32_t m_requests = 0;
  std::uint32_t m_requestTick = 0;
  TickDeadline m_limit;
};

// One command frame out, each byte echoed by the QM before the next; one reply frame back, each
// byte echoed by the PC at once.
class Exchange {
 public:
  Exchange(LinkChannel& channel, const LinkPolicy& policy, std::span<const std::uint8_t> command);

  LinkStatus Step();
  // TransferFault or Timeout. Valid once Step() returned Failed.
  LinkError error() const { return m_error; }
  // The unescaped reply payload, complete once Step() returned Succeeded. The caller judges it.
  const Bytes& reply() const { return m_decoder.reply(); }
  // The command frame as sent, and the places in it of the bytes that went out again after
  // their echo stayed away. When only the echo was lost, the QM took such a byte twice, and a
  // command that succeeded may have done something else.
  const Bytes& line() const { return m_line; }
  const std::vector<std::size_t>& resentAt() const { return m_resentAt; }

 private:
  enum class State : std::uint8_t { Send, AwaitEcho, Receive, Succeeded, Failed };

  LinkStatus SendCommandByte();
  LinkStatus AwaitEcho();
  LinkStatus ReceiveReplyByte();
  // A wait has returned; true when the deadline ends the exchange with it.
  bool DeadlineEnds(const Received& received) const;
  void PauseAfterSend();
  LinkStatus Fail(LinkError error);

  LinkChannel& m_channel;
  LinkPolicy m_policy;
  Bytes m_line;
  std::size_t m_index = 0;  // of the command byte on its way
  bool m_firstSend = true;  // a resend leaves the deadline as it is
  std::vector<std::size_t> m_resentAt;
  TickDeadline m_deadline;
  ReplyDecoder m_decoder;
  State m_state = State::Send;
  LinkError m_error = LinkError::TransferFault;
};

}  // namespace qm
