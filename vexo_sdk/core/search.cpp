/*
 * Implements dsc_EnumSearch. It sends a search request, either broadcast or to one address, that
 * lists the devices already found, then listens for replies in timed windows. A new device gets a
 * heap DSINFO, which is handed to the callback and then kept. A repeat reply only refreshes the
 * addresses of the kept record. Rounds repeat until a send fails, the callback stops the search, a
 * window ends on error or the record cap, or enough windows in a row bring nothing new. The
 * records are owned by the Search and freed when dsc_EnumSearch returns.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "vexo_sdk/core/command_codes.h"
#include "vexo_sdk/core/datagram_transport.h"
#include "vexo_sdk/core/frames.h"
#include "vexo_sdk/core/result_codes.h"
#include "vexo_sdk/core/session_table.h"
#include "vexo_sdk/include/vexo_sdk.h"

using namespace vexo;

namespace {

// An all-ones scope means broadcast. Any other scope makes the search directed at that address.
constexpr uint32_t kBroadcastScope = 0xFFFFFFFFu;
// Reaching this count ends the window with StopSearch and so ends the whole search.
constexpr size_t kMaxSearchRecords = 512;

// Flags is overwritten, which clears any other bits a known record had.
void FillAddresses(DSINFO& record, const DeviceReply& reply, const ReceivedDatagram& received,
                   bool directed) {
  record.ReportedAddress = reply.address;
  record.ReplyAddress = received.sourceAddress != 0 ? received.sourceAddress : reply.address;
  record.LocalAddress = received.localAddress;
  record.Flags = directed ? DSINFO_FLAG_DIRECT : 0;
}

// Identity is class, model and MAC, so the same device answering from a new address is still
// matched.
bool SameDevice(const DSINFO& record, const DeviceReply& reply) {
  return std::memcmp(record.DeviceClass, reply.deviceClass.data(), 4) == 0 &&
         std::memcmp(record.ModelId, reply.modelId.data(), 2) == 0 &&
         std::memcmp(record.Mac, reply.mac.data(), 6) == 0;
}

class Search {
 public:
  // Options are copied once, so later changes to the process-wide options do not affect a running
  // search.
  Search(uint32_t scope, DSC_SEARCH_PROC callback)
      : m_scope(scope), m_directed(scope != kBroadcastScope), m_callback(callback) {
    m_wait.TimeoutMs = ProcessSearchOptions().TimeoutMs;
    m_quietWindows = ProcessSearchOptions().QuietWindows;
  }

  int32_t Run() {
    if (OpenSocketSet(m_sockets, true) != kInternalSuccess) return DSC_ERR_NETWORK;
    int32_t idleWindows = 0;
    while (SendSearchRequest()) {
      bool foundNew = false;
      const WindowEnd end = ListenWindow(&foundNew);
      if (end == WindowEnd::StopSearch) break;
      // The callback also gets nullptr after each window. Returning 0 then stops the search.
      if (m_callback(nullptr) == 0) break;
      // A window with a new device resets the count to 1, not 0. With QuietWindows 5, four further
      // empty windows end the search, while before any find it takes five.
      idleWindows = foundNew ? 1 : idleWindows + 1;
      if (idleWindows >= m_quietWindows) break;
    }
    // A broadcast search always succeeds, while a directed one fails with a timeout when nothing
    // answered.
    return m_directed && m_found.empty() ? DSC_ERR_TIMEOUT : DSC_OK;
  }

 private:
  enum class WindowEnd { Quiet, StopSearch };

  bool SendSearchRequest() {
    std::vector<IdentityBlock> known;
    for (const auto& record : m_found) known.push_back(IdentityOf(*record));
    return SendToAll(m_sockets, m_scope, kDatagramPort, BuildSearchRequest(known)) ==
           kInternalSuccess;
  }

  // Each accepted reply starts the window's time again.
  WindowEnd ListenWindow(bool* foundNew) {
    for (;;) {
      std::array<uint8_t, kDeviceReplySize> reply{};
      ReceivedDatagram received;
      // Each wait uses the search timeout, so a steady stream of replies keeps the window open.
      const int32_t result = AwaitReply(m_sockets, kUdpSearch, 0, reply, m_wait, &received);
      if (result == kInternalNoReply) return WindowEnd::Quiet;
      if (result != kInternalSuccess) return WindowEnd::StopSearch;
      // A directed search asks one address. A reply from elsewhere is a late answer to an earlier
      // search whose local port this search has taken over, and names the wrong device.
      if (m_directed && received.sourceAddress != m_scope) continue;
      // A reply too short to name a device names none.
      const auto device = ParseDeviceReply(std::span(reply).first(received.length));
      if (!device) continue;

      const auto known = std::find_if(m_found.begin(), m_found.end(), [&](const auto& record) {
        return SameDevice(*record, *device);
      });
      if (known != m_found.end()) {
        FillAddresses(**known, *device, received, m_directed);
        continue;
      }
      // Allocation failure ends the search instead of throwing through the C export.
      std::unique_ptr<DSINFO> record(new (std::nothrow) DSINFO{});
      if (!record) return WindowEnd::StopSearch;
      std::memcpy(record->DeviceClass, device->deviceClass.data(), 4);
      std::memcpy(record->ModelId, device->modelId.data(), 2);
      std::memcpy(record->Mac, device->mac.data(), 6);
      FillAddresses(*record, *device, received, m_directed);
      // The callback sees the record before it is kept. If it returns 0, the record is freed at
      // once.
      if (m_callback(record.get()) == 0) return WindowEnd::StopSearch;
      m_found.push_back(std::move(record));
      *foundNew = true;
      // A directed search is done after its single device.
      if (m_found.size() == kMaxSearchRecords || m_directed) return WindowEnd::StopSearch;
    }
  }

  const uint32_t m_scope;
  const bool m_directed;
  const DSC_SEARCH_PROC m_callback;
  TransportOptions m_wait;
  int32_t m_quietWindows;
  SocketSet m_sockets;
  std::vector<std::unique_ptr<DSINFO>> m_found;
};

}  // namespace

extern "C" DSC_EXPORT int32_t DSC_API dsc_EnumSearch(uint32_t scope, DSC_SEARCH_PROC callback) {
  if (!callback) return DSC_ERR_BAD_ARGUMENT;
  if (scope == 0) scope = kBroadcastScope;
  // Re-entrant: a search started from within the callback runs nested on this thread.
  std::lock_guard lock(SearchLock());
  // The lock is held for the whole search, so a search on another thread waits until this one
  // ends.
  return Search(scope, callback).Run();
}
