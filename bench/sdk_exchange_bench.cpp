// Times the library's exchanges against a simulated device server on loopback. The reference is
// the 10 ms poll interval of a datagram wait: an exchange that slept through whole intervals
// instead of taking the reply when it arrives would cost at least that.

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "tools/ds-sim/simulator.h"
#include "vexo_sdk/core/datagram_transport.h"
#include "vexo_sdk/include/vexo_sdk.h"

namespace {

using Clock = std::chrono::steady_clock;

int32_t DSC_API KeepGoing(const DSINFO*) {
  return 1;
}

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

}  // namespace

int main(int argc, char** argv) {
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
  const double poll = vexo::kPollIntervalMs;
  Time("identify (datagram)", rounds, poll, [&] { return dsc_GetDSINFO(handle, &record) == 1; });
  Time("locate (datagram)", rounds, poll, [&] { return dsc_Locate(handle, 1) == 1; });
  Time("directed search", rounds, poll, [&] { return dsc_EnumSearch(in.s_addr, KeepGoing) == 1; });
  Time("login + logout (session)", rounds, 0,
       [&] { return dsc_Login(handle, "bench") == 1 && dsc_Logout(handle) == 1; });
  dsc_Detach(handle);
  return 0;
}
