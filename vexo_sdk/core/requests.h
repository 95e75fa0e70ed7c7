#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <variant>

#include "vexo_sdk/core/datagram_transport.h"
#include "vexo_sdk/core/md5.h"
#include "vexo_sdk/core/session_table.h"
#include "vexo_sdk/include/vexo_sdk.h"

namespace vexo {

// What the caller hands to one request and where the request puts what it reads. A request type
// may serve several command codes; each handler takes the one type it knows.

// Datagram identify: the caller's record, completed from the reply.
struct IdentifyArgs {
  DSINFO& callerRecord;
};
// Datagram locate: the value shown by the device.
struct LocateArgs {
  uint16_t value;
};
// Datagram read of a setting: the payload after the identity, and the area for the reply's data
// (from reply offset 20), whose used size goes to dataLength.
struct ReadArgs {
  std::span<const uint8_t> payload;
  std::span<uint8_t> data;
  size_t* dataLength;
};
using DatagramArgs = std::variant<IdentifyArgs, LocateArgs, ReadArgs>;

using Challenge = std::array<uint8_t, 4>;

// Session challenge: receives the challenge bytes.
struct ChallengeArgs {
  Challenge& challenge;
};
// Session authenticate: the digest of password and challenge.
struct AuthenticateArgs {
  const Md5& digest;
};
// Session restart: the restart mode.
struct RestartArgs {
  uint8_t mode;
};
// Session change of a setting, or a read served on the session: the payload after the header,
// and the area for the reply's payload (empty when the reply is the header alone), whose used
// size goes to replyLength.
struct SettingFrameArgs {
  std::span<const uint8_t> payload;
  std::span<uint8_t> reply;
  size_t* replyLength;
};
using SessionArgs = std::variant<ChallengeArgs, AuthenticateArgs, RestartArgs, SettingFrameArgs>;

using DatagramHandler = int32_t (*)(const SocketSet& set, uint32_t destination,
                                    const DSINFO& record, const DatagramArgs& args,
                                    const TransportOptions& options);
using SessionHandler = int32_t (*)(SocketHandle session, const SessionArgs& args,
                                   const TransportOptions& options);

struct DatagramCommand {
  uint16_t code;
  DatagramHandler handler;
};

struct SessionCommand {
  uint16_t code;
  SessionHandler handler;
};

// Searched in order; the first entry with the code wins.
std::span<const DatagramCommand> UdpCommandTable();
std::span<const SessionCommand> SessionCommandTable();

// The whole datagram operation on the record's device: its own socket, the temporary host
// entries for a device found by broadcast, the handler. A code without a handler succeeds
// without any exchange; a handler given another request's arguments refuses them as malformed
// without any exchange.
int32_t RunDeviceRequest(uint16_t code, const DSINFO& record, const DatagramArgs& args,
                         const TransportOptions& options);

// The same over the logged-in session of the slot.
int32_t RunSessionRequest(uint16_t code, const SessionSlot& slot, const SessionArgs& args,
                          const TransportOptions& options);

}  // namespace vexo
