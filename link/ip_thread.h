#pragma once

// IPThread: the worker for a QM behind a serial device server, reached by UDP.

#include <string>

#include "link/peer_event_list.h"
#include "link/transfer_worker.h"

namespace qm {

class IPThread final : public TransferWorker {
 public:
  // Starts the job at once. peerAddress, the PeerAddress of the worker's TMyEvent, is the device
  // server's IPv4 address in dotted decimal (the hint of the interface entry). The worker's pair
  // is in peers, which must be guarded by shared.TransferLock, from here until the job's end. An
  // address the network does not send to ends the job with TransferFault at its first datagram.
  IPThread(const JobSettings& settings, const std::string& peerAddress, PeerEventList& peers,
           TransferImage& image, TransferHost& host, TransferShared& shared);
};

}  // namespace qm
