/*
 * Checks the command builders and EncodeFrame against literal bytes. Reads are L with a five-digit
 * address and a two-digit count, writes are S with a five-digit address and the data, and erase is
 * ****. An address of 16384 or above gives an empty command.
 */
#include "link/link_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

using namespace std::string_literals;

std::string Text(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}
Bytes Data(const std::string& text) {
  return {text.begin(), text.end()};
}

// From the builder to the bytes on the line.
TEST(LinkProtocol, CommandsAndTheirLineForm) {
  const struct {
    Bytes command;
    std::string payload, line;
  } cases[] = {
      {MakeReadCommand(0, 19), "L0000019", "\x02L0000019\x03"},
      {MakeReadCommand(19, 4), "L0001904", "\x02L0001904\x03"},
      {MakeReadCommand(16383, 20), "L1638320", "\x02L1638320\x03"},
      {MakeReadCommand(16384, 20), "", "\x02\x03"},
      {MakeWriteCommand(9, Data("\x01")), "S00009\x01", "\x02S00009\x01\x31\x03"},
      {MakeWriteCommand(7, Data("\xFF")), "S00007\xFF", "\x02S00007\xFF\x03"},
      {MakeWriteCommand(123, Data("\x00\x1F\x20\x7F\x80\xE4"s)), "S00123\x00\x1F\x20\x7F\x80\xE4"s,
       "\x02S00123\x01\x30\x01\x4F\x20\x7F\x80\xE4\x03"},
      {MakeWriteCommand(16384, Data("A")), "", "\x02\x03"},
      {MakeWriteCommand(65535, {}), "", "\x02\x03"},
      {MakeEraseCommand(), "****", "\x02****\x03"},
  };
  // On the line, STX and ETX enclose the command, and each byte below 0x20 becomes 0x01 followed
  // by the byte plus 0x30, so 0x1F becomes 01 4F; bytes from 0x20 up, 0x7F and 0xFF included, go
  // as they are.
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.command), c.payload);
    EXPECT_EQ(Text(EncodeFrame(c.command)), c.line) << c.payload;
  }
}

}  // namespace
}  // namespace qm
