// Times the library's exchanges against a simulated device server on loopback. The reference is
// the 10 ms poll interval of a datagram wait: an exchange that slept through whole intervals
// instead of taking the reply when it arrives would cost at least that. A read (get) and a change
// (set) are also timed one by one, as p50 and p99, next to a bare round trip of a datagram and of
// a frame on a connection to an echo thread on loopback: the ceiling on this machine.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tools/ds-sim/simulator.h"
#include "vexo_sdk/core/datagram_transport.h"
#include "vexo_sdk/include/vexo_sdk.h"

namespace {

using Clock = std::chrono::steady_clock;

// The callback for dsc_EnumSearch; it returns 1 for every record it is given.
int32_t DSC_API KeepGoing(const DSINFO*) {
  return 1;
}

// Reports the mean over all rounds. The first failure prints "failed" and no time. A positive
// floorMs adds the share of one poll interval: 0.5 ms against 10 ms prints 5.0%.
void Time(const char* what, int rounds, double floorMs, const std::function<bool()>& run) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (!run()) {
      std::printf("%-28s failed\n", what);
      return;
    }
  }
  const double ms =
      std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
  if (floorMs > 0)
    std::printf("%-28s %8.3f ms each (%.1f%% of one %.0f ms poll interval)\n", what, ms,
                100 * ms / floorMs, floorMs);
  else
    std::printf("%-28s %8.3f ms each\n", what, ms);
}

// The p50 and p99 of one call, in microseconds.
struct Percentiles {
  double p50 = 0;
  double p99 = 0;
};

