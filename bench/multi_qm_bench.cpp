// One configuration of 200 entries and 20 text lines written into N simulated QMs at once, as the
// window's send does it: one worker per QM, every status line and every datagram from the device
// servers handed to the GUI thread with a blocking queued call, the GUI thread waiting in an event
// loop. The QMs answer at once and run in a process of their own on one thread (qmsim::Farm),
// so that this process's CPU time is the PC's.
//
//   multi_qm_bench [udp|serial] [--entries K] [N ...]     (default: both, N = 1 8 32 64)
//
// Per N: the time until every worker has ended next to the protocol floor of the busiest QM, the
// ratio to N = 1, the hand-off latency of the datagrams (UDP), and the CPU time of the workers.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/qt_gui_thread_call.h"
#include "bench/sample_image.h"
#include "link/comm_thread.h"
#include "link/datagram_listener.h"
#include "link/gui_thread_call.h"
#include "link/ip_thread.h"
#include "link/peer_event_list.h"
#include "link/serial_port_map.h"
#include "tools/qm-sim/qm_sim.h"

// Declared here so that posix_spawn can hand this process's environment to the simulator child
// unchanged.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Each byte on the emulated serial line is counted as ten bit times, so at 4800 baud one byte
// costs about 2.08 ms of the floor.
constexpr double kBitsPerByte = 10;
constexpr double kBaud = 4800;
// Seconds charged for each unit a UDP QM counts as received when the floor is worked out; for
// example, 100 received give a floor of 0.5 s.
constexpr double kDatagramPause = 0.005;
constexpr int kMaxQms = 200;  // loopback addresses 127.0.3.1 and up

// The index is 0-based and the address 1-based: index 0 gives 127.0.3.1.
std::string QmAddress(int index) {
  return "127.0.3." + std::to_string(index + 1);
}

