#include <array>
#include <cstring>

#include "command_handlers.h"
#include "frames.h"
#include "md5.h"
#include "result_codes.h"
#include "session_transport.h"

namespace vexo {

namespace {

constexpr size_t kChallengeSize = 4;

// Replies that carry nothing but the header.
int32_t ExchangeBareReply(uint8_t command, SocketHandle session, std::span<const uint8_t> payload,
                          const TransportOptions& options) {
  const std::vector<uint8_t> request = BuildSessionFrame(command, payload);
  std::array<uint8_t, kSessionHeaderSize> reply{};
  size_t length = 0;
  return ExchangeSessionFrame(command, session, request, reply, options, &length);
}

}  // namespace

int32_t RequestChallenge(SocketHandle session, ArgSlot challenge, ArgSlot,
                         const TransportOptions& options) {
  const std::vector<uint8_t> request = BuildSessionFrame(kChallengeCommand, {});
  std::array<uint8_t, kSessionHeaderSize + kChallengeSize> reply{};
  size_t length = 0;
  const int32_t result =
      ExchangeSessionFrame(kChallengeCommand, session, request, reply, options, &length);
  if (result != kInternalSuccess) return result;
  // Without four challenge bytes there is nothing to answer.
  if (length != reply.size()) return kInternalMalformed;
  std::memcpy(reinterpret_cast<uint8_t*>(challenge), &reply[kSessionHeaderSize], kChallengeSize);
  return kInternalSuccess;
}

int32_t Authenticate(SocketHandle session, ArgSlot digest, ArgSlot,
                     const TransportOptions& options) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(digest);
  return ExchangeBareReply(kAuthenticateCommand, session, std::span(bytes, sizeof(Md5)), options);
}

int32_t RestartDevice(SocketHandle session, ArgSlot mode, ArgSlot,
                      const TransportOptions& options) {
  const uint8_t payload[2] = {static_cast<uint8_t>(mode), 0};
  return ExchangeBareReply(kRestartCommand, session, payload, options);
}

}  // namespace vexo
