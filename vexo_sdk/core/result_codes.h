#pragma once

#include <cstdint>

#include "vexo_sdk/include/vexo_sdk.h"

namespace vexo {

// Results of the transport and the command handlers; every export turns them into public codes
// through ToPublicResult and nowhere else.
enum InternalResult : int32_t {
  kInternalSuccess = 1,
  kInternalMalformed = 0,
  kInternalContradicts = -1,
  kInternalNoReply = -11,
  kInternalSocketFailure = -12,
  kInternalStopped = -13,
  kInternalStatusRefused = -14,   // session status 0xFB
  kInternalStatusRejected = -15,  // session status 0xFE
  kInternalStatusFailed = -17,    // session status 0xFC or 0xFF
};

// One of the DSC_RESULT codes.
int32_t ToPublicResult(int32_t internalResult);

}  // namespace vexo
