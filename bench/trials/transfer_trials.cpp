// Transfers that meet trouble, with the program's own timing: a WriteAll of a small
// configuration (20 entries, 20 text lines) into simulated QMs, counted as succeeded only when the
// QM holds the image afterwards.
//
//   transfer_trials loss [--transfers N] [--batch K] [--seed S] [--rates 0,1,2,5,10]
//                        [--lose both|from-pc|to-pc]
//     over UDP through a relay in front of each simulated device server that drops datagrams at
//     random, each direction on its own (or only one), at each loss rate; K transfers run at once
//   transfer_trials loaded [--rounds R] [--ptys N] [--udps M]
//     N QMs on pseudo-terminals at an emulated 4800 baud and M behind device servers, all at
//     once, without and then with a busy process per core

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/sample_image.h"
#include "link/comm_thread.h"
#include "link/datagram_listener.h"
#include "link/ip_thread.h"
#include "link/peer_event_list.h"
#include "link/serial_channel.h"
#include "link/serial_port_map.h"
#include "tools/qm-sim/qm_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Entries in the transferred image, used both to build the image and in the printed headings.
constexpr int kEntries = 20;

// Discards every status and result the transfer reports, so many transfers can run at once with no
// user interface.
class QuietHost final : public qm::TransferHost {
 public:
  void ShowStatus(const std::string&) override {}
  void ShowResult(bool, const std::string&) override {}
  void CloseStatusWindow() override {}
};

qm::TransferImage Image() {
  // The second argument to SampleImage is passed as given.
  qm::TransferImage image = bench::SampleImage(kEntries, 101);
  // Scroll is forced on; Difference checks for a scroll value of 1.
  image.Scroll = true;
  return image;
}

// Where the QM's memory differs from what was sent: the first entry, line or option that is not
// as sent; empty when it holds all of it.
std::string Difference(const qmsim::QmMemory& memory, const qm::TransferImage& image) {
  // The memory's phonebook is zero-based and the image's entries are one-based. Entry k is
  // compared with entries[k - 1].
  const std::vector<qmsim::PhonebookEntry> entries = memory.phonebook();
  // A count mismatch is reported as the count alone, for example "19 entries".
  if (entries.size() != static_cast<size_t>(image.EntryCount))
    return std::to_string(entries.size()) + " entries";
  for (int k = 1; k <= image.EntryCount; ++k) {
    const qmsim::PhonebookEntry& entry = entries[static_cast<size_t>(k - 1)];
    if (entry.name != image.Entries[k].name || entry.number != image.Entries[k].number)
      return "entry " + std::to_string(k) + " \"" + entry.name + "\" \"" + entry.number + "\"";
  }
  for (int k = 1; k <= qm::kImageLines; ++k)
    if (memory.text(static_cast<size_t>(k)) != image.Lines[k])
      return "line " + std::to_string(k) + " \"" + memory.text(static_cast<size_t>(k)) + "\"";
  // The options are checked against fixed values, not against the image: search help 1, dial
  // confirmation 0, scroll 1. A change to the image's options must be matched here.
  if (memory.searchHelp() != 1 || memory.dialConfirm() != 0 || memory.scroll() != 1)
    return "options";
  return {};
}

qm::JobSettings Settings(const std::string& interfaceName) {
  // Every job is a WriteAll. The interface name tells the concurrent jobs apart.
  return {.mode = qm::TransferMode::WriteAll,
          .interfaceName = interfaceName,
          .hasEntry = true,
          .timing = qm::LinkTiming()};
}

