// A logged-in handle on one simulated device server, for the streamed transfers; the engines'
// own waits are shrunk so that no test sleeps through the device's real figures.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/ds-sim/simulator.h"
#include "vexo_sdk/core/session_table.h"
#include "vexo_sdk/include/vexo_sdk.h"
#include "vexo_sdk/ops/stream_engine.h"

namespace vexo {

using Bytes = std::vector<uint8_t>;

struct ProgressCall {
  uint32_t code;
  int32_t value1;
  int32_t value2;
};

class StreamFixture : public testing::Test {
 public:
  static inline std::vector<ProgressCall> s_calls;
  static inline size_t s_stopAt = 0;

 protected:
  static constexpr char kPassword[] = "streams";

  void SetUp() override {
    StreamTimings() = {5, 50, 10};
    s_calls.clear();
    s_stopAt = 0;
  }

  void TearDown() override {
    for (int32_t handle : m_handles) dsc_Detach(handle);
    for (auto& slot : SessionTable()) slot.options = TransportOptions{};
    StreamTimings() = {};
  }

  static uint32_t Address(const char* dotted) {
    in_addr in{};
    inet_pton(AF_INET, dotted, &in);
    return in.s_addr;
  }

  // Starts the device and logs a handle in.
  int32_t LoggedIn(const char* address) {
    dssim::DeviceConfig device;
    device.address = address;
    device.deviceClass = {0x51, 0x52, 0x53, 0x54};
    device.modelId = {0x41, 0x01};
    device.mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x61};
    device.password = kPassword;
    m_sim = std::make_unique<dssim::Simulator>(std::vector{device});
    std::string error;
    EXPECT_TRUE(m_sim->start(&error)) << error;

    DSINFO record{};
    std::copy(device.deviceClass.begin(), device.deviceClass.end(), record.DeviceClass);
    std::copy(device.modelId.begin(), device.modelId.end(), record.ModelId);
    std::copy(device.mac.begin(), device.mac.end(), record.Mac);
    record.Flags = DSINFO_FLAG_DIRECT;
    record.ReportedAddress = record.ReplyAddress = Address(address);
    int32_t handle = -1;
    EXPECT_EQ(dsc_Attach(&record, &handle), DSC_OK);
    m_handles.push_back(handle);
    dsc_LibSetTimeout(handle, 200, 2);
    EXPECT_EQ(dsc_Login(handle, kPassword), DSC_OK);
    m_sim->clearLog();
    return handle;
  }

  // The session frames the device received since the login.
  std::vector<Bytes> Frames() const {
    std::vector<Bytes> frames;
    for (const auto& entry : m_sim->log())
      if (entry.channel == dssim::Channel::Session) frames.push_back(entry.bytes);
    return frames;
  }

  // Lets the device take in what is still on its way.
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

  static Bytes Pattern(size_t size, uint8_t seed = 1) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return bytes;
  }

  // Records every call; returns 0 (stop) at call number s_stopAt (from 1; 0 never).
  static int32_t DSC_API Record(uint32_t code, int32_t value1, int32_t value2, int32_t) {
    s_calls.push_back({code, value1, value2});
    return s_stopAt != 0 && s_calls.size() == s_stopAt ? 0 : 1;
  }

  std::unique_ptr<dssim::Simulator> m_sim;
  std::vector<int32_t> m_handles;
};

}  // namespace vexo