// Only the calling thread's CPU time; Run uses it for the GUI thread and, inside the listener
// callback, for the listener thread.
double ThreadCpuSeconds() {
  timespec cpu{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  return static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9;
}

// User plus system time of the whole process; Run subtracts the GUI and listener shares from its
// difference to get the workers' share.
double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// ---- The simulator process: N QMs on one thread until its standard input closes; then one line
// "received sent" per QM.

int RunSimulators(const std::string& transport, int count, std::uint16_t pcPort) {
  // Every QM of this run lives in this one farm, so all of them are served by one thread of this
  // child process.
  qmsim::Farm farm;
  std::string error;
  for (int i = 0; i < count; ++i) {
    // A UDP QM takes its own loopback address at the device server port and talks to the PC's
    // listener port; a serial QM gets a pseudo-terminal that emulates the baud rate and checks the
    // line settings.
    const bool added =
        transport == "udp"
            ? farm.addUdp({QmAddress(i), qmsim::kDeviceServerPort, pcPort}, &error)
            : farm.addPty({.baudEmulation = true, .checkLineSettings = true}, &error);
    if (!added) {
      std::fprintf(stderr, "simulators: %s\n", error.c_str());
      return 1;
    }
    // With no reply delay the measured time is the PC side plus the protocol floor and nothing
    // else.
    farm.qm(static_cast<size_t>(i)).setReplyDelay(std::chrono::microseconds(0));
  }
  if (!farm.start(&error)) {
    std::fprintf(stderr, "simulators: %s\n", error.c_str());
    return 1;
  }
  // One name per QM, in index order, which the parent collects as Names(): an address for UDP, the
  // pseudo-terminal path for serial.
  for (int i = 0; i < count; ++i)
    std::printf("%s\n", transport == "udp" ? QmAddress(i).c_str()
                                           : farm.qm(static_cast<size_t>(i)).ptyPath().c_str());
  // Marks the end of the name list; SimulatorProcess::Start returns true only after reading this
  // line.
  std::printf("ready\n");
  std::fflush(stdout);
  // Blocks until the parent closes its end of the pipe (end of file) or the read fails; this is
  // how Stop() ends the run.
  for (char c; ::read(0, &c, 1) > 0;) {
  }
  farm.stop();
  // The statistics come in the same order as the names, and the cpu line comes after them; Stop()
  // tells the two kinds apart by the "cpu " prefix.
  for (int i = 0; i < count; ++i) {
    const qmsim::Stats stats = farm.qm(static_cast<size_t>(i)).stats();
    std::printf("%zu %zu\n", stats.received, stats.sent);
  }
  std::printf("cpu %.6f\n", ProcessCpuSeconds());
  return 0;
}

// Runs RunSimulators in a child of this same executable. The child's standard input stays open for
// the life of the run, and its standard output carries first the names and then the figures. Start
// must succeed before Names() and Stop() mean anything.
class SimulatorProcess {
 public:
  bool Start(const std::string& transport, int count, std::uint16_t pcPort) {
    int toChild[2], fromChild[2];
    // O_CLOEXEC keeps these pipe ends out of the child; the dup2 actions give the child plain
    // copies on 0 and 1, which dup2 leaves without the close-on-exec flag.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&files, fromChild[1], 1);
    // These five arguments match the argc == 5 and "--simulators" test at the top of main.
    std::vector<std::string> arguments = {"multi_qm_bench", "--simulators", transport,
                                          std::to_string(count), std::to_string(pcPort)};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // /proc/self/exe runs the very binary that is running now.
    const int failed = posix_spawn(&m_pid, "/proc/self/exe", &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The child's ends were closed above, so closing m_input gives the child end of file, and
    // reading m_output reaches end of file once the child exits.
    m_input = toChild[1];
    m_output = ::fdopen(fromChild[0], "r");
    if (failed != 0) return false;
    // If the child exits or fails before printing "ready", ReadLine returns false and Start fails.
    for (std::string line; ReadLine(&line);) {
      if (line == "ready") return true;
      m_names.push_back(line);
    }
    return false;
  }
  const std::vector<std::string>& Names() const { return m_names; }
  // The simulators' CPU time from their start to Stop().
  double CpuSeconds() const { return m_cpuSeconds; }
  // Ends the process and returns (bytes from the PC, bytes to the PC) of each QM.
  std::vector<std::pair<double, double>> Stop() {
    ::close(m_input);
    // Closing m_input ended the child's read loop, so the lines read here run until the child has
    // exited.
    std::vector<std::pair<double, double>> counts;
    for (std::string line; ReadLine(&line);) {
      if (line.starts_with("cpu ")) {
        m_cpuSeconds = std::atof(line.c_str() + 4);
        continue;
      }
      std::istringstream in(line);
      // A line that does not parse as two numbers yields (0, 0).
      double received = 0, sent = 0;
      in >> received >> sent;
      counts.emplace_back(received, sent);
    }
    ::fclose(m_output);
    ::waitpid(m_pid, nullptr, 0);
    return counts;
  }

 private:
  // Returns false at end of file or on error; only one trailing newline is removed.
  bool ReadLine(std::string* line) {
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, m_output) == nullptr) return false;
    *line = buffer;
    if (!line->empty() && line->back() == '\n') line->pop_back();
    return true;
  }

  pid_t m_pid = -1;
  int m_input = -1;
  FILE* m_output = nullptr;
  std::vector<std::string> m_names;
  double m_cpuSeconds = 0;
};

// ---- The PC side.

class CountingHost final : public qm::TransferHost {
 public:
  // Counts status lines and keeps the last result, which Run requires to be true for every QM.
  void ShowStatus(const std::string&) override { ++lines; }
  void ShowResult(bool ok, const std::string&) override { succeeded = ok; }
  void CloseStatusWindow() override {}
  int lines = 0;
  bool succeeded = false;
};

// WriteLanguage is set so that the text lines are written along with the entries.
qm::TransferImage Image(int entries) {
  qm::TransferImage image = bench::SampleImage(entries);
  image.WriteLanguage = true;
  return image;
}

// Binds port 0 so the system picks a free port, reads the number, and closes; the listener and the
// simulators are then both given that number.
std::uint16_t FreeUdpPort() {
  qm::DatagramListener probe;
  probe.Open(0, [](const std::string&, const std::vector<uint8_t>&) {});
  const std::uint16_t port = probe.Port();
  probe.Close();
  return port;
}

struct Figures {
  // True only when every host's last ShowResult reported success.
  bool ok = false;
  double elapsed = 0;
  // Seconds; the largest per-QM protocol lower bound, that is, the busiest QM's.
  double floor = 0;
  double workerCpu = 0;  // seconds, all workers together
  double guiCpu = 0;
  double listenerCpu = 0;
  double simulatorCpu = 0;
  std::vector<double> handOffs;  // seconds, listener thread to GUI thread
};

