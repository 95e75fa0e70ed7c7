#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "vexo_sdk/core/socket_layer.h"
#include "vexo_sdk/include/vexo_sdk.h"

namespace vexo {

struct TransportOptions {
  int32_t TimeoutMs = 1000;
  int32_t Retries = 5;
  DSC_PROGRESS_PROC ProgressProc = nullptr;
  int32_t ProgressValue = 0;
  int32_t UpgradeTimeoutMs = 60000;
};

constexpr size_t kPasswordCapacity = 17;
constexpr size_t kMaxPasswordLength = 15;

struct SessionSlot {
  // inUse, record ownership and activeOperations change only under TableLock().
  bool inUse = false;
  int32_t activeOperations = 0;
  std::unique_ptr<DSINFO> record;
  SocketHandle sessionSocket = kInvalidSocket;
  std::array<char, kPasswordCapacity> password{};
  std::array<uint8_t, 4> challenge{};
  TransportOptions options;

  bool loggedIn() const { return sessionSocket != kInvalidSocket; }
};

constexpr int32_t kSlotCount = 512;

struct SearchOptions {
  int32_t TimeoutMs = 1000;
  int32_t QuietWindows = 5;
};

// Process-wide state; defaults are in place as soon as the library is loaded.
std::array<SessionSlot, kSlotCount>& SessionTable();
SearchOptions& ProcessSearchOptions();

// Guards attach, detach and every lookup of a slot. Never held across an exchange, so
// operations on different handles run side by side.
std::mutex& TableLock();

// An operation's hold on an attached slot. While a lease lives, dsc_Detach refuses the slot, so
// no record or session is freed under a running operation (nor from within its own progress
// procedure). Leases nest: an export may call another export on the same handle.
class SlotLease {
 public:
  SlotLease() = default;
  SlotLease(SlotLease&& other) noexcept;
  SlotLease& operator=(SlotLease&& other) noexcept;
  SlotLease(const SlotLease&) = delete;
  SlotLease& operator=(const SlotLease&) = delete;
  ~SlotLease();

  explicit operator bool() const { return m_slot != nullptr; }
  SessionSlot* operator->() const { return m_slot; }
  SessionSlot& operator*() const { return *m_slot; }

 private:
  friend SlotLease AttachedSlot(int32_t handle);
  explicit SlotLease(SessionSlot* slot) : m_slot(slot) {}
  void Release();

  SessionSlot* m_slot = nullptr;
};

// The guard that opens nearly every export: a lease on the slot when the handle is 0 to 511 and
// in use, else an empty lease. Keep it for the whole export:
//   const SlotLease slot = AttachedSlot(handle);
//   if (!slot) return DSC_ERR_BAD_ARGUMENT;
[[nodiscard]] SlotLease AttachedSlot(int32_t handle);

std::recursive_mutex& SearchLock();
std::recursive_mutex& NeighbourLock();
std::recursive_mutex& RouteLock();

}  // namespace vexo
