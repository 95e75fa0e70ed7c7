/*
 * Opens the TCP session to a device and carries single request/reply exchanges on it.
 * ConnectSession connects in non-blocking mode so it can poll against a deadline and report
 * progress, then switches the socket back to blocking. ExchangeSessionFrame sends the request
 * once, waits for the reply with retries and progress callbacks, and has CheckSessionReply judge
 * what arrived.
 */
#include "vexo_sdk/core/session_transport.h"

#include <algorithm>

#include "vexo_sdk/core/clock.h"
#include "vexo_sdk/core/frames.h"
#include "vexo_sdk/core/result_codes.h"

namespace vexo {

int32_t ConnectSession(uint32_t address, const TransportOptions& options, SocketHandle* socket) {
  *socket = kInvalidSocket;
  const SocketHandle connection = OpenTcpSocket();
  if (connection == kInvalidSocket) return kInternalSocketFailure;
  // Every failure path after the socket opens goes through this, so no failed attempt leaves a
  // socket open.
  const auto fail = [connection](int32_t result) {
    CloseSocket(connection);
    return result;
  };
  if (!SetNonBlocking(connection, true)) return fail(kInternalSocketFailure);

  switch (StartConnect(connection, address, kSessionPort)) {
    case ConnectStart::Failed:
      return fail(kInternalSocketFailure);
    case ConnectStart::InProgress: {
      // Negative values clamp to 0, and 64 bits keep the product from overflowing. For example,
      // 1000 ms x 5 gives a 5000 ms deadline, while a zero value gives up at the first check that
      // is not yet connected.
      const uint64_t limit = static_cast<uint64_t>(std::max(options.TimeoutMs, 0)) *
                             static_cast<uint64_t>(std::max(options.Retries, 0));
      const uint32_t start = TickCount();
      for (;;) {
        const ConnectCheck check = CheckConnected(connection);
        if (check == ConnectCheck::Connected) break;
        if (check == ConnectCheck::Failed) return fail(kInternalSocketFailure);
        // A refused connection can never become usable: no answer, without waiting it out.
        if (check == ConnectCheck::Refused || TicksSince(start) >= limit)
          return fail(kInternalNoReply);
        // A progress procedure returning 0 abandons the connect.
        if (options.ProgressProc &&
            options.ProgressProc(DSC_PROGRESS_CONNECT, 0, 0, options.ProgressValue) == 0)
          return fail(kInternalStopped);
      }
      break;
    }
    case ConnectStart::Connected:
      break;
  }
  // The exchanges that follow rely on blocking receives.
  if (!SetNonBlocking(connection, false)) return fail(kInternalSocketFailure);
  *socket = connection;
  return kInternalSuccess;
}

int32_t ExchangeSessionFrame(uint8_t command, SocketHandle socket, std::span<const uint8_t> request,
                             std::span<uint8_t> reply, const TransportOptions& options,
                             size_t* replyLength) {
  *replyLength = 0;
  // A request the connection refused shows as a missing reply.
  SendStream(socket, request);
  // The request is sent only once, while the wait repeats Retries + 1 times. For example, Retries
  // 5 and TimeoutMs 1000 allow six waits of one second before kInternalNoReply.
  for (int32_t attempt = 0;; ++attempt) {
    const WaitStatus wait = WaitReadable(socket, options.TimeoutMs);
    if (wait == WaitStatus::Failed) return kInternalSocketFailure;
    if (wait == WaitStatus::Ready) break;
    if (options.ProgressProc &&
        options.ProgressProc(DSC_PROGRESS_SESSION + command, 0, 0, options.ProgressValue) == 0)
      return kInternalStopped;
    if (attempt >= options.Retries) return kInternalNoReply;
  }
  // The reply must come in one piece: a device sends each reply in a single segment.
  const long received = ReceiveStream(socket, reply);
  // A closed connection (0) or a receive error both count as a malformed reply.
  if (received <= 0) return kInternalMalformed;
  *replyLength = static_cast<size_t>(received);
  // Only the bytes actually received are checked.
  return CheckSessionReply(command, reply.first(*replyLength));
}

}  // namespace vexo
