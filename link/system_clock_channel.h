#pragma once

// Tick and Sleep of the real transports. The tick is the steady clock cut to 32 bits of
// milliseconds, so it wraps round like the tick counter the link's deadlines were made for.
// Sleeps run to an absolute time on the monotonic clock with the finest timer slack the kernel
// grants the calling thread: with the default slack of 50 µs every 5 ms pause of a UDP link ran
// long, and a WriteAll sends some 13000 of them.

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "link/link_channel.h"

namespace qm {

class SystemClockChannel : public LinkChannel {
 public:
  std::uint32_t Tick() const override {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  }
  void Sleep(std::uint32_t ms) override { SleepUntil(Later(Now(), ms)); }

 protected:
  static timespec Now() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
  }
  static timespec Later(timespec from, std::uint32_t ms) {
    constexpr long kNanosPerSecond = 1'000'000'000;
    from.tv_sec += static_cast<time_t>(ms / 1000);
    from.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000;
    if (from.tv_nsec >= kNanosPerSecond) {
      from.tv_sec += 1;
      from.tv_nsec -= kNanosPerSecond;
    }
    return from;
  }
  // Returns at `until` or a little after, never before.
  static void SleepUntil(const timespec& until) {
    // The slack belongs to the thread; workers are plain threads the transport does not create.
    thread_local const bool fineSlack = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    static_cast<void>(fineSlack);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }
};

}  // namespace qm
