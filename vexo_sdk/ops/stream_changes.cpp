// The plain changes among the upgrade, bank and log members: rows like every other change.

#include <array>
#include <span>
#include <vector>

#include "vexo_sdk/core/command_codes.h"
#include "vexo_sdk/core/requests.h"
#include "vexo_sdk/core/result_codes.h"
#include "vexo_sdk/core/session_table.h"
#include "vexo_sdk/include/vexo_sdk.h"
#include "vexo_sdk/ops/set_frames.h"

using namespace vexo;

namespace {

// Firmware change: addresses at 0 and 12, two numbers at 4 and 8, and a type byte at 16 that must
// be 1 or 2, for 17 bytes in all; both addresses must pass the unicast check.
constexpr ChangeRow kChangeFirmware = {
    kSessionChangeFirmware,
    17,
    {{{Check::UnicastAddress, 0}, {Check::UnicastAddress, 3}, {Check::Range, 4, 1, 2}}},
    {{{Put::Address, 0, 0},
      {Put::Le32, 1, 4},
      {Put::Le32, 2, 8},
      {Put::Address, 3, 12},
      {Put::Byte, 4, 16}}}};
// The bank number is sent as one unchecked byte, so only its low byte reaches the device.
constexpr ChangeRow kEraseBank = {kSessionEraseBank, 1, {}, {{{Put::Byte, 0, 0}}}};
// No checks and a zero-length payload.
constexpr ChangeRow kClearLog = {kSessionClearLog, 0, {}, {}};

// Checks run in order: the slot must exist, then be logged in, then pointers are checked before
// values, because value checks may read through pointers. The internal result is mapped to a
// public code.
int32_t RunChange(int32_t handle, const ChangeRow& row, std::span<const ChangeArg> args) {
  const SlotLease slot = AttachedSlot(handle);
  if (!slot) return DSC_ERR_BAD_ARGUMENT;
  if (!slot->loggedIn()) return DSC_ERR_NOT_LOGGED_IN;
  if (!PointersPresent(row, args) || !ValuesAcceptable(row, args)) return DSC_ERR_BAD_ARGUMENT;
  const std::vector<uint8_t> payload = BuildChangePayload(row, args);
  size_t replyLength = 0;
  return ToPublicResult(RunSessionRequest(
      row.command, *slot, SettingFrameArgs{payload, {}, &replyLength}, slot->options));
}

}  // namespace

extern "C" {

DSC_EXPORT int32_t DSC_API dsc_SetChangeFirmware(int32_t handle, uint32_t address1, int32_t value1,
                                                 int32_t value2, uint32_t address2, int32_t type) {
  // The unsigned addresses keep their bits in number, and Put::Address writes them back unchanged.
  const std::array<ChangeArg, 5> args = {{{static_cast<int32_t>(address1)},
                                          {value1},
                                          {value2},
                                          {static_cast<int32_t>(address2)},
                                          {type}}};
  return RunChange(handle, kChangeFirmware, args);
}

DSC_EXPORT int32_t DSC_API dsc_Erase_APConfig_Bank(int32_t handle, int32_t bank) {
  const std::array<ChangeArg, 1> args = {{{bank}}};
  return RunChange(handle, kEraseBank, args);
}

DSC_EXPORT int32_t DSC_API dsc_ClearLog(int32_t handle) {
  // An empty argument list is enough because the row has no checks or fields.
  return RunChange(handle, kClearLog, {});
}

}  // extern "C"
