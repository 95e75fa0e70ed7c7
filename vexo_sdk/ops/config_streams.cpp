// Whole configurations to and from the device, and its log.

#include <cstdint>
#include <span>

#include "vexo_sdk/core/command_codes.h"
#include "vexo_sdk/core/result_codes.h"
#include "vexo_sdk/core/session_table.h"
#include "vexo_sdk/core/temporary_entries.h"
#include "vexo_sdk/include/vexo_sdk.h"
#include "vexo_sdk/ops/stream_engine.h"

using namespace vexo;

namespace {

// Shared body of both upload members, which differ only in command. Guards run in order (unknown
// handle, not logged in, null data or zero length), and each returns a public error before
// anything is sent.
int32_t SendConfiguration(int32_t handle, const uint8_t* data, int32_t length, uint8_t command) {
  const SlotLease slot = AttachedSlot(handle);
  if (!slot) return DSC_ERR_BAD_ARGUMENT;
  if (!slot->loggedIn()) return DSC_ERR_NOT_LOGGED_IN;
  if (!data || length == 0) return DSC_ERR_BAD_ARGUMENT;
  // Built from the slot's device record and kept alive until the function returns, so it spans the
  // whole stream exchange.
  const TemporaryHostEntries entries(*slot->record);
  return ToPublicResult(SendConfigStream(
      command, slot->sessionSocket,
      std::span(data, static_cast<size_t>(static_cast<uint32_t>(length))), slot->options));
}

// Shared body of both download members, with the same guards as the send. The buffer is handed on
// as a span of exactly length bytes, and totalSize goes through to the stream.
int32_t Receive(int32_t handle, uint8_t* buffer, int32_t length, uint32_t* totalSize,
                uint8_t command) {
  const SlotLease slot = AttachedSlot(handle);
  if (!slot) return DSC_ERR_BAD_ARGUMENT;
  if (!slot->loggedIn()) return DSC_ERR_NOT_LOGGED_IN;
  if (!buffer || length == 0) return DSC_ERR_BAD_ARGUMENT;
  const TemporaryHostEntries entries(*slot->record);
  return ToPublicResult(
      ReceiveStream(command, slot->sessionSocket,
                    std::span(buffer, static_cast<size_t>(static_cast<uint32_t>(length))),
                    totalSize, slot->options));
}

}  // namespace

extern "C" {

DSC_EXPORT int32_t DSC_API dsc_UpgradeAPConfig(int32_t handle, const uint8_t* data,
                                               int32_t length) {
  return SendConfiguration(handle, data, length, kSessionSendConfiguration);
}

DSC_EXPORT int32_t DSC_API dsc_UpgradeAPConfig_NoErase(int32_t handle, const uint8_t* data,
                                                       int32_t length) {
  return SendConfiguration(handle, data, length, kSessionSendConfigurationNoErase);
}

// The total size is gathered into a local and dropped, so this member reports only the result
// code.
DSC_EXPORT int32_t DSC_API dsc_RecvAPConfig(int32_t handle, uint8_t* buffer, int32_t length) {
  uint32_t totalSize = 0;
  return Receive(handle, buffer, length, &totalSize, kSessionReceiveConfiguration);
}

DSC_EXPORT int32_t DSC_API dsc_RecvLog(int32_t handle, uint8_t* buffer, int32_t length,
                                       uint32_t* size) {
  // Starts at zero, so a call stopped by a guard in Receive still reports 0 through size. A null
  // size skips the report.
  uint32_t totalSize = 0;
  const int32_t result = Receive(handle, buffer, length, &totalSize, kSessionReceiveLog);
  if (size) *size = totalSize;
  return result;
}

}  // extern "C"
