// The QM's side of the link: answering the link start, taking a command frame byte by byte with
// an echo for each, and sending the reply frame byte by byte, each after the PC's echo of the one
// before. Transport-free: the front ends feed received bytes in and send what comes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/qm-sim/qm_memory.h"

namespace qmsim {

inline constexpr uint8_t kLinkRequest = 0xAA;
inline constexpr uint8_t kLinkAck = 0xCC;
inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEtx = 0x03;
inline constexpr uint8_t kLinkEscape = 0x01;

// Longer command frames overflow the QM's buffer and are dropped; the longest the PC sends is a
// write of 20 bytes behind "S" and the address.
inline constexpr size_t kMaxCommandSize = 64;

enum class BadReply {
  None,
  NoSuccessMark,  // "0" in place of the leading "1"
  Short,          // the last payload byte missing
  Long,           // one blank more at the end
  Overlong,       // padded with blanks to at least 22 payload bytes, more than a reply may carry
};

// Drops bytes (datagrams on UDP): every n-th one counted from the last setFaults, and the next k.
struct Loss {
  unsigned every = 0;
  unsigned next = 0;
};

struct Faults {
  bool ignoreLinkRequest = false;
  unsigned echoLimit = 0;  // after this many echoed frame bytes the QM hangs; 0: never
  BadReply badReply = BadReply::None;
  unsigned badReplyAt = 0;  // the n-th reply (1 is the first) gets the bad reply; 0: every reply
  // The echo of a command's ETX and the reply's STX leave together, with no gap between them.
  bool burstEtxEchoAndReply = false;
  Loss dropFromPc{};  // bytes the QM never sees
  Loss dropToPc{};    // bytes the PC never sees
};

struct Stats {
  size_t received = 0;  // bytes the QM took from the line
  size_t sent = 0;      // bytes that left towards the PC
  size_t linkRequests = 0;
  size_t linkAcks = 0;
  size_t echoes = 0;
  size_t commands = 0;
  size_t strayBytes = 0;        // outside a frame and not a link request
  size_t frameErrors = 0;       // control byte inside a frame, STX again, overflow
  size_t abandonedReplies = 0;  // the PC's echo differed from the reply byte
  size_t droppedFromPc = 0;
  size_t droppedToPc = 0;
  size_t malformedDatagrams = 0;  // not exactly 0x1E and one byte
  size_t garbledBytes = 0;        // arrived while the PC's line was not 4800 baud 8N1
};

class QmLine {
 public:
  // One piece of output. afterReplyDelay marks the reply's first byte, which the QM sends only
  // after working on the command; under the burst fault it travels in the same piece as the echo.
  struct Output {
    Bytes bytes;
    bool afterReplyDelay = false;
  };
  using EventSink = std::function<void(const std::string& line)>;

  explicit QmLine(QmMemory* memory) : memory_(memory) {}

  // Restarts the counters of the fault switches; a hung QM comes back.
  void setFaults(const Faults& faults);
  const Faults& faults() const { return faults_; }
  void setEventSink(EventSink sink) { sink_ = std::move(sink); }

  // One byte from the PC; returns what the QM sends in answer, in order.
  std::vector<Output> receive(uint8_t byte);

  Stats& stats() { return stats_; }
  // The payloads of the complete command frames, unescaped, in order of arrival.
  const std::vector<Bytes>& commands() const { return commands_; }
  void clearLog();

 private:
  enum class State { Idle, InFrame, Replying };

  void receiveIdle(uint8_t byte, std::vector<Output>* out);
  void receiveInFrame(uint8_t byte, std::vector<Output>* out);
  bool echo(uint8_t byte, std::vector<Output>* out);
  Bytes reply(const Bytes& command);
  void report(const std::string& line);

  QmMemory* memory_;
  Faults faults_;
  EventSink sink_;
  State state_ = State::Idle;
  Bytes payload_;
  bool escapePending_ = false;
  Bytes frame_;  // the reply on the line, escaped, STX to ETX
  size_t framePosition_ = 0;
  bool hung_ = false;
  size_t faultEchoes_ = 0;
  size_t faultReplies_ = 0;
  Stats stats_;
  std::vector<Bytes> commands_;
};

}  // namespace qmsim
