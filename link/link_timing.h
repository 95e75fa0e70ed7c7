#pragma once

// Every wait, pause and count of the link, in milliseconds where it is a time. The defaults are
// the values a QM and its device server are known to work with; tests shrink them.

#include <cstdint>

namespace qm {

struct SerialTiming {
  std::uint32_t readWaitMs = 25;  // a read returns with the first byte or after this
  // Least time from one LinkRequest to the next; reads of readWaitMs fill it, so in practice a
  // request goes out every readWaitMs. From request linkLateFrom on the pause is the shorter one.
  std::uint32_t linkPauseMs = 10;
  std::uint32_t linkLatePauseMs = 6;
  std::uint32_t linkLateFrom = 500;
  std::uint32_t maxLinkRequests = 799;  // the next attempt gives up with NoAnswer
  std::uint32_t errorPauseMs = 5000;    // an error stays readable this long, cut short by cancel
  std::uint32_t errorPauseStepMs = 25;  // the error pause sleeps in these steps, watching cancel
};

struct UdpTiming {
  std::uint32_t linkWaitMs = 25;      // for LinkAck after each LinkRequest
  std::uint32_t linkLimitMs = 30000;  // link start gives up with NoAnswer after this
  std::uint32_t resendMs = 3000;      // an unechoed byte goes out again after this much silence
  std::uint32_t replyWaitMs = 3000;   // one wait for a reply byte; the deadline ends the waiting
  std::uint32_t sendPauseMs = 5;      // after each datagram of an exchange
  std::uint32_t errorPauseMs = 3000;  // an error stays readable this long
};

struct LinkTiming {
  // ExchangeDeadline: armed when a command byte goes out for the first time; the reply must be
  // complete within it after ETX.
  std::uint32_t exchangeDeadlineMs = 30000;
  SerialTiming serial;
  UdpTiming udp;
};

}  // namespace qm
