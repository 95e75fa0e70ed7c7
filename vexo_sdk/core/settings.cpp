/*
 * Library-wide search options and per-handle options are set here. Each per-handle setter resolves
 * the handle through AttachedSlot and returns DSC_ERR_BAD_ARGUMENT when that yields nothing.
 * Otherwise it writes into the slot's options and returns DSC_OK.
 */
#include "vexo_sdk/core/result_codes.h"
#include "vexo_sdk/core/session_table.h"
#include "vexo_sdk/include/vexo_sdk.h"

using namespace vexo;

extern "C" {

DSC_EXPORT int32_t DSC_API dsc_SetSearchOpt(int32_t windowMs, int32_t quietWindows) {
  // Writes go to the object this reference names, so they shape every later search rather than one
  // handle.
  SearchOptions& options = ProcessSearchOptions();
  if (windowMs >= 0) options.TimeoutMs = windowMs;
  if (quietWindows >= 0) options.QuietWindows = quietWindows;
  return DSC_OK;
}

DSC_EXPORT int32_t DSC_API dsc_LibSetTimeout(int32_t handle, int32_t timeoutMs, int32_t retries) {
  const SlotLease slot = AttachedSlot(handle);
  if (!slot) return DSC_ERR_BAD_ARGUMENT;
  if (timeoutMs >= 0) slot->options.TimeoutMs = timeoutMs;
  if (retries >= 0) slot->options.Retries = retries;
  return DSC_OK;
}

DSC_EXPORT int32_t DSC_API dsc_LibSetProc(int32_t handle, DSC_PROGRESS_PROC proc,
                                          int32_t userValue) {
  const SlotLease slot = AttachedSlot(handle);
  if (!slot) return DSC_ERR_BAD_ARGUMENT;
  slot->options.ProgressProc = proc;
  slot->options.ProgressValue = userValue;
  return DSC_OK;
}

DSC_EXPORT int32_t DSC_API dsc_LibSetUpgTimeout(int32_t handle, int32_t timeoutMs) {
  const SlotLease slot = AttachedSlot(handle);
  if (!slot) return DSC_ERR_BAD_ARGUMENT;
  // There is no sign check here: a negative timeout is stored as given, unlike in
  // dsc_LibSetTimeout.
  slot->options.UpgradeTimeoutMs = timeoutMs;
  return DSC_OK;
}

}  // extern "C"
