// A WriteAll of 200 entries and 20 text lines into a simulated QM that answers at once, over a
// pseudo-terminal at an emulated 4800 baud and over loopback UDP through a simulated device
// server, with the elapsed time next to the least time the protocol allows for the bytes that went
// over the line: what is left over is the PC's own overhead (and the simulator's).
//
//   link_transfer_bench [serial|udp] [DEVICE_SERVER_ADDRESS (default 127.0.0.1)]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/sample_image.h"
#include "link/comm_thread.h"
#include "link/datagram_listener.h"
#include "link/ip_thread.h"
#include "link/peer_event_list.h"
#include "link/serial_channel.h"
#include "link/serial_port_map.h"
#include "link/udp_channel.h"
#include "tools/qm-sim/qm_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kEntries = 200;
constexpr double kBitsPerByte = 10;  // start bit, 8 data bits, stop bit
constexpr double kBaud = 4800;
constexpr double kDatagramPause = 0.005;  // after every datagram the PC sends

class CountingHost final : public qm::TransferHost {
 public:
  void ShowStatus(const std::string&) override { ++lines; }
  void ShowResult(bool, const std::string&) override {}
  void CloseStatusWindow() override {}
  std::atomic<int> lines{0};
};

qm::TransferImage Image() {
  qm::TransferImage image = bench::SampleImage(kEntries);
  image.WriteLanguage = true;
  return image;
}

// The program's own waits: the bench measures them, it does not shrink them.
qm::JobSettings Settings(const std::string& interfaceName) {
  return {.mode = qm::TransferMode::WriteAll,
          .interfaceName = interfaceName,
          .hasEntry = true,
          .timing = qm::LinkTiming()};
}

struct Measured {
  bool ok = false;
  double elapsed = 0;
  qmsim::Stats stats;
  size_t commands = 0;
};

Measured RunSerial(const qm::TransferImage& source) {
  Measured measured;
  qmsim::Simulator qm;
  qm.setReplyDelay(std::chrono::microseconds(0));
  std::string error;
  if (!qm.startPty({.baudEmulation = true, .checkLineSettings = true}, &error)) {
    std::fprintf(stderr, "serial: %s\n", error.c_str());
    return measured;
  }
  const qm::SerialPortMap ports = qm::SerialPortMap::Parse("COM1=" + qm.ptyPath());
  qm::TransferImage image = source;
  CountingHost host;
  qm::TransferShared shared;
  const auto start = Clock::now();
  qm::CommThread worker(Settings("COM1"), ports, image, host, shared);
  worker.Wait();
  measured.elapsed = Seconds(Clock::now() - start).count();
  measured.ok = worker.Outcome().succeeded();
  measured.stats = qm.stats();
  measured.commands = qm.commands().size();
  return measured;
}

Measured RunUdp(const qm::TransferImage& source, const std::string& address) {
  Measured measured;
  qm::TransferShared shared;
  qm::PeerEventList peers(shared.TransferLock);
  qm::DatagramListener listener;
  if (!listener.Open(0, [&peers](const std::string& from, const std::vector<uint8_t>& datagram) {
        qm::ReceiveDatagram(peers, from, datagram);
      })) {
    std::fprintf(stderr, "udp: no port for the listener\n");
    return measured;
  }
  qmsim::Simulator qm;
  qm.setReplyDelay(std::chrono::microseconds(0));
  std::string error;
  if (!qm.startUdp({address, qmsim::kDeviceServerPort, listener.Port()}, &error)) {
    std::fprintf(stderr, "udp: %s\n", error.c_str());
    return measured;
  }
  qm::TransferImage image = source;
  CountingHost host;
  const auto start = Clock::now();
  qm::IPThread worker(Settings("IP_BENCH"), address, peers, image, host, shared);
  worker.Wait();
  measured.elapsed = Seconds(Clock::now() - start).count();
  measured.ok = worker.Outcome().succeeded();
  measured.stats = qm.stats();
  measured.commands = qm.commands().size();
  return measured;
}

