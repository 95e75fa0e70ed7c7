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
  bool inUse = false;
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

// The guard that opens nearly every export: 0 to 511 and in use, or null.
SessionSlot* AttachedSlot(int32_t handle);

std::recursive_mutex& SearchLock();
std::recursive_mutex& NeighbourLock();
std::recursive_mutex& RouteLock();

}  // namespace vexo
