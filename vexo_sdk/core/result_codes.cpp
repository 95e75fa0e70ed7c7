#include "result_codes.h"

namespace vexo {

int32_t ToPublicResult(int32_t internalResult) {
  switch (internalResult) {
    case kInternalSuccess:
      return kSuccess;
    case kInternalNoReply:
      return kNoAnswer;
    case kInternalSocketFailure:
      return kNetworkFailure;
    case kInternalStopped:
      return kStoppedByProgress;
    case kInternalStatusRefused:
      return kBadArgument;
    case kInternalStatusRejected:
      return kDeviceStatusFE;
    case kInternalStatusFailed:
      return kDeviceStatusFCorFF;
    default:
      return kFailure;
  }
}

}  // namespace vexo