// What this machine allows right now, in the same run: the PC's part of the line with nothing
// else to do. UDP: the datagrams, each followed by its pause, to a socket that only takes them.
// Serial: single-byte round trips through the simulated QM's line (LinkRequest, LinkAck), each as
// long on the line as a byte and its echo.
double MachineUdp(size_t datagrams, const std::string& address) {
  const int sink = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(qm::kDeviceServerPort);
  ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
  if (::bind(sink, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(sink);
    return 0;
  }
  qm::TMyEvent event(address);
  qm::UdpChannel channel(event);
  const auto start = Clock::now();
  for (size_t i = 0; i < datagrams; ++i) {
    channel.Send(qm::kLinkRequest);
    channel.Sleep(static_cast<std::uint32_t>(kDatagramPause * 1000));
  }
  const double elapsed = Seconds(Clock::now() - start).count();
  ::close(sink);
  return elapsed;
}

double MachineSerial(size_t roundTrips) {
  qmsim::Simulator qm;
  std::string error;
  if (!qm.startPty({.baudEmulation = true, .checkLineSettings = true}, &error)) return 0;
  qm::SerialChannel channel;
  if (channel.Open(qm.ptyPath()) != qm::SerialOpenError::None) return 0;
  const auto start = Clock::now();
  for (size_t i = 0; i < roundTrips; ++i) {
    channel.Send(qm::kLinkRequest);
    while (channel.Receive(25).status == qm::ReceiveStatus::TimedOut) {
    }
  }
  return Seconds(Clock::now() - start).count();
}

void Report(const char* what, const Measured& measured, double floor, const char* floorRule,
            double machine) {
  if (!measured.ok) {
    std::printf("%s: the transfer failed\n", what);
    return;
  }
  std::printf(
      "%s\n"
      "  %zu commands, %zu bytes from the PC, %zu bytes to the PC\n"
      "  elapsed %.3f s, floor %.3f s (%s)\n"
      "  ratio %.4f (overhead %.2f %% over the floor, goal 1 %%)\n"
      "  this machine, the line alone: %.3f s, ratio %.4f; the link's own overhead %.2f %%\n",
      what, measured.commands, measured.stats.received, measured.stats.sent, measured.elapsed,
      floor, floorRule, measured.elapsed / floor, (measured.elapsed / floor - 1) * 100, machine,
      machine / floor, (measured.elapsed - machine) / floor * 100);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "";
  const std::string address = argc > 2 ? argv[2] : "127.0.0.1";
  if (!which.empty() && which != "serial" && which != "udp") {
    std::fprintf(stderr, "usage: link_transfer_bench [serial|udp] [DEVICE_SERVER_ADDRESS]\n");
    return 2;
  }
  const qm::TransferImage image = Image();
  double load[1] = {0};
  ::getloadavg(load, 1);
  std::printf("WriteAll of %d entries and %d text lines (load average %.2f at the start)\n",
              kEntries, qm::kImageLines, load[0]);
  bool ok = true;
  if (which.empty() || which == "serial") {
    const Measured serial = RunSerial(image);
    const auto lineBytes = static_cast<double>(serial.stats.received + serial.stats.sent);
    Report("serial, pseudo-terminal at an emulated 4800 baud", serial,
           lineBytes * kBitsPerByte / kBaud, "10 bits at 4800 baud per byte and per echo",
           MachineSerial(static_cast<size_t>(lineBytes / 2)));
    ok = ok && serial.ok;
  }
  if (which.empty() || which == "udp") {
    const Measured udp = RunUdp(image, address);
    Report("UDP through a device server on loopback", udp,
           static_cast<double>(udp.stats.received) * kDatagramPause,
           "5 ms after every datagram from the PC", MachineUdp(udp.stats.received, address));
    ok = ok && udp.ok;
  }
  return ok ? 0 : 1;
}
