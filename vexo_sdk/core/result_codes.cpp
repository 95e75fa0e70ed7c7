/*
 * Translates internal transport and handler results into public DSC codes. Any unlisted value,
 * such as kInternalMalformed or kInternalContradicts, becomes DSC_ERR_FAILED.
 */
#include "vexo_sdk/core/result_codes.h"

namespace vexo {

int32_t ToPublicResult(int32_t internalResult) {
  switch (internalResult) {
    case kInternalSuccess:
      return DSC_OK;
    case kInternalNoReply:
      return DSC_ERR_TIMEOUT;
    case kInternalSocketFailure:
      return DSC_ERR_NETWORK;
    case kInternalStopped:
      return DSC_ERR_STOPPED;
    case kInternalStatusRefused:
      return DSC_ERR_BAD_ARGUMENT;
    case kInternalStatusRejected:
      return DSC_ERR_DEVICE_REJECTED;
    case kInternalStatusFailed:
      return DSC_ERR_DEVICE_FAILED;
    default:
      return DSC_ERR_FAILED;
  }
}

}  // namespace vexo
