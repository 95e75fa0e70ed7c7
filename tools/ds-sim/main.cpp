// ds-sim: runs simulated device servers until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <pthread.h>

#include "tools/ds-sim/simulator.h"

namespace {

// This status is returned for bad arguments and also when the simulator fails to start.
constexpr int kUsageError = 2;

void printUsage(FILE* out) {
  std::fputs(
      "Usage: ds-sim --device FIELDS [--device FIELDS ...] [--log FILE]\n"
      "\n"
      "Simulates device servers answering on UDP 4800 and TCP 4900 of their own address.\n"
      "Prints one line per device when listening, then one line per request, restart and\n"
      "locate (to FILE with --log, else to standard output). Runs until SIGINT or SIGTERM.\n"
      "\n"
      "FIELDS is a comma-separated list of fields:\n"
      "  ip=A.B.C.D            address the device reports and replies from (required)\n"
      "  bind=A.B.C.D          address its sockets bind to (default: ip; 0.0.0.0 hears\n"
      "                        broadcasts). Devices with the same bind address share its\n"
      "                        sockets: a broadcast reaches them all, a request to one\n"
      "                        device's own address that device only\n"
      "  mac=00:11:22:33:44:55 MAC address\n"
      "  class=01020304        device class, 4 bytes in hex\n"
      "  model=0506            model id, 2 bytes in hex\n"
      "  name=NAME             device name\n"
      "  password=PASSWORD     password for session authentication\n"
      "Faults:\n"
      "  silent                answer nothing\n"
      "  status=N              status byte of datagram replies (default 0)\n"
      "  seq=N                 sequence value of datagram replies (default: echo)\n"
      "  session-status=N      status byte of every session reply\n"
      "  split                 send session replies in two pieces, 50 ms apart\n"
      "  delay=MS              delay before each reply\n"
      "  auth-fail=N           status of a failed authentication (default 0xFE)\n"
      "Numbers are decimal or 0x-prefixed hex.\n"
      "\n"
      "Example:\n"
      "  ds-sim --device ip=127.0.0.2,mac=00:11:22:33:44:55,class=01020304,model=0506,"
      "name=DS-1,password=secret\n",
      out);
}

// Prints the message and a hint to standard error, then returns the exit status, so callers can
// return its result directly.
int usageError(const std::string& message) {
  std::fprintf(stderr, "ds-sim: %s\nTry 'ds-sim --help'.\n", message.c_str());
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<dssim::DeviceConfig> devices;
  std::string logPath;
  // Options are read in flag and value pairs. Each --device adds one device in order, and a later
  // --log replaces an earlier one.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      printUsage(stdout);
      return 0;
    }
    if (arg != "--device" && arg != "--log") {
      return usageError("unknown argument '" + std::string(arg) + "'");
    }
    // A flag given as the last argument has no value to take.
    if (i + 1 >= argc) return usageError(std::string(arg) + " needs a value");
    std::string_view value = argv[++i];
    if (arg == "--log") {
      logPath = value;
      continue;
    }
    dssim::DeviceConfig device;
    std::string error;
    if (!dssim::parseDeviceDescription(value, &device, &error)) {
      // The device index is its 0-based position among the --device options accepted so far.
      return usageError("device " + std::to_string(devices.size()) + ": " + error);
    }
    devices.push_back(std::move(device));
  }
  if (devices.empty()) return usageError("at least one --device is needed");

  FILE* out = stdout;
  if (!logPath.empty()) {
    // Opening with mode w truncates an existing log file.
    out = std::fopen(logPath.c_str(), "w");
    if (out == nullptr) return usageError("cannot open log file '" + logPath + "'");
  }

  // Blocked before the event loop starts so that only sigwait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Threads created after this call inherit the mask, which is why it comes before the simulator
  // is built and started.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  dssim::Simulator simulator(devices);
  // Each event is written as one line and flushed at once, so a log read while the simulator runs
  // is up to date.
  simulator.setEventSink([out](const std::string& line) {
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
  });
  std::string error;
  if (!simulator.start(&error)) {
    std::fprintf(stderr, "ds-sim: %s\n", error.c_str());
    return kUsageError;
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    // A device without a name prints no name and no extra space.
    std::string name = devices[i].name.empty() ? "" : devices[i].name + " ";
    // These lines always go to standard output, even when --log sends events to a file.
    std::printf("ds-sim: device %zu %sat %s listening on udp/4800 tcp/4900\n", i, name.c_str(),
                devices[i].address.c_str());
  }
  std::fflush(stdout);

  int received = 0;
  // Blocks until the first SIGINT or SIGTERM arrives; which of the two arrived is not used.
  sigwait(&signals, &received);
  simulator.stop();
  // Standard output is left open; only a log file opened above is closed.
  if (out != stdout) std::fclose(out);
  return 0;
}
