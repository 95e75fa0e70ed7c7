/*
 * Holds the process-wide session table, search options and locks, and the lease counting that
 * keeps a slot attached while operations run. AttachedSlot increments activeOperations under the
 * table lock. Each non-empty lease decrements it exactly once when released.
 */
#include "vexo_sdk/core/session_table.h"

#include <utility>

namespace vexo {

namespace {
std::array<SessionSlot, kSlotCount> g_sessionTable;
SearchOptions g_searchOptions;
std::recursive_mutex g_searchLock;
std::recursive_mutex g_neighbourLock;
std::recursive_mutex g_routeLock;
std::mutex g_tableLock;
}  // namespace

std::array<SessionSlot, kSlotCount>& SessionTable() {
  return g_sessionTable;
}
SearchOptions& ProcessSearchOptions() {
  return g_searchOptions;
}

std::mutex& TableLock() {
  return g_tableLock;
}

// The moved-from lease becomes empty, so only one of the two ever decrements the count.
SlotLease::SlotLease(SlotLease&& other) noexcept : m_slot(std::exchange(other.m_slot, nullptr)) {}

// Drops this lease's own hold before taking over the other's.
SlotLease& SlotLease::operator=(SlotLease&& other) noexcept {
  if (this != &other) {
    Release();
    m_slot = std::exchange(other.m_slot, nullptr);
  }
  return *this;
}

SlotLease::~SlotLease() {
  Release();
}

void SlotLease::Release() {
  // An empty or already released lease does nothing, which makes repeated calls harmless.
  if (!m_slot) return;
  const std::lock_guard lock(g_tableLock);
  --m_slot->activeOperations;
  m_slot = nullptr;
}

SlotLease AttachedSlot(int32_t handle) {
  // Range is checked before locking. For example, -1 or 512 yields an empty lease.
  if (handle < 0 || handle >= kSlotCount) return SlotLease();
  const std::lock_guard lock(g_tableLock);
  SessionSlot& slot = g_sessionTable[static_cast<size_t>(handle)];
  if (!slot.inUse) return SlotLease();
  ++slot.activeOperations;
  return SlotLease(&slot);
}

std::recursive_mutex& SearchLock() {
  return g_searchLock;
}
std::recursive_mutex& NeighbourLock() {
  return g_neighbourLock;
}
std::recursive_mutex& RouteLock() {
  return g_routeLock;
}

}  // namespace vexo
