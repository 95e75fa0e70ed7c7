/*
 * Builds the read, write and erase commands as plain bytes and wraps a payload in an STX/ETX frame
 * with its control bytes escaped. ReplyDecoder undoes that framing one byte per call, keeping its
 * position and escape mark between calls.
 */
#include "link/link_protocol.h"

#include <string>

namespace qm {
namespace {

// Pads with leading zeros up to width but never cuts: 42 at width 5 gives "00042", while 123 at
// width 2 keeps all three digits.
void AppendDigits(Bytes& out, unsigned value, std::size_t width) {
  const std::string digits = std::to_string(value);
  out.insert(out.end(), digits.size() < width ? width - digits.size() : 0, '0');
  out.insert(out.end(), digits.begin(), digits.end());
}

Bytes AddressedCommand(char letter, std::uint16_t address) {
  Bytes command{static_cast<std::uint8_t>(letter)};
  AppendDigits(command, address, 5);
  return command;
}

}  // namespace

Bytes MakeReadCommand(std::uint16_t address, std::uint8_t count) {
  if (address >= kAddressLimit) return {};
  Bytes command = AddressedCommand('L', address);
  AppendDigits(command, count, 2);
  return command;
}

Bytes MakeWriteCommand(std::uint16_t address, std::span<const std::uint8_t> data) {
  if (address >= kAddressLimit) return {};
  Bytes command = AddressedCommand('S', address);
  command.insert(command.end(), data.begin(), data.end());
  return command;
}

Bytes MakeEraseCommand() {
  return {'*', '*', '*', '*'};
}

// STX, ETX and the escape byte all lie below kFirstPlainByte, so none of them appears raw between
// the ends: 0x02 goes out as 0x01, 0x32.
Bytes EncodeFrame(std::span<const std::uint8_t> payload) {
  Bytes line{kStx};
  for (const std::uint8_t byte : payload) {
    if (byte < kFirstPlainByte) {
      line.push_back(kLinkEscape);
      line.push_back(static_cast<std::uint8_t>(byte + kEscapeOffset));
    } else {
      line.push_back(byte);
    }
  }
  line.push_back(kEtx);
  return line;
}

ReplyDecoder::Result ReplyDecoder::Feed(std::uint8_t byte) {
  if (m_position == 0) {
    if (byte != kStx) return Result::Fault;
    m_position = 1;
    return Result::More;
  }
  if (byte == kEtx) return Result::Complete;
  // Position is one more than the stored byte count, and escapes do not advance it, so at most
  // kMaxReplyBytes bytes are kept; the byte after the 21st stored one fails unless it is ETX.
  if (m_position > kMaxReplyBytes) return Result::Fault;
  if (byte == kLinkEscape) {
    // An escape right after an escape keeps the mark and adds nothing.
    m_escapePending = true;
    return Result::More;
  }
  // Any other control byte is a fault here, a second STX included, and so is an escaped byte that
  // is itself below kFirstPlainByte.
  if (byte < kFirstPlainByte) return Result::Fault;
  m_reply.push_back(m_escapePending ? static_cast<std::uint8_t>(byte - kEscapeOffset) : byte);
  m_escapePending = false;
  ++m_position;
  return Result::More;
}

}  // namespace qm
