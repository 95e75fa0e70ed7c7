#include <algorithm>
#include <cstring>
#include <vector>

#include "frames.h"
#include "md5.h"
#include "requests.h"
#include "result_codes.h"
#include "session_table.h"
#include "session_transport.h"
#include "temporary_entries.h"
#include "vexo_sdk.h"

using namespace vexo;

namespace {

constexpr uint8_t kSaveAndRestartMode = 0;
constexpr uint8_t kRestartMode = 2;

void DropSession(SessionSlot& slot) {
  CloseSocket(slot.sessionSocket);
  slot.sessionSocket = kInvalidSocket;
}

int32_t Restart(int32_t handle, uint8_t mode) {
  SessionSlot* slot = AttachedSlot(handle);
  if (!slot) return kBadArgument;
  if (!slot->loggedIn()) return kNotLoggedIn;
  return ToPublicResult(RunSessionRequest(kRestartCommand, *slot, mode, 0, slot->options));
}

}  // namespace

extern "C" {

DSC_EXPORT int32_t DSC_API dsc_Login(int32_t handle, const char* password) {
  if (!password) return kBadArgument;
  SessionSlot* slot = AttachedSlot(handle);
  if (!slot) return kBadArgument;
  const size_t passwordLength = strnlen(password, kMaxPasswordLength + 1);
  if (passwordLength > kMaxPasswordLength) return kBadArgument;

  // A second login replaces the first; its connection would otherwise be left open for good.
  if (slot->loggedIn()) DropSession(*slot);

  SocketHandle session = kInvalidSocket;
  int32_t result;
  {
    const TemporaryHostEntries entries(*slot->record);
    result = ConnectSession(slot->record->ReplyAddress, slot->options, &session);
  }
  if (result != kInternalSuccess) return ToPublicResult(result);
  slot->sessionSocket = session;

  uint8_t challenge[4] = {};
  result = RunSessionRequest(kChallengeCommand, *slot, reinterpret_cast<ArgSlot>(challenge), 0,
                             slot->options);
  if (result != kInternalSuccess) {
    DropSession(*slot);
    return ToPublicResult(result);
  }

  std::vector<uint8_t> signedBytes(password, password + passwordLength);
  signedBytes.insert(signedBytes.end(), challenge, challenge + sizeof challenge);
  const Md5 digest = Md5Digest(signedBytes);
  result = RunSessionRequest(kAuthenticateCommand, *slot, reinterpret_cast<ArgSlot>(digest.data()),
                             0, slot->options);
  if (result != kInternalSuccess) {
    DropSession(*slot);
    return ToPublicResult(result);
  }

  slot->password.fill(0);
  std::memcpy(slot->password.data(), password, passwordLength);
  std::memcpy(slot->challenge.data(), challenge, sizeof challenge);
  return kSuccess;
}

DSC_EXPORT int32_t DSC_API dsc_Logout(int32_t handle) {
  SessionSlot* slot = AttachedSlot(handle);
  if (!slot) return kBadArgument;
  if (!slot->loggedIn()) return kNotLoggedIn;
  const TemporaryHostEntries entries(*slot->record);
  DropSession(*slot);
  return kSuccess;
}

DSC_EXPORT int32_t DSC_API dsc_SaveAndRestart(int32_t handle) {
  return Restart(handle, kSaveAndRestartMode);
}

DSC_EXPORT int32_t DSC_API dsc_Restart(int32_t handle) {
  return Restart(handle, kRestartMode);
}

}  // extern "C"
