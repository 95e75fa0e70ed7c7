/*
 * Exported C entry points that attach, detach and use DSINFO records through numbered slots of the
 * shared session table. Attach and detach change a slot's use under the table lock. The other
 * calls hold the slot through the SlotLease from AttachedSlot and run device requests on its
 * record with its options. Detach is refused while the slot counts active operations, and it
 * closes an open session only after the lock is released.
 */
#include <mutex>
#include <new>
#include <utility>

#include "vexo_sdk/core/command_codes.h"
#include "vexo_sdk/core/requests.h"
#include "vexo_sdk/core/result_codes.h"
#include "vexo_sdk/core/session_table.h"
#include "vexo_sdk/core/temporary_entries.h"
#include "vexo_sdk/include/vexo_sdk.h"

using namespace vexo;

extern "C" {

DSC_EXPORT int32_t DSC_API dsc_Attach(const DSINFO* record, int32_t* handle) {
  if (!record || !handle) return DSC_ERR_BAD_ARGUMENT;
  const std::lock_guard lock(TableLock());
  auto& table = SessionTable();
  // The handle is the index of the lowest free slot.
  for (int32_t number = 0; number < kSlotCount; ++number) {
    SessionSlot& slot = table[static_cast<size_t>(number)];
    if (slot.inUse) continue;
    // Options, password and challenge of an earlier use of the slot stay.
    slot.record.reset(new (std::nothrow) DSINFO(*record));
    // With nothrow allocation a failure yields a null record; the slot stays free and the handle
    // becomes -1.
    if (!slot.record) {
      *handle = -1;
      return DSC_ERR_NO_MEMORY;
    }
    slot.inUse = true;
    *handle = number;
    return DSC_OK;
  }
  *handle = -2;
  // Every one of the kSlotCount slots is in use; the handle is set to -2.
  return DSC_ERR_NO_FREE_HANDLE;
}

DSC_EXPORT int32_t DSC_API dsc_Detach(int32_t handle) {
  // The range is checked before the lock is taken, so an out-of-range handle never touches the
  // table.
  if (handle < 0 || handle >= kSlotCount) return DSC_ERR_BAD_ARGUMENT;
  std::unique_ptr<DSINFO> record;
  SocketHandle session = kInvalidSocket;
  {
    const std::lock_guard lock(TableLock());
    SessionSlot& slot = SessionTable()[static_cast<size_t>(handle)];
    if (!slot.inUse) return DSC_ERR_BAD_ARGUMENT;
    // An operation of this handle is still running, perhaps the one whose progress procedure
    // asks: its record and session must outlive it.
    if (slot.activeOperations > 0) return DSC_ERR_FAILED;
    slot.inUse = false;
    // Record and session are moved out of the slot, so that freeing the record and closing the
    // socket both happen outside the lock.
    record = std::move(slot.record);
    session = std::exchange(slot.sessionSocket, kInvalidSocket);
  }
  // The logout: the slot is already free, the session is closed outside the table lock.
  if (session != kInvalidSocket) {
    // The entries object is built from the detached record before CloseSocket and destroyed after
    // it, so whatever it holds spans the close.
    const TemporaryHostEntries entries(*record);
    CloseSocket(session);
  }
  return DSC_OK;
}

DSC_EXPORT int32_t DSC_API dsc_GetDSINFO(int32_t handle, DSINFO* record) {
  const SlotLease slot = AttachedSlot(handle);
  if (!slot || !record) return DSC_ERR_BAD_ARGUMENT;
  // The slot's record is replaced by the caller's record for the request's duration. On success
  // the slot keeps the caller's record as the identify filled it; otherwise the previous record
  // returns. The caller's record may still hold fields taken before a failure.
  const DSINFO previous = *slot->record;
  *slot->record = *record;
  const int32_t result =
      RunDeviceRequest(kUdpSearch, *slot->record, IdentifyArgs{*record}, slot->options);
  *slot->record = result == kInternalSuccess ? *record : previous;
  return ToPublicResult(result);
}

DSC_EXPORT int32_t DSC_API dsc_UpdateDSINFO(int32_t handle, const DSINFO* record) {
  const SlotLease slot = AttachedSlot(handle);
  if (!slot || !record) return DSC_ERR_BAD_ARGUMENT;
  // A slot with a logged-in session keeps its record; the call fails instead.
  if (slot->loggedIn()) return DSC_ERR_FAILED;
  *slot->record = *record;
  return DSC_OK;
}

DSC_EXPORT int32_t DSC_API dsc_Locate(int32_t handle, int32_t value) {
  const SlotLease slot = AttachedSlot(handle);
  if (!slot) return DSC_ERR_BAD_ARGUMENT;
  // Only the low 16 bits are sent: 0x12345 becomes 0x2345, and -1 becomes 0xFFFF.
  const LocateArgs args{static_cast<uint16_t>(value & 0xFFFF)};
  return ToPublicResult(RunDeviceRequest(kUdpLocate, *slot->record, args, slot->options));
}

}  // extern "C"
