/*
 * Datagram side of the device-server transport. A SocketSet holds broadcast-capable UDP sockets,
 * either one per local address or a single one on address 0. Requests go out of every socket, and
 * replies are taken from whichever socket is readable first. AwaitReply polls until a reply
 * matching the command arrives, the timeout passes or the progress callback asks to stop.
 * ExchangeDatagram wraps a send and a wait, and sends again up to options.Retries times.
 */
#include "vexo_sdk/core/datagram_transport.h"

#include <algorithm>
#include <array>

#include "vexo_sdk/core/clock.h"
#include "vexo_sdk/core/frames.h"
#include "vexo_sdk/core/local_addresses.h"
#include "vexo_sdk/core/result_codes.h"

namespace vexo {

void SocketSet::Close() {
  for (const SocketSetEntry& entry : m_entries) CloseSocket(entry.socket);
  m_entries.clear();
}

int32_t OpenSocketSet(SocketSet& set, bool perAddress) {
  const std::vector<uint32_t>& locals = LocalAddressList();
  const size_t count = perAddress ? locals.size() : 1;
  // Closed first so that reopening does not keep the old sockets.
  set.Close();
  for (size_t i = 0; i < count; ++i) {
    const SocketHandle socket = OpenUdpSocket();
    if (socket == kInvalidSocket) {
      set.Close();
      return kInternalSocketFailure;
    }
    if (!EnableBroadcast(socket)) {
      CloseSocket(socket);
      set.Close();
      return kInternalSocketFailure;
    }
    const uint32_t localAddress = perAddress ? locals[i] : 0;
    bool bound = false;
    // Tries the local ports in order and stops at the first that binds.
    for (int k = 0; k < kLocalDatagramPortCount && !bound; ++k)
      bound = BindSocket(socket, localAddress, LocalDatagramPort(k));
    // The set may end up empty while success is still returned; SendToAll then reports a socket
    // failure.
    if (bound)
      set.Add({socket, localAddress});
    else
      CloseSocket(socket);  // all ports taken on this address: go on without it
  }
  return kInternalSuccess;
}

int32_t SendToAll(const SocketSet& set, uint32_t address, uint16_t port,
                  std::span<const uint8_t> bytes) {
  bool sentOnce = false;
  for (const SocketSetEntry& entry : set.entries())
    sentOnce = SendDatagram(entry.socket, address, port, bytes) || sentOnce;
  return sentOnce ? kInternalSuccess : kInternalSocketFailure;
}

std::vector<SocketHandle> SocketSet::sockets() const {
  std::vector<SocketHandle> sockets;
  for (const SocketSetEntry& entry : m_entries) sockets.push_back(entry.socket);
  return sockets;
}

int32_t PollDatagram(const SocketSet& set, std::span<uint8_t> buffer, ReceivedDatagram* received) {
  *received = {};
  const int ready = FirstReadable(set.sockets());
  // -2 is a socket error; any other negative value means nothing is ready, which is success with
  // length 0.
  if (ready == -2) return kInternalSocketFailure;
  if (ready < 0) return kInternalSuccess;

  std::array<uint8_t, kDatagramBufferSize> datagram;
  size_t length = 0;
  uint32_t source = 0;
  const SocketSetEntry& entry = set.entries()[static_cast<size_t>(ready)];
  switch (ReceiveDatagram(entry.socket, datagram, &length, &source)) {
    case ReceiveStatus::Failed:
      return kInternalSocketFailure;
    case ReceiveStatus::TooLong:
      // A datagram too long for the buffer is dropped and reported as if nothing arrived.
      return kInternalSuccess;
    case ReceiveStatus::Received:
      break;
  }
  // Cut to the caller's buffer: a datagram longer than buffer.size() keeps only its first
  // buffer.size() bytes.
  received->length = std::min(length, buffer.size());
  std::copy_n(datagram.begin(), received->length, buffer.begin());
  received->sourceAddress = source;
  received->localAddress = entry.localAddress;
  return kInternalSuccess;
}

int32_t AwaitReply(const SocketSet& set, uint8_t command, uint32_t sequence,
                   std::span<uint8_t> reply, const TransportOptions& options,
                   ReceivedDatagram* received) {
  const uint32_t start = TickCount();
  // A negative TimeoutMs counts as 0, so the loop runs only while no tick has passed. Unsigned
  // subtraction keeps a tick wrap-around harmless.
  const uint32_t timeout = static_cast<uint32_t>(std::max(options.TimeoutMs, 0));
  while (TicksSince(start) <= timeout) {
    if (options.ProgressProc && options.ProgressProc(command, 0, 0, options.ProgressValue) == 0)
      return kInternalStopped;
    ReceivedDatagram polled;
    if (PollDatagram(set, reply, &polled) != kInternalSuccess) return kInternalSocketFailure;
    if (polled.length == 0) {
      // The pause between polls ends early when a datagram arrives, so a reply is taken as soon
      // as it is there; without traffic the progress procedure is still called every 10 ms.
      if (FirstReadable(set.sockets(), kPollIntervalMs) == -2) return kInternalSocketFailure;
      continue;
    }
    // Non-matching datagrams are dropped, and the next poll follows without a pause.
    if (IsMatchingDatagramReply(reply.first(polled.length), command, sequence)) {
      *received = polled;
      return kInternalSuccess;
    }
  }
  return kInternalNoReply;
}

int32_t ExchangeDatagram(uint8_t command, const SocketSet& set, uint32_t address,
                         std::span<const uint8_t> request, std::span<uint8_t> reply,
                         const TransportOptions& options, ReceivedDatagram* received) {
  int32_t result = SendToAll(set, address, kDatagramPort, request);
  if (result != kInternalSuccess) return result;
  for (int32_t attempt = 1;; ++attempt) {
    // Datagram replies are always matched with sequence 0 here.
    result = AwaitReply(set, command, 0, reply, options, received);
    if (result != kInternalNoReply) return result;
    // Each wait gets the full timeout. With Retries 3 the order is send, wait, resend, wait,
    // resend, wait, so it takes up to 3 × TimeoutMs; Retries of 1 or less means a single wait.
    if (attempt >= options.Retries) return kInternalNoReply;
    result = SendToAll(set, address, kDatagramPort, request);
    if (result != kInternalSuccess) return result;
  }
}

}  // namespace vexo
