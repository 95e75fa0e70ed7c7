/*
 * Handlers for session commands whose replies have a fixed size: challenge, authenticate and
 * restart. Each builds a frame with BuildSessionFrame and passes a reply buffer sized to the
 * expected reply to ExchangeSessionFrame. That call receives at most the buffer's size.
 */
#include <algorithm>
#include <array>

#include "vexo_sdk/core/command_codes.h"
#include "vexo_sdk/core/command_handlers.h"
#include "vexo_sdk/core/frames.h"
#include "vexo_sdk/core/md5.h"
#include "vexo_sdk/core/result_codes.h"
#include "vexo_sdk/core/session_transport.h"

namespace vexo {

namespace {

// Replies that carry nothing but the header.
int32_t ExchangeBareReply(uint8_t command, SocketHandle session, std::span<const uint8_t> payload,
                          const TransportOptions& options) {
  // Only the result matters. The length is discarded, and the reply buffer holds the header alone.
  const std::vector<uint8_t> request = BuildSessionFrame(command, payload);
  std::array<uint8_t, kSessionHeaderSize> reply{};
  size_t length = 0;
  return ExchangeSessionFrame(command, session, request, reply, options, &length);
}

}  // namespace

int32_t RequestChallenge(SocketHandle session, const ChallengeArgs& args,
                         const TransportOptions& options) {
  const std::vector<uint8_t> request = BuildSessionFrame(kSessionChallenge, {});
  // Sized header plus four bytes, so a full reply fills it exactly and the length check below can
  // require that.
  std::array<uint8_t, kSessionHeaderSize + sizeof(Challenge)> reply{};
  size_t length = 0;
  const int32_t result =
      ExchangeSessionFrame(kSessionChallenge, session, request, reply, options, &length);
  if (result != kInternalSuccess) return result;
  // Without four challenge bytes there is nothing to answer.
  if (length != reply.size()) return kInternalMalformed;
  std::copy(reply.begin() + kSessionHeaderSize, reply.end(), args.challenge.begin());
  return kInternalSuccess;
}

int32_t Authenticate(SocketHandle session, const AuthenticateArgs& args,
                     const TransportOptions& options) {
  // The digest's 16 bytes are the whole payload.
  return ExchangeBareReply(kSessionAuthenticate, session, args.digest, options);
}

int32_t RestartDevice(SocketHandle session, const RestartArgs& args,
                      const TransportOptions& options) {
  // Payload is the mode byte followed by a zero byte.
  const uint8_t payload[2] = {args.mode, 0};
  return ExchangeBareReply(kSessionRestart, session, payload, options);
}

}  // namespace vexo
