// An application upgrade of a 4 MiB file to a simulated device server on loopback, next to a
// plain TCP copy of the same bytes on the same machine (the ceiling), and the same copy in the
// upgrade's 256-byte blocks, so that the gap can be split into its parts.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/ds-sim/simulator.h"
#include "vexo_sdk/include/vexo_sdk.h"

namespace {

using Clock = std::chrono::steady_clock;
// 4 MiB is 4,194,304 bytes, and rates are printed in decimal megabytes, so the file counts as
// about 4.19 MB.
constexpr size_t kFileSize = 4 << 20;
constexpr double kMegabyte = 1e6;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Copies the bytes over one loopback TCP connection in writes of block bytes; the receiver
// takes them in pieces of 64 KiB. Returns the seconds until the receiver has them all.
double TcpCopy(const std::vector<uint8_t>& bytes, size_t block) {
  // Returns -1 if the loopback listener cannot be set up. The time runs from before connect until
  // the receiver thread has joined, so it includes connection setup and the receipt of the last
  // byte.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return -1;
  // Counts bytes until all have arrived or recv reports end or error, then closes its side.
  std::thread receiver([&] {
    const int connection = ::accept(listener, nullptr, nullptr);
    std::vector<uint8_t> buffer(64 << 10);
    size_t total = 0;
    while (total < bytes.size()) {
      const ssize_t n = ::recv(connection, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    ::close(connection);
  });
  const int sender = ::socket(AF_INET, SOCK_STREAM, 0);
  const auto start = Clock::now();
  if (::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    for (size_t at = 0; at < bytes.size();) {
      // block caps each send; a send may take fewer bytes, and the loop goes on from wherever it
      // stopped.
      const ssize_t n = ::send(sender, bytes.data() + at, std::min(block, bytes.size() - at), 0);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
  }
  receiver.join();
  const double seconds = Seconds(Clock::now() - start);
  ::close(sender);
  ::close(listener);
  return seconds;
}

// When the last block went and when the final reply was taken, from the progress reports.
Clock::time_point g_streamed;
Clock::time_point g_answered;

// Stamps the moment the sending phase reports 100% and the moment the waiting phase reports 100%;
// it returns 1 for every report.
int32_t DSC_API Watch(uint32_t, int32_t phase, int32_t percent, int32_t) {
  if (phase == DSC_UPGRADE_PHASE_SENDING && percent == 100) g_streamed = Clock::now();
  if (phase == DSC_UPGRADE_PHASE_WAITING && percent == 100) g_answered = Clock::now();
  return 1;
}

void Print(const char* what, double seconds) {
  // Megabytes per second is 4.194304 over the seconds, so 0.1 s prints 41.9 MB/s.
  std::printf("%-44s %8.1f MB/s  (%7.1f ms)\n", what, kFileSize / kMegabyte / seconds,
              seconds * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 3;
  std::vector<uint8_t> content(kFileSize);
  // A fixed pattern, so that the bytes the device received can be compared with it after each
  // round.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31 + i / 997);
  const auto path = std::filesystem::temp_directory_path() / "sdk_upgrade_bench.bin";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()),
             static_cast<std::streamsize>(content.size()));

  const char* deviceAddress = "127.0.0.41";
  dssim::DeviceConfig device;
  device.address = deviceAddress;
  device.deviceClass = {1, 2, 3, 4};
  device.modelId = {5, 6};
  device.mac = {2, 0, 0, 0, 0, 0x41};
  device.password = "bench";
  dssim::Simulator sim({device});
  std::string error;
  if (!sim.start(&error)) {
    std::fprintf(stderr, "sdk_upgrade_bench: %s\n", error.c_str());
    return 1;
  }
  DSINFO record{};
  // The record is filled from the device's own configuration so that it matches the simulated
  // device.
  std::copy(device.deviceClass.begin(), device.deviceClass.end(), record.DeviceClass);
  std::copy(device.modelId.begin(), device.modelId.end(), record.ModelId);
  std::copy(device.mac.begin(), device.mac.end(), record.Mac);
  record.Flags = DSINFO_FLAG_DIRECT;
  inet_pton(AF_INET, deviceAddress, &record.ReplyAddress);
  int32_t handle = -1;
  dsc_Attach(&record, &handle);
  if (dsc_Login(handle, "bench") != DSC_OK) {
    std::fprintf(stderr, "sdk_upgrade_bench: the simulated device does not answer\n");
    return 1;
  }
  // Watch is installed before any upgrade, so every round sets both time points.
  dsc_LibSetProc(handle, Watch, 0);

  std::printf("4 MiB, best of %d rounds, loopback\n", rounds);
  // Large starting values, so that std::min takes the first round's figures.
  double upgrade = 1e9, streaming = 1e9, finalWait = 1e9, copy = 1e9, blockCopy = 1e9;
  for (int round = 0; round < rounds; ++round) {
    // Clears what the device received, so that entry 0 below holds this round's file.
    sim.editStreams(0, [](dssim::StreamState& state) { state.received.clear(); });
    const auto start = Clock::now();
    if (dsc_UpgradeAP(handle, path.c_str()) != DSC_OK) {
      std::fprintf(stderr, "sdk_upgrade_bench: the upgrade failed\n");
      return 1;
    }
    const auto end = Clock::now();
    if (sim.streams(0).received.at(0).data != content) {
      std::fprintf(stderr, "sdk_upgrade_bench: the device received other bytes\n");
      return 1;
    }
    upgrade = std::min(upgrade, Seconds(end - start));
    // Streaming runs from the start to the last block; the final wait runs from the last block to
    // the final reply.
    streaming = std::min(streaming, Seconds(g_streamed - start));
    finalWait = std::min(finalWait, Seconds(g_answered - g_streamed));
    // Both TCP copies run every round too, so each figure is the best of the same number of tries.
    copy = std::min(copy, TcpCopy(content, content.size()));
    blockCopy = std::min(blockCopy, TcpCopy(content, 256));
  }
  Print("plain TCP copy (ceiling)", copy);
  Print("plain TCP copy in 256-byte sends", blockCopy);
  Print("dsc_UpgradeAP, until the last block is sent", streaming);
  Print("dsc_UpgradeAP, whole (incl. final reply)", upgrade);
  std::printf("%-44s %8.1f ms (checks every 500 ms)\n", "of which waiting for the final reply",
              finalWait * 1000);
  dsc_Detach(handle);
  std::filesystem::remove(path);
  return 0;
}
