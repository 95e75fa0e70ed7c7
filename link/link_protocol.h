#pragma once

// The language spoken with a QM: control bytes, error codes, the three commands and the form a
// frame takes on the line. Pure functions; moving the bytes is the engine's job (link_engine.h).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qm {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kLinkRequest = 0xAA;  // unframed, repeated until the QM answers
constexpr std::uint8_t kLinkAck = 0xCC;
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kLinkEscape = 0x01;
// Inside a frame a byte below kFirstPlainByte travels as kLinkEscape, byte + kEscapeOffset.
constexpr std::uint8_t kFirstPlainByte = 0x20;
constexpr std::uint8_t kEscapeOffset = 0x30;

constexpr std::uint32_t kAddressLimit = 16384;  // the QM has no memory from here on
constexpr std::size_t kMaxReplyBytes = 21;      // "1" and the 20 bytes of the longest read

enum class LinkError : std::uint8_t {
  PortNotOpened = 1,
  NoAnswer = 2,
  TransferFault = 3,
  Timeout = 4,
  BadReply = 5,
};

// "L", the address in 5 digits, the count in 2 digits. Empty for an address of kAddressLimit or
// more, so that its frame is STX, ETX.
Bytes MakeReadCommand(std::uint16_t address, std::uint8_t count);
// "S", the address in 5 digits, the data as it is (escaping belongs to the line). Empty for an
// address of kAddressLimit or more.
Bytes MakeWriteCommand(std::uint16_t address, std::span<const std::uint8_t> data);
// Deletes every phonebook entry of the QM; its reply is not examined.
Bytes MakeEraseCommand();

// STX, the escaped payload, ETX: the bytes exactly as the PC sends them, one by one.
Bytes EncodeFrame(std::span<const std::uint8_t> payload);

// Unescapes a reply frame byte by byte as it arrives, so that a framing fault ends the exchange
// at the byte that breaks it.
class ReplyDecoder {
 public:
  enum class Result { More, Complete, Fault };

  Result Feed(std::uint8_t byte);
  const Bytes& reply() const { return m_reply; }

 private:
  Bytes m_reply;
  std::size_t m_position = 0;  // of the next byte in the frame; STX is position 0
  bool m_escapePending = false;
};

}  // namespace qm
