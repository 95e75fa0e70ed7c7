#pragma once

#include "vexo_sdk/core/requests.h"

namespace vexo {

// Datagram command 1 without a list.
int32_t IdentifyDevice(const SocketSet& set, uint32_t destination, const DSINFO& record,
                       const IdentifyArgs& args, const TransportOptions& options);
// Datagram command 2.
int32_t LocateDevice(const SocketSet& set, uint32_t destination, const DSINFO& record,
                     const LocateArgs& args, const TransportOptions& options);

// Session command 0.
int32_t RequestChallenge(SocketHandle session, const ChallengeArgs& args,
                         const TransportOptions& options);
// Session command 1.
int32_t Authenticate(SocketHandle session, const AuthenticateArgs& args,
                     const TransportOptions& options);
// Session command 2.
int32_t RestartDevice(SocketHandle session, const RestartArgs& args,
                      const TransportOptions& options);

}  // namespace vexo