// Takes the vector by copy and sorts it; the index is rounded down from p*(n-1). For example, with
// 101 values and p = 0.99 it picks index 99. An empty vector gives 0.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

Figures Run(const std::string& transport, int count, const qm::TransferImage& source) {
  Figures figures;
  const bool udp = transport == "udp";
  // Calls passed to gui are meant for the thread owning guiObject, the one that runs loop.exec()
  // below.
  QObject guiObject;
  qm::QtGuiThreadCall gui(&guiObject);
  qm::TransferShared shared;
  qm::PeerEventList peers(shared.TransferLock);
  qm::DatagramListener listener;
  // Atomic because the listener thread writes it and this thread reads it after Close.
  std::atomic<double> listenerCpu{0};
  const std::uint16_t pcPort = udp ? FreeUdpPort() : 0;
  if (udp &&
      !listener.Open(pcPort, [&](const std::string& from, const std::vector<uint8_t>& bytes) {
        const auto received = Clock::now();
        // The lambda can capture by reference because RunAndWait does not return until it has run.
        gui.RunAndWait([&] {
          figures.handOffs.push_back(Seconds(Clock::now() - received).count());
          qm::ReceiveDatagram(peers, from, bytes);
        });
        listenerCpu = ThreadCpuSeconds();
      })) {
    std::fprintf(stderr, "no port for the listener\n");
    return figures;
  }
  SimulatorProcess simulators;
  if (!simulators.Start(transport, count, pcPort)) {
    std::fprintf(stderr, "the simulators did not start\n");
    return figures;
  }
  std::string portLines;
  // Runs only for serial; for UDP the condition is false at once and portLines stays empty. For
  // serial it maps COM1 to the first pseudo-terminal path, COM2 to the second, and so on.
  for (int i = 0; udp ? false : i < count; ++i)
    portLines +=
        "COM" + std::to_string(i + 1) + "=" + simulators.Names()[static_cast<size_t>(i)] + "\n";
  const qm::SerialPortMap ports = qm::SerialPortMap::Parse(portLines);

  qm::TransferImage image = source;
  std::vector<std::unique_ptr<CountingHost>> hosts;
  std::vector<std::unique_ptr<qm::HostOnGuiThread>> guiHosts;
  std::vector<std::unique_ptr<qm::TransferWorker>> workers;
  // The baselines are taken before the workers are built, so their construction is counted.
  const double cpuBefore = ProcessCpuSeconds();
  const double guiBefore = ThreadCpuSeconds();
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    hosts.push_back(std::make_unique<CountingHost>());
    guiHosts.push_back(std::make_unique<qm::HostOnGuiThread>(*hosts.back(), gui));
    // The 1-based names match the COMn lines of the serial map above.
    const std::string name = udp ? "IP_" + std::to_string(i + 1) : "COM" + std::to_string(i + 1);
    const qm::JobSettings settings{.mode = qm::TransferMode::WriteAll,
                                   .interfaceName = name,
                                   .hasEntry = true,
                                   .timing = qm::LinkTiming()};
    if (udp) {
      workers.push_back(std::make_unique<qm::IPThread>(settings, QmAddress(i), peers, image,
                                                       *guiHosts.back(), shared));
    } else {
      workers.push_back(
          std::make_unique<qm::CommThread>(settings, ports, image, *guiHosts.back(), shared));
    }
  }
  // As the window's send waits: calls of the workers are served as they come, and every 25 ms
  // the loop looks whether all have ended.
  QEventLoop loop;
  QTimer check;
  check.setInterval(25);
  // Every 25 ms the loop ends once every worker reports Ended().
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (std::all_of(workers.begin(), workers.end(), [](const auto& w) { return w->Ended(); }))
      loop.quit();
  });
  check.start();
  loop.exec();
  figures.elapsed = Seconds(Clock::now() - start).count();
  figures.guiCpu = ThreadCpuSeconds() - guiBefore;
  // The function passed delivers queued meta-calls on this thread, which no longer runs the loop,
  // so a call still pending from the listener can be served while the listener closes.
  listener.Close([] { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); });
  figures.listenerCpu = listenerCpu;
  // Anything else the process spent during the run, apart from the GUI and listener threads, is
  // counted as worker time.
  figures.workerCpu = ProcessCpuSeconds() - cpuBefore - figures.guiCpu - figures.listenerCpu;
  figures.ok = std::all_of(hosts.begin(), hosts.end(), [](const auto& h) { return h->succeeded; });
  // The workers are destroyed before the simulators are stopped.
  workers.clear();

  for (const auto& [received, sent] : simulators.Stop()) {
    // For UDP the floor is the QM's received count times the 5 ms pause; for serial it is the
    // bytes in both directions at ten bits each over 4800 baud, so 4800 bytes give 10 s.
    const double floor = udp ? received * kDatagramPause : (received + sent) * kBitsPerByte / kBaud;
    figures.floor = std::max(figures.floor, floor);
  }
  figures.simulatorCpu = simulators.CpuSeconds();
  return figures;
}

