#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexo {

constexpr size_t kMaxLocalAddresses = 16;

// The IPv4 addresses of the interfaces that were up when the library was loaded, at most 16, in
// the order the host lists them; never refreshed while loaded.
const std::vector<uint32_t>& LocalAddressList();

}  // namespace vexo
