#pragma once

// A deadline on the 32-bit millisecond tick. Tick and expiry are compared by their difference, so
// a deadline armed shortly before the counter wraps round still expires after its full time.

#include <cstdint>

namespace qm {

class TickDeadline {
 public:
  void Arm(std::uint32_t now, std::uint32_t ms) {
    m_expiry = now + ms;
    m_armed = true;
  }
  // Beyond the expiry; never while not armed. Holds for waits below 2^31 ms.
  bool Passed(std::uint32_t now) const {
    return m_armed && static_cast<std::int32_t>(now - m_expiry) > 0;
  }

 private:
  std::uint32_t m_expiry = 0;
  bool m_armed = false;
};

}  // namespace qm
