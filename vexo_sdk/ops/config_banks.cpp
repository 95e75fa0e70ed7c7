// Numbered configuration banks of at most 32768 bytes. These four transfers report the
// engine's own codes unmapped: 1, 0 (unusable reply), -11, -12, -13.

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "vexo_sdk/core/frames.h"
#include "vexo_sdk/core/result_codes.h"
#include "vexo_sdk/core/session_table.h"
#include "vexo_sdk/core/temporary_entries.h"
#include "vexo_sdk/include/vexo_sdk.h"
#include "vexo_sdk/ops/stream_engine.h"
#include "vexo_sdk/ops/stream_frames.h"

using namespace vexo;

namespace {

using Selector = std::array<uint8_t, 4>;

// The bank number as it goes on the wire: one byte and three zero bytes.
Selector BankSelector(int32_t bank) {
  // Only the low byte of bank survives the cast, so bank 258 goes out as the selector {2, 0, 0,
  // 0}.
  return {static_cast<uint8_t>(bank), 0, 0, 0};
}

// Copies all four bytes of value in host byte order; on a little-endian host 0x01020304 becomes
// {04, 03, 02, 01}.
Selector InMemoryOrder(int32_t value) {
  Selector bytes{};
  std::memcpy(bytes.data(), &value, bytes.size());
  return bytes;
}

// Waits of waitMs for the reply; after each empty one the progress procedure may stop the
// transfer, and more than Retries of them end it.
int32_t AwaitBankReply(SocketHandle session, int32_t waitMs, int32_t& timeouts, bool report,
                       const TransportOptions& options) {
  // Any status other than Ready or Failed counts as an empty wait. timeouts is the caller's
  // counter, so repeated calls share one budget.
  for (;;) {
    const WaitStatus ready = WaitReadable(session, waitMs);
    if (ready == WaitStatus::Ready) return kInternalSuccess;
    if (ready == WaitStatus::Failed) return kInternalSocketFailure;
    if (report && options.ProgressProc &&
        options.ProgressProc(kBankProgressCode, 0, 0, options.ProgressValue) == 0)
      return kInternalStopped;
    // With Retries at 0, the first empty wait ends the transfer.
    if (++timeouts > options.Retries) return kInternalNoReply;
  }
}

int32_t SendBank(const SessionSlot& slot, const Selector& selector, std::span<const uint8_t> data) {
  // The entries object lives until SendBank returns, whichever return path is taken.
  const TemporaryHostEntries entries(*slot.record);
  const auto request = BuildBankSendRequest(static_cast<uint32_t>(data.size()), selector);
  // The request announces the size and selector, and the bank bytes follow it as a second stream.
  if (!SendStream(slot.sessionSocket, request) || !SendStream(slot.sessionSocket, data))
    return kInternalSocketFailure;
  int32_t timeouts = 0;
  const int32_t waited =
      AwaitBankReply(slot.sessionSocket, StreamTimings().bankReplyGraceMs + slot.options.TimeoutMs,
                     timeouts, true, slot.options);
  if (waited != kInternalSuccess) return waited;
  // One byte more than a reply may have, so that a longer one shows.
  std::array<uint8_t, kSessionHeaderSize + 1> reply{};
  const long received = ReceiveStream(slot.sessionSocket, reply);
  if (received < 0) return kInternalSocketFailure;
  // A zero-byte receive gives an empty span, which IsBankSendReply judges like any other short
  // reply.
  return IsBankSendReply(std::span(reply).first(static_cast<size_t>(received)))
             ? kInternalSuccess
             : kInternalMalformed;
}

// Receives the announced data into area; an announcement larger than the area is refused before
// anything is copied, so a device can never write past the caller's memory.
int32_t ReceiveBank(const SessionSlot& slot, const std::array<uint8_t, 12>& payload,
                    std::span<uint8_t> area, int32_t dataWaitMs, uint32_t* sizeField) {
  const TemporaryHostEntries entries(*slot.record);
  if (!SendStream(slot.sessionSocket, BuildBankReceiveRequest(payload)))
    return kInternalSocketFailure;
  int32_t timeouts = 0;
  int32_t result =
      AwaitBankReply(slot.sessionSocket, slot.options.TimeoutMs, timeouts, true, slot.options);
  if (result != kInternalSuccess) return result;
  std::array<uint8_t, kBankReceiveReplySize> reply{};
  const long received = ReceiveStream(slot.sessionSocket, reply);
  if (received < 0) return kInternalSocketFailure;
  const auto size = ParseBankReceiveReply(std::span(reply).first(static_cast<size_t>(received)));
  if (!size || *size > area.size()) return kInternalMalformed;
  // sizeField is written only after the announced size passes the bounds check. On an earlier
  // failure it keeps whatever the caller stored there.
  if (sizeField) *sizeField = *size;

  // An announced size of 0 skips the loop and succeeds. Each chunk waits dataWaitMs without
  // calling the progress procedure, and every empty wait still counts against the same timeouts
  // budget used for the header.
  for (size_t at = 0; at < *size;) {
    result = AwaitBankReply(slot.sessionSocket, dataWaitMs, timeouts, false, slot.options);
    if (result != kInternalSuccess) return result;
    const long n = ReceiveStream(slot.sessionSocket, area.subspan(at, *size - at));
    if (n < 0) return kInternalSocketFailure;
    // A read of zero bytes before the announced size arrives is reported as a malformed transfer
    // rather than retried.
    if (n == 0) return kInternalMalformed;
    at += static_cast<size_t>(n);
  }
  return kInternalSuccess;
}

}  // namespace

