#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vexo_sdk/include/vexo_sdk.h"

namespace vexo {

// Device servers announce themselves in datagrams of at most this size: "KELV", then records of
// type (1 byte), length n (1 byte) and n value bytes.
constexpr size_t kLocationAnnouncementSize = 128;

// Stores the values of the record types the location holds and skips the others; fields whose
// record is absent keep their value. A record that runs past the datagram, or a value longer
// than its field, is cut. False, with the location untouched, without the magic.
bool DecodeLocationAnnouncement(std::span<const uint8_t> datagram, DSC_IPLOCATION& location);

}  // namespace vexo
