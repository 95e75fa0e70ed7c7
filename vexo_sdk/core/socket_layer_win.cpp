#include <winsock2.h>

#include "vexo_sdk/core/socket_layer.h"

namespace vexo {

namespace {

SOCKET Sock(SocketHandle socket) {
  return static_cast<SOCKET>(socket);
}

SocketHandle Handle(SOCKET socket) {
  return socket == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(socket);
}

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  return sa;
}

// select with a timeout in milliseconds (0: do not wait); the number of ready sockets or
// SOCKET_ERROR.
int Select(fd_set* readable, fd_set* writable, fd_set* failed, int32_t timeoutMs) {
  if (timeoutMs < 0) timeoutMs = 0;
  timeval timeout{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
  return ::select(0, readable, writable, failed, &timeout);
}

// Winsock keeps an fd_set as an array of sockets, so a set holds up to FD_SETSIZE (64) of them
// whatever their values: more than the 16 sockets of a set.
fd_set SetOf(SOCKET socket) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  return set;
}

}  // namespace

SocketHandle OpenUdpSocket() {
  return Handle(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
}

bool EnableBroadcast(SocketHandle socket) {
  const BOOL on = TRUE;
  return ::setsockopt(Sock(socket), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0;
}

bool BindSocket(SocketHandle socket, uint32_t localAddress, uint16_t port) {
  const sockaddr_in sa = MakeAddress(localAddress, port);
  return ::bind(Sock(socket), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

bool SendDatagram(SocketHandle socket, uint32_t address, uint16_t port,
                  std::span<const uint8_t> bytes) {
  const sockaddr_in sa = MakeAddress(address, port);
  return ::sendto(Sock(socket), reinterpret_cast<const char*>(bytes.data()),
                  static_cast<int>(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&sa),
                  sizeof sa) != SOCKET_ERROR;
}

int FirstReadable(std::span<const SocketHandle> sockets, int timeoutMs) {
  // select refuses a call without any socket; an empty set only waits.
  if (sockets.empty()) {
    if (timeoutMs > 0) ::Sleep(static_cast<DWORD>(timeoutMs));
    return -1;
  }
  if (sockets.size() > FD_SETSIZE) return -2;
  fd_set readable;
  FD_ZERO(&readable);
  for (const SocketHandle socket : sockets) FD_SET(Sock(socket), &readable);
  if (Select(&readable, nullptr, nullptr, timeoutMs) == SOCKET_ERROR) return -2;
  for (size_t i = 0; i < sockets.size(); ++i)
    if (FD_ISSET(Sock(sockets[i]), &readable)) return static_cast<int>(i);
  return -1;
}

ReceiveStatus ReceiveDatagram(SocketHandle socket, std::span<uint8_t> buffer, size_t* length,
                              uint32_t* sourceAddress) {
  *length = 0;
  *sourceAddress = 0;
  // recvfrom has no flag that keeps it from blocking: ask first whether anything waits.
  fd_set readable = SetOf(Sock(socket));
  const int ready = Select(&readable, nullptr, nullptr, 0);
  if (ready == SOCKET_ERROR) return ReceiveStatus::Failed;
  if (ready == 0) return ReceiveStatus::Received;
  sockaddr_in from{};
  int fromLength = sizeof from;
  const int received = ::recvfrom(Sock(socket), reinterpret_cast<char*>(buffer.data()),
                                  static_cast<int>(buffer.size()), 0,
                                  reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (received == SOCKET_ERROR) {
    switch (::WSAGetLastError()) {
      // The rest of a too-long datagram is lost: it is dropped as a whole.
      case WSAEMSGSIZE:
        return ReceiveStatus::TooLong;
      // An ICMP port-unreachable for an earlier send is not a datagram, nor a failure.
      case WSAECONNRESET:
      case WSAEWOULDBLOCK:
        return ReceiveStatus::Received;
      default:
        return ReceiveStatus::Failed;
    }
  }
  *length = static_cast<size_t>(received);
  *sourceAddress = from.sin_addr.s_addr;
  return ReceiveStatus::Received;
}

SocketHandle OpenTcpSocket() {
  return Handle(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

bool SetNonBlocking(SocketHandle socket, bool nonBlocking) {
  u_long mode = nonBlocking ? 1 : 0;
  return ::ioctlsocket(Sock(socket), FIONBIO, &mode) == 0;
}

ConnectStart StartConnect(SocketHandle socket, uint32_t address, uint16_t port) {
  const sockaddr_in sa = MakeAddress(address, port);
  if (::connect(Sock(socket), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0)
    return ConnectStart::Connected;
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? ConnectStart::InProgress : ConnectStart::Failed;
}

// Winsock reports a failed non-blocking connect in the exception set, not as a writable socket.
ConnectCheck CheckConnected(SocketHandle socket) {
  fd_set writable = SetOf(Sock(socket));
  fd_set failed = SetOf(Sock(socket));
  if (Select(nullptr, &writable, &failed, 0) == SOCKET_ERROR) return ConnectCheck::Failed;
  if (FD_ISSET(Sock(socket), &failed)) return ConnectCheck::Refused;
  if (FD_ISSET(Sock(socket), &writable)) return ConnectCheck::Connected;
  return ConnectCheck::Pending;
}

WaitStatus WaitReadable(SocketHandle socket, int32_t timeoutMs) {
  fd_set readable = SetOf(Sock(socket));
  const int ready = Select(&readable, nullptr, nullptr, timeoutMs);
  if (ready == SOCKET_ERROR) return WaitStatus::Failed;
  return ready == 0 ? WaitStatus::TimedOut : WaitStatus::Ready;
}

WaitStatus WaitWritable(SocketHandle socket, int32_t timeoutMs) {
  fd_set writable = SetOf(Sock(socket));
  const int ready = Select(nullptr, &writable, nullptr, timeoutMs);
  if (ready == SOCKET_ERROR) return WaitStatus::Failed;
  return ready == 0 ? WaitStatus::TimedOut : WaitStatus::Ready;
}

bool SendStream(SocketHandle socket, std::span<const uint8_t> bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = ::send(Sock(socket), reinterpret_cast<const char*>(bytes.data() + sent),
                         static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

long ReceiveStream(SocketHandle socket, std::span<uint8_t> buffer) {
  const int n = ::recv(Sock(socket), reinterpret_cast<char*>(buffer.data()),
                       static_cast<int>(buffer.size()), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void CloseSocket(SocketHandle socket) {
  if (socket != kInvalidSocket) ::closesocket(Sock(socket));
}

}  // namespace vexo