void Report(const std::string& transport, const std::vector<int>& counts, int entries) {
  const qm::TransferImage image = Image(entries);
  const bool udp = transport == "udp";
  std::printf("\n%s: WriteAll of %d entries and %d text lines into N QMs at once (%s)\n",
              transport.c_str(), entries, qm::kImageLines,
              udp ? "IPThread workers, datagrams from the listener handed to the GUI thread"
                  : "CommThread workers on pseudo-terminals at an emulated 4800 baud");
  std::printf("%4s %9s %9s %7s %9s %10s %10s %12s %8s %9s %9s\n", "N", "total s", "floor s",
              "ratio", "to N=1", "handoff50", "handoff99", "worker CPU", "GUI CPU", "listener",
              "QMs CPU");
  std::printf("%4s %9s %9s %7s %9s %10s %10s %12s %8s %9s %9s\n", "", "", "", "", "(<=1.05)", "ms",
              "ms (<=2)", "% core(<=2)", "% core", "% core", "% core");
  double first = 0;
  for (int count : counts) {
    // The one-minute load average taken before each run is printed at the end of its row.
    double load[1] = {0};
    ::getloadavg(load, 1);
    const Figures f = Run(transport, count, image);
    if (!f.ok) {
      std::printf("%4d a transfer failed\n", count);
      continue;
    }
    // The first successful run is the base of the "to N=1" column; that run has N = 1 only when 1
    // is listed first.
    if (first == 0) first = f.elapsed;
    // Average share of one core per worker: for example, 0.64 s of worker CPU, 8 workers and 2 s
    // elapsed give 4%.
    const double perWorker = f.workerCpu / count / f.elapsed * 100;
    // The serial table has no hand-offs, so it shows "-".
    char handOff50[16] = "-", handOff99[16] = "-";
    if (udp) {
      std::snprintf(handOff50, sizeof handOff50, "%.3f", Percentile(f.handOffs, 0.5) * 1e3);
      std::snprintf(handOff99, sizeof handOff99, "%.3f", Percentile(f.handOffs, 0.99) * 1e3);
    }
    std::printf("%4d %9.3f %9.3f %7.4f %9.4f %10s %10s %12.3f %8.2f %9.2f %9.2f   (load %.2f)\n",
                count, f.elapsed, f.floor, f.elapsed / f.floor, f.elapsed / first, handOff50,
                handOff99, perWorker, f.guiCpu / f.elapsed * 100, f.listenerCpu / f.elapsed * 100,
                f.simulatorCpu / f.elapsed * 100, load[0]);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode, started by SimulatorProcess::Start; none of the parsing or Qt below runs in it.
  if (argc == 5 && std::string(argv[1]) == "--simulators")
    return RunSimulators(argv[2], std::atoi(argv[3]),
                         static_cast<std::uint16_t>(std::atoi(argv[4])));

  std::vector<std::string> transports = {"udp", "serial"};
  std::vector<int> counts;
  int entries = 200;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // When both transports are named, the last one given wins.
    if (arg == "udp" || arg == "serial") {
      transports = {arg};
    } else if (arg == "--entries" && i + 1 < argc) {
      entries = std::atoi(argv[++i]);
    } else if (const int n = std::atoi(arg.c_str()); n > 0 && n <= kMaxQms) {
      counts.push_back(n);
    } else {
      std::fprintf(stderr, "usage: multi_qm_bench [udp|serial] [--entries K] [N ...]\n");
      return 2;
    }
  }
  if (counts.empty()) counts = {1, 8, 32, 64};
  // With SIGPIPE ignored, writing to a pipe or socket whose reader is gone returns an error
  // instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Created only in the parent, after parsing; the event loop and timer in Run need it.
  QCoreApplication app(argc, argv);
  for (const std::string& transport : transports) Report(transport, counts, entries);
  return 0;
}
