#pragma once

#include <cstdint>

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

enum PublicResult : int32_t {
  kSuccess = 1,
  kFailure = -1,
  kNoAnswer = -2,
  kNetworkFailure = -3,
  kStoppedByProgress = -4,
  kBadArgument = -5,
  kFileNotOpened = -6,
  kDeviceStatusFE = -7,
  kDeviceStatusFCorFF = -9,
  kNoFreeHandle = -10,
  kOutOfMemory = -11,
  kNotLoggedIn = -12,
};

int32_t ToPublicResult(int32_t internalResult);

}  // namespace vexo
