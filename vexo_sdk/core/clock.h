#pragma once

#include <cstdint>

namespace vexo {

// A 32-bit millisecond tick; differences are taken modulo 2^32, so a wrap-around does not
// disturb a wait.
uint32_t TickCount();

inline uint32_t TicksSince(uint32_t start) {
  return TickCount() - start;
}

}  // namespace vexo
