#include "result_codes.h"
#include "session_table.h"
#include "vexo_sdk.h"

using namespace vexo;

extern "C" {

DSC_EXPORT int32_t DSC_API dsc_SetSearchOpt(int32_t windowMs, int32_t quietWindows) {
  SearchOptions& options = ProcessSearchOptions();
  if (windowMs >= 0) options.TimeoutMs = windowMs;
  if (quietWindows >= 0) options.QuietWindows = quietWindows;
  return kSuccess;
}

DSC_EXPORT int32_t DSC_API dsc_LibSetTimeout(int32_t handle, int32_t timeoutMs, int32_t retries) {
  SessionSlot* slot = AttachedSlot(handle);
  if (!slot) return kBadArgument;
  if (timeoutMs >= 0) slot->options.TimeoutMs = timeoutMs;
  if (retries >= 0) slot->options.Retries = retries;
  return kSuccess;
}

DSC_EXPORT int32_t DSC_API dsc_LibSetProc(int32_t handle, DSC_PROGRESS_PROC proc,
                                          int32_t userValue) {
  SessionSlot* slot = AttachedSlot(handle);
  if (!slot) return kBadArgument;
  slot->options.ProgressProc = proc;
  slot->options.ProgressValue = userValue;
  return kSuccess;
}

DSC_EXPORT int32_t DSC_API dsc_LibSetUpgTimeout(int32_t handle, int32_t timeoutMs) {
  SessionSlot* slot = AttachedSlot(handle);
  if (!slot) return kBadArgument;
  slot->options.UpgradeTimeoutMs = timeoutMs;
  return kSuccess;
}

}  // extern "C"
