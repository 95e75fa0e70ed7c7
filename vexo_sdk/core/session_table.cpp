#include "vexo_sdk/core/session_table.h"

namespace vexo {

namespace {
std::array<SessionSlot, kSlotCount> g_sessionTable;
SearchOptions g_searchOptions;
std::recursive_mutex g_searchLock;
std::recursive_mutex g_neighbourLock;
std::recursive_mutex g_routeLock;
}  // namespace

std::array<SessionSlot, kSlotCount>& SessionTable() {
  return g_sessionTable;
}
SearchOptions& ProcessSearchOptions() {
  return g_searchOptions;
}

SessionSlot* AttachedSlot(int32_t handle) {
  if (handle < 0 || handle >= kSlotCount) return nullptr;
  SessionSlot& slot = g_sessionTable[static_cast<size_t>(handle)];
  return slot.inUse ? &slot : nullptr;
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
