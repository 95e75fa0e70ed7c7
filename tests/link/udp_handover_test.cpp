/*
 * Tests the UDP path that carries single bytes to and from a worker. TMyEvent queues bytes for one
 * peer address. ReceiveDatagram takes the second byte of a datagram and hands it to the first
 * event registered for the sender. UdpChannel wraps each byte it sends in a two-byte datagram,
 * takes the bytes that arrive from its event, and paces its sleeps. DeviceServerSocket binds a
 * real loopback socket so that what a send puts on the wire can be checked. PeerEventList is
 * changed only while the mutex it was built with is held.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "link/peer_event_list.h"
#include "link/udp_channel.h"

namespace qm {
namespace {

TEST(TMyEventTest, KeepsBytesThatArriveBackToBackInOrder) {
  TMyEvent event("10.0.0.1");
  event.Signal(0x03);  // the echo of ETX
  event.Signal(0x02);  // the reply's STX, right behind it
  // Take(0) returns at once: bytes come out in the order they were signalled, then nullopt once
  // the queue is empty.
  EXPECT_EQ(event.Take(0), 0x03);
  EXPECT_EQ(event.Take(0), 0x02);
  EXPECT_EQ(event.Take(0), std::nullopt);
}

TEST(TMyEventTest, TakeWaitsForTheSignal) {
  TMyEvent event("10.0.0.1");
  // The 20 ms delay makes Take block before the byte exists; the 10 s limit only bounds a failing
  // run.
  std::thread handler([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.Signal(0xCC);
  });
  EXPECT_EQ(event.Take(10000), 0xCC);
  handler.join();
}

TEST(ReceiveDatagramTest, HandsTheSecondByteToTheFirstPairOfTheSender) {
  std::mutex transferLock;
  PeerEventList peers(transferLock);
  TMyEvent first("10.0.0.1");
  TMyEvent other("10.0.0.2");
  // second shares first's address and is registered after it, so it gets bytes only once first is
  // removed below.
  TMyEvent second("10.0.0.1");
  TMyEvent named("Gateway.Local");
  {
    // The test holds transferLock around Add and Remove, but calls ReceiveDatagram without holding
    // it.
    const std::lock_guard lock(transferLock);
    for (TMyEvent* event : {&first, &other, &second, &named}) peers.Add(*event);
  }

  const struct {
    const char* what;
    const char* source;
    std::vector<std::uint8_t> datagram;
    TMyEvent* receiver;
  } cases[] = {
      {"first pair of the address", "10.0.0.1", {0x1E, 0x41}, &first},
      {"first byte not looked at", "10.0.0.2", {0x00, 0x42}, &other},
      {"only the second byte", "10.0.0.2", {0x1E, 0x43, 0x44}, &other},
      {"letter case ignored", "gateway.local", {0x1E, 0x45}, &named},
      {"unregistered sender", "10.0.0.3", {0x1E, 0x46}, nullptr},
      {"one byte", "10.0.0.1", {0x1E}, nullptr},
      {"empty", "10.0.0.1", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReceiveDatagram(peers, c.source, c.datagram), c.receiver != nullptr);
    for (TMyEvent* event : {&first, &other, &second, &named}) {
      // The ternary reads datagram[1] only for the expected receiver, so the one-byte and empty
      // cases, whose receiver is null, never read past their end. One Take per event per case also
      // shows that the third byte of the three-byte case was never queued, because the next case
      // expects nothing for other.
      EXPECT_EQ(event->Take(0), event == c.receiver ? std::optional(c.datagram[1]) : std::nullopt);
    }
  }

  {
    const std::lock_guard lock(transferLock);
    peers.Remove(first);
  }
  EXPECT_TRUE(ReceiveDatagram(peers, "10.0.0.1", std::vector<std::uint8_t>{0x1E, 0x47}));
  EXPECT_EQ(second.Take(0), 0x47);
  // first was removed, so nothing reached it even though it was registered before second.
  EXPECT_EQ(first.Take(0), std::nullopt);
}

// A socket on port 4002 of a loopback address of its own, standing in for a device server.
class DeviceServerSocket {
 public:
  DeviceServerSocket() {
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const timeval patience{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 50; ++attempt) {
      // Each part lies in 1..250, so the address stays inside 127.78/16 and skips .0 and .255. Up
      // to 50 tries get past addresses that other tests already hold on the same port. If every
      // bind fails, m_address stays empty, which the tests assert against.
      const std::string address =
          "127.78." + std::to_string(random() % 250 + 1) + "." + std::to_string(random() % 250 + 1);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_port = htons(kDeviceServerPort);
      ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
      if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
        m_address = address;
        return;
      }
    }
  }
  ~DeviceServerSocket() { ::close(m_socket); }
  DeviceServerSocket(const DeviceServerSocket&) = delete;
  DeviceServerSocket& operator=(const DeviceServerSocket&) = delete;

  const std::string& address() const { return m_address; }
  std::vector<std::uint8_t> Receive() {
    std::vector<std::uint8_t> datagram(16);
    const ssize_t size = ::recv(m_socket, datagram.data(), datagram.size(), 0);
    // A failed or timed-out recv returns -1. That becomes an empty vector, so the comparison fails
    // instead of the cast resizing to a huge size.
    datagram.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return datagram;
  }

 private:
  int m_socket = -1;
  std::string m_address;
};

TEST(UdpChannelTest, EachByteTravelsAsPrefixAndByteToPort4002) {
  DeviceServerSocket server;
  ASSERT_FALSE(server.address().empty());
  TMyEvent event(server.address());
  UdpChannel channel(event);

  for (const std::uint8_t byte : std::initializer_list<std::uint8_t>{0xAA, 0x02, 0x1E}) {
    EXPECT_TRUE(channel.Send(byte));
    // 0x1E itself goes out unchanged after the prefix, with no escaping.
    EXPECT_EQ(server.Receive(), (std::vector<std::uint8_t>{0x1E, byte}));
  }
}

TEST(UdpChannelTest, ReceiveTakesTheBytesOfItsEvent) {
  TMyEvent event("10.0.0.1");
  UdpChannel channel(event);
  event.Signal(0xCC);
  const Received received = channel.Receive(0);
  EXPECT_EQ(received.status, ReceiveStatus::Byte);
  EXPECT_EQ(received.byte, 0xCC);
  EXPECT_EQ(channel.Receive(0).status, ReceiveStatus::TimedOut);
}

// The pause after a datagram runs from its send; any other sleep, and a sleep after the send has
// been followed by a wait for a byte, lasts its full time from the call.
TEST(UdpChannelTest, APauseIsNeverShorterThanItsTimeFromTheSendOrFromTheCall) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kPause = std::chrono::milliseconds(5);
  constexpr auto kWorkAfterSend = std::chrono::milliseconds(3);
  DeviceServerSocket server;
  ASSERT_FALSE(server.address().empty());
  TMyEvent event(server.address());
  UdpChannel channel(event);
  const struct {
    const char* what;
    bool receiveBeforeSleep;
    bool sleepBeforeSleep;
  } cases[] = {
      {"right after the send", false, false},
      {"after a wait for a byte", true, false},
      {"after the pause of the send", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(channel.Send(0xAA));
    const auto sent = Clock::now();
    // Busy-waits 3 ms so that part of the 5 ms pause has already passed when Sleep is called.
    while (Clock::now() - sent < kWorkAfterSend) {
    }
    if (c.receiveBeforeSleep) channel.Receive(0);
    // Sleep(0) uses up the send's pause, so the Sleep that follows must count from its own call.
    if (c.sleepBeforeSleep) channel.Sleep(0);
    const auto called = Clock::now();
    channel.Sleep(static_cast<std::uint32_t>(kPause.count()));
    const auto woke = Clock::now();
    // In the first case only this bound holds: Sleep may return 5 ms after the send, which is
    // about 2 ms after the call.
    EXPECT_GE(woke - sent, kPause);
    if (c.receiveBeforeSleep || c.sleepBeforeSleep) {
      EXPECT_GE(woke - called, kPause);
    }
    // Reads the round's datagram; with the 5 s timeout this also waits for it to arrive.
    server.Receive();
  }
}

TEST(UdpChannelTest, SendFailsForAddressesTheNetworkDoesNotSendTo) {
  // A broadcast needs SO_BROADCAST, which the worker's socket does not ask for.
  for (const char* address : {"", "0.0.0.0", "255.255.255.255", "qm.local", "10.0.0"}) {
    TMyEvent event(address);
    UdpChannel channel(event);
    // Failure shows as a false return, alike for empty, wildcard, broadcast, name and three-part
    // addresses.
    EXPECT_FALSE(channel.Send(0xAA)) << address;
  }
}

}  // namespace
}  // namespace qm