int BoundUdp(const std::string& address, uint16_t port) {
  // Port 0 binds an ephemeral port, which PortOf reads back. A failed bind returns -1, which
  // LossyRelay::ok reports.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads back the port actually bound, as needed for sockets bound to port 0.
uint16_t PortOf(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

sockaddr_in Endpoint(const std::string& address, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  return to;
}

// Stands where the PC expects the device server: what the PC sends goes on to the simulated
// device server and what that sends back goes on to the PC, each datagram dropped with the
// given chance.
class LossyRelay {
 public:
  // Loss applies to the datagrams from the PC (fromPc), to the PC (toPc), or both.
  LossyRelay(const std::string& address, uint16_t pcPort, double loss, bool fromPc, bool toPc,
             unsigned long long seed)
      : m_lossy{fromPc, toPc},
        m_pcFacing(BoundUdp(address, qmsim::kDeviceServerPort)),
        m_qmFacing(BoundUdp(address, 0)),
        m_pc(Endpoint("127.0.0.1", pcPort)),
        m_loss(loss),
        m_random(seed) {}
  // Setting m_stopping ends Run within one 20 ms poll timeout. The join happens only if Start was
  // called.
  ~LossyRelay() {
    m_stopping = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_pcFacing >= 0) ::close(m_pcFacing);
    if (m_qmFacing >= 0) ::close(m_qmFacing);
  }
  LossyRelay(const LossyRelay&) = delete;
  LossyRelay& operator=(const LossyRelay&) = delete;

  // Start must not be called unless this is true.
  bool ok() const { return m_pcFacing >= 0 && m_qmFacing >= 0; }
  // The simulated device server sends the QM's bytes to this port, at the relay's address.
  uint16_t qmFacingPort() const { return PortOf(m_qmFacing); }
  // m_deviceServer is set before the thread starts, so Run always sees it.
  void Start(const std::string& deviceServer) {
    m_deviceServer = Endpoint(deviceServer, qmsim::kDeviceServerPort);
    m_thread = std::thread([this] { Run(); });
  }
  // Atomic counters, so they can be read from another thread. LossyBatch reads them once all
  // transfers have finished.
  size_t dropped() const { return m_dropped; }
  size_t relayed() const { return m_relayed; }

 private:
  void Run() {
    // Index 0 listens to the PC and index 1 to the simulated device server. The same indices
    // select m_lossy.
    pollfd fds[2] = {{m_pcFacing, POLLIN, 0}, {m_qmFacing, POLLIN, 0}};
    // With a loss of 0.05, each datagram in a lossy direction is dropped with chance 1 in 20,
    // independently of the others.
    std::bernoulli_distribution drop(m_loss);
    uint8_t buffer[512];
    while (!m_stopping) {
      // The 20 ms timeout bounds how long a stop request can wait. A timeout or error just goes
      // round the loop again.
      if (::poll(fds, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        // Larger datagrams would be cut to the buffer's 512 bytes.
        const ssize_t length = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (length <= 0) continue;
        if (m_lossy[i] && drop(m_random)) {
          ++m_dropped;
          continue;
        }
        ++m_relayed;
        // From the PC: on to the device server from the QM-facing socket, so that its replies
        // come back there; from the device server: on to the PC from where the PC sent to.
        const sockaddr_in& to = i == 0 ? m_deviceServer : m_pc;
        ::sendto(i == 0 ? m_qmFacing : m_pcFacing, buffer, static_cast<size_t>(length), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
      }
    }
  }

  // Index 0: loss on datagrams from the PC. Index 1: loss on datagrams to the PC.
  bool m_lossy[2];
  // Bound at the device server's port on the relay address, so the PC reaches the relay where it
  // expects the device server.
  int m_pcFacing;
  // Bound to an ephemeral port. It sends the PC's datagrams on, and it receives the simulated
  // device server's replies.
  int m_qmFacing;
  sockaddr_in m_pc;
  sockaddr_in m_deviceServer{};
  double m_loss;
  // Seeded per relay and used only by the relay thread.
  std::mt19937_64 m_random;
  std::atomic<bool> m_stopping{false};
  std::atomic<size_t> m_dropped{0};
  std::atomic<size_t> m_relayed{0};
  std::thread m_thread;
};

// Loopback addresses of this process's own: 127.P.Q.n.
std::string LoopbackAddress(int n) {
  // The pid picks the middle two octets, so concurrent processes with different pids mostly use
  // different addresses. For pid 12345: 1 + 12345 % 250 = 96 and 1 + 49 % 250 = 50, giving
  // 127.96.50.n.
  const int pid = static_cast<int>(::getpid());
  // Each octet lands between 1 and 250. n must be at most 255 to form an address.
  return "127." + std::to_string(1 + pid % 250) + "." + std::to_string(1 + pid / 250 % 250) + "." +
         std::to_string(n);
}

// One transfer's outcome. It counts as succeeded only when the job succeeded and the QM holds
// exactly what was sent.
struct Result {
  bool succeeded = false;
  double seconds = 0;
  std::optional<qm::LinkError> error;  // of a failed job; none when the QM was left wrong
  std::string difference;              // what the QM holds otherwise than sent
};

// Totals over many Results. The mean and the longest time cover only succeeded transfers; failed
// ones add only to failedSum.
struct Figures {
  int count = 0;
  int succeeded = 0;
  double sum = 0;
  double longest = 0;
  double failedSum = 0;
  // Indexed by the LinkError value cast to an int. kNames in Print labels each index.
  std::array<int, 6> errors{};  // per LinkError; 0: reported success, QM holds something else
  std::string wrongExample;
  void Add(const Result& result) {
    ++count;
    if (!result.succeeded) {
      failedSum += result.seconds;
      // A failure with no error means the job reported success but the QM differs, or the result
      // was never filled.
      ++errors[result.error ? static_cast<size_t>(*result.error) : 0];
      if (!result.error && wrongExample.empty()) wrongExample = result.difference;
      return;
    }
    ++succeeded;
    sum += result.seconds;
    longest = std::max(longest, result.seconds);
  }
  // Combines two Figures. The first non-empty wrongExample is kept.
  void Merge(const Figures& other) {
    count += other.count;
    succeeded += other.succeeded;
    sum += other.sum;
    longest = std::max(longest, other.longest);
    failedSum += other.failedSum;
    for (size_t i = 0; i < errors.size(); ++i) errors[i] += other.errors[i];
    // Only the first example found is kept.
    if (wrongExample.empty()) wrongExample = other.wrongExample;
  }
  void Print(const char* what) const {
    std::printf("  %-26s %3d of %3d succeeded (%5.1f %%), mean %7.2f s, max %7.2f s\n", what,
                succeeded, count, count ? 100.0 * succeeded / count : 0,
                succeeded ? sum / succeeded : 0, longest);
    // The failure line and its mean are printed only when at least one transfer failed, so
    // failedSum / failed never divides by zero.
    const int failed = count - succeeded;
    if (failed == 0) return;
    static constexpr std::array<const char*, 6> kNames = {"reported success, QM wrong",
                                                          "PortNotOpened",
                                                          "NoAnswer",
                                                          "TransferFault",
                                                          "Timeout",
                                                          "BadReply"};
    std::printf("  %-26s %d failed, after mean %.2f s:", "", failed, failedSum / failed);
    for (size_t i = 0; i < errors.size(); ++i)
      if (errors[i]) std::printf(" %s %d", kNames[i], errors[i]);
    std::printf("\n");
    if (!wrongExample.empty())
      std::printf("  %-26s e.g. the QM holds %s\n", "", wrongExample.c_str());
  }
};

double LoadAverage() {
  double load[1] = {0};
  ::getloadavg(load, 1);
  return load[0];
}

// K transfers through lossy relays at once; the outcomes in order.
struct Direction {
  bool fromPc = true;
  bool toPc = true;
};

// Sets up count relays and simulated QMs behind one shared listener, then runs count WriteAll jobs
// at once, each through its own relay. On any setup failure, every result stays at its default and
// counts as a failure without an error.
std::vector<Result> LossyBatch(int count, double loss, Direction direction, unsigned long long seed,
                               int firstAddress, size_t& dropped, size_t& relayed) {
  const qm::TransferImage source = Image();
  qm::TransferShared shared;
  // peers shares the transfer lock. ReceiveDatagram hands each datagram to the job waiting on its
  // sender's address.
  qm::PeerEventList peers(shared.TransferLock);
  qm::DatagramListener listener;
  std::vector<Result> results(static_cast<size_t>(count));
  // Port 0 gives the listener an ephemeral port, which each relay uses as the PC's port.
  if (!listener.Open(0, [&peers](const std::string& from, const std::vector<uint8_t>& datagram) {
        qm::ReceiveDatagram(peers, from, datagram);
      })) {
    std::fprintf(stderr, "loss: no port for the listener\n");
    return results;
  }
  std::vector<std::unique_ptr<LossyRelay>> relays;
  std::vector<std::unique_ptr<qmsim::Simulator>> qms;
  std::vector<std::string> relayAddresses;
  for (int i = 0; i < count; ++i) {
    // Relay and server take neighbouring host numbers. For firstAddress 10, transfer 0 uses .10
    // for the relay and .11 for the server, and transfer 1 uses .12 and .13.
    const std::string relayAddress = LoopbackAddress(firstAddress + 2 * i);
    const std::string serverAddress = LoopbackAddress(firstAddress + 2 * i + 1);
    // Each relay gets its own seed, seed + i, so the relays in a batch drop different datagrams.
    auto relay =
        std::make_unique<LossyRelay>(relayAddress, listener.Port(), loss, direction.fromPc,
                                     direction.toPc, seed + static_cast<unsigned long long>(i));
    auto qm = std::make_unique<qmsim::Simulator>();
    std::string error;
    // The simulator sends the QM's side to the relay's ephemeral port, so its replies pass through
    // the relay and its loss.
    if (!relay->ok() ||
        !qm->startUdp({serverAddress, qmsim::kDeviceServerPort, relay->qmFacingPort()}, &error)) {
      std::fprintf(stderr, "loss: cannot set up %s: %s\n", relayAddress.c_str(), error.c_str());
      return results;
    }
    relay->Start(serverAddress);
    relays.push_back(std::move(relay));
    qms.push_back(std::move(qm));
    relayAddresses.push_back(relayAddress);
  }
  // One copy of the image per job, so no two workers share an image object.
  std::vector<qm::TransferImage> images(static_cast<size_t>(count), source);
  std::vector<QuietHost> hosts(static_cast<size_t>(count));
  std::vector<std::thread> runners;
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    // Each runner writes only results[i], so the threads share no result slot.
    runners.emplace_back([&, i] {
      const auto start = Clock::now();
      // The IP_TRIAL name with the index gives each concurrent job its own interface name.
      qm::IPThread worker(Settings("IP_TRIAL" + std::to_string(i)), relayAddresses[i], peers,
                          images[i], hosts[i], shared);
      // Wait blocks until the job ends. The time includes building the worker.
      worker.Wait();
      results[i].seconds = Seconds(Clock::now() - start).count();
      results[i].difference = Difference(qms[i]->memory(), source);
      // Success needs both the job's own success and an exact match in the QM.
      results[i].succeeded = worker.Outcome().succeeded() && results[i].difference.empty();
      results[i].error = worker.Outcome().error;
    });
  }
  for (std::thread& runner : runners) runner.join();
  // The relays' counts add to the caller's totals for the rate.
  for (const auto& relay : relays) {
    dropped += relay->dropped();
    relayed += relay->relayed();
  }
  return results;
}

// Runs every rate in order, in batches of at most batch transfers, and prints one set of figures
// per rate. It returns 1 when any finding occurred.
int Loss(int transfers, int batch, unsigned long long seed, const std::vector<double>& rates,
         Direction direction) {
  std::printf(
      "UDP WriteAll of %d entries and %d lines through a relay that drops datagrams at random, "
      "%s;\n%d transfers per rate, %d at once, the program's own timing "
      "(seed %llu, load average %.2f)\n",
      kEntries, qm::kImageLines,
      direction.fromPc && direction.toPc ? "each direction on its own"
      : direction.fromPc                 ? "only those from the PC"
                                         : "only those to the PC",
      transfers, batch, seed, LoadAverage());
  bool allClean = true;
  for (const double rate : rates) {
    Figures figures;
    size_t dropped = 0, relayed = 0;
    const auto start = Clock::now();
    // Transfers run in batches: 22 transfers in batches of 5 run as 5, 5, 5, 5 and 2.
    for (int done = 0; done < transfers; done += batch) {
      const int count = std::min(batch, transfers - done);
      // The batch seed mixes the number of transfers already done and the rate. With seed 7, done
      // 5 and rate 2 it is 7 + 5000 + 20 = 5027. Rates are given in percent, so 2 becomes a loss
      // of 0.02.
      for (const Result& result : LossyBatch(count, rate / 100, direction,
                                             seed + static_cast<unsigned long long>(done) * 1000 +
                                                 static_cast<unsigned long long>(rate * 10),
                                             10, dropped, relayed))
        figures.Add(result);
    }
    char what[64];
    std::snprintf(what, sizeof what, "%4.1f %% loss (%zu dropped):", rate, dropped);
    figures.Print(what);
    std::printf("  %-26s %zu datagrams relayed, %.1f s for the rate, load average %.2f\n", "",
                relayed, Seconds(Clock::now() - start).count(), LoadAverage());
    std::fflush(stdout);
    // Failures under loss are figures; a transfer without loss that fails, or one that reports
    // success while the QM holds something else, is a finding.
    allClean =
        allClean && (rate > 0 || figures.succeeded == figures.count) && figures.errors[0] == 0;
  }
  return allClean ? 0 : 1;
}

// Figures for one round of AllAtOnce, kept apart by link type.
struct LoadedRun {
  Figures pty;
  Figures udp;
  double wall = 0;
  size_t roundTrips = 0;  // bytes a pseudo-terminal transfer put on the line, each with its echo
};

// Starts ptys simulated QMs on pseudo-terminals and udps behind device servers, then runs one
// WriteAll into each, all at once.
LoadedRun AllAtOnce(int ptys, int udps) {
  const qm::TransferImage source = Image();
  LoadedRun run;
  qm::TransferShared shared;
  qm::PeerEventList peers(shared.TransferLock);
  qm::DatagramListener listener;
  if (!listener.Open(0, [&peers](const std::string& from, const std::vector<uint8_t>& datagram) {
        qm::ReceiveDatagram(peers, from, datagram);
      })) {
    std::fprintf(stderr, "loaded: no port for the listener\n");
    return run;
  }
  std::vector<std::unique_ptr<qmsim::Simulator>> qms;
  std::string portMap;
  std::vector<std::string> udpAddresses;
  // Indices below ptys are pseudo-terminals named COM1, COM2 and so on. The rest are UDP device
  // servers at 127.P.Q.(200 + i).
  for (int i = 0; i < ptys + udps; ++i) {
    auto qm = std::make_unique<qmsim::Simulator>();
    std::string error;
    bool started = false;
    if (i < ptys) {
      // Both the emulated 4800 baud rate and the line-settings check are on for every
      // pseudo-terminal QM.
      started = qm->startPty({.baudEmulation = true, .checkLineSettings = true}, &error);
      portMap += "COM" + std::to_string(i + 1) + "=" + qm->ptyPath() + "\n";
    } else {
      udpAddresses.push_back(LoopbackAddress(200 + i));
      // The UDP simulators reply straight to the listener's port, with no relay between.
      started =
          qm->startUdp({udpAddresses.back(), qmsim::kDeviceServerPort, listener.Port()}, &error);
    }
    if (!started) {
      std::fprintf(stderr, "loaded: %s\n", error.c_str());
      return run;
    }
    qms.push_back(std::move(qm));
  }
  // The text built above, one COMn=path line per pseudo-terminal, maps the COM names the jobs use
  // to their pseudo-terminals.
  const qm::SerialPortMap ports = qm::SerialPortMap::Parse(portMap);
  const auto total = static_cast<size_t>(ptys + udps);
  std::vector<qm::TransferImage> images(total, source);
  std::vector<QuietHost> hosts(total);
  std::vector<Result> results(total);
  std::vector<std::thread> runners;
  // The wall time runs from before the first thread starts until every thread is joined.
  const auto start = Clock::now();
  for (size_t i = 0; i < total; ++i) {
    runners.emplace_back([&, i] {
      const auto from = Clock::now();
      std::optional<qm::JobOutcome> outcome;
      // The runner index decides the link: CommThread on a COM name for pseudo-terminals, IPThread
      // to the matching UDP address for the rest.
      if (i < static_cast<size_t>(ptys)) {
        qm::CommThread worker(Settings("COM" + std::to_string(i + 1)), ports, images[i], hosts[i],
                              shared);
        worker.Wait();
        outcome = worker.Outcome();
      } else {
        qm::IPThread worker(Settings("IP_TRIAL" + std::to_string(i)),
                            udpAddresses[i - static_cast<size_t>(ptys)], peers, images[i], hosts[i],
                            shared);
        worker.Wait();
        outcome = worker.Outcome();
      }
      results[i].seconds = Seconds(Clock::now() - from).count();
      results[i].difference = Difference(qms[i]->memory(), source);
      results[i].succeeded = outcome->succeeded() && results[i].difference.empty();
      results[i].error = outcome->error;
    });
  }
  for (std::thread& runner : runners) runner.join();
  run.wall = Seconds(Clock::now() - start).count();
  if (ptys > 0) {
    // Only the first pseudo-terminal's counts are read. Each byte sent is answered by its echo, so
    // a total of 3000 gives 1500 round trips.
    const qmsim::Stats stats = qms[0]->stats();
    run.roundTrips = (stats.received + stats.sent) / 2;
  }
  // Results below ptys go to the pseudo-terminal figures; the rest go to UDP.
  for (size_t i = 0; i < total; ++i)
    (i < static_cast<size_t>(ptys) ? run.pty : run.udp).Add(results[i]);
  return run;
}

// What the machine allows the pseudo-terminals at the same time: as many lines at once, each only
// bouncing single bytes off its simulated QM (LinkRequest, LinkAck), as many as a transfer puts
// on its line. The mean time per line.
double LinesAlone(int ptys, size_t roundTrips) {
  // Fresh simulators, started in the same way as in AllAtOnce, so the lines run at the same
  // emulated speed.
  std::vector<std::unique_ptr<qmsim::Simulator>> qms;
  for (int i = 0; i < ptys; ++i) {
    auto qm = std::make_unique<qmsim::Simulator>();
    std::string error;
    // If any simulator fails to start, the function returns 0 at once.
    if (!qm->startPty({.baudEmulation = true, .checkLineSettings = true}, &error)) return 0;
    qms.push_back(std::move(qm));
  }
  std::vector<double> seconds(static_cast<size_t>(ptys));
  std::vector<std::thread> runners;
  for (size_t i = 0; i < static_cast<size_t>(ptys); ++i) {
    runners.emplace_back([&, i] {
      qm::SerialChannel channel;
      // A channel that does not open leaves its time at 0, which still counts in the mean.
      if (channel.Open(qms[i]->ptyPath()) != qm::SerialOpenError::None) return;
      const auto start = Clock::now();
      // One LinkRequest byte per trip, each waited for before the next is sent, roundTrips times.
      for (size_t trip = 0; trip < roundTrips; ++trip) {
        channel.Send(qm::kLinkRequest);
        // The wait goes on in 25 ms slices while nothing arrives. Any other status, including an
        // error, ends this trip.
        while (channel.Receive(25).status == qm::ReceiveStatus::TimedOut) {
        }
      }
      seconds[i] = Seconds(Clock::now() - start).count();
    });
  }
  for (std::thread& runner : runners) runner.join();
  double sum = 0;
  for (const double each : seconds) sum += each;
  // Only called when ptys is above 0, so the division is by a positive count.
  return sum / ptys;
}

// A busy process per core, until stopped.
class CpuHogs {
 public:
  // Forks count children that spin forever and never return from this constructor. Only the parent
  // records their pids.
  explicit CpuHogs(long count) {
    for (long i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        // volatile keeps the compiler from removing the endless loop.
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      m_pids.push_back(pid);
    }
  }
  // Each child is killed and then reaped, so none is left behind once the loaded rounds end.
  ~CpuHogs() {
    for (const pid_t pid : m_pids) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  CpuHogs(const CpuHogs&) = delete;
  CpuHogs& operator=(const CpuHogs&) = delete;

 private:
  std::vector<pid_t> m_pids;
};

int Loaded(int rounds, int ptys, int udps) {
  // The number of online cores, which is how many busy processes the loaded rounds start.
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  std::printf(
      "WriteAll of %d entries and %d lines into %d QMs on pseudo-terminals (emulated 4800 baud) "
      "and %d behind device servers on loopback, all at once, %d rounds;\nthe program's own "
      "timing; loaded: %ld busy processes (one per core)\n",
      kEntries, qm::kImageLines, ptys, udps, rounds, cores);
  bool allSucceeded = true;
  // The unloaded pass runs first, then the loaded one with the same round count.
  for (const bool loaded : {false, true}) {
    std::printf("%s (load average %.2f at the start)\n", loaded ? "loaded" : "unloaded",
                LoadAverage());
    std::fflush(stdout);
    std::unique_ptr<CpuHogs> hogs;
    // The busy processes live only for the loaded pass. They are destroyed at the end of its loop
    // iteration.
    if (loaded) hogs = std::make_unique<CpuHogs>(cores);
    LoadedRun all;
    double longestWall = 0, wallSum = 0, linesAlone = 0;
    for (int round = 0; round < rounds; ++round) {
      const LoadedRun run = AllAtOnce(ptys, udps);
      // Each round also times the bare lines with as many round trips as that round's first
      // pseudo-terminal transfer needed.
      if (ptys > 0) linesAlone += LinesAlone(ptys, run.roundTrips);
      all.pty.Merge(run.pty);
      all.udp.Merge(run.udp);
      wallSum += run.wall;
      longestWall = std::max(longestWall, run.wall);
    }
    all.pty.Print("pseudo-terminal, 4800 baud:");
    if (ptys > 0)
      std::printf("  %-26s mean %7.2f s: the same bytes as single-byte round trips, %d lines\n",
                  "  the lines alone:", linesAlone / rounds, ptys);
    all.udp.Print("UDP device server:");
    std::printf("  all of a round done after mean %.2f s, max %.2f s (load average %.2f)\n",
                wallSum / rounds, longestWall, LoadAverage());
    // Every transfer of both passes must succeed for exit status 0.
    allSucceeded =
        allSucceeded && all.pty.succeeded == all.pty.count && all.udp.succeeded == all.udp.count;
  }
  return allSucceeded ? 0 : 1;
}

// "0,1,2,5,10" gives 0, 1, 2, 5 and 10. A non-numeric item gives 0.
std::vector<double> Rates(const std::string& text) {
  std::vector<double> rates;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) rates.push_back(std::atof(item.c_str()));
  return rates;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  // The defaults used when an option is not given.
  int transfers = 20, batch = 5, rounds = 3, ptys = 16, udps = 4;
  // Without --seed a random seed is used. The loss heading prints it.
  unsigned long long seed = std::random_device()();
  std::vector<double> rates = {0, 1, 2, 5, 10};
  Direction direction;
  // Options come in pairs after the mode, so argc must be even. For example, "loss --seed" has
  // argc 3 and ends in the usage message.
  if (argc % 2 != 0) mode.clear();  // an option without its value
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const char* value = argv[i + 1];
    // Any unknown option, or a --lose value other than both, from-pc or to-pc, clears the mode and
    // leads to the usage message. from-pc gives {true, false}, to-pc gives {false, true}, and both
    // gives {true, true}.
    if (option == "--transfers")
      transfers = std::max(1, std::atoi(value));
    else if (option == "--batch")
      batch = std::max(1, std::atoi(value));
    else if (option == "--seed")
      seed = std::strtoull(value, nullptr, 10);
    else if (option == "--rates")
      rates = Rates(value);
    else if (option == "--rounds")
      rounds = std::max(1, std::atoi(value));
    else if (option == "--ptys")
      ptys = std::max(0, std::atoi(value));
    else if (option == "--udps")
      udps = std::max(0, std::atoi(value));
    else if (option == "--lose" &&
             (std::string(value) == "both" || std::string(value) == "from-pc" ||
              std::string(value) == "to-pc"))
      direction = {std::string(value) != "to-pc", std::string(value) != "from-pc"};
    else
      mode.clear();
  }
  // The batch is capped at 100, so the highest relay-side host number, 10 + 2 * 99 + 1 = 209,
  // still fits in an address octet.
  if (mode == "loss") return Loss(transfers, std::min(batch, 100), seed, rates, direction);
  if (mode == "loaded") return Loaded(rounds, ptys, udps);
  std::fprintf(stderr,
               "usage: transfer_trials loss [--transfers N] [--batch K] [--seed S] [--rates "
               "0,1,2,5,10] [--lose both|from-pc|to-pc]\n       transfer_trials loaded [--rounds "
               "R] [--ptys N] [--udps M]\n");
  return 2;
}
