/*
 * Runs the streaming exchanges of a session. Stream sends an announcement, feeds length bytes from
 * a BlockSource in blocks whenever the socket is writable, then AwaitFinalReply polls for the
 * device's header-only final reply; the upgrade and configuration entry points differ only in the
 * SendStyle they pass. ReceiveStream asks the device for its size, fills the caller's buffer and
 * drains any surplus through a scratch buffer. Every loop reports progress through Report, and a
 * stop from the callback ends it; wait timeouts count against options.Retries, and g_timing holds
 * the poll and grace waits that all streams share.
 */
#include "vexo_sdk/ops/stream_engine.h"

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

#include "vexo_sdk/core/byte_order.h"
#include "vexo_sdk/core/clock.h"
#include "vexo_sdk/core/frames.h"
#include "vexo_sdk/core/result_codes.h"
#include "vexo_sdk/core/session_transport.h"
#include "vexo_sdk/ops/stream_frames.h"

namespace vexo {

namespace {

// Shared by the whole process through StreamTimings, so a change affects every later stream.
StreamTiming g_timing;

constexpr int32_t kPhaseStreaming = 20;
constexpr int32_t kPhaseWaiting = 40;

// How a send stream behaves; upgrades and configuration streams differ only here.
struct SendStyle {
  // When true, the announcement goes through a full frame exchange before data; otherwise it is
  // sent without waiting.
  bool announcementAnswered;
  // Rounds progress down to tens, so 37% is reported as 30.
  bool percentInTens;
  // Added to UpgradeTimeoutMs for the final reply's deadline.
  int32_t graceMs;
};

bool Report(const TransportOptions& options, uint8_t command, int32_t phase, int32_t percent) {
  // Without a callback, progress never stops the stream; with one, a return of 0 asks to stop. The
  // command is ORed into DSC_PROGRESS_SESSION.
  return !options.ProgressProc || options.ProgressProc(DSC_PROGRESS_SESSION | command, phase,
                                                       percent, options.ProgressValue) != 0;
}

// Step of a send or receive loop that found the connection not ready: one timeout more.
bool OutOfTries(int32_t& timeouts, const TransportOptions& options) {
  // Counts before comparing, so with Retries 2 the third timeout fails.
  return ++timeouts > options.Retries;
}

int32_t AwaitFinalReply(uint8_t command, SocketHandle session, const TransportOptions& options,
                        const SendStyle& style, uint32_t* elapsedMs) {
  const uint32_t start = TickCount();
  // Negative values count as 0; an UpgradeTimeoutMs of 30000 with a grace of 2000 gives a 32000 ms
  // deadline.
  const uint64_t deadline = static_cast<uint64_t>(std::max(options.UpgradeTimeoutMs, 0)) +
                            static_cast<uint64_t>(std::max(style.graceMs, 0));
  for (;;) {
    const uint32_t elapsed = TicksSince(start);
    // The percentage is measured against UpgradeTimeoutMs alone, so it stays capped at 100 during
    // the grace time.
    const int32_t percent =
        std::min(SharePercent(elapsed, static_cast<uint64_t>(std::max(options.UpgradeTimeoutMs, 0)),
                              style.percentInTens),
                 100);
    if (!Report(options, command, kPhaseWaiting, percent)) return kInternalStopped;
    // A zero-wait poll; between polls the loop sleeps finalPollMs.
    const WaitStatus ready = WaitReadable(session, 0);
    if (ready == WaitStatus::Failed) return kInternalSocketFailure;
    if (ready == WaitStatus::Ready) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(StreamTimings().finalPollMs));
    // The deadline is checked only after a poll, so the socket is always polled at least once.
    if (TicksSince(start) >= deadline) return kInternalNoReply;
  }
  if (elapsedMs) *elapsedMs = TicksSince(start);
  if (!Report(options, command, kPhaseWaiting, 100)) return kInternalStopped;

