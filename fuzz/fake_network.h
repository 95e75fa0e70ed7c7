#pragma once

// The library's sockets, host tables and clock replaced by a device made of the fuzz input, so
// that every reply parser runs as the library calls it, without a network and without waiting.
//
// The input is a row of replies, each a 16-bit little-endian length and that many bytes. Unless
// bit 15 of the length is set, the reply's header is made to answer the last request (a
// datagram's command and sequence, a session frame's command and length), so that the input is
// spent on the content rather than on guessing headers. A datagram reply goes to the next poll
// of any socket; a session reply to the next receives, as much as each asks for.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vexo::fuzz {

// Starts a run on these replies; the clock and the sockets begin afresh.
void ServeReplies(std::span<const std::uint8_t> replies);

}  // namespace vexo::fuzz
