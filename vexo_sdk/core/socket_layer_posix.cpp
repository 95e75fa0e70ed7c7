/*
 * The socket layer is implemented on POSIX sockets and poll, with a handle being the file
 * descriptor widened to intptr_t. Sockets are opened with SOCK_CLOEXEC, and sends use MSG_NOSIGNAL
 * so that a closed peer gives an error instead of SIGPIPE. Interrupted calls are retried in the
 * receive and readiness loops, while the single-poll checks report EINTR as Pending or TimedOut.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "vexo_sdk/core/socket_layer.h"

namespace vexo {

namespace {

int Fd(SocketHandle socket) {
  return static_cast<int>(socket);
}

// The address is already in network order and is stored unchanged; only the port is converted, so
// port 8080 goes out as the bytes 0x1F 0x90.
sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  return sa;
}

}  // namespace

SocketHandle OpenUdpSocket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  return fd < 0 ? kInvalidSocket : fd;
}

bool EnableBroadcast(SocketHandle socket) {
  const int on = 1;
  return ::setsockopt(Fd(socket), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

bool BindSocket(SocketHandle socket, uint32_t localAddress, uint16_t port) {
  const sockaddr_in sa = MakeAddress(localAddress, port);
  return ::bind(Fd(socket), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

bool SendDatagram(SocketHandle socket, uint32_t address, uint16_t port,
                  std::span<const uint8_t> bytes) {
  const sockaddr_in sa = MakeAddress(address, port);
  return ::sendto(Fd(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&sa), sizeof sa) >= 0;
}

int FirstReadable(std::span<const SocketHandle> sockets, int timeoutMs) {
  std::vector<pollfd> fds(sockets.size());
  // No socket is skipped, so the returned index matches the caller's span position.
  for (size_t i = 0; i < sockets.size(); ++i) fds[i] = {Fd(sockets[i]), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(fds.data(), fds.size(), timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return -2;
  for (size_t i = 0; i < fds.size(); ++i) {
    // Sockets are checked in index order, so a readable socket before an invalid one is still
    // returned; the first invalid one met fails the whole call.
    if (fds[i].revents & POLLNVAL) return -2;
    // A socket with a pending error counts as readable, and ReceiveDatagram then reports the
    // error.
    if (fds[i].revents & (POLLIN | POLLERR)) return static_cast<int>(i);
  }
  return -1;
}

ReceiveStatus ReceiveDatagram(SocketHandle socket, std::span<uint8_t> buffer, size_t* length,
                              uint32_t* sourceAddress) {
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  // MSG_TRUNC makes the result the datagram's real size, so an oversized one can be discarded.
  ssize_t received;
  do {
    received = ::recvfrom(Fd(socket), buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                          reinterpret_cast<sockaddr*>(&from), &fromLength);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    // An ICMP error queued on the socket (port unreachable) is not a datagram, nor a failure.
    if (errno == ECONNREFUSED || errno == EAGAIN || errno == EWOULDBLOCK) {
      *length = 0;
      *sourceAddress = 0;
      // A return with length 0 and source 0 means no datagram; callers must test the length.
      return ReceiveStatus::Received;
    }
    return ReceiveStatus::Failed;
  }
  // With MSG_TRUNC, a 200-byte datagram read into 128 bytes returns 200, so TooLong follows. The
  // datagram is consumed and the outputs stay untouched.
  if (static_cast<size_t>(received) > buffer.size()) return ReceiveStatus::TooLong;
  *length = static_cast<size_t>(received);
  *sourceAddress = from.sin_addr.s_addr;
  return ReceiveStatus::Received;
}

SocketHandle OpenTcpSocket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return fd < 0 ? kInvalidSocket : fd;
}

bool SetNonBlocking(SocketHandle socket, bool nonBlocking) {
  const int flags = ::fcntl(Fd(socket), F_GETFL);
  if (flags < 0) return false;
  // The other file status flags are kept; only O_NONBLOCK is switched.
  const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(Fd(socket), F_SETFL, wanted) == 0;
}

ConnectStart StartConnect(SocketHandle socket, uint32_t address, uint16_t port) {
  const sockaddr_in sa = MakeAddress(address, port);
  if (::connect(Fd(socket), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0)
    return ConnectStart::Connected;
  // EINPROGRESS occurs only on a non-blocking socket, so InProgress requires SetNonBlocking(true)
  // first.
  return errno == EINPROGRESS ? ConnectStart::InProgress : ConnectStart::Failed;
}

ConnectCheck CheckConnected(SocketHandle socket) {
  pollfd fd{Fd(socket), POLLOUT, 0};
  // A zero timeout never waits; writability only says the attempt ended, so SO_ERROR must tell
  // success from failure.
  const int ready = ::poll(&fd, 1, 0);
  if (ready < 0) return errno == EINTR ? ConnectCheck::Pending : ConnectCheck::Failed;
  if (ready == 0) return ConnectCheck::Pending;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(Fd(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    return ConnectCheck::Failed;
  // Any non-zero socket error, not only a refusal, maps to Refused.
  return error == 0 ? ConnectCheck::Connected : ConnectCheck::Refused;
}

namespace {

WaitStatus WaitFor(SocketHandle socket, short events, int32_t timeoutMs) {
  pollfd fd{Fd(socket), events, 0};
  // A negative timeout becomes 0 (no wait), never poll's endless wait.
  const int ready = ::poll(&fd, 1, timeoutMs < 0 ? 0 : timeoutMs);
  if (ready < 0) return errno == EINTR ? WaitStatus::TimedOut : WaitStatus::Failed;
  if (ready == 0) return WaitStatus::TimedOut;
  // POLLERR or POLLHUP count as Ready, leaving the following send or receive to report the
  // condition.
  return (fd.revents & POLLNVAL) ? WaitStatus::Failed : WaitStatus::Ready;
}

}  // namespace

WaitStatus WaitReadable(SocketHandle socket, int32_t timeoutMs) {
  return WaitFor(socket, POLLIN, timeoutMs);
}

WaitStatus WaitWritable(SocketHandle socket, int32_t timeoutMs) {
  return WaitFor(socket, POLLOUT, timeoutMs);
}

bool SendStream(SocketHandle socket, std::span<const uint8_t> bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(Fd(socket), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte send is treated as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

long ReceiveStream(SocketHandle socket, std::span<uint8_t> buffer) {
  ssize_t n;
  do {
    n = ::recv(Fd(socket), buffer.data(), buffer.size(), 0);
  } while (n < 0 && errno == EINTR);
  // This blocks when the socket is blocking and nothing waits; -1 keeps errno from recv.
  return static_cast<long>(n);
}

void CloseSocket(SocketHandle socket) {
  // An invalid handle is skipped, so closing a socket that never opened does nothing.
  if (socket != kInvalidSocket) ::close(Fd(socket));
}

}  // namespace vexo