// Times each call on its own, in microseconds. A failure returns false and leaves result
// untouched. The index is share*n rounded down and capped at n-1, so 100 rounds give us[50] and
// us[99].
bool Sample(int rounds, const std::function<bool()>& run, Percentiles* result) {
  std::vector<double> us;
  us.reserve(static_cast<size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    if (!run()) return false;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  const auto at = [&](double share) {
    return us[std::min(us.size() - 1, static_cast<size_t>(share * static_cast<double>(us.size())))];
  };
  *result = {at(0.50), at(0.99)};
  return true;
}

// With no ceiling, only the two percentiles are printed, without ratios.
void PrintPercentiles(const char* what, int rounds, const std::function<bool()>& run,
                      const Percentiles* ceiling) {
  Percentiles measured;
  if (!Sample(rounds, run, &measured)) {
    std::printf("%-28s failed\n", what);
    return;
  }
  std::printf("%-28s p50 %8.1f us  p99 %8.1f us", what, measured.p50, measured.p99);
  if (ceiling)
    std::printf("  (%.1fx / %.1fx the bare round trip)", measured.p50 / ceiling->p50,
                measured.p99 / ceiling->p99);
  std::printf("\n");
}

// Echoes every datagram and every connection's bytes, on its own thread, until stopped.
class EchoServer {
 public:
  // Both sockets bind loopback port 0 and read back the chosen port; the same address is reused,
  // so its port is reset to 0 before the TCP bind.
  EchoServer() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    m_udp = socket(AF_INET, SOCK_DGRAM, 0);
    bind(m_udp, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(m_udp, reinterpret_cast<sockaddr*>(&address), &size);
    m_udpPort = ntohs(address.sin_port);
    address.sin_port = 0;
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // A backlog of 1, since the benchmark opens only one connection.
    listen(m_listener, 1);
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
    m_tcpPort = ntohs(address.sin_port);
    // The thread starts only after both ports are known and all the descriptors exist.
    m_thread = std::thread([this] { Run(); });
  }
  ~EchoServer() {
    // Run polls with a 50 ms timeout and checks m_stop on each pass, so the join waits for at most
    // about one timeout.
    m_stop = true;
    m_thread.join();
    for (int fd : {m_udp, m_listener, m_connection})
      if (fd >= 0) close(fd);
  }
  uint16_t udpPort() const { return m_udpPort; }
  uint16_t tcpPort() const { return m_tcpPort; }

 private:
  void Run() {
    std::array<uint8_t, 2048> buffer{};
    while (!m_stop) {
      // The third entry is passed to poll only once a connection exists; before that the count is
      // 2.
      pollfd fds[3] = {{m_udp, POLLIN, 0}, {m_listener, POLLIN, 0}, {m_connection, POLLIN, 0}};
      // A timeout or an error only leads back to the stop check.
      if (poll(fds, m_connection >= 0 ? 3 : 2, 50) <= 0) continue;
      if (fds[0].revents) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        const ssize_t n = recvfrom(m_udp, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&peer), &size);
        if (n > 0)
          sendto(m_udp, buffer.data(), static_cast<size_t>(n), 0,
                 reinterpret_cast<sockaddr*>(&peer), size);
      }
      if (fds[1].revents) {
        m_connection = accept(m_listener, nullptr, nullptr);
        const int on = 1;
        // TCP_NODELAY sends each small echo at once rather than holding it back to merge with
        // later bytes.
        setsockopt(m_connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      }
      if (m_connection >= 0 && fds[2].revents) {
        const ssize_t n = recv(m_connection, buffer.data(), buffer.size(), 0);
        if (n > 0) send(m_connection, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL);
      }
    }
  }

  int m_udp = -1;
  int m_listener = -1;
  int m_connection = -1;
  uint16_t m_udpPort = 0;
  uint16_t m_tcpPort = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A request the size of a name read, answered by the echo of the same size.
bool BareDatagramRoundTrip(int socket, uint16_t port) {
  // Succeeds only when all 20 bytes went out and a reply of exactly 20 bytes came back.
  std::array<uint8_t, 20> request{};
  std::array<uint8_t, 64> reply{};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  return sendto(socket, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                sizeof to) == static_cast<ssize_t>(request.size()) &&
         recv(socket, reply.data(), reply.size(), 0) == static_cast<ssize_t>(request.size());
}

// A frame the size of a name change, answered by its echo.
bool BareFrameRoundTrip(int socket) {
  // The frame doubles as the receive buffer; the loop runs until all 44 bytes are back, and a
  // closed or failed connection ends it with false.
  std::array<uint8_t, 44> frame{};
  size_t received = 0;
  if (send(socket, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
    return false;
  while (received < frame.size()) {
    const ssize_t n = recv(socket, frame.data(), frame.size() - received, 0);
    if (n <= 0) return false;
    received += static_cast<size_t>(n);
  }
  return true;
}

int ConnectTo(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  const int on = 1;
  // Set on the client too, so that neither side delays its 44-byte frames.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument sets the rounds for every measurement; the default is 100.
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 100;
  const char* address = "127.0.0.40";
  dssim::DeviceConfig device;
  device.address = address;
  device.deviceClass = {1, 2, 3, 4};
  device.modelId = {5, 6};
  device.mac = {2, 0, 0, 0, 0, 0x40};
  device.password = "bench";
  dssim::Simulator sim({device});
  std::string error;
  if (!sim.start(&error)) {
    std::fprintf(stderr, "sdk_exchange_bench: %s\n", error.c_str());
    return 1;
  }

  // The record carries only the device's address and DSINFO_FLAG_DIRECT; dsc_GetDSINFO must return
  // 1 to show that the device answered.
  in_addr in{};
  inet_pton(AF_INET, address, &in);
  DSINFO record{};
  record.ReplyAddress = in.s_addr;
  record.Flags = DSINFO_FLAG_DIRECT;
  int32_t handle = -1;
  dsc_Attach(&record, &handle);
  if (dsc_GetDSINFO(handle, &record) != 1) {
    std::fprintf(stderr, "sdk_exchange_bench: the simulated device does not answer\n");
    return 1;
  }

  std::printf("%d rounds against %s\n", rounds, address);
  // The poll interval is the reference for the three datagram exchanges; login plus logout is
  // given 0 and prints no share.
  const double poll = vexo::kPollIntervalMs;
  Time("identify (datagram)", rounds, poll, [&] { return dsc_GetDSINFO(handle, &record) == 1; });
  Time("locate (datagram)", rounds, poll, [&] { return dsc_Locate(handle, 1) == 1; });
  Time("directed search", rounds, poll, [&] { return dsc_EnumSearch(in.s_addr, KeepGoing) == 1; });
  Time("login + logout (session)", rounds, 0,
       [&] { return dsc_Login(handle, "bench") == 1 && dsc_Logout(handle) == 1; });

  std::printf("\none round trip at a time, %d rounds\n", rounds);
  EchoServer echo;
  // An unconnected datagram socket; BareDatagramRoundTrip names the echo port on each send.
  const int datagramSocket = socket(AF_INET, SOCK_DGRAM, 0);
  const int frameSocket = ConnectTo(echo.tcpPort());
  Percentiles bareDatagram;
  Percentiles bareFrame;
  // Both bare round trips are measured before the library calls that are set against them.
  if (!Sample(
          rounds, [&] { return BareDatagramRoundTrip(datagramSocket, echo.udpPort()); },
          &bareDatagram) ||
      frameSocket < 0 ||
      !Sample(
          rounds, [&] { return BareFrameRoundTrip(frameSocket); }, &bareFrame)) {
    std::fprintf(stderr, "sdk_exchange_bench: the echo thread does not answer\n");
    return 1;
  }
  close(datagramSocket);
  close(frameSocket);
  std::printf("%-28s p50 %8.1f us  p99 %8.1f us\n", "bare datagram round trip", bareDatagram.p50,
              bareDatagram.p99);
  // The buffer that dsc_GetName fills, 40 bytes.
  char name[40] = {};
  // The get is set against the bare datagram and the set against the bare TCP frame; the set needs
  // the login made before it.
  PrintPercentiles(
      "get: dsc_GetName", rounds, [&] { return dsc_GetName(handle, name) == 1; }, &bareDatagram);
  std::printf("%-28s p50 %8.1f us  p99 %8.1f us\n", "bare frame round trip (TCP)", bareFrame.p50,
              bareFrame.p99);
  if (dsc_Login(handle, "bench") != 1) {
    std::fprintf(stderr, "sdk_exchange_bench: login failed\n");
    return 1;
  }
  PrintPercentiles(
      "set: dsc_SetName", rounds, [&] { return dsc_SetName(handle, "BENCH") == 1; }, &bareFrame);
  dsc_Logout(handle);
  dsc_Detach(handle);
  return 0;
}
