// Datagrams arriving on port 4001 while UDP workers wait for their device servers: the
// registered addresses, the datagrams with the sender each claims, the workers' takes and their
// leaving the list come from the input.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/peer_event_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::mutex transferLock;
  qm::PeerEventList peers(transferLock);
  std::vector<std::unique_ptr<qm::TMyEvent>> events;
  const std::size_t workers = input.ConsumeIntegralInRange<std::size_t>(0, 4);
  for (std::size_t i = 0; i < workers; ++i) {
    events.push_back(std::make_unique<qm::TMyEvent>(input.ConsumeRandomLengthString(20)));
    const std::lock_guard lock(transferLock);
    peers.Add(*events.back());
  }
  while (input.remaining_bytes() > 0) {
    const std::uint8_t action = input.ConsumeIntegral<std::uint8_t>();
    if (action < 200 || events.empty()) {
      // A sender named like a worker, or as the input says.
      const std::string source = (action & 1) && !events.empty()
                                     ? events[action % events.size()]->PeerAddress()
                                     : input.ConsumeRandomLengthString(20);
      const std::vector<std::uint8_t> datagram =
          input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 8));
      qm::ReceiveDatagram(peers, source, datagram);
    } else if (action < 230) {
      events[action % events.size()]->Take(0);
    } else {
      // A worker ends and leaves the list, as at the end of its job.
      const std::lock_guard lock(transferLock);
      peers.Remove(*events[action % events.size()]);
    }
  }
  for (const auto& event : events) {
    while (event->Take(0)) {
    }
  }
  return 0;
}
