#include <new>

#include "vexo_sdk/core/command_codes.h"
#include "vexo_sdk/core/requests.h"
#include "vexo_sdk/core/result_codes.h"
#include "vexo_sdk/core/session_table.h"
#include "vexo_sdk/include/vexo_sdk.h"

using namespace vexo;

extern "C" {

DSC_EXPORT int32_t DSC_API dsc_Attach(const DSINFO* record, int32_t* handle) {
  if (!record || !handle) return DSC_ERR_BAD_ARGUMENT;
  auto& table = SessionTable();
  for (int32_t number = 0; number < kSlotCount; ++number) {
    SessionSlot& slot = table[static_cast<size_t>(number)];
    if (slot.inUse) continue;
    // Options, password and challenge of an earlier use of the slot stay.
    slot.record.reset(new (std::nothrow) DSINFO(*record));
    if (!slot.record) {
      *handle = -1;
      return DSC_ERR_NO_MEMORY;
    }
    slot.inUse = true;
    *handle = number;
    return DSC_OK;
  }
  *handle = -2;
  return DSC_ERR_NO_FREE_HANDLE;
}

DSC_EXPORT int32_t DSC_API dsc_Detach(int32_t handle) {
  SessionSlot* slot = AttachedSlot(handle);
  if (!slot) return DSC_ERR_BAD_ARGUMENT;
  if (slot->loggedIn()) dsc_Logout(handle);
  slot->inUse = false;
  slot->record.reset();
  return DSC_OK;
}

DSC_EXPORT int32_t DSC_API dsc_GetDSINFO(int32_t handle, DSINFO* record) {
  SessionSlot* slot = AttachedSlot(handle);
  if (!slot || !record) return DSC_ERR_BAD_ARGUMENT;
  const DSINFO previous = *slot->record;
  *slot->record = *record;
  const int32_t result =
      RunDeviceRequest(kUdpSearch, *slot->record, IdentifyArgs{*record}, slot->options);
  *slot->record = result == kInternalSuccess ? *record : previous;
  return ToPublicResult(result);
}

DSC_EXPORT int32_t DSC_API dsc_UpdateDSINFO(int32_t handle, const DSINFO* record) {
  SessionSlot* slot = AttachedSlot(handle);
  if (!slot || !record) return DSC_ERR_BAD_ARGUMENT;
  if (slot->loggedIn()) return DSC_ERR_FAILED;
  *slot->record = *record;
  return DSC_OK;
}

DSC_EXPORT int32_t DSC_API dsc_Locate(int32_t handle, int32_t value) {
  SessionSlot* slot = AttachedSlot(handle);
  if (!slot) return DSC_ERR_BAD_ARGUMENT;
  const LocateArgs args{static_cast<uint16_t>(value & 0xFFFF)};
  return ToPublicResult(RunDeviceRequest(kUdpLocate, *slot->record, args, slot->options));
}

}  // extern "C"
