/*
 * Runs a byte-driven state machine for the QM's side of the link. In Idle it waits for a link
 * request or STX. In InFrame it echoes each byte and unescapes the payload until ETX. At ETX it
 * executes the command on QmMemory and sends the escaped reply one byte at a time, releasing each
 * next byte only when the PC echoes the one before. The faults from setFaults can hang the
 * echoing, spoil replies or join the ETX echo with the reply's first byte, while stats_ and the
 * event sink record each step.
 */
#include "tools/qm-sim/qm_line.h"

#include <algorithm>

namespace qmsim {

namespace {

constexpr size_t kOverlongPayload = 22;
constexpr uint8_t kEscapeOffset = 0x30;

// Bytes below 0x20 become the escape byte plus the byte raised by 0x30, so a payload byte 0x05
// goes out as 0x01 0x35; this keeps STX, ETX and the escape byte unique on the line as frame
// markers.
Bytes escapedFrame(const Bytes& payload) {
  Bytes frame{kStx};
  for (uint8_t b : payload) {
    if (b < 0x20) {
      frame.push_back(kLinkEscape);
      frame.push_back(static_cast<uint8_t>(b + kEscapeOffset));
    } else {
      frame.push_back(b);
    }
  }
  frame.push_back(kEtx);
  return frame;
}

std::string hexByte(uint8_t b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[b >> 4] + kDigits[b & 0xF];
}

}  // namespace

// Clearing the two counters makes echoLimit and badReplyAt count from this call, not from the
// start of the run.
void QmLine::setFaults(const Faults& faults) {
  faults_ = faults;
  // A QM that hung in the middle of a frame comes back waiting for a link request.
  if (hung_) state_ = State::Idle;
  hung_ = false;
  faultEchoes_ = 0;
  faultReplies_ = 0;
}

void QmLine::clearLog() {
  stats_ = Stats();
  commands_.clear();
}

void QmLine::report(const std::string& line) {
  if (sink_) sink_(line);
}

std::vector<QmLine::Output> QmLine::receive(uint8_t byte) {
  std::vector<Output> out;
  ++stats_.received;
  if (hung_) return out;
  // A matching echo moves to the next reply byte. The echo of the last byte (ETX) returns to Idle
  // without output. For frame STX '1' ETX: STX is sent; the echo of STX sends '1'; the echo of '1'
  // sends ETX; the echo of ETX goes to Idle.
  if (state_ == State::Replying) {
    if (byte == frame_[framePosition_]) {
      if (++framePosition_ == frame_.size()) {
        state_ = State::Idle;
      } else {
        out.push_back({{frame_[framePosition_]}});
      }
      return out;
    }
    // The PC has given up on this reply (or lost a byte of it); the QM listens afresh.
    ++stats_.abandonedReplies;
    report("reply abandoned at byte " + std::to_string(framePosition_ + 1) + ": echo " +
           hexByte(byte) + " for " + hexByte(frame_[framePosition_]));
    // The mismatching byte is not thrown away but falls through to Idle handling, so a link
    // request or STX that the PC sends instead of an echo is still answered.
    state_ = State::Idle;
  }
  if (state_ == State::Idle) {
    receiveIdle(byte, &out);
  } else {
    receiveInFrame(byte, &out);
  }
  return out;
}

void QmLine::receiveIdle(uint8_t byte, std::vector<Output>* out) {
  if (byte == kLinkRequest) {
    ++stats_.linkRequests;
    if (faults_.ignoreLinkRequest) return;
    ++stats_.linkAcks;
    out->push_back({{kLinkAck}});
    report("link request answered");
    return;
  }
  if (byte != kStx) {
    ++stats_.strayBytes;
    return;
  }
  // The frame only begins once its STX was echoed; a QM that hangs on this byte stays Idle.
  if (!echo(byte, out)) return;
  payload_.clear();
  escapePending_ = false;
  state_ = State::InFrame;
}

void QmLine::receiveInFrame(uint8_t byte, std::vector<Output>* out) {
  if (!echo(byte, out)) return;
  if (escapePending_) {
    payload_.push_back(static_cast<uint8_t>(byte - kEscapeOffset));
    escapePending_ = false;
  } else if (byte == kLinkEscape) {
    escapePending_ = true;
  } else if (byte == kEtx) {
    commands_.push_back(payload_);
    ++stats_.commands;
    Bytes replyPayload = reply(payload_);
    report("command " + describe(payload_) + " -> " + describe(replyPayload));
    frame_ = escapedFrame(replyPayload);
    framePosition_ = 0;
    state_ = State::Replying;
    // The ETX echo was just pushed by echo(), so out->back() is that piece; under the burst fault
    // the reply's STX joins it, otherwise it travels as its own piece marked for the reply delay.
    if (faults_.burstEtxEchoAndReply) {
      out->back().bytes.push_back(frame_[0]);
    } else {
      out->push_back({{frame_[0]}, true});
    }
    return;
  } else if (byte == kStx) {
    ++stats_.frameErrors;
    report("STX inside a frame: frame restarted");
    payload_.clear();
  } else if (byte < 0x20) {
    ++stats_.frameErrors;
    report("control byte " + hexByte(byte) + " inside a frame: frame dropped");
    state_ = State::Idle;
    return;
  } else {
    payload_.push_back(byte);
  }
  // The length is checked after each payload byte, so the first byte past kMaxCommandSize drops
  // the whole frame and nothing is echoed as a reply.
  if (payload_.size() > kMaxCommandSize) {
    ++stats_.frameErrors;
    report("command longer than " + std::to_string(kMaxCommandSize) + " bytes: frame dropped");
    state_ = State::Idle;
  }
}

bool QmLine::echo(uint8_t byte, std::vector<Output>* out) {
  // echoLimit 0 disables this. With echoLimit 3, STX and two payload bytes are echoed and the
  // fourth byte hangs the QM; hung_ then makes receive ignore every byte until the next setFaults.
  if (faults_.echoLimit != 0 && faultEchoes_ >= faults_.echoLimit) {
    hung_ = true;
    report("stopped echoing after " + std::to_string(faultEchoes_) + " bytes");
    return false;
  }
  ++faultEchoes_;
  ++stats_.echoes;
  out->push_back({{byte}});
  return true;
}

Bytes QmLine::reply(const Bytes& command) {
  Bytes payload = memory_->execute(command);
  ++faultReplies_;
  // badReplyAt 0 spoils every reply; otherwise only the reply whose count, from the last
  // setFaults, equals it. With "short@2", only the second reply loses its last byte.
  if (faults_.badReply == BadReply::None ||
      (faults_.badReplyAt != 0 && faults_.badReplyAt != faultReplies_)) {
    return payload;
  }
  switch (faults_.badReply) {
    case BadReply::NoSuccessMark:
      payload[0] = '0';
      break;
    case BadReply::Short:
      payload.pop_back();
      break;
    case BadReply::Long:
      payload.push_back(' ');
      break;
    case BadReply::Overlong:
      // Grows the payload to at least 22 bytes and always by at least one: a one-byte reply "1"
      // becomes 22 bytes, and a 30-byte reply becomes 31.
      payload.resize(std::max(payload.size() + 1, kOverlongPayload), ' ');
      break;
    case BadReply::None:
      break;
  }
  return payload;
}

}  // namespace qmsim
