// The announcements device servers send to an IP-location listener, decoded into the record
// the caller polls with.

#include <cstdint>
#include <cstring>
#include <span>

#include "vexo_sdk/ops/ip_location.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DSC_IPLOCATION location;
  std::memset(&location, 0xA5, sizeof location);
  vexo::DecodeLocationAnnouncement(std::span(data, size), location);
  // The two reserved bytes belong to the caller.
  if (location.Reserved[0] != 0xA5 || location.Reserved[1] != 0xA5) __builtin_trap();
  return 0;
}