extern "C" {

DSC_EXPORT int32_t DSC_API dsc_UpgradeAPConfig_Bank(int32_t handle, int32_t length, int32_t value,
                                                    const uint8_t* data) {
  const SlotLease slot = AttachedSlot(handle);
  if (!slot) return DSC_ERR_BAD_ARGUMENT;
  if (!slot->loggedIn()) return DSC_ERR_NOT_LOGGED_IN;
  // Here length must be at least 1, whereas dsc_UpgradeAPConfigBank accepts 0.
  if (!data || length < 1 || length > static_cast<int32_t>(kBankCapacity))
    return DSC_ERR_BAD_ARGUMENT;
  return SendBank(*slot, InMemoryOrder(value), std::span(data, static_cast<size_t>(length)));
}

DSC_EXPORT int32_t DSC_API dsc_UpgradeAPConfigBank(int32_t handle, int32_t bank,
                                                   const uint8_t* data, int32_t length) {
  const SlotLease slot = AttachedSlot(handle);
  if (!slot) return DSC_ERR_BAD_ARGUMENT;
  if (!slot->loggedIn()) return DSC_ERR_NOT_LOGGED_IN;
  if (!data || length < 0 || length > static_cast<int32_t>(kBankCapacity))
    return DSC_ERR_BAD_ARGUMENT;
  return SendBank(*slot, BankSelector(bank), std::span(data, static_cast<size_t>(length)));
}

DSC_EXPORT int32_t DSC_API dsc_RecvAPConfig_Bank(int32_t handle, int32_t value1, int32_t value2,
                                                 int32_t value3, uint8_t* record) {
  const SlotLease slot = AttachedSlot(handle);
  if (!slot) return DSC_ERR_BAD_ARGUMENT;
  if (!slot->loggedIn()) return DSC_ERR_NOT_LOGGED_IN;
  if (!record) return DSC_ERR_BAD_ARGUMENT;
  // The record holds a 4-byte size followed by up to kBankCapacity data bytes starting at record +
  // 4.
  std::memset(record, 0, kBankRecordSize);
  std::array<uint8_t, 12> payload{};
  // The three values go into the payload in host order at offsets 0, 4 and 8.
  for (size_t i = 0; const int32_t value : {value1, value2, value3})
    std::memcpy(&payload[4 * i++], &value, sizeof value);
  uint32_t size = 0;
  const int32_t result = ReceiveBank(*slot, payload, std::span(record + 4, kBankCapacity),
                                     slot->options.TimeoutMs, &size);
  // The size is stored even when the result is a failure. It is 0 if no valid announcement
  // arrived, or the announced size if the data stopped partway.
  std::memcpy(record, &size, sizeof size);
  return result;
}

DSC_EXPORT int32_t DSC_API dsc_RecvAPConfigBank(int32_t handle, int32_t bank, int32_t offset,
                                                uint8_t* buffer, int32_t length) {
  const SlotLease slot = AttachedSlot(handle);
  if (!slot) return DSC_ERR_BAD_ARGUMENT;
  if (!slot->loggedIn()) return DSC_ERR_NOT_LOGGED_IN;
  // The sum is taken in 64 bits so that, for example, an offset of 2147483000 plus a length of
  // 1000 cannot wrap around in int32 and slip past the capacity check.
  if (!buffer || offset < 0 || length < 0 ||
      int64_t{offset} + int64_t{length} > static_cast<int64_t>(kBankCapacity))
    return DSC_ERR_BAD_ARGUMENT;
  std::array<uint8_t, 12> payload{};
  payload[0] = static_cast<uint8_t>(bank);
  // The payload mixes byte orders: bank in the low byte of bytes 0-3, offset in host order, and
  // length big-endian.
  std::memcpy(&payload[4], &offset, sizeof offset);
  const auto wanted = static_cast<uint32_t>(length);
  // A length of 1000 (0x3E8) is written as 00 00 03 E8.
  for (size_t i = 0; i < 4; ++i) payload[8 + i] = static_cast<uint8_t>(wanted >> (24 - 8 * i));
  // The area is exactly length bytes, so a device announcing more than was asked for is refused.
  // Data chunks wait only half the session timeout.
  return ReceiveBank(*slot, payload, std::span(buffer, static_cast<size_t>(length)),
                     slot->options.TimeoutMs / 2, nullptr);
}

}  // extern "C"
