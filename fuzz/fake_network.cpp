/*
 * Serves the library's network and clock calls from one shared device state, which ServeReplies
 * resets and points at the input. SendDatagram and SendStream record the last command byte and
 * destination. ReceiveDatagram and ReceiveStream then take the next length-prefixed reply through
 * TakeReply, which patches its header from what was recorded. A request must therefore be sent
 * before its reply is read if the header is to answer it. The tick advances on each clock read and
 * by the timeout of each wait that finds nothing.
 */
#include "fuzz/fake_network.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "vexo_sdk/core/byte_order.h"
#include "vexo_sdk/core/clock.h"
#include "vexo_sdk/core/host_tables.h"
#include "vexo_sdk/core/socket_layer.h"

namespace vexo {
namespace {

constexpr std::uint16_t kRawReply = 0x8000;
constexpr std::size_t kDatagramHeader = 8;
constexpr std::size_t kSessionHeader = 4;
constexpr std::uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network order

// A single instance holds a run's whole state, and every stub reads or writes it.
struct Device {
  std::span<const std::uint8_t> rest;
  std::uint32_t tick = 0;
  SocketHandle nextSocket = 3;
  std::uint8_t lastDatagramCommand = 0;
  std::uint32_t lastDestination = kLoopback;
  std::uint8_t lastSessionCommand = 0;
  std::vector<std::uint8_t> streamPending;  // the part of a session reply not yet received
};

Device g_device;

// A reply needs at least its two-byte length prefix, so a lone trailing byte is never served.
bool HasReply() {
  return g_device.rest.size() >= 2;
}

// The next reply of the input, its header made to fit unless the input asks for it raw.
std::vector<std::uint8_t> TakeReply(bool datagram) {
  const auto prefix = static_cast<std::uint16_t>(g_device.rest[0] | g_device.rest[1] << 8);
  g_device.rest = g_device.rest.subspan(2);
  // Bytes 05 80 give prefix 0x8005, which is raw with five bytes. Bytes 0A 00 with only three
  // bytes left give a three-byte reply, so the input is never read past its end.
  const std::size_t length = std::min<std::size_t>(prefix & ~kRawReply, g_device.rest.size());
  std::vector<std::uint8_t> reply(g_device.rest.begin(), g_device.rest.begin() + length);
  g_device.rest = g_device.rest.subspan(length);
  if (prefix & kRawReply) return reply;
  // A reply shorter than its header keeps every byte as given.
  if (datagram && reply.size() >= kDatagramHeader) {
    // The reply echoes the request's command with 0x80 added; byte 1 and bytes 4 to 7 are cleared.
    reply[0] = static_cast<std::uint8_t>(g_device.lastDatagramCommand + 0x80);
    reply[1] = 0;
    std::fill_n(reply.begin() + 4, 4, std::uint8_t{0});
  } else if (!datagram && reply.size() >= kSessionHeader) {
    reply[0] = g_device.lastSessionCommand;
    // The payload length after the 4-byte header goes in big-endian, so a 10-byte reply gets 6.
    PutBigEndian16(&reply[2], static_cast<std::uint16_t>(reply.size() - kSessionHeader));
  }
  return reply;
}

void Wait(int timeoutMs) {
  // A negative timeout advances nothing.
  g_device.tick += static_cast<std::uint32_t>(std::max(timeoutMs, 0));
}

}  // namespace

namespace fuzz {

void ServeReplies(std::span<const std::uint8_t> replies) {
  g_device = Device{};
  g_device.rest = replies;
}

}  // namespace fuzz

uint32_t TickCount() {
  // Every look at the clock moves it, so that a loop that only polls still reaches its end.
  return ++g_device.tick;
}

std::vector<InterfaceAddress> ReadAddressTable() {
  return {{kLoopback, 0x000000FF, 1, true, false}};
}
bool SetStaticNeighbour(int, uint32_t, const uint8_t (&)[6]) {
  return false;
}
void DeleteNeighbour(int, uint32_t) {}
void SetDirectRoute(uint32_t, uint32_t, uint32_t, int, uint32_t) {}
void DeleteHostRoutes(uint32_t) {}

SocketHandle OpenUdpSocket() {
  // Handles start at 3 and rise by one per open, shared by UDP and TCP sockets.
  return g_device.nextSocket++;
}
bool EnableBroadcast(SocketHandle) {
  return true;
}
bool BindSocket(SocketHandle, uint32_t, uint16_t) {
  return true;
}
bool SendDatagram(SocketHandle, uint32_t address, uint16_t, std::span<const uint8_t> bytes) {
  if (!bytes.empty()) g_device.lastDatagramCommand = bytes[0];
  g_device.lastDestination = address;
  return true;
}
int FirstReadable(std::span<const SocketHandle> sockets, int timeoutMs) {
  // Whenever a reply is pending, the first socket given is the one reported readable.
  if (!sockets.empty() && HasReply()) return 0;
  Wait(timeoutMs);
  return -1;
}
ReceiveStatus ReceiveDatagram(SocketHandle, std::span<uint8_t> buffer, size_t* length,
                              uint32_t* sourceAddress) {
  if (!HasReply()) return ReceiveStatus::Failed;
  // The reply is taken before the size check, so a TooLong reply is consumed all the same.
  const std::vector<std::uint8_t> reply = TakeReply(true);
  if (reply.size() > buffer.size()) return ReceiveStatus::TooLong;
  std::copy(reply.begin(), reply.end(), buffer.begin());
  *length = reply.size();
  // A broadcast is answered from the loopback address, anything else from where it went.
  *sourceAddress = g_device.lastDestination == 0xFFFFFFFFu ? kLoopback : g_device.lastDestination;
  return ReceiveStatus::Received;
}

SocketHandle OpenTcpSocket() {
  // Whatever a previous connection left unread is dropped, so it never reaches the new one.
  g_device.streamPending.clear();
  return g_device.nextSocket++;
}
bool SetNonBlocking(SocketHandle, bool) {
  return true;
}
ConnectStart StartConnect(SocketHandle, uint32_t, uint16_t) {
  return ConnectStart::Connected;
}
ConnectCheck CheckConnected(SocketHandle) {
  return ConnectCheck::Connected;
}
WaitStatus WaitReadable(SocketHandle, int32_t timeoutMs) {
  if (!g_device.streamPending.empty() || HasReply()) return WaitStatus::Ready;
  Wait(timeoutMs);
  return WaitStatus::TimedOut;
}
WaitStatus WaitWritable(SocketHandle, int32_t) {
  return WaitStatus::Ready;
}
bool SendStream(SocketHandle, std::span<const uint8_t> bytes) {
  if (!bytes.empty()) g_device.lastSessionCommand = bytes[0];
  return true;
}
long ReceiveStream(SocketHandle, std::span<uint8_t> buffer) {
  if (g_device.streamPending.empty()) {
    // Once the input is spent, a receive fails instead of waiting.
    if (!HasReply()) return -1;
    g_device.streamPending = TakeReply(false);
    if (g_device.streamPending.empty()) return 0;  // the device closed the connection
  }
  // A 6-byte reply read into a 4-byte buffer gives 4, then 2 on the next call without taking
  // another reply.
  const std::size_t count = std::min(buffer.size(), g_device.streamPending.size());
  std::copy_n(g_device.streamPending.begin(), count, buffer.begin());
  g_device.streamPending.erase(g_device.streamPending.begin(),
                               g_device.streamPending.begin() + static_cast<long>(count));
  return static_cast<long>(count);
}

void CloseSocket(SocketHandle) {}

}  // namespace vexo
