/*
 * Implements the host table interface on Windows through the IP Helper API. Table reads share the
 * grow-and-retry loop of ReadTable, and each byte buffer is then viewed as its MIB table struct.
 * Neighbours are written as static rows. Temporary host routes are direct, network-management
 * routes, so DeleteHostRoutes picks them by type, protocol and a /32 mask.
 */
#include <iphlpapi.h>
#include <ipifcons.h>
#include <winsock2.h>

#include <cstring>
#include <vector>

#include "vexo_sdk/core/host_tables.h"

namespace vexo {

namespace {

// Temporary host routes are direct routes made by network management: removing them leaves
// gateway routes and routes learned from the network alone.
constexpr DWORD kRouteTypeDirect = 3;
constexpr DWORD kRouteProtocolNetMgmt = 3;
constexpr DWORD kUnusedMetric = 0xFFFFFFFFu;
constexpr DWORD kNeighbourTypeStatic = 4;

// Reads a table whose size is known only to the call: a call that reports the buffer as too
// small names the size it needs, and the read is repeated with that size.
template <typename Read>
std::vector<uint8_t> ReadTable(Read read) {
  // The first buffer has room for the entry count and 1024 more bytes.
  std::vector<uint8_t> buffer(sizeof(DWORD) + 16 * 64);
  for (;;) {
    ULONG size = static_cast<ULONG>(buffer.size());
    const DWORD result = read(buffer.data(), &size);
    if (result == NO_ERROR) return buffer;
    // The loop ends on any other error, or when the reported size does not exceed the current
    // buffer, so it cannot repeat with the same size.
    if (result != ERROR_INSUFFICIENT_BUFFER || size <= buffer.size()) return {};
    buffer.resize(size);
  }
}

// Loopback and point-to-point links have no neighbour table, and an entry there serves nothing.
bool HasLinkLayer(DWORD interfaceIndex) {
  MIB_IFROW row{};
  row.dwIndex = interfaceIndex;
  // When the interface row cannot be read, the link is treated as having no link layer.
  if (GetIfEntry(&row) != NO_ERROR) return false;
  // Only a 6-byte hardware address qualifies, as on Ethernet.
  return row.dwType != IF_TYPE_SOFTWARE_LOOPBACK && row.dwType != IF_TYPE_PPP &&
         row.dwPhysAddrLen == 6;
}

bool HasStaticNeighbour(DWORD interfaceIndex, uint32_t address) {
  const std::vector<uint8_t> buffer = ReadTable([](uint8_t* data, ULONG* size) {
    return GetIpNetTable(reinterpret_cast<MIB_IPNETTABLE*>(data), size, FALSE);
  });
  if (buffer.empty()) return false;
  const auto* table = reinterpret_cast<const MIB_IPNETTABLE*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IPNETROW& row = table->table[i];
    if (row.dwIndex == interfaceIndex && row.dwAddr == address &&
        row.dwType == kNeighbourTypeStatic)
      return true;
  }
  return false;
}

}  // namespace

std::vector<InterfaceAddress> ReadAddressTable() {
  std::vector<InterfaceAddress> addresses;
  const std::vector<uint8_t> buffer = ReadTable([](uint8_t* data, ULONG* size) {
    return GetIpAddrTable(reinterpret_cast<MIB_IPADDRTABLE*>(data), size, FALSE);
  });
  if (buffer.empty()) return addresses;
  const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IPADDRROW& row = table->table[i];
    // An address is up unless flagged as disconnected or deleted.
    const bool up = (row.wType & (MIB_IPADDR_DISCONNECTED | MIB_IPADDR_DELETED)) == 0;
    addresses.push_back(
        {row.dwAddr, row.dwMask, static_cast<int>(row.dwIndex), up, HasLinkLayer(row.dwIndex)});
  }
  return addresses;
}

bool SetStaticNeighbour(int interfaceIndex, uint32_t address, const uint8_t (&mac)[6]) {
  const auto index = static_cast<DWORD>(interfaceIndex);
  // An existing static row is left as it is, and false keeps the caller from deleting it.
  if (HasStaticNeighbour(index, address)) return false;
  MIB_IPNETROW row{};
  row.dwIndex = index;
  row.dwPhysAddrLen = sizeof mac;
  std::memcpy(row.bPhysAddr, mac, sizeof mac);
  row.dwAddr = address;
  row.dwType = kNeighbourTypeStatic;
  // Replacing an existing row is tried first; the row is created only when that fails.
  return SetIpNetEntry(&row) == NO_ERROR || CreateIpNetEntry(&row) == NO_ERROR;
}

void DeleteNeighbour(int interfaceIndex, uint32_t address) {
  MIB_IPNETROW row{};
  row.dwIndex = static_cast<DWORD>(interfaceIndex);
  row.dwAddr = address;
  // The row is named by interface index and address alone. The call's result is ignored.
  DeleteIpNetEntry(&row);
}

void SetDirectRoute(uint32_t destination, uint32_t mask, uint32_t interfaceAddress,
                    int interfaceIndex, uint32_t metric) {
  MIB_IPFORWARDROW row{};
  row.dwForwardDest = destination;
  row.dwForwardMask = mask;
  row.dwForwardPolicy = 0;
  // For a direct route the next hop is the interface's own address, not a gateway.
  row.dwForwardNextHop = interfaceAddress;
  row.dwForwardIfIndex = static_cast<DWORD>(interfaceIndex);
  row.dwForwardType = kRouteTypeDirect;
  row.dwForwardProto = kRouteProtocolNetMgmt;
  row.dwForwardAge = 0;
  row.dwForwardNextHopAS = 0;
  row.dwForwardMetric1 = metric;
  // Metrics 2 to 4 are set to all ones, the value for an unused metric.
  row.dwForwardMetric2 = kUnusedMetric;
  row.dwForwardMetric3 = kUnusedMetric;
  row.dwForwardMetric4 = kUnusedMetric;
  row.dwForwardMetric5 = 0;
  // SetIpForwardEntry only changes a route that exists; a new one is created.
  if (CreateIpForwardEntry(&row) != NO_ERROR) SetIpForwardEntry(&row);
}

void DeleteHostRoutes(uint32_t destination) {
  std::vector<uint8_t> buffer = ReadTable([](uint8_t* data, ULONG* size) {
    // The route table is read sorted (TRUE), and the loop visits it in that order.
    return GetIpForwardTable(reinterpret_cast<MIB_IPFORWARDTABLE*>(data), size, TRUE);
  });
  if (buffer.empty()) return;
  auto* table = reinterpret_cast<MIB_IPFORWARDTABLE*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    MIB_IPFORWARDROW& row = table->table[i];
    // Only routes with a /32 mask, direct type and network-management protocol for this
    // destination match.
    if (row.dwForwardDest != destination || row.dwForwardMask != 0xFFFFFFFFu ||
        row.dwForwardType != kRouteTypeDirect || row.dwForwardProto != kRouteProtocolNetMgmt)
      continue;
    // The first failed delete ends the loop.
    if (DeleteIpForwardEntry(&row) != NO_ERROR) break;
  }
}

}  // namespace vexo