  std::array<uint8_t, kSessionHeaderSize> reply{};
  const long received = ReceiveStream(session, reply);
  // The reply must be exactly a bare header: the echoed command, a status byte and a zero length.
  if (received != static_cast<long>(reply.size())) return kInternalMalformed;
  if (reply[0] != command || GetBigEndian16(&reply[2]) != 0) return kInternalMalformed;
  return DecodeSessionStatus(command, reply[1]);
}

int32_t Stream(uint8_t command, SocketHandle session, const BlockSource& source, uint32_t length,
               const TransportOptions& options, const SendStyle& style, uint32_t* elapsedMs) {
  const auto announcement = BuildStreamAnnouncement(command, length);
  // An answered announcement's reply content is not used; only the exchange's result matters.
  if (style.announcementAnswered) {
    std::array<uint8_t, kSessionHeaderSize> reply{};
    size_t replyLength = 0;
    const int32_t result =
        ExchangeSessionFrame(command, session, announcement, reply, options, &replyLength);
    if (result != kInternalSuccess) return result;
  } else if (!SendStream(session, announcement)) {
    return kInternalSocketFailure;
  }

  std::array<uint8_t, kStreamBlockSize> block{};
  uint32_t sent = 0;
  int32_t timeouts = 0;
  // The timeout count covers the whole stream and is not reset after a block is sent.
  while (sent < length) {
    if (!Report(options, command, kPhaseStreaming, SharePercent(sent, length, style.percentInTens)))
      return kInternalStopped;
    const WaitStatus writable = WaitWritable(session, options.TimeoutMs);
    if (writable == WaitStatus::Failed) return kInternalSocketFailure;
    if (writable == WaitStatus::TimedOut) {
      if (OutOfTries(timeouts, options)) return kInternalNoReply;
      continue;
    }
    // The last block is cut to the bytes that remain, so the source is asked for either a full
    // block or exactly the rest.
    const std::span<uint8_t> next(block.data(), std::min<size_t>(block.size(), length - sent));
    if (!source(next)) return kInternalMalformed;
    if (!SendStream(session, next)) return kInternalSocketFailure;
    sent += static_cast<uint32_t>(next.size());
  }
  if (!Report(options, command, kPhaseStreaming, 100)) return kInternalStopped;
  // 100% is reported before the final wait, which then reports its own phase.
  return AwaitFinalReply(command, session, options, style, elapsedMs);
}

// Receives up to want.size() bytes in pieces of at most piece bytes.
int32_t ReceiveInto(uint8_t command, SocketHandle session, std::span<uint8_t> want, size_t piece,
                    uint64_t& received, uint64_t total, int32_t& timeouts,
                    const TransportOptions& options) {
  size_t at = 0;
  while (at < want.size()) {
    if (!Report(options, command, kPhaseStreaming, SharePercent(received, total, false)))
      return kInternalStopped;
    const WaitStatus ready = WaitReadable(session, options.TimeoutMs);
    if (ready == WaitStatus::Failed) return kInternalSocketFailure;
    if (ready == WaitStatus::TimedOut) {
      if (OutOfTries(timeouts, options)) return kInternalNoReply;
      continue;
    }
    // Each read asks for at most piece bytes. The timeout count is the caller's, so retries span
    // the whole receive.
    const long n = ReceiveStream(session, want.subspan(at, std::min(piece, want.size() - at)));
    // A connection the device closed never brings the rest.
    if (n <= 0) return kInternalSocketFailure;
    at += static_cast<size_t>(n);
    // received counts across calls, so progress is measured against the stream's total.
    received += static_cast<uint64_t>(n);
  }
  return kInternalSuccess;
}

}  // namespace

StreamTiming& StreamTimings() {
  return g_timing;
}

int32_t SendUpgradeStream(uint8_t command, SocketHandle session, const BlockSource& source,
                          uint32_t length, const TransportOptions& options, uint32_t* elapsedMs) {
  return Stream(command, session, source, length, options,
                {true, true, StreamTimings().upgradeGraceMs}, elapsedMs);
}

int32_t SendConfigStream(uint8_t command, SocketHandle session, std::span<const uint8_t> data,
                         const TransportOptions& options) {
  size_t at = 0;
  // at is captured by reference; Stream asks for consecutive blocks whose sizes add up to
  // data.size(), so reads never pass the end.
  const BlockSource fromMemory = [&](std::span<uint8_t> block) {
    std::copy_n(data.begin() + static_cast<ptrdiff_t>(at), block.size(), block.begin());
    at += block.size();
    return true;
  };
  // With no grace, the final reply must come within UpgradeTimeoutMs; no elapsed time is reported.
  return Stream(command, session, fromMemory, static_cast<uint32_t>(data.size()), options,
                {false, false, 0}, nullptr);
}

int32_t ReceiveStream(uint8_t command, SocketHandle session, std::span<uint8_t> buffer,
                      uint32_t* totalSize, const TransportOptions& options) {
  // Request header: command, request marker 1, zero length.
  const uint8_t request[kSessionHeaderSize] = {command, 1, 0, 0};
  std::array<uint8_t, kReceiveStreamReplySize> reply{};
  size_t replyLength = 0;
  const int32_t result =
      ExchangeSessionFrame(command, session, request, reply, options, &replyLength);
  if (result != kInternalSuccess) return result;
  // Only the received bytes are parsed, and their length must match kReceiveStreamReplySize.
  const auto total = ParseReceiveStreamReply(std::span(reply).first(replyLength));
  if (!total) return kInternalMalformed;
  *totalSize = *total;

  // Example: a total of 10000 with a 4096-byte buffer keeps the first 4096 and drains the
  // remaining 5904 in pieces of at most kDrainPieceSize.
  const size_t kept = std::min<size_t>(*total, buffer.size());
  uint64_t received = 0;
  int32_t timeouts = 0;
  int32_t step = ReceiveInto(command, session, buffer.first(kept), kStreamBlockSize, received,
                             *total, timeouts, options);
  if (step != kInternalSuccess) return step;
  std::vector<uint8_t> scratch(kDrainPieceSize);
  // The surplus is still read so the device finishes the stream; those bytes are discarded.
  while (received < *total) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(scratch.size(), *total - received));
    step = ReceiveInto(command, session, std::span(scratch).first(piece), kDrainPieceSize, received,
                       *total, timeouts, options);
    if (step != kInternalSuccess) return step;
  }
  return kInternalSuccess;
}

}  // namespace vexo
