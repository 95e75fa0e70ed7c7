#include <new>

#include "frames.h"
#include "requests.h"
#include "result_codes.h"
#include "session_table.h"
#include "vexo_sdk.h"

using namespace vexo;

extern "C" {

DSC_EXPORT int32_t DSC_API dsc_Attach(const DSINFO* record, int32_t* handle) {
  if (!record || !handle) return kBadArgument;
  auto& table = SessionTable();
  for (int32_t number = 0; number < kSlotCount; ++number) {
    SessionSlot& slot = table[static_cast<size_t>(number)];
    if (slot.inUse) continue;
    // Options, password and challenge of an earlier use of the slot stay.
    slot.record.reset(new (std::nothrow) DSINFO(*record));
    if (!slot.record) {
      *handle = -1;
      return kOutOfMemory;
    }
    slot.inUse = true;
    *handle = number;
    return kSuccess;
  }
  *handle = -2;
  return kNoFreeHandle;
}

DSC_EXPORT int32_t DSC_API dsc_Detach(int32_t handle) {
  SessionSlot* slot = AttachedSlot(handle);
  if (!slot) return kBadArgument;
  if (slot->loggedIn()) dsc_Logout(handle);
  slot->inUse = false;
  slot->record.reset();
  return kSuccess;
}

DSC_EXPORT int32_t DSC_API dsc_GetDSINFO(int32_t handle, DSINFO* record) {
  SessionSlot* slot = AttachedSlot(handle);
  if (!slot || !record) return kBadArgument;
  const DSINFO previous = *slot->record;
  *slot->record = *record;
  const int32_t result = RunDeviceRequest(kSearchCommand, *slot->record,
                                          reinterpret_cast<ArgSlot>(record), 0, slot->options);
  *slot->record = result == kInternalSuccess ? *record : previous;
  return ToPublicResult(result);
}

DSC_EXPORT int32_t DSC_API dsc_UpdateDSINFO(int32_t handle, const DSINFO* record) {
  SessionSlot* slot = AttachedSlot(handle);
  if (!slot || !record) return kBadArgument;
  if (slot->loggedIn()) return kFailure;
  *slot->record = *record;
  return kSuccess;
}

DSC_EXPORT int32_t DSC_API dsc_Locate(int32_t handle, int32_t value) {
  SessionSlot* slot = AttachedSlot(handle);
  if (!slot) return kBadArgument;
  return ToPublicResult(RunDeviceRequest(kLocateCommand, *slot->record,
                                         static_cast<ArgSlot>(value & 0xFFFF), 0, slot->options));
}

}  // extern "C"
