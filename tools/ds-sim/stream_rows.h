// What a simulated device does with streamed transfers: upgrades, configuration streams, receive
// streams, banks and the log. Data that follow a frame raw (not framed) are taken by the
// connection's intake until the announced length is in.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace dssim {

using StreamBytes = std::vector<uint8_t>;

struct StreamFaults {
  bool holdFinalReply = false;            // never answer the end of a stream or bank write
  std::optional<uint32_t> announcedSize;  // receive streams and bank reads announce this size
                                          // (and send no more than they have)
};

// One upgrade or configuration stream as the device received it.
struct ReceivedStream {
  uint8_t command = 0;
  uint32_t announced = 0;
  StreamBytes data;
};

struct StreamState {
  std::vector<ReceivedStream> received;  // commands 5, 6, 8, 11 and 30, in order
  StreamBytes configuration;  // written by 11 (replaced) and 30 (overwritten), read by 12
  StreamBytes log;            // read by 13, emptied by 84
  std::map<uint8_t, StreamBytes> banks;      // written by 20, read by 21, erased by 29
  std::vector<StreamBytes> firmwareChanges;  // payloads of command 24
  StreamFaults faults;
};

// The raw bytes one connection still expects.
struct StreamIntake {
  uint8_t command = 0;
  uint32_t remaining = 0;
  uint8_t bank = 0;
  StreamBytes bankData;
  bool open() const { return remaining > 0; }
};

// A session reply: the header's length counts the payload; the trailer follows raw.
struct StreamAnswer {
  uint8_t command = 0;
  uint8_t status = 1;
  StreamBytes payload;
  StreamBytes trailer;
};

// nullopt when the frame is no stream command; else the replies to send now (none, one or two).
std::optional<std::vector<StreamAnswer>> AnswerStreamFrame(StreamState& state, StreamIntake& intake,
                                                           std::span<const uint8_t> frame);

// Takes the open stream's raw bytes from the front of in; the reply once the stream is complete.
std::vector<StreamAnswer> TakeStreamData(StreamState& state, StreamIntake& intake, StreamBytes& in);

}  // namespace dssim
