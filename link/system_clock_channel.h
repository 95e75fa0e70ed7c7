#pragma once

// Tick and Sleep of the real transports. The tick is the steady clock cut to 32 bits of
// milliseconds, so it wraps round like the tick counter the link's deadlines were made for.

#include <chrono>
#include <cstdint>
#include <thread>

#include "link/link_channel.h"

namespace qm {

class SystemClockChannel : public LinkChannel {
 public:
  std::uint32_t Tick() const override {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  }
  void Sleep(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

}  // namespace qm
