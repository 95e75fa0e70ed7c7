/*
 * Static neighbour entries and host routes are made and removed toward a device heard on a local
 * interface. Each helper first rejects unusable addresses, then, under its table's lock, finds the
 * local interface row with a link layer and passes its index to the host-table calls.
 * TemporaryHostEntries pairs these: its constructor adds both entries for a broadcast-found
 * record, and its destructor removes them.
 */
#include "vexo_sdk/core/temporary_entries.h"

#include <mutex>
#include <optional>

#include "vexo_sdk/core/host_tables.h"
#include "vexo_sdk/core/session_table.h"

namespace vexo {

namespace {

constexpr uint32_t kBroadcast = 0xFFFFFFFFu;
constexpr uint32_t kHostMask = 0xFFFFFFFFu;
constexpr uint32_t kRouteMetric = 20;

// Only interfaces with a link layer take temporary entries.
std::optional<InterfaceAddress> InterfaceWithAddress(uint32_t address) {
  // The first row with that address and a link layer wins; a record with LocalAddress 0 finds a
  // row only if some row has address 0.
  for (const InterfaceAddress& row : ReadAddressTable())
    if (row.address == address && row.hasLinkLayer) return row;
  return std::nullopt;
}

}  // namespace

bool AddNeighbourEntry(uint32_t deviceAddress, const uint8_t (&mac)[6], uint32_t localAddress) {
  if (deviceAddress == 0 || deviceAddress == kBroadcast) return false;
  std::lock_guard lock(NeighbourLock());
  const auto row = InterfaceWithAddress(localAddress);
  return row && SetStaticNeighbour(row->interfaceIndex, deviceAddress, mac);
}

void RemoveNeighbourEntry(uint32_t deviceAddress, uint32_t localAddress, const uint8_t (&)[6]) {
  std::lock_guard lock(NeighbourLock());
  if (const auto row = InterfaceWithAddress(localAddress))
    DeleteNeighbour(row->interfaceIndex, deviceAddress);
}

void AddHostRoute(uint32_t destination, uint32_t mask, uint32_t nextHop,
                  uint32_t interfaceAddress) {
  if (destination == kBroadcast || nextHop == 0 || nextHop == kBroadcast ||
      (destination & ~mask) != 0 || interfaceAddress == kBroadcast)
    return;
  std::lock_guard lock(RouteLock());
  const auto row = InterfaceWithAddress(interfaceAddress);
  // The next hop must lie in the interface's subnet; the constructor passes the interface's own
  // address, which always does.
  if (!row || (nextHop & row->mask) != (interfaceAddress & row->mask)) return;
  SetDirectRoute(destination, mask, interfaceAddress, row->interfaceIndex, kRouteMetric);
}

void RemoveHostRoutes(uint32_t destination) {
  if (destination == kBroadcast) return;
  std::lock_guard lock(RouteLock());
  DeleteHostRoutes(destination);
}

TemporaryHostEntries::TemporaryHostEntries(const DSINFO& record)
    : m_record(record), m_active((record.Flags & DSINFO_FLAG_DIRECT) == 0) {
  if (!m_active) return;
  m_neighbourMade = AddNeighbourEntry(m_record.ReplyAddress, m_record.Mac, m_record.LocalAddress);
  AddHostRoute(m_record.ReplyAddress, kHostMask, m_record.LocalAddress, m_record.LocalAddress);
}

TemporaryHostEntries::~TemporaryHostEntries() {
  if (!m_active) return;
  // Route removal is attempted even when no route was added, since AddHostRoute reports nothing.
  RemoveHostRoutes(m_record.ReplyAddress);
  if (m_neighbourMade)
    RemoveNeighbourEntry(m_record.ReplyAddress, m_record.LocalAddress, m_record.Mac);
}

}  // namespace vexo
