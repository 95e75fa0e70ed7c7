#pragma once

#include "requests.h"

namespace vexo {

// Datagram command 1 without a list: first is the caller's DSINFO*, completed from the reply.
int32_t IdentifyDevice(const SocketSet& set, uint32_t destination, const DSINFO& record,
                       ArgSlot callerRecord, ArgSlot, const TransportOptions& options);
// Datagram command 2: first is the value shown by the device.
int32_t LocateDevice(const SocketSet& set, uint32_t destination, const DSINFO& record,
                     ArgSlot value, ArgSlot, const TransportOptions& options);

// Session command 0: first is a uint8_t[4] that receives the challenge.
int32_t RequestChallenge(SocketHandle session, ArgSlot challenge, ArgSlot,
                         const TransportOptions& options);
// Session command 1: first is the 16-byte digest.
int32_t Authenticate(SocketHandle session, ArgSlot digest, ArgSlot,
                     const TransportOptions& options);
// Session command 2: first is the restart mode.
int32_t RestartDevice(SocketHandle session, ArgSlot mode, ArgSlot, const TransportOptions& options);

}  // namespace vexo
