#include "link/link_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

#include "tests/link/memory_channel.h"

namespace qm {

void PrintTo(Transport transport, std::ostream* out) {
  *out << (transport == Transport::Serial ? "Serial" : "Udp");
}

namespace {

using namespace std::string_literals;

constexpr std::uint32_t kBeforeWrap = 0xFFFFFFFFu - 200;  // the tick wraps round during the test

Bytes Data(const std::string& text) {
  return {text.begin(), text.end()};
}
std::string Text(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}
std::string Frame(const std::string& inner) {
  return "\x02" + inner + "\x03";
}
std::string Name(Transport transport) {
  return testing::PrintToString(transport);
}

const std::string kReadLine = Frame("L0000019");  // the line of MakeReadCommand(0, 19)
const std::string kOkLine = Frame("1");

std::string Log(char direction, std::uint8_t byte) {
  char entry[6];
  std::snprintf(entry, sizeof entry, "%c %02X ", direction, byte);
  return entry;
}
// Each byte sent by the PC and echoed by the QM before the next.
std::string Echoed(const std::string& line) {
  std::string log;
  for (const char c : line) log += Log('>', c) + Log('<', c);
  return log;
}
// Each byte sent by the QM and echoed by the PC before the next.
std::string Answered(const std::string& line) {
  std::string log;
  for (const char c : line) log += Log('<', c) + Log('>', c);
  return log;
}

// Steps to the end, or gives up at a limit that no case comes near, so a machine that never ends
// fails the test instead of hanging it.
template <typename Machine>
LinkStatus RunToEnd(Machine& machine) {
  for (int pass = 0; pass < 100000; ++pass)
    if (const LinkStatus status = machine.Step(); status != LinkStatus::Running) return status;
  ADD_FAILURE() << "still running after 100000 passes";
  return LinkStatus::Running;
}

// A QM that echoes every command byte after echoDelayMs and answers the command's ETX with
// replyLine, which arrives replyDelayMs after the ETX.
void AnswerWith(MemoryChannel& channel, const std::string& replyLine, std::uint32_t echoDelayMs = 0,
                std::uint32_t replyDelayMs = 0) {
  channel.onSend = [&channel, reply = Data(replyLine), echoDelayMs, replyDelayMs,
                    replying = false](std::uint8_t byte) mutable {
    if (replying) return;  // the PC's echoes of the reply
    channel.Queue({byte}, echoDelayMs);
    if (byte == kEtx) {
      replying = true;
      channel.Queue(reply, replyDelayMs);
    }
  };
}

// A QM that echoes the first `count` command bytes and is silent from then on.
void EchoFirst(MemoryChannel& channel, std::size_t count) {
  channel.onSend = [&channel, count](std::uint8_t byte) {
    if (channel.sent.size() <= count) channel.Queue({byte});
  };
}

LinkTiming ShortTiming() {
  LinkTiming timing;
  timing.exchangeDeadlineMs = 1000;
  timing.udp.resendMs = 100;
  timing.udp.replyWaitMs = 100;
  timing.udp.linkLimitMs = 1000;
  return timing;
}

class OverBothTransports : public testing::TestWithParam<Transport> {};
INSTANTIATE_TEST_SUITE_P(Link, OverBothTransports,
                         testing::Values(Transport::Serial, Transport::Udp),
                         [](const auto& testInfo) { return Name(testInfo.param); });

TEST_P(OverBothTransports, EveryByteIsEchoedBeforeTheNextAndLowBytesTravelAsEscapePairs) {
  const LinkPolicy policy = PolicyFor(GetParam());
  MemoryChannel channel;
  AnswerWith(channel, kOkLine);
  Exchange exchange(channel, policy, MakeWriteCommand(9, Data("\x00\x01\xFF\xE4"s)));

  ASSERT_EQ(RunToEnd(exchange), LinkStatus::Succeeded);
  EXPECT_EQ(Text(exchange.reply()), "1");
  EXPECT_EQ(channel.transcript,
            Echoed(Frame("S00009\x01\x30\x01\x31\xFF\xE4")) + Answered(kOkLine));
  for (std::size_t i = 1; i < channel.sent.size(); ++i)
    EXPECT_EQ(channel.sent[i].tick - channel.sent[i - 1].tick, policy.sendPauseMs) << i;
}

// faultAt is the byte of the reply line that ends the exchange with TransferFault: taken but not
// echoed, and nothing read after it.
TEST_P(OverBothTransports, ReplyFramingIsJudgedAtEachByte) {
  const std::string a20(20, 'A');
  const struct {
    const char* what;
    std::string line;
    std::optional<std::string> reply;
    std::size_t faultAt;
  } cases[] = {
      {"21 payload bytes", Frame("1" + a20), "1" + a20, 0},
      {"a 22nd payload byte", Frame("1" + a20 + "A"), std::nullopt, 22},
      {"an escape pair as the 21st byte", Frame("1" + a20.substr(1) + "\x01\x30"),
       "1" + a20.substr(1) + "\x00"s, 0},
      {"an escape pair after the 21st byte", Frame("1" + a20 + "\x01\x30"), std::nullopt, 22},
      {"escape followed by escape", Frame("1\x01\x01\x35"), "1\x05", 0},
      {"bytes above 0x7F", Frame("1\xFF\xE4\x80"), "1\xFF\xE4\x80", 0},
      {"an empty reply", Frame(""), "", 0},
      {"no STX first", "1" + kOkLine, std::nullopt, 0},
      {"a control byte inside", Frame("1\x04\x31"), std::nullopt, 2},
      {"STX inside", Frame("1\x02\x31"), std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryChannel channel;
    AnswerWith(channel, c.line);
    Exchange exchange(channel, PolicyFor(GetParam()), MakeReadCommand(0, 19));

    if (c.reply) {
      ASSERT_EQ(RunToEnd(exchange), LinkStatus::Succeeded);
      EXPECT_EQ(Text(exchange.reply()), *c.reply);
      EXPECT_EQ(channel.transcript, Echoed(kReadLine) + Answered(c.line));
    } else {
      ASSERT_EQ(RunToEnd(exchange), LinkStatus::Failed);
      EXPECT_EQ(exchange.error(), LinkError::TransferFault);
      EXPECT_EQ(channel.transcript, Echoed(kReadLine) + Answered(c.line.substr(0, c.faultAt)) +
                                        Log('<', c.line[c.faultAt]));
    }
  }
}

// The transport breaks at the fourth command byte, or at the PC's echo of the reply's STX.
TEST_P(OverBothTransports, ABrokenTransportIsATransferFault) {
  for (const std::size_t breakAt : {4u, 11u}) {
    SCOPED_TRACE("broken at sent byte " + std::to_string(breakAt));
    MemoryChannel channel;
    channel.onSend = [&channel, breakAt](std::uint8_t byte) {
      if (channel.sent.size() == breakAt) {
        channel.QueueFailure();
      } else if (channel.sent.size() <= kReadLine.size()) {
        channel.Queue({byte});
        if (byte == kEtx) channel.Queue({kStx});
      }
    };
    Exchange exchange(channel, PolicyFor(GetParam()), MakeReadCommand(0, 19));
    ASSERT_EQ(RunToEnd(exchange), LinkStatus::Failed);
    EXPECT_EQ(exchange.error(), LinkError::TransferFault);
    EXPECT_EQ(channel.sent.size(), breakAt);
  }

  MemoryChannel linkChannel;
  linkChannel.QueueFailure();
  LinkStart linkStart(linkChannel, PolicyFor(GetParam()));
  ASSERT_EQ(RunToEnd(linkStart), LinkStatus::Failed);
  EXPECT_EQ(linkStart.error(), LinkError::TransferFault);
}

// Each command byte arms the deadline anew, so a QM that echoes slowly but steadily gets through a
// command that takes several deadlines.
TEST_P(OverBothTransports, TheDeadlineCountsFromTheLatestCommandByte) {
  LinkTiming timing = ShortTiming();
  timing.udp.resendMs = 500;
  MemoryChannel channel;
  AnswerWith(channel, kOkLine, 400, 800);
  Exchange exchange(channel, PolicyFor(GetParam(), timing), MakeReadCommand(0, 19));

  ASSERT_EQ(RunToEnd(exchange), LinkStatus::Succeeded);
  EXPECT_GT(channel.Tick(), 4 * timing.exchangeDeadlineMs);
}

// The QM sends 0x7E before its echo of the fourth byte.
TEST(LinkEcho, AWrongEchoIsAFaultOnSerialAndPassedOverOnUdp) {
  const std::string before = Echoed("\x02L0") + "> 30 < 7E ";
  const struct {
    Transport transport;
    LinkStatus status;
    std::string transcript;
  } cases[] = {
      {Transport::Serial, LinkStatus::Failed, before},
      {Transport::Udp, LinkStatus::Succeeded,
       before + "< 30 " + Echoed("00019\x03") + Answered(kOkLine)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Name(c.transport));
    MemoryChannel channel;
    AnswerWith(channel, kOkLine);
    channel.onSend = [&channel, echo = channel.onSend](std::uint8_t byte) {
      if (channel.sent.size() == 4) channel.Queue({0x7E});
      echo(byte);
    };
    Exchange exchange(channel, PolicyFor(c.transport), MakeReadCommand(0, 19));

    ASSERT_EQ(RunToEnd(exchange), c.status);
    if (c.status == LinkStatus::Failed) {
      EXPECT_EQ(exchange.error(), LinkError::TransferFault);
    }
    EXPECT_EQ(channel.transcript, c.transcript);
  }
}

// A QM that answered two link requests: its second LinkAck arrives where the echo of the first
// command's STX is awaited. It is passed over there on both transports, and only there.
TEST_P(OverBothTransports, ALateLinkAckBeforeTheFirstEchoIsPassedOver) {
  for (const bool beforeStx : {true, false}) {
    SCOPED_TRACE(beforeStx ? "before the echo of STX" : "before the echo of L");
    MemoryChannel channel;
    AnswerWith(channel, kOkLine);
    channel.onSend = [&channel, echo = channel.onSend, beforeStx](std::uint8_t byte) {
      if (channel.sent.size() == (beforeStx ? 1u : 2u)) channel.Queue({kLinkAck});
      echo(byte);
    };
    Exchange exchange(channel, PolicyFor(GetParam(), ShortTiming()), MakeReadCommand(0, 19));
    const LinkStatus status = RunToEnd(exchange);
    if (beforeStx || GetParam() == Transport::Udp) {
      EXPECT_EQ(status, LinkStatus::Succeeded);
    } else {
      EXPECT_EQ(status, LinkStatus::Failed);
    }
  }
}

// The QM falls silent after echoing `echoed` bytes of the 10-byte line of L0000019 (10: all of
// them, and no reply follows). The deadline runs from the first send of the last byte that went
// out.
TEST(LinkDeadline, SilenceEndsTheExchangeAtTheDeadlineAlsoAcrossTheTickWrap) {
  const struct {
    Transport transport;
    std::uint32_t startTick;
    std::size_t echoed;
    LinkError error;
  } cases[] = {
      {Transport::Serial, 0, 10, LinkError::Timeout},
      {Transport::Serial, 0, 4, LinkError::Timeout},
      {Transport::Serial, kBeforeWrap, 10, LinkError::Timeout},
      {Transport::Serial, kBeforeWrap, 4, LinkError::Timeout},
      {Transport::Udp, 0, 10, LinkError::TransferFault},
      {Transport::Udp, 0, 4, LinkError::TransferFault},
      {Transport::Udp, kBeforeWrap, 10, LinkError::TransferFault},
      {Transport::Udp, kBeforeWrap, 4, LinkError::TransferFault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Name(c.transport) + " from " + std::to_string(c.startTick) + ", " +
                 std::to_string(c.echoed) + " echoed");
    const LinkPolicy policy = PolicyFor(c.transport, ShortTiming());
    MemoryChannel channel(c.startTick);
    EchoFirst(channel, c.echoed);
    Exchange exchange(channel, policy, MakeReadCommand(0, 19));

    ASSERT_EQ(RunToEnd(exchange), LinkStatus::Failed);
    EXPECT_EQ(exchange.error(), c.error);
    const std::uint32_t armed = channel.sent[std::min<std::size_t>(c.echoed, 9)].tick;
    const std::uint32_t elapsed = channel.Tick() - armed;
    EXPECT_GE(elapsed, policy.exchangeDeadlineMs);
    EXPECT_LE(elapsed, policy.exchangeDeadlineMs + policy.sendPauseMs +
                           std::max(policy.echoWaitMs, policy.replyWaitMs));
  }
}

// The reply arrives 2 ms after the deadline, within a wait that began before it on both
// transports.
TEST(LinkDeadline, AByteArrivingLateCountsOnSerialButNotOnUdp) {
  const struct {
    Transport transport;
    LinkStatus status;
  } cases[] = {
      {Transport::Serial, LinkStatus::Succeeded},
      {Transport::Udp, LinkStatus::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Name(c.transport));
    const LinkPolicy policy = PolicyFor(c.transport, ShortTiming());
    MemoryChannel channel;
    AnswerWith(channel, kOkLine, 0, policy.exchangeDeadlineMs + 2);
    Exchange exchange(channel, policy, MakeReadCommand(0, 19));

    ASSERT_EQ(RunToEnd(exchange), c.status);
    if (c.status == LinkStatus::Failed) {
      EXPECT_EQ(exchange.error(), LinkError::TransferFault);
    }
  }
}

// The fourth byte is lost on its way to the QM. The later bytes are echoed slowly, so that the rest
// of the command takes longer than the deadline: each of them arms it again despite the resend.
TEST(LinkResend, OnUdpALostByteGoesOutAgainAfterTheResendInterval) {
  LinkTiming timing = ShortTiming();
  timing.udp.resendMs = 500;
  const LinkPolicy policy = PolicyFor(Transport::Udp, timing);
  MemoryChannel channel;
  AnswerWith(channel, kOkLine, 400);
  channel.onSend = [&channel, echo = channel.onSend](std::uint8_t byte) {
    if (channel.sent.size() != 4) echo(byte);
  };
  Exchange exchange(channel, policy, MakeReadCommand(0, 19));

  ASSERT_EQ(RunToEnd(exchange), LinkStatus::Succeeded);
  EXPECT_EQ(channel.transcript,
            Echoed("\x02L0") + "> 30 " + Echoed("000019\x03") + Answered(kOkLine));
  EXPECT_EQ(channel.sent[4].tick - channel.sent[3].tick, policy.sendPauseMs + policy.echoWaitMs);
  EXPECT_GT(channel.Tick() - channel.sent[4].tick, policy.exchangeDeadlineMs);
}

// A resend does not arm the deadline again: a byte that is never echoed ends the exchange one
// deadline after its first send.
TEST(LinkResend, OnUdpResendsStopAtTheDeadlineOfTheFirstSend) {
  const LinkPolicy policy = PolicyFor(Transport::Udp, ShortTiming());
  MemoryChannel channel;
  EchoFirst(channel, 3);
  Exchange exchange(channel, policy, MakeReadCommand(0, 19));

  ASSERT_EQ(RunToEnd(exchange), LinkStatus::Failed);
  EXPECT_EQ(exchange.error(), LinkError::TransferFault);
  ASSERT_GT(channel.sent.size(), 5u);
  for (std::size_t i = 4; i < channel.sent.size(); ++i) {
    EXPECT_EQ(channel.sent[i].byte, '0');
    EXPECT_EQ(channel.sent[i].tick - channel.sent[i - 1].tick,
              policy.sendPauseMs + policy.echoWaitMs);
  }
  const std::uint32_t elapsed = channel.Tick() - channel.sent[3].tick;
  EXPECT_GE(elapsed, policy.exchangeDeadlineMs);
  EXPECT_LE(elapsed, policy.exchangeDeadlineMs + policy.sendPauseMs + policy.echoWaitMs);
}

// The first byte of the exchange does not go out: a serial write that did not take the byte, or
// a datagram the network refused. Either ends the exchange at once.
TEST(LinkSend, AFailedSendIsAFaultOnBothTransports) {
  for (const Transport transport : {Transport::Serial, Transport::Udp}) {
    SCOPED_TRACE(Name(transport));
    MemoryChannel channel;
    AnswerWith(channel, kOkLine);
    channel.failingSends = 1;
    Exchange exchange(channel, PolicyFor(transport, ShortTiming()), MakeReadCommand(0, 19));

    ASSERT_EQ(RunToEnd(exchange), LinkStatus::Failed);
    EXPECT_EQ(exchange.error(), LinkError::TransferFault);
    EXPECT_EQ(channel.transcript, "");
  }
}

// The QM answers request n with LinkAck and each earlier one with a byte that is passed over.
TEST(LinkStartup, SucceedsAtTheRequestTheQmAnswers) {
  for (const Transport transport : {Transport::Serial, Transport::Udp}) {
    for (const std::size_t n : {1u, 2u, 7u}) {
      SCOPED_TRACE(Name(transport) + " answering request " + std::to_string(n));
      MemoryChannel channel;
      channel.onSend = [&](std::uint8_t) {
        channel.Queue({channel.sent.size() == n ? kLinkAck : std::uint8_t{0x55}});
      };
      LinkStart linkStart(channel, PolicyFor(transport));

      ASSERT_EQ(RunToEnd(linkStart), LinkStatus::Succeeded);
      EXPECT_EQ(channel.sent.size(), n);
      for (const auto& sent : channel.sent) EXPECT_EQ(sent.byte, kLinkRequest);
    }
  }
}

// Reads of the serial read wait fill the pause after each request; with a short read wait the
// pause itself shows: 10 ms after requests 1 to 499, 6 ms after requests 500 to 798.
TEST(LinkStartup, SerialGivesUpAfter799Requests) {
  const struct {
    std::uint32_t readWaitMs, earlyInterval, lateInterval;
  } cases[] = {{25, 25, 25}, {1, 10, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE("read wait " + std::to_string(c.readWaitMs));
    LinkTiming timing;
    timing.serial.readWaitMs = c.readWaitMs;
    MemoryChannel channel;
    LinkStart linkStart(channel, PolicyFor(Transport::Serial, timing));

    ASSERT_EQ(RunToEnd(linkStart), LinkStatus::Failed);
    EXPECT_EQ(linkStart.error(), LinkError::NoAnswer);
    ASSERT_EQ(channel.sent.size(), 799u);
    for (std::size_t k = 1; k < channel.sent.size(); ++k) {
      EXPECT_EQ(channel.sent[k].byte, kLinkRequest);
      EXPECT_EQ(channel.sent[k].tick - channel.sent[k - 1].tick,
                k < 500 ? c.earlyInterval : c.lateInterval)
          << "after request " << k;
    }
  }
}

TEST(LinkStartup, UdpGivesUpAtItsTimeLimitAlsoAcrossTheTickWrap) {
  for (const std::uint32_t startTick : {0u, kBeforeWrap}) {
    SCOPED_TRACE("from " + std::to_string(startTick));
    const LinkPolicy policy = PolicyFor(Transport::Udp, ShortTiming());
    MemoryChannel channel(startTick);
    LinkStart linkStart(channel, policy);

    ASSERT_EQ(RunToEnd(linkStart), LinkStatus::Failed);
    EXPECT_EQ(linkStart.error(), LinkError::NoAnswer);
    ASSERT_GT(channel.sent.size(), 2u);
    for (std::size_t k = 1; k < channel.sent.size(); ++k)
      EXPECT_EQ(channel.sent[k].tick - channel.sent[k - 1].tick, policy.linkWaitMs);
    EXPECT_LE(channel.sent.back().tick - startTick, *policy.linkLimitMs);
    EXPECT_GT(channel.Tick() - startTick, *policy.linkLimitMs);
  }
}

}  // namespace
}  // namespace qm
