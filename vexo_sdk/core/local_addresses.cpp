#include "vexo_sdk/core/local_addresses.h"

#include "vexo_sdk/core/host_tables.h"

namespace vexo {

namespace {

// The interfaces are asked rather than the host name: on Linux the name usually resolves only
// to 127.0.1.1, which reaches no device server. A host without any address still loads.
std::vector<uint32_t> ReadUpAddresses() {
  std::vector<uint32_t> addresses;
  for (const InterfaceAddress& row : ReadAddressTable()) {
    if (!row.up) continue;
    addresses.push_back(row.address);
    if (addresses.size() == kMaxLocalAddresses) break;
  }
  return addresses;
}

const std::vector<uint32_t> g_localAddresses = ReadUpAddresses();

}  // namespace

const std::vector<uint32_t>& LocalAddressList() {
  return g_localAddresses;
}

}  // namespace vexo
