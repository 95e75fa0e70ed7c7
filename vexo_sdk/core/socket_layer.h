#pragma once

// The few socket operations the transport needs, kept apart so that another platform's socket
// interface can replace the POSIX one without touching the protocol code. Addresses are IPv4 in
// network byte order; ports in host order.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vexo {

using SocketHandle = intptr_t;
constexpr SocketHandle kInvalidSocket = -1;

enum class ReceiveStatus { Received, TooLong, Failed };
enum class ConnectStart { Connected, InProgress, Failed };
enum class ConnectCheck { Connected, Pending, Refused, Failed };
enum class WaitStatus { Ready, TimedOut, Failed };

SocketHandle OpenUdpSocket();
bool EnableBroadcast(SocketHandle socket);
bool BindSocket(SocketHandle socket, uint32_t localAddress, uint16_t port);
bool SendDatagram(SocketHandle socket, uint32_t address, uint16_t port,
                  std::span<const uint8_t> bytes);
// Index of the first socket with a waiting datagram, waiting at most timeoutMs for one (0: not
// at all); -1 none, -2 failure.
int FirstReadable(std::span<const SocketHandle> sockets, int timeoutMs = 0);
ReceiveStatus ReceiveDatagram(SocketHandle socket, std::span<uint8_t> buffer, size_t* length,
                              uint32_t* sourceAddress);

SocketHandle OpenTcpSocket();
bool SetNonBlocking(SocketHandle socket, bool nonBlocking);
ConnectStart StartConnect(SocketHandle socket, uint32_t address, uint16_t port);
// Whether a connection in progress has been made, without waiting.
ConnectCheck CheckConnected(SocketHandle socket);
WaitStatus WaitReadable(SocketHandle socket, int32_t timeoutMs);
WaitStatus WaitWritable(SocketHandle socket, int32_t timeoutMs);
// Sends the whole buffer; false when the connection refused it.
bool SendStream(SocketHandle socket, std::span<const uint8_t> bytes);
// One receive; -1 on failure, 0 when the peer closed.
long ReceiveStream(SocketHandle socket, std::span<uint8_t> buffer);

void CloseSocket(SocketHandle socket);

}  // namespace vexo
