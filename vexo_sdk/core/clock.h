#pragma once

#include <chrono>
#include <cstdint>

namespace vexo {

// A 32-bit millisecond tick; differences are taken modulo 2^32, so a wrap-around does not
// disturb a wait.
inline uint32_t TickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

inline uint32_t TicksSince(uint32_t start) {
  return TickCount() - start;
}

}  // namespace vexo
