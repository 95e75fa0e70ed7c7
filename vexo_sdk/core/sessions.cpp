/*
 * Exports login, logout and the two restarts over a slot's session. Login connects, fetches a
 * challenge and sends the MD5 of the password bytes followed by the four challenge bytes. Any
 * failure after connecting drops the connection, so the slot is left logged out. Only a successful
 * login stores the password and challenge in the slot.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "vexo_sdk/core/command_codes.h"
#include "vexo_sdk/core/md5.h"
#include "vexo_sdk/core/requests.h"
#include "vexo_sdk/core/result_codes.h"
#include "vexo_sdk/core/session_table.h"
#include "vexo_sdk/core/session_transport.h"
#include "vexo_sdk/core/temporary_entries.h"
#include "vexo_sdk/include/vexo_sdk.h"

using namespace vexo;

namespace {

constexpr uint8_t kSaveAndRestartMode = 0;
constexpr uint8_t kRestartMode = 2;

// Resetting the handle makes loggedIn() read false from now on.
void DropSession(SessionSlot& slot) {
  CloseSocket(slot.sessionSocket);
  slot.sessionSocket = kInvalidSocket;
}

// Shared by both restart exports, which differ only in the mode byte.
int32_t Restart(int32_t handle, uint8_t mode) {
  const SlotLease slot = AttachedSlot(handle);
  if (!slot) return DSC_ERR_BAD_ARGUMENT;
  if (!slot->loggedIn()) return DSC_ERR_NOT_LOGGED_IN;
  return ToPublicResult(
      RunSessionRequest(kSessionRestart, *slot, RestartArgs{mode}, slot->options));
}

}  // namespace

extern "C" {

DSC_EXPORT int32_t DSC_API dsc_Login(int32_t handle, const char* password) {
  if (!password) return DSC_ERR_BAD_ARGUMENT;
  const SlotLease slot = AttachedSlot(handle);
  if (!slot) return DSC_ERR_BAD_ARGUMENT;
  // Reads at most 16 characters. For example, a 16-character password measures 16, which exceeds
  // 15 and is refused.
  const size_t passwordLength = strnlen(password, kMaxPasswordLength + 1);
  if (passwordLength > kMaxPasswordLength) return DSC_ERR_BAD_ARGUMENT;

  // A second login replaces the first; its connection would otherwise be left open for good.
  if (slot->loggedIn()) DropSession(*slot);

  SocketHandle session = kInvalidSocket;
  int32_t result;
  {
    // Scoped to the connect only. The challenge and authenticate requests get their own entries
    // inside RunSessionRequest.
    const TemporaryHostEntries entries(*slot->record);
    result = ConnectSession(slot->record->ReplyAddress, slot->options, &session);
  }
  if (result != kInternalSuccess) return ToPublicResult(result);
  slot->sessionSocket = session;

  Challenge challenge{};
  result = RunSessionRequest(kSessionChallenge, *slot, ChallengeArgs{challenge}, slot->options);
  if (result != kInternalSuccess) {
    DropSession(*slot);
    return ToPublicResult(result);
  }

  // No terminator is hashed. For example, "abc" plus the challenge gives 7 bytes.
  std::vector<uint8_t> signedBytes(password, password + passwordLength);
  signedBytes.insert(signedBytes.end(), challenge.begin(), challenge.end());
  const Md5 digest = Md5Digest(signedBytes);
  result = RunSessionRequest(kSessionAuthenticate, *slot, AuthenticateArgs{digest}, slot->options);
  if (result != kInternalSuccess) {
    DropSession(*slot);
    return ToPublicResult(result);
  }

  // Zero-filling first clears the tail of a longer earlier password. The capacity of 17 always
  // leaves a terminator after at most 15 characters.
  slot->password.fill(0);
  std::memcpy(slot->password.data(), password, passwordLength);
  slot->challenge = challenge;
  return DSC_OK;
}

DSC_EXPORT int32_t DSC_API dsc_Logout(int32_t handle) {
  const SlotLease slot = AttachedSlot(handle);
  if (!slot) return DSC_ERR_BAD_ARGUMENT;
  if (!slot->loggedIn()) return DSC_ERR_NOT_LOGGED_IN;
  // Entries for the record are in place while the connection closes.
  const TemporaryHostEntries entries(*slot->record);
  DropSession(*slot);
  return DSC_OK;
}

DSC_EXPORT int32_t DSC_API dsc_SaveAndRestart(int32_t handle) {
  return Restart(handle, kSaveAndRestartMode);
}

DSC_EXPORT int32_t DSC_API dsc_Restart(int32_t handle) {
  return Restart(handle, kRestartMode);
}

}  // extern "C"
